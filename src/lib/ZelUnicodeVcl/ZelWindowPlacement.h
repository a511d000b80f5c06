#pragma once

// Where windows open: centred over the window they belong to, or on the screen when they
// belong to none, and always inside the available area of that screen. Qt's own guess adds a
// frame the window system may not draw, which leaves dialogs off centre and partly outside
// their parent; the program places them itself.

class QWidget;

// The window a new top-level window belongs to: its parent's window, else the application's
// active form; null when neither is shown.
QWidget* ZelWindowOwner(const QWidget& window);

// Centres a top-level window that is not shown yet over `owner` (on the screen when null) and
// keeps it inside the screen. The window first takes the size it will show with.
void ZelPlaceWindowOver(QWidget& window, const QWidget* owner);

// The same for a window about to be shown modally, over its owner, unless it was placed
// already (moved by its own code or shown before).
void ZelPlaceNewWindow(QWidget& window);

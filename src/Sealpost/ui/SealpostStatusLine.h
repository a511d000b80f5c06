#pragma once

// The main window's status line, reached by the dialogs opened from it: what they did is
// reported there (a Digital ID shared, a trust changed), also when they are opened from
// another dialog.

#include <QString>

#include <functional>

class QObject;

// Reports go to `sink` while `owner` lives (the main window), in place of any earlier one.
void SealpostSetStatusSink(QObject* owner, std::function<void(const QString& text)> sink);
// Shows `text` in the status line; nothing when there is no main window.
void SealpostReportStatus(const QString& text);

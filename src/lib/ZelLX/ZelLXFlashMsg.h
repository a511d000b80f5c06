#pragma once

// Busy notices: a small tool window whose caption bar is the notice, shown while a long
// operation blocks the main thread.
//
//   auto notice = FlashMessage(tr("Encrypting..."));   // hourglass on, notice shown
//   ...work...
//   notice.reset();                                    // notice gone, cursor and window back

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

// What FlashMessage returns; freeing it removes the notice.
class TFlashObject {
public:
    virtual ~TFlashObject() = default;
    virtual QString Text() const = 0;
    // Ignored unless called on the main thread.
    virtual void SetText(const QString& text) = 0;
};

// The notice window: no client area to speak of (one pixel high), caption = notice, centred on the screen,
// 216 pixels wide at first and only ever growing to fit its text.
class TZelFlashForm : public QWidget, public TFlashObject {
    Q_OBJECT
public:
    TZelFlashForm();
    ~TZelFlashForm() override;

    QString Text() const override { return windowTitle(); }
    void SetText(const QString& text) override;
    // The window that was active when the notice was made.
    QWidget* PreviousActiveWindow() const { return FPreviousActive; }
    // Lets the window system redraw the frame with the caption now, while the caller blocks.
    void ForceFrameRepaint();

private:
    QPointer<QWidget> FPreviousActive;
};

// Shows a notice with the text; the hourglass is on until the notice is freed.
std::unique_ptr<TFlashObject> FlashMessage(const QString& text);
// The notices shown now, oldest first.
int FlashNoticeCount();

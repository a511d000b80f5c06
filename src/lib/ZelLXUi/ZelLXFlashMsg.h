#pragma once

// Busy notices: a small tool window showing the notice, in its caption bar and as its text,
// while a long operation blocks the main thread.
//
//   auto notice = FlashMessage(tr("Encrypting..."));   // hourglass on, notice shown
//   ...work...
//   notice.reset();                                    // notice gone, cursor and window back

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

class QLabel;

// What FlashMessage returns; freeing it removes the notice.
class TFlashObject {
public:
    virtual ~TFlashObject() = default;
    virtual QString Text() const = 0;
    // Ignored unless called on the main thread.
    virtual void SetText(const QString& text) = 0;
};

// The notice window: caption = notice, and the notice again inside (a desktop may draw no
// caption bar); 216 pixels wide at first, only ever growing to fit its text, as high as the
// text needs; centred over the window that was active (else on the screen), inside the screen.
class TZelFlashForm : public QWidget, public TFlashObject {
    Q_OBJECT
public:
    TZelFlashForm();
    ~TZelFlashForm() override;

    QString Text() const override { return windowTitle(); }
    void SetText(const QString& text) override;
    // The window that was active when the notice was made.
    QWidget* PreviousActiveWindow() const { return FPreviousActive; }
    // Paints the notice now, while the caller blocks, without running any other event.
    void ForceFrameRepaint();
    // Centres the notice over the window that was active, else on its screen.
    void PlaceOverPreviousActive();

private:
    QPointer<QWidget> FPreviousActive;
    QLabel* FTextLabel;
};

// Shows a notice with the text; the hourglass is on until the notice is freed.
std::unique_ptr<TFlashObject> FlashMessage(const QString& text);
// The notices shown now, oldest first.
int FlashNoticeCount();

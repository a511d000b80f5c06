#include "ZelModal.h"

#include "ZelAccessKeys.h"
#include "ZelExceptions.h"
#include "ZelWindowPlacement.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QPointer>
#include <QThread>
#include <QVariant>

namespace {

ZEL_RESOURCESTRING(SDialogOffWindowThread,
                   "Internal Error: A dialog was to be shown outside the window thread.");

const char* const KModalResultProperty = "zelModalResult";

// The program's handler: the real modal loop. The qualified call skips the exec overrides of
// our own form classes, which lead back into the seam.
class TZelRealModalHandler : public IZelModalHandler {
public:
    int ShowModal(QDialog& dialog) override { return dialog.QDialog::exec(); }
};

TZelRealModalHandler RealModalHandler;
IZelModalHandler* InstalledHandler = &RealModalHandler;

QString StripAccelerators(QString text) {
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size()) {
            ++i; // "&&" stands for one "&"; "&x" for an underlined x
        }
        result += text[i];
    }
    return result;
}

} // namespace

int ZelShowModal(QDialog& dialog) {
    // Widgets belong to the window thread; a dialog anywhere else could never be answered.
    if (QThread::currentThread() != dialog.thread() || !QCoreApplication::instance() ||
        dialog.thread() != QCoreApplication::instance()->thread())
        throw EZelInternalError(SDialogOffWindowThread.Text());
    // The texts are final now (translated, filled in): every control gets a key of its own.
    // Qt's file dialog keeps the keys Qt gave it.
    if (!qobject_cast<QFileDialog*>(&dialog))
        ZelAssignAccessKeys(&dialog);
    ZelPlaceNewWindow(dialog);
    return InstalledHandler->ShowModal(dialog);
}

IZelModalHandler& ZelModalHandler() {
    return *InstalledHandler;
}

TZelModalHandlerScope::TZelModalHandlerScope(IZelModalHandler& handler)
    : FPrevious(InstalledHandler), FInstalled(&handler) {
    InstalledHandler = &handler;
}

TZelModalHandlerScope::~TZelModalHandlerScope() {
    // Scopes end in reverse order; should one outlive a later one, the later one's restore
    // would bring back a dead handler, so only the current one restores.
    if (InstalledHandler == FInstalled)
        InstalledHandler = FPrevious;
}

void SetButtonModalResult(QAbstractButton* button, int modalResult) {
    button->setProperty(KModalResultProperty, modalResult);
    QObject::connect(button, &QAbstractButton::clicked, button, [button] {
        const int result = ButtonModalResult(button);
        if (result == mrNone)
            return;
        if (auto* dialog = qobject_cast<QDialog*>(button->window()))
            dialog->done(result);
    });
}

int ButtonModalResult(const QAbstractButton* button) {
    const QVariant value = button->property(KModalResultProperty);
    return value.isValid() ? value.toInt() : mrNone;
}

QAbstractButton* FindDialogButton(QDialog& dialog, const QString& caption) {
    const QString wanted = StripAccelerators(caption);
    for (QAbstractButton* button : dialog.findChildren<QAbstractButton*>())
        if (StripAccelerators(button->text()) == wanted)
            return button;
    return nullptr;
}

QAbstractButton* FindDialogButton(QDialog& dialog, int modalResult) {
    for (QAbstractButton* button : dialog.findChildren<QAbstractButton*>())
        if (ButtonModalResult(button) == modalResult && button->isEnabled())
            return button;
    return nullptr;
}

namespace {

int Click(QDialog& dialog, QAbstractButton* button, const QString& what) {
    if (!button || !button->isEnabled())
        throw EZelInternalError(QStringLiteral("Internal Error: Dialog \"%1\" has no enabled button %2.")
                                    .arg(dialog.windowTitle(), what));
    QPointer<QDialog> guard(&dialog);
    button->click();
    return guard ? guard->result() : mrNone;
}

} // namespace

int ZelPressButton(QDialog& dialog, const QString& caption) {
    return Click(dialog, FindDialogButton(dialog, caption), QLatin1Char('"') + caption + QLatin1Char('"'));
}

int ZelPressResult(QDialog& dialog, int modalResult) {
    return Click(dialog, FindDialogButton(dialog, modalResult),
                 QStringLiteral("with result %1").arg(modalResult));
}

QString ZelDialogText(const QDialog& dialog) {
    const QVariant message = dialog.property("zelMessage");
    if (message.isValid())
        return message.toString();
    QStringList texts;
    for (const QLabel* label : dialog.findChildren<QLabel*>())
        if (!label->text().isEmpty())
            texts << label->text();
    return texts.join(QLatin1Char('\n'));
}

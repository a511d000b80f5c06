/*
 * Plays the part of the user for modal dialogs by taking prepared steps from the front of a queue.
 * ShowModal compares each dialog with the next step only, shows it, runs the step's action and
 * returns the action's result. Mismatches, exceptions and leftover steps go to the reporter, so
 * the code under test keeps running.
 */
#include "ZelModalScript.h"

#include "ZelExceptions.h"

#include <QDialog>
#include <QPointer>

namespace {

QString Describe(const QDialog& dialog) {
    return QStringLiteral("%1 \"%2\": %3")
        .arg(QString::fromLatin1(dialog.metaObject()->className()), dialog.windowTitle(),
             ZelDialogText(dialog));
}

} // namespace

// FScope is the last member: the script becomes the handler once the others exist, and stops being
// it before they are destroyed.
TZelModalScript::TZelModalScript(TReporter reporter) : FReporter(std::move(reporter)), FScope(*this) {}

TZelModalScript::~TZelModalScript() {
    for (const TStep& step : FSteps)
        FReporter(QStringLiteral("Expected dialog was not shown: %1%2")
                      .arg(step.Name, step.TextPart.isEmpty()
                                          ? QString()
                                          : QStringLiteral(" \"") + step.TextPart + QLatin1Char('"')));
}

TZelModalScript& TZelModalScript::Expect(const QString& classOrObjectName, TAction action) {
    FSteps.push_back({classOrObjectName, QString(), std::move(action)});
    return *this;
}

TZelModalScript& TZelModalScript::ExpectMessage(const QString& textPart, int modalResult) {
    FSteps.push_back({QStringLiteral("ZelMessageDlg"), textPart, [modalResult](QDialog& dialog) {
                          return ZelPressResult(dialog, modalResult);
                      }});
    return *this;
}

bool TZelModalScript::Matches(const TStep& step, const QDialog& dialog) const {
    const bool nameMatches =
        dialog.objectName() == step.Name || dialog.inherits(step.Name.toLatin1().constData());
    // An empty TextPart, as Expect stores it, accepts any text.
    return nameMatches && (step.TextPart.isEmpty() || ZelDialogText(dialog).contains(step.TextPart));
}

int TZelModalScript::ShowModal(QDialog& dialog) {
    FShown << dialog.windowTitle() + QStringLiteral(": ") + ZelDialogText(dialog);
    // The step stays queued on a mismatch, so a later dialog can still meet it.
    if (FSteps.empty() || !Matches(FSteps.front(), dialog)) {
        FReporter(QStringLiteral("Unexpected dialog %1").arg(Describe(dialog)));
        return mrCancel;
    }
    // Taken off the queue before the action runs: a dialog opened by the action comes back into
    // ShowModal and must meet the following step.
    TStep step = std::move(FSteps.front());
    FSteps.pop_front();

    // The action may destroy the dialog; the guard then turns null and hiding is skipped.
    QPointer<QDialog> guard(&dialog);
    dialog.show();
    int result = mrCancel;
    try {
        result = step.Action(dialog);
    } catch (const Exception& e) {
        FReporter(QStringLiteral("Script step for %1 failed: %2").arg(Describe(dialog), e.Message()));
    } catch (const std::exception& e) {
        FReporter(QStringLiteral("Script step for %1 failed: %2")
                      .arg(Describe(dialog), QString::fromUtf8(e.what())));
    }
    if (guard && guard->isVisible())
        guard->hide();
    return result;
}

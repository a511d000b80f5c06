#pragma once

#include "ZelModal.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>

class QDialog;

// A scripted modal handler for tests. It installs itself when made and restores the previous
// handler when it ends. Each expected dialog is one step, matched in order:
//
//   TZelModalScript script(reportFailure);
//   script.ExpectMessage(u"Delete the file?"_s, mrYes)             // a message dialog
//         .Expect(u"TSealpostChooseMyCertFrm"_s, [](QDialog& d) {   // a form, by class name
//             d.findChild<QComboBox*>(u"MyCertBox"_s)->setCurrentIndex(1);
//             return ZelPressButton(d, u"OK"_s);
//         });
//
// A step names the dialog by class (QObject::inherits, so a base class matches too) or by
// object name. The dialog is shown (not modally) before the step runs, so what a form does
// when it shows has happened, and hidden afterwards. A dialog that does not match the next
// step, a step that raises, and steps left over when the script ends are reported through
// the failure reporter (GoogleTest's ADD_FAILURE in ZelModalTestScript.h) with the
// dialog's caption and text; the dialog then gets mrCancel, which the program treats as a
// cancellation.
class TZelModalScript : public IZelModalHandler {
public:
    using TAction = std::function<int(QDialog&)>;
    using TReporter = std::function<void(const QString&)>;

    explicit TZelModalScript(TReporter reporter);
    ~TZelModalScript() override;
    TZelModalScript(const TZelModalScript&) = delete;
    TZelModalScript& operator=(const TZelModalScript&) = delete;

    // Expects a dialog of this class or object name; the action sets its controls and returns
    // the modal result (usually by pressing a button with ZelPressButton/ZelPressResult).
    TZelModalScript& Expect(const QString& classOrObjectName, TAction action);
    // Expects a message dialog whose text contains `textPart` and presses its button with
    // `modalResult`.
    TZelModalScript& ExpectMessage(const QString& textPart, int modalResult);

    int ShowModal(QDialog& dialog) override;

    // "caption: text" of each dialog shown so far, in order.
    const QStringList& Shown() const { return FShown; }
    // Whether every expected dialog has come.
    bool Done() const { return FSteps.empty(); }

private:
    struct TStep {
        QString Name;
        QString TextPart;
        TAction Action;
    };
    bool Matches(const TStep& step, const QDialog& dialog) const;

    TReporter FReporter;
    std::deque<TStep> FSteps;
    QStringList FShown;
    TZelModalHandlerScope FScope;
};

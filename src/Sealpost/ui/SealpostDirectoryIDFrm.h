#pragma once

// The Digital IDs the organisation's directory holds for an address or a name: each with its
// name, e-mail address, issuer, validity, fingerprints and whether it is fit (why not). Yes adds
// the chosen fit one to the address book; it is offered only while a fit one is chosen.

#include "SealpostDirectory.h"
#include "SealpostRequests.h"
#include "ZelTrxForm.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

class TSealpostDirectoryIDForm : public TZelTrxForm {
    Q_OBJECT
public:
    explicit TSealpostDirectoryIDForm(QWidget* parent = nullptr);

    QLabel* MessageLbl = nullptr;
    QLabel* FoundLbl = nullptr;
    QTreeWidget* FoundList = nullptr;
    QLabel* DetailsLbl = nullptr;
    QPlainTextEdit* DetailsBox = nullptr;
    QPushButton* YesBtn = nullptr;
    QPushButton* NoBtn = nullptr;

    // The question as the core words it, and what was found (fit ones first); the first fit
    // one is chosen.
    void Prepare(const QString& text, const QList<TDirectoryDigitalID>& found);
    // The index of the chosen fit one; -1 when none is chosen or the chosen one is not fit.
    int Chosen() const;

private:
    void MakeControls();
    void LayOut();
    void Connect();
    void ShowChosen();

    QList<TDirectoryDigitalID> FFound;
};

// Answers the request with the dialog: Chosen is the fit one the user added, or stays -1.
void AnswerDirectoryDigitalID(TDirectoryDigitalIDRequest& request, bool ownTaskBarButton);

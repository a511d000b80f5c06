#pragma once

// The program's short help (F1): what Sealpost does and a new user's first steps. The text
// is made of resource strings, so it is translated with the rest of the program and needs
// neither a browser nor an installed file.

#include "ZelLXForms.h"

class QPushButton;
class QTextBrowser;

class TSealpostHelpForm : public TZelFormLX {
    Q_OBJECT
public:
    explicit TSealpostHelpForm(QWidget* parent = nullptr);

    QTextBrowser* HelpText = nullptr;
    QPushButton* CloseBtn = nullptr;
};

// The help as HTML.
QString SealpostHelpHtml();

// Shows the help modally.
void ShowSealpostHelp();

/*
 * Builds the help page and the modal window that shows it. SealpostHelpHtml joins the resource
 * strings into one HTML page, the form's constructor loads that page into a text browser above a
 * Close button, and ShowSealpostHelp runs the form from the stack. The strings are a mix of plain
 * text and ready HTML, and the function that joins them decides which is escaped.
 */
#include "SealpostHelpFrm.h"

#include "ZelMessageDlg.h"
#include "ZelResStrings.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {

ZEL_RESOURCESTRING(SHelpCaption, "Sealpost Help");
ZEL_RESOURCESTRING(SHelpTextName, "Help");
ZEL_RESOURCESTRING(SHelpClose, "&Close");
ZEL_RESOURCESTRING(SHelpTitle, "Sealpost");
// Plain text, unlike the steps below: it is escaped when the page is built, so a tag or an entity
// written here would show up literally.
ZEL_RESOURCESTRING(SHelpPurpose,
                   "Sealpost exchanges files privately by e-mail with the people whose Digital IDs are in "
                   "your address book. A Digital ID is a certificate that carries an e-mail address. "
                   "Sealpost signs each file with your own Digital ID and encrypts it for its recipient into "
                   "a .sealpost file that only the recipient and you can open. People who have no Digital "
                   "ID yet get an invitation, and their files wait until their Digital ID arrives.");
ZEL_RESOURCESTRING(SHelpFirstSteps, "First steps");
// The four steps go into the page unescaped. A literal > is therefore written as &gt;, and a
// translation has to keep its <b> tags paired.
ZEL_RESOURCESTRING(SHelpStepGet,
                   "<b>Get a Digital ID.</b> Choose Tools &gt; Your Digital ID Options...: import the one "
                   "your organisation gave you (a .p12 or .pfx file with its password), or create one to "
                   "try Sealpost.");
ZEL_RESOURCESTRING(SHelpStepShare,
                   "<b>Share it.</b> \"Share Digital ID with someone...\" in the same dialog sends your "
                   "Digital ID (without its private key) to a correspondent, who adds it to their address "
                   "book.");
ZEL_RESOURCESTRING(SHelpStepAdd,
                   "<b>Add a correspondent's.</b> Open the file a correspondent sent you (File &gt; "
                   "Open..., Ctrl+O); their Digital ID enters your address book once you accept it.");
ZEL_RESOURCESTRING(SHelpStepSend,
                   "<b>Send a file.</b> Select the correspondent and choose File &gt; Encrypt file and "
                   "send to recipient... (Ctrl+Shift+E), or drop the file on the main window. Someone "
                   "without a Digital ID gets an invitation, and the file waits for them under Tools &gt; "
                   "Unsent files.");
ZEL_RESOURCESTRING(SHelpKeys, "Keys");
ZEL_RESOURCESTRING(SHelpKeysText,
                   "Ctrl+O opens a Sealpost file, Ctrl+E encrypts a file for the selected recipient, "
                   "Ctrl+Shift+E encrypts and sends it, Delete removes the selected Digital ID, Alt+Enter "
                   "shows its properties, F5 reads the address book again, Down in the search field moves "
                   "to the list and Escape clears the search.");

} // namespace

QString SealpostHelpHtml() {
    // The three texts are filled in by a single arg call, so a %1 inside one of them would not be
    // taken for a placeholder. The list opened here stays open until the piece added after the
    // loop closes it.
    QString html = QStringLiteral("<h2>%1</h2><p>%2</p><h3>%3</h3><ol>")
                       .arg(SHelpTitle.Text(), SHelpPurpose.Text().toHtmlEscaped(), SHelpFirstSteps.Text());
    // The order matters: the ordered list numbers the steps as they come, 1 for getting a Digital
    // ID up to 4 for sending a file.
    for (const QString& step :
         {SHelpStepGet.Text(), SHelpStepShare.Text(), SHelpStepAdd.Text(), SHelpStepSend.Text()})
        html += QStringLiteral("<li><p>%1</p></li>").arg(step);
    html += QStringLiteral("</ol><h3>%1</h3><p>%2</p>").arg(SHelpKeys.Text(), SHelpKeysText.Text());
    return html;
}

TSealpostHelpForm::TSealpostHelpForm(QWidget* parent) : TZelFormLX(parent) {
    setObjectName(QStringLiteral("SealpostHelpForm"));
    setWindowTitle(SHelpCaption);
    auto* layout = new QVBoxLayout(this);
    HelpText = new QTextBrowser(this);
    HelpText->setObjectName(QStringLiteral("HelpText"));
    // A clicked link must not make the browser load another document in place of the help.
    HelpText->setOpenLinks(false);
    HelpText->setAccessibleName(SHelpTextName);
    HelpText->setHtml(SealpostHelpHtml());
    HelpText->setMinimumSize(520, 380);
    // The text has the only stretch in the column, so it takes the extra height when the window
    // grows.
    layout->addWidget(HelpText, 1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    CloseBtn = new QPushButton(SHelpClose, this);
    CloseBtn->setObjectName(QStringLiteral("CloseBtn"));
    CloseBtn->setDefault(true);
    // No click handler is connected here; the button closes the form through its modal result.
    SetButtonModalResult(CloseBtn, mrClose);
    row->addWidget(CloseBtn);
    layout->addLayout(row);
    // With the focus on the default button, Space as well as Enter closes the window; scrolling by
    // keyboard first needs the focus moved to the text.
    CloseBtn->setFocus();
}

void ShowSealpostHelp() {
    TSealpostHelpForm form;
    form.ShowModal();
}

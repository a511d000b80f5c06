// Shows the main window with a filled address book, for screenshots (scripts/screenshots-mainwindow):
//   sealpost_mainwindow_demo main | choose | obtain | properties | signer | unsent | help [--dark]
// "choose" opens the Your Digital ID dialog, "obtain" the same without any Digital ID of one's
// own, "properties" the properties of an address-book entry, "signer" the signer warning of a
// container made for the occasion, "unsent" the unsent files of an address, "help" the help
// that F1 shows; "--dark" shows it
// all under a dark palette. The certificate stores are made afresh under $XDG_DATA_HOME, so run
// it only with a throw-away profile. Ends by itself after ZEL_DEMO_SECONDS (default 30).

#include "SealpostChooseMyCertFrm.h"
#include "SealpostContainerOpen.h"
#include "SealpostContainerWrite.h"
#include "SealpostDialogRequests.h"
#include "SealpostHelpFrm.h"
#include "SealpostMainFrm.h"
#include "SealpostOptions.h"
#include "SealpostUnsentCacheFilesFrm.h"
#include "ZelApplication.h"
#include "ZelCapiComUtils.h"
#include "ZelCertPropertiesFrm.h"
#include "ZelFileWrite.h"
#include "ZelLXListView.h"
#include "ZelLXTempUtils.h"
#include "ZelModal.h"
#include "ZelProgramResources.h"
#include "ZelShellFiles.h"
#include "ZelShellFolders.h"
#include "ZelTestPki.h"

#include <QApplication>
#include <QDateTime>
#include <QPalette>
#include <QStyleFactory>
#include <QTimer>

#include <cstdio>

namespace {

TCapiCertificatePtr Capi(const TTestCertPtr& cert, bool withKey = false) {
    return std::make_shared<TCapiCertificate>(cert->Cert(), withKey ? cert->Key() : nullptr);
}

void FillStores(bool withOwnID) {
    const QString stores = SpecialFolder(CSIDL_APPDATA) + QStringLiteral("/Halvane/CertStores");
    if (DirectoryExists(stores))
        RemoveTree(stores);
    static const TTestPki pki;
    static const TTestPki stranger;
    AddCertificateToStore(StoreRoot, Capi(pki.Root));
    AddCertificateToStore(StoreCA, Capi(pki.Intermediate));
    if (withOwnID) {
        AddCertificateToStore(StoreMy, Capi(pki.User(QStringLiteral("Maria Holm"),
                                                     QStringLiteral("maria.holm@example.org"), -20, 700),
                                            true));
        AddCertificateToStore(StoreMy, Capi(pki.User(QStringLiteral("Maria Holm"),
                                                     QStringLiteral("m.holm@work.example.com"), -300, 65),
                                            true));
    }
    const struct {
        const char* Name;
        const char* Email;
        int Days;
        int Trust; // -1 untrusted issuer, else the mode to set
    } people[] = {
        {"Anna Berg", "anna.berg@example.org", 400, 0},
        {"Anna Berg", "anna.berg@example.org", 120, 0},
        {"Bo Ek", "bo@example.com", 800, 0},
        {"Christina Lindqvist", "christina.lindqvist@university.example.net", 365, 0},
        {"Dan Falk", "dan.falk@example.net", -10, 1},
        {"Erik Sund", "erik@stranger.example", 365, -1},
        {"Frida Nord", "frida.nord@example.org", 500, 2},
        {"Gustav Ahl", "gustav@example.com", 250, 1},
    };
    for (const auto& p : people) {
        const TTestPki& issuer = p.Trust < 0 ? stranger : pki;
        TTestCertPtr cert = issuer.User(QString::fromUtf8(p.Name), QString::fromUtf8(p.Email),
                                        p.Days < 0 ? -400 : -30, p.Days);
        AddCertificateToStore(StoreAddressBook, Capi(cert));
        if (p.Trust > 0) {
            TCapiCertificatePtr stored;
            FindCertificate(StoreAddressBook, cert->Thumbprint(), stored);
            TDigitalID(StoreAddressBook, stored).SetTrustMode(p.Trust);
        }
    }
}

// A dark palette, as a dark desktop theme gives one.
void UseDarkPalette() {
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    dark.setColor(QPalette::WindowText, QColor(0xe6, 0xe6, 0xe6));
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::AlternateBase, QColor(0x33, 0x33, 0x33));
    dark.setColor(QPalette::Text, QColor(0xe6, 0xe6, 0xe6));
    dark.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::ButtonText, QColor(0xe6, 0xe6, 0xe6));
    dark.setColor(QPalette::Highlight, QColor(0x3d, 0x7a, 0xb8));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    dark.setColor(QPalette::Link, QColor(0x8a, 0xb4, 0xf8));
    dark.setColor(QPalette::PlaceholderText, QColor(0x9a, 0x9a, 0x9a));
    dark.setColor(QPalette::Light, QColor(0x50, 0x50, 0x50));
    dark.setColor(QPalette::Midlight, QColor(0x40, 0x40, 0x40));
    dark.setColor(QPalette::Mid, QColor(0x24, 0x24, 0x24));
    dark.setColor(QPalette::Dark, QColor(0x1a, 0x1a, 0x1a));
    dark.setColor(QPalette::Shadow, QColor(0x0a, 0x0a, 0x0a));
    dark.setColor(QPalette::ToolTipBase, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::ToolTipText, QColor(0xe6, 0xe6, 0xe6));
    dark.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
    dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
    dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    QApplication::setPalette(dark);
}

// A container for Anna, signed with one's own Digital ID, opened to check its signature: the
// signer warning asks whether to accept it.
void ShowSignerWarningOfAContainer() {
    TDigitalIDList mine;
    mine.LoadFromStore(StoreMy, false, ZelCapi::InfoSubjectEmailName);
    Options()->SetMyCertificateThumbprint(mine.Items(0)->Thumbprint);
    const QString file = CreateGarbageCollectedTempPath() + QStringLiteral("quarterly report.pdf");
    ZelReplaceFile(file, QByteArray("%PDF-1.4 quarterly figures"));
    Create_EncryptedFileForRecipient(file, QStringLiteral("anna.berg@example.org"));
    InternalTestFileSignature(file + QStringLiteral(".sealpost"));
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Sealpost"));
    QApplication::setOrganizationName(QStringLiteral("Halvane"));
    if (QCoreApplication::arguments().contains(QStringLiteral("--dark")))
        UseDarkPalette();
    InstallProgramResources();
    Application().SetTitle(QStringLiteral("Sealpost"));
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("main");
    FillStores(mode != QLatin1String("obtain"));
    TSealpostDialogRequestsScope dialogs;
    // Two files wait for every address that begins with "e".
    TDigitalIDList book;
    book.LoadFromStore(StoreAddressBook, false, ZelCapi::InfoSubjectEmailName);
    for (int i = 0; i < book.Count(); ++i)
        if (const QString email = book.Items(i)->EmailAddress; email.startsWith(u'e'))
            for (const char* name : {"report.pdf.sealpost", "notes.txt.sealpost"}) {
                ZelReplaceFile(Options()->GetCacheFolder(email) + QLatin1String(name), QByteArray("x"));
            }

    TSealpostMainForm form;
    Application().SetMainForm(&form);
    form.show();
    form.WaitForAddressBook();
    form.DigitalIDListView->setCurrentItem(form.DigitalIDListView->topLevelItem(2));
    form.DigitalIDListView->setFocus();

    if (mode == QLatin1String("choose") || mode == QLatin1String("obtain"))
        QTimer::singleShot(300, &form, [] { PromptToChooseMyCertificate(QString(), QString()); });
    else if (mode == QLatin1String("properties"))
        QTimer::singleShot(300, &form, [&form] { DisplayCertificateProperties(*form.SelectedDigitalID()); });
    else if (mode == QLatin1String("signer"))
        QTimer::singleShot(300, &form, [] { ShowSignerWarningOfAContainer(); });
    else if (mode == QLatin1String("unsent"))
        QTimer::singleShot(300, &form,
                           [] { ShowUnsentFilesFor(QStringLiteral("erik@stranger.example"), false); });
    else if (mode == QLatin1String("help"))
        QTimer::singleShot(300, &form, [] { ShowSealpostHelp(); });

    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("ZEL_DEMO_SECONDS", &ok);
    QTimer::singleShot((ok ? seconds : 30) * 1000, &app, [] { QCoreApplication::exit(0); });
    return QApplication::exec();
}

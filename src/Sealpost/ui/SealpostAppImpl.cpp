#include "SealpostAppImpl.h"

#include "SealpostCache.h"
#include "SealpostContainerFormat.h"
#include "SealpostContainerOpen.h"
#include "SealpostContainerWrite.h"
#include "SealpostDelivery.h"
#include "SealpostRecipients.h"
#include "SealpostRequests.h"
#include "SealpostUnsentCacheFilesFrm.h"
#include "ZelApplication.h"
#include "ZelAutomation.h"
#include "ZelAutomationServer.h"
#include "ZelCapiComUtils.h"
#include "ZelExceptions.h"
#include "ZelLXListView.h"
#include "ZelLXUtils.h"
#include "ZelMessageDlg.h"
#include "ZelProgramResources.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace {

ZEL_RESOURCESTRING(SNotAFullPath, "A full path is required, without \".\" or \"..\": %s");
ZEL_RESOURCESTRING(SSymbolicLink, "The Sealpost file is a symbolic link, which is not followed: %s");
ZEL_RESOURCESTRING(SNotAFile, "The Sealpost file is not a file: %s");
// Takes the extracted file's name first and the container's name second.
ZEL_RESOURCESTRING(SExtractedNameDiffers,
                   "The extracted file (%s) does not have the name of the Sealpost file (%s) without its "
                   "extension.");
ZEL_RESOURCESTRING(SNoInterfaceDescription,
                   "Internal Error: The program carries no automation interface description.");
ZEL_RESOURCESTRING(SRegistrationFailed, "Sealpost: %s");

// A file name handed in by a client: it must be a full, plain path (the server's own folder
// means nothing to the client, and "." or ".." would let the name say one folder and mean
// another).
QString ClientFileName(const QString& fileName) {
    // Comparing with cleanPath refuses more than dots: "/home/a//b.txt" cleans to "/home/a/b.txt",
    // differs and is rejected. The test for a final slash is still needed for "/", which cleanPath
    // leaves as it is. An empty name fails as not absolute.
    if (!QDir::isAbsolutePath(fileName) || QDir::cleanPath(fileName) != fileName || fileName.endsWith(u'/'))
        throw EZelUserError(Format(SNotAFullPath, {fileName}));
    return fileName;
}

// The address given, or one the user chooses when the caller gave none.
QString AddressOrAsk(const QString& emailAddress) {
    if (!emailAddress.isEmpty())
        return emailAddress;
    // SealpostAsk puts the answer into the request itself. An address that is still empty
    // afterwards leads to Abort, not to an empty result.
    TRecipientRequest request;
    SealpostAsk(request);
    if (request.Address.isEmpty())
        Abort();
    return request.Address;
}

// The address's unsent files, in the dialog, set to send without the compose window.
void OfferUnsentFilesToSendImmediately(const QString& emailAddress) {
    // FillList takes no arguments, so the address has to be set on the form before it runs. With
    // no rows to offer, the dialog is not shown at all.
    TSealpostUnsentCacheFilesForm form;
    form.SetTaskBarButton(true);
    form.SetEmailAddress(emailAddress);
    form.SendImmediatelyBox->setChecked(true);
    form.FillList();
    if (form.FileListView->topLevelItemCount() > 0)
        form.ShowModal();
}

// The default replaces only the missing-argument marker; whatever else the client sends goes
// through toString.
QString StringArg(const QVariant& value, const QString& missing) {
    return IsEmptyParamValue(value) ? missing : value.toString();
}

// Keeps an explicit false apart from an argument left off: with `missing` true, a client's false
// stays false and an omitted argument becomes true.
bool BoolArg(const QVariant& value, bool missing) {
    return IsEmptyParamValue(value) ? missing : value.toBool();
}

// A method in its full form, and the short forms of a caller that leaves the last `optional`
// arguments off: those get the shared stand-in for a missing argument.
void AddMethod(TZelAutomationServer& server, const QString& name, const QString& signature, int optional,
               const TZelAutomationServer::TMethod& method) {
    server.AddMethod(name, signature, method);
    for (int left = 1; left <= optional; ++left) {
        const int given = int(signature.size()) - left;
        // `method` and `left` are captured by value because the server calls this after AddMethod
        // has returned, when the reference parameter and the loop variable are gone.
        server.AddMethod(name, signature.left(given), [method, left](const QVariantList& arguments) {
            BeforeUseEmptyParam();
            QVariantList full = arguments;
            for (int i = 0; i < left; ++i)
                full.append(EmptyParam());
            QVariantList result;
            try {
                result = method(full);
            } catch (...) {
                AfterUseEmptyParam();
                throw;
            }
            AfterUseEmptyParam();
            return result;
        });
    }
}

} // namespace

// The path is checked before the address is asked for, so a bad path never brings up the dialog.
// Whether the address has a Digital ID is noted before sending, so the later offer of unsent files
// goes by the state at the start of the call, and is made only if cached files exist as well.
void TSealpostApp::EncryptFileAndSendEmail(const QString& fileName, const QString& emailAddress,
                                           const QString& emailSubject, const QString& emailBody) {
    const QString file = ClientFileName(fileName);
    const QString address = AddressOrAsk(emailAddress);
    const bool hasDigitalID = GetPreferredDigitalIDByEmailAddress(address, StoreAddressBook) != nullptr;
    EncryptFileAndSendToEmailRecipient(file, address, true, false, QString(), emailSubject, emailBody);
    // The rule: once a file has gone to an address that had a Digital ID when the call came,
    // the files still waiting for that address are offered, to be sent at once. An address
    // without one got an invitation instead, and its files (this one among them) wait for it.
    if (hasDigitalID && NumberOfCachedFiles(address) > 0)
        OfferUnsentFilesToSendImmediately(address);
}

void TSealpostApp::ExtractFileFromSealpostFile(const QString& sealpostFile,
                                               const QString& fileSignaturePrompt, bool expectEncryption) {
    const QString container = ClientFileName(sealpostFile);
    struct stat info {};
    // lstat describes a link itself where stat would describe its target; with stat the S_ISLNK
    // test below could never be true. The regular-file test then refuses folders, pipes and
    // devices.
    if (::lstat(QFile::encodeName(container).constData(), &info) != 0)
        RaiseLastOSError();
    if (S_ISLNK(info.st_mode))
        throw EZelUserError(Format(SSymbolicLink, {container}));
    if (!S_ISREG(info.st_mode))
        throw EZelUserError(Format(SNotAFile, {container}));
    // The file goes under its own name part only, into the container's folder, and replaces
    // what had that name there without writing through a link.
    const QString folder = container.left(container.lastIndexOf(u'/') + 1);
    // The leading "::" on the call is required: inside this method the plain name finds the
    // member, not the free function. For "/home/a/report.pdf.sealpost" the folder is "/home/a/"
    // and `extracted` must come back as "/home/a/report.pdf", ignoring case.
    QString extracted;
    ::ExtractFileFromSealpostFile(container, fileSignaturePrompt, expectEncryption, folder, extracted);
    // The caller looks for the file at the container's name without ".sealpost".
    ZelAssert((extracted + SealpostExtension).compare(container, Qt::CaseInsensitive) == 0,
              Format(SExtractedNameDiffers, {extracted, container}));
}

// Makes the same look-up as EncryptFileAndSendEmail, but asks the user nothing: an empty address
// goes to the look-up as it is.
bool TSealpostApp::HasTrustedDigitalID(const QString& emailAddress) {
    return GetPreferredDigitalIDByEmailAddress(emailAddress, StoreAddressBook) != nullptr;
}

void TSealpostApp::EncryptFileForRecip(const QString& fileName, const QString& emailAddress) {
    // A statement of its own, so that the path is checked before any question about the address;
    // as two arguments of one call, the order would be unspecified.
    const QString file = ClientFileName(fileName);
    Create_EncryptedFileForRecipient(file, AddressOrAsk(emailAddress));
}

QByteArray SealpostAppIntrospectionXml() {
    // Holding the shared pointer keeps the module alive while `entry`, a bare pointer obtained
    // from it, is read.
    const std::shared_ptr<const TZelResModule> module = ProgramResModule();
    const TZelResEntry* entry = module->Find(QStringLiteral("TYPELIB"), quint16(1));
    if (!entry)
        throw EZelInternalError(SNoInterfaceDescription.Text());
    return entry->Data;
}

// The lambdas index their arguments without checking the count, relying on the signature and on
// AddMethod's filling up. The number after each signature must therefore match the trailing
// arguments read through StringArg or BoolArg.
std::unique_ptr<TZelAutomationServer> CreateSealpostAppServer(TSealpostApp& app, int quietMs) {
    auto server = std::make_unique<TZelAutomationServer>(SealpostAppObjectPath, SealpostAppInterface,
                                                         QString::fromUtf8(SealpostAppIntrospectionXml()),
                                                         SealpostAppErrorPrefix, quietMs);
    AddMethod(*server, QStringLiteral("EncryptFileAndSendEmail"), QStringLiteral("ssss"), 2,
              [&app](const QVariantList& a) {
                  app.EncryptFileAndSendEmail(a[0].toString(), a[1].toString(), StringArg(a[2], QString()),
                                              StringArg(a[3], QString()));
                  return QVariantList();
              });
    AddMethod(*server, QStringLiteral("ExtractFileFromSealpostFile"), QStringLiteral("ssb"), 2,
              [&app](const QVariantList& a) {
                  app.ExtractFileFromSealpostFile(a[0].toString(), StringArg(a[1], QString()),
                                                  BoolArg(a[2], true));
                  return QVariantList();
              });
    // The single element of the returned list is the method's result; the other methods return an
    // empty list because they have none.
    AddMethod(
        *server, QStringLiteral("HasTrustedDigitalID"), QStringLiteral("s"), 0,
        [&app](const QVariantList& a) { return QVariantList{app.HasTrustedDigitalID(a[0].toString())}; });
    AddMethod(*server, QStringLiteral("EncryptFileForRecip"), QStringLiteral("ss"), 0,
              [&app](const QVariantList& a) {
                  app.EncryptFileForRecip(a[0].toString(), a[1].toString());
                  return QVariantList();
              });
    return server;
}

// Unregistering wins when both switches are given. The result is 0 on success and 1 after a logged
// Exception; no value means that the program should carry on starting.
std::optional<int> HandleSealpostRegistrationSwitches(const QStringList& arguments) {
    const TZelAutomationSwitches switches = ZelAutomationSwitches(arguments);
    if (!switches.RegServer && !switches.UnregServer)
        return std::nullopt;
    try {
        if (switches.UnregServer)
            ZelUnregisterAutomationServer(SealpostAppBusName, SealpostAppInterface);
        else
            ZelRegisterAutomationServer(SealpostAppBusName, SealpostAppInterface,
                                        TZelResModule::ProgramFileName(), SealpostAppIntrospectionXml());
    } catch (const Exception& e) {
        qWarning("%s", qPrintable(Format(SRegistrationFailed, {e.Message()})));
        return 1;
    }
    return 0;
}

bool SealpostStartedForAutomation(const QStringList& arguments) {
    return ZelAutomationSwitches(arguments).Automation;
}

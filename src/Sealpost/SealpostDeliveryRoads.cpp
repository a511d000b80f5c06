/*
 * Holds one process-wide table of operations and forwards calls through it. Each Road_ function
 * looks its entry up at call time, has Require check that it is filled, and then passes its
 * arguments on unchanged. The table therefore has to be installed before the first call, and a
 * replacement takes effect from the next one.
 */
#include "SealpostDeliveryRoads.h"

#include "ZelExceptions.h"
#include "ZelFormat.h"
#include "ZelResStrings.h"

namespace {

ZEL_RESOURCESTRING(SRoadNotInstalled, "Internal Error: The operation %s is not installed.");

// Being a local static, the table is built on first use, so it exists however early it is
// installed.
TSealpostDeliveryRoads& Roads() {
    static TSealpostDeliveryRoads roads;
    return roads;
}

// Returns the same entry by reference, not a copy, so the table must not be replaced while an
// operation runs. The name serves only the message: an empty PromptForRecipient gives "The
// operation PromptForRecipient is not installed."
template <class F> const F& Require(const F& road, const char* name) {
    if (!road)
        throw EZelInternalError(Format(SRoadNotInstalled, {QString::fromLatin1(name)}));
    return road;
}

} // namespace

void SetSealpostDeliveryRoads(TSealpostDeliveryRoads roads) {
    Roads() = std::move(roads);
}

// The reference shows the live table, so a later installation changes what its holder sees.
const TSealpostDeliveryRoads& SealpostDeliveryRoads() {
    return Roads();
}

void Road_OpenSealpostFile(const QString& fileName) {
    Require(Roads().OpenSealpostFile, "OpenSealpostFile")(fileName);
}

void Road_ExtractFileFromSealpostFile(const QString& fileName, const QString& fileSignaturePrompt,
                                      bool expectEncryption, const QString& destFolder,
                                      QString& extractedFileName) {
    Require(Roads().ExtractFileFromSealpostFile, "ExtractFileFromSealpostFile")(
        fileName, fileSignaturePrompt, expectEncryption, destFolder, extractedFileName);
}

void Road_EncryptFileAndSendToEmailRecipient(const QString& fileName, const QString& emailAddress,
                                             bool sendImmediately, bool showUnsentFiles,
                                             const QString& invitedEmail, const QString& subject,
                                             const QString& body) {
    Require(Roads().EncryptFileAndSendToEmailRecipient, "EncryptFileAndSendToEmailRecipient")(
        fileName, emailAddress, sendImmediately, showUnsentFiles, invitedEmail, subject, body);
}

QString Road_MakeCertUpdate_Base64String(const QString& emailAddress, const QString& invitedEmail) {
    return Require(Roads().MakeCertUpdate_Base64String, "MakeCertUpdate_Base64String")(emailAddress,
                                                                                       invitedEmail);
}

void Road_AddEmailLog(const QString& emailAddress, const QString& fileName, const QString& comments,
                      const TDigitalID* digitalID) {
    Require(Roads().AddEmailLog, "AddEmailLog")(emailAddress, fileName, comments, digitalID);
}

QString Road_PromptForRecipient() {
    return Require(Roads().PromptForRecipient, "PromptForRecipient")();
}

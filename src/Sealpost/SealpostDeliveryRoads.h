#pragma once

// The container and log operations that delivery (the unsent-file cache, the Unsent files
// dialog, base-64 text and the Send my Digital ID wizard) calls. They live in the container
// module; delivery reaches them only through this table, which the program fills at start-up
// (SetSealpostDeliveryRoads) and tests fill with stand-ins. Calling an operation that is not
// installed raises EZelInternalError.

#include <QString>

#include <functional>

class TDigitalID;

struct TSealpostDeliveryRoads {
    // Opens a container for the user: decryption, checks, questions, open-or-save dialog.
    std::function<void(const QString& fileName)> OpenSealpostFile;
    // Extracts a "File" container's file into destFolder (a new temporary folder when empty);
    // extractedFileName receives its full name.
    std::function<void(const QString& fileName, const QString& fileSignaturePrompt, bool expectEncryption,
                       const QString& destFolder, QString& extractedFileName)>
        ExtractFileFromSealpostFile;
    // The encrypt-and-send road for one address; an empty fileName sends the user's own
    // Digital ID. Empty subject and body take the program's defaults.
    std::function<void(const QString& fileName, const QString& emailAddress, bool sendImmediately,
                       bool showUnsentFiles, const QString& invitedEmail, const QString& subject,
                       const QString& body)>
        EncryptFileAndSendToEmailRecipient;
    // The user's updated-Digital-ID container as base-64 text, without marker lines.
    std::function<QString(const QString& emailAddress, const QString& invitedEmail)>
        MakeCertUpdate_Base64String;
    // Appends one event to the address's activity log; digitalID may be null.
    std::function<void(const QString& emailAddress, const QString& fileName, const QString& comments,
                       const TDigitalID* digitalID)>
        AddEmailLog;
    // Asks for one recipient address (free entry allowed); a cancel is the silent abort.
    std::function<QString()> PromptForRecipient;
};

// Installs the operations (replacing every one of them; empty members stay uninstalled).
void SetSealpostDeliveryRoads(TSealpostDeliveryRoads roads);
const TSealpostDeliveryRoads& SealpostDeliveryRoads();

// Calls through the table; raise EZelInternalError when the operation is not installed.
void Road_OpenSealpostFile(const QString& fileName);
void Road_ExtractFileFromSealpostFile(const QString& fileName, const QString& fileSignaturePrompt,
                                      bool expectEncryption, const QString& destFolder,
                                      QString& extractedFileName);
void Road_EncryptFileAndSendToEmailRecipient(const QString& fileName, const QString& emailAddress,
                                             bool sendImmediately, bool showUnsentFiles,
                                             const QString& invitedEmail, const QString& subject,
                                             const QString& body);
QString Road_MakeCertUpdate_Base64String(const QString& emailAddress, const QString& invitedEmail);
void Road_AddEmailLog(const QString& emailAddress, const QString& fileName, const QString& comments,
                      const TDigitalID* digitalID);
QString Road_PromptForRecipient();

#pragma once

// The automation object Sealpost.SealpostApp: other programs encrypt and mail files, encrypt
// without mailing, extract containers and ask for trusted Digital IDs through it, on the D-Bus
// session bus. The methods run the program's own operations; their questions are answered by
// the program's dialogs (each with its own taskbar button, as no main window is shown).

#include "SealpostAppNames.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class TZelAutomationServer;

// A served program with no call for this long ends.
constexpr int SealpostAppQuietMs = 60 * 1000;

class TSealpostApp {
public:
    // Encrypts the file for the address's preferred Digital ID and mails it at once; an empty
    // subject or body takes the program's text. Then the address's unsent files are offered.
    void EncryptFileAndSendEmail(const QString& fileName, const QString& emailAddress,
                                 const QString& emailSubject, const QString& emailBody);
    // Extracts the container's file into the container's own folder.
    void ExtractFileFromSealpostFile(const QString& sealpostFile, const QString& fileSignaturePrompt,
                                     bool expectEncryption);
    bool HasTrustedDigitalID(const QString& emailAddress);
    // Writes FileName.sealpost for the address, without mailing it.
    void EncryptFileForRecip(const QString& fileName, const QString& emailAddress);
};

// The interface's description, as the program carries it (its type library resource 1).
QByteArray SealpostAppIntrospectionXml();

// A server offering the object's methods, each in its full form and in the short forms that
// leave optional arguments off at the end. Start it with Start(SealpostAppBusName).
std::unique_ptr<TZelAutomationServer> CreateSealpostAppServer(TSealpostApp& app,
                                                              int quietMs = SealpostAppQuietMs);

// The registration switches: "REGSERVER" registers the program with the bus for activation,
// "UNREGSERVER" removes that; either way the program then ends with the returned exit code.
// Empty when neither was given.
std::optional<int> HandleSealpostRegistrationSwitches(const QStringList& arguments);
// "AUTOMATION" or "EMBEDDING": the program serves the object with its main window hidden.
bool SealpostStartedForAutomation(const QStringList& arguments);

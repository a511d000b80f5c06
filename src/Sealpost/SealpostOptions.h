#pragma once

// The program's settings: "My Digital ID", form placement and the cache folders of unsent
// files, all in the current user's registry under Software\Halvane\Sealpost.

#include "ZelLXRegistry.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QWidget;

// Shows the Your Digital ID dialog modally: `invitedEmail` empty for plain use, else the
// address an invitation was sent to, with the inviter's address. The main window's module
// installs its implementation with SetPromptToChooseMyCertificate at start-up; until then
// EnsureMyDigitalID behaves as if the user closed the dialog without choosing.
using TPromptToChooseMyCertificate =
    std::function<void(const QString& invitedEmail, const QString& inviterEmail)>;
void SetPromptToChooseMyCertificate(TPromptToChooseMyCertificate prompt);

class TSealpostOptions : public QObject {
    Q_OBJECT
public:
    explicit TSealpostOptions(QObject* owner = nullptr);
    ~TSealpostOptions() override;

    // <application data>/Halvane/Sealpost/Cached/<address>/, created. Addresses compare
    // without letter case, so an existing folder of the address in any case is used. An
    // address that is not one folder name raises EZelInternalError.
    QString GetCacheFolder(const QString& emailAddress);
    QString GetMyCertificateThumbprint();
    void SetMyCertificateThumbprint(const QString& value);
    void LoadFormPlacement(const QString& name, QWidget* form);
    void SaveFormPlacement(const QString& name, QWidget* form);
    // Returns only when the stored thumbprint names a trusted Digital ID of "MY", after
    // showing the Your Digital ID dialog if needed; otherwise aborts silently.
    void EnsureMyDigitalID();

private:
    void OpenSealpostKey();
    std::unique_ptr<TZelRegistryLX> FRegistry;
};

// The settings object of the program.
TSealpostOptions* Options();

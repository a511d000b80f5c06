#pragma once

// The program's settings: "My Digital ID", form placement and the cache folders of unsent
// files, all in the current user's registry under Software\Halvane\Sealpost.

#include "ZelLXRegistry.h"

#include <QObject>
#include <QString>

#include <memory>

class QWidget;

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
    // The form's placement (defined with the forms: windowless programs do not use them).
    void LoadFormPlacement(const QString& name, QWidget* form);
    void SaveFormPlacement(const QString& name, QWidget* form);
    // Returns only when the stored thumbprint names a trusted Digital ID of "MY", after
    // asking the user to choose one (the Your Digital ID dialog) if needed; otherwise aborts
    // silently.
    void EnsureMyDigitalID();

private:
    void OpenSealpostKey();
    std::unique_ptr<TZelRegistryLX> FRegistry;
};

// The settings object of the program.
TSealpostOptions* Options();

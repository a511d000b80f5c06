#pragma once

// The program's settings: "My Digital ID", form placement and the cache folders of unsent
// files, all in the current user's registry under Software\Halvane\Sealpost.

#include "ZelLXRegistry.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class TSealpostOptions : public QObject {
    Q_OBJECT
public:
    explicit TSealpostOptions(QObject* owner = nullptr);
    ~TSealpostOptions() override;

    // <application data>/Halvane/Sealpost/Cached/<folder name of the address>/, created (0700,
    // as are the folders above it up to Halvane). Addresses compare without letter case, so an
    // existing folder of the address in any case is used.
    QString GetCacheFolder(const QString& emailAddress);
    QString GetMyCertificateThumbprint();
    void SetMyCertificateThumbprint(const QString& value);
    // The settings key of the named form, opened (created when missing): where the form's
    // placement is kept (SealpostFormPlacement.h). A name with "\" raises.
    TZelRegistryLX& FormKey(const QString& name);
    // Returns only when the stored thumbprint names a trusted Digital ID of "MY", after
    // asking the user to choose one (the Your Digital ID dialog) if needed; otherwise aborts
    // silently.
    void EnsureMyDigitalID();

private:
    void OpenSealpostKey();
    std::unique_ptr<TZelRegistryLX> FRegistry;
};

// The name of an address's cache folder: the address as written, except that "%", "/", "\",
// ":" and NUL are written as "%" and two hex digits, and so are the dots of a name of dots
// only; so every address names exactly one folder inside the cache, and the name reads back.
QString CacheFolderName(const QString& emailAddress);
// The address a cache folder name stands for.
QString EmailAddressOfCacheFolder(const QString& folderName);
// The name of the folder in the cache that holds the address's files: its own name when that
// folder exists, else an existing folder of the address in other letter case (the first of
// `folders`, the cache's folders in name order), else its own name.
QString CacheFolderOf(const QString& emailAddress, const std::function<bool(const QString&)>& exists,
                      const std::function<QStringList()>& folders);

// The settings object of the program.
TSealpostOptions* Options();

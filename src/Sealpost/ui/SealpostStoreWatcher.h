#pragma once

// Notices changes that any process (this one, sealpost-certs, another instance) makes to the
// certificate stores the address book shows, so the window follows them without F5. A store
// folder that does not exist yet is waited for at its nearest existing parent.

#include <QObject>
#include <QStringList>

class QFileSystemWatcher;
class QTimer;

class TSealpostStoreWatcher : public QObject {
    Q_OBJECT
public:
    // Watches the folders of the stores; Changed comes `settleMs` after the last change of a
    // burst (an import writes several files), once.
    TSealpostStoreWatcher(const QStringList& storeNames, int settleMs, QObject* parent = nullptr);

signals:
    void Changed();

private:
    // Watches every store folder that exists, and the nearest existing parent of each other.
    void Watch();
    void FolderChanged();

    QStringList FFolders;
    QFileSystemWatcher* FWatcher = nullptr;
    QTimer* FSettle = nullptr;
};

/*
 * Turns bursts of folder changes into single Changed signals. The constructor resolves the store
 * names to folders and starts watching; each reported change then updates the set of watched
 * folders and restarts the settle timer, whose timeout is the signal.
 */
#include "SealpostStoreWatcher.h"

#include "ZelCapi.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

TSealpostStoreWatcher::TSealpostStoreWatcher(const QStringList& storeNames, int settleMs, QObject* parent)
    : QObject(parent), FWatcher(new QFileSystemWatcher(this)), FSettle(new QTimer(this)) {
    for (const QString& store : storeNames)
        FFolders << CapiStoreFolder(store);
    FSettle->setSingleShot(true);
    FSettle->setInterval(settleMs);
    connect(FSettle, &QTimer::timeout, this, &TSealpostStoreWatcher::Changed);
    connect(FWatcher, &QFileSystemWatcher::directoryChanged, this, &TSealpostStoreWatcher::FolderChanged);
    Watch();
}

void TSealpostStoreWatcher::Watch() {
    QStringList wanted;
    for (const QString& folder : std::as_const(FFolders)) {
        QString existing = folder;
        // Climbs to the nearest existing folder: if only /home/u exists of /home/u/x/store,
        // /home/u is watched. The root is its own parent, which ends the climb with an empty
        // string. Stores sharing a missing parent add it once.
        while (!existing.isEmpty() && !QFileInfo(existing).isDir()) {
            const QString parent = QFileInfo(existing).path();
            existing = parent == existing ? QString() : parent;
        }
        if (!existing.isEmpty() && !wanted.contains(existing))
            wanted << existing;
    }
    // A parent stays watched only while a store folder below it is missing.
    QStringList stale;
    for (const QString& watched : FWatcher->directories())
        if (!wanted.contains(watched))
            stale << watched;
    if (!stale.isEmpty())
        FWatcher->removePaths(stale);
    QStringList added;
    for (const QString& folder : std::as_const(wanted))
        if (!FWatcher->directories().contains(folder))
            added << folder;
    if (!added.isEmpty())
        FWatcher->addPaths(added);
}

void TSealpostStoreWatcher::FolderChanged() {
    // A store folder may have come or gone (a parent's change), or been replaced.
    Watch();
    // Starting a running timer restarts it: with settleMs 500, changes at 0 and 300 ms give one
    // signal at about 800 ms.
    FSettle->start();
}

/*
 * Resolves a resource string each time its text is asked for, so a newly installed instance
 * affects later loads. The lock covers only the pointer; the shared copy handed out keeps an
 * instance alive during a lookup even if it is replaced.
 */
#include "ZelResStrings.h"

#include <QFileInfo>
#include <QMutex>

namespace {

QMutex InstanceLock;
std::shared_ptr<const IZelResourceInstance> Instance;

} // namespace

// SOSError declared in ZelExceptions.cpp becomes "ZelExceptions_SOSError".
QString ZelResString::Name() const {
    return QFileInfo(QString::fromUtf8(File)).completeBaseName() + u'_' + QString::fromLatin1(Ident);
}

QString ZelResString::Text() const {
    return LoadResString(*this);
}

std::shared_ptr<const IZelResourceInstance> GetResourceInstance() {
    QMutexLocker lock(&InstanceLock);
    return Instance;
}

void SetResourceInstance(std::shared_ptr<const IZelResourceInstance> instance) {
    QMutexLocker lock(&InstanceLock);
    Instance = std::move(instance);
}

QString LoadResString(const ZelResString& res) {
    if (auto instance = GetResourceInstance())
        if (auto text = instance->FindString(res.Name()))
            return *text;
    return QString::fromUtf8(res.Default);
}

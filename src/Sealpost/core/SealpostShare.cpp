#include "SealpostShare.h"

#include "ZelExceptions.h"
#include "ZelResStrings.h"

namespace {

ZEL_RESOURCESTRING(SShareNotAvailable, "Files cannot be sent through a file share yet.");

} // namespace

TSealpostLink ShareContainer(const QString&, const TLargeFileSettings&) {
    throw EZelUserError(SShareNotAvailable.Text());
}

QString LinkText(const TSealpostLink&) {
    return {};
}

QString WriteLinkFile(const TSealpostLink&, const QString&) {
    throw EZelUserError(SShareNotAvailable.Text());
}

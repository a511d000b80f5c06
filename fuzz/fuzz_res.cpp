// Resource modules: a .res image and a file read as a data-only module (a program file's
// ".zelres" section or a standalone .res file), with its string tables, text resources and
// version information. A module that reads writes an image that reads back the same.

#include "ZelExceptions.h"
#include "ZelFuzzSupport.h"
#include "ZelResModule.h"
#include "ZelVersionInfo.h"

#include <cstdlib>

namespace {

void Use(const TZelResModule& module) {
    module.StringTables();
    module.RcText(QStringLiteral("ZEL.DRC"));
    const QByteArray version = module.VersionBlock();
    if (!version.isEmpty()) {
        VerQueryValue(version, QStringLiteral("\\"));
        VerQueryValue(version, QStringLiteral("\\VarFileInfo\\Translation"));
        VerQueryString(version, QStringLiteral("FileVersion"));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ZelFuzzInit();
    const QByteArray bytes = ZelFuzzBytes(data, size);
    try {
        const TZelResModule module = TZelResModule::FromResImage(bytes);
        Use(module);
        const QByteArray image = module.ToResImage();
        if (TZelResModule::FromResImage(image).ToResImage() != image)
            std::abort();
    } catch (const Exception&) {
    }
    try {
        const auto module =
            TZelResModule::LoadDataFile(ZelFuzzWriteInput(QStringLiteral("module.res"), bytes));
        Use(*module);
    } catch (const Exception&) {
    }
    return 0;
}

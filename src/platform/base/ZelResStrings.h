#pragma once

#include <QString>

#include <memory>
#include <optional>

// A resource string: declared once, in the module that owns it, with its identifier and its
// default text. The build gives it an ID and puts it into the program's string tables under
// the name "<module>_<identifier>", where <module> is the base name of the declaring file.
// Its text is loaded through the installed resource instance, so a translation module
// replaces it; the default text serves only when no instance knows the string.
struct ZelResString {
    const char* File;    // __FILE__ of the declaration
    const char* Ident;   // identifier
    const char* Default; // default text, UTF-8

    QString Name() const;
    QString Text() const;
    operator QString() const { return Text(); }
};

// Declares a resource string at namespace scope. The text must be one or more plain string
// literals (UTF-8). Declare it `extern const ZelResString Ident;` in a header to share it.
#define ZEL_RESOURCESTRING(Ident, Text)                                                                      \
    const ZelResString Ident {                                                                               \
        __FILE__, #Ident, Text                                                                               \
    }

// Where resource strings come from: the program's own resources or a translation module.
class IZelResourceInstance {
public:
    virtual ~IZelResourceInstance() = default;
    // The text of the resource string with this name, if the instance has it.
    virtual std::optional<QString> FindString(const QString& name) const = 0;
};

// The installed resource instance (none until the program installs one).
std::shared_ptr<const IZelResourceInstance> GetResourceInstance();
void SetResourceInstance(std::shared_ptr<const IZelResourceInstance> instance);

QString LoadResString(const ZelResString& res);

#pragma once

// What the mail library's GMime code shares: GMime made ready once, and an owner of one
// GObject reference. Only this library's sources include it (and with it GMime).

#include <gmime/gmime.h>

#include <mutex>

inline void ZelInitGMime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

// Owns one GObject reference.
template <class T> class TGObject {
public:
    explicit TGObject(T* object = nullptr) : FObject(object) {}
    ~TGObject() {
        if (FObject)
            g_object_unref(FObject);
    }
    TGObject(const TGObject&) = delete;
    TGObject& operator=(const TGObject&) = delete;
    T* get() const { return FObject; }

private:
    T* FObject;
};

// Owns GMime's format options.
class TGMimeFormat {
public:
    explicit TGMimeFormat(GMimeNewLineFormat newline) : FOptions(g_mime_format_options_clone(nullptr)) {
        g_mime_format_options_set_newline_format(FOptions, newline);
        g_mime_format_options_set_param_encoding_method(FOptions, GMIME_PARAM_ENCODING_METHOD_RFC2231);
    }
    ~TGMimeFormat() { g_mime_format_options_free(FOptions); }
    TGMimeFormat(const TGMimeFormat&) = delete;
    TGMimeFormat& operator=(const TGMimeFormat&) = delete;
    GMimeFormatOptions* get() const { return FOptions; }

private:
    GMimeFormatOptions* FOptions;
};

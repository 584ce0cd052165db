#pragma once
// Owners for GLib and GObject handles, so that every way out of a function
// frees what it was given. Header only: include it from code that already
// compiles against GLib (the core library itself does not need it).
//
//   glib::Obj<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_file(path, glib::out(error)));
//
// glib::out(owner) hands a C function the address it writes a new handle to;
// the owner takes it at the end of the call's full expression. Not for a
// function's "..." arguments (g_variant_get): pass a plain pointer there.
#include <glib-object.h>

#include <memory>
#include <string>

namespace tessel::glib {

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct CharsFree {
    void operator()(gchar* text) const { g_free(text); }
};
struct StrvFree {
    void operator()(gchar** list) const { g_strfreev(list); }
};
struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
struct VariantIterFree {
    void operator()(GVariantIter* iter) const { g_variant_iter_free(iter); }
};
struct BytesUnref {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};

// A reference to a GObject (or anything g_object_unref releases).
template <class T>
using Obj = std::unique_ptr<T, ObjectUnref>;
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using Chars = std::unique_ptr<gchar, CharsFree>;
using Strv = std::unique_ptr<gchar*, StrvFree>;
using Variant = std::unique_ptr<GVariant, VariantUnref>;
using VariantIter = std::unique_ptr<GVariantIter, VariantIterFree>;
using Bytes = std::unique_ptr<GBytes, BytesUnref>;

// Any other handle with its own release function (a WebKit script, a checksum,
// a Pango font description): glib::Ptr<GChecksum, g_checksum_free>.
template <auto Release>
struct ReleaseWith {
    template <class T>
    void operator()(T* handle) const {
        Release(handle);
    }
};
template <class T, auto Release>
using Ptr = std::unique_ptr<T, ReleaseWith<Release>>;

// The out-parameter adaptor behind glib::out().
template <class Owner>
class Out {
public:
    using Pointer = typename Owner::pointer;
    explicit Out(Owner& owner) : m_owner(owner) {}
    ~Out() { m_owner.reset(m_raw); }
    Out(const Out&) = delete;
    Out& operator=(const Out&) = delete;
    operator Pointer*() { return &m_raw; }

private:
    Owner& m_owner;
    Pointer m_raw = nullptr;
};

template <class Owner>
Out<Owner> out(Owner& owner) {
    return Out<Owner>(owner);
}

// The error's message, or the fallback when no error was set.
inline std::string message_or(const ErrorPtr& error, const char* fallback) {
    return error != nullptr && error->message != nullptr ? error->message : fallback;
}

}  // namespace tessel::glib

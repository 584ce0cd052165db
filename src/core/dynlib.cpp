/*
 * Opens a shared library and looks up each name in the table, collecting the addresses first and
 * writing them into their slots only once all are found. On success the handle is never closed, so
 * the library stays loaded for the rest of the process.
 */
#include "core/dynlib.hpp"

#include <dlfcn.h>

#include <string>
#include <string_view>
#include <vector>

namespace tessel::dynlib {

Result<void> open(const char* soname, std::span<const Symbol> table) {
    void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        std::string_view detail = why != nullptr ? why : "unknown reason";
        // The loader's text starts with the name again; it is said once.
        const std::string prefix = std::string(soname) + ": ";
        // For soname "libx.so.1", a loader message "libx.so.1: cannot open shared object file"
        // shrinks to "cannot open shared object file".
        if (detail.starts_with(prefix)) detail.remove_prefix(prefix.size());
        return fail("the system library " + std::string(soname) + " could not be loaded: " + std::string(detail));
    }
    std::vector<void*> found;
    found.reserve(table.size());
    for (const Symbol& s : table) {
        (void)::dlerror();
        void* address = ::dlsym(handle, s.name);
        if (address == nullptr) {
            ::dlclose(handle);
            return fail("the system library " + std::string(soname) + " has no function named " + s.name);
        }
        found.push_back(address);
    }
    // Writing only after every lookup succeeded means a missing name leaves all slots as they
    // were.
    for (std::size_t i = 0; i < table.size(); ++i) *table[i].slot = found[i];
    return {};
}

}  // namespace tessel::dynlib

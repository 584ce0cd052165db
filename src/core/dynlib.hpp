#pragma once
// Libraries the app needs only for some features (the HTTP client, speech) are
// opened on first use rather than at start, so a process that never uses them
// does not pay for mapping them. Each user declares a table of the functions it
// calls, typed from the library's own headers, and fills it here.
#include <span>

#include "core/result.hpp"

namespace tessel::dynlib {

// One function to resolve: its exported name and where its address goes.
struct Symbol {
    const char* name;
    void** slot;
};

// A table entry for a function pointer of any type.
template <class F>
Symbol symbol(const char* name, F*& slot) {
    return Symbol{name, reinterpret_cast<void**>(&slot)};
}

// Opens the library by its versioned name (RTLD_NOW | RTLD_LOCAL) and fills
// every slot of the table. The library then stays loaded for the life of the
// process. On failure no slot is filled and the error names the library.
Result<void> open(const char* soname, std::span<const Symbol> table);

}  // namespace tessel::dynlib

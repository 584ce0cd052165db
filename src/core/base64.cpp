#include "core/base64.hpp"

#include <glib.h>

namespace tessel {

std::string base64(std::string_view bytes) {
    // Encoded straight into the string: GLib asks room for a group more than
    // the result, and without line breaks the result is 4 characters per 3 bytes.
    std::string out((bytes.size() / 3 + 1) * 4 + 4, '\0');
    gint state = 0;
    gint save = 0;
    gsize n = g_base64_encode_step(reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), FALSE, out.data(),
                                   &state, &save);
    n += g_base64_encode_close(FALSE, out.data() + n, &state, &save);
    out.resize(n);
    return out;
}

}  // namespace tessel

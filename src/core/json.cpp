/*
 * Scans JSON text once, tracking bracket depth and whether it is inside a string, so a caller can
 * refuse text that nests too deep before parsing it. A closer only lowers a depth above zero, and
 * an unclosed string just runs to the end.
 */
#include "core/json.hpp"

namespace tessel {

bool nests_deeper_than(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;  // the escaped character cannot end the string
            else if (c == '"')
                in_string = false;
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                break;
            case '[':
            case '{':
                // With limit 256, the 257th '[' or '{' still open returns true at once, and the
                // rest of the text is not read.
                if (++depth > limit) return true;
                break;
            case ']':
            case '}':
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return false;
}

}  // namespace tessel

/*
 * Shared helpers for the quicklook tests. sample_files builds a fixed set of attachments keyed by
 * file name, and dump turns a token list into one line of text, so a test can compare a whole
 * tokenizer result with a single string.
 */
#pragma once
#include <string>

#include "quicklook/attachments.hpp"
#include "quicklook/html.hpp"

namespace tessel::quicklook::testing {

// "PNG" and "GIF" in Base64, the data URLs the small test pictures become.
inline constexpr const char* PNG_URL = "data:image/png;base64,UE5H";
inline constexpr const char* GIF_URL = "data:image/gif;base64,R0lG";

// Each call builds a fresh map holding two pictures, two stylesheets and one plain text file. The
// second stylesheet holds markup that closes the style element and opens a script.
inline MapAttachments sample_files() {
    MapAttachments files;
    files.add("Attachment3.png", "PNG");
    files.add("Attachment4.gif", "GIF");
    files.add("Attachment2.css", "p{width:7}");
    files.add("Attachment5.css", "a</style><script>x()</script>");
    files.add("Attachment6.txt", "text");
    return files;
}

// A compact picture of a token list: T(text) <tag a=v /> </close> !
inline std::string dump(const Tokens& toks) {
    // Tokens are joined by single spaces with none at either end, so an empty list gives an empty
    // string. Each tag's attributes keep their stored order.
    std::string out;
    for (std::size_t i = 0; i < toks.size(); ++i) {
        const Tok t = toks[i];
        if (!out.empty()) out += ' ';
        switch (t.kind) {
            case TokKind::Text: out += "T(" + std::string(t.text) + ")"; break;
            case TokKind::Skip: out += "!"; break;
            case TokKind::Close: out += "</" + std::string(t.name()) + ">"; break;
            case TokKind::Tag:
                out += "<" + std::string(t.name());
                for (Attr a : t.attrs) out += " " + std::string(a.name) + "=" + std::string(a.value);
                out += t.self_closing ? " />" : ">";
                break;
        }
    }
    return out;
}

}  // namespace tessel::quicklook::testing

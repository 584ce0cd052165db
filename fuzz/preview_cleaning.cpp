// Preview cleaning: the HTML tokenizer and filter, the attribute cleaner, the
// writer and the CSS passes over any page. What comes out must hold nothing a
// browser would run or load from elsewhere, and stay in proportion to the input.
// Input: 1 byte picking how the rest is read (page or style text), then the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "quicklook/attachments.hpp"
#include "quicklook/css.hpp"
#include "quicklook/html.hpp"

using namespace tessel::quicklook;

namespace {

constexpr std::uint64_t BUDGET = 64 * 1024;

const MapAttachments& files() {
    static const MapAttachments f = [] {
        MapAttachments m;
        m.add("Attachment1.png", "PNG");
        m.add("Attachment2.css", "p{width:1;background:url(Attachment1.png)}a</style>@import 'x';");
        m.add("Attachment3.css", "q{font-family:x}");
        return m;
    }();
    return f;
}

// Schemes are read without regard to case.
bool is_data(std::string_view v) {
    const std::string_view head = v.substr(0, 5);
    return head.size() == 5 && (head[0] | 0x20) == 'd' && (head[1] | 0x20) == 'a' && (head[2] | 0x20) == 't' &&
           (head[3] | 0x20) == 'a' && head[4] == ':';
}

// The written body read again by the same tokenizer: every token is one the
// filter may keep, every attribute one the cleaner may write.
void check_body(const std::string& html) {
    const Tokens toks = tokenize(html);
    for (std::size_t i = 0; i < toks.size(); ++i) {
        const Tok t = toks[i];
        FUZZ_CHECK(t.kind != TokKind::Skip);
        if (t.kind == TokKind::Text) {
            FUZZ_CHECK(t.text.find('<') == std::string_view::npos);
            continue;
        }
        for (std::string_view bad : {"script", "iframe", "object", "embed", "form", "base", "link", "meta", "style",
                                     "template", "noscript", "frame", "applet", "set", "animate", "title", "head"}) {
            FUZZ_CHECK(t.name() != bad);
        }
        for (Attr a : t.attrs) {
            FUZZ_CHECK(!a.name.starts_with("on"));
            FUZZ_CHECK(a.name.find(':') == std::string_view::npos);
            FUZZ_CHECK(a.name != "srcdoc" && a.name != "srcset" && a.name != "formaction");
            if (a.name == "href") {
                FUZZ_CHECK(a.value.starts_with('#') && !names_elsewhere(a.value));
            } else if (a.name == "src" || a.name == "data" || a.name == "background") {
                FUZZ_CHECK(is_data(a.value));
            } else if (a.name == "style") {
                FUZZ_CHECK(css_loads_nothing(a.value));
            } else {
                FUZZ_CHECK(!names_elsewhere(a.value));
            }
        }
    }
}

void check_css(const std::string& css, std::size_t input) {
    FUZZ_CHECK(css_loads_nothing(css));
    FUZZ_CHECK(css.find('<') == std::string::npos);
    FUZZ_CHECK(css.size() <= 4 * input + 16 * (input / 13 + 1) + BUDGET);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const auto mode = in.take<std::uint8_t>();
    const std::string_view text = in.rest();

    FUZZ_CHECK(decode_entities(text).size() <= text.size());
    (void)css_unescape(text);
    (void)px_declaration(text);

    if (mode & 1) {
        Inliner inliner(files(), BUDGET);
        check_css(sanitize_css(text, (mode & 2) != 0, inliner), text.size());
        return 0;
    }
    Inliner inliner(files(), BUDGET);
    const Parsed parsed = parse(text, inliner);
    const std::string body = emit(parsed, inliner);
    const std::string attrs = attrs_html("body", parsed.body_attrs(), inliner);
    check_body(body);
    check_body("<body" + attrs + ">");
    FUZZ_CHECK(body.size() <= 10 * text.size() + BUDGET);
    for (const std::string& style : parsed.styles) {
        Inliner own(files(), BUDGET);
        check_css(sanitize_css(style, false, own), style.size());
    }
    return 0;
}

#pragma once
// The frame every preview page is written into.
#include <string>
#include <span>
#include <string_view>

#include "quicklook/html.hpp"

namespace tessel::quicklook {

inline constexpr std::string_view TEXT_SIZE_RULE = "html{-webkit-text-size-adjust:none}";
inline constexpr std::string_view DOCUMENT_BASE = "html,body{margin:0;padding:0;background:#fff}";
inline constexpr std::string_view SLIDE_BASE =
    "html,body{margin:0;padding:0;background:transparent;overflow:hidden}"
    "div.slide{margin:0 !important;-webkit-box-shadow:none !important;box-shadow:none !important;position:relative}";

// The page up to where its body's content goes. `body_attrs` as attrs_html
// writes them; `styles` already cleaned.
inline void page_head(std::string& out, std::string_view styles, std::string_view base, std::string_view body_attrs) {
    out += "<!DOCTYPE html><html><head><style>";
    out += TEXT_SIZE_RULE;
    out += "</style><style>";
    out += styles;
    out += "</style><style>";
    out += base;
    out += "</style></head><body";
    out += body_attrs;
    out += '>';
}

inline constexpr std::string_view PAGE_TAIL = "</body></html>";
inline void page_tail(std::string& out) { out += PAGE_TAIL; }

inline std::string fill_page(std::string_view styles, std::string_view base, std::string_view body_attrs,
                             std::string_view body) {
    std::string out;
    out.reserve(styles.size() + body.size() + body_attrs.size() + 256);
    page_head(out, styles, base, body_attrs);
    out += body;
    page_tail(out);
    return out;
}

// The page with the kept tokens written straight into it, so the body is
// never copied; `body_at` receives where the body's content starts. Pictures
// inlined from attributes can make the body longer than its source: room for
// twice the source is set aside, which costs nothing where it stays unwritten.
inline std::string emit_page(std::string_view styles, std::string_view base, std::string_view body_attrs,
                             const Tokens& tokens, std::span<const std::uint32_t> which, Inliner& inliner,
                             std::size_t source_size, std::size_t* body_at = nullptr) {
    std::string out;
    out.reserve(styles.size() + body_attrs.size() + 2 * source_size + 256);
    page_head(out, styles, base, body_attrs);
    if (body_at != nullptr) *body_at = out.size();
    emit_into(out, tokens, which, inliner);
    page_tail(out);
    return out;
}

}  // namespace tessel::quicklook

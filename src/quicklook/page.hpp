#pragma once
// The frame every preview page is written into.
#include <string>
#include <string_view>

namespace tessel::quicklook {

inline constexpr std::string_view TEXT_SIZE_RULE = "html{-webkit-text-size-adjust:none}";
inline constexpr std::string_view DOCUMENT_BASE = "html,body{margin:0;padding:0;background:#fff}";
inline constexpr std::string_view SLIDE_BASE =
    "html,body{margin:0;padding:0;background:transparent;overflow:hidden}"
    "div.slide{margin:0 !important;-webkit-box-shadow:none !important;box-shadow:none !important;position:relative}";

// `body_attrs` as attrs_html writes them; `styles` already cleaned.
inline std::string fill_page(std::string_view styles, std::string_view base, std::string_view body_attrs,
                             std::string_view body) {
    std::string out;
    out.reserve(styles.size() + body.size() + body_attrs.size() + 256);
    out += "<!DOCTYPE html><html><head><style>";
    out += TEXT_SIZE_RULE;
    out += "</style><style>";
    out += styles;
    out += "</style><style>";
    out += base;
    out += "</style></head><body";
    out += body_attrs;
    out += '>';
    out += body;
    out += "</body></html>";
    return out;
}

}  // namespace tessel::quicklook

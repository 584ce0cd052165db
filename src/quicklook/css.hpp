#pragma once
// Rewriting style text so that it loads nothing from outside the page, inlines
// its pictures from the preview's own attachments, and reads in standards mode
// the way the converter meant it (bare lengths, font lists without a family).
#include <span>
#include <string>
#include <string_view>

#include "quicklook/attachments.hpp"

namespace tessel::quicklook {

// `inline_decls`: a style attribute's declaration list rather than a sheet.
// Never fails; hostile text that survives the rewriting in a form a browser
// would still load from gives an empty result.
std::string sanitize_css(std::string_view css, bool inline_decls, Inliner& inliner);

// Every text rewritten as a style sheet, joined with line feeds.
std::string cleaned_styles(std::span<const std::string> texts, Inliner& inliner);

std::string px_declaration(std::string_view declaration);

std::string css_unescape(std::string_view text);

// Whether a browser reading the text as CSS would find nothing that loads from
// outside the page: no @import, no url() but data URLs, no string naming
// another place. Reads comments, strings and escapes as a browser does.
bool css_loads_nothing(std::string_view css);

}  // namespace tessel::quicklook

/*
 * Cleans style sheet text so that it loads nothing from elsewhere and can be written into a
 * preview page. sanitize_css runs a fixed chain of passes, each taking the previous one's text.
 * The chain drops comments and @import rules and empties strings that names_elsewhere flags. It
 * then rewrites declarations, leaving out any piece that holds an escape outside strings, adding
 * px to bare lengths and a sans-serif fallback to fonts. Next it swaps each url() for an
 * attachment's data URL, a kept data image or "none", and escapes "<". css_loads_nothing then
 * rereads the result with escapes resolved, as a browser would, and an empty sheet is returned if
 * anything still loads. cleaned_styles runs this per sheet, charging one Inliner budget for all of
 * them.
 */
#include "quicklook/css.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "core/ascii.hpp"
#include "net_guard/text.hpp"
#include "quicklook/html.hpp"

namespace tessel::quicklook {
namespace {

using namespace std::string_view_literals;

// Properties whose bare numbers get "px" appended by px_declaration.
constexpr std::array LENGTH_PROPERTIES = {
    "top"sv, "right"sv, "bottom"sv, "left"sv, "width"sv, "height"sv, "min-width"sv, "min-height"sv,
    "max-width"sv, "max-height"sv, "margin"sv, "margin-top"sv, "margin-right"sv, "margin-bottom"sv,
    "margin-left"sv, "padding"sv, "padding-top"sv, "padding-right"sv, "padding-bottom"sv, "padding-left"sv,
    "font-size"sv, "text-indent"sv, "letter-spacing"sv, "word-spacing"sv, "border-width"sv,
    "border-top-width"sv, "border-right-width"sv, "border-bottom-width"sv, "border-left-width"sv, "border"sv,
    "border-top"sv, "border-right"sv, "border-bottom"sv, "border-left"sv, "border-radius"sv,
    "-webkit-border-radius"sv, "outline-width"sv, "outline-offset"sv, "column-gap"sv, "row-gap"sv, "gap"sv,
    "border-spacing"sv, "-webkit-column-gap"sv, "font"sv};

// A font-family list that names any of these is left as written; other lists get ", sans-serif"
// appended.
constexpr std::array GENERIC_FAMILIES = {"serif"sv,   "sans-serif"sv, "monospace"sv,     "cursive"sv,
                                         "fantasy"sv, "system-ui"sv,  "-apple-system"sv};

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_css_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_newline(char c) { return c == '\n' || c == '\r' || c == '\f'; }
bool is_quote(char c) { return c == '"' || c == '\''; }

// A set of bytes to stop at, looked up by table rather than by searching the set.
struct StopSet {
    std::array<bool, 256> hit{};
    constexpr explicit StopSet(std::string_view chars) {
        for (char c : chars) hit[static_cast<unsigned char>(c)] = true;
    }
    std::size_t next(std::string_view s, std::size_t from) const {
        while (from < s.size() && !hit[static_cast<unsigned char>(s[from])]) ++from;
        return from;
    }
};
// "u" and "U" are stops so that a url( is noticed in the middle of other text; the quotes and the
// backslash open strings and escapes.
constexpr StopSet STRING_STOPS("\"'\\uU");
constexpr StopSet DECLARATION_STOPS("\"'\\{};uU");

// lower_word must already be lower case; only ASCII letters of the text are folded, e.g. "URL("
// matches "url(".
bool starts_ci(std::string_view text, std::size_t at, std::string_view lower_word) {
    if (at + lower_word.size() > text.size()) return false;
    for (std::size_t k = 0; k < lower_word.size(); ++k) {
        char c = text[at + k];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower_word[k]) return false;
    }
    return true;
}

// The index of the ")" closing a url( whose argument starts at `from`:
// quotes protect, a backslash escapes the next character. `n` when none.
std::size_t url_arg_end(std::string_view s, std::size_t from) {
    char quote = 0;
    for (std::size_t i = from; i < s.size(); ++i) {
        const char c = s[i];
        // The skip applies inside quotes too, so "\)" and "\"" neither close the argument nor end
        // the quote.
        if (c == '\\') {
            ++i;
        } else if (quote) {
            if (c == quote) quote = 0;
        } else if (is_quote(c)) {
            quote = c;
        } else if (c == ')') {
            return i;
        }
    }
    return s.size();
}

struct StringSpan {
    std::size_t content_end;  // end of the characters between the quotes
    std::size_t next;         // where reading goes on
};

// A quoted string opened at `open`. It ends at the same quote, or, as a browser
// reads it, before an unescaped line break, or at the end of the text.
StringSpan string_span(std::string_view s, std::size_t open) {
    const char q = s[open];
    std::size_t i = open + 1;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '\\') {
            // A backslash as the last character is clipped to the end of the text.
            i = std::min(i + 2, s.size());
        } else if (c == q) {
            return {i, i + 1};
        } else if (is_newline(c)) {
            // At an unescaped line break both indices stay on the break, so the break is read as
            // text after the string.
            return {i, i};
        } else {
            ++i;
        }
    }
    return {s.size(), s.size()};
}

// A CSS escape at `at` (the backslash): appends what it stands for and
// returns the index after it. The text after the backslash is not empty.
std::size_t unescape_one(std::string_view s, std::size_t at, std::string& out, bool browser) {
    // Reads s[at + 1]; callers ensure it exists.
    std::size_t i = at + 1;
    if (is_hex(s[i])) {
        char32_t value = 0;
        std::size_t k = 0;
        // Up to six hex digits, then one optional white space, e.g. "\41 x" gives "A" and resumes
        // at "x".
        for (; k < 6 && i + k < s.size() && is_hex(s[i + k]); ++k) {
            const char c = s[i + k];
            const int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
            value = value * 16 + static_cast<char32_t>(d);
        }
        i += k;
        if (i < s.size() && is_css_space(s[i])) ++i;
        const bool scalar = value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
        // In browser mode, zero, surrogates and values past 0x10FFFF become U+FFFD; otherwise they
        // are dropped. Either way they take the same number of input characters.
        if (browser) net_guard::append_utf8(out, scalar && value != 0 ? value : 0xFFFD);
        else if (scalar) net_guard::append_utf8(out, value);
        return i;
    }
    // Any other escape stands for the character itself, copied as far as next_code_point moves the
    // index.
    std::size_t next = i;
    net_guard::next_code_point(s, next);
    out.append(s.substr(i, next - i));
    return next;
}

// An unclosed comment drops everything after it, since it runs to the end of the sheet.
std::string strip_comments(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t open = s.find("/*", i);
        if (open == std::string_view::npos) {
            out.append(s.substr(i));
            break;
        }
        out.append(s.substr(i, open - i));
        const std::size_t close = s.find("*/", open + 2);
        if (close == std::string_view::npos) break;
        i = close + 2;
    }
    return out;
}

// Matched case-insensitively; everything from "@import" through the next ";" is removed, so
// "@IMPORT 'x.css'; a{}" becomes " a{}". With no ";" the rest of the text is dropped.
std::string strip_imports(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t at = s.find('@', i);
        while (at != std::string_view::npos && !starts_ci(s, at, "@import")) at = s.find('@', at + 1);
        if (at == std::string_view::npos) {
            out.append(s.substr(i));
            break;
        }
        out.append(s.substr(i, at - i));
        const std::size_t semi = s.find(';', at + 7);
        if (semi == std::string_view::npos) break;
        i = semi + 1;
    }
    return out;
}

// A string whose unescaped content names_elsewhere flags becomes an empty string with the same
// quote. url() arguments are copied untouched here, because inline_pictures replaces them later.
std::string clean_strings(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        if (starts_ci(s, i, "url(")) {
            const std::size_t close = url_arg_end(s, i + 4);
            const std::size_t end = close < s.size() ? close + 1 : s.size();
            out.append(s.substr(i, end - i));
            i = end;
            continue;
        }
        const char c = s[i];
        if (c == '\\') {
            // Outside a string an escaped quote opens nothing.
            const std::size_t end = std::min(i + 2, s.size());
            out.append(s.substr(i, end - i));
            i = end;
        } else if (is_quote(c)) {
            const StringSpan span = string_span(s, i);
            if (names_elsewhere(css_unescape(s.substr(i + 1, span.content_end - i - 1)))) {
                out += c;
                out += c;
            } else {
                out.append(s.substr(i, span.next - i));
            }
            i = span.next;
        } else {
            // Plain text up to the next character that can start something.
            const std::size_t next = STRING_STOPS.next(s, i + 1);
            out.append(s.substr(i, next - i));
            i = next;
        }
    }
    return out;
}

// Splits the text at "{", ";" and "}". Pieces inside a block, or every piece when inline_decls is
// set, go through px_declaration; selectors and at-rule preludes are copied. Example: "a{width:3}"
// becomes "a{width:3px}".
std::string rewrite_declarations(std::string_view s, bool inline_decls) {
    std::string out;
    out.reserve(s.size() + s.size() / 4);
    std::size_t depth = 0, start = 0, i = 0;
    // A backslash outside strings can spell url( or @import past every
    // search above (u\72l, @\69mport): such a declaration, selector or
    // at-rule is left out whole.
    bool escaped = false;
    // Writes the pending piece from start up to, not including, the stop character; escaped is
    // reset so that each piece is judged alone.
    auto write = [&](bool declaration) {
        const std::string_view buffer = s.substr(start, i - start);
        if (escaped) {
            // left out
        } else if (declaration && (inline_decls || depth > 0)) {
            out += px_declaration(buffer);
        } else {
            out.append(buffer);
        }
        escaped = false;
    };
    while (i < s.size()) {
        const char c = s[i];
        if (starts_ci(s, i, "url(")) {
            // An address is read with its escapes resolved when pictures are
            // inlined; escapes inside it cannot spell anything else.
            const std::size_t close = url_arg_end(s, i + 4);
            // Skipping the whole argument keeps a ";" or "{" inside it from splitting the
            // declaration.
            i = close < s.size() ? close + 1 : s.size();
        } else if (is_quote(c)) {
            // Structure characters inside a string are the string's own.
            i = string_span(s, i).next;
        } else if (c == '\\') {
            escaped = true;
            i = std::min(i + 2, s.size());
        } else if (c == '{') {
            write(false);
            out += '{';
            ++depth;
            start = ++i;
        } else if (c == ';' || c == '}') {
            write(true);
            out += c;
            // A stray "}" at the top level leaves depth at zero rather than wrapping it.
            if (c == '}' && depth > 0) --depth;
            start = ++i;
        } else {
            i = DECLARATION_STOPS.next(s, i + 1);
        }
    }
    // The last piece has no closing ";" but is still treated as a declaration.
    write(true);
    return out;
}

std::string inline_pictures(std::string_view s, Inliner& inliner) {
    // Pictures make the sheet many times longer: what each url() becomes is
    // worked out first, so the result is written once into its final size.
    struct Swap {
        std::size_t at, resume;  // where the url() starts, and where the text goes on after it
        std::string_view with;  // a picture's data URL, or a kept data image in `kept`
        bool quoted;
    };
    // Searching the lowered copy finds "URL(" in any case.
    const std::string lower = ascii::lower(s);
    std::size_t count = 0;
    for (std::size_t at = lower.find("url("); at != std::string::npos; at = lower.find("url(", at + 4)) ++count;
    std::vector<Swap> swaps;
    swaps.reserve(count);
    std::vector<std::string> kept;
    std::size_t i = 0;
    std::size_t total = 0;
    for (std::size_t at = lower.find("url(", i); at != std::string::npos; at = lower.find("url(", i)) {
        total += at - i;
        const std::size_t close = url_arg_end(s, at + 4);
        std::string_view arg = trim(s.substr(at + 4, close - std::min(close, at + 4)));
        i = close < s.size() ? close + 1 : s.size();
        while (!arg.empty() && is_quote(arg.front())) arg.remove_prefix(1);
        while (!arg.empty() && is_quote(arg.back())) arg.remove_suffix(1);
        std::string ref = css_unescape(trim(arg));
        // The default is the bare word none. A kept data image is stored in `kept` with an empty
        // `with`, because `ref` dies at the end of the loop and a view into the growing vector
        // would not stay valid.
        Swap swap{at, i, "none", false};
        if (is_attachment_name(ref)) {
            if (const auto pic = inliner.picture(ref)) swap = {at, i, *pic, true};
        } else if (is_kept_data_image(ref) && ref.find_first_of("\"'()\\\n\r\f") == std::string::npos) {
            kept.push_back(std::move(ref));
            swap = {at, i, {}, true};
        }
        swaps.push_back(swap);
        // The 7 is the length of url(" and "); together with the URL this gives the exact size
        // reserved below.
        total += swap.quoted ? 7 + (swap.with.empty() ? kept.back().size() : swap.with.size()) : swap.with.size();
    }
    total += s.size() - i;
    std::string out;
    out.reserve(total);
    i = 0;
    // Kept entries are used in the same order as the swaps that pushed them.
    std::size_t next_kept = 0;
    for (const Swap& swap : swaps) {
        out.append(s.substr(i, swap.at - i));
        if (swap.quoted) {
            out += "url(\"";
            out += swap.with.empty() ? std::string_view(kept[next_kept++]) : swap.with;
            out += "\")";
        } else {
            out += swap.with;
        }
        i = swap.resume;
    }
    out.append(s.substr(i));
    return out;
}

// A "<" could close the style element the text is written into.
std::string escape_lt(std::string text) {
    if (text.find('<') == std::string::npos) return text;
    std::string out;
    out.reserve(text.size() + 64);
    std::size_t i = 0;
    for (std::size_t lt = text.find('<'); lt != std::string::npos; lt = text.find('<', i)) {
        out.append(text, i, lt - i);
        // "\3c " is the CSS escape for "<"; the trailing space ends the hex digits, so "a<b"
        // becomes "a\3c b" and "b" is not read as hex.
        out += "\\3c ";
        i = lt + 1;
    }
    out.append(text, i);
    return out;
}

bool is_name_char(char c) {
    // Bytes of 0x80 and above count, so UTF-8 letters continue a name.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}
bool is_escape(std::string_view s, std::size_t at) {
    // A backslash before a line break is not an escape outside strings.
    return at + 1 < s.size() && s[at] == '\\' && !is_newline(s[at + 1]);
}

// A name (identifier, number-and-unit) at `at` with its escapes resolved.
std::string read_name(std::string_view s, std::size_t& at) {
    std::string name;
    while (at < s.size()) {
        // Only short names matter (url, import): longer ones are read, not kept.
        if (is_escape(s, at)) at = unescape_one(s, at, name, true);
        else if (is_name_char(s[at])) name += s[at++];
        else break;
        // Names are cut to 8 bytes; "\75rl" still reads as "url", and a longer name cannot compare
        // equal to "url" or "import".
        if (name.size() > 8) name.resize(8);
    }
    return name;
}

// A string at `at` (the quote) with its escapes resolved, as a browser reads it.
// Only the first `keep` bytes of the value are kept; the rest is read past.
std::string read_string(std::string_view s, std::size_t& at, std::size_t keep = std::string::npos) {
    const char q = s[at++];
    std::string value;
    while (at < s.size()) {
        const char c = s[at];
        if (c == q) {
            ++at;
            break;
        }
        // An unescaped line break ends the string, as in string_span.
        if (is_newline(c)) break;
        if (c == '\\') {
            if (at + 1 >= s.size()) {
                ++at;
            } else if (is_newline(s[at + 1])) {
                // A backslash followed by a line break is a continuation and adds nothing; "\r\n"
                // counts as one break.
                at += (s[at + 1] == '\r' && at + 2 < s.size() && s[at + 2] == '\n') ? 3 : 2;
            } else {
                at = unescape_one(s, at, value, true);
            }
            continue;
        }
        // With keep set, bytes past it are read over but not stored, and escapes after that point
        // still follow browser rules.
        if (value.size() < keep) value += c;
        ++at;
    }
    return value;
}

// Only the first five bytes after trimming matter, compared case-insensitively against "data:".
bool is_data_url(std::string_view value) { return ascii::lower(trim(value).substr(0, 5)) == "data:"; }

}  // namespace

// Escapes are resolved outside browser mode, so invalid code points are dropped; a lone trailing
// backslash is dropped as well.
std::string css_unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t slash = text.find('\\', i);
        if (slash == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, slash - i));
        if (slash + 1 >= text.size()) break;
        i = unescape_one(text, slash, out, false);
    }
    return out;
}

std::string px_declaration(std::string_view declaration) {
    const std::size_t colon = declaration.find(':');
    if (colon == std::string_view::npos) return std::string(declaration);
    const std::string_view before = declaration.substr(0, colon);
    const std::string_view value = declaration.substr(colon + 1);
    // The property is compared in lower case, but `before` is written back as it was.
    const std::string property = ascii::lower(trim(before));
    if (property == "font-family") {
        const std::string lower = ascii::lower(value);
        // An empty or blank value is returned unchanged.
        if (trim(lower).empty()) return std::string(declaration);
        std::size_t at = 0;
        while (true) {
            const std::size_t comma = lower.find(',', at);
            // Quotes are stripped before the lookup, so "Arial, 'Serif'" counts as naming a
            // generic family and stays unchanged.
            std::string_view family = trim(std::string_view(lower).substr(at, comma - std::min(comma, at)));
            while (!family.empty() && is_quote(family.front())) family.remove_prefix(1);
            while (!family.empty() && is_quote(family.back())) family.remove_suffix(1);
            if (std::find(GENERIC_FAMILIES.begin(), GENERIC_FAMILIES.end(), family) != GENERIC_FAMILIES.end()) {
                return std::string(declaration);
            }
            if (comma == std::string::npos) break;
            at = comma + 1;
        }
        // Only the end is trimmed: the space after the colon stays as written.
        std::string_view cut = value;
        const std::string_view core = trim(cut);
        // Example: "font-family: Foo !important" becomes "font-family: Foo, sans-serif
        // !important".
        cut = cut.substr(0, static_cast<std::size_t>(core.data() - cut.data()) + core.size());
        std::string suffix;
        if (cut.size() >= 10 && ascii::lower(cut.substr(cut.size() - 10)) == "!important") {
            cut.remove_suffix(10);
            const std::string_view t = trim(cut);
            cut = cut.substr(0, t.empty() ? 0 : static_cast<std::size_t>(t.data() - cut.data()) + t.size());
            suffix = " !important";
        }
        std::string out(before);
        out += ':';
        out += cut;
        out += ", sans-serif";
        out += suffix;
        return out;
    }
    if (std::find(LENGTH_PROPERTIES.begin(), LENGTH_PROPERTIES.end(), property) != LENGTH_PROPERTIES.end()) {
        std::string out(before);
        out += ':';
        std::size_t i = 0;
        while (i < value.size()) {
            const char c = value[i];
            // Separators are copied one at a time, so "margin: 0 4 / 2" becomes "margin: 0px 4px /
            // 2px".
            if (is_css_space(c) || c == '\v' || c == ',' || c == '/') {
                out += c;
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j < value.size() && !is_css_space(value[j]) && value[j] != '\v' && value[j] != ',' && value[j] != '/') ++j;
            const std::string_view token = value.substr(i, j - i);
            out.append(token);
            const bool numeric_chars = std::all_of(token.begin(), token.end(), [](char ch) {
                return (ch >= '0' && ch <= '9') || ch == '.' || ch == '+' || ch == '-';
            });
            const bool has_digit = std::any_of(token.begin(), token.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
            // A token made only of digits, ".", "+" and "-", holding at least one digit and
            // accepted by read_decimal, gets px; "2em" and "#333" stay as they are.
            if (numeric_chars && has_digit && read_decimal(token)) out += "px";
            i = j;
        }
        return out;
    }
    return std::string(declaration);
}

// Scans as a browser would read the text and returns false at the first sign of loading: a string
// that names_elsewhere flags, an @import in any escaped spelling, or a url( whose argument does
// not start with "data:". An unclosed comment ends the scan with true.
bool css_loads_nothing(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            const std::size_t close = s.find("*/", i + 2);
            if (close == std::string_view::npos) return true;
            i = close + 2;
        } else if (is_quote(c)) {
            if (names_elsewhere(read_string(s, i))) return false;
        } else if (c == '@') {
            ++i;
            if (ascii::lower(read_name(s, i)) == "import") return false;
        } else if (is_name_char(c) || is_escape(s, i)) {
            const std::string name = read_name(s, i);
            // A name not followed directly by "(", or not spelling url, is simply passed;
            // read_name has already moved i forward.
            if (i >= s.size() || s[i] != '(' || ascii::lower(name) != "url") continue;
            ++i;
            while (i < s.size() && is_css_space(s[i])) ++i;
            if (i < s.size() && is_quote(s[i])) {
                if (!is_data_url(read_string(s, i, 16))) return false;
                continue;
            }
            // An unquoted address runs to ")" with escapes resolved.
            std::string value;
            // Only the first 16 bytes of an unquoted argument are kept, which is enough for the
            // data: check.
            while (i < s.size() && s[i] != ')') {
                if (is_escape(s, i)) i = unescape_one(s, i, value, true);
                else if (value.size() < 16) value += s[i++];
                else ++i;
            }
            if (!is_data_url(value)) return false;
        } else {
            ++i;
        }
    }
    return true;
}

std::string sanitize_css(std::string_view css, bool inline_decls, Inliner& inliner) {
    // inline_pictures runs after rewrite_declarations, so the ";" inside the data URLs it inserts
    // is not taken as a declaration end. escape_lt runs after it, so inserted text is escaped too.
    std::string text = strip_comments(css);
    text = strip_imports(text);
    text = clean_strings(text);
    text = rewrite_declarations(text, inline_decls);
    text = inline_pictures(text, inliner);
    text = escape_lt(std::move(text));
    // The passes above follow the text as written; should a browser still
    // read anything in the result as loading from elsewhere, keep nothing.
    if (!css_loads_nothing(text)) return {};
    return text;
}

std::string cleaned_styles(std::span<const std::string> texts, Inliner& inliner) {
    // A single sheet is returned as is, with no joining.
    if (texts.size() == 1) return sanitize_css(texts[0], false, inliner);
    std::vector<std::string> cleaned;
    cleaned.reserve(texts.size());
    std::size_t total = 0;
    // Each sheet reserves one extra byte for the newline joining it to the next; a sheet that
    // cleans to nothing still takes its own line.
    for (const std::string& text : texts) total += (cleaned.emplace_back(sanitize_css(text, false, inliner))).size() + 1;
    std::string out;
    out.reserve(total);
    for (std::size_t k = 0; k < cleaned.size(); ++k) {
        if (k > 0) out += '\n';
        out += cleaned[k];
    }
    return out;
}

}  // namespace tessel::quicklook

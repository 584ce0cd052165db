/*
 * Reads a page into a flat list of text, tag, close and skip records, chooses which of them to
 * keep, and writes the kept ones back out. tokenize copies the page into one string pool and
 * appends a lowered name or decoded value only when it differs from the source, so each token and
 * attribute is just offsets. parse walks the tokens once: it gathers style texts (linked sheets
 * come through the Inliner), the last body tag and a viewport width, and lists the indices of kept
 * body tokens, skipping whole subtrees of dropped elements. emit_into writes those indices back,
 * filtering every attribute through attrs_into. The indices in a Parsed are only meaningful with
 * the Tokens stored beside them.
 */
#include "quicklook/html.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <unordered_set>

#include "core/ascii.hpp"
#include "net_guard/text.hpp"
#include "quicklook/css.hpp"

namespace tessel::quicklook {
namespace {

using namespace std::string_view_literals;

// Only these five ASCII characters end a tag or attribute name; other Unicode spaces are read as
// part of the name.
bool is_ws(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }


// Linear search, which is enough for the short tables below.
template <std::size_t N>
bool one_of(std::string_view name, const std::array<std::string_view, N>& names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Elements whose content is character data up to their end tag.
constexpr std::array RAW_TEXT = {"textarea"sv, "noframes"sv, "noscript"sv, "noembed"sv, "script"sv,
                                 "iframe"sv,   "style"sv,    "title"sv,    "xmp"sv};

// parse drops a start tag with this name together with everything up to its matching close tag.
constexpr std::array DROP_WITH_CONTENT = {
    "form"sv,     "frame"sv,    "title"sv,   "script"sv,   "iframe"sv,  "object"sv,
    "applet"sv,   "portal"sv,   "noscript"sv, "template"sv, "frameset"sv, "noframes"sv,
    "noembed"sv,  "animate"sv,  "animatetransform"sv, "animatemotion"sv, "set"sv};

// Only the tag itself is dropped and its content stays. A style start tag reaches this table only
// after parse has taken its text as a style.
constexpr std::array DROP_ALONE = {"html"sv, "head"sv,  "body"sv,  "meta"sv,  "base"sv,
                                   "link"sv, "style"sv, "embed"sv, "param"sv, "keygen"sv};

// "head" too: a stray </head> among the body tokens would make a blank page
// look as if it had content.
constexpr std::array DROPPED_CLOSE = {
    "head"sv,   "html"sv,   "body"sv,     "meta"sv,    "base"sv,     "link"sv,     "form"sv,    "style"sv,
    "embed"sv,  "param"sv,    "frame"sv,   "title"sv,    "keygen"sv,   "script"sv,  "iframe"sv,
    "object"sv, "applet"sv,   "portal"sv,  "noembed"sv,  "animate"sv,  "noscript"sv, "template"sv,
    "frameset"sv, "noframes"sv, "animatetransform"sv, "animatemotion"sv, "set"sv};

// Dropped by attrs_into whatever their value, on top of every name starting with "on" or "xmlns"
// or holding a colon.
constexpr std::array DENIED_ATTRS = {
    "is"sv,      "ping"sv,    "cite"sv,    "srcset"sv,  "srcdoc"sv,   "action"sv,   "target"sv,
    "lowsrc"sv,  "dynsrc"sv,  "usemap"sv,  "poster"sv,  "classid"sv,  "archive"sv,  "manifest"sv,
    "codebase"sv, "longdesc"sv, "formaction"sv, "http-equiv"sv};

// One character reference name and its code point. NAMED holds the only names decode_run knows.
struct Named {
    std::string_view name;
    char32_t c;
};
constexpr std::array NAMED = {Named{"lt", U'<'},    Named{"gt", U'>'},     Named{"amp", U'&'},
                              Named{"sol", U'/'},   Named{"tab", U'\t'},   Named{"quot", U'"'},
                              Named{"apos", U'\''}, Named{"nbsp", 0xA0},   Named{"colon", U':'},
                              Named{"newline", U'\n'}};

// Decodes the run after "&": "#" then decimal digits, "#x" then hex digits, or a name from NAMED
// in any case. For example "#x41" gives U+0041, while "#xD800" (a surrogate), "#" and "#12a" give
// nothing.
std::optional<char32_t> decode_run(std::string_view run) {
    if (run.empty()) return std::nullopt;
    if (run[0] == '#') {
        std::string_view digits = run.substr(1);
        int radix = 10;
        if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
            radix = 16;
            digits.remove_prefix(1);
        }
        if (digits.empty()) return std::nullopt;
        std::uint32_t value = 0;
        for (char c : digits) {
            if (radix == 10 ? !is_digit(c) : !is_hex(c)) return std::nullopt;
            const std::uint32_t d = is_digit(c) ? static_cast<std::uint32_t>(c - '0')
                                                : static_cast<std::uint32_t>(ascii::lower(c) - 'a' + 10);
            // Past U+10FFFF nothing can come back into range: stop growing.
            if (value <= 0x10FFFF) value = value * static_cast<std::uint32_t>(radix) + d;
        }
        // Surrogates and values past U+10FFFF have no UTF-8 form, so the reference stays as
        // written.
        if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
        return static_cast<char32_t>(value);
    }
    // The longest name in NAMED, "newline", has seven letters, so no longer run can match.
    if (run.size() > 7) return std::nullopt;
    for (const Named& n : NAMED) {
        if (ascii::iequals(run, n.name)) return n.c;
    }
    return std::nullopt;
}

// The run is taken greedily over letters, digits and "#", so "&ltx" is the run "ltx". It matches
// nothing and is copied as it stands.
void decode_into(std::string& out, std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t amp = text.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(text.substr(i));
            return;
        }
        out.append(text.substr(i, amp - i));
        std::size_t j = amp + 1;
        while (j < text.size() && (is_alpha(text[j]) || is_digit(text[j]) || text[j] == '#')) ++j;
        const auto c = decode_run(text.substr(amp + 1, j - amp - 1));
        // Only the "&" is written here; the scan restarts just after it, so the run's characters
        // are copied as plain text.
        if (!c) {
            out += '&';
            i = amp + 1;
            continue;
        }
        net_guard::append_utf8(out, *c);
        i = j;
        // At most one ";" after a decoded reference is consumed; it is optional.
        if (i < text.size() && text[i] == ';') ++i;
    }
}

// Copies the untouched prefix in one append, then escapes the characters that could end a
// double-quoted value or start markup. For example, a"b becomes a&quot;b.
void escape_attr(std::string& out, std::string_view v) {
    std::size_t plain = v.find_first_of("&\"<>");
    out.append(v.substr(0, plain));
    if (plain == std::string_view::npos) return;
    for (char c : v.substr(plain)) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
}

// C0 controls, DEL and the C1 range.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Splits on Unicode white space and calls f for each part.
template <class F>
void for_each_word(std::string_view text, F f) {
    std::size_t at = 0, start = 0;
    bool in_word = false;
    while (at < text.size()) {
        const std::size_t here = at;
        const bool space = net_guard::is_unicode_space(net_guard::next_code_point(text, at));
        if (space && in_word) {
            // A true return from f ends the walk. The return for the last word is ignored, because
            // nothing follows it.
            if (f(text.substr(start, here - start))) return;
            in_word = false;
        } else if (!space && !in_word) {
            start = here;
            in_word = true;
        }
    }
    if (in_word) f(text.substr(start));
}

}  // namespace

// The Attr is rebuilt from the pool on every dereference, because AttrRec holds only offsets.
Attr AttrList::iterator::operator*() const {
    const std::string_view pool(*m_pool);
    return {pool.substr(m_at->name_off, m_at->name_len), pool.substr(m_at->value_off, m_at->value_len)};
}

// Compares names exactly; tokenize lowers them, so callers must pass lower-case names.
std::optional<std::string_view> AttrList::first(std::string_view name) const {
    for (Attr a : *this) {
        if (a.name == name) return a.value;
    }
    return std::nullopt;
}

// The returned views point into this object's pool, so they live only as long as this Tokens.
Tok Tokens::operator[](std::size_t i) const {
    const TokRec& r = m_toks[i];
    return {r.kind, std::string_view(m_pool).substr(r.off, r.len), r.self_closing,
            AttrList(&m_pool, std::span<const AttrRec>(m_attrs).subspan(r.first_attr, r.attr_count))};
}

std::string decode_entities(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    decode_into(out, text);
    return out;
}

Tokens tokenize(std::string_view text) {
    // Longer pages are cut without notice. With at most 2^30 bytes of page, the pool stays under
    // 2^31 bytes, so the 32-bit offsets cannot overflow.
    if (text.size() > TOKENIZE_LIMIT) text = text.substr(0, TOKENIZE_LIMIT);
    Tokens t;
    std::string& pool = t.m_pool;
    // Decoded values and lowered names are never longer than what they come
    // from, so the pool stays within twice the page.
    pool.reserve(text.size() + 64);
    // The page opens the pool, so an offset into the text is the same offset into the pool.
    pool.assign(text);
    // Every tag, comment or declaration starts at a "<" and at most one text
    // lies before each: an upper bound, so the list never moves while it grows
    // (and pages never written to cost no memory).
    t.m_toks.reserve(2 * static_cast<std::size_t>(std::count(text.begin(), text.end(), '<')) + 1);
    const std::size_t n = text.size();
    using Ref = std::pair<std::uint32_t, std::uint32_t>;
    auto u32 = [](std::size_t v) { return static_cast<std::uint32_t>(v); };
    // Names are read from the page unless they need lowering.
    auto name_ref = [&](std::size_t b, std::size_t e) -> Ref {
        const std::string_view raw = text.substr(b, e - b);
        // A name with no upper case is referenced in place. "DIV" at offsets 10 to 13 instead
        // appends "div" to the pool and refers to (old pool size, 3).
        if (std::none_of(raw.begin(), raw.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) return {u32(b), u32(e - b)};
        const std::size_t off = pool.size();
        for (char c : raw) pool += ascii::lower(c);
        return {u32(off), u32(e - b)};
    };
    auto value_ref = [&](std::size_t b, std::size_t e) -> Ref {
        const std::string_view raw = text.substr(b, e - b);
        // Decoding can shorten a value, so the length comes from how much the pool grew, not from
        // e - b.
        if (raw.find('&') == std::string_view::npos) return {u32(b), u32(e - b)};
        const std::size_t off = pool.size();
        decode_into(pool, raw);
        return {u32(off), u32(pool.size() - off)};
    };
    auto push = [&](TokKind kind, Ref ref, bool self_closing = false, std::size_t first_attr = 0, std::size_t count = 0) {
        t.m_toks.push_back(TokRec{kind, self_closing, ref.first, ref.second, u32(first_attr), u32(count)});
    };
    std::size_t pending = std::string_view::npos;  // start of character data not yet pushed
    auto flush = [&](std::size_t end) {
        // An empty range pushes nothing, so two adjacent tags never get an empty Text between
        // them.
        if (pending != std::string_view::npos && end > pending) push(TokKind::Text, {u32(pending), u32(end - pending)});
        pending = std::string_view::npos;
    };
    // Starts pending character data at from if none is open, and returns where the next "<" at or
    // after search is, or n.
    auto char_data = [&](std::size_t from, std::size_t search) {
        if (pending == std::string_view::npos) pending = from;
        const std::size_t next = text.find('<', search);
        return next == std::string_view::npos ? n : next;
    };
    // With no needle, this returns n, so an unclosed comment or tag swallows the rest of the page.
    auto after = [&](std::string_view needle, std::size_t from) {
        const std::size_t at = text.find(needle, from);
        return at == std::string_view::npos ? n : at + needle.size();
    };

    std::size_t i = 0;
    while (i < n) {
        if (text[i] != '<') {
            i = char_data(i, i);
            continue;
        }
        if (n - i >= 4 && text.substr(i, 4) == "<!--") {
            flush(i);
            push(TokKind::Skip, {0, 0});
            i = after("-->", i + 4);
            continue;
        }
        // "<!" declarations and "<?" instructions end at the first ">", even one inside quotes.
        if (i + 1 < n && (text[i + 1] == '!' || text[i + 1] == '?')) {
            flush(i);
            push(TokKind::Skip, {0, 0});
            i = after(">", i + 2);
            continue;
        }
        // A close tag needs a letter right after "</". Anything between its name and the next ">"
        // is ignored.
        if (i + 2 < n && text[i + 1] == '/' && is_alpha(text[i + 2])) {
            flush(i);
            std::size_t e = i + 2;
            while (e < n && !is_ws(text[e]) && text[e] != '/' && text[e] != '>') ++e;
            push(TokKind::Close, name_ref(i + 2, e));
            i = after(">", e);
            continue;
        }
        if (i + 1 < n && is_alpha(text[i + 1])) {
            flush(i);
            std::size_t p = i + 1;
            while (p < n && !is_ws(text[p]) && text[p] != '/' && text[p] != '>') ++p;
            const Ref name = name_ref(i + 1, p);
            const std::size_t first_attr = t.m_attrs.size();
            bool self_closing = false;
            while (p < n) {
                const char c = text[p];
                if (is_ws(c)) {
                    ++p;
                } else if (c == '/') {
                    // A "/" marks the tag self-closing only when directly followed by ">"; any
                    // other "/" is skipped.
                    if (p + 1 < n && text[p + 1] == '>') self_closing = true;
                    ++p;
                } else if (c == '>') {
                    ++p;
                    break;
                } else {
                    const std::size_t nb = p;
                    while (p < n && !is_ws(text[p]) && text[p] != '/' && text[p] != '=' && text[p] != '>') ++p;
                    const std::size_t ne = p;
                    while (p < n && is_ws(text[p])) ++p;
                    Ref value{0, 0};
                    if (p < n && text[p] == '=') {
                        ++p;
                        while (p < n && is_ws(text[p])) ++p;
                        // A quoted value runs to the same quote character; an unterminated one
                        // runs to the end of the page.
                        if (p < n && (text[p] == '"' || text[p] == '\'')) {
                            const char q = text[p++];
                            const std::size_t close = text.find(q, p);
                            const std::size_t ve = close == std::string_view::npos ? n : close;
                            value = value_ref(p, ve);
                            p = close == std::string_view::npos ? n : close + 1;
                        } else {
                            // An unquoted value stops only at white space or ">", so a "/" stays
                            // in it: href=a/b keeps "a/b".
                            const std::size_t vb = p;
                            while (p < n && !is_ws(text[p]) && text[p] != '>') ++p;
                            value = value_ref(vb, p);
                        }
                    }
                    // "=" where a name should be: read, not kept.
                    if (ne > nb) {
                        const Ref an = name_ref(nb, ne);
                        t.m_attrs.push_back(AttrRec{an.first, an.second, value.first, value.second});
                    }
                }
            }
            // A tag's attributes sit contiguously in m_attrs from first_attr.
            push(TokKind::Tag, name, self_closing, first_attr, t.m_attrs.size() - first_attr);
            i = p;
            const std::string tag(std::string_view(pool).substr(name.first, name.second));
            // For a raw-text element, everything up to the first "</" followed by the same name,
            // in any case, becomes one Text token. "<script>a</b></SCRIPT>" gives the text
            // "a</b>". The end tag is then tokenized as a Close.
            if (!self_closing && one_of(tag, RAW_TEXT)) {
                std::size_t end = n;
                for (std::size_t k = text.find("</", i); k != std::string_view::npos; k = text.find("</", k + 2)) {
                    if (k + 2 + tag.size() <= n && ascii::iequals(text.substr(k + 2, tag.size()), tag)) {
                        end = k;
                        break;
                    }
                }
                // With no matching end tag, the text runs to the end of the page.
                if (end > i) push(TokKind::Text, {u32(i), u32(end - i)});
                i = end;
            }
            continue;
        }
        // Any other "<" is character data.
        i = char_data(i, i + 1);
    }
    // Character data still open at the end of the page becomes the last token.
    flush(n);
    return t;
}

std::string_view trim(std::string_view text) { return net_guard::trim_unicode(text); }

// from_chars does not take a leading "+", so one is stripped. A second one is refused, so "++5"
// fails. "5px" fails because the whole text must be used; "-5" and "1e3" pass.
std::optional<double> read_decimal(std::string_view text) {
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (text.empty() || text[0] == '+') return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Removes every Unicode space and control and lowers ASCII, then looks for a scheme or a slash
// pair anywhere. "java\tscript:x" becomes "javascript:x" and is refused. A plain value such as
// "#top" passes.
bool names_elsewhere(std::string_view value) {
    std::string squeezed;
    squeezed.reserve(value.size());
    for (std::size_t at = 0; at < value.size();) {
        const std::size_t here = at;
        const char32_t c = net_guard::next_code_point(value, at);
        if (net_guard::is_unicode_space(c) || is_control(c)) continue;
        // Single-byte code points are lowered; multi-byte ones are copied unchanged.
        if (at - here == 1) squeezed += ascii::lower(value[here]);
        else squeezed.append(value.substr(here, at - here));
    }
    // A backslash next to a slash reads as "//" in a web address.
    for (std::string_view needle : {"http:"sv, "https:"sv, "file:"sv, "javascript:"sv, "vbscript:"sv, "data:"sv,
                                    "//"sv, "\\\\"sv, "/\\"sv, "\\/"sv}) {
        if (squeezed.find(needle) != std::string::npos) return true;
    }
    return false;
}

// Only the prefix is checked, after trimming and lowering. These four raster types are the only
// data URLs kept.
bool is_kept_data_image(std::string_view value) {
    const std::string v = ascii::lower(trim(value));
    return v.starts_with("data:image/png") || v.starts_with("data:image/gif") || v.starts_with("data:image/jpeg") ||
           v.starts_with("data:image/webp");
}

// Looks through every class attribute, since the tokenizer keeps repeated names. Words compare
// exactly, case included.
bool class_has(const AttrList& attrs, std::string_view word) {
    for (Attr a : attrs) {
        if (a.name != "class") continue;
        bool found = false;
        // The lambda returns found, so the word walk stops at the first match.
        for_each_word(a.value, [&](std::string_view w) { return found = (w == word); });
        if (found) return true;
    }
    return false;
}

Parsed parse(std::string_view page, Inliner& inliner) {
    Parsed p;
    p.tokens = tokenize(page);
    const Tokens& t = p.tokens;
    p.body.reserve(t.size());
    // While true, text and tags go into no part of the body; a head close tag or a body tag ends
    // it.
    bool head = false;
    // A linked sheet is read once per page, and linked sheets stop being added
    // once the page's style texts would pass the text limit, so that a page
    // naming one large sheet many times cannot grow without bound.
    std::unordered_set<std::string> linked;
    std::size_t style_bytes = 0;
    auto add_style = [&](std::string text) {
        style_bytes += text.size();
        p.styles.push_back(std::move(text));
    };
    for (std::size_t i = 0; i < t.size(); ++i) {
        const Tok k = t[i];
        if (k.kind == TokKind::Skip) continue;
        if (k.kind == TokKind::Text) {
            if (!head) p.body.push_back(static_cast<std::uint32_t>(i));
            continue;
        }
        const std::string_view name = k.name();
        if (k.kind == TokKind::Close) {
            if (name == "head") head = false;
            // None of these close tags is ever written, in the head or out of it.
            if (one_of(name, DROPPED_CLOSE)) continue;
            if (!head) p.body.push_back(static_cast<std::uint32_t>(i));
            continue;
        }
        if (name == "head") {
            head = true;
        } else if (name == "body") {
            // Each later body tag overwrites this, so the last one wins.
            p.body_tag = static_cast<std::uint32_t>(i);
            head = false;
        } else if (name == "style") {
            // The tokenizer puts a style element's whole content in the next Text token. ++i stops
            // that text from being read as body text.
            if (i + 1 < t.size() && t[i + 1].kind == TokKind::Text) {
                add_style(std::string(t[i + 1].text));
                ++i;
            }
        } else if (name == "link") {
            const auto rel = k.attrs.first("rel");
            const auto href = k.attrs.first("href");
            // The search is case-insensitive and looks anywhere in rel, so "Alternate StyleSheet"
            // counts.
            if (rel && href && ascii::lower(*rel).find("stylesheet") != std::string::npos) {
                const std::string_view ref = trim(*href);
                // The set is keyed on the trimmed name, so a sheet named twice is read once.
                if (is_attachment_name(ref) && extension_lower(ref) == "css" && linked.emplace(ref).second) {
                    // A sheet that would pass TEXT_LIMIT is skipped, but a later, smaller one can
                    // still be added.
                    if (auto sheet = inliner.text(ref); sheet && style_bytes + sheet->size() <= TEXT_LIMIT) {
                        add_style(std::move(*sheet));
                    }
                }
            }
        } else if (name == "meta" && !p.viewport_width) {
            const auto meta_name = k.attrs.first("name");
            const auto content = k.attrs.first("content");
            if (meta_name && content && ascii::iequals(*meta_name, "viewport")) {
                std::string_view rest = *content;
                while (true) {
                    const std::size_t comma = rest.find(',');
                    const std::string_view piece = rest.substr(0, comma);
                    const std::size_t eq = piece.find('=');
                    // Pieces are tried in order until one gives a usable width. In
                    // "initial-scale=1, width = 800.4", the second piece gives 800, while
                    // "width=device-width" fails read_decimal and is passed over.
                    if (eq != std::string_view::npos && ascii::iequals(trim(piece.substr(0, eq)), "width")) {
                        const auto w = read_decimal(trim(piece.substr(eq + 1)));
                        // NaN fails both comparisons and infinity fails the second, so neither
                        // gets through.
                        if (w && *w > 0 && *w < 20000) {
                            p.viewport_width = static_cast<std::uint32_t>(std::round(*w));
                            break;
                        }
                    }
                    if (comma == std::string_view::npos) break;
                    rest.remove_prefix(comma + 1);
                }
            }
        }
        // Each nested start tag of the same name adds a level. In <form><form></form></form>,
        // depth goes 1, 2, 1, 0 and stops at the outer close.
        if (one_of(name, DROP_WITH_CONTENT)) {
            // A self-closing tag has no content, so only the tag goes.
            if (k.self_closing) continue;
            // Counting levels of the same name; without a match the rest goes.
            std::size_t depth = 1, j = i + 1;
            for (; j < t.size(); ++j) {
                const Tok u = t[j];
                if (u.kind == TokKind::Tag && !u.self_closing && u.name() == name) ++depth;
                else if (u.kind == TokKind::Close && u.name() == name && --depth == 0) break;
            }
            // The loop's ++i then steps past the matching close. Without one, j is t.size() and
            // parsing ends.
            i = j;
            continue;
        }
        if (one_of(name, DROP_ALONE)) continue;
        if (!head) p.body.push_back(static_cast<std::uint32_t>(i));
    }
    return p;
}

namespace {

// Checks run in this order: the deny rules, then href, style and the source attributes, then
// everything else. Every attribute kept is written as a space, its name and a double-quoted
// escaped value.
void attrs_into(std::string& out, std::string_view tag, const AttrList& attrs, Inliner& inliner) {
    for (Attr a : attrs) {
        const std::string_view n = a.name;
        // Names are already lower case, so "ONCLICK" is caught by the "on" test too.
        if (n.starts_with("on") || n.find(':') != std::string_view::npos || n.starts_with("xmlns") ||
            one_of(n, DENIED_ATTRS)) {
            continue;
        }
        std::string_view v;
        std::string cleaned;
        if (n == "href") {
            v = trim(a.value);
            // Only in-page fragments are kept, and only if they name nowhere else.
            if (!v.starts_with('#') || names_elsewhere(v)) continue;
        } else if (n == "style") {
            cleaned = sanitize_css(a.value, true, inliner);
            v = cleaned;
        } else if (n == "src" || n == "data" || n == "background") {
            const std::string_view ref = trim(a.value);
            if (is_attachment_name(ref)) {
                const auto pic = inliner.picture(ref);
                // An attachment the Inliner cannot give as a picture drops the attribute entirely.
                if (!pic) continue;
                v = *pic;
            } else if (tag == "img" && is_kept_data_image(ref)) {
                v = ref;
            } else {
                continue;
            }
        } else {
            // Every other attribute is dropped when any part of its value reads as a place outside
            // the page.
            if (names_elsewhere(a.value)) continue;
            v = a.value;
        }
        out += ' ';
        out += n;
        out += "=\"";
        escape_attr(out, v);
        out += '"';
    }
}

}  // namespace

// The result begins with a space whenever it is not empty, so page_head can write it straight
// after "<body".
std::string attrs_html(std::string_view tag, const AttrList& attrs, Inliner& inliner) {
    std::string out;
    attrs_into(out, tag, attrs, inliner);
    return out;
}

// Tokens are written in the order of which. Tags are written with their lowered names and filtered
// attributes; close tags are written bare.
void emit_into(std::string& out, const Tokens& tokens, std::span<const std::uint32_t> which, Inliner& inliner) {
    for (std::uint32_t i : which) {
        const Tok k = tokens[i];
        switch (k.kind) {
            case TokKind::Text:
                // Written with "<" as a reference: a "<" left over where the
                // filter removed markup could otherwise join the text after it
                // into a tag, and the text of a kept raw-text element (xmp,
                // textarea) is markup again inside svg or math.
                for (std::size_t at = 0; at < k.text.size();) {
                    const std::size_t lt = k.text.find('<', at);
                    // When no "<" is left, lt is npos and min(lt, at) is at, so the length npos -
                    // at makes substr take the whole rest.
                    out.append(k.text.substr(at, lt - std::min(lt, at)));
                    if (lt == std::string_view::npos) break;
                    out += "&lt;";
                    at = lt + 1;
                }
                break;
            case TokKind::Tag:
                out += '<';
                out += k.name();
                attrs_into(out, k.name(), k.attrs, inliner);
                // The self-closing mark is kept as written, so a foreign element such as an svg
                // child stays closed.
                if (k.self_closing) out += " /";
                out += '>';
                break;
            case TokKind::Close:
                out += "</";
                out += k.name();
                out += '>';
                break;
            case TokKind::Skip: break;
        }
    }
}

std::string emit(const Tokens& tokens, std::span<const std::uint32_t> which, Inliner& inliner) {
    std::string out;
    emit_into(out, tokens, which, inliner);
    return out;
}

}  // namespace tessel::quicklook

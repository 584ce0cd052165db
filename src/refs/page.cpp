/*
 * Builds a RefPage from a fetched HTML text by plain string searches over a lower-cased copy,
 * applying the offsets found there to the original text. The title comes from the first title
 * element, falling back to an og:title meta tag. Site, author and date come from meta tags found
 * by name, property or itemprop, and the site falls back to the URL's host. tidy_title decodes a
 * few references, collapses Unicode spaces and cuts the result to MAX_TITLE_CHARS.
 */
#include "net_guard/text.hpp"
#include "core/ascii.hpp"
#include "refs/refs.hpp"

namespace tessel::refs {
namespace {

// These are only the ASCII whitespace characters HTML uses between attributes.
bool is_html_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

std::string site_of(const net_guard::Url& url) {
    std::string host = url.host;
    while (host.starts_with("www.")) host.erase(0, 4);
    return host;
}

bool iequals(std::string_view a, std::string_view b) { return ascii::lower(a) == ascii::lower(b); }

// "&#..." / "&#x..." with an optional "+" before the digits.
std::optional<char32_t> numeric_reference(std::string_view body) {
    if (body.empty() || body[0] != '#') return std::nullopt;
    body.remove_prefix(1);
    int radix = 10;
    if (!body.empty() && (body[0] == 'x' || body[0] == 'X')) {
        radix = 16;
        body.remove_prefix(1);
    }
    if (!body.empty() && body[0] == '+') body.remove_prefix(1);
    if (body.empty()) return std::nullopt;
    // Stopping as soon as the value passes 0x10FFFF keeps a long digit run from overflowing;
    // surrogate values are refused after. For example, "#x41" gives 65.
    std::uint64_t value = 0;
    for (char c : body) {
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (radix == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (radix == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (d < 0) return std::nullopt;
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
        if (value > 0x10FFFF) return std::nullopt;
    }
    if (value >= 0xD800 && value <= 0xDFFF) return std::nullopt;
    return static_cast<char32_t>(value);
}

std::string decode_references(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '&') {
            const std::size_t semi = text.find(';', i + 1);
            // Only a ';' within 12 characters of the '&' ends a reference. Anything unrecognised
            // is copied byte by byte, and the text is decoded in a single pass, so "&amp;lt;"
            // gives "&lt;".
            if (semi != std::string_view::npos && semi - i <= 12) {
                const std::string_view whole = text.substr(i, semi - i + 1);
                const std::string_view body = text.substr(i + 1, semi - i - 1);
                std::optional<std::string> replacement;
                if (whole == "&lt;") replacement = "<";
                else if (whole == "&gt;") replacement = ">";
                else if (whole == "&amp;") replacement = "&";
                else if (whole == "&quot;") replacement = "\"";
                else if (whole == "&apos;") replacement = "'";
                else if (whole == "&nbsp;") replacement = " ";
                else if (auto c = numeric_reference(body)) {
                    replacement = std::string();
                    net_guard::append_utf8(*replacement, *c);
                }
                if (replacement) {
                    out += *replacement;
                    i = semi + 1;
                    continue;
                }
            }
        }
        out += text[i];
        ++i;
    }
    return out;
}

}  // namespace

OrderedJson to_json(const RefPage& page) {
    OrderedJson out = OrderedJson::object();
    out["url"] = page.url;
    out["title"] = page.title;
    out["site"] = page.site;
    out["author"] = page.author;
    out["published"] = page.published;
    out["untitled"] = page.untitled;
    return out;
}

std::string tidy_title(std::string_view raw) {
    const std::string decoded = net_guard::utf8_lossy(decode_references(raw));
    std::string out;
    bool pending_space = false;
    // A run of Unicode spaces becomes one space, written only once a later non-space arrives and
    // only after some text, so leading and trailing space vanish. For example, "  Hello \n World "
    // gives "Hello World".
    for (std::size_t at = 0; at < decoded.size();) {
        const std::size_t start = at;
        const char32_t c = net_guard::next_code_point(decoded, at);
        if (net_guard::is_unicode_space(c)) {
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) out += ' ';
        pending_space = false;
        out.append(decoded, start, at - start);
    }
    std::string cut = net_guard::first_chars(out, MAX_TITLE_CHARS);
    // The cut may end on a space, so a shortened title is trimmed again.
    if (cut.size() < out.size()) cut = std::string(net_guard::trim_unicode(cut));
    return cut;
}

// The name is searched for in lower_tag but its value is read from tag, so the value keeps its
// case. Spaces around '=' are not accepted.
std::string attr(std::string_view lower_tag, std::string_view tag, std::string_view name) {
    const std::string pattern = std::string(name) + "=";
    std::size_t from = 0;
    while (true) {
        const std::size_t at = lower_tag.find(pattern, from);
        if (at == std::string_view::npos) return "";
        // The name must start the tag or follow whitespace, so "data-name=" does not count as
        // "name=".
        if (at != 0 && !is_html_space(lower_tag[at - 1])) {
            from = at + 1;
            continue;
        }
        const std::size_t start = at + pattern.size();
        if (start >= tag.size()) return "";
        // A quoted value runs to the matching quote or to the end of the tag; an unquoted one runs
        // to the next whitespace.
        if (tag[start] == '"' || tag[start] == '\'') {
            std::size_t end = tag.find(tag[start], start + 1);
            if (end == std::string_view::npos) end = tag.size();
            return std::string(tag.substr(start + 1, end - start - 1));
        }
        std::size_t end = start;
        while (end < tag.size() && !is_html_space(tag[end])) ++end;
        return std::string(tag.substr(start, end - start));
    }
}

std::string meta_content(std::string_view text, std::string_view key) {
    const std::string lower = ascii::lower(text);
    std::size_t from = 0;
    while (true) {
        const std::size_t at = lower.find("<meta", from);
        if (at == std::string::npos) return "";
        const std::size_t gt = lower.find('>', at);
        if (gt == std::string::npos) return "";
        const std::string_view lower_tag = std::string_view(lower).substr(at, gt - at);
        const std::string_view tag = text.substr(at, gt - at);
        // Labels are read from the lower-cased tag, and the key is compared without case. name is
        // tried first, then property, then itemprop.
        std::string label = attr(lower_tag, lower_tag, "name");
        if (label.empty()) label = attr(lower_tag, lower_tag, "property");
        if (label.empty()) label = attr(lower_tag, lower_tag, "itemprop");
        if (iequals(label, key)) {
            const std::string content = attr(lower_tag, tag, "content");
            // A matching tag with empty content does not stop the search; the next meta tag is
            // tried.
            if (!content.empty()) return tidy_title(content);
        }
        from = gt + 1;
    }
}

RefPage untitled(const net_guard::Url& url) {
    RefPage page;
    page.url = url.text();
    page.site = site_of(url);
    page.untitled = true;
    return page;
}

RefPage page_from_html(const net_guard::Url& url, std::string_view text) {
    const std::string lower = ascii::lower(text);
    std::string title;
    std::size_t from = 0;
    while (true) {
        const std::size_t at = lower.find("<title", from);
        if (at == std::string::npos) break;
        const std::size_t gt = lower.find('>', at + 6);
        if (gt == std::string::npos) break;
        // Something lies between "<title" and '>', either attributes or a longer tag name.
        if (gt > at + 6) {
            // "<titles>" or "<title-bar>" is another element: look further on.
            std::size_t probe = at + 6;
            const char32_t first = net_guard::next_code_point(lower, probe);
            if (first != '/' && !net_guard::is_unicode_space(first)) {
                from = gt + 1;
                continue;
            }
        }
        const std::size_t close = lower.find("</title", gt + 1);
        // Only the first real title element is used; without "</title" the title stays empty and
        // og:title is tried.
        if (close != std::string::npos) title = tidy_title(text.substr(gt + 1, close - gt - 1));
        break;
    }
    if (title.empty()) title = meta_content(text, "og:title");

    RefPage page;
    page.url = url.text();
    page.title = title;
    page.site = meta_content(text, "og:site_name");
    if (page.site.empty()) page.site = site_of(url);
    page.author = meta_content(text, "author");
    if (page.author.empty()) page.author = meta_content(text, "citation_author");
    // The first non-empty date among these keys, in this order, is kept.
    for (const char* key : {"article:published_time", "citation_publication_date", "date", "dc.date"}) {
        page.published = meta_content(text, key);
        if (!page.published.empty()) break;
    }
    // Untitled only when neither the title element nor og:title gave any text.
    page.untitled = page.title.empty();
    return page;
}

}  // namespace tessel::refs

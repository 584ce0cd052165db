/*
 * Turns a converter's output folder into a Preview by reading Preview.html and choosing one of
 * four shapes in a fixed order. If the page links .html sheets, each sheet becomes its own
 * labelled page. Otherwise, a body holding nothing but one PDF picture becomes Base64 PDF text.
 * Otherwise, "slide" divs each become a page, and failing those the whole body is one document
 * page. One Inliner is shared by every step of a render: it spends the picture budget and counts
 * omitted pictures, while Pages counts page bytes so an oversized preview is refused at the page
 * that passes the limit. The file also converts previews to and from JSON, and finish() checks the
 * total once more.
 */
#include "quicklook/render.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

#include "core/ascii.hpp"
#include "net_guard/text.hpp"
#include "quicklook/attachments.hpp"
#include "quicklook/css.hpp"
#include "quicklook/html.hpp"
#include "quicklook/page.hpp"

namespace tessel::quicklook {
namespace {

// Closes the descriptor on every return path of read_page; a negative value means open failed, so
// there is nothing to close.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Preview.html as text: a regular file (not a link) of at most TEXT_LIMIT bytes.
std::optional<std::string> read_page(const std::filesystem::path& path) {
    // O_NOFOLLOW makes open fail on a symbolic link, and O_NONBLOCK keeps open from waiting on a
    // FIFO before fstat turns away anything that is not a regular file.
    Fd file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // Measuring first refuses an oversized file without reading it; the loop below still checks as
    // it reads.
    if (static_cast<std::uint64_t>(st.st_size) > TEXT_LIMIT) return std::nullopt;
    std::string bytes;
    char buffer[65536];
    for (;;) {
        // Reads until end of file, retrying when a signal interrupts the read.
        const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > TEXT_LIMIT) return std::nullopt;  // it grew since it was measured
    }
    // Invalid UTF-8 is replaced here instead of refusing the page.
    return net_guard::utf8_lossy(bytes);
}

// ext is given without its dot, as "html" or "pdf", and is compared with extension_lower's result;
// the name must also pass is_attachment_name.
bool has_extension(std::string_view name, std::string_view ext) {
    return is_attachment_name(name) && extension_lower(name) == ext;
}

// Adds each finished page to the running total and refuses once it passes the limit.
class Pages {
public:
    // The page's size is counted before it is stored, so a page that passes PREVIEW_LIMIT is never
    // kept and the caller stops at it.
    Result<void> add(std::string page) {
        m_total += page.size();
        if (m_total > PREVIEW_LIMIT) return fail(PREVIEW_TOO_LARGE);
        m_pages.push_back(std::move(page));
        return {};
    }
    Result<void> charge(std::uint64_t bytes) {
        m_total += bytes;
        if (m_total > PREVIEW_LIMIT) return fail(PREVIEW_TOO_LARGE);
        return {};
    }
    // Moves the pages out, leaving this object empty.
    std::vector<std::string> take() { return std::move(m_pages); }
    bool empty() const { return m_pages.empty(); }

private:
    std::vector<std::string> m_pages;
    std::uint64_t m_total = 0;
};

struct SheetEntry {
    std::string label;
    std::string name;
};

// First pass: text inside a div with class "TabHeader" builds the label, and each anchor whose
// href names an .html file takes the label gathered so far. For example, a TabHeader div, the text
// " Sales ", then an anchor to sheet001.html gives {"Sales", "sheet001.html"}. The label is
// cleared at each TabHeader div and after each anchor, and any closing div stops gathering. An
// anchor outside a header still counts, with whatever label is pending.
std::vector<SheetEntry> scan_sheets(const Tokens& toks) {
    std::vector<SheetEntry> sheets;
    std::string buffer;
    bool header = false;
    for (std::size_t i = 0; i < toks.size(); ++i) {
        const Tok t = toks[i];
        if (t.kind == TokKind::Text) {
            if (header) buffer += t.text;
        } else if (t.kind == TokKind::Tag && t.name() == "a" && !t.attrs.empty()) {
            const auto href = t.attrs.first("href");
            if (!href) continue;
            const std::string_view name = trim(*href);
            if (has_extension(name, "html")) {
                sheets.push_back({decode_entities(trim(buffer)), std::string(name)});
                buffer.clear();
            }
        } else if (t.kind == TokKind::Tag && t.name() == "div" && class_has(t.attrs, "TabHeader")) {
            buffer.clear();
            header = true;
        } else if (t.kind == TokKind::Close && t.name() == "div") {
            header = false;
        }
    }
    // Only when no anchor named a sheet are iframes tried, and those sheets have empty labels.
    if (!sheets.empty()) return sheets;
    for (std::size_t i = 0; i < toks.size(); ++i) {
        const Tok t = toks[i];
        if (t.kind != TokKind::Tag || t.name() != "iframe" || t.attrs.empty()) continue;
        const auto src = t.attrs.first("src");
        if (!src) continue;
        const std::string_view name = trim(*src);
        if (has_extension(name, "html")) sheets.push_back({"", std::string(name)});
    }
    return sheets;
}

// "width" or "height" from a declaration block: a number above 0 and below
// 20,000, with or without "px", rounded half away from zero.
std::optional<std::uint32_t> read_size(std::string_view block, std::string_view property) {
    std::size_t at = 0;
    // Using <= lets the last piece, which has no closing ';', be read; at then moves past the end
    // and the loop stops. For example, "width: 959.5px; height:540" reads width 960 and height
    // 540. A piece with the wrong property or an out-of-range number is skipped, and a later piece
    // can still match.
    while (at <= block.size()) {
        std::size_t end = block.find(';', at);
        if (end == std::string_view::npos) end = block.size();
        const std::string_view piece = block.substr(at, end - at);
        at = end + 1;
        const std::size_t colon = piece.find(':');
        if (colon == std::string_view::npos) continue;
        if (trim(piece.substr(0, colon)) != property) continue;
        std::string_view value = trim(piece.substr(colon + 1));
        if (value.ends_with("px")) value.remove_suffix(2);
        const auto number = read_decimal(value);
        if (number && *number > 0 && *number < 20000) return static_cast<std::uint32_t>(std::round(*number));
    }
    return std::nullopt;
}

// Each style text is lower-cased, so "DIV.Slide" and "PX" also match. After each "div.slide" the
// next {...} block is read, and the first block giving both width and height wins. Otherwise the
// search resumes after that block; 9 is the length of "div.slide".
std::optional<std::pair<std::uint32_t, std::uint32_t>> slide_size(const std::vector<std::string>& styles) {
    for (const auto& raw : styles) {
        const std::string text = ascii::lower(raw);
        std::size_t from = 0;
        for (;;) {
            const std::size_t sel = text.find("div.slide", from);
            if (sel == std::string::npos) break;
            const std::size_t open = text.find('{', sel + 9);
            if (open == std::string::npos) break;
            const std::size_t close = text.find('}', open + 1);
            if (close == std::string::npos) break;
            const std::string_view block = std::string_view(text).substr(open + 1, close - open - 1);
            const auto w = read_size(block, "width");
            const auto h = read_size(block, "height");
            if (w && h) return std::pair{*w, *h};
            from = close + 1;
        }
    }
    return std::nullopt;
}

bool blank(std::string_view text) { return trim(text).empty(); }

Result<Preview> render_sheets(const std::vector<SheetEntry>& entries, Inliner& inliner) {
    Pages pages;
    std::vector<std::string> labels;
    for (const auto& entry : entries) {
        // A sheet the inliner cannot give as text is skipped. A label is pushed only after its
        // page is added, so labels[i] always names pages[i].
        const auto text = inliner.text(entry.name);
        if (!text) continue;
        const Parsed sheet = parse(*text, inliner);
        const std::string styles = cleaned_styles(sheet.styles, inliner);
        const std::string body_attrs = attrs_html("body", sheet.body_attrs(), inliner);
        if (auto added = pages.add(emit_page(styles, DOCUMENT_BASE, body_attrs, sheet.tokens, sheet.body, inliner, text->size()));
            !added)
            return std::unexpected(added.error());
        labels.push_back(entry.label);
    }
    // Every sheet was unreadable, so nothing can be shown.
    if (pages.empty()) return fail(COULD_NOT_PREVIEW);
    Preview p;
    p.kind = PreviewKind::Sheet;
    p.pages = pages.take();
    p.labels = std::move(labels);
    return p;
}

// The one PDF picture of an otherwise empty body, if that is what the page is.
std::optional<std::string> embedded_pdf(const Parsed& page) {
    std::optional<std::string> found;
    // Ordinary tags are ignored. Any non-blank text, a second img, an img without src or not
    // naming a .pdf file, or any tag with class "slide" means the page is not a lone PDF. With no
    // img at all the result is empty.
    for (const std::uint32_t i : page.body) {
        const Tok t = page.tokens[i];
        if (t.kind == TokKind::Text) {
            if (!blank(t.text)) return std::nullopt;
        } else if (t.kind == TokKind::Tag && t.name() == "img") {
            if (found) return std::nullopt;
            const auto src = t.attrs.first("src");
            if (!src) return std::nullopt;
            const std::string_view name = trim(*src);
            if (!has_extension(name, "pdf")) return std::nullopt;
            found = std::string(name);
        } else if (t.kind == TokKind::Tag && class_has(t.attrs, "slide")) {
            return std::nullopt;
        }
    }
    return found;
}

// Each top-level, non-self-closing div with class "slide" starts a slide, which collects every
// body token up to and including its matching closing div. Nested divs are tracked by depth:
// div.slide, div, /div, /div gives depths 1, 2, 1, 0 and one slide of four tokens. Tokens between
// slides are dropped, and an unclosed slide runs to the end of the body.
std::vector<std::vector<std::uint32_t>> split_slides(const Parsed& page) {
    std::vector<std::vector<std::uint32_t>> slides;
    int depth = 0;
    for (const std::uint32_t i : page.body) {
        const Tok t = page.tokens[i];
        if (depth == 0) {
            if (t.kind == TokKind::Tag && t.name() == "div" && !t.self_closing && class_has(t.attrs, "slide")) {
                slides.push_back({i});
                depth = 1;
            }
            continue;
        }
        slides.back().push_back(i);
        if (t.kind == TokKind::Tag && t.name() == "div" && !t.self_closing) {
            ++depth;
        } else if (t.kind == TokKind::Close && t.name() == "div") {
            --depth;
        }
    }
    return slides;
}

}  // namespace

std::string_view kind_json(PreviewKind kind) {
    switch (kind) {
        case PreviewKind::Slides: return "slides";
        case PreviewKind::Document: return "document";
        case PreviewKind::Sheet: return "sheet";
        case PreviewKind::Pdf: return "pdf";
    }
    // Reached only for a value outside the four enumerators.
    return "document";
}

std::string_view kind_display(PreviewKind kind) {
    switch (kind) {
        case PreviewKind::Slides: return "Slides";
        case PreviewKind::Document: return "Document";
        case PreviewKind::Sheet: return "Sheet";
        case PreviewKind::Pdf: return "Pdf";
    }
    // Reached only for a value outside the four enumerators.
    return "Document";
}

OrderedJson to_json(const Preview& p) {
    // OrderedJson keeps insertion order, so the seven keys always appear in this order; an absent
    // optional becomes null.
    OrderedJson out = OrderedJson::object();
    out["kind"] = kind_json(p.kind);
    out["pages"] = p.pages;
    out["width"] = p.width ? OrderedJson(*p.width) : OrderedJson(nullptr);
    out["height"] = p.height ? OrderedJson(*p.height) : OrderedJson(nullptr);
    out["labels"] = p.labels;
    out["pdf"] = p.pdf ? OrderedJson(*p.pdf) : OrderedJson(nullptr);
    out["omitted"] = p.omitted;
    return out;
}

std::string to_json_text(const Preview& preview) {
    // Pages come from files of any encoding: invalid bytes were replaced on
    // reading, and "replace" keeps the writer from throwing on any left.
    return to_json(preview).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// Any non-negative integer up to UINT32_MAX is accepted; floats, negatives and anything larger are
// refused.
std::optional<std::uint32_t> read_u32(const Json& v) {
    if (!v.is_number_unsigned() && !v.is_number_integer()) return std::nullopt;
    if (v.is_number_integer() && v.get<std::int64_t>() < 0) return std::nullopt;
    const auto n = v.get<std::uint64_t>();
    if (n > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(n);
}

// All or nothing: a single non-string item refuses the whole list.
std::optional<std::vector<std::string>> read_texts(const Json& v) {
    if (!v.is_array()) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const auto& item : v) {
        if (!item.is_string()) return std::nullopt;
        out.push_back(item.get<std::string>());
    }
    return out;
}

// A key that may be missing or null, else of one type.
template <class T, class Read>
bool read_optional(const Json& obj, const char* key, std::optional<T>& into, Read read) {
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return true;
    auto value = read(*it);
    if (!value) return false;
    into = std::move(*value);
    return true;
}

}  // namespace

std::optional<Preview> preview_from_json(std::string_view text) {
    auto parsed = parse_json(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json& obj = *parsed;
    Preview p;
    const auto kind = obj.find("kind");
    if (kind == obj.end() || !kind->is_string()) return std::nullopt;
    const auto& word = kind->get_ref<const std::string&>();
    if (word == "slides") p.kind = PreviewKind::Slides;
    else if (word == "document") p.kind = PreviewKind::Document;
    else if (word == "sheet") p.kind = PreviewKind::Sheet;
    else if (word == "pdf") p.kind = PreviewKind::Pdf;
    else return std::nullopt;
    const auto pages = obj.find("pages");
    const auto labels = obj.find("labels");
    const auto omitted = obj.find("omitted");
    // pages, labels and omitted must all be present, unlike width, height and pdf.
    if (pages == obj.end() || labels == obj.end() || omitted == obj.end()) return std::nullopt;
    auto page_list = read_texts(*pages);
    auto label_list = read_texts(*labels);
    auto count = read_u32(*omitted);
    if (!page_list || !label_list || !count) return std::nullopt;
    p.pages = std::move(*page_list);
    p.labels = std::move(*label_list);
    p.omitted = *count;
    if (!read_optional(obj, "width", p.width, read_u32) || !read_optional(obj, "height", p.height, read_u32))
        return std::nullopt;
    auto read_text = [](const Json& v) -> std::optional<std::string> {
        if (!v.is_string()) return std::nullopt;
        return v.get<std::string>();
    };
    if (!read_optional(obj, "pdf", p.pdf, read_text)) return std::nullopt;
    return p;
}

Result<Preview> finish(Preview preview) {
    // The PDF's Base64 text and every page count toward PREVIEW_LIMIT; labels do not.
    std::uint64_t total = preview.pdf ? preview.pdf->size() : 0;
    for (const auto& page : preview.pages) total += page.size();
    if (total > PREVIEW_LIMIT) return fail(PREVIEW_TOO_LARGE);
    return preview;
}

Result<Preview> render_dir(const std::filesystem::path& folder, std::uint64_t budget) {
    const auto page_text = read_page(folder / "Preview.html");
    if (!page_text) return fail(COULD_NOT_PREVIEW);
    const DirAttachments files(folder);
    Inliner inliner(files, budget);

    // The lambda makes whichever shape applies, so that omitted is set and finish runs once for
    // every shape. An error is returned as it is, without an omitted count.
    Result<Preview> result = [&]() -> Result<Preview> {
        // Sheets are looked for in the raw tokens before the page is fully parsed, and when found
        // the main page itself is not rendered.
        const std::vector<SheetEntry> sheets = scan_sheets(tokenize(*page_text));
        if (!sheets.empty()) return render_sheets(sheets, inliner);

        const Parsed page = parse(*page_text, inliner);
        if (!page.body.empty()) {
            if (const auto pdf_name = embedded_pdf(page)) {
                const auto mime = image_mime(*pdf_name);
                // The picture must be typed as application/pdf, not just named .pdf.
                if (!mime || *mime != "application/pdf") return fail(COULD_NOT_PREVIEW);
                const auto bytes = files.read(*pdf_name);
                if (!bytes) return fail(COULD_NOT_PREVIEW);
                std::string text = base64(*bytes);
                // A PDF larger than the remaining picture budget is counted as omitted and the
                // preview fails, because there would be nothing else to show; otherwise its size
                // is charged against the budget.
                if (text.size() > inliner.budget_left()) {
                    inliner.count_omitted();
                    return fail(COULD_NOT_PREVIEW);
                }
                inliner.charge(text.size());
                Preview p;
                p.kind = PreviewKind::Pdf;
                p.pdf = std::move(text);
                return p;
            }
        }

        const std::string styles = cleaned_styles(page.styles, inliner);
        const std::string body_attrs = attrs_html("body", page.body_attrs(), inliner);
        const auto slides = split_slides(page);
        if (!slides.empty()) {
            Pages pages;
            for (const auto& slide : slides) {
                if (auto added = pages.add(emit_page(styles, SLIDE_BASE, body_attrs, page.tokens, slide, inliner, 0)); !added)
                    return std::unexpected(added.error());
            }
            Preview p;
            p.kind = PreviewKind::Slides;
            p.pages = pages.take();
            // A slide size from the styles gives both width and height; otherwise only the
            // viewport width is set and height stays empty.
            if (const auto size = slide_size(page.styles)) {
                p.width = size->first;
                p.height = size->second;
            } else {
                p.width = page.viewport_width;
            }
            return p;
        }

        std::size_t body_at = 0;
        std::string whole = emit_page(styles, DOCUMENT_BASE, body_attrs, page.tokens, page.body, inliner, page_text->size(), &body_at);
        // body_at marks where the body's content starts in the emitted page. The text from there
        // up to PAGE_TAIL is what the body produced, and if it is blank the document is refused.
        if (blank(std::string_view(whole).substr(body_at, whole.size() - body_at - PAGE_TAIL.size())))
            return fail(COULD_NOT_PREVIEW);
        Pages pages;
        if (auto added = pages.add(std::move(whole)); !added) return std::unexpected(added.error());
        Preview p;
        p.kind = PreviewKind::Document;
        p.pages = pages.take();
        p.width = page.viewport_width;
        return p;
    }();
    if (!result) return result;
    result->omitted = inliner.omitted();
    return finish(std::move(*result));
}

}  // namespace tessel::quicklook

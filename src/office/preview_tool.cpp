/*
 * Turns one office file into a preview folder. write_preview picks the file's family from its
 * extension and first tries a PDF saved inside an iWork package. Otherwise it runs the office
 * suite in a work folder under `out`. Documents and workbooks come back as HTML; decks come back
 * as a PDF that pdftoppm draws into one PNG per slide. The layout functions turn that output into
 * a Preview.html page plus its pages, and fill a list pairing each produced file with its
 * attachment name. write_preview turns that list into moves, writes everything into work/layout
 * and renames that folder to "<stem>.qlpreview".
 */
#include "office/preview_tool.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include "core/ascii.hpp"
#include "core/offline.hpp"
#include "core/process.hpp"
#include "net_guard/text.hpp"

namespace tessel::office::preview_tool {
namespace fs = std::filesystem;
namespace {

// The suite and the drawing tool are stopped by the caller's own limits (it
// kills this tool's process group, and watches that group's processor time),
// so they stay in this tool's group; these only bound a run nobody watches.
constexpr std::chrono::milliseconds STEP_LIMIT{600000};
// STEP_LIMIT is ten minutes per external step; run_step and saved_preview_pdf both use these two
// values.
constexpr std::chrono::milliseconds STEP_POLL{100};

// An empty value counts as unset, so the fallback program name is used.
std::string program(const char* variable, const char* fallback) {
    const char* custom = std::getenv(variable);
    return custom != nullptr && *custom != '\0' ? custom : fallback;
}

// Builds a new string instead of editing in place, so text just inserted from `to` is never
// searched again. Replacing "a" with "aa" in "aa" gives "aaaa" and stops. An empty `from` returns
// at once, since it would match at every position.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    if (from.empty()) return;
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    for (;;) {
        const std::size_t hit = text.find(from, at);
        if (hit == std::string::npos) break;
        out.append(text, at, hit - at);
        out += to;
        at = hit + from.size();
    }
    out.append(text, at, std::string::npos);
    text = std::move(out);
}

// Lower-cased text after the last dot: "Deck.Final.PPTX" gives "pptx", and a name with no dot or
// ending in a dot gives an empty extension.
std::string extension_of(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    return ascii::lower(name.substr(dot + 1));
}

// Whether an extension may stand in an attachment name (1 to 8 letters or digits).
bool plain_extension(std::string_view ext) {
    // Bytes are cast to unsigned char before isalnum, so bytes above 127 never reach it as
    // negative values.
    return !ext.empty() && ext.size() <= 8 &&
           std::all_of(ext.begin(), ext.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// Drops everything from each '<' to the next '>' and keeps the rest as it is. Entities such as
// &amp; stay undecoded, and a stray '>' is dropped too.
std::string strip_tags(std::string_view html) {
    std::string out;
    bool in_tag = false;
    for (char c : html) {
        if (c == '<') in_tag = true;
        else if (c == '>') in_tag = false;
        else if (!in_tag) out += c;
    }
    return out;
}

// Offsets are found in the lower-cased copy, so "<STYLE" matches too, but text is copied from
// `html`; this relies on lowering keeping every byte in place. Each block runs through "</style>"
// (8 characters, hence + 8), and an unclosed block ends the search.
std::string head_styles(std::string_view html) {
    const std::string low = ascii::lower(html);
    std::string styles;
    std::size_t at = 0;
    for (;;) {
        const std::size_t open = low.find("<style", at);
        if (open == std::string::npos) break;
        const std::size_t close = low.find("</style>", open);
        if (close == std::string::npos) break;
        styles.append(html.substr(open, close + 8 - open));
        at = close + 8;
    }
    return styles;
}

// nullopt only when the file cannot be opened; otherwise every byte, read in binary mode.
std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Closing before the check makes a failed final flush count as a write error too.
Result<void> write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) return fail("could not write " + path.filename().string());
    return {};
}

// A launch error, a timeout or a nonzero exit becomes a failure naming the program; for a nonzero
// exit, the step's captured error output is appended.
Result<void> run_step(const std::string& prog, const std::vector<std::string>& args) {
    process::Options options;
    options.limit = STEP_LIMIT;
    // The caller ends this tool once its group stops using the processor, and
    // this wait is part of the group: it looks in seldom enough to count for
    // next to nothing.
    options.poll = STEP_POLL;
    options.own_group = false;
    options.capture_error = true;
    auto outcome = process::run(prog, args, options);
    if (!outcome) return fail(prog + ": " + outcome.error().message);
    if (outcome->timed_out) return fail(prog + " took too long");
    if (outcome->exit_status != 0) return fail(prog + " failed: " + outcome->error_output);
    return {};
}

std::string file_url(const fs::path& path) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : path.string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

// The suite converts the source, reached through a plainly named link, so that
// the files it writes have names the layout can find and rewrite.
Result<fs::path> office_convert(const fs::path& work, const fs::path& source, std::string_view target,
                                std::string_view out_ext) {
    // The link is named "in." plus the source's extension, and the output is looked for as
    // "in.<out_ext>". Linking fails if "in.<ext>" is already in the work folder.
    const fs::path input = work / ("in." + extension_of(source.filename().string()));
    std::error_code ec;
    fs::create_symlink(source, input, ec);
    if (ec) return fail("could not link the source: " + ec.message());
    const fs::path out = work / "converted";
    fs::create_directories(out, ec);
    // The profile folder sits inside this run's work folder and is handed to the suite as a file
    // URL.
    auto ran = run_step(program("TESSEL_SOFFICE", "soffice"),
                        {"--headless", "--norestore", "--nologo", "--nolockcheck",
                         "-env:UserInstallation=" + file_url(work / "profile"), "--convert-to", std::string(target),
                         "--outdir", out.string(), input.string()});
    if (!ran) return std::unexpected(ran.error());
    // The output is expected under the input's stem in converted/. A clean exit with no such
    // regular file still fails.
    const fs::path written = out / ("in." + std::string(out_ext));
    if (!fs::is_regular_file(written, ec)) return fail("the office suite wrote nothing");
    return written;
}

enum class Family { Deck, Document, Workbook, None };

// Expects an extension already lower-cased, as extension_of gives it. The iWork extensions join
// the Office formats of the same family, and anything else is None, which write_preview rejects.
Family family(std::string_view ext) {
    if (ext == "ppt" || ext == "pptx" || ext == "key") return Family::Deck;
    if (ext == "doc" || ext == "docx" || ext == "pages") return Family::Document;
    if (ext == "xls" || ext == "xlsx" || ext == "numbers") return Family::Workbook;
    return Family::None;
}

// An iWork package may carry the preview its application saved with it.
std::optional<std::string> saved_preview_pdf(const fs::path& work, const fs::path& source) {
    const fs::path target = work / "saved.pdf";
    // Tries the two member names in order. The shell redirects `unzip -p`'s output into saved.pdf.
    // The program and paths arrive as $0 to $3 instead of being pasted into the command, so spaces
    // or quotes in them stay intact.
    for (const char* member : {"QuickLook/Preview.pdf", "preview.pdf"}) {
        process::Options options;
        options.limit = STEP_LIMIT;
        options.poll = STEP_POLL;
        options.own_group = false;
        auto ran = process::run("/bin/sh",
                                {"-c", "exec \"$0\" -p -- \"$1\" \"$2\" > \"$3\"", program("TESSEL_UNZIP", "unzip"),
                                 source.string(), member, target.string()},
                                options);
        // A failed extract, or a file not starting with "%PDF", moves on to the next name. nullopt
        // after both sends the package to the suite instead.
        if (!ran || ran->exit_status != 0) continue;
        auto bytes = read_file(target);
        if (bytes && bytes->starts_with("%PDF")) return bytes;
    }
    return std::nullopt;
}

// The files the suite wrote beside its page: the page's pictures. Only plain
// files are taken, so nothing reached through a link joins the preview.
std::vector<std::string> pictures_beside(const fs::path& page) {
    std::vector<std::string> pictures;
    std::error_code ec;
    // A listing error ends the loop and keeps what was found so far; the page itself is never
    // counted.
    for (fs::directory_iterator it(page.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code sec;
        if (it->path() != page && it->symlink_status(sec).type() == fs::file_type::regular)
            pictures.push_back(it->path().filename().string());
    }
    return pictures;
}

}  // namespace

// Needs "PNG" at bytes 1 to 3 and "IHDR" at bytes 12 to 15, then reads the width at offset 16 and
// the height at 20 as big-endian 32-bit numbers. For example, bytes 00 00 07 80 at offset 16 give
// a width of 1920. Fewer than 24 bytes gives 0 and 0.
std::pair<std::uint32_t, std::uint32_t> png_size(std::string_view b) {
    if (b.size() < 24 || b.substr(1, 3) != "PNG" || b.substr(12, 4) != "IHDR") return {0, 0};
    auto be32 = [&](std::size_t at) {
        return (std::uint32_t(static_cast<unsigned char>(b[at])) << 24) | (std::uint32_t(static_cast<unsigned char>(b[at + 1])) << 16) |
               (std::uint32_t(static_cast<unsigned char>(b[at + 2])) << 8) | std::uint32_t(static_cast<unsigned char>(b[at + 3]));
    };
    return {be32(16), be32(20)};
}

namespace {

// Renames each picture file to the next attachment number after `first`, and
// rewrites every mention of its old name in the pages.
void rename_pictures(std::vector<File>& pages, const std::vector<std::string>& pictures, std::size_t first,
                     std::vector<std::pair<std::string, std::string>>& renames) {
    std::vector<std::string> sorted = pictures;
    // Longer names first, so a name that holds another is rewritten whole.
    std::sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
        // Names of equal length fall back to name order, so attachment numbers don't depend on the
        // order the folder was listed in.
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
    // Numbering starts after `first`. With `first` at 2, "img_10.png" becomes Attachment3.png and
    // "img_1.png" becomes Attachment4.png. A name whose extension isn't plain gets no number, no
    // rename and no mention rewritten.
    std::size_t n = first;
    for (const auto& name : sorted) {
        const std::string ext = extension_of(name);
        if (!plain_extension(ext)) continue;
        const std::string attachment = "Attachment" + std::to_string(++n) + "." + ext;
        // Every occurrence of the raw name in each page is replaced, not only those in src
        // attributes.
        for (auto& page : pages) replace_all(page.bytes, name, attachment);
        renames.emplace_back(name, attachment);
    }
}

// Returns the text between the '>' closing the body tag and the last "</body>". With no body tag
// it returns the whole html; with no closing tag, or one before the start, it returns everything
// to the end. The view points into `html`.
std::string_view body_of(std::string_view html) {
    const std::string low = ascii::lower(html);
    const std::size_t open = low.find("<body");
    if (open == std::string::npos) return html;
    const std::size_t start = low.find('>', open);
    if (start == std::string::npos) return html;
    std::size_t end = low.rfind("</body>");
    if (end == std::string::npos || end < start) end = html.size();
    return html.substr(start + 1, end - start - 1);
}

}  // namespace

// The page stays whole as Preview.html, so its pictures are numbered from Attachment1.
std::vector<File> layout_document(std::string_view html, const std::vector<std::string>& pictures,
                                  std::vector<std::pair<std::string, std::string>>& renames) {
    std::vector<File> files{{"Preview.html", std::string(html)}};
    rename_pictures(files, pictures, 0, renames);
    return files;
}

std::vector<File> layout_workbook(std::string_view html, const std::vector<std::string>& pictures,
                                  std::vector<std::pair<std::string, std::string>>& renames) {
    // Splits the one page at each anchor whose name starts with "table". Every sheet page gets all
    // the source's style blocks in its head.
    const std::string low = ascii::lower(html);
    const std::string styles = head_styles(html);
    std::vector<File> sheets;
    std::vector<std::string> labels;
    // Sheet pages are numbered in order from Attachment1.html, and labels[i] holds the tab name
    // for sheets[i].
    auto add_sheet = [&](std::string label, std::string_view content) {
        const std::string name = "Attachment" + std::to_string(sheets.size() + 1) + ".html";
        sheets.push_back({name, "<!DOCTYPE html><html><head><meta charset=\"utf-8\">" + styles + "</head><body>" +
                                    std::string(content) + "</body></html>"});
        labels.push_back(std::move(label));
    };
    std::size_t at = 0;
    for (;;) {
        const std::size_t anchor = low.find("<a name=\"table", at);
        if (anchor == std::string::npos) break;
        const std::size_t head_end = low.find("</a>", anchor);
        if (head_end == std::string::npos) break;
        const std::string_view heading = html.substr(anchor, head_end - anchor);
        const std::string heading_low = ascii::lower(heading);
        std::string label;
        // The label is the text inside <em> when the heading has one, else the heading's text
        // after its first '>'. For example, `<a name="table0"><h1>Sheet <em>Costs</em></h1>` gives
        // "Costs".
        if (const auto em = heading_low.find("<em>"); em != std::string::npos) {
            const auto em_end = heading_low.find("</em>", em);
            label = strip_tags(heading.substr(em + 4, em_end == std::string::npos ? std::string_view::npos : em_end - em - 4));
        } else {
            label = strip_tags(heading.substr(heading.find('>') + 1));
        }
        // A sheet runs from just after "</a>" to whichever comes first: the next "<!-- ****"
        // comment or the next table anchor. Failing both it ends at "</body>", else at the page's
        // end. The next search starts at that end.
        std::size_t end = low.find("<!-- ****", head_end);
        const std::size_t next = low.find("<a name=\"table", head_end);
        if (end == std::string::npos || (next != std::string::npos && next < end)) end = next;
        if (end == std::string::npos) end = low.find("</body>", head_end);
        if (end == std::string::npos) end = html.size();
        add_sheet(std::move(label), html.substr(head_end + 4, end - head_end - 4));
        at = end;
    }
    // The suite names its sheets only when there are several: a workbook of
    // one sheet is the whole page, still a sheet and not a document.
    if (sheets.empty()) add_sheet({}, body_of(html));
    // Picture numbers follow the sheets: with three sheets, the first picture becomes Attachment4.
    // The renames reach the sheet pages but not the tab strip, which is built afterwards.
    rename_pictures(sheets, pictures, sheets.size(), renames);
    // The tab strip becomes Preview.html and goes first. Each tab is a label div and a link to its
    // sheet page, and the single unnamed sheet gets empty labels.
    std::string strip = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body><div class=\"TabStrip\">";
    for (std::size_t i = 0; i < sheets.size(); ++i)
        strip += "<div class=\"TabHeader\">" + labels[i] + "</div><a href=\"" + sheets[i].name + "\">" + labels[i] + "</a>";
    strip += "</div></body></html>";
    sheets.insert(sheets.begin(), File{"Preview.html", std::move(strip)});
    return sheets;
}

std::vector<File> layout_deck(const std::vector<Picture>& slides, double scale,
                              std::vector<std::pair<std::string, std::string>>& renames) {
    // Slide size in CSS pixels is the first slide's PNG size divided by `scale`: 1920×1080 at 1.5
    // gives 1280×720. With no slides, a scale of zero or less, or an unread size, the slides get
    // no fixed size.
    std::uint32_t width = 0, height = 0;
    if (!slides.empty() && scale > 0) {
        width = static_cast<std::uint32_t>(std::lround(slides.front().width / scale));
        height = static_cast<std::uint32_t>(std::lround(slides.front().height / scale));
    }
    std::string page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>";
    if (width > 0 && height > 0)
        page += "div.slide{width:" + std::to_string(width) + "px;height:" + std::to_string(height) + "px}";
    page += "div.slide img{display:block;width:100%;height:100%}</style></head><body>";
    std::size_t n = 0;
    // Slides keep the order given, from Attachment1.png, and each rename names the drawn file it
    // replaces.
    for (const auto& slide : slides) {
        const std::string attachment = "Attachment" + std::to_string(++n) + ".png";
        renames.emplace_back(slide.name, attachment);
        page += "<div class=\"slide\"><img src=\"" + attachment + "\" alt=\"\"></div>";
    }
    page += "</body></html>";
    return {{"Preview.html", std::move(page)}};
}

// Points at Attachment1.pdf, which write_preview writes into the layout folder before calling
// this.
File layout_pdf_page() {
    return {"Preview.html", "<!DOCTYPE html><html><body><img src=\"Attachment1.pdf\"></body></html>"};
}

Result<void> write_preview(const fs::path& out_given, const fs::path& source_given) {
    // The suite reads its profile as a file URL and the link to the source is
    // followed from its own folder: both need absolute paths.
    std::error_code aec;
    const fs::path out = fs::absolute(out_given, aec);
    const fs::path source = fs::absolute(source_given, aec);
    if (aec) return fail("could not resolve the paths: " + aec.message());
    // The family is judged from the extension alone, and an unknown one fails before any folder is
    // made.
    const std::string ext = extension_of(source.filename().string());
    const Family fam = family(ext);
    if (fam == Family::None) return fail("not a deck, document or workbook");
    // The caller cuts the network off; run by any other way, the tool would let
    // the suite fetch what the document links to, so it stops here.
    if (!offline::network_cut_off()) return fail(offline::NO_ISOLATION);
    const fs::path work = out / "work";
    const fs::path layout = work / "layout";
    std::error_code ec;
    fs::create_directories(layout, ec);
    if (ec) return fail("could not make the work folder: " + ec.message());

    // Writes the pages, moves each produced file into layout under its attachment name, then
    // renames layout to "<stem>.qlpreview" in `out` (report.docx gives report.qlpreview). The
    // first failure is returned and leaves what was done so far.
    auto place = [&](const std::vector<File>& files,
                     const std::vector<std::pair<fs::path, std::string>>& moves) -> Result<void> {
        for (const auto& file : files)
            if (auto w = write_file(layout / file.name, file.bytes); !w) return w;
        for (const auto& [from, name] : moves) {
            fs::rename(from, layout / name, ec);
            if (ec) return fail("could not move " + name + ": " + ec.message());
        }
        fs::rename(layout, out / (source.stem().string() + ".qlpreview"), ec);
        if (ec) return fail("could not finish the preview folder: " + ec.message());
        return {};
    };

    // Only iWork extensions look for a saved PDF; without one they go to the suite like the rest
    // of their family.
    if (ext == "key" || ext == "pages" || ext == "numbers") {
        if (auto pdf = saved_preview_pdf(work, source)) {
            if (auto w = write_file(layout / "Attachment1.pdf", *pdf); !w) return w;
            return place({layout_pdf_page()}, {});
        }
    }

    // The renames name files beside the converted page, so each is moved from converted/ into
    // layout.
    if (fam == Family::Document) {
        auto html = office_convert(work, source, "html:HTML (StarWriter)", "html");
        if (!html) return std::unexpected(html.error());
        const auto text = read_file(*html);
        if (!text) return fail("could not read the converted page");
        std::vector<std::pair<std::string, std::string>> renames;
        auto files = layout_document(*text, pictures_beside(*html), renames);
        std::vector<std::pair<fs::path, std::string>> moves;
        for (const auto& [from, to] : renames) moves.emplace_back(html->parent_path() / from, to);
        return place(files, moves);
    }
    if (fam == Family::Workbook) {
        auto html = office_convert(work, source, "html:HTML (StarCalc)", "html");
        if (!html) return std::unexpected(html.error());
        const auto text = read_file(*html);
        if (!text) return fail("could not read the converted page");
        // The pictures placed on a sheet are written beside the page, as for a
        // document; without them a sheet shows an empty frame where each was.
        std::vector<std::pair<std::string, std::string>> renames;
        auto files = layout_workbook(*text, pictures_beside(*html), renames);
        std::vector<std::pair<fs::path, std::string>> moves;
        for (const auto& [from, to] : renames) moves.emplace_back(html->parent_path() / from, to);
        return place(files, moves);
    }

    // Decks are the only family left here. The PDF is drawn with the prefix drawn/s, and the loop
    // below takes only files named "s-<number>.png".
    auto pdf = office_convert(work, source, "pdf:impress_pdf_Export", "pdf");
    if (!pdf) return std::unexpected(pdf.error());
    // 144 dots per inch: two device pixels for every point, 1.5 per CSS pixel.
    constexpr double SCALE = 1.5;
    const fs::path drawn = work / "drawn";
    fs::create_directories(drawn, ec);
    if (auto ran = run_step(program("TESSEL_PDFTOPPM", "pdftoppm"), {"-png", "-r", "144", pdf->string(), (drawn / "s").string()});
        !ran)
        return ran;
    // Sorting by the parsed number puts s-10 after s-9, where name order would not; atoi stops at
    // the dot.
    std::vector<std::pair<int, fs::path>> numbered;
    for (fs::directory_iterator it(drawn, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with("s-") || !name.ends_with(".png")) continue;
        numbered.emplace_back(std::atoi(name.c_str() + 2), it->path());
    }
    std::sort(numbered.begin(), numbered.end());
    // A PDF that drew no slides fails here instead of giving an empty preview.
    if (numbered.empty()) return fail("the deck has no slides to draw");
    std::vector<Picture> pictures;
    for (const auto& [index, path] : numbered) {
        // Only the 24 header bytes png_size needs are read. A short read passes a shorter view, so
        // a truncated file gets 0 and 0.
        std::ifstream in(path, std::ios::binary);
        char header[24] = {};
        in.read(header, sizeof header);
        const auto [w, h] = png_size(std::string_view(header, static_cast<std::size_t>(in.gcount())));
        pictures.push_back({path.filename().string(), w, h});
    }
    std::vector<std::pair<std::string, std::string>> renames;
    auto files = layout_deck(pictures, SCALE, renames);
    std::vector<std::pair<fs::path, std::string>> moves;
    // The drawn PNGs are moved out of drawn/ under their attachment names.
    for (const auto& [from, to] : renames) moves.emplace_back(drawn / from, to);
    return place(files, moves);
}

}  // namespace tessel::office::preview_tool

// Previews and conversion through the real office suite: a first and a cached
// preview of a 30-slide deck and a 20-page document, and a conversion, beside
// the suite starting on an empty document (the reference run), so the figures
// show how much of each is the suite starting and how much is the work.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/process.hpp"
#include "office/convert.hpp"
#include "quicklook/preview.hpp"

namespace fs = std::filesystem;
using namespace tessel;
using Clock = std::chrono::steady_clock;

namespace {

// Seconds elapsed on the steady clock as a fraction, so a run of 1500 ms reads as 1.5.
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Builds a flat ODF presentation with one page per slide, named s1 to sN, each holding a single
// text frame. A slide count of 0 or less gives a presentation with no pages.
std::string deck(int slides) {
    std::string x = R"(<?xml version="1.0" encoding="UTF-8"?><office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.presentation"><office:body><office:presentation>)";
    for (int i = 1; i <= slides; ++i)
        x += "<draw:page draw:name=\"s" + std::to_string(i) + "\"><draw:frame svg:x=\"2cm\" svg:y=\"2cm\" svg:width=\"24cm\" svg:height=\"10cm\"><draw:text-box><text:p>Slide " +
             std::to_string(i) + ": Thermodynamics</text:p><text:p>Energy is conserved; entropy never falls in a closed system.</text:p></draw:text-box></draw:frame></draw:page>";
    return x + "</office:presentation></office:body></office:document>";
}

// Each page is a level-1 heading in style B, whose paragraph properties force a page break before
// it, followed by six long paragraphs. A page count of 0 leaves the body empty, which is how the
// reference document is made.
std::string document(int pages) {
    std::string x = R"(<?xml version="1.0" encoding="UTF-8"?><office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.text"><office:automatic-styles><style:style style:name="B" style:family="paragraph"><style:paragraph-properties fo:break-before="page"/></style:style></office:automatic-styles><office:body><office:text>)";
    for (int i = 1; i <= pages; ++i) {
        x += "<text:h text:style-name=\"B\" text:outline-level=\"1\">Chapter " + std::to_string(i) + "</text:h>";
        for (int p = 0; p < 6; ++p)
            x += "<text:p>The mitochondria is the powerhouse of the cell, and this paragraph says so at some length so that the page fills with words.</text:p>";
    }
    return x + "</office:text></office:body></office:document>";
}

// Writes the XML to dir/name and runs the installed converter headless, with its user profile kept
// inside dir and a three-minute limit. The converted file lands in dir/Tessel. It returns true
// only when the process ran and exited with status 0.
bool make(const fs::path& dir, const std::string& name, const std::string& xml, const char* to) {
    std::ofstream(dir / name) << xml;
    process::Options o;
    o.limit = std::chrono::minutes(3);
    auto ran = process::run(office::installed_converter().program,
                            {"--headless", "--norestore", "-env:UserInstallation=file://" + (dir / "profile").string(), "--convert-to", to,
                             "--outdir", (dir / "Tessel").string(), (dir / name).string()},
                            o);
    return ran && ran->exit_status == 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The first argument, if any, names the preview program; otherwise tessel-preview is used.
    const std::string tool = argc > 1 ? argv[1] : "tessel-preview";
    std::string pattern = (fs::temp_directory_path() / "tessel-bench-previews-XXXXXX").string();
    // mkdtemp rewrites the trailing Xs inside the string's own buffer, which is why pattern is a
    // mutable string.
    const fs::path dir = ::mkdtemp(pattern.data());
    fs::create_directories(dir / "Tessel");
    // The conversions produce Lecture.pptx, Notes.docx and Empty.docx in dir/Tessel, the names
    // every later run uses. If any of them fails, the program exits 0 after cleaning up, so a
    // machine without the suite does not count as a failure.
    if (!make(dir, "Lecture.fodp", deck(30), "pptx") || !make(dir, "Notes.fodt", document(20), "docx") ||
        !make(dir, "Empty.fodt", document(0), "docx")) {
        std::puts("the office suite is not available: nothing measured");
        fs::remove_all(dir);
        return 0;
    }
    // The application's own limits, so a busy machine shows whether they hold.
    quicklook::Tool preview_tool;
    preview_tool.program = tool;
    office::Converter suite = office::installed_converter();

    std::printf("%-44s %10s\n", "run", "seconds");
    auto t = Clock::now();
    // The empty document's preview is timed first; every later ratio divides by this figure.
    auto empty = quicklook::quicklook_preview_in("Empty.docx", dir / "Tessel", dir / "cache", preview_tool);
    const double reference = seconds_since(t);
    std::printf("%-44s %10.3f  (reference: the suite starting on an empty document)\n", "preview, empty document", reference);

    // Each file is previewed twice against the same cache folder. The second call is the cached
    // run, so warm is expected to be far below cold.
    for (const char* rel : {"Lecture.pptx", "Notes.docx"}) {
        t = Clock::now();
        auto first = quicklook::quicklook_preview_in(rel, dir / "Tessel", dir / "cache", preview_tool);
        const double cold = seconds_since(t);
        t = Clock::now();
        auto again = quicklook::quicklook_preview_in(rel, dir / "Tessel", dir / "cache", preview_tool);
        const double warm = seconds_since(t);
        if (!first || !again) {
            // Reports whichever call failed: first's error when first failed, otherwise again's.
            std::printf("%s: %s\n", rel, (first ? again : first).error().message.c_str());
            continue;
        }
        // Total preview size is the sum of all page sizes, shown in MiB; for example, 3145728
        // bytes prints as 3.0.
        std::size_t bytes = 0;
        for (const auto& p : first->pages) bytes += p.size();
        std::printf("%-44s %10.3f  (%zu pages, %.1f MiB; %.2fx the reference)\n", (std::string("first preview, ") + rel).c_str(), cold,
                    first->pages.size(), bytes / 1048576.0, cold / reference);
        std::printf("%-44s %10.3f  (%.0fx faster than the first)\n", (std::string("cached preview, ") + rel).c_str(), warm, cold / warm);
    }
    // Each converted file is turned into PDF twice in the same output folder. The second timing
    // shows what a repeated conversion costs.
    for (const char* name : {"Empty.docx", "Lecture.pptx", "Notes.docx"}) {
        t = Clock::now();
        auto pdf = office::office_to_pdf_in((dir / "Tessel" / name).string(), dir / "Tessel", suite);
        const double s = seconds_since(t);
        // On success the trailing column is an empty string; on failure it holds the error
        // message.
        std::printf("%-44s %10.3f  %s\n", (std::string("conversion, ") + name).c_str(), s, pdf ? "" : pdf.error().message.c_str());
        t = Clock::now();
        auto reused = office::office_to_pdf_in((dir / "Tessel" / name).string(), dir / "Tessel", suite);
        std::printf("%-44s %10.3f\n", (std::string("conversion reused, ") + name).c_str(), seconds_since(t));
    }
    (void)empty;
    // Removes the whole temporary tree, including the profile, the cache and every converted file.
    fs::remove_all(dir);
    return 0;
}

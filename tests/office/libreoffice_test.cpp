// The real office suite, headless: documents the tests make themselves are
// previewed through tessel-preview and converted to PDF. Slow (each run starts
// the suite), so these few cases cover the paths and nothing more.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "core/offline.hpp"
#include "core/process.hpp"
#include "office/convert.hpp"
#include "quicklook/folder.hpp"  // tests/quicklook
#include "quicklook/preview.hpp"

namespace tessel::office {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quicklook::testing::Folder;

// A flat text document that the suite itself turns into Notes.docx in SetUpTestSuite. Its sentence
// holds the word the document preview is searched for.
constexpr const char* DOCUMENT = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.text">
<office:body><office:text><text:h text:outline-level="1">Cell biology</text:h><text:p>The mitochondria is the powerhouse.</text:p></office:text></office:body></office:document>)";

// Two sheets. The first sheet's name carries an escaped ampersand, so the preview's label "Marks &
// grades" shows that names come back unescaped.
constexpr const char* WORKBOOK = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:body><office:spreadsheet>
<table:table table:name="Marks &amp; grades"><table:table-row><table:table-cell><text:p>BIOL1001</text:p></table:table-cell><table:table-cell office:value-type="float" office:value="78"><text:p>78</text:p></table:table-cell></table:table-row></table:table>
<table:table table:name="Second"><table:table-row><table:table-cell><text:p>Hello</text:p></table:table-cell></table:table-row></table:table>
</office:spreadsheet></office:body></office:document>)";

// Two pages, each with one text frame. The converted deck must preview as two slides wider than
// they are tall.
constexpr const char* DECK = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.presentation">
<office:body><office:presentation>
<draw:page draw:name="one"><draw:frame svg:x="2cm" svg:y="2cm" svg:width="20cm" svg:height="3cm"><draw:text-box><text:p>Slide one</text:p></draw:text-box></draw:frame></draw:page>
<draw:page draw:name="two"><draw:frame svg:x="2cm" svg:y="2cm" svg:width="20cm" svg:height="3cm"><draw:text-box><text:p>Slide two</text:p></draw:text-box></draw:frame></draw:page>
</office:presentation></office:body></office:document>)";

// Asks the shell whether the program named by TESSEL_SOFFICE, or "soffice" when that is unset, can
// be found. A shell that fails to run also counts as not installed.
bool suite_installed() {
    process::Options o;
    o.limit = 10s;
    auto ran = process::run("/bin/sh", {"-c", "command -v \"${TESSEL_SOFFICE:-soffice}\""}, o);
    return ran && ran->exit_status == 0;
}

// One Folder is shared by every test, because making the files starts the suite three times. dir
// stays null when the suite is missing, and SetUp then skips each test.
class LibreOffice : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!suite_installed()) return;
        dir = new Folder();
        fs::create_directories(dir->path() / "Tessel/Unit");
        dir->write("made/Notes.fodt", DOCUMENT);
        dir->write("made/Marks.fods", WORKBOOK);
        dir->write("made/Lecture.fodp", DECK);
        // Starts like a zip package but holds no document, so the suite cannot open it.
        dir->write("Tessel/Unit/Broken.docx", "PK\x03\x04 this is not a document at all");
        fs::copy_file(fs::path(TESSEL_FIXTURES) / "picture-sheet.xlsx", dir->path() / "Tessel/Unit/Plot.xlsx");
        // The suite itself writes the Office files the tests read.
        const std::pair<const char*, const char*> made[] = {
            {"Notes.fodt", "docx"}, {"Marks.fods", "xlsx"}, {"Lecture.fodp", "pptx"}};
        // Each flat file is converted by the suite into Tessel/Unit, with one profile folder for
        // all three runs. 180 s covers a cold start. A failed ASSERT here only leaves this
        // function.
        for (const auto& [from, to] : made) {
            process::Options o;
            o.limit = 180s;
            auto ran = process::run(installed_converter().program,
                                    {"--headless", "--norestore", "-env:UserInstallation=file://" + (dir->path() / "profile").string(),
                                     "--convert-to", to, "--outdir", (dir->path() / "Tessel/Unit").string(),
                                     (dir->path() / "made" / from).string()},
                                    o);
            ASSERT_TRUE(ran && ran->exit_status == 0) << from;
        }
    }
    // delete on a null dir does nothing, so teardown also works after setup returned early.
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    void SetUp() override {
        if (!dir) GTEST_SKIP() << "the office suite is not installed";
    }
    static fs::path root() { return dir->path() / "Tessel"; }
    // rel is taken relative to root(). The cache is shared by every preview in the suite, and the
    // Tool keeps its default limits apart from the program.
    static Result<quicklook::Preview> preview(std::string_view rel) {
        // The application's own limits: a cold start on a busy machine must fit in them.
        quicklook::Tool tool;
        tool.program = TESSEL_PREVIEW_PROGRAM;
        return quicklook::quicklook_preview_in(rel, root(), dir->path() / "cache", tool);
    }
    static inline Folder* dir = nullptr;
};

TEST_F(LibreOffice, DocumentsWorkbooksAndDecksPreviewAsTheirOwnKind) {
    auto doc = preview("Unit/Notes.docx");
    ASSERT_TRUE(doc) << doc.error().message;
    EXPECT_EQ(doc->kind, quicklook::PreviewKind::Document);
    ASSERT_EQ(doc->pages.size(), 1u);
    EXPECT_NE(doc->pages[0].find("mitochondria"), std::string::npos);

    auto book = preview("Unit/Marks.xlsx");
    ASSERT_TRUE(book) << book.error().message;
    EXPECT_EQ(book->kind, quicklook::PreviewKind::Sheet);
    // Sheet labels come in workbook order.
    EXPECT_EQ(book->labels, (std::vector<std::string>{"Marks & grades", "Second"}));
    ASSERT_EQ(book->pages.size(), 2u);
    EXPECT_NE(book->pages[0].find("BIOL1001"), std::string::npos);

    auto deck = preview("Unit/Lecture.pptx");
    ASSERT_TRUE(deck) << deck.error().message;
    EXPECT_EQ(deck->kind, quicklook::PreviewKind::Slides);
    EXPECT_EQ(deck->pages.size(), 2u);
    // The deck carries a page size, and its slides are landscape.
    ASSERT_TRUE(deck->width && deck->height);
    EXPECT_GT(*deck->width, *deck->height);
    EXPECT_NE(deck->pages[1].find("data:image/png;base64,"), std::string::npos);

    // One sheet with a chart pasted on it as a picture: still a sheet, and the
    // picture comes inlined into the page rather than left behind.
    auto plot = preview("Unit/Plot.xlsx");
    ASSERT_TRUE(plot) << plot.error().message;
    EXPECT_EQ(plot->kind, quicklook::PreviewKind::Sheet);
    ASSERT_EQ(plot->pages.size(), 1u);
    EXPECT_EQ(plot->labels.size(), 1u);
    EXPECT_NE(plot->pages[0].find("81"), std::string::npos);
    EXPECT_NE(plot->pages[0].find("src=\"data:image/png;base64,"), std::string::npos) << plot->pages[0];

    // A file the suite cannot open: the sentence, and no entry left for it.
    auto broken = preview("Unit/Broken.docx");
    EXPECT_EQ(broken.error().message, quicklook::COULD_NOT_PREVIEW);
    int entries = 0;
    // Four previews succeeded and each left a directory with preview.json. The total entry count
    // is also four, so the broken file left no directory of its own.
    for (const auto& e : fs::directory_iterator(dir->path() / "cache/ql")) entries += fs::exists(e.path() / "preview.json");
    EXPECT_EQ(entries, 4);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir->path() / "cache/ql"), fs::directory_iterator()), 4);
}

// A suite that hangs at its start, behind the real preview tool and its
// network cut: the run is ended once it has stalled, and the suite with it.
TEST(HangingSuite, IsEndedWithTheTimeOutSentence) {
    Folder dir;
    const fs::path pid_file = dir / "soffice.pid";
    // The script records its own pid and then execs sleep, so the recorded pid is the process that
    // must be ended.
    const fs::path soffice = dir.script("soffice", "echo $$ > '" + pid_file.string() + "'\nexec sleep 600\n");
    dir.write("Tessel/Unit/Notes.docx", "PK\x03\x04 never opened");
    ::setenv("TESSEL_SOFFICE", soffice.c_str(), 1);
    quicklook::Tool tool;
    tool.program = TESSEL_PREVIEW_PROGRAM;
    // The overall limit cannot end this run within the test; only the 2 s stall limit can.
    tool.limit = 600s;  // far beyond the test: only the stall ends this run
    tool.stall_limit = 2s;
    auto p = quicklook::quicklook_preview_in("Unit/Notes.docx", dir / "Tessel", dir / "cache", tool);
    ::unsetenv("TESSEL_SOFFICE");
    // Without network isolation the preview tool refuses before starting anything, so there is
    // nothing to check.
    if (!p && p.error().message == offline::NO_ISOLATION) GTEST_SKIP() << "the network cannot be cut off here";
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error().message, quicklook::TOOK_TOO_LONG);
    std::string pid;
    std::ifstream(pid_file) >> pid;
    ASSERT_FALSE(pid.empty()) << "the fake suite never started";
    // Gone, or a zombie nobody has reaped yet: either way no longer running.
    for (int i = 0; i < 100; ++i) {
        std::ifstream stat_file("/proc/" + pid + "/stat");
        std::string line;
        if (!std::getline(stat_file, line)) break;
        const auto state = line.substr(line.rfind(')') + 2, 1);
        if (state == "Z" || state == "X") break;
        ASSERT_LT(i, 99) << "the suite is still running";
        std::this_thread::sleep_for(20ms);
    }
    // A stalled run leaves no cache entry: "cache/ql" is either absent or empty.
    EXPECT_FALSE(fs::exists(dir / "cache/ql") && !fs::is_empty(dir / "cache/ql"));
}

// The docx and pptx are converted at once, then the xlsx alone. Each result must be "<source
// name>.pdf" in Unit/_converted and start with "%PDF-".
TEST_F(LibreOffice, TwoConversionsAtOnceBothSucceed) {
    Converter suite = installed_converter();
    suite.limit = 180s;
    const std::string names[] = {"Notes.docx", "Marks.xlsx", "Lecture.pptx"};
    Result<std::string> out[3];
    {
        std::thread a([&] { out[0] = office_to_pdf_in((root() / "Unit" / names[0]).string(), root(), suite); });
        std::thread b([&] { out[2] = office_to_pdf_in((root() / "Unit" / names[2]).string(), root(), suite); });
        a.join();
        b.join();
    }
    out[1] = office_to_pdf_in((root() / "Unit" / names[1]).string(), root(), suite);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(out[i]) << names[i] << ": " << out[i].error().message;
        EXPECT_EQ(fs::path(*out[i]).filename(), names[i] + ".pdf");
        EXPECT_EQ(dir->read("Tessel/Unit/_converted/" + names[i] + ".pdf").substr(0, 5), "%PDF-");
    }
    auto broken = office_to_pdf_in((root() / "Unit/Broken.docx").string(), root(), suite);
    EXPECT_EQ(broken.error().message, no_application());
    // The broken file's failure leaves no PDF, so "_converted" holds exactly the three good
    // results.
    std::vector<std::string> converted;
    for (const auto& e : fs::directory_iterator(root() / "Unit/_converted")) converted.push_back(e.path().filename().string());
    std::sort(converted.begin(), converted.end());
    EXPECT_EQ(converted, (std::vector<std::string>{"Lecture.pptx.pdf", "Marks.xlsx.pdf", "Notes.docx.pdf"}));
}

}  // namespace
}  // namespace tessel::office

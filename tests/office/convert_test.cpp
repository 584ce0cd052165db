// "office_to_pdf" with a scripted office suite written at test time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "office/convert.hpp"
#include "quicklook/folder.hpp"  // tests/quicklook

namespace tessel::office {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quicklook::testing::Folder;

// Behaves as the suite does: writes "<stem>.pdf" into the folder after
// "--outdir" for the source given last, and logs its arguments.
constexpr const char* SUITE = R"(
out=""; prev=""; for a in "$@"; do [ "$prev" = "--outdir" ] && out="$a"; prev="$a"; src="$a"; done
printf '%s\n' "$@" >> "$(dirname "$0")/log"
name=$(basename "$src"); stem="${name%.*}"
)";

// Each test gets a fresh Folder whose notes root "Tessel" holds one deck at "Week 3/Week 3.pptx".
// TMPDIR is pointed at the folder's own "tmp", so leftovers() can tell whether a run's scratch
// profile was removed.
class Convert : public ::testing::Test {
protected:
    void SetUp() override {
        root = dir / "Tessel";
        fs::create_directories(root / "Week 3");
        dir.write("Tessel/Week 3/Week 3.pptx", "deck");
        // Scratch profiles go to this test's own temporary folder.
        fs::create_directories(dir / "tmp");
        ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    }
    // The script is SUITE followed by body. SUITE sets out, src and stem and logs the arguments,
    // so body only decides what lands in "$out/$stem.pdf" and how the script exits. In a body,
    // printf '%%PDF-1.4' writes "%PDF-1.4".
    Converter suite(std::string_view name, std::string_view body) const {
        Converter c;
        c.program = dir.script(name, std::string(SUITE) + std::string(body)).string();
        return c;
    }
    // SUITE logs one argument per line and each start passes "--convert-to" once, so counting
    // those lines counts how many times the suite was started.
    int runs() const {
        std::ifstream in(dir / "log");
        int n = 0;
        std::string line;
        while (std::getline(in, line)) n += line == "--convert-to";
        return n;
    }
    Result<std::string> convert(const fs::path& path, const Converter& c) const { return office_to_pdf_in(path.string(), root, c); }
    // True if a ".part" file remains anywhere in the folder, or if TMPDIR still holds anything (a
    // profile folder that was not removed).
    bool leftovers() const {
        for (const auto& e : fs::recursive_directory_iterator(dir.path()))
            if (e.path().filename().string().ends_with(".part")) return true;
        return !fs::is_empty(dir / "tmp");
    }

    Folder dir;
    fs::path root;
};

// Case does not matter. A name with no dot ("xlsx"), an empty extension ("a.") or a PDF gets no
// family. converted_path keeps the whole source name and adds ".pdf" inside a "_converted" folder
// beside the source. A path holding the byte 0xFF is refused with NOT_IN_NOTES.
TEST(Family, ByExtensionInAnyCase) {
    const struct {
        const char* name;
        std::optional<Family> family;
    } cases[] = {
        {"a.PPTX", Family::Deck},        {"a.key", Family::Deck},          {"a.ppt", Family::Deck},
        {"a.docx", Family::Document},    {"a.Pages", Family::Document},    {"a.doc", Family::Document},
        {"a.xlsm", Family::Workbook},    {"a.numbers", Family::Workbook},  {"a.xls", Family::Workbook},
        {"a.pdf", std::nullopt},         {"xlsx", std::nullopt},           {"a.", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(family_of(c.name), c.family) << c.name;
    EXPECT_EQ(converted_path("/n/Week 3/Week 3.pptx"), fs::path("/n/Week 3/_converted/Week 3.pptx.pdf"));
    EXPECT_EQ(converted_path("/n/bad\xFF.pptx").error().message, NOT_IN_NOTES);
}

TEST_F(Convert, WritesThePdfBesideTheSourceAndReusesItWhileItIsNotOlder) {
    const Converter c = suite("suite.sh", "printf '%%PDF-1.4' > \"$out/$stem.pdf\"\n");
    const fs::path source = root / "Week 3/Week 3.pptx";
    auto pdf = convert(source, c);
    ASSERT_TRUE(pdf) << pdf.error().message;
    // The returned path is compared with the canonical folder, so the result comes back canonical.
    const fs::path expected = fs::canonical(root / "Week 3") / "_converted" / "Week 3.pptx.pdf";
    EXPECT_EQ(*pdf, expected.string());
    EXPECT_EQ(dir.read("Tessel/Week 3/_converted/Week 3.pptx.pdf"), "%PDF-1.4");
    EXPECT_EQ(runs(), 1);
    EXPECT_FALSE(leftovers());
    // Each run has a user profile of its own.
    std::ifstream log(dir / "log");
    std::string line;
    bool profile = false;
    while (std::getline(log, line)) profile |= line.starts_with("-env:UserInstallation=file://" + (dir / "tmp").string());
    EXPECT_TRUE(profile);

    // The same time as the source: reused without running anything.
    fs::last_write_time(expected, fs::last_write_time(source));
    EXPECT_EQ(convert(source, c), expected.string());
    EXPECT_EQ(runs(), 1);
    // A second older: converted again.
    fs::last_write_time(expected, fs::last_write_time(source) - 1s);
    EXPECT_EQ(convert(source, c), expected.string());
    EXPECT_EQ(runs(), 2);

    // A workbook with macros converts too.
    dir.write("Tessel/Marks.xlsm", "book");
    EXPECT_TRUE(convert(root / "Marks.xlsm", c));
}

// A relative path, a path through "..", a file outside the root and a missing file all give
// NOT_IN_NOTES; a non-office file inside the root gives NOT_CONVERTIBLE. With no root at all the
// answer is NOT_IN_NOTES too. runs() of 0 and no "_converted" folder show that a refusal starts
// nothing.
TEST_F(Convert, ARefusalTouchesNothing) {
    const Converter c = suite("suite.sh", "printf '%%PDF' > \"$out/$stem.pdf\"\n");
    dir.write("Tessel/notes.md", "x");
    dir.write("outside.pptx", "x");
    const struct {
        std::string path;
        std::string error;
    } cases[] = {
        {"Week 3/Week 3.pptx", NOT_IN_NOTES},
        {(root / "Week 3/../Week 3/Week 3.pptx").string(), NOT_IN_NOTES},
        {(dir / "outside.pptx").string(), NOT_IN_NOTES},
        {(root / "missing.pptx").string(), NOT_IN_NOTES},
        {(root / "notes.md").string(), NOT_CONVERTIBLE},
    };
    for (const auto& k : cases) EXPECT_EQ(office_to_pdf_in(k.path, root, c).error().message, k.error) << k.path;
    EXPECT_EQ(office_to_pdf_in((root / "Week 3/Week 3.pptx").string(), std::nullopt, c).error().message, NOT_IN_NOTES);
    EXPECT_EQ(runs(), 0);
    EXPECT_FALSE(fs::exists(root / "Week 3/_converted"));
}

TEST_F(Convert, AReusedPdfMustStillLieInsideTheNotesFolder) {
    const Converter c = suite("suite.sh", "printf '%%PDF-fresh' > \"$out/$stem.pdf\"\n");
    dir.write("elsewhere.pdf", "%PDF-elsewhere");
    fs::create_directories(root / "Week 3/_converted");
    // A "_converted" entry that is a link to a file outside the root must not be reused. The suite
    // runs again, a regular file replaces the link, and the link's target keeps its old content.
    fs::create_symlink(dir / "elsewhere.pdf", root / "Week 3/_converted/Week 3.pptx.pdf");
    auto pdf = convert(root / "Week 3/Week 3.pptx", c);
    ASSERT_TRUE(pdf) << pdf.error().message;
    EXPECT_FALSE(fs::is_symlink(*pdf));
    EXPECT_EQ(dir.read("Tessel/Week 3/_converted/Week 3.pptx.pdf"), "%PDF-fresh");
    EXPECT_EQ(dir.read("elsewhere.pdf"), "%PDF-elsewhere");
    EXPECT_EQ(runs(), 1);
}

// Through office_to_pdf_in every case gives the same sentence. run() itself gives a detail:
// WROTE_NO_PDF when the exit is clean but the PDF is missing or empty. Otherwise it gives the
// first non-blank stderr line with the leading space and the "\r" dropped, so "\n first line \r\n"
// gives "first line ". Exit 77 gives no_application(). A failing exit wins over a written PDF
// ("fault").
TEST_F(Convert, EveryFailedRunGivesOneSentenceAndLeavesNothingBehind) {
    const struct {
        const char* body;
        std::string detail;  // what run() says before the command words it for the student
    } cases[] = {
        {"exit 0\n", WROTE_NO_PDF},
        {": > \"$out/$stem.pdf\"\n", WROTE_NO_PDF},
        {"printf '\\n first line \\r\\nsecond\\n' >&2\nexit 1\n", "first line "},
        {"exit 77\n", no_application()},
        {"printf '%%PDF' > \"$out/$stem.pdf\"\nprintf 'fault' >&2\nexit 1\n", "fault"},
    };
    int i = 0;
    for (const auto& k : cases) {
        const Converter c = suite("suite" + std::to_string(++i) + ".sh", k.body);
        // A stale PDF never survives a failed conversion.
        dir.write("Tessel/Week 3/_converted/Week 3.pptx.pdf", "%PDF-stale");
        // The stale PDF is five seconds older than the source, so a conversion is attempted, and
        // after the failure it must be gone.
        fs::last_write_time(root / "Week 3/_converted/Week 3.pptx.pdf", fs::last_write_time(root / "Week 3/Week 3.pptx") - 5s);
        EXPECT_EQ(convert(root / "Week 3/Week 3.pptx", c).error().message, no_application()) << k.body;
        EXPECT_FALSE(fs::exists(root / "Week 3/_converted/Week 3.pptx.pdf")) << k.body;
        EXPECT_FALSE(leftovers()) << k.body;

        fs::create_directories(dir / "out");
        // Builds and runs the request directly, with its own out and profile folders, to see
        // run()'s detail before office_to_pdf_in replaces it.
        Request r = conversion(c, Family::Deck, root / "Week 3/Week 3.pptx", dir / "out", dir / "profile");
        EXPECT_EQ(run(r, dir / "out/Week 3.pdf").error().message, k.detail) << k.body;
        fs::remove_all(dir / "out");
    }
    EXPECT_EQ(no_application(), "No application on this computer could open that file, so it could not be converted");
    Converter missing;
    missing.program = (dir / "no-such-suite").string();
    // A program path that does not exist gives the same sentence.
    EXPECT_EQ(convert(root / "Week 3/Week 3.pptx", missing).error().message, no_application());
}

TEST_F(Convert, AHungSuiteIsStoppedAndItsProfileRemoved) {
    // exec makes the sleep take over the script's process. With a 1 s limit, ending well under 10
    // s shows the run was stopped, and leftovers() shows its profile went with it.
    Converter c = suite("hang.sh", "exec sleep 60\n");
    c.limit = 1s;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(convert(root / "Week 3/Week 3.pptx", c).error().message, no_application());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_FALSE(leftovers());
}

TEST_F(Convert, TwoConversionsMayRunAtOnce) {
    // Each run sleeps 0.3 s, so the two conversions of different sources with one Converter
    // overlap. Both must succeed without sharing leftovers.
    const Converter c = suite("slow.sh", "sleep 0.3\nprintf '%%PDF' > \"$out/$stem.pdf\"\n");
    dir.write("Tessel/Essay.docx", "doc");
    Result<std::string> a, b;
    std::thread first([&] { a = convert(root / "Week 3/Week 3.pptx", c); });
    std::thread second([&] { b = convert(root / "Essay.docx", c); });
    first.join();
    second.join();
    EXPECT_TRUE(a && b);
    EXPECT_FALSE(leftovers());
}

}  // namespace
}  // namespace tessel::office

// Destination confinement on real temporary folders with symbolic links.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/confine.hpp"

namespace fs = std::filesystem;
namespace confine = tessel::confine;
using confine::is_inside;

namespace {

// The exact refusal texts; the tables compare messages word for word, so these must match what
// confine returns.
constexpr const char* REFUSED = "Download destination must be inside your notes folder or the app data folder";
constexpr const char* NOT_IN_NOTES = "That file is not inside your notes folder";

// base/
//   Tessel/            the notes folder
//     Week/  note.md  link.md -> note.md  out -> ../Secret  dangling -> nowhere
//     inlink -> Week  pipe (a FIFO)
//   Tessel Archive/    a sibling whose name starts with the root's name
//   Secret/secret.md
//   appdata/
//   linkroot -> Tessel
class Confine : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name carries the process id and the test name, so concurrent runs and tests
        // each get their own tree; remove_all first clears whatever an earlier crashed run left
        // behind.
        base = fs::temp_directory_path() / ("tessel-confine-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(base);
        fs::create_directories(base / "Tessel" / "Week");
        fs::create_directories(base / "Tessel Archive");
        fs::create_directories(base / "Secret");
        fs::create_directories(base / "appdata");
        write(base / "Tessel" / "note.md");
        write(base / "Tessel Archive" / "a.md");
        write(base / "Secret" / "secret.md");
        // A relative target resolves beside the link, so link.md points at note.md inside Tessel.
        fs::create_symlink("note.md", base / "Tessel" / "link.md");
        fs::create_directory_symlink(base / "Secret", base / "Tessel" / "out");
        // Nothing is made at nowhere, so this link dangles.
        fs::create_symlink(base / "Tessel" / "nowhere", base / "Tessel" / "dangling");
        fs::create_directory_symlink(base / "Tessel", base / "linkroot");
        fs::create_directory_symlink(base / "Tessel" / "Week", base / "Tessel" / "inlink");
        write(base / "Tessel" / "Week" / "w.md");
        ::mkfifo((base / "Tessel" / "pipe").c_str(), 0600);
        tessel_dir = fs::canonical(base / "Tessel");
    }
    void TearDown() override { fs::remove_all(base); }
    static void write(const fs::path& p) { std::ofstream(p) << "# note\n"; }

    fs::path base;
    fs::path tessel_dir;
};

// One row of DestinationTable: the destination and roots handed to confine::folder, the expected
// outcome, and the paths a refusal must leave uncreated.
struct DestCase {
    const char* name;
    std::string dest;                   // relative to base unless absolute_dest is false
    std::vector<std::string> roots;     // relative to base
    std::optional<std::string> expect;  // canonical result relative to base, or nothing when refused
    std::string error;                  // the refusal text when expect is empty
    std::vector<std::string> absent;    // must not exist afterwards (relative to base)
    // When true the destination goes in exactly as written, a relative path with no base in front.
    bool relative_dest = false;
};

}  // namespace

TEST_F(Confine, DestinationTable) {
    // The rows pin the rules. Any dot-dot is refused, even one that would land back inside. Single
    // dots and a trailing separator are accepted, and missing folders are made. Links are judged
    // by where they lead. A missing root is skipped in favour of the others. A refused destination
    // creates nothing, even through a link that leads out. A dangling link in the missing part
    // fails on folder creation instead of being refused, and its target stays unmade.
    const std::vector<DestCase> cases = {
        {"dot-dot naming an existing folder", "Tessel/../Secret", {"Tessel"}, {}, REFUSED, {}},
        {"dot-dot that would stay inside", "Tessel/Week/../Week", {"Tessel"}, {}, REFUSED, {}},
        {"single dot is harmless", "Tessel/./Week", {"Tessel"}, "Tessel/Week", "", {}},
        {"relative destination", "Tessel/Week", {"Tessel"}, {}, REFUSED, {}, true},
        {"the root itself", "Tessel", {"Tessel"}, "Tessel", "", {}},
        {"trailing separator", "Tessel/Week/", {"Tessel"}, "Tessel/Week", "", {}},
        {"missing folders are made", "Tessel/Unit/Lectures/Week 07", {"Tessel"}, "Tessel/Unit/Lectures/Week 07", "", {}},
        {"sibling that starts with the root's name", "Tessel Archive/new", {"Tessel"}, {}, REFUSED,
         {"Tessel Archive/new"}},
        {"root that is a link", "linkroot/New/Sub", {"linkroot"}, "Tessel/New/Sub", "", {}},
        {"folder link leading out", "Tessel/out/new", {"Tessel"}, {}, REFUSED, {"Secret/new"}},
        {"folder link leading out, existing", "Tessel/out", {"Tessel"}, {}, REFUSED, {}},
        {"a file where a folder is expected", "Tessel/note.md/sub", {"Tessel"}, {}, REFUSED, {}},
        {"missing root", "Missing/x", {"Missing"}, {}, REFUSED, {"Missing"}},
        {"no roots at all", "Tessel/Week", {}, {}, REFUSED, {}},
        {"dangling link in the missing part", "Tessel/dangling/sub", {"Tessel"}, {},
         "Couldn't create the download folder (File exists)", {"Tessel/nowhere"}},
        {"folder link that stays inside", "Tessel/inlink/new", {"Tessel"}, "Tessel/Week/new", "", {}},
        {"a FIFO where a folder is expected", "Tessel/pipe", {"Tessel"}, {}, REFUSED, {}},
        {"app data with the download roots", "appdata/files", {"Tessel", "appdata"}, "appdata/files", "", {}},
        {"app data with the notes folder alone", "appdata/other", {"Tessel"}, {}, REFUSED, {"appdata/other"}},
        {"missing root dropped, another kept", "appdata/x", {"Missing", "appdata"}, "appdata/x", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<fs::path> roots;
        for (const auto& r : c.roots) roots.push_back(base / r);
        fs::path dest = c.relative_dest ? fs::path(c.dest) : fs::path(base.string() + "/" + c.dest);
        auto got = confine::folder(dest, roots);
        if (c.expect) {
            // The streamed message is evaluated only when the assertion fails, so got.error() here
            // and *got below are read only when they exist.
            ASSERT_TRUE(got.has_value()) << got.error().message;
            // Expected paths are built on canonical(base) because the temporary folder may itself
            // sit behind a link; the result must be fully resolved.
            EXPECT_EQ(*got, fs::canonical(base) / *c.expect);
            EXPECT_TRUE(fs::is_directory(*got));
        } else {
            ASSERT_FALSE(got.has_value()) << *got;
            EXPECT_EQ(got.error().message, c.error);
        }
        // symlink_status reports a dangling link as existing, so the check also fails if only a
        // link was left behind.
        for (const auto& a : c.absent) EXPECT_FALSE(fs::exists(fs::symlink_status(base / a))) << a;
    }
}

TEST_F(Confine, RefusedOutsideLinkCreatesNothing) {
    // Counts the entries of Secret before and after; a destination through the out link must not
    // make even its first folder there.
    auto before = std::distance(fs::directory_iterator(base / "Secret"), fs::directory_iterator());
    EXPECT_FALSE(confine::folder(base / "Tessel" / "out" / "a" / "b", {base / "Tessel"}));
    EXPECT_EQ(std::distance(fs::directory_iterator(base / "Secret"), fs::directory_iterator()), before);
}

// Containment is decided by whole path components. A shared text prefix such as Tessel Archive
// does not count, a path is inside itself, and every absolute path is inside the root folder.
TEST_F(Confine, InsideIsComponentWise) {
    EXPECT_TRUE(is_inside("/Users/s/Tessel", "/Users/s/Tessel"));
    EXPECT_TRUE(is_inside("/Users/s/Tessel/Week", "/Users/s/Tessel"));
    EXPECT_FALSE(is_inside("/Users/s/Tessel Archive", "/Users/s/Tessel"));
    EXPECT_FALSE(is_inside("/Users/s/TesselX/a", "/Users/s/Tessel"));
    EXPECT_FALSE(is_inside("/Users/s", "/Users/s/Tessel"));
    EXPECT_TRUE(is_inside("/anything", "/"));
}

TEST_F(Confine, ExistingFileTable) {
    struct Case {
        const char* name;
        std::string file;
        std::vector<std::string> roots;
        std::optional<std::string> expect;
    };
    // existing_file accepts only a regular file whose path has no dot-dot, whose last component is
    // not a link, and whose resolved place lies inside a root. Folder links along the way are
    // followed. Every refusal gives the same message.
    const std::vector<Case> cases = {
        {"a note inside", "Tessel/note.md", {"Tessel"}, "Tessel/note.md"},
        {"a dot in the middle", "Tessel/./note.md", {"Tessel"}, "Tessel/note.md"},
        {"through a root that is a link", "linkroot/note.md", {"linkroot"}, "Tessel/note.md"},
        {"dot-dot", "Tessel/Week/../note.md", {"Tessel"}, {}},
        {"a link to a note inside", "Tessel/link.md", {"Tessel"}, {}},
        {"a folder", "Tessel/Week", {"Tessel"}, {}},
        {"a missing file", "Tessel/missing.md", {"Tessel"}, {}},
        {"a file through a folder link leading out", "Tessel/out/secret.md", {"Tessel"}, {}},
        {"a sibling that starts with the root's name", "Tessel Archive/a.md", {"Tessel"}, {}},
        {"a missing root", "Tessel/note.md", {"Missing"}, {}},
        {"a trailing separator", "Tessel/note.md/", {"Tessel"}, {}},
        {"through a folder link that stays inside", "Tessel/inlink/w.md", {"Tessel"}, "Tessel/Week/w.md"},
        {"a FIFO", "Tessel/pipe", {"Tessel"}, {}},
        {"the root itself", "Tessel", {"Tessel"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<fs::path> roots;
        for (const auto& r : c.roots) roots.push_back(base / r);
        auto got = confine::existing_file(base.string() + "/" + c.file, roots);
        if (c.expect) {
            ASSERT_TRUE(got.has_value()) << got.error().message;
            EXPECT_EQ(*got, fs::canonical(base) / *c.expect);
        } else {
            ASSERT_FALSE(got.has_value()) << *got;
            EXPECT_EQ(got.error().message, NOT_IN_NOTES);
        }
    }
    // A relative path is refused even though it names a real note once joined to the root.
    auto relative = confine::existing_file("Tessel/note.md", {base / "Tessel"});
    ASSERT_FALSE(relative);
    EXPECT_EQ(relative.error().message, NOT_IN_NOTES);
}

TEST(ConfineName, RelativeNameTable) {
    struct Case {
        const char* name;
        std::string rel;
        bool accepted;
    };
    // relative_name refuses empty text, a NUL byte, a rooted path, any dot-dot and a leading
    // single dot, while a dot in the middle and a trailing separator pass. The NUL row is built
    // with an explicit length of 9, so the NUL byte and the x after it stay in the string.
    const std::vector<Case> cases = {
        {"a plain name", "note.md", true},
        {"a name in a folder", "Week 1/note.md", true},
        {"a dot in the middle", "Week 1/./note.md", true},
        {"a trailing separator", "Week 1/", true},
        {"empty", "", false},
        {"a NUL", std::string("note.md\0x", 9), false},
        {"rooted", "/etc/passwd", false},
        {"dot-dot first", "../note.md", false},
        {"dot-dot inside", "Week 1/../note.md", false},
        {"dot-dot last", "Week 1/..", false},
        {"a leading dot", "./note.md", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = confine::relative_name(c.rel);
        if (c.accepted) {
            ASSERT_TRUE(got.has_value()) << got.error().message;
            // An accepted name comes back with its text unchanged, dots and separators included.
            EXPECT_EQ(got->string(), c.rel);
        } else {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error().message, NOT_IN_NOTES);
        }
    }
}

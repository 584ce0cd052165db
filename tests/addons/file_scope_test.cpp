/*
 * Tests FileScope, which decides whether a path may be used, built from the manifest's global fs
 * scope, the fixture's folders and a grants file in app data. The tests expand $APPDATA, $DOCUMENT
 * and $OUT into the temporary tree. They then check the allow and deny rules, the refusal wording,
 * link resolution and whole-tree checks. Last come grants added by picks, which restore() reloads
 * from disk.
 */
#include "shell/addons/file_scope.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "support/deep_json.hpp"
#include "manifest/grants.hpp"

namespace tessel::shell::addons::test {
namespace {

class FileScopeTest : public TempHome {
protected:
    // Each call reads the fs scope afresh and points at the same grants file, so a second make()
    // stands for a restart; stored picks stay out until restore().
    FileScope make() { return FileScope(manifest::grants().global_scopes.at("fs"), folders(), app_data / GRANTS_FILE); }
    // Replaces a placeholder only at the start of the text: "$DOCUMENT/Tessel" becomes the
    // documents path plus "/Tessel". Texts such as "relative/settings.json" and "" reach check()
    // unchanged.
    fs::path expand(std::string text) const {
        auto put = [&text](const std::string& var, const fs::path& value) {
            if (text.rfind(var, 0) == 0) text = value.string() + text.substr(var.size());
        };
        put("$APPDATA", app_data);
        put("$DOCUMENT", documents);
        put("$OUT", outside);
        return text;
    }
};

struct PathCase {
    const char* path;
    bool allowed;
};

TEST_F(FileScopeTest, FollowsTheAllowAndDenyLists) {
    FileScope scope = make();
    // App data is allowed as a whole, but its top-level protected files are refused in any letter
    // case, while the same name one folder down is allowed. Under documents only the exact-case
    // Tessel folder is allowed. A path that leaves through '..' is refused even when it comes back
    // inside.
    const PathCase cases[] = {
        {"$APPDATA", true},
        {"$APPDATA/", true},
        {"$APPDATA/settings.json", true},
        {"$APPDATA/ai-use/essay-1.json", true},
        {"$APPDATA/pim.json", false},
        {"$APPDATA/calendar-hosts.json", false},
        {"$APPDATA/pim-capture-1712.png", false},
        {"$APPDATA/pim-capture-.png", false},
        {"$APPDATA/pim-capture-1712.jpg", true},  // only the capture's own name is kept back
        // Letters differing in case are refused too: on a folder that ignores
        // case they name the same protected file.
        {"$APPDATA/Pim.json", false},
        {"$APPDATA/PIM-CAPTURE-1.PNG", false},
        {"$APPDATA/Calendar-Hosts.json", false},
        {"$APPDATA/file-access-grants.json", false},
        {"$APPDATA/sub/pim.json", true},  // the deny entries name the top of the folder only
        {"$DOCUMENT/Tessel", true},
        {"$DOCUMENT/Tessel/Units/notes.md", true},
        {"$DOCUMENT/tessel/notes.md", false},
        {"$DOCUMENT", false},
        {"$DOCUMENT/Other/notes.md", false},
        {"$OUT/notes.md", false},
        {"/etc/passwd", false},
        {"$DOCUMENT/Tessel/../Other/x.md", false},
        {"$APPDATA/../com.fernwick.tessel/settings.json", false},
        {"relative/settings.json", false},
        {"", false},
    };
    for (const auto& c : cases) {
        auto checked = scope.check(expand(c.path));
        EXPECT_EQ(checked.has_value(), c.allowed) << c.path << (checked ? "" : ": " + checked.error().message);
        if (!checked) {
            EXPECT_FALSE(checked.error().message.empty());
        }
    }
}

// Three wordings: a protected file, a path outside every allowed folder, and a relative path.
TEST_F(FileScopeTest, RefusalsSaySoInOneSentence) {
    FileScope scope = make();
    EXPECT_EQ(scope.check(app_data / "pim.json").error().message, "Tessel keeps " + (app_data / "pim.json").string() + " to itself.");
    EXPECT_EQ(scope.check(outside / "a.md").error().message,
              "The path " + (outside / "a.md").string() + " is outside the folders Tessel may use.");
    EXPECT_EQ(scope.check("a/b").error().message, "The file path a/b must be absolute.");
}

// Links are resolved before the rules apply. A link under the documents subfolder that leads
// outside, or onto pim.json, is refused, and a missing file is judged by where its folder
// resolves.
TEST_F(FileScopeTest, ResolvesLinksBeforeChecking) {
    FileScope scope = make();
    write(outside / "secret.txt", "x");
    write(app_data / "pim.json", "{}");
    fs::create_symlink(outside, documents / "Tessel" / "escape");
    fs::create_symlink(outside / "secret.txt", documents / "Tessel" / "secret.txt");
    fs::create_symlink(app_data / "pim.json", documents / "Tessel" / "state.json");
    write(documents / "Tessel" / "inside.md", "in");
    fs::create_symlink(documents / "Tessel" / "inside.md", outside / "way-in.md");

    EXPECT_FALSE(scope.check(documents / "Tessel" / "escape" / "secret.txt"));
    EXPECT_FALSE(scope.check(documents / "Tessel" / "escape" / "new.md"));  // not yet there: its folder still leads out
    EXPECT_FALSE(scope.check(documents / "Tessel" / "secret.txt"));
    EXPECT_FALSE(scope.check(documents / "Tessel" / "state.json"));
    // A link into the scope from outside leads to an allowed file.
    EXPECT_TRUE(scope.check(outside / "way-in.md"));
    // The link itself, not its target, for lstat, remove and rename.
    auto link = scope.check(documents / "Tessel" / "secret.txt", FileScope::Follow::parent_only);
    ASSERT_TRUE(link);
    EXPECT_EQ(*link, documents / "Tessel" / "secret.txt");
}

// The documents folder is itself a link: the scope still matches through it, and check() returns
// the resolved real path.
TEST_F(FileScopeTest, FindsTheScopeThroughALinkedDocumentsFolder) {
    fs::path real = root / "real-docs";
    fs::create_directories(real / "Tessel");
    fs::remove_all(documents);
    fs::create_symlink(real, documents);
    FileScope scope = make();
    auto checked = scope.check(documents / "Tessel" / "a.md");
    ASSERT_TRUE(checked) << checked.error().message;
    EXPECT_EQ(*checked, real / "Tessel" / "a.md");
}

// check_tree refuses a folder that holds a protected file: app data holds pim.json, and its ai-use
// subfolder holds none.
TEST_F(FileScopeTest, RefusesAFolderHoldingAProtectedFile) {
    FileScope scope = make();
    write(app_data / "pim.json", "{}");
    fs::create_directories(app_data / "ai-use");
    EXPECT_TRUE(scope.check_tree(app_data / "ai-use"));
    EXPECT_FALSE(scope.check_tree(app_data));
}

// The picked name holds glob characters to show they match only themselves. Inside the block the
// grant lives in the scope. Afterwards a fresh scope refuses until restore() reads exactly one
// grant back from the file.
TEST_F(FileScopeTest, GrowsByPicksAndKeepsThemAcrossRestarts) {
    fs::path notes = outside / "My Notes [2025]*";
    fs::create_directories(notes / "Week 1");
    {
        FileScope scope = make();
        scope.restore();
        EXPECT_FALSE(scope.check(notes / "Week 1" / "a.md"));
        ASSERT_TRUE(scope.grant(notes, true, true));
        EXPECT_TRUE(scope.check(notes));
        EXPECT_TRUE(scope.check(notes / "Week 1" / "a.md"));
        // Glob characters in a picked name are plain letters.
        EXPECT_FALSE(scope.check(outside / "My Notes [2025]x" / "a.md"));
        EXPECT_FALSE(scope.check(outside / "other.md"));
    }
    FileScope restarted = make();
    EXPECT_FALSE(restarted.check(notes / "Week 1" / "a.md"));
    restarted.restore();
    EXPECT_TRUE(restarted.check(notes / "Week 1" / "a.md"));
    ASSERT_EQ(restarted.granted().size(), 1u);
}

// The flags pick folder or file and whether subfolders count. A folder granted without them covers
// only its direct files, and a file grant covers nothing beneath it. Granting the whole fixture
// root still leaves pim.json refused.
TEST_F(FileScopeTest, GrantsAFolderWithoutItsTreeOrASingleFile) {
    FileScope scope = make();
    fs::create_directories(outside / "flat" / "deeper");
    ASSERT_TRUE(scope.grant(outside / "flat", true, false));
    ASSERT_TRUE(scope.grant(outside / "export.ics", false, true));
    EXPECT_TRUE(scope.check(outside / "flat" / "a.md"));
    EXPECT_FALSE(scope.check(outside / "flat" / "deeper" / "a.md"));
    EXPECT_TRUE(scope.check(outside / "export.ics"));
    EXPECT_FALSE(scope.check(outside / "export.ics" / "x"));
    // A pick never lifts a deny entry.
    ASSERT_TRUE(scope.grant(root, true, true));
    EXPECT_FALSE(scope.check(app_data / "pim.json"));
}

// restore() drops a file that is not JSON and skips entries with a relative or unnormalised path.
// An entry whose flag is not a boolean keeps its path with the flag false. A file nested 100000
// levels deep is dropped whole, even its valid entry.
TEST_F(FileScopeTest, IgnoresADamagedGrantsFile) {
    write(app_data / GRANTS_FILE, "{not json");
    FileScope scope = make();
    scope.restore();
    EXPECT_TRUE(scope.granted().empty());
    write(app_data / GRANTS_FILE, R"({"granted":[{"path":"relative"},{"path":"/a/../b","directory":true},{"path":"/ok","directory":"yes"}]})");
    FileScope again = make();
    again.restore();
    ASSERT_EQ(again.granted().size(), 1u);
    EXPECT_EQ(again.granted()[0], (Granted{"/ok", false, false}));
    write(app_data / GRANTS_FILE, R"({"granted":[{"path":"/ok"}],"x":)" + test_json::nested(100'000) + "}");
    FileScope deep = make();
    deep.restore();
    EXPECT_TRUE(deep.granted().empty());
}

}  // namespace
}  // namespace tessel::shell::addons::test

/*
 * Tests the drop path end to end: cleaning dropped file names, holding dropped files under tokens,
 * taking and giving them back, filing copies into a notes folder, routing a drop to asking or
 * filing, and turning popover drag events into side reports. Held files, taken tokens, docking,
 * drag side and content live in one process-wide state reached through with_shared. Every test
 * that touches that state clears it first and last with reset_shared, so no test leaks holds into
 * another. Temporary folders and a counting random source keep paths and tokens repeatable.
 */
#include "notch/drop.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "notch/shared.hpp"
#include "support/name_table.hpp"

using namespace tessel::notch;
namespace fs = std::filesystem;

namespace {

// Owns a fresh temporary directory for one test and deletes it, with everything under it, when the
// test ends.
class Folder {
public:
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "tessel-drop-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is a mutable
        // string rather than a temporary.
        m_path = ::mkdtemp(pattern.data());
    }
    ~Folder() {
        // The error_code overload keeps a failed removal from throwing out of a destructor.
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    const fs::path& path() const { return m_path; }
    // Creates any missing parent folders, writes the bytes unchanged in binary mode, and returns
    // the absolute path so callers can hand it straight to hold or file_into.
    fs::path write(const fs::path& rel, std::string_view bytes) const {
        fs::create_directories((m_path / rel).parent_path());
        std::ofstream(m_path / rel, std::ios::binary) << bytes;
        return m_path / rel;
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

private:
    fs::path m_path;
};

// Random source whose output is known in advance: each byte is one more than the last, wrapping at
// 255. Setting ok to false makes fill report failure after still filling the span, which is how
// the tests reach the token fallback.
class FixedRandom final : public RandomSource {
public:
    bool ok = true;
    std::uint8_t next = 0;
    bool fill(std::span<std::uint8_t> out) override {
        for (auto& b : out) b = next++;
        return ok;
    }
};

// Puts every shared field these tests read back to empty. held and taken must both be cleared,
// because a leftover taken token would still be accepted by give_back.
void reset_shared() {
    with_shared([](Shared& s) {
        s.held.clear();
        s.taken.clear();
        s.docked = false;
        s.drag_side.reset();
        s.content = {};
    });
}

// Returns held names in the order s.held yields them; the tests expect that order to be oldest
// first.
std::vector<std::string> held_names() {
    return with_shared([](Shared& s) {
        std::vector<std::string> names;
        for (const auto& [_, file] : s.held) names.push_back(file.name);
        return names;
    });
}

}  // namespace

TEST(SafeName, TheSharedNameTable) {
    // The steps run once: ". .env" gives ".env", which a second pass would
    // change, so the rule is not asked to settle.
    tessel::test_names::check({"pill", SAFE_NAME_MAX_BYTES, false, false}, [](const std::string& name) { return safe_name(name); });
}

// safe_name trims white space, including Unicode white space; drops leading dots once; and removes
// path separators, colons, control and invisible characters. It refuses a result that is empty,
// "." or "..", or longer than 200 bytes, counting bytes rather than characters.
TEST(SafeName, CleansOrRefuses) {
    const std::string b200(200, 'b');
    const struct {
        std::string in;
        std::optional<std::string> out;
    } cases[] = {
        {"notes.pdf", "notes.pdf"},
        {"..hidden.txt", "hidden.txt"},
        {" . .x", ".x"},        // leading dots go once, between two trims
        {". .", std::nullopt},  // the same steps would give "."
        {". ..", std::nullopt}, // ... and ".."
        {". ...x", "...x"},
        {"a:b/c.txt", "abc.txt"},
        {"tab\there\x7f.md", "tabhere.md"},
        {"c1\xC2\x85" "ctrl.md", "c1ctrl.md"},  // U+0085 is a control character
        {"a\xE2\x80\xAE" "FDP.exe", "aFDP.exe"},  // a right-to-left override would show "aexe.PDF"
        {"\xE2\x80\x8B\xE2\x81\xA7", std::nullopt},  // nothing visible left
        {"  spaced  ", "spaced"},
        {"\xE2\x80\x83wide\xE2\x80\x83", "wide"},  // Unicode white space trims too
        {"...", std::nullopt},
        {"", std::nullopt},
        {"::", std::nullopt},
        {b200, b200},
        {b200 + "b", std::nullopt},  // never shortened
        {"\xC3\xA9" + std::string(198, 'e'), "\xC3\xA9" + std::string(198, 'e')},  // 200 bytes, 199 characters
        {"\xC3\xA9" + std::string(199, 'e'), std::nullopt},  // 201 bytes
    };
    for (const auto& c : cases) EXPECT_EQ(safe_name(c.in), c.out) << "[" << c.in << "]";
}

// With four files held at most, a fifth hold evicts the oldest. A take consumes its token whether
// or not the read succeeds.
TEST(HeldFiles, HoldTakeForgetAndEvictOldest) {
    reset_shared();
    Folder dir;
    FixedRandom random;
    const auto first = hold(dir.write("one.txt", "1"), random);
    ASSERT_TRUE(first);
    // The token is the twelve bytes 0x00 to 0x0b from FixedRandom, written as 24 lowercase hex
    // digits.
    EXPECT_EQ(first->token, "000102030405060708090a0b");
    EXPECT_EQ(first->name, "one.txt");
    EXPECT_EQ(to_json(*first).dump(), R"({"token":"000102030405060708090a0b","name":"one.txt"})");

    std::vector<Held> held{*first};
    // Each file is written with its own name as content, so a later take can show which file came
    // back.
    for (const char* name : {"two.txt", "three.txt", "four.txt", "five.txt"}) held.push_back(*hold(dir.write(name, name), random));
    // The fifth pushed out the first: the oldest goes, as the popover's oldest chip does.
    EXPECT_EQ(held_names(), (std::vector<std::string>{"two.txt", "three.txt", "four.txt", "five.txt"}));
    EXPECT_EQ(take(first->token).error().message, NOT_ATTACHED);

    auto bytes = take(held[1].token);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "two.txt");
    EXPECT_EQ(take(held[1].token).error().message, NOT_ATTACHED);

    forget(held[2].token);
    // Forgetting a token that was never issued is a quiet no-op.
    forget("never-issued");
    EXPECT_EQ(take(held[2].token).error().message, NOT_ATTACHED);

    // Gone from disk since it was held: the token is spent all the same.
    fs::remove(dir.path() / "four.txt");
    // The file vanished after hold, so the read fails with NOT_READABLE, and the token is already
    // spent for the second call.
    EXPECT_EQ(take(held[3].token).error().message, NOT_READABLE);
    EXPECT_EQ(take(held[3].token).error().message, NOT_ATTACHED);

    // A name that does not survive the clean-up is never held.
    EXPECT_FALSE(hold(dir.write("...", "x"), random));
    // The name contains a byte that is not valid UTF-8, so hold refuses it even though no such
    // file exists.
    EXPECT_FALSE(hold(dir.path() / "bad\xFFname.txt", random));

    random.ok = false;
    // When the random source fails, the token becomes "t" followed by the third argument, here
    // giving t1741564800123.
    const auto fallback = hold(dir.write("late.txt", "x"), random, 1'741'564'800'123);
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->token, "t1741564800123");
    reset_shared();
}

// A question that does not go out gives its files back: each is held again
// under its token until it is taken for the next try or forgotten, and what
// the give-back answers is exactly what is held.
TEST(HeldFiles, TakenFilesAreGivenBackUntilForgotten) {
    reset_shared();
    Folder dir;
    FixedRandom random;
    using Tokens = std::vector<std::string>;
    const auto notes = *hold(dir.write("notes.txt", "n"), random);
    const auto other = *hold(dir.write("other.txt", "o"), random);
    // give_back answers only tokens that are currently taken, so a held but untaken token and an
    // unknown token both yield nothing.
    EXPECT_EQ(give_back({other.token, "never-issued"}), Tokens{});  // held, never taken; never issued

    ASSERT_TRUE(take(notes.token));
    EXPECT_EQ(held_names(), (std::vector<std::string>{"other.txt"}));
    // A taken token is held again and echoed back once; a second give_back finds it no longer
    // taken.
    EXPECT_EQ(give_back({notes.token}), Tokens{notes.token});
    EXPECT_EQ(give_back({notes.token}), Tokens{});  // held again, no longer taken
    EXPECT_EQ(held_names(), (std::vector<std::string>{"other.txt", "notes.txt"}));
    auto again = take(notes.token);
    ASSERT_TRUE(again);
    EXPECT_EQ(std::string(again->begin(), again->end()), "n");

    // Given back, it counts as the newest drop: four held push out the oldest.
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) hold(dir.write(name, name), random);
    // a, b and c join other and notes, making five, so other, the oldest, is evicted and notes,
    // given back last, is the newest.
    EXPECT_EQ(give_back({notes.token}), Tokens{notes.token});
    EXPECT_EQ(held_names(), (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "notes.txt"}));

    // Forgotten once sent: neither taken again nor given back.
    ASSERT_TRUE(take(notes.token));
    forget(notes.token);
    EXPECT_EQ(give_back({notes.token}), Tokens{});
    EXPECT_EQ(take(notes.token).error().message, NOT_ATTACHED);
    reset_shared();
}

// However many files a question carried, the give-back says held only what
// is held: of sixteen, the last four, each of which can be taken again, and
// the twelve before them are let go.
TEST(HeldFiles, GiveBackAnswersWhatItHolds) {
    reset_shared();
    Folder dir;
    FixedRandom random;
    std::vector<std::string> tokens;
    // TAKEN_MAX files are each held and taken at once, so the held list stays short while the
    // taken record grows to sixteen.
    for (std::size_t i = 0; i < TAKEN_MAX; ++i) {
        const auto held = *hold(dir.write("many" + std::to_string(i) + ".txt", std::to_string(i)), random);
        ASSERT_TRUE(take(held.token));
        tokens.push_back(held.token);
    }
    const auto back = give_back(tokens);
    // Only HELD_MAX of the sixteen fit back in held: the last four, because each one given back
    // evicts the oldest already held.
    EXPECT_EQ(back, std::vector<std::string>(tokens.end() - HELD_MAX, tokens.end()));
    EXPECT_EQ(held_names(), (std::vector<std::string>{"many12.txt", "many13.txt", "many14.txt", "many15.txt"}));
    for (const auto& token : back) EXPECT_TRUE(take(token)) << token;
    for (std::size_t i = 0; i + HELD_MAX < tokens.size(); ++i) {
        EXPECT_EQ(take(tokens[i]).error().message, NOT_ATTACHED) << i;
        // Tokens evicted during the give-back are dropped from the taken record too, so a second
        // give_back finds nothing.
        EXPECT_EQ(give_back({tokens[i]}), std::vector<std::string>{}) << i;
    }

    // Only the last sixteen taken are remembered at all.
    std::vector<std::string> more;
    // The loop runs TAKEN_MAX + 1 times, so the first token has fallen out of the taken record and
    // only the last can still be given back.
    for (std::size_t i = 0; i <= TAKEN_MAX; ++i) {
        const auto held = *hold(dir.write("more.txt", "m"), random);
        take(held.token);
        more.push_back(held.token);
    }
    EXPECT_EQ(give_back({more.front()}), std::vector<std::string>{});
    EXPECT_EQ(give_back({more.back()}), std::vector<std::string>{more.back()});
    reset_shared();
}

TEST(HeldFiles, TakeReadsOnlyRegularFilesUpToThirtyMebibytes) {
    reset_shared();
    Folder dir;
    FixedRandom random;
    const fs::path exact = dir.path() / "exact.bin";
    const fs::path over = dir.path() / "over.bin";
    // resize_file makes files exactly at the limit and one byte over without writing their bytes
    // by hand.
    fs::resize_file(dir.write("exact.bin", ""), TAKE_LIMIT);
    fs::resize_file(dir.write("over.bin", ""), TAKE_LIMIT + 1);
    auto exact_bytes = take(hold(exact, random)->token);
    ASSERT_TRUE(exact_bytes);
    EXPECT_EQ(exact_bytes->size(), TAKE_LIMIT);
    // One byte over 30 MiB is reported as 31 MB, so the reported size is rounded up to a whole
    // megabyte.
    EXPECT_EQ(take(hold(over, random)->token).error().message, "That file is 31 MB. Attachments can be up to 30 MB each.");

    // A pipe must neither block nor be read; a folder is no file either.
    const fs::path fifo = dir.path() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // hold accepts a pipe or a folder, since only the name is checked then; take refuses both, and
    // must do so without opening the pipe for reading, which would block.
    EXPECT_EQ(take(hold(fifo, random)->token).error().message, NOT_READABLE);
    fs::create_directory(dir.path() / "folder");
    EXPECT_EQ(take(hold(dir.path() / "folder", random)->token).error().message, NOT_READABLE);

    // A link to a regular file is followed.
    fs::create_symlink(dir.write("target.txt", "linked"), dir.path() / "link.txt");
    // The link's own name is what gets held, and take reads the target's bytes.
    auto linked = take(hold(dir.path() / "link.txt", random)->token);
    ASSERT_TRUE(linked);
    EXPECT_EQ(std::string(linked->begin(), linked->end()), "linked");
    reset_shared();
}

TEST(Filing, NumbersNamesAndChoosesTheFolder) {
    Folder notes;
    Folder drops;
    struct Case {
        const char* what;
        std::string name;
        std::optional<std::string> unit;
        std::vector<std::string> expected;  // relative paths of three filings in a row
    };
    // The copy number goes before the last dot only, so data.tar.gz becomes data.tar 2.gz. A unit
    // such as COMP1010 names the folder, while a missing or lower-case unit files into Inbox.
    // Leading dots are stripped, so .env is filed as env.
    const Case cases[] = {
        {"plain name", "brief.pdf", "COMP1010", {"COMP1010/brief.pdf", "COMP1010/brief 2.pdf", "COMP1010/brief 3.pdf"}},
        {"two dots", "data.tar.gz", std::nullopt, {"Inbox/data.tar.gz", "Inbox/data.tar 2.gz", "Inbox/data.tar 3.gz"}},
        {"no dot", "README", std::nullopt, {"Inbox/README", "Inbox/README 2", "Inbox/README 3"}},
        {"hidden-file name", ".env", std::nullopt, {"Inbox/env", "Inbox/env 2", "Inbox/env 3"}},
        {"lower-case unit goes to the inbox", "x.md", "comp1010", {"Inbox/x.md", "Inbox/x 2.md", "Inbox/x 3.md"}},
    };
    for (const auto& c : cases) {
        const fs::path source = drops.write(c.name, "bytes of " + c.name);
        std::vector<std::string> got;
        for (int i = 0; i < 3; ++i) {
            auto filed = file_into(notes.path(), c.unit, source);
            ASSERT_TRUE(filed) << c.what << ": " << filed.error().message;
            got.push_back(*filed);
        }
        EXPECT_EQ(got, c.expected) << c.what;
        for (const auto& rel : got) EXPECT_EQ(Folder::read(notes.path() / rel), "bytes of " + c.name) << rel;
    }
    // Nothing but the copies is left behind.
    std::size_t entries = 0;
    for (const auto& e : fs::recursive_directory_iterator(notes.path()))
        if (e.is_regular_file()) ++entries;
    // Five cases of three filings each leave exactly fifteen regular files, so no temporary copy
    // survives.
    EXPECT_EQ(entries, 15u);
}

TEST(Filing, RefusesWithTheRightSentence) {
    Folder notes;
    Folder drops;
    Folder elsewhere;
    const fs::path file = drops.write("a.txt", "a");
    fs::create_directory(drops.path() / "folder");
    // A unit folder that is a link out of the notes folder.
    fs::create_directory_symlink(elsewhere.path(), notes.path() / "COMP2020");
    const fs::path fifo = drops.path() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* what;
        fs::path root;
        std::optional<std::string> unit;
        fs::path source;
        std::string error;
    };
    // Each case makes file_into fail with one message. A notes root that is a regular file counts
    // as missing, and a unit folder that links outside the notes root is refused.
    const Case cases[] = {
        {"missing source", notes.path(), std::nullopt, drops.path() / "gone.txt", NOT_READABLE},
        {"a folder", notes.path(), std::nullopt, drops.path() / "folder", NOT_A_FILE},
        {"a pipe", notes.path(), std::nullopt, fifo, NOT_A_FILE},
        {"notes folder missing", notes.path() / "nope", std::nullopt, file, NOTES_FOLDER_MISSING},
        {"notes folder is a file", file, std::nullopt, file, NOTES_FOLDER_MISSING},
        {"unit folder leads outside", notes.path(), "COMP2020", file, OUTSIDE_NOTES},
    };
    for (const auto& c : cases) {
        auto filed = file_into(c.root, c.unit, c.source);
        ASSERT_FALSE(filed) << c.what;
        EXPECT_EQ(filed.error().message, c.error) << c.what;
    }
    // The refused filing through the COMP2020 link wrote nothing into the linked folder.
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    const fs::path dots = drops.write("...", "x");
    // The name "..." cleans to nothing, so filing stops with NO_USABLE_NAME before any copy.
    EXPECT_EQ(file_into(notes.path(), std::nullopt, dots).error().message, NO_USABLE_NAME);
}

TEST(Filing, NeverReplacesAndStopsAfterTheLastNumber) {
    Folder notes;
    Folder drops;
    const fs::path source = drops.write("n.txt", "new");
    fs::create_directories(notes.path() / "Inbox");
    std::ofstream(notes.path() / "Inbox" / "n.txt") << "student's own";
    // A dangling link takes its name as well: it is never followed or replaced.
    fs::create_symlink(notes.path() / "nowhere", notes.path() / "Inbox" / "n 2.txt");
    // n.txt is a real file and n 2.txt a dangling link; both names count as taken, so the copy
    // lands at n 3.txt and the link's target is never created.
    EXPECT_EQ(*file_into(notes.path(), std::nullopt, source), "Inbox/n 3.txt");
    EXPECT_EQ(Folder::read(notes.path() / "Inbox" / "n.txt"), "student's own");
    EXPECT_FALSE(fs::exists(notes.path() / "nowhere"));

    // Names 4 through LAST_NUMBER are filled, leaving no free number between n.txt and n 9999.txt.
    for (int i = 4; i <= LAST_NUMBER; ++i) std::ofstream(notes.path() / "Inbox" / ("n " + std::to_string(i) + ".txt"));
    auto full = file_into(notes.path(), std::nullopt, source);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().message, "Every name from \"n.txt\" to \"n 9999.txt\" is taken in that folder, so nothing was copied");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(notes.path() / "Inbox")) ++entries;
    // Inbox holds n.txt, the link n 2.txt, the earlier n 3.txt and names 4 to LAST_NUMBER, giving
    // LAST_NUMBER entries; a stray temporary file would raise the count.
    EXPECT_EQ(entries, static_cast<std::size_t>(LAST_NUMBER));  // no temporary copy left behind
}

TEST(Filing, TwentyAtOnceGiveTwentyFilesIntact) {
    Folder notes;
    Folder drops;
    std::vector<fs::path> sources;
    for (int i = 0; i < 20; ++i) {
        // One name, twenty contents, each large enough to take a while to copy.
        sources.push_back(drops.write(fs::path(std::to_string(i)) / "same.pdf", std::string(200'000 + i, char('a' + i))));
    }
    // Each thread writes only its own slot, so results needs no lock; an empty slot marks a failed
    // filing.
    std::vector<std::optional<std::string>> results(20);
    std::vector<std::thread> threads;
    for (int i = 0; i < 20; ++i)
        threads.emplace_back([&, i] {
            auto filed = file_into(notes.path(), "ABCD1234", sources[i]);
            if (filed) results[i] = *filed;
        });
    for (auto& t : threads) t.join();
    std::set<std::string> distinct;
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(results[i]) << i;
        distinct.insert(*results[i]);
        EXPECT_EQ(Folder::read(notes.path() / *results[i]), std::string(200'000 + i, char('a' + i))) << *results[i];
    }
    // Twenty distinct paths with intact contents mean no two concurrent filings claimed one name
    // or overwrote each other, and numbering reached same 20.pdf.
    EXPECT_EQ(distinct.size(), 20u);
    EXPECT_TRUE(distinct.contains("ABCD1234/same.pdf"));
    EXPECT_TRUE(distinct.contains("ABCD1234/same 20.pdf"));
}

TEST(DropFiles, AskHoldsTheFirstFileOtherwiseEveryFileIsFiled) {
    Folder drops;
    const std::vector<fs::path> paths{drops.write("a.txt", "a"), drops.write("b.txt", "b"), drops.write("c.txt", "c")};
    struct Case {
        DropSide side;
        bool ask_allowed;
        std::vector<std::string> dropped, filed;
    };
    // Dropping on the ask side with asking allowed hands only the first file to the ask target.
    // Otherwise every file goes to the filing target, carrying the shared content's unit.
    const Case cases[] = {
        {DropSide::Ask, true, {"a.txt"}, {}},
        {DropSide::Ask, false, {}, {"a.txt COMP1010", "b.txt COMP1010", "c.txt COMP1010"}},
        {DropSide::File, true, {}, {"a.txt COMP1010", "b.txt COMP1010", "c.txt COMP1010"}},
    };
    for (const auto& c : cases) {
        reset_shared();
        with_shared([&](Shared& s) {
            s.content.ask = c.ask_allowed;
            s.content.unit = "COMP1010";
        });
        std::vector<std::string> dropped, filed;
        DropTargets targets{[&](const Held& h) { dropped.push_back(h.name); },
                            [&](const fs::path& p, const std::optional<std::string>& unit) {
                                filed.push_back(p.filename().string() + " " + unit.value_or("-"));
                            }};
        drop_files(paths, c.side, targets);
        EXPECT_EQ(dropped, c.dropped);
        EXPECT_EQ(filed, c.filed);
    }
    reset_shared();
}

TEST(PopoverDrag, EmitsSideChangesOnlyWhileDocked) {
    using Kind = PopoverDragEvent::Kind;
    struct Run {
        std::vector<std::string> emitted;
        std::vector<std::string> drops;
    };
    // Sets docked and ask in shared state, feeds the events through popover_drag, and records each
    // side report as JSON and each drop as "side count".
    auto run = [](bool docked, bool ask, const std::vector<PopoverDragEvent>& events) {
        reset_shared();
        with_shared([&](Shared& s) {
            s.docked = docked;
            s.content.ask = ask;
        });
        Run r;
        PopoverDragHost host;
        // Scale 2 and 360 points give a 720-pixel popover whose halves meet at x = 360.
        host.scale_factor = [] { return std::optional<double>(2.0); };
        host.inner_width_points = [] { return std::optional<double>(360.0); };
        host.emit_drag = [&](std::optional<DropSide> side) { r.emitted.push_back(to_json(side).dump()); };
        host.drop_paths = [&](std::vector<fs::path> paths, DropSide side) {
            r.drops.push_back(std::string(to_string(side)) + " " + std::to_string(paths.size()));
        };
        for (const auto& e : events) popover_drag(e, host);
        return r;
    };
    // Physical pixels at scale 2: the middle of a 360-point popover is x = 360.
    const std::vector<PopoverDragEvent> wander{
        {Kind::Entered, 100, 10, {"/a"}}, {Kind::Moved, 200, 10, {}}, {Kind::Moved, 359, 10, {}},
        {Kind::Moved, 360, 10, {}},       {Kind::Moved, 700, 10, {}}, {Kind::Left, 0, 0, {}},
        {Kind::Left, 0, 0, {}},
    };
    auto docked = run(true, true, wander);
    // Only changes are reported: file at x 100, ask at 360, which is already the right half, and
    // null at the first Left. Moves that stay on one side, and the second Left, report nothing.
    EXPECT_EQ(docked.emitted, (std::vector<std::string>{R"("file")", R"("ask")", "null"}));
    // Without asking allowed the right half files too: one report only.
    EXPECT_EQ(run(true, false, wander).emitted, (std::vector<std::string>{R"("file")", "null"}));
    // Undocked, drag events produce no reports at all.
    auto loose = run(false, true, wander);
    EXPECT_TRUE(loose.emitted.empty());

    // Entering at x 600 reports ask; the drop passes both paths with the current side, then clears
    // the side and reports null.
    const std::vector<PopoverDragEvent> drop{{Kind::Entered, 600, 0, {"/a", "/b"}}, {Kind::Dropped, 600, 0, {"/a", "/b"}}};
    auto dropped = run(true, true, drop);
    EXPECT_EQ(dropped.emitted, (std::vector<std::string>{R"("ask")", "null"}));
    EXPECT_EQ(dropped.drops, (std::vector<std::string>{"ask 2"}));
    // The finished drop leaves no drag side behind in shared state.
    EXPECT_FALSE(with_shared([](Shared& s) { return s.drag_side.has_value(); }));
    EXPECT_TRUE(run(false, true, drop).drops.empty());

    // Unreadable metrics: scale 1 and a zero width put everything on the right half.
    reset_shared();
    with_shared([](Shared& s) { s.docked = true; });
    std::vector<std::string> emitted;
    // Missing metrics make the scale 1 and the width 0, so x 5 counts as the right half; the
    // expected report is file. The drop_paths slot is empty because a move never drops.
    popover_drag({Kind::Moved, 5, 5, {}}, {[] { return std::optional<double>(); }, [] { return std::optional<double>(); },
                                           [&](std::optional<DropSide> side) { emitted.push_back(to_json(side).dump()); },
                                           {}});
    EXPECT_EQ(emitted, (std::vector<std::string>{R"("file")"}));
    reset_shared();
}

#include "shell/addons/timetable_file.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "fixture.hpp"

namespace tessel::shell::addons::test {
namespace {

class TimetableFileTest : public TempHome {
protected:
    fs::path file() const { return app_data / TimetableFile::FILE_NAME; }

    // Reads the file back in pieces, as the page does.
    static std::string read_all(const TimetableFile& t, int* pieces = nullptr) {
        std::string out;
        Json at{{"offset", 0}};
        for (int n = 1;; ++n) {
            auto piece = t.read(at);
            EXPECT_TRUE(piece) << (piece ? "" : piece.error().message);
            if (!piece || piece->is_null()) return out;
            out += (*piece)["text"].get<std::string>();
            if (pieces) *pieces = n;
            if ((*piece)["next"].is_null()) return out;
            at["offset"] = (*piece)["next"];
        }
    }

    static void save(TimetableFile& t, const std::vector<std::string>& pieces) {
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            auto whole = t.write_piece(Json{{"text", pieces[i]}, {"first", i == 0}, {"last", i + 1 == pieces.size()}});
            ASSERT_TRUE(whole) << whole.error().message;
            ASSERT_EQ(whole->has_value(), i + 1 == pieces.size());
            if (*whole) {
                ASSERT_TRUE(t.save(**whole));
            }
        }
    }
};

TEST_F(TimetableFileTest, KeepsTheTextWholeAndReadsItBackInPiecesOfWholeCharacters) {
    TimetableFile t(app_data);
    EXPECT_EQ(*t.read(Json::object()), Json(nullptr));
    // Multi-byte characters across every place a piece could end.
    std::string text;
    while (text.size() < 2 * TimetableFile::PIECE + 10) text += "é😀a";
    save(t, {text.substr(0, 1000), text.substr(1000)});
    EXPECT_EQ(read(file()), text);
    int pieces = 0;
    EXPECT_EQ(read_all(t, &pieces), text);
    EXPECT_EQ(pieces, 3);

    // A save replaces the file; no temporary is left beside it.
    save(t, {"{\"format\":1,\"none\":true}"});
    EXPECT_EQ(read_all(t), "{\"format\":1,\"none\":true}");
    int files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(app_data)) ++files;
    EXPECT_EQ(files, 1);
}

TEST_F(TimetableFileTest, APieceAskedOfAFileASaveReplacedSaysSoInsteadOfMixingTheTwo) {
    TimetableFile t(app_data);
    const std::string first(TimetableFile::PIECE + 100, 'a');
    save(t, {first});
    auto head = t.read(Json{{"offset", 0}});
    ASSERT_TRUE(head);
    ASSERT_TRUE((*head)["version"].is_string());
    const Json version = (*head)["version"];
    const Json next = (*head)["next"];
    ASSERT_TRUE(next.is_number());
    // The same file goes on from where the piece ended.
    auto tail = t.read(Json{{"offset", next}, {"version", version}});
    ASSERT_TRUE(tail);
    EXPECT_EQ((*tail)["text"], std::string(100, 'a'));

    // A save between two pieces, of the same size even: the next piece is
    // refused as changed, and a read from the start gives the new file whole.
    save(t, {std::string(TimetableFile::PIECE + 100, 'b')});
    auto changed = t.read(Json{{"offset", next}, {"version", version}});
    ASSERT_TRUE(changed);
    EXPECT_EQ(*changed, (Json{{"changed", true}}));
    EXPECT_EQ(read_all(t), std::string(TimetableFile::PIECE + 100, 'b'));
    EXPECT_FALSE(t.read(Json{{"offset", 0}, {"version", 3}}));
}

TEST_F(TimetableFileTest, APieceWithoutItsBeginningOrPastTheLimitChangesNothing) {
    TimetableFile t(app_data);
    save(t, {"kept"});
    auto lost = t.write_piece(Json{{"text", "tail"}, {"first", false}, {"last", true}});
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().message, "The timetable save lost its beginning; nothing was changed.");
    EXPECT_FALSE(t.write_piece(Json{{"first", true}}));
    EXPECT_EQ(read(file()), "kept");
    // After a refused piece, the next save starts afresh.
    save(t, {"new"});
    EXPECT_EQ(read(file()), "new");
}

TEST_F(TimetableFileTest, ARewriteOfWhatWasReadLandsOnlyOverThatFile) {
    TimetableFile t(app_data);
    // Each piece's version as read; the last piece names it for the save.
    auto rewrite = [&](const std::string& over, const std::string& text) {
        auto whole = t.write_piece(Json{{"text", text}, {"first", true}, {"last", true}, {"version", over}});
        EXPECT_TRUE(whole && *whole);
        return t.save(**whole);
    };
    auto version = [&] { return (*t.read(Json::object()))["version"].get<std::string>(); };

    save(t, {"as read"});
    const std::string read_one = version();
    EXPECT_TRUE(rewrite(read_one, "as read, with its zone"));
    EXPECT_EQ(read(file()), "as read, with its zone");

    // Saved again between the read and the rewrite: the newer save stays.
    const std::string before_save = version();
    save(t, {"saved since"});
    auto late = rewrite(before_save, "old, with its zone");
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().message, TimetableFile::CHANGED_SINCE_READ);
    EXPECT_EQ(read(file()), "saved since");

    // Gone since it was read: nothing is brought back.
    const std::string last = version();
    fs::remove(file());
    EXPECT_FALSE(rewrite(last, "brought back"));
    EXPECT_FALSE(fs::exists(file()));

    // A version that is not text is refused before anything is gathered.
    EXPECT_FALSE(t.write_piece(Json{{"text", "x"}, {"first", true}, {"last", true}, {"version", 7}}));
}

TEST_F(TimetableFileTest, OnlyARegularFileIsReadAndALinkIsNotFollowed) {
    TimetableFile t(app_data);
    write(app_data / "elsewhere.json", "secret");
    fs::create_symlink(app_data / "elsewhere.json", file());
    EXPECT_FALSE(t.read(Json::object()));
    fs::remove(file());
    ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
    auto fifo = t.read(Json::object());
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error().message, "Tessel could not read the timetable file.");
    EXPECT_FALSE(t.read(Json{{"offset", -1}}));
    EXPECT_FALSE(TimetableFile(std::nullopt).read(Json::object()));
}

}  // namespace
}  // namespace tessel::shell::addons::test

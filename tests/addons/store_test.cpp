#include "shell/addons/store.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "fixture.hpp"
#include "support/deep_json.hpp"
#include "settings/settings.hpp"

namespace tessel::shell::addons::test {
namespace {

class StoreTest : public TempHome {
protected:
    StoreRegistry make() {
        return StoreRegistry(app_data, [this](const fs::path& p) { return p.filename() == "pim.json"; });
    }
    static Json ok(Result<Json> r) {
        EXPECT_TRUE(r) << (r ? "" : r.error().message);
        return r ? *r : Json();
    }
};

TEST_F(StoreTest, KeepsValuesAndSavesThemWhole) {
    auto stores = make();
    const Json at{{"path", "settings.json"}};
    auto with = [&at](Json extra) {
        Json a = at;
        a.update(extra);
        return a;
    };
    ok(stores.run("load", at));
    EXPECT_EQ(ok(stores.run("get", with({{"key", "pimAccent"}}))), Json::array({nullptr, false}));
    ok(stores.run("set", with({{"key", "pimAccent"}, {"value", "teal"}})));
    ok(stores.run("set", with({{"key", "nested"}, {"value", {{"a", Json::array({1, 2})}}}})));
    EXPECT_EQ(ok(stores.run("get", with({{"key", "pimAccent"}}))), Json::array({"teal", true}));
    EXPECT_EQ(ok(stores.run("keys", at)), Json::array({"pimAccent", "nested"}));
    EXPECT_EQ(ok(stores.run("length", at)), 2);
    EXPECT_EQ(ok(stores.run("has", with({{"key", "nested"}}))), true);
    EXPECT_EQ(ok(stores.run("delete", with({{"key", "nested"}}))), true);
    EXPECT_EQ(ok(stores.run("delete", with({{"key", "nested"}}))), false);
    // Nothing reaches the disk before a save.
    EXPECT_FALSE(fs::exists(app_data / "settings.json"));
    ok(stores.run("save", at));
    EXPECT_EQ(Json::parse(read(app_data / "settings.json")), (Json{{"pimAccent", "teal"}}));
    EXPECT_EQ(settings::load_from(app_data).pim_accent, "teal");

    // Loaded once per run: a change on disk is not seen until a reload.
    write(app_data / "settings.json", R"({"pimAccent":"violet"})");
    EXPECT_EQ(ok(stores.run("get", with({{"key", "pimAccent"}}))), Json::array({"teal", true}));
    ok(stores.run("reload", at));
    EXPECT_EQ(ok(stores.run("get", with({{"key", "pimAccent"}}))), Json::array({"violet", true}));

    // A new run reads what was saved.
    auto next = make();
    EXPECT_EQ(ok(next.run("entries", at)), Json::array({Json::array({"pimAccent", "violet"})}));
}

TEST_F(StoreTest, RefusesBadNamesProtectedFilesAndDamagedFiles) {
    auto stores = make();
    for (const char* name : {"", "..", "../settings.json", "sub/settings.json", "/etc/passwd", "pim.json"}) {
        auto r = stores.run("load", Json{{"path", name}});
        EXPECT_FALSE(r) << name;
    }
    EXPECT_FALSE(stores.run("get", Json{{"path", "a.json"}}));  // no key
    EXPECT_FALSE(stores.run("load", Json{{"key", "a"}}));       // no path

    write(app_data / "theme.json", "{\"theme\": \"da");
    auto damaged = stores.run("load", Json{{"path", "theme.json"}});
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error().message, "The store file theme.json is damaged and was left untouched.");
    EXPECT_EQ(read(app_data / "theme.json"), "{\"theme\": \"da");
    write(app_data / "empty.json", "");
    EXPECT_EQ(ok(stores.run("length", Json{{"path", "empty.json"}})), 0);
}

TEST_F(StoreTest, AFileNestedPastTheLimitIsLeftUntouched) {
    auto stores = make();
    const std::string deep = R"({"k":)" + test_json::nested(100'000) + "}";
    write(app_data / "deep.json", deep);
    auto refused = stores.run("load", Json{{"path", "deep.json"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "The store file deep.json is nested more than 256 levels deep, which Tessel does not read; it was left "
              "untouched.");
    EXPECT_EQ(read(app_data / "deep.json"), deep);

    // The deepest value a page can set (the call's own object is one level)
    // reads back, converts and saves whole.
    const std::string edge = test_json::nested(MAX_JSON_DEPTH - 1, true);
    write(app_data / "edge.json", R"({"k":)" + edge + "}");
    const Json at{{"path", "edge.json"}, {"key", "k"}};
    EXPECT_EQ(ok(stores.run("get", at))[0].dump(), edge);
    ok(stores.run("set", Json{{"path", "edge.json"}, {"key", "again"}, {"value", Json::parse(edge)}}));
    ok(stores.run("save", at));
    EXPECT_EQ(ok(make().run("length", at)), 2);
}

// A link in the data folder leads a store only to another store's file there:
// never out of the folder, never to the files kept from the page.
TEST_F(StoreTest, LinksLeadNowhereOutsideOrProtected) {
    StoreRegistry stores(app_data, [this](const fs::path& p) {
        for (const char* kept : {GRANTS_FILE, "calendar-hosts.json", "pim.json"})
            if (p == app_data / kept) return true;
        return false;
    });
    write(outside / "other-app.json", R"({"secret":"theirs"})");
    write(app_data / GRANTS_FILE, R"({"version":1,"granted":[]})");
    write(app_data / "calendar-hosts.json", R"({"hosts":["a.example"]})");
    write(app_data / "real.json", R"({"theme":"dark"})");
    fs::create_directories(app_data / "sub");
    write(app_data / "sub" / "deep.json", R"({"deep":true})");
    ASSERT_EQ(::mkfifo((app_data / "pipe").c_str(), 0644), 0);
    struct Case {
        const char* name;
        fs::path target;
        bool allowed;
    };
    const Case cases[] = {
        {"outside.json", outside / "other-app.json", false},
        {"grants.json", app_data / GRANTS_FILE, false},
        {"hosts.json", app_data / "calendar-hosts.json", false},
        {"up.json", app_data / ".." / "com.fernwick.tessel" / "calendar-hosts.json", false},
        {"folder.json", app_data, false},
        {"fifo.json", app_data / "pipe", false},
        {"alias.json", app_data / "real.json", true},
        {"nested.json", app_data / "sub" / "deep.json", true},
    };
    for (const auto& c : cases) {
        fs::create_symlink(c.target, app_data / c.name);
        const Json at{{"path", c.name}};
        auto got = stores.run("entries", at);
        EXPECT_EQ(got.has_value(), c.allowed) << c.name << ": " << (got ? got->dump() : got.error().message);
        if (!c.allowed) {
            EXPECT_FALSE(stores.run("save", at)) << c.name;
            EXPECT_FALSE(stores.run("reload", at)) << c.name;
        }
    }
    EXPECT_EQ(read(outside / "other-app.json"), R"({"secret":"theirs"})");
    EXPECT_EQ(read(app_data / "calendar-hosts.json"), R"({"hosts":["a.example"]})");
    EXPECT_EQ(ok(stores.run("get", Json{{"path", "alias.json"}, {"key", "theme"}})), Json::array({"dark", true}));
    // A save through an allowed link keeps the link and changes its target.
    ok(stores.run("set", Json{{"path", "alias.json"}, {"key", "theme"}, {"value", "light"}}));
    ok(stores.run("save", Json{{"path", "alias.json"}}));
    EXPECT_TRUE(fs::is_symlink(app_data / "alias.json"));
    EXPECT_EQ(Json::parse(read(app_data / "real.json"))["theme"], "light");
}

// A native reader must never see a save half done.
TEST_F(StoreTest, ANativeReaderNeverSeesAPartialSave) {
    auto stores = make();
    const Json at{{"path", settings::FILE_NAME}};
    Json filler = at;
    filler["key"] = "vaultInclude";
    filler["value"] = std::string(64 * 1024, 'x');  // large enough that a plain write takes several steps
    ok(stores.run("set", filler));
    Json set = at;
    set["key"] = "pimAccent";
    set["value"] = "teal";
    ok(stores.run("set", set));
    ok(stores.run("save", at));

    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, bad{0};
    std::thread reader([&] {
        while (!done.load()) {
            auto s = settings::load_from(app_data);
            if (s.pim_accent != "teal" && s.pim_accent != "violet") ++bad;
            Json raw = Json::parse(read(app_data / settings::FILE_NAME), nullptr, false);
            if (!raw.is_object() || raw.size() != 2) ++bad;
            ++reads;
        }
    });
    for (int i = 0; i < 10000; ++i) {
        set["value"] = i % 2 == 0 ? "violet" : "teal";
        ok(stores.run("set", set));
        auto saved = stores.run("save", at);
        ASSERT_TRUE(saved) << saved.error().message;
    }
    done = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(bad.load(), 0);
    // No temporary files are left behind.
    int files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(app_data)) ++files;
    EXPECT_EQ(files, 1);
}


// A large value is written without indentation, and listing the keys does
// not depend on what the values hold.
TEST_F(StoreTest, SavesCompactlyAndListsKeysAlone) {
    auto stores = make();
    const Json at{{"path", "big.json"}};
    Json set = at;
    set["key"] = "rows";
    set["value"] = Json::array();
    for (int i = 0; i < 1000; ++i) set["value"].push_back(Json{{"n", i}, {"text", "row"}});
    ok(stores.run("set", set));
    set["key"] = "small";
    set["value"] = 1;
    ok(stores.run("set", set));
    EXPECT_EQ(ok(stores.run("keys", at)), Json::array({"rows", "small"}));
    ok(stores.run("save", at));
    const std::string text = read(app_data / "big.json");
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find("  "), std::string::npos);
    EXPECT_EQ(Json::parse(text)["rows"].size(), 1000u);
}

// A save the disk refuses leaves the store as the file holds it: the refused
// change is neither read back nor written by the next save that succeeds.
// The refusal here is a folder standing where the file is renamed to.
TEST_F(StoreTest, ARefusedSaveLeavesTheStoreAsBefore) {
    const Json at{{"path", "settings.json"}};
    auto call = [&at](Json extra) {
        Json a = at;
        a.update(extra);
        return a;
    };
    // As an object: a key put back may come back at the end.
    auto entries = [&at](StoreRegistry& stores) {
        Json out = Json::object();
        for (const auto& pair : ok(stores.run("entries", at))) out[pair[0].get<std::string>()] = pair[1];
        return out;
    };
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, Json>> changes;  // run in order before the refused save
    };
    const Case cases[] = {
        {"a new value for a key", {{"set", {{"key", "pimHome"}, {"value", "orb"}}}}},
        {"a key added", {{"set", {{"key", "pimLook"}, {"value", "braid"}}}}},
        {"a key deleted", {{"delete", {{"key", "pimHome"}}}}},
        {"a key set twice", {{"set", {{"key", "pimHome"}, {"value", "orb"}}}, {"set", {{"key", "pimHome"}, {"value", "menubar"}}}}},
        {"a key added then deleted", {{"set", {{"key", "pimLook"}, {"value", "braid"}}}, {"delete", {{"key", "pimLook"}}}}},
        {"a clear", {{"clear", Json::object()}}},
        {"changes around a clear",
         {{"set", {{"key", "pimHome"}, {"value", "orb"}}}, {"clear", Json::object()}, {"set", {{"key", "pimLook"}, {"value", "braid"}}}}},
    };
    const Json kept{{"pimHome", "notch"}, {"pimAccent", "navy"}};
    for (const auto& c : cases) {
        write(app_data / "settings.json", kept.dump());
        auto stores = make();
        ok(stores.run("load", at));
        for (const auto& [command, args] : c.changes) ok(stores.run(command, call(args)));

        fs::remove(app_data / "settings.json");
        fs::create_directories(app_data / "settings.json" / "in the way");
        EXPECT_FALSE(stores.run("save", at)) << c.name;
        EXPECT_EQ(entries(stores), kept) << c.name;

        // Room again: the next save writes its own change and nothing refused.
        fs::remove_all(app_data / "settings.json");
        ok(stores.run("set", call({{"key", "pimAccent"}, {"value", "moss"}})));
        ok(stores.run("save", at));
        EXPECT_EQ(Json::parse(read(app_data / "settings.json")), (Json{{"pimHome", "notch"}, {"pimAccent", "moss"}})) << c.name;
        EXPECT_EQ(settings::load_from(app_data).pim_home, "notch") << c.name;

        // A later refusal goes back to that save, not to the first file.
        ok(stores.run("set", call({{"key", "pimHome"}, {"value", "orb"}})));
        fs::remove(app_data / "settings.json");
        fs::create_directories(app_data / "settings.json" / "in the way");
        EXPECT_FALSE(stores.run("save", at)) << c.name;
        EXPECT_EQ(entries(stores), (Json{{"pimHome", "notch"}, {"pimAccent", "moss"}})) << c.name;
        fs::remove_all(app_data / "settings.json");
    }
}

// A change saved with its own call ("save": true) that the disk refuses is
// undone alone. What another writer changed and has not saved yet stays, so
// that writer's own save afterwards writes it: no writer is told its value
// was saved while it is in neither the file nor the store.
TEST_F(StoreTest, ARefusedSaveOfOneChangeUndoesThatChangeAlone) {
    const Json at{{"path", "settings.json"}};
    auto call = [&at](Json extra) {
        Json a = at;
        a.update(extra);
        return a;
    };
    auto entries = [&at](StoreRegistry& stores) {
        Json out = Json::object();
        for (const auto& pair : ok(stores.run("entries", at))) out[pair[0].get<std::string>()] = pair[1];
        return out;
    };
    auto block = [this] {
        fs::remove_all(app_data / "settings.json");
        fs::create_directories(app_data / "settings.json" / "in the way");
    };
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, Json>> waiting;  // another writer's, not saved yet
        std::pair<std::string, Json> refused;               // saved at once, refused
        Json after;                                         // the store after the refusal
    };
    const Json kept{{"pimHome", "notch"}, {"pimAccent", "navy"}};
    const Case cases[] = {
        {"another key waits", {{"set", {{"key", "pimAccent"}, {"value", "moss"}}}},
         {"set", {{"key", "pimLook"}, {"value", "braid"}}}, {{"pimHome", "notch"}, {"pimAccent", "moss"}}},
        {"the same key waits", {{"set", {{"key", "pimHome"}, {"value", "orb"}}}},
         {"set", {{"key", "pimHome"}, {"value", "menubar"}}}, {{"pimHome", "orb"}, {"pimAccent", "navy"}}},
        {"a removal refused", {{"set", {{"key", "pimAccent"}, {"value", "moss"}}}},
         {"delete", {{"key", "pimHome"}}}, {{"pimHome", "notch"}, {"pimAccent", "moss"}}},
        {"a removal waits", {{"delete", {{"key", "pimAccent"}}}},
         {"set", {{"key", "pimAccent"}, {"value", "teal"}}}, {{"pimHome", "notch"}}},
        {"a clear waits", {{"clear", Json::object()}}, {"set", {{"key", "pimLook"}, {"value", "braid"}}}, Json::object()},
    };
    for (const auto& c : cases) {
        write(app_data / "settings.json", kept.dump());
        auto stores = make();
        ok(stores.run("load", at));
        for (const auto& [command, args] : c.waiting) ok(stores.run(command, call(args)));

        block();
        Json refused = call(c.refused.second);
        refused["save"] = true;
        EXPECT_FALSE(stores.run(c.refused.first, refused)) << c.name;
        EXPECT_EQ(entries(stores), c.after) << c.name;

        // Room again: the waiting writer's save writes its change, and the
        // refused one is in neither the file nor the store.
        fs::remove_all(app_data / "settings.json");
        ok(stores.run("save", at));
        EXPECT_EQ(Json::parse(read(app_data / "settings.json")), c.after) << c.name;
        EXPECT_EQ(entries(stores), c.after) << c.name;
    }

    // Saved at once with room: on disk, and nothing left to undo, so a later
    // refusal of another change goes back to it.
    write(app_data / "settings.json", kept.dump());
    auto stores = make();
    ok(stores.run("set", call({{"key", "pimHome"}, {"value", "orb"}, {"save", true}})));
    EXPECT_EQ(settings::load_from(app_data).pim_home, "orb");
    EXPECT_EQ(ok(stores.run("delete", call({{"key", "pimAccent"}, {"save", true}}))), true);
    EXPECT_EQ(Json::parse(read(app_data / "settings.json")), (Json{{"pimHome", "orb"}}));
    block();
    EXPECT_FALSE(stores.run("set", call({{"key", "pimHome"}, {"value", "menubar"}, {"save", true}})));
    EXPECT_EQ(entries(stores), (Json{{"pimHome", "orb"}}));
}

// The shell runs store calls on its pool: each store's calls keep their
// order, different stores run at once, and nothing runs on the caller.
TEST_F(StoreTest, CallsOfOneStoreRunInOrderOffTheCallingThread) {
    auto stores = make();
    std::mutex m;
    std::vector<std::function<void()>> handed;
    auto runner = [&](std::function<void()> job) {
        std::lock_guard lock(m);
        handed.push_back(std::move(job));
    };
    std::vector<std::string> answers;
    auto note = [&](std::string tag) {
        return [&, tag](const Result<Json>& r) {
            std::lock_guard lock(m);
            answers.push_back(tag + ":" + (r ? r->dump() : r.error().message));
        };
    };
    for (int i = 0; i < 50; ++i)
        stores.run_async("set", Json{{"path", "a.json"}, {"key", "n"}, {"value", i}}, runner, note("a"));
    stores.run_async("get", Json{{"path", "a.json"}, {"key", "n"}}, runner, note("a-get"));
    stores.run_async("save", Json{{"path", "a.json"}}, runner, note("a-save"));
    stores.run_async("set", Json{{"path", "b.json"}, {"key", "n"}, {"value", 7}}, runner, note("b"));
    stores.run_async("set", Json{{"path", "../x"}, {"key", "n"}, {"value", 7}}, runner, note("bad"));
    EXPECT_TRUE(answers.empty());
    ASSERT_EQ(handed.size(), 3u);  // one run of each store's queue
    std::vector<std::thread> threads;
    for (auto& job : handed) threads.emplace_back(job);
    for (auto& t : threads) t.join();
    ASSERT_EQ(answers.size(), 54u);
    auto at = [&](const std::string& a) { return std::find(answers.begin(), answers.end(), a) - answers.begin(); };
    EXPECT_LT(at("a-get:[49,true]"), at("a-save:null"));
    EXPECT_LT(at("a-save:null"), static_cast<long>(answers.size()));
    EXPECT_NE(at("bad:The store name ../x must be a plain file name."), static_cast<long>(answers.size()));
    EXPECT_EQ(Json::parse(read(app_data / "a.json")), (Json{{"n", 49}}));
}

}  // namespace
}  // namespace tessel::shell::addons::test

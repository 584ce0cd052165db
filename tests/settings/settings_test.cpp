/*
 * Tests the settings layer: cleaning stored values against a shared fixture table, overlaying a
 * stored map on a base, loading from files, the defaults and their key order, and parsing model
 * lists. Tests that touch files run in SettingsHome. It points HOME, XDG_DATA_HOME and
 * XDG_CONFIG_HOME at a fresh temporary folder through EnvVar guards, which restore them
 * afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/institution.hpp"
#include "settings/settings.hpp"
#include "support/deep_json.hpp"

namespace fs = std::filesystem;
using namespace tessel;
using settings::Settings;

namespace {

Json fixture() {
    std::ifstream in(fs::path(TESSEL_FIXTURES) / "settings-cleaning.json");
    return Json::parse(in);
}

// Sets or clears an environment variable for the life of the guard.
class EnvVar {
public:
    // Saves any earlier value so the destructor can put it back, or unset the variable if there
    // was none. Copying is deleted so the restore happens only once.
    EnvVar(const char* name, std::optional<std::string> value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~EnvVar() {
        if (m_old) ::setenv(m_name, m_old->c_str(), 1);
        else ::unsetenv(m_name);
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    // Kept as a pointer, so the name must outlive the guard. Every caller here passes a string
    // literal.
    const char* m_name;
    std::optional<std::string> m_old;
};

// A throw-away home folder with its own data and config folders.
class SettingsHome : public ::testing::Test {
protected:
    void SetUp() override {
        // The pid and test name make the folder unique per process and test. The remove_all clears
        // anything left by an earlier run with the same name.
        m_root = fs::temp_directory_path() / ("tessel-settings-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_root);
        fs::create_directories(m_root / "home");
        m_home.emplace("HOME", (m_root / "home").string());
        m_data.emplace("XDG_DATA_HOME", (m_root / "data").string());
        m_config.emplace("XDG_CONFIG_HOME", (m_root / "config").string());
    }
    void TearDown() override {
        // The guards restore the environment before the folder is removed.
        m_config.reset();
        m_data.reset();
        m_home.reset();
        fs::remove_all(m_root);
    }
    fs::path app_data() const { return m_root / "data" / "com.fernwick.tessel"; }
    void write_settings(const std::string& bytes) {
        fs::create_directories(app_data());
        // Binary mode writes the bytes unchanged, which the table's hex rows depend on.
        std::ofstream(app_data() / "settings.json", std::ios::binary) << bytes;
    }
    // Where the default vault lands when no user-dirs file names a documents folder.
    std::string default_vault() const { return (m_root / "home" / "Documents" / "Tessel").string(); }

    fs::path m_root;
    std::optional<EnvVar> m_home, m_data, m_config;
};

std::string hex_to_bytes(const std::string& hex) {
    std::string out;
    // Two hex digits make one byte, so "41ff" gives two bytes. A lone trailing digit is dropped by
    // the i + 1 bound.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

}  // namespace

TEST(SettingsClean, FollowsTheSharedTable) {
    // A range-for keeps only the outermost temporary alive: indexing into
    // fixture() in the range would read a destroyed value.
    const Json table = fixture();
    for (const auto& c : table["values"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        auto cleaned = settings::clean(c["stored"]);
        // A null "cleaned" marks a stored value that clean must reject.
        if (c["cleaned"].is_null()) {
            EXPECT_EQ(cleaned, std::nullopt);
        } else {
            EXPECT_EQ(cleaned, c["cleaned"].get<std::string>());
        }
    }
}

TEST(SettingsFromMap, OverlaysOnlyUsableValuesAndKeepsOthers) {
    Settings base = settings::defaults();
    base.vault_path = std::nullopt;
    std::map<std::string, Json> stored{
        {"vaultPath", "'/notes'"}, {"pimAccent", 5}, {"pimLook", "\"shift\""}, {"PimHome", "orb"}};
    Settings s = settings::from_map(stored, base);
    EXPECT_EQ(s.vault_path, "/notes");  // a usable value replaces even an absent default
    EXPECT_EQ(s.pim_accent, "navy");
    EXPECT_EQ(s.pim_look, "shift");
    EXPECT_EQ(s.pim_home, "auto");
    EXPECT_EQ(settings::from_map({}, base), base);
}

TEST_F(SettingsHome, FilesReadAsTheTableSays) {
    const Json table = fixture();
    for (const auto& c : table["files"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        fs::remove_all(app_data());
        // Rows give the file as hex when its bytes cannot be a JSON string. A row with neither
        // form writes no file, since the folder was just removed.
        if (c.contains("text_hex")) write_settings(hex_to_bytes(c["text_hex"].get<std::string>()));
        else if (c["text"].is_string()) write_settings(c["text"].get<std::string>());

        // Each row lists only the keys that differ from the defaults.
        OrderedJson expected = settings::to_json(settings::defaults());
        for (auto& [key, value] : c["expect"].items()) expected[key] = value;
        EXPECT_EQ(settings::to_json(settings::load()), expected);
    }
}

TEST_F(SettingsHome, DefaultsAnswerTheSixteenKeysInOrder) {
    OrderedJson j = settings::to_json(settings::settings_defaults());
    OrderedJson expected = {
        {"vaultPath", default_vault()}, {"vaultInclude", ""},
        {"canvasBaseUrl", institution::CANVAS_BASE_URL}, {"quickModel", "claude-sonnet-5"},
        {"deepModel", "claude-opus-5"}, {"floatingOrb", "on"}, {"pimLook", "ring"}, {"pimAccent", "navy"},
        {"pimNotify", "on"}, {"pimQuietFrom", "22:00"}, {"pimQuietTo", "07:00"}, {"pimCitation", "apa"},
        {"pimHome", "auto"}, {"pimNoNotch", "orb"}, {"pimPeek", "hover"}, {"pimSneak", "on"}};
    // Comparing the dumps checks the key order as well as the values.
    EXPECT_EQ(j.dump(), expected.dump());
    EXPECT_FALSE(fs::exists(m_root / "home" / "Documents"));  // the default need not exist
}

TEST_F(SettingsHome, DefaultVaultFollowsTheXdgDocumentsFolder) {
    fs::create_directories(m_root / "config");
    // The file's $HOME is expanded against the guarded HOME.
    std::ofstream(m_root / "config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
    EXPECT_EQ(settings::defaults().vault_path, (m_root / "home" / "Dokumente" / "Tessel").string());
}

TEST_F(SettingsHome, ReadsTheFileAnewAtEveryCall) {
    write_settings(R"({"vaultPath": "~/Study"})");
    // The path is returned as written, with no tilde expansion.
    EXPECT_EQ(settings::vault_root(), fs::path("~/Study"));
    write_settings(R"({"vaultPath": "/elsewhere"})");
    EXPECT_EQ(settings::vault_root(), fs::path("/elsewhere"));
    fs::remove(app_data() / "settings.json");
    // With the file gone, the next call falls back to the default, which shows nothing was cached.
    EXPECT_EQ(settings::vault_root(), fs::path(default_vault()));
}

TEST_F(SettingsHome, AFileNestedPastTheLimitReadsAsDefaults) {
    // A document nested far past MAX_JSON_DEPTH is refused whole, losing even its vaultPath. A
    // nesting of MAX_JSON_DEPTH - 1 under the key still loads.
    write_settings(R"({"vaultPath": "/study", "x": )" + test_json::nested(100'000) + "}");
    EXPECT_EQ(settings::vault_root(), fs::path(default_vault()));
    write_settings(R"({"vaultPath": "/study", "x": )" + test_json::nested(MAX_JSON_DEPTH - 1) + "}");
    EXPECT_EQ(settings::vault_root(), fs::path("/study"));
}

TEST(SettingsNoHome, DefaultsHaveNoVaultPath) {
    // Without HOME there is no default vault, yet the JSON still carries all 16 keys, with
    // vaultPath as null.
    EnvVar home("HOME", std::nullopt);
    EnvVar data("XDG_DATA_HOME", std::nullopt);
    Settings s = settings::load();
    EXPECT_EQ(s.vault_path, std::nullopt);
    EXPECT_EQ(settings::vault_root(), std::nullopt);
    OrderedJson j = settings::to_json(settings::settings_defaults());
    EXPECT_TRUE(j["vaultPath"].is_null());
    EXPECT_EQ(j.size(), 16u);
    EXPECT_EQ(j["pimAccent"], "navy");
}

TEST(SettingsModelIds, KeepsStringIdsOfObjectsInOrder) {
    // Only objects with a string id count, kept in order with duplicates. A non-array "data", or a
    // body that is not an object, gives no ids.
    Json body = Json::parse(R"({"data": [{"id": "claude-a"}, {"id": 5}, {"name": "x"}, "claude-b", {"id": "claude-c"}, {"id": "claude-a"}]})");
    EXPECT_EQ(settings::model_ids(body), (std::vector<std::string>{"claude-a", "claude-c", "claude-a"}));
    EXPECT_TRUE(settings::model_ids(Json::parse(R"({"models": []})")).empty());
    EXPECT_TRUE(settings::model_ids(Json::parse(R"({"data": {"id": "x"}})")).empty());
    EXPECT_TRUE(settings::model_ids(Json::parse(R"([{"id": "x"}])")).empty());
    // A KeyCheck serializes as an object holding one "models" array.
    EXPECT_EQ(settings::to_json(settings::KeyCheck{{"a", "b"}}).dump(), R"({"models":["a","b"]})");
}

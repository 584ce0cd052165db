#pragma once
// A throw-away home: app-data and documents folders, and an outside folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/bridge.hpp"
#include "shell/addons/file_scope.hpp"

namespace tessel::shell::addons::test {

namespace fs = std::filesystem;

class TempHome : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tessel-addons-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        app_data = root / "data" / "com.fernwick.tessel";
        documents = root / "Documents";
        outside = root / "elsewhere";
        fs::create_directories(app_data);
        fs::create_directories(documents / "Tessel");
        fs::create_directories(outside);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    Folders folders() const {
        Folders f;
        f.app_data = app_data;
        f.app_config = app_data;
        f.app_cache = root / "cache";
        f.documents = documents;
        f.home = root;
        return f;
    }
    static void write(const fs::path& p, const std::string& text) {
        std::ofstream(p, std::ios::binary) << text;
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path root, app_data, documents, outside;
};

// Keeps what a call was answered with.
class RecordingReply final : public bridge::Reply {
public:
    void resolve(Json value) override { settle(Kind::ok, std::move(value), {}, {}); }
    void resolve_bytes(std::vector<std::uint8_t> bytes) override { settle(Kind::bytes, nullptr, std::move(bytes), {}); }
    void reject(std::string message) override { settle(Kind::err, nullptr, {}, std::move(message)); }

    enum class Kind { none, ok, bytes, err };
    Kind kind() const {
        std::lock_guard lock(m_mutex);
        return m_kind;
    }
    Json value() const {
        std::lock_guard lock(m_mutex);
        return m_value;
    }
    std::vector<std::uint8_t> bytes() const {
        std::lock_guard lock(m_mutex);
        return m_bytes;
    }
    std::string error() const {
        std::lock_guard lock(m_mutex);
        return m_error;
    }

private:
    void settle(Kind k, Json v, std::vector<std::uint8_t> b, std::string e) {
        std::lock_guard lock(m_mutex);
        if (m_kind != Kind::none) return;
        m_kind = k;
        m_value = std::move(v);
        m_bytes = std::move(b);
        m_error = std::move(e);
    }
    mutable std::mutex m_mutex;
    Kind m_kind = Kind::none;
    Json m_value;
    std::vector<std::uint8_t> m_bytes;
    std::string m_error;
};

}  // namespace tessel::shell::addons::test

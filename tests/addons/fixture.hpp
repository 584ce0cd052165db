/*
 * Gives each test a fresh temporary home under /tmp. SetUp makes an app-data folder, a Tessel
 * notes folder under Documents and an outside folder. folders() hands those paths to a Folders
 * value, and TearDown deletes the whole tree. The static write and read helpers copy file contents
 * byte for byte.
 */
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
#include "support/recording.hpp"
#include "shell/addons/file_scope.hpp"

namespace tessel::shell::addons::test {

namespace fs = std::filesystem;

class TempHome : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, so pattern must be a writable array;
        // afterwards it holds the created folder's name.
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
        // The error_code overload keeps a failed removal from throwing during teardown.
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

}  // namespace tessel::shell::addons::test

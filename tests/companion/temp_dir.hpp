/*
 * Gives each test a fresh directory, created by mkdtemp under the system temp path and removed
 * recursively by the destructor, with helpers to write, read and check entries by name.
 */
#pragma once
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

// A fresh app-data folder per test, removed afterwards.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tessel-companion-XXXXXX").string();
        m_path = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        // Owner permissions are restored first so that remove_all can enter entries whose
        // permissions were changed; errors go into ec, so the destructor never throws.
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(m_path, ec);
    }
    const std::filesystem::path& path() const { return m_path; }

    // Binary mode writes the text unchanged, with no newline translation.
    void write(std::string_view name, std::string_view text) const {
        std::ofstream out(m_path / name, std::ios::binary);
        out << text;
    }
    std::string read(std::string_view name) const {
        std::ifstream in(m_path / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    bool has(std::string_view name) const { return std::filesystem::exists(m_path / name); }

private:
    std::filesystem::path m_path;
};

/*
 * Gives each test its own directory under the system temp path, created by mkdtemp and deleted
 * with all its contents when the object is destroyed. Tests address files inside it by relative
 * name. write creates any missing parent folders first, and script turns a body into an executable
 * shell script.
 */
#pragma once
// A scratch folder per test, removed afterwards, with helpers to fill it.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace tessel::quicklook::testing {

class Folder {
public:
    Folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tessel-preview-XXXXXX").string();
        // mkdtemp fills in the trailing XXXXXX in place, which is why the pattern is held in a
        // mutable string rather than passed as the path itself.
        m_path = ::mkdtemp(pattern.data());
    }
    ~Folder() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(m_path, ec);
    }
    // Copying is deleted so that exactly one object owns, and removes, the folder.
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(std::string_view name) const { return m_path / name; }

    void write(std::string_view name, std::string_view bytes) const {
        const auto target = m_path / name;
        std::filesystem::create_directories(target.parent_path());
        std::ofstream out(target, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::string read(std::string_view name) const {
        std::ifstream in(m_path / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // A shell script made executable, for a tool whose behaviour a test scripts.
    std::filesystem::path script(std::string_view name, std::string_view body) const {
        write(name, "#!/bin/sh\n" + std::string(body));
        // owner_all replaces every permission bit with read, write and execute for the owner
        // alone.
        std::filesystem::permissions(m_path / name, std::filesystem::perms::owner_all);
        return m_path / name;
    }

private:
    std::filesystem::path m_path;
};

}  // namespace tessel::quicklook::testing

#pragma once
// Update fixtures made at test time: a minisign key pair (by the minisign tool
// itself, so the verifier is held to the real format), gzip-compressed
// programs and their signatures, and a folder holding the "installed" program.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tessel::updater_test {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string base64(const std::string& bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

inline std::string gzip(const std::string& bytes) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, bytes.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A program-looking payload: the ELF magic and then filler of the given size.
inline std::string program(const std::string& tag, std::size_t size = 200 * 1024) {
    std::string p = "\x7f" "ELF" + tag;
    std::uint32_t x = 2463534242u;
    while (p.size() < size) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        p.push_back(static_cast<char>('a' + x % 7));  // compressible, not trivially so
    }
    return p;
}

class Workspace : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(sodium_init(), 0);
        char pattern[] = "/tmp/tessel-updater-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        install_dir = root / "opt" / "tessel";
        keys = root / "keys";
        fs::create_directories(install_dir);
        fs::create_directories(keys);
        program_file = install_dir / "tessel";
        write_file(program_file, old_program);
        ::chmod(program_file.c_str(), 0755);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    static void run(const std::string& command) {
        ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
    }
    static std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

    // A key pair named `name`; returns the standard Base64 of its public-key file.
    std::string make_key(const std::string& name) {
        run("minisign -G -W -f -p " + q(keys / (name + ".pub")) + " -s " + q(keys / (name + ".key")));
        return base64(read_file(keys / (name + ".pub")));
    }
    // The text of the signature file for these bytes, signed with key `name`;
    // the trusted comment names the version the tests offer unless told otherwise.
    std::string sign(const std::string& name, const std::string& bytes, const std::string& flags = "",
                     const std::string& comment = "tessel 0.7.0") {
        fs::path file = keys / "signed";
        write_file(file, bytes);
        run("minisign -S " + flags + " -s " + q(keys / (name + ".key")) + " -m " + q(file) + " -x " +
            q(keys / "signed.minisig") + " -t '" + comment + "'");
        return read_file(keys / "signed.minisig");
    }
    // Names in the install folder other than the program: leftovers of a run.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(install_dir))
            if (e.path().filename() != "tessel") names.push_back(e.path().filename().string());
        return names;
    }

    fs::path root, install_dir, keys, program_file;
    const std::string old_program = program("old version", 4096);
};

}  // namespace tessel::updater_test

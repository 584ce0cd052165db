// The ordinary build's stand-in for libFuzzer's main: runs a fuzz target once
// on every file it is given (folders are read file by file, in name order),
// so each target is compiled and its seeds checked by every test run, not
// only by `make fuzz`. A broken property aborts, and the test fails.
//   replay PATH...
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

bool replay(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "Could not read %s.\n", file.c_str());
        return false;
    }
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        std::fprintf(stderr, "Could not read %s.\n", file.c_str());
        return false;
    }
    std::fprintf(stderr, "replaying %s (%zu bytes)\n", file.c_str(), bytes.size());
    // A buffer of exactly the input's size, as libFuzzer hands it over, so a
    // read past the end is one the sanitizers can see.
    auto input = std::make_unique<std::uint8_t[]>(std::max<std::size_t>(bytes.size(), 1));
    std::copy(bytes.begin(), bytes.end(), input.get());
    LLVMFuzzerTestOneInput(input.get(), bytes.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "Give the seed files or folders to replay.\n");
        return 2;
    }
    std::size_t replayed = 0;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        const fs::path path(argv[i]);
        std::error_code ec;
        if (fs::is_directory(path, ec)) {
            std::vector<fs::path> files;
            for (const auto& entry : fs::directory_iterator(path, ec))
                if (entry.is_regular_file(ec)) files.push_back(entry.path());
            if (ec) {
                std::fprintf(stderr, "Could not list %s: %s.\n", path.c_str(), ec.message().c_str());
                return 1;
            }
            std::ranges::sort(files);
            for (const auto& file : files) {
                ok = replay(file) && ok;
                ++replayed;
            }
        } else if (fs::is_regular_file(path, ec)) {
            ok = replay(path) && ok;
            ++replayed;
        } else {
            std::fprintf(stderr, "No seed file or folder at %s.\n", path.c_str());
            return 1;
        }
    }
    // Even no input at all must not trip the target, and an empty seed folder
    // would otherwise pass without running anything.
    static const std::uint8_t nothing = 0;
    LLVMFuzzerTestOneInput(&nothing, 0);
    if (replayed == 0) {
        std::fprintf(stderr, "There were no seeds to replay.\n");
        return 1;
    }
    std::fprintf(stderr, "%zu seeds replayed\n", replayed);
    return ok ? 0 : 1;
}

#include "core/atomic_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace tessel;

TEST(AtomicFile, ReplacesWholeFileAndLeavesNoTemporary) {
    fs::path dir = fs::temp_directory_path() / ("tessel-atomic-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path target = dir / "state.json";
    ASSERT_TRUE(atomic_file::write(target, "{\"a\":1}"));
    ASSERT_TRUE(atomic_file::write(target, "{}"));
    std::ifstream in(target);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), "{}");
    int entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++entries;
    EXPECT_EQ(entries, 1);
    fs::remove_all(dir);
}

TEST(AtomicFile, MissingFolderIsAnErrorSentence) {
    auto r = atomic_file::write("/nonexistent-tessel-dir/x.json", "{}");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("Could not write x.json"), std::string::npos);
}

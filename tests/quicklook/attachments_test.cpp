/*
 * Tests the quicklook attachment helpers: the rule for attachment names, the
 * extension-to-media-type map, base64 encoding, reading attachment files from a folder, and the
 * Inliner that turns attachments into data URLs under a byte budget. The folder tests build a real
 * temporary directory per test, holding regular files, a symlink, a subdirectory, a FIFO and files
 * resized around ATTACHMENT_LIMIT. The Inliner tests use an in-memory MapAttachments instead.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quicklook/attachments.hpp"

namespace tessel::quicklook {
namespace {

namespace fs = std::filesystem;

// Accepted names are "Attachment" with a capital A, digits, one dot and an extension of one to
// eight letters; a lower-case start, a missing number, a ninth extension letter, a hyphen, a
// trailing space, a slash, a second extension or a non-ASCII character in place of the digit are
// all refused.
TEST(Attachments, NameRule) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"Attachment12.png", true},       {"Attachment3.html", true},       {"Attachment1.htm", true},
        {"Attachment1.abcdefgh", true},   {"Attachment.html", false},        {"attachment1.png", false},
        {"Attachment1.", false},          {"Attachment1.abcdefghi", false},  {"Attachment1.p-g", false},
        {"Attachment1.png ", false},      {"Attachment1/x.png", false},      {"../Attachment1.png", false},
        {"Attachment1.png.css", false},   {"Attachment\xEF\xBC\x91.png", false},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(is_attachment_name(name), expected) << name;
}

// Matching ignores case ("a.PNG", "a.JPEG"); SVG, a bare "png" with no dot, an empty extension and
// "a.tar.gz" give no type.
TEST(Attachments, MediaTypes) {
    const std::vector<std::pair<std::string, std::optional<std::string_view>>> cases = {
        {"a.PNG", "image/png"},   {"a.jpg", "image/jpeg"}, {"a.JPEG", "image/jpeg"}, {"a.gif", "image/gif"},
        {"a.bmp", "image/bmp"},   {"a.tif", "image/tiff"}, {"a.tiff", "image/tiff"}, {"a.webp", "image/webp"},
        {"a.pdf", "application/pdf"}, {"a.svg", std::nullopt}, {"png", std::nullopt}, {"a.", std::nullopt},
        {"a.tar.gz", std::nullopt},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(image_mime(name), expected) << name;
}

TEST(Attachments, Base64IsStandardPaddedAndUnbroken) {
    std::string long_text;
    // 100 'a' bytes are 33 groups of "aaa", each "YWFh", plus one leftover byte, "YQ==": 136
    // characters with no line break.
    for (int i = 0; i < 33; ++i) long_text += "YWFh";
    long_text += "YQ==";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xfb\xff\x00\x3e", 4), "+/8APg=="},
        // Longer than a line of the encoders that break lines.
        {std::string(100, 'a'), long_text},
    };
    for (const auto& [bytes, expected] : cases) EXPECT_EQ(base64(bytes), expected) << bytes.size();
}

// Each test gets a fresh directory from mkdtemp, which TearDown removes with everything in it.
class DirAttachmentsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, so it needs the string's writable buffer.
        std::string pattern = (fs::temp_directory_path() / "tessel-ql-XXXXXX").string();
        m_dir = ::mkdtemp(pattern.data());
    }
    void TearDown() override { fs::remove_all(m_dir); }
    void write(const std::string& name, const std::string& bytes) { std::ofstream(m_dir / name) << bytes; }
    fs::path m_dir;
};

TEST_F(DirAttachmentsTest, ReadsOnlyRegularFilesByAttachmentName) {
    write("Attachment1.png", "PNG");
    write("x.png", "PNG");
    fs::create_symlink(m_dir / "Attachment1.png", m_dir / "Attachment2.png");
    fs::create_directory(m_dir / "Attachment3.png");
    ASSERT_EQ(::mkfifo((m_dir / "Attachment4.png").c_str(), 0600), 0);
    // The comma operator first creates the empty file, then hands its path to resize_file, which
    // grows it to one byte over the limit.
    fs::resize_file((write("Attachment5.png", ""), m_dir / "Attachment5.png"), ATTACHMENT_LIMIT + 1);
    fs::resize_file((write("Attachment6.png", ""), m_dir / "Attachment6.png"), ATTACHMENT_LIMIT);

    const DirAttachments files(m_dir);
    EXPECT_EQ(files.read("Attachment1.png"), "PNG");
    // Besides the symlink, directory, FIFO and oversized file, a name that breaks the name rule is
    // refused even when it would reach an existing file, and a well-formed name with no file gives
    // nullopt.
    for (const char* refused : {"x.png", "Attachment2.png", "Attachment3.png", "Attachment4.png", "Attachment5.png",
                                "Attachment7.png", "../Attachment1.png", " Attachment1.png"}) {
        EXPECT_EQ(files.read(refused), std::nullopt) << refused;
    }
    const auto largest = files.read("Attachment6.png");
    ASSERT_TRUE(largest);
    EXPECT_EQ(largest->size(), ATTACHMENT_LIMIT);
}

TEST(Inliner, ChargesEveryUseOfAPictureAndCountsWhatDidNotFit) {
    MapAttachments files;
    files.add("Attachment1.png", "abcdefghijkl");
    files.add("Attachment2.txt", "text");
    const std::string url = "data:image/png;base64,YWJjZGVmZ2hpamts";
    // The data URL of the 12 bytes is 38 characters, so the budget of 80 fits two copies and
    // leaves 4.
    Inliner inliner(files, 2 * url.size() + 4);
    EXPECT_EQ(inliner.picture("Attachment1.png"), url);
    EXPECT_EQ(inliner.picture("Attachment1.png"), url);
    // The same picture is charged again on every call, so the third one does not fit and is
    // counted as omitted; the refused call charges nothing, leaving 4.
    EXPECT_EQ(inliner.picture("Attachment1.png"), std::nullopt);
    EXPECT_EQ(inliner.omitted(), 1u);
    EXPECT_EQ(inliner.budget_left(), 4u);
    // Unreadable or of no picture type: left out, not counted.
    EXPECT_EQ(inliner.picture("Attachment2.txt"), std::nullopt);
    EXPECT_EQ(inliner.picture("Attachment9.png"), std::nullopt);
    EXPECT_EQ(inliner.omitted(), 1u);
}

// text works on a const Inliner with a budget of 0, so reading text is not charged against the
// picture budget.
TEST(Inliner, TextIsLossyUtf8AndBounded) {
    MapAttachments files;
    files.add("Attachment1.css", "a\xFF" "b");
    files.add("Attachment2.css", std::string(TEXT_LIMIT + 1, 'x'));
    files.add("Attachment3.css", std::string(TEXT_LIMIT, 'x'));
    const Inliner inliner(files, 0);
    // The invalid byte 0xFF becomes the three-byte UTF-8 replacement character.
    EXPECT_EQ(inliner.text("Attachment1.css"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(inliner.text("Attachment2.css"), std::nullopt);
    EXPECT_TRUE(inliner.text("Attachment3.css"));
    EXPECT_EQ(inliner.text("Attachment4.css"), std::nullopt);
}

}  // namespace
}  // namespace tessel::quicklook

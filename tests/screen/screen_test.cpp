// The capture command over a scripted picker: the popover goes and comes back,
// the temporary file never stays, and the sentences are the student's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "core/main_thread.hpp"
#include "platform/fake/screen_fake.hpp"
#include "screen/screen.hpp"

using namespace tessel;
namespace fs = std::filesystem;

namespace {

// Each test gets its own folder. app_data is not created by the fixture, so a test can check
// whether capturing created it.
class ScreenCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        main_thread::install(nullptr);  // posts run where they are made
        dir = fs::temp_directory_path() / ("tessel-screen-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        app_data = dir / "data";
        // The fake and the popover write into the same log, so the order of hide, pick, show and
        // shrink can be asserted.
        fake->log = &log;
        screen::use_capture(fake);
    }
    void TearDown() override {
        screen::use_capture(nullptr);
        fs::remove_all(dir);
    }
    // hide and show+focus are logged so each test can see the popover leave and return.
    screen::Popover popover() {
        return {[this] { log.push_back("hide"); }, [this] { log.push_back("show+focus"); }};
    }
    Result<std::string> capture() { return screen::pim_screen_capture(app_data, popover()); }
    // A missing folder is reported through the error code and yields an empty list rather than
    // throwing.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(app_data, ec)) out.push_back(e.path().filename().string());
        return out;
    }

    fs::path dir, app_data;
    std::vector<std::string> log;
    std::shared_ptr<platform::fake::FakeScreenCapture> fake = std::make_shared<platform::fake::FakeScreenCapture>();
};

}  // namespace

// A 4-byte picture gives 4 × ((4 + 2) / 3) = 8 Base64 characters. The popover is back before the
// shrink step runs. The temporary file is named with 16 hex digits inside app_data and is gone
// afterwards.
TEST_F(ScreenCaptureTest, APickedWindowComesBackAsBase64AndLeavesNoFile) {
    fake->picture = std::string("PNG!", 4);
    auto picture = capture();
    ASSERT_TRUE(picture.has_value()) << picture.error().message;
    EXPECT_EQ(*picture, "UE5HIQ==");
    EXPECT_EQ(log, (std::vector<std::string>{"hide", "pick", "show+focus", "shrink 1568"}));
    EXPECT_TRUE(leftovers().empty());
    ASSERT_EQ(fake->paths.size(), 1u);
    EXPECT_EQ(fake->paths[0].parent_path(), app_data);
    EXPECT_TRUE(std::regex_match(fake->paths[0].filename().string(), std::regex("pim-capture-[0-9a-f]{16}\\.png")));
}

// The two temporary names differ, so one capture cannot reuse the other's file.
TEST_F(ScreenCaptureTest, TwoCapturesUseDifferentNames) {
    ASSERT_TRUE(capture().has_value());
    ASSERT_TRUE(capture().has_value());
    ASSERT_EQ(fake->paths.size(), 2u);
    EXPECT_NE(fake->paths[0], fake->paths[1]);
}

// A fresh fake per case keeps one arrangement from leaking into the next. Every failure still logs
// hide, pick and then show+focus, and leaves no file behind. 5,200,001 bytes is one more than the
// size limit.
TEST_F(ScreenCaptureTest, FailuresBringThePopoverBackAndDeleteTheFile) {
    struct Case {
        std::string name;
        std::function<void(platform::fake::FakeScreenCapture&)> arrange;
        std::string message;
        bool picked;
    };
    const std::string failed = "The system could not capture that window";
    const Case cases[] = {
        {"cancelled", [](auto& f) { f.picture.reset(); }, "No window was picked", true},
        {"empty picture", [](auto& f) { f.picture = ""; }, "No window was picked", true},
        {"capture failed", [](auto& f) { f.failure = "the window is not on screen"; },
         failed + " (the window is not on screen)", true},
        {"picker lost its answer", [](auto& f) { f.answer = false; }, failed + " (the capture worker was lost)", true},
        {"too large after scaling", [](auto& f) { f.shrunk = std::string(5'200'001, 'x'); },
         "That window came back too large to send", true},
    };
    for (const Case& c : cases) {
        fake = std::make_shared<platform::fake::FakeScreenCapture>();
        fake->log = &log;
        screen::use_capture(fake);
        log.clear();
        c.arrange(*fake);
        auto picture = capture();
        ASSERT_FALSE(picture.has_value()) << c.name;
        EXPECT_EQ(picture.error().message, c.message) << c.name;
        EXPECT_TRUE(leftovers().empty()) << c.name;
        ASSERT_GE(log.size(), 3u) << c.name;
        EXPECT_EQ(log[0], "hide") << c.name;
        EXPECT_EQ(log[2], "show+focus") << c.name;
    }
}

// Only the scaled picture is measured against the limit. 5,200,000 bytes gives 4 × 1,733,334 =
// 6,933,336 Base64 characters.
TEST_F(ScreenCaptureTest, TheSizeLimitIsCheckedAfterScaling) {
    fake->picture = std::string(6'000'000, 'r');  // raw capture over the limit
    fake->shrunk = std::string(5'200'000, 's');   // exactly the limit once scaled
    auto picture = capture();
    ASSERT_TRUE(picture.has_value()) << picture.error().message;
    EXPECT_EQ(picture->size(), 4u * ((5'200'000u + 2) / 3));
}

// Without permission the popover is never hidden and the app-data folder is never created.
TEST_F(ScreenCaptureTest, WithoutPermissionNothingHappens) {
    fake->allowed = false;
    auto picture = capture();
    ASSERT_FALSE(picture.has_value());
    EXPECT_EQ(picture.error().message,
              "The system has not given Tessel permission to record the screen. Turn Tessel on in Settings, Privacy and "
              "Security, Screen Recording, then quit and open Tessel again.");
    EXPECT_TRUE(log.empty()) << "the popover stays where it was";
    EXPECT_FALSE(fs::exists(app_data));
}

// A random source that fails, or an app-data folder that cannot be found, stops the capture before
// picking. The popover still comes back in both cases.
TEST_F(ScreenCaptureTest, NoTemporaryNameMeansNoPickButThePopoverComesBack) {
    auto picture = screen::pim_screen_capture(app_data, popover(), [](std::span<std::uint8_t>) { return false; });
    ASSERT_FALSE(picture.has_value());
    EXPECT_EQ(picture.error().message, "The system could not capture that window (the random source failed)");
    EXPECT_EQ(log, (std::vector<std::string>{"hide", "show+focus"}));

    log.clear();
    picture = screen::pim_screen_capture(std::nullopt, popover());
    ASSERT_FALSE(picture.has_value());
    EXPECT_EQ(picture.error().message, "The system could not capture that window (the app-data folder could not be found)");
    EXPECT_EQ(log, (std::vector<std::string>{"hide", "show+focus"}));
}

// The fake allows recording by default. A refused request returns false and is counted once. With
// no capture installed, status reports false.
TEST_F(ScreenCaptureTest, PermissionCommandsReportThePreflight) {
    EXPECT_TRUE(screen::pim_screen_status());
    fake->allowed = false;
    EXPECT_FALSE(screen::pim_screen_request());
    EXPECT_EQ(fake->requests, 1);
    screen::use_capture(nullptr);
    EXPECT_FALSE(screen::pim_screen_status());
}

#pragma once
// Window capture for the persona's popover: the student picks one window, it
// is captured into a temporary PNG in the app-data folder, scaled so its
// longer side is at most 1568 pixels, and handed back as Base64 text. The
// temporary file never outlives the command, whatever happens.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/result.hpp"
#include "platform/screen.hpp"

namespace tessel::screen {

inline constexpr int LONGEST_SIDE = 1568;
inline constexpr std::uintmax_t MAX_BYTES = 5'200'000;
// How long the picker waits for the student before it counts as no pick.
inline constexpr std::chrono::seconds PICK_LIMIT{120};

// The sentences the student reads (platform words already turned).
std::string no_permission();
inline constexpr const char* NOT_PICKED = "No window was picked";
inline constexpr const char* TOO_LARGE = "That window came back too large to send";
// "macOS could not capture that window (why)".
std::string capture_failed(const std::string& why);

// The popover's window operations, posted to the main thread by the caller.
struct Popover {
    std::function<void()> hide;
    std::function<void()> show_and_focus;
};

using Random = std::function<bool(std::span<std::uint8_t>)>;
bool system_random(std::span<std::uint8_t> out);

// Installs the capture (start-up installs the desktop's; tests a fake).
void use_capture(std::shared_ptr<platform::ScreenCapture> capture);

// Bodies of "pim_screen_status" and "pim_screen_request" (main thread).
bool pim_screen_status();
bool pim_screen_request();

// Body of "pim_screen_capture"; blocking, on a task thread.
Result<std::string> pim_screen_capture(const std::optional<std::filesystem::path>& app_data, const Popover& popover,
                                       const Random& random = system_random,
                                       std::chrono::milliseconds pick_limit = PICK_LIMIT);

// "pim-capture-" and 16 lower-case hexadecimal digits from 8 random bytes, ".png",
// in the app-data folder (made when missing).
Result<std::filesystem::path> temp_path(const std::optional<std::filesystem::path>& app_data, const Random& random);

// Reads the scaled file: empty is no pick, over MAX_BYTES is too large.
Result<std::string> read_and_encode(const std::filesystem::path& png);

}  // namespace tessel::screen

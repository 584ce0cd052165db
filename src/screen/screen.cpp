/*
 * Captures one window the student picks and returns it as base64 PNG text, and reports or requests
 * screen-recording permission. pim_screen_capture checks permission, hides the popover and picks a
 * random temporary name under app data. It then calls shoot, which posts the picker to the main
 * thread and blocks on a Wait shared with the picker's completion. Afterwards the popover returns,
 * and the image is shrunk where possible, read back under MAX_BYTES and encoded. The temporary
 * file is removed on success and failure alike.
 */
#include "screen/screen.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/base64.hpp"
#include "core/log.hpp"
#include "core/main_thread.hpp"
#include "words/words.hpp"

namespace tessel::screen {
namespace {

namespace fs = std::filesystem;
constexpr const char* MODULE = "screen";
// Past the picker's own limit, a little longer for it to answer.
constexpr std::chrono::seconds ANSWER_GRACE{10};

std::mutex g_mutex;
std::shared_ptr<platform::ScreenCapture> g_capture;

std::shared_ptr<platform::ScreenCapture> capture() {
    std::lock_guard lock(g_mutex);
    return g_capture;
}

// What the task waiting for a pick and the picker on the main thread share.
struct Wait {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<Result<void>> result;
    bool lost = false;       // the picker dropped its answer
    bool abandoned = false;  // the task stopped waiting
};

// Held by the picker's completion: dropped without an answer, the worker is lost.
struct Answer {
    explicit Answer(std::shared_ptr<Wait> w) : wait(std::move(w)) {}
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;
    std::shared_ptr<Wait> wait;
    bool called = false;
    // Runs when the last owner lets go. If the completion never ran, the waiter wakes with lost
    // set instead of sleeping out the whole limit.
    ~Answer() {
        if (called) return;
        {
            std::lock_guard lock(wait->mutex);
            wait->lost = true;
        }
        wait->cv.notify_all();
    }
};

// Lets the student pick on the main thread and waits here for the outcome.
Result<void> shoot(const std::shared_ptr<platform::ScreenCapture>& cap, const fs::path& png, std::chrono::milliseconds limit) {
    auto wait = std::make_shared<Wait>();
    // Shared so both lambdas can hold it. The picker dropping the completion uncalled runs
    // Answer's destructor.
    auto answer = std::make_shared<Answer>(wait);
    main_thread::post([cap, png, limit, answer = std::move(answer)]() mutable {
        cap->pick_window(png, limit, [answer = std::move(answer), png](Result<void> result) {
            // Set first so that releasing the Answer after this completion does not also mark the
            // wait lost.
            answer->called = true;
            Wait& w = *answer->wait;
            {
                std::lock_guard lock(w.mutex);
                if (w.abandoned) {
                    // Nobody will delete it after this: do it now.
                    std::error_code ec;
                    fs::remove(png, ec);
                    return;
                }
                w.result = std::move(result);
            }
            w.cv.notify_all();
        });
    });
    std::unique_lock lock(wait->mutex);
    // Wakes early on a result or a lost worker, and the predicate guards against spurious wakeups.
    const bool answered =
        wait->cv.wait_for(lock, limit + ANSWER_GRACE, [&] { return wait->result.has_value() || wait->lost; });
    if (!answered) {
        // Set while the lock is still held, so a completion arriving later sees it and deletes the
        // file itself.
        wait->abandoned = true;
        return fail(capture_failed("the window picker did not answer"));
    }
    if (!wait->result) return fail(capture_failed("the capture worker was lost"));
    if (!*wait->result) return fail(capture_failed(wait->result->error().message));
    std::error_code ec;
    // A successful pick that left no file reads as nothing picked.
    if (!fs::exists(png, ec)) return fail(NOT_PICKED);
    return {};
}

}  // namespace

std::string no_permission() {
    return words::platform_text(
        "macOS has not given Tessel permission to record the screen. Turn Tessel on in System Settings, Privacy and "
        "Security, Screen Recording, then quit and open Tessel again.");
}

std::string capture_failed(const std::string& why) {
    return words::platform_text("macOS could not capture that window") + " (" + why + ")";
}

bool system_random(std::span<std::uint8_t> out) {
    std::size_t got = 0;
    while (got < out.size()) {
        // getrandom may fill less than asked, so the loop resumes where it stopped and retries on
        // EINTR.
        const ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

void use_capture(std::shared_ptr<platform::ScreenCapture> cap) {
    std::lock_guard lock(g_mutex);
    g_capture = std::move(cap);
}

bool pim_screen_status() {
    auto cap = capture();
    return cap && cap->preflight();
}

bool pim_screen_request() {
    auto cap = capture();
    if (!cap) return false;
    cap->request_access();
    // Permission is checked again after the request, so the answer is the current state.
    return cap->preflight();
}

Result<fs::path> temp_path(const std::optional<fs::path>& app_data, const Random& random) {
    if (!app_data) return fail(capture_failed("the app-data folder could not be found"));
    std::error_code ec;
    fs::create_directories(*app_data, ec);
    if (ec) return fail(capture_failed(ec.message()));
    std::uint8_t bytes[8];
    // Eight random bytes become sixteen lowercase hex digits, so byte 0xA7 gives 'a' then '7'.
    if (!random(bytes)) return fail(capture_failed("the random source failed"));
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string name = "pim-capture-";
    for (std::uint8_t b : bytes) {
        name += DIGITS[b >> 4];
        name += DIGITS[b & 0xF];
    }
    return *app_data / (name + ".png");
}

Result<std::string> read_and_encode(const fs::path& png) {
    // O_NOFOLLOW refuses a symlink in the capture's place, and O_NONBLOCK keeps a FIFO there from
    // blocking the open. The fstat check below rejects anything that is not a regular file.
    const int fd = ::open(png.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(capture_failed(std::strerror(errno)));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(capture_failed(std::strerror(errno)));
    if (!S_ISREG(st.st_mode)) return fail(capture_failed("the capture is not a file"));
    // Read one byte past the limit at most: enough to know it is too large.
    std::string bytes;
    char buffer[65536];
    while (bytes.size() <= MAX_BYTES) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(capture_failed(std::strerror(errno)));
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    // An empty file also reads as nothing picked.
    if (bytes.empty()) return fail(NOT_PICKED);
    if (bytes.size() > MAX_BYTES) return fail(TOO_LARGE);
    return base64(bytes);
}

Result<std::string> pim_screen_capture(const std::optional<fs::path>& app_data, const Popover& popover, const Random& random,
                                       std::chrono::milliseconds pick_limit) {
    auto cap = capture();
    // Permission is checked before hiding, so a refused capture leaves the popover untouched.
    if (!cap || !cap->preflight()) return fail(no_permission());
    if (popover.hide) popover.hide();
    // Whatever happens from here, the popover comes back.
    auto show = [&] {
        if (popover.show_and_focus) popover.show_and_focus();
    };
    auto png = temp_path(app_data, random);
    if (!png) {
        show();
        return std::unexpected(png.error());
    }
    Result<void> shot = shoot(cap, *png, pick_limit);
    show();
    // Starts as an error so that only a successful shot is replaced by the encoded image.
    Result<std::string> out = std::unexpected(shot ? Error{} : shot.error());
    if (shot) {
        // A failed shrink is only logged, and the unscaled capture is still read and encoded.
        if (auto scaled = cap->shrink(*png, LONGEST_SIDE); !scaled)
            log::warn(MODULE, "the capture could not be scaled: " + scaled.error().message);
        out = read_and_encode(*png);
    }
    std::error_code ec;
    // ec absorbs the error when the file was never written.
    fs::remove(*png, ec);
    return out;
}

}  // namespace tessel::screen

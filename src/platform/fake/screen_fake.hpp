#pragma once
// A scripted window picker: it writes the bytes it is given (or nothing, as a
// cancelled pick), and records each step into a shared log so tests can see
// the order of the popover's hiding, the pick and its showing.
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen.hpp"

namespace tessel::platform::fake {

class FakeScreenCapture final : public ScreenCapture {
public:
    bool allowed = true;
    int requests = 0;
    std::optional<std::string> picture = std::string("\x89PNG picture");  // none: the student cancels
    std::optional<std::string> failure;                                   // the capture fails with this
    std::optional<std::string> shrunk;                                    // what scaling leaves in the file
    bool answer = true;                                                   // false: done is never called
    std::vector<std::string>* log = nullptr;
    std::vector<std::filesystem::path> paths;

    bool preflight() override { return allowed; }
    void request_access() override { ++requests; }
    void pick_window(const std::filesystem::path& png, std::chrono::milliseconds, std::function<void(Result<void>)> done) override {
        paths.push_back(png);
        note("pick");
        if (!answer) return;
        if (failure) {
            done(fail(*failure));
            return;
        }
        if (picture) std::ofstream(png, std::ios::binary) << *picture;
        done({});
    }
    Result<void> shrink(const std::filesystem::path& png, int longest) override {
        note("shrink " + std::to_string(longest));
        if (shrunk) std::ofstream(png, std::ios::binary | std::ios::trunc) << *shrunk;
        return {};
    }
    void note(std::string line) {
        if (log != nullptr) log->push_back(std::move(line));
    }
};

}  // namespace tessel::platform::fake

#pragma once
// The desktop's file manager, asked to show files selected in a window.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace tessel::platform {

enum class ShowOutcome {
    shown,        // the file manager took the request
    unavailable,  // no file manager answers this request here: the caller falls back
    timed_out,    // it did not answer within the limit
};

class FileManager {
public:
    virtual ~FileManager() = default;
    // Shows each absolute path selected in a file-manager window. Blocking: call
    // it from a blocking worker, never from the main thread.
    virtual ShowOutcome show_items(const std::vector<std::string>& paths, std::chrono::milliseconds limit) = 0;
};

// This desktop's file manager (on Linux the freedesktop FileManager1 service on the session bus).
std::shared_ptr<FileManager> desktop_file_manager();

}  // namespace tessel::platform

#pragma once
// The desktop's open and save dialogs. Answers arrive through a callback: the
// Linux dialogs run on the main thread without blocking it.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace tessel::platform {

struct FileFilter {
    std::string name;                     // "Markdown"
    std::vector<std::string> extensions;  // without the dot: "md"
};

struct FolderRequest {
    std::string title;
    std::optional<std::filesystem::path> start_folder;
};

struct SaveRequest {
    std::string title;
    std::optional<std::filesystem::path> default_path;  // a folder, or a folder and a suggested name
    std::vector<FileFilter> filters;
};

// The picked path, or nothing when the student cancelled.
using Picked = Result<std::optional<std::filesystem::path>>;
using PickedFn = std::function<void(Picked)>;

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Asks for one folder.
    virtual void pick_folder(const FolderRequest& request, PickedFn done) = 0;
    // Asks where to save one file.
    virtual void pick_save_path(const SaveRequest& request, PickedFn done) = 0;
};

// GtkFileChooserNative on the main thread; may be called from any thread.
Dialogs& system_dialogs();

}  // namespace tessel::platform

#pragma once
// The desktop's general clipboard, for plain text. Main thread only: callers
// on other threads post to the main thread and wait with a time limit.
#include <memory>
#include <optional>
#include <string>

namespace tessel::platform {

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // The clipboard's text, or none when it holds no text (an image, nothing).
    virtual std::optional<std::string> read_text() = 0;
    // Clears the clipboard, then sets the text; whether it took the text.
    virtual bool write_text(const std::string& text) = 0;
};

// The GTK clipboard on Linux.
std::shared_ptr<Clipboard> desktop_clipboard();

}  // namespace tessel::platform

#pragma once
// "pim_notch_publish": the workspace window hands the notch the day's snapshot.
#include <functional>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "notch/content.hpp"

namespace tessel::notch {

inline constexpr std::string_view MAIN_WINDOW = "main";
inline constexpr const char* NOT_MAIN_WINDOW = "Only Tessel's main window can update the pill";

// The command as the dispatcher calls it: args is the call's argument object
// with the key "content"; caller_label the calling window's label. An argument
// that cannot be read rejects the call before anything else; a window other
// than "main" is refused; otherwise the cleaned snapshot replaces the shared
// one, a refresh of the panel is posted to the main thread, and the reply is
// null.
Result<Json> pim_notch_publish(const Json& args, std::string_view caller_label);

// The same from the raw JSON text of the argument object, for a dispatcher that
// still has it: a key given twice anywhere is refused too (once parsed into a
// Json value, the library has already dropped the earlier one).
Result<Json> pim_notch_publish_text(std::string_view args_json, std::string_view caller_label);

// The body once the argument has been read.
Result<Json> publish_content(NotchContent content, std::string_view caller_label);

// The panel installs what re-renders it; publishing posts it to the main
// thread so the panel draws after the command has replied. Empty: no panel.
void set_refresh(std::function<void()> refresh);

}  // namespace tessel::notch

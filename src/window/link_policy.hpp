#pragma once
// Which addresses a window may show itself, which go to the default browser or
// mail program, and which are refused. Every window gets the same policy.
#include <string>
#include <string_view>

#include "platform/opener.hpp"

namespace tessel::window {

// True when the address is the application's own origin: the app scheme on
// its own host (any port), never with a user name or password.
bool is_app_origin(std::string_view url);

// Hands https and mailto addresses to the desktop; logs and opens nothing otherwise.
void open_externally(std::string_view url, platform::Opener& opener);

// The navigation rule: true lets the window load the address; a foreign
// address goes to open_externally and is refused.
bool allow_navigation(std::string_view url, platform::Opener& opener);

// The new-window rule: no window of ours opens a second web view.
void refuse_new_window(std::string_view url, platform::Opener& opener);

}  // namespace tessel::window

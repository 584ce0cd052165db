#pragma once
#include <string>
#include <string_view>

namespace tessel {

// Standard alphabet with padding and no line breaks: what data: addresses and
// the page's byte answers take.
std::string base64(std::string_view bytes);

}  // namespace tessel

#pragma once
// Joins text pieces and integers into one string (this compiler has no <format>).
#include <concepts>
#include <string>
#include <string_view>

namespace tessel::notch::detail {

inline void append(std::string& out, std::string_view piece) { out.append(piece); }
inline void append(std::string& out, const char* piece) { out.append(piece); }
inline void append(std::string& out, const std::string& piece) { out.append(piece); }
template <std::integral T>
    requires(!std::same_as<T, char> && !std::same_as<T, bool>)
void append(std::string& out, T value) {
    out.append(std::to_string(value));
}

template <class... Pieces>
std::string concat(const Pieces&... pieces) {
    std::string out;
    (append(out, pieces), ...);
    return out;
}

}  // namespace tessel::notch::detail

#pragma once
// Errors are values: every fallible function returns Result<T>. The message is
// the sentence the student sees (or a short code where a command answers codes).
#include <expected>
#include <string>
#include <utility>

namespace tessel {

struct Error {
    std::string message;
    Error() = default;
    explicit Error(std::string m) : message(std::move(m)) {}
    bool operator==(const Error&) const = default;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected<Error>(Error{std::move(message)});
}

}  // namespace tessel

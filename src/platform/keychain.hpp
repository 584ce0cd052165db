#pragma once
// The desktop's store of generic passwords, one item per (service, account).
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessel::platform {

struct KeychainError {
    // unavailable: no store, or it is locked, read-only or cannot be reached.
    enum class Kind { unavailable, other };
    Kind kind = Kind::other;
    std::string description;  // the store's own wording
};

template <class T>
using KeychainResult = std::expected<T, KeychainError>;

class Keychain {
public:
    virtual ~Keychain() = default;
    // The stored bytes exactly as found; none when no item matches.
    virtual KeychainResult<std::optional<std::string>> read(std::string_view service, std::string_view account) = 0;
    // Creates the item or replaces its password.
    virtual KeychainResult<void> write(std::string_view service, std::string_view account, std::string_view value) = 0;
    // Removing an item that does not exist succeeds.
    virtual KeychainResult<void> remove(std::string_view service, std::string_view account) = 0;
};

// The desktop's keychain (the Secret Service on Linux).
std::shared_ptr<Keychain> desktop_keychain();

}  // namespace tessel::platform

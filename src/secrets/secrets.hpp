#pragma once
// The two secrets the system keeps, only in the keychain, with a per-process
// cache in front of it. The front end can store, delete and test for a secret;
// only native code ever reads a value.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/keychain.hpp"

namespace tessel::secrets {

inline constexpr const char* SERVICE = "Tessel";
inline constexpr const char* ANTHROPIC_API_KEY = "anthropic_api_key";
inline constexpr const char* CANVAS_TOKEN = "canvas_token";
inline constexpr std::size_t MAX_VALUE_BYTES = 512;
// The longest a keychain call may hold its caller (a locked keyring may wait
// for a prompt that never comes).
inline constexpr std::chrono::milliseconds CALL_LIMIT{5000};

// The keychain item of one of the two secrets.
struct Entry {
    std::string service;
    std::string account;
};

// Chooses the keychain and the service name (tests use their own) and empties
// the cache. Start-up installs platform::desktop_keychain().
void use_keychain(std::shared_ptr<platform::Keychain> keychain, std::string service = SERVICE,
                  std::chrono::milliseconds call_limit = CALL_LIMIT);

// The entry for "anthropic_api_key" or "canvas_token"; any other name is refused.
Result<Entry> entry(std::string_view key);

// The trimmed value, or none when no item holds one. Never an empty value.
Result<std::optional<std::string>> get(std::string_view key);

// Body of "secret_exists": whether get() finds a value.
Result<bool> secret_exists(std::string_view key);

// Body of "secret_set": stores the trimmed value (1 to 512 bytes).
Result<void> secret_set(std::string_view key, std::string_view value);

// Body of "secret_delete": deleting what was never stored succeeds.
Result<void> secret_delete(std::string_view key);

// Drops the cached answer for the key.
void forget(std::string_view key);

}  // namespace tessel::secrets

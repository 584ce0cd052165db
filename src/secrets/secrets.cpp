#include "secrets/secrets.hpp"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

#include "settings/text.hpp"

namespace tessel::secrets {
namespace {

using platform::KeychainError;

const char* const UNKNOWN_KEY = "Unknown secret key";
const char* const NO_ANSWER = "the keychain did not answer in time";

// A cached answer: the value, or none when the keychain holds no value.
struct Slot {
    std::optional<std::optional<std::string>> answer;
    // Counts the stores and deletes of this key. A read that missed the cache
    // keeps its answer only when no store or delete finished while it waited on
    // the keychain, so a late, older answer never replaces a newer state.
    std::uint64_t generation = 0;
};

struct State {
    std::mutex mutex;
    std::shared_ptr<platform::Keychain> keychain;
    std::string service = SERVICE;
    std::chrono::milliseconds call_limit = CALL_LIMIT;
    std::map<std::string, Slot, std::less<>> cache;
};

State& state() {
    static State s;
    return s;
}

std::string error_text(const KeychainError& e) {
    if (e.kind == KeychainError::Kind::unavailable) return "Couldn't access platform secure storage: " + e.description;
    return "Platform secure storage failure: " + e.description;
}

struct Backend {
    std::shared_ptr<platform::Keychain> keychain;
    std::string service;
    std::chrono::milliseconds call_limit;
};

Backend backend() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return {s.keychain, s.service, s.call_limit};
}

// Runs one keychain call on its own thread and waits at most the call limit, so
// a keyring that waits for an unlock prompt cannot freeze the main thread. A
// call that overruns is left to finish on its own; its answer is dropped.
template <class T, class F>
platform::KeychainResult<T> with_limit(const Backend& b, F call) {
    if (!b.keychain) {
        return std::unexpected(KeychainError{KeychainError::Kind::unavailable, "no keychain is available"});
    }
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<platform::KeychainResult<T>> result;
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, keychain = b.keychain, call = std::move(call)] {
        auto r = call(*keychain);
        std::lock_guard lock(shared->mutex);
        shared->result = std::move(r);
        shared->done.notify_all();
    }).detach();
    std::unique_lock lock(shared->mutex);
    if (!shared->done.wait_for(lock, b.call_limit, [&] { return shared->result.has_value(); })) {
        return std::unexpected(KeychainError{KeychainError::Kind::unavailable, NO_ANSWER});
    }
    return std::move(*shared->result);
}

bool known(std::string_view key) { return key == ANTHROPIC_API_KEY || key == CANVAS_TOKEN; }

}  // namespace

void use_keychain(std::shared_ptr<platform::Keychain> keychain, std::string service,
                  std::chrono::milliseconds call_limit) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.keychain = std::move(keychain);
    s.service = std::move(service);
    s.call_limit = call_limit;
    // Keep the generations so that reads still in flight against the old
    // keychain cannot fill the cache.
    for (auto& [key, slot] : s.cache) {
        slot.answer.reset();
        ++slot.generation;
    }
}

Result<Entry> entry(std::string_view key) {
    if (!known(key)) return fail(UNKNOWN_KEY);
    return Entry{backend().service, std::string(key)};
}

void forget(std::string_view key) {
    if (!known(key)) return;
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto& slot = s.cache[std::string(key)];
    slot.answer.reset();
    ++slot.generation;
}

Result<std::optional<std::string>> get(std::string_view key) {
    if (!known(key)) return fail(UNKNOWN_KEY);
    auto& s = state();
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(s.mutex);
        auto& slot = s.cache[std::string(key)];
        if (slot.answer) return *slot.answer;
        generation = slot.generation;
    }
    auto e = entry(key);
    if (!e) return std::unexpected(e.error());
    const Backend b = backend();
    auto read = with_limit<std::optional<std::string>>(
        b, [e = *e](platform::Keychain& k) { return k.read(e.service, e.account); });
    if (!read) return fail(error_text(read.error()));

    std::optional<std::string> answer;
    if (*read) {
        if (!settings::is_valid_utf8(**read)) return fail("Data is not UTF-8 encoded");
        std::string_view trimmed = settings::trim_white_space(**read);
        if (!trimmed.empty()) answer = std::string(trimmed);
    }
    {
        std::lock_guard lock(s.mutex);
        auto& slot = s.cache[std::string(key)];
        if (slot.generation == generation) slot.answer = answer;
    }
    return answer;
}

Result<bool> secret_exists(std::string_view key) {
    auto value = get(key);
    if (!value) return std::unexpected(value.error());
    return value->has_value();
}

Result<void> secret_set(std::string_view key, std::string_view value) {
    // The checks come in this order: empty, length, key.
    std::string_view trimmed = settings::trim_white_space(value);
    if (trimmed.empty()) return fail("Secret value must not be empty");
    if (trimmed.size() > MAX_VALUE_BYTES) return fail("Secret value is too long (max 512 bytes)");
    auto e = entry(key);
    if (!e) return std::unexpected(e.error());
    auto written = with_limit<void>(backend(), [e = *e, v = std::string(trimmed)](platform::Keychain& k) {
        return k.write(e.service, e.account, v);
    });
    if (!written) {
        // A write that overran its limit may still land later, so the cached
        // answer can no longer be trusted; any other failure leaves it alone.
        if (written.error().description == NO_ANSWER) forget(key);
        return fail(error_text(written.error()));
    }
    forget(key);
    return {};
}

Result<void> secret_delete(std::string_view key) {
    auto e = entry(key);
    if (!e) return std::unexpected(e.error());
    auto removed = with_limit<void>(backend(), [e = *e](platform::Keychain& k) { return k.remove(e.service, e.account); });
    forget(key);
    if (!removed) return fail(error_text(removed.error()));
    return {};
}

}  // namespace tessel::secrets

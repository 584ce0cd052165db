/*
 * Keeps the keychain's items in the Secret Service through libsecret, matching each item with a
 * schema of two string attributes, service and account. Each call blocks until the service
 * answers, and any GError becomes a KeychainError through to_error. Values are stored and read
 * back as raw bytes with an explicit length, so the bytes written are the bytes returned.
 */
#include <libsecret/secret.h>

#include <memory>
#include <string>

#include "core/glib_ptr.hpp"
#include "platform/keychain.hpp"

namespace tessel::platform {
namespace {

// Built once; the entry with a null name ends the attribute list.
const SecretSchema* schema() {
    static const SecretSchema s = {
        "com.fernwick.tessel.Password",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

using ValuePtr = glib::Ptr<SecretValue, secret_value_unref>;

// A locked collection, a missing default collection and an unreachable service
// all mean the store cannot be used right now.
KeychainError to_error(const GError* e) {
    KeychainError out;
    // Falls back to the numeric code when the error carries no message.
    out.description = e->message != nullptr ? e->message : "error code " + std::to_string(e->code);
    // Any bus or I/O error counts as unavailable, as do the two secret errors for a locked or
    // missing object; every other error counts as other.
    const bool unavailable =
        e->domain == G_DBUS_ERROR || e->domain == G_IO_ERROR ||
        (e->domain == SECRET_ERROR && (e->code == SECRET_ERROR_IS_LOCKED || e->code == SECRET_ERROR_NO_SUCH_OBJECT));
    out.kind = unavailable ? KeychainError::Kind::unavailable : KeychainError::Kind::other;
    return out;
}

class SecretServiceKeychain final : public Keychain {
public:
    KeychainResult<std::optional<std::string>> read(std::string_view service, std::string_view account) override {
        // libsecret takes C strings and a string_view need not end in a zero byte, so both parts
        // are copied first.
        const std::string s(service), a(account);
        glib::ErrorPtr error;
        ValuePtr value(secret_password_lookup_binary_sync(
            schema(), nullptr, glib::out(error), "service", s.c_str(), "account", a.c_str(), nullptr));
        if (error) return std::unexpected(to_error(error.get()));
        // A null value with no error means no item matched, which gives an empty optional rather
        // than an error.
        if (!value) return std::optional<std::string>{};
        gsize length = 0;
        // The copy uses the returned length, so zero bytes inside the value survive.
        const gchar* bytes = secret_value_get(value.get(), &length);
        return std::optional<std::string>(std::string(bytes, length));
    }

    KeychainResult<void> write(std::string_view service, std::string_view account, std::string_view value) override {
        const std::string s(service), a(account);
        // The label is the name the store shows for the item; service "mail" with account "user"
        // gives "mail (user)".
        const std::string label = s + " (" + a + ")";
        ValuePtr secret(
            secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
        glib::ErrorPtr error;
        // Storing with the attributes of an existing item in that collection updates its secret
        // instead of adding a second item.
        secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.get(), nullptr,
                                          glib::out(error), "service", s.c_str(), "account", a.c_str(), nullptr);
        if (error) return std::unexpected(to_error(error.get()));
        return {};
    }

    KeychainResult<void> remove(std::string_view service, std::string_view account) override {
        const std::string s(service), a(account);
        glib::ErrorPtr error;
        // FALSE without an error means no item matched, which counts as removed.
        secret_password_clear_sync(schema(), nullptr, glib::out(error), "service", s.c_str(), "account", a.c_str(), nullptr);
        if (error) return std::unexpected(to_error(error.get()));
        return {};
    }
};

}  // namespace

std::shared_ptr<Keychain> desktop_keychain() { return std::make_shared<SecretServiceKeychain>(); }

}  // namespace tessel::platform

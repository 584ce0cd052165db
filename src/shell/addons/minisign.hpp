#pragma once
// Minisign signatures (Ed25519 over the BLAKE2b-512 digest of a file), read
// strictly: an update is installed only when both its file signature and the
// signature over its trusted comment verify against the key built in.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tessel::shell::addons::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};  // over the file's BLAKE2b-512 digest
    std::string trusted_comment;               // without its "trusted comment: " prefix
    std::array<std::uint8_t, 64> global_signature{};  // over signature || trusted comment
};

using Digest = std::array<std::uint8_t, 64>;

// The public key as configured: the standard Base64 text of a public-key file.
Result<PublicKey> parse_public_key(std::string_view base64_of_file);
// The text of a public-key file: an untrusted comment line and the key line.
Result<PublicKey> parse_public_key_file(std::string_view text);
// The text of a signature file: untrusted comment, signature, trusted comment,
// global signature, one per line. Only prehashed signatures are accepted.
Result<Signature> parse_signature(std::string_view text);

// The key id as minisign prints it: sixteen upper-case hexadecimal digits.
std::string key_id_text(const KeyId& id);

// BLAKE2b-512 of a whole file, read in pieces.
Result<Digest> digest_file(const std::filesystem::path& file);

// Checks the key id, the signature over the digest and the signature over the
// trusted comment. Every failure names the signature, so it reads as one.
Result<void> verify(const PublicKey& key, const Signature& signature, const Digest& digest);

}  // namespace tessel::shell::addons::minisign

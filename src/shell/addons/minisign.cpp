/*
 * Parses minisign public keys and signature files strictly, hashes a file with BLAKE2b-512 and
 * checks both Ed25519 signatures. `parse_public_key` decodes the configured Base64 into key-file
 * text, which `parse_public_key_file` splits into two lines; `parse_signature` splits four lines
 * and keeps only prehashed signatures. A caller then hashes the download with `digest_file` and
 * passes key, signature and digest to `verify`, which compares key ids before any cryptography.
 * Every public function first makes sure libsodium has been initialised, once per process.
 */
#include "shell/addons/minisign.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

namespace tessel::shell::addons::minisign {
namespace {

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";
// The longest comment minisign writes, with room for its prefix.
constexpr std::size_t MAX_COMMENT = 1024;
// Checked before any splitting or decoding, so an oversized signature download is refused at once.
constexpr std::size_t MAX_SIGNATURE_TEXT = 8 * 1024;

// `sodium_init` runs once through the static's initialisation; a failed start is remembered, so
// every later call fails too.
bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Standard Base64 with padding, decoding to exactly `size` bytes.
std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text, std::size_t size) {
    // Padded Base64 of `size` bytes is 4*ceil(size/3) characters: 42 bytes give 56, 74 give 100,
    // 64 give 88. The buffer has three spare bytes, so a slightly longer decode still completes
    // and the `written != size` check refuses it.
    if (text.empty() || text.size() > 4 * ((size + 2) / 3)) return std::nullopt;
    std::vector<std::uint8_t> out(size + 3);
    std::size_t written = 0;
    const char* end = nullptr;
    // `end` must reach the text's end, so any character the decoder stopped at refuses the text,
    // and the decoded length must be exactly `size`.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &written, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size() || written != size)
        return std::nullopt;
    out.resize(size);
    return out;
}

// Lines split at "\n", each without a final "\r"; one final line feed is
// allowed, nothing after the expected lines is.
std::optional<std::vector<std::string_view>> split_lines(std::string_view text, std::size_t count) {
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // Only one "\r" right before the "\n" is dropped; any other "\r" refuses the text. With
        // count 2, "a\r\nb\n" gives ["a", "b"], while "a\nb\n\n" gives an empty third line and is
        // refused.
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.find('\r') != std::string_view::npos) return std::nullopt;
        lines.push_back(line);
        // Stops as soon as there is one line too many, without scanning the rest.
        if (lines.size() > count) return std::nullopt;
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    if (lines.size() != count) return std::nullopt;
    return lines;
}

// The prefix plus at most MAX_COMMENT bytes of comment.
bool comment_line(std::string_view line, std::string_view prefix) {
    return line.starts_with(prefix) && line.size() <= prefix.size() + MAX_COMMENT;
}

Error bad_signature(const std::string& why) {
    return Error{"The update's signature is not a valid minisign signature (" + why + ")."};
}

}  // namespace

Result<PublicKey> parse_public_key_file(std::string_view text) {
    const Error bad{"The update public key built into this app is not a valid minisign public key."};
    auto lines = split_lines(text, 2);
    if (!lines || !comment_line((*lines)[0], UNTRUSTED_PREFIX)) return std::unexpected(bad);
    // The key line decodes to 42 bytes: a two-byte algorithm tag, an 8-byte key id and a 32-byte
    // Ed25519 key.
    auto raw = from_base64((*lines)[1], 2 + 8 + 32);
    if (!raw || (*raw)[0] != 'E' || (*raw)[1] != 'd') return std::unexpected(bad);
    PublicKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.key.data(), raw->data() + 10, 32);
    return key;
}

Result<PublicKey> parse_public_key(std::string_view base64_of_file) {
    if (!sodium_ready()) return fail("Tessel could not start its cryptography library to check the update.");
    // Decoded bytes never outnumber Base64 characters, so one byte per input character is always
    // room enough.
    std::vector<unsigned char> text(base64_of_file.size() + 1);
    std::size_t written = 0;
    const char* end = nullptr;
    if (base64_of_file.empty() ||
        sodium_base642bin(text.data(), text.size(), base64_of_file.data(), base64_of_file.size(), nullptr, &written,
                          &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != base64_of_file.data() + base64_of_file.size())
        return fail("The update public key built into this app is not a valid minisign public key.");
    // Only the `written` bytes are key-file text; the rest of the buffer is unused.
    return parse_public_key_file(std::string_view(reinterpret_cast<const char*>(text.data()), written));
}

Result<Signature> parse_signature(std::string_view text) {
    if (!sodium_ready()) return fail("Tessel could not start its cryptography library to check the update.");
    if (text.size() > MAX_SIGNATURE_TEXT) return std::unexpected(bad_signature("it is far too long"));
    auto lines = split_lines(text, 4);
    if (!lines) return std::unexpected(bad_signature("it does not have exactly four lines"));
    if (!comment_line((*lines)[0], UNTRUSTED_PREFIX))
        return std::unexpected(bad_signature("the first line is not an untrusted comment"));
    // The signature line decodes to 74 bytes: algorithm tag, 8-byte key id, 64-byte signature.
    auto sig = from_base64((*lines)[1], 2 + 8 + 64);
    if (!sig) return std::unexpected(bad_signature("the second line is not a signature"));
    if ((*sig)[0] != 'E' || ((*sig)[1] != 'D' && (*sig)[1] != 'd'))
        return std::unexpected(bad_signature("its signature algorithm is unknown"));
    // The whole-file variant gets its own message through `fail` rather than `bad_signature`,
    // since the signature is well formed but of an unsupported kind.
    if ((*sig)[1] == 'd')
        return fail("The update's signature algorithm (Ed25519 over the whole file) is not supported by this "
                    "implementation: only prehashed signatures are accepted.");
    if (!comment_line((*lines)[2], TRUSTED_PREFIX))
        return std::unexpected(bad_signature("the third line is not a trusted comment"));
    auto global = from_base64((*lines)[3], 64);
    if (!global) return std::unexpected(bad_signature("the fourth line is not a comment signature"));
    Signature out;
    std::memcpy(out.key_id.data(), sig->data() + 2, 8);
    std::memcpy(out.signature.data(), sig->data() + 10, 64);
    // Kept without its prefix; `verify` appends exactly these bytes after the signature when
    // checking the global signature.
    out.trusted_comment = std::string((*lines)[2].substr(TRUSTED_PREFIX.size()));
    std::memcpy(out.global_signature.data(), global->data(), 64);
    return out;
}

// Bytes are printed from the last to the first, two digits each: an id of bytes 01 02 03 04 05 06
// 07 08 reads "0807060504030201".
std::string key_id_text(const KeyId& id) {
    // Minisign prints the id as a little-endian 64-bit number.
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 7; i >= 0; --i) {
        out.push_back(HEX[id[static_cast<size_t>(i)] >> 4]);
        out.push_back(HEX[id[static_cast<size_t>(i)] & 0xF]);
    }
    return out;
}

Result<Digest> digest_file(const std::filesystem::path& file) {
    if (!sodium_ready()) return fail("Tessel could not start its cryptography library to check the update.");
    // O_NOFOLLOW refuses a symbolic link as the final component; O_NONBLOCK keeps a FIFO from
    // holding the open, and the `fstat` check below then refuses it as not regular.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return fail("The downloaded update could not be read back to check it (" +
                            std::string(std::strerror(errno)) + ").");
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail("The downloaded update is not a regular file, so Tessel cannot check it.");
    }
    crypto_generichash_state state;
    // Unkeyed, with 64-byte output, which matches the size of `Digest`.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<unsigned char> buf(1 << 16);
    while (true) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        // A read interrupted by a signal is retried rather than reported.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return fail("The downloaded update could not be read back to check it (" +
                        std::string(std::strerror(err)) + ").");
        }
        if (n == 0) break;
        crypto_generichash_update(&state, buf.data(), static_cast<unsigned long long>(n));
    }
    ::close(fd);
    Digest digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());
    return digest;
}

Result<void> verify(const PublicKey& key, const Signature& signature, const Digest& digest) {
    if (!sodium_ready()) return fail("Tessel could not start its cryptography library to check the update.");
    // Compared before any signature check, so a wrong key is reported with both ids instead of as
    // a mismatch.
    if (signature.key_id != key.key_id)
        return fail("The update was signed with a different key (key ID " + key_id_text(signature.key_id) +
                    ") than the public key built into this app (key ID " + key_id_text(key.key_id) + ").");
    // The file signature covers the 64-byte digest, not the file's bytes, which is why only
    // prehashed signatures are accepted.
    if (crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data()) != 0)
        return fail("The update's signature does not match the downloaded file.");
    // The global signature's message is the 64 signature bytes followed by the trusted comment
    // text.
    std::vector<unsigned char> signed_comment(signature.signature.begin(), signature.signature.end());
    signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), signed_comment.data(), signed_comment.size(),
                                    key.key.data()) != 0)
        return fail("The update's signature does not cover its trusted comment, so the comment was changed.");
    return {};
}

}  // namespace tessel::shell::addons::minisign

#pragma once
// The updater add-on: asks the update endpoint for its release manifest,
// compares the release with the running version, downloads the signed update
// archive, checks its minisign signature against the key built into the
// program, and only then puts the new program in place of the old one.
//
// What an update is on Linux: the whole program is one executable file (the
// front end is compiled into it). The archive is that file compressed with
// gzip; installing means unpacking it beside the running program and renaming
// it over the program's file, so the file is either wholly the old program or
// wholly the new one, and the running process keeps its old copy until it
// restarts. The signature's trusted comment must name the version the manifest
// offers (for example "tessel 0.7.0"), so the signature covers the version too.
//
// Failure texts are worded so the front end's classifier files them under the
// right kind: "endpoints"/"insecure" (no usable endpoint), "could not fetch"
// and the network's own reasons (unreachable), "parse", "missing field",
// "invalid type", "semver", "was not found in the response" (manifest),
// "signature", "different key", "public key" (signature), "install",
// "extract" and "permission denied" (install).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "manifest/config.hpp"

namespace tessel::shell::addons {

// The manifest's key for this build's platform, e.g. "linux-x86_64".
std::string update_platform();

struct UpdaterOptions {
    std::vector<std::string> endpoints;
    std::string pubkey;              // standard Base64 of a minisign public-key file
    std::string current_version;     // the running program's version text
    std::filesystem::path target;    // the program file an install replaces
    std::string platform = update_platform();
    // Tests and driven runs only: trust this authority and no other.
    std::optional<std::filesystem::path> trust_only_ca;
    std::size_t max_manifest_bytes = 64 * 1024;
    std::uint64_t max_archive_bytes = 256ull << 20;
    std::uint64_t max_program_bytes = 512ull << 20;
    // The longest wait for the next piece of the download, and for all of it.
    std::chrono::milliseconds download_read_limit{30'000};
    std::chrono::milliseconds download_overall_limit{30 * 60'000};
};

// One release that is newer than the running program.
struct Release {
    std::string version;
    std::string current_version;
    std::optional<std::string> date;
    std::optional<std::string> notes;
    std::string url;        // the update archive
    std::string signature;  // the text of its minisign signature file
    Json raw;               // the manifest as it came
};

struct DownloadEvent {
    enum class Kind { started, progress, finished };
    Kind kind = Kind::progress;
    std::optional<std::uint64_t> content_length;  // started: the announced length, if any
    std::uint64_t chunk_length = 0;               // progress: bytes since the last event
};
using ProgressFn = std::function<void(const DownloadEvent&)>;

// Reads a release manifest for one platform (no version comparison).
Result<Release> parse_release_manifest(std::string_view body, const std::string& platform);

// Unpacks a gzip-compressed program into a temporary file beside `target`
// and renames it over `target`. Nothing changes at `target` on failure.
Result<void> install_program(const std::filesystem::path& archive, const std::filesystem::path& target,
                             std::uint64_t max_program_bytes);

class Updater {
public:
    explicit Updater(UpdaterOptions options);

    // A newer release, or nothing when the running version is as new or newer.
    Result<std::optional<Release>> check(std::chrono::milliseconds limit) const;
    // Downloads, verifies and installs; progress arrives on the calling thread.
    // One install at a time.
    Result<void> download_and_install(const Release& release, const ProgressFn& progress);

    const UpdaterOptions& options() const { return m_options; }

private:
    UpdaterOptions m_options;
    std::atomic<bool> m_installing{false};
};

}  // namespace tessel::shell::addons

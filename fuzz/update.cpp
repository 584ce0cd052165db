// What the update server sends: the release manifest with the signature it
// carries, and the version texts compared with the running program's.
// Input: 1 byte length of a version text, the version, then the body.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "core/json.hpp"
#include "manifest/config.hpp"
#include "shell/addons/minisign.hpp"
#include "shell/addons/updater.hpp"

using namespace tessel;
namespace minisign = tessel::shell::addons::minisign;

namespace {

void versions(std::string_view a, std::string_view b) {
    auto x = manifest::parse_semver(a);
    auto y = manifest::parse_semver(b);
    if (!x) return;
    FUZZ_CHECK(manifest::compare(*x, *x) == 0);
    if (!y) return;
    const int xy = manifest::compare(*x, *y);
    const int yx = manifest::compare(*y, *x);
    FUZZ_CHECK((xy < 0) == (yx > 0) && (xy == 0) == (yx == 0));
}

// A signature that reads is checked against a key that reads, whatever both hold.
void signature(std::string_view text) {
    auto sig = minisign::parse_signature(text);
    auto key = minisign::parse_public_key_file(text);
    auto key64 = minisign::parse_public_key(text);
    if (!sig) return;
    (void)minisign::key_id_text(sig->key_id);
    const minisign::Digest digest{};
    if (key) (void)minisign::verify(*key, *sig, digest);
    if (key64) (void)minisign::verify(*key64, *sig, digest);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const std::string_view version = in.take_text(in.take<std::uint8_t>());
    const std::string_view body = in.rest();

    if (auto release = shell::addons::parse_release_manifest(body, "linux-x86_64")) {
        FUZZ_CHECK(manifest::parse_semver(release->version).has_value());
        FUZZ_CHECK(release->url.starts_with("https://"));
        FUZZ_CHECK(minisign::parse_signature(release->signature).has_value());
        (void)release->raw.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    signature(body);
    versions(version, body);
    return 0;
}

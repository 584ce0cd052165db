// The settings file as the front end (or anyone) left it, and the text rules
// under the cleaning step, held against the other readers' versions of the
// same rules.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "check.hpp"
#include "claude/sse.hpp"
#include "core/json.hpp"
#include "net_guard/text.hpp"
#include "settings/settings.hpp"
#include "settings/text.hpp"

using namespace tessel;

namespace {

// What load_from does with the file's text.
void settings_file(std::string_view text) {
    if (!settings::is_valid_utf8(text)) return;
    Json parsed = Json::parse(text, nullptr, false);
    if (!parsed.is_object()) return;
    std::map<std::string, Json> stored;
    for (auto& [key, value] : parsed.items()) stored.emplace(key, value);
    const settings::Settings read = settings::from_map(stored, settings::defaults());
    (void)settings::to_json(read).dump(-1, ' ', false, OrderedJson::error_handler_t::strict);
    for (const auto& [key, value] : stored) {
        if (auto cleaned = settings::clean(value)) {
            FUZZ_CHECK(!cleaned->empty());
            FUZZ_CHECK(settings::trim_white_space(*cleaned) == *cleaned);
        }
    }
}

void text_rules(std::string_view bytes) {
    const std::string lossy = settings::to_utf8_lossy(bytes);
    FUZZ_CHECK(settings::is_valid_utf8(lossy));
    FUZZ_CHECK(settings::is_valid_utf8(bytes) == (lossy == bytes));
    // Three modules replace bad bytes; a text must not read differently in each.
    FUZZ_CHECK(claude::decode_utf8_lossy(bytes) == lossy);
    FUZZ_CHECK(net_guard::utf8_lossy(bytes) == lossy);
    FUZZ_CHECK(settings::trim_white_space(lossy) == net_guard::trim_unicode(lossy));

    if (auto cleaned = settings::clean(Json(lossy))) {
        FUZZ_CHECK(!cleaned->empty());
        FUZZ_CHECK(settings::trim_white_space(*cleaned) == *cleaned);
    }
    std::size_t at = 0;
    while (at < lossy.size()) {
        const char32_t c = net_guard::next_code_point(lossy, at);
        FUZZ_CHECK(settings::is_white_space(c) == net_guard::is_unicode_space(c));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    settings_file(text);
    text_rules(text);
    return 0;
}

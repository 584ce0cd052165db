// JSON text from a file, a page or a server, through the readers that take it:
// the persona record, a Canvas reply and a page's command message.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "canvas/canvas.hpp"
#include "check.hpp"
#include "companion/state.hpp"
#include "core/json.hpp"

using namespace tessel;

namespace {

// A record that reads must write out, and read back as the same record.
void persona_record(std::string_view text) {
    auto state = companion::parse_state(text);
    if (!state) return;
    companion::keep_newest_notified(*state);
    auto written = companion::serialise_state(*state);
    FUZZ_CHECK(written.has_value());
    auto again = companion::parse_state(*written);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *state);
}

void canvas_reply(std::string_view text) {
    for (std::uint16_t status : {200, 404}) {
        auto response = canvas::into_response(status, std::nullopt, "/api/v1/courses", text);
        if (response) (void)canvas::to_json(*response).dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
    }
}

// What the shell does with a page's message: parse, keep a copy, write out.
void page_message(std::string_view text) {
    Json message = Json::parse(text, nullptr, false);
    if (message.is_discarded()) return;
    Json copy = message;
    (void)copy.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    persona_record(text);
    canvas_reply(text);
    page_message(text);
    return 0;
}

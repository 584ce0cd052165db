// JSON text from a file, a page or a server, through the readers that take it:
// the shared depth-limited reader, the persona record and a Canvas reply.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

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
        auto response = canvas::into_response("canvas.example.edu", status, std::nullopt, "/api/v1/courses", text);
        if (response) (void)canvas::to_json(*response).dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
    }
}

// The deepest nesting of arrays and objects, counted without recursion.
std::size_t depth(const Json& value) {
    std::size_t deepest = 0;
    std::vector<std::pair<const Json*, std::size_t>> open{{&value, 0}};
    while (!open.empty()) {
        auto [v, d] = open.back();
        open.pop_back();
        if (!v->is_structured()) continue;
        deepest = std::max(deepest, d + 1);
        for (const Json& child : *v) open.emplace_back(&child, d + 1);
    }
    return deepest;
}

// The shared reader every page message, file and reply goes through: it
// refuses exactly what nests too deep, and what it accepts can be copied and
// written out.
void shared_reader(std::string_view text) {
    auto read = parse_json(text);
    // The reference: the library's own reading, except that JSON text never
    // holds a NUL byte (the library stops at one and takes what came before).
    const Json plain = text.find('\0') != std::string_view::npos ? Json(Json::value_t::discarded)
                                                                   : Json::parse(text, nullptr, false);
    if (!read) {
        FUZZ_CHECK(plain.is_discarded() || depth(plain) > MAX_JSON_DEPTH);
        return;
    }
    FUZZ_CHECK(read->is_discarded() == plain.is_discarded());
    if (read->is_discarded()) return;
    FUZZ_CHECK(depth(*read) <= MAX_JSON_DEPTH);
    const Json copy = *read;
    FUZZ_CHECK(copy == plain);
    (void)copy.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    persona_record(text);
    canvas_reply(text);
    shared_reader(text);
    return 0;
}

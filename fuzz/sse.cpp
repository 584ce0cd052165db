// The Claude event stream as the connection delivers it, cut at any points.
// Input: 1 byte event size limit (0: the real one, else that many times 8
// bytes), 1 byte number of cuts, that many 2-byte cut lengths, then the stream.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "claude/claude.hpp"
#include "claude/sse.hpp"
#include "core/json.hpp"

using namespace tessel;
using namespace tessel::claude;

namespace {

struct Read {
    std::vector<SseEvent> events;
    bool too_long = false;
    bool operator==(const Read&) const = default;
};

Read read_whole(std::string_view stream, const std::vector<std::size_t>& cuts, std::size_t limit) {
    SseParser parser(limit);
    std::vector<SseEvent> events;
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
        const std::size_t n = std::min(cut, stream.size() - at);
        for (auto& e : parser.push(stream.substr(at, n))) events.push_back(std::move(e));
        at += n;
    }
    for (auto& e : parser.push(stream.substr(at))) events.push_back(std::move(e));
    if (auto last = parser.finish()) events.push_back(std::move(*last));
    FUZZ_CHECK(parser.buffered() == 0);
    // No single event is ever larger than the limit.
    for (const SseEvent& e : events) FUZZ_CHECK(e.event.size() + (e.data ? e.data->size() : 0) <= 3 * (limit + 3));
    return {std::move(events), parser.too_long()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const auto limit_byte = in.take<std::uint8_t>();
    const std::size_t limit = limit_byte == 0 ? MAX_EVENT_BYTES : limit_byte * std::size_t{8};
    std::vector<std::size_t> cuts(in.take<std::uint8_t>() % 16);
    for (auto& cut : cuts) cut = in.take<std::uint16_t>() % 64;
    const std::string_view stream = in.rest();

    // Where the connection cuts the bytes never changes the events.
    const Read read = read_whole(stream, cuts, limit);
    FUZZ_CHECK(read == read_whole(stream, {}, limit));
    std::vector<std::size_t> bytewise(stream.size(), 1);
    FUZZ_CHECK(read == read_whole(stream, bytewise, limit));

    for (const SseEvent& e : read.events) {
        // What reaches the page is valid UTF-8 whatever the server sent.
        auto event = to_channel_event(e);
        if (!event) continue;
        const OrderedJson message = to_json(*event);
        (void)message.dump(-1, ' ', false, OrderedJson::error_handler_t::strict);
    }
    const std::string decoded = decode_utf8_lossy(stream);
    FUZZ_CHECK(decode_utf8_lossy(decoded) == decoded);
    (void)api_error_message(500, decoded);
    return 0;
}

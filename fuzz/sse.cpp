// The Claude event stream as the connection delivers it, cut at any points.
// Input: 1 byte number of cuts, that many 2-byte cut lengths, then the stream.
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

std::vector<SseEvent> read_whole(std::string_view stream, const std::vector<std::size_t>& cuts) {
    SseParser parser;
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
    return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    std::vector<std::size_t> cuts(in.take<std::uint8_t>() % 16);
    for (auto& cut : cuts) cut = in.take<std::uint16_t>() % 64;
    const std::string_view stream = in.rest();

    // Where the connection cuts the bytes never changes the events.
    const auto events = read_whole(stream, cuts);
    FUZZ_CHECK(events == read_whole(stream, {}));
    std::vector<std::size_t> bytewise(stream.size(), 1);
    FUZZ_CHECK(events == read_whole(stream, bytewise));

    for (const SseEvent& e : events) {
        // What reaches the page is valid UTF-8 whatever the server sent.
        const Json message = to_json(to_channel_event(e));
        (void)message.dump(-1, ' ', false, Json::error_handler_t::strict);
    }
    const std::string decoded = decode_utf8_lossy(stream);
    FUZZ_CHECK(decode_utf8_lossy(decoded) == decoded);
    (void)api_error_message(500, decoded);
    return 0;
}

#pragma once
// Server-sent events as the Claude Messages API streams them: blocks separated
// by a blank line (LF LF, or CR LF CR LF), each block a set of "field: value"
// lines. The parser is fed whatever pieces the connection delivers and yields
// each event as soon as its block is complete.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::claude {

struct SseEvent {
    std::string event;
    std::optional<std::string> data;  // the data lines joined with LF; none without a data line
    bool operator==(const SseEvent&) const = default;
};

// The most one event's block may hold. The API's events are a few kilobytes;
// a server that never sends a separator must not grow the buffer until the
// stream's time limit.
inline constexpr std::size_t MAX_EVENT_BYTES = 8 * 1024 * 1024;

// One parser per stream. Holds only the bytes of the block not yet complete.
class SseParser {
public:
    explicit SseParser(std::size_t max_event_bytes = MAX_EVENT_BYTES) : m_max_event_bytes(max_event_bytes) {}
    // Appends one received piece and returns the events it completed, in order.
    // Once a block passes the limit the parser is spent: what it held is
    // dropped, too_long() turns true and later pieces yield nothing.
    std::vector<SseEvent> push(std::string_view chunk);
    // At the end of the body: parses what is left (a last block without its
    // blank line) and empties the buffer.
    std::optional<SseEvent> finish();
    // Bytes still waiting for the end of their block.
    std::size_t buffered() const { return m_buffer.size(); }
    bool too_long() const { return m_too_long; }

private:
    void give_up();
    std::string m_buffer;
    // Positions before this were already tested and start no separator.
    std::size_t m_scan = 0;
    std::size_t m_max_event_bytes;
    bool m_too_long = false;
};

// One block's text (without its separator) to its event; none when the block
// holds neither an "event" nor a "data" field.
std::optional<SseEvent> parse_block(std::string_view block);

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace tessel::claude

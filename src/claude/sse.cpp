#include "claude/sse.hpp"

#include <algorithm>

namespace tessel::claude {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// The separator starting at `i`, as its length, or 0. A CR LF CR LF counts only
// once all four bytes are in; the buffer's last byte starts nothing.
std::size_t separator_at(const std::string& buf, std::size_t i) {
    if (i + 1 >= buf.size()) return 0;
    if (buf[i] == '\n' && buf[i + 1] == '\n') return 2;
    if (buf[i] == '\r' && i + 3 < buf.size() && buf[i + 1] == '\n' && buf[i + 2] == '\r' && buf[i + 3] == '\n') return 4;
    return 0;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        // Expected length and the allowed range of the second byte, which rules
        // out overlong forms, surrogates and values past U+10FFFF.
        std::size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) len = 2;
        else if (b == 0xE0) { len = 3; lo = 0xA0; }
        else if (b >= 0xE1 && b <= 0xEC) len = 3;
        else if (b == 0xED) { len = 3; hi = 0x9F; }
        else if (b >= 0xEE && b <= 0xEF) len = 3;
        else if (b == 0xF0) { len = 4; lo = 0x90; }
        else if (b >= 0xF1 && b <= 0xF3) len = 4;
        else if (b == 0xF4) { len = 4; hi = 0x8F; }
        if (len == 0) {
            out.append(REPLACEMENT);
            ++i;
            continue;
        }
        // The longest valid prefix of the sequence becomes one replacement
        // character when the sequence is cut short.
        std::size_t k = 1;
        while (k < len && i + k < n) {
            const unsigned char c = p[i + k];
            const bool ok = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
            if (!ok) break;
            ++k;
        }
        if (k == len) {
            out.append(bytes.substr(i, len));
        } else {
            out.append(REPLACEMENT);
        }
        i += k;
    }
    return out;
}

std::optional<SseEvent> parse_block(std::string_view block) {
    std::optional<std::string> name;
    std::optional<std::string> data;
    std::size_t pos = 0;
    while (pos <= block.size()) {
        std::size_t end = block.find('\n', pos);
        if (end == std::string_view::npos) end = block.size();
        std::string_view line = block.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == ':') continue;
        std::string_view field = line;
        std::string_view value;
        if (auto colon = line.find(':'); colon != std::string_view::npos) {
            field = line.substr(0, colon);
            value = line.substr(colon + 1);
            if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        }
        if (field == "data") {
            if (data) {
                data->push_back('\n');
                data->append(value);
            } else {
                data.emplace(value);
            }
        } else if (field == "event") {
            name.emplace(value);
        }
    }
    if (!name && !data) return std::nullopt;
    return SseEvent{name.value_or("message"), std::move(data)};
}

void SseParser::give_up() {
    m_too_long = true;
    std::string().swap(m_buffer);
    m_scan = 0;
}

std::vector<SseEvent> SseParser::push(std::string_view chunk) {
    if (m_too_long) return {};
    m_buffer.append(chunk);
    std::vector<SseEvent> events;
    std::size_t start = 0;  // front of the unconsumed bytes
    std::size_t i = std::max(m_scan, start);
    while (m_buffer.size() - start > 1 && i + 1 < m_buffer.size()) {
        const std::size_t sep = separator_at(m_buffer, i);
        if (sep == 0) {
            ++i;
            continue;
        }
        if (i - start > m_max_event_bytes) {
            give_up();
            return events;
        }
        const std::string text = decode_utf8_lossy(std::string_view(m_buffer).substr(start, i - start));
        if (auto event = parse_block(text)) events.push_back(std::move(*event));
        start = i + sep;
        i = start;
    }
    m_buffer.erase(0, start);
    // Up to three bytes of a separator may still be open at the end.
    if (m_buffer.size() > m_max_event_bytes + 3) {
        give_up();
        return events;
    }
    // A CR LF CR LF may still complete at any of the last three positions.
    const std::size_t tested = i - start;
    m_scan = tested >= 3 ? tested - 3 : 0;
    return events;
}

std::optional<SseEvent> SseParser::finish() {
    if (m_too_long) return std::nullopt;
    std::string text = decode_utf8_lossy(m_buffer);
    m_buffer.clear();
    m_scan = 0;
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    return parse_block(text);
}

}  // namespace tessel::claude

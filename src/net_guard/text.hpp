#pragma once
// Text helpers for bodies and headers read from the network.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessel::net_guard {

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The body decoded by the charset a Content-Type names (UTF-8 when it names
// none or one this reader does not know; Latin-1 and Windows-1252 are read).
std::string decode_body(std::string_view bytes, std::optional<std::string_view> content_type);

// Every byte a tab or visible ASCII (0x20 to 0x7E).
bool is_readable_header(std::string_view value);

// Unicode white space (the White_Space property).
bool is_unicode_space(char32_t c);

// Decodes one code point of valid UTF-8 at `at`; advances `at`.
char32_t next_code_point(std::string_view text, std::size_t& at);
void append_utf8(std::string& out, char32_t c);

// Trims Unicode white space at both ends of valid UTF-8.
std::string_view trim_unicode(std::string_view text);

// The first `count` code points of valid UTF-8.
std::string first_chars(std::string_view text, std::size_t count);

}  // namespace tessel::net_guard

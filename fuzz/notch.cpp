// The day's snapshot a page publishes to the notch: the strict reader, the
// cleaning step, and every text drawn from the result at any moment.
// Input: 8 bytes "now", 8 bytes a time, 4 bytes an offset, 1 byte flags,
// 1 byte shown-line length, the line, then the snapshot's JSON text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "check.hpp"
#include "notch/content.hpp"
#include "notch/drop.hpp"
#include "notch/machine.hpp"
#include "notch/texts.hpp"

using namespace tessel;
using namespace tessel::notch;

namespace {

void check_cleaned(const NotchContent& c) {
    FUZZ_CHECK(c.classes.size() <= MAX_SLOTS);
    FUZZ_CHECK(c.blocks.size() <= MAX_SLOTS);
    FUZZ_CHECK(c.due.size() <= MAX_DUE);
    FUZZ_CHECK(c.tz_offset_min >= -MAX_OFFSET_MIN && c.tz_offset_min <= MAX_OFFSET_MIN);
    for (const auto* list : {&c.classes, &c.blocks})
        for (const Slot& s : *list) FUZZ_CHECK(s.end >= s.start);
    // Cleaning what was cleaned changes nothing.
    FUZZ_CHECK(clean(c) == c);
}

void draw(const NotchContent& c, std::int64_t now, bool unseen, const std::optional<std::string>& line) {
    const Phase phases[] = {Phase::hidden(), Phase::idle(),           Phase::said(line.value_or("")),
                            Phase::peek(),   Phase::drag(),           Phase::drag(DropSide::File),
                            Phase::drag(DropSide::Ask), Phase::open()};
    (void)activity(c, now, unseen);
    for (const Phase& phase : phases) {
        (void)text_for(phase, c, now, unseen, line);
        (void)look_for(phase, c, now, unseen);
    }
    for (const Slot& s : c.classes) {
        (void)duration_phrase(s.end, now);
        (void)clock_phrase(s.start, c.tz_offset_min);
    }
    for (const Due& d : c.due) (void)when(d.at, now, c.tz_offset_min);
}

// Any published time against any moment, including the ends of the range.
void phrases(std::int64_t t, std::int64_t now, std::int32_t offset_min) {
    (void)duration_phrase(t, now);
    (void)clock_phrase(t, offset_min);
    (void)when(t, now, offset_min);
}

// A dropped file's name as the notch files it.
void dropped_name(std::string_view text) {
    const auto name = safe_name(text);
    if (!name) return;
    FUZZ_CHECK(!name->empty() && name->size() <= 200);
    FUZZ_CHECK(*name != "." && *name != "..");
    FUZZ_CHECK(name->find_first_of("/:") == std::string::npos);
    for (unsigned char c : *name) FUZZ_CHECK(c >= 0x20 && c != 0x7F);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const auto now = in.take<std::int64_t>();
    const auto t = in.take<std::int64_t>();
    const auto offset_min = in.take<std::int32_t>();
    const auto flags = in.take<std::uint8_t>();
    const auto line_size = in.take<std::uint8_t>();
    std::optional<std::string> line;
    if (flags & 2) line.emplace(in.take_text(line_size));
    const bool unseen = flags & 1;
    phrases(t, now, offset_min);
    if (line) dropped_name(*line);

    auto read = read_content_text(in.rest());
    if (!read) return 0;
    // Cleaning leaves the times alone, so the texts meet any 64-bit value.
    const NotchContent cleaned = clean(*read);
    check_cleaned(cleaned);
    draw(cleaned, now, unseen, line);
    return 0;
}

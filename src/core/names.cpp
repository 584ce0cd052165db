#include "core/names.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace tessel::core {

namespace {
// The Cf ranges of Unicode 15, sorted.
constexpr std::array<std::pair<char32_t, char32_t>, 21> FORMAT_RANGES{{
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
}};
}  // namespace

bool is_invisible_format(char32_t c) {
    const auto it = std::lower_bound(FORMAT_RANGES.begin(), FORMAT_RANGES.end(), c,
                                     [](const auto& range, char32_t value) { return range.second < value; });
    return it != FORMAT_RANGES.end() && it->first <= c && c <= it->second;
}

}  // namespace tessel::core

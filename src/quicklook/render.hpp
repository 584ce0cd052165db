#pragma once
// The preview record and the renderer that turns a converter's output folder
// (a Preview.html page and its attachment files) into self-contained pages.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "words/words.hpp"

namespace tessel::quicklook {

// Written as first worded; platform_text() gives the words a student here reads.
inline const std::string COULD_NOT_PREVIEW = words::platform_text("Quick Look could not preview that file");
inline constexpr const char* PREVIEW_TOO_LARGE = "That preview is too large to show";

// Everything a finished preview may hold: pages plus the PDF's Base64 text.
inline constexpr std::uint64_t PREVIEW_LIMIT = 67'108'864;
// What the preview command gives each render for inlined pictures.
inline constexpr std::uint64_t PICTURE_BUDGET = 41'943'040;

enum class PreviewKind : std::uint8_t { Slides, Document, Sheet, Pdf };

std::string_view kind_json(PreviewKind kind);
std::string_view kind_display(PreviewKind kind);

struct Preview {
    PreviewKind kind = PreviewKind::Document;
    std::vector<std::string> pages;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::vector<std::string> labels;
    std::optional<std::string> pdf;
    std::uint32_t omitted = 0;
    bool operator==(const Preview&) const = default;
};

// All seven keys in their fixed order, compact.
std::string to_json_text(const Preview& preview);
OrderedJson to_json(const Preview& preview);
// Unknown keys are ignored; a missing width, height or pdf reads as null; any
// other key missing or of the wrong type refuses the whole record.
std::optional<Preview> preview_from_json(std::string_view text);

// The size refusal when pages and PDF together pass PREVIEW_LIMIT.
Result<Preview> finish(Preview preview);

// Turns one output folder into a preview, inlining pictures within `budget`
// bytes of data URLs. Pages are counted as they are made, so a preview that
// passes the limit is refused at that page instead of after building it all.
Result<Preview> render_dir(const std::filesystem::path& folder, std::uint64_t budget);

}  // namespace tessel::quicklook

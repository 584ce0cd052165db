#pragma once
// The preview tool on Linux: the headless office suite writes HTML (documents,
// workbooks) or a PDF (decks, drawn page by page into pictures), and these
// functions lay that output out as the preview folder the renderer reads: a
// Preview.html page whose files are named "Attachment{n}.{ext}". The tool runs
// only where the network is cut off (its caller arranges that).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tessel::office::preview_tool {

struct File {
    std::string name;   // as the layout names it: Preview.html or Attachment{n}.{ext}
    std::string bytes;
};

struct Picture {
    std::string name;   // the file the drawing step wrote
    std::uint32_t width = 0, height = 0;  // in device pixels
};

// A word-processor page: each picture file it names is renamed to an
// attachment, and every mention of the old name in the page follows.
// `pictures` are the file names found beside the page.
std::vector<File> layout_document(std::string_view html, const std::vector<std::string>& pictures,
                                  std::vector<std::pair<std::string, std::string>>& renames);

// A spreadsheet export holding every sheet in one page: one attachment page per
// sheet and a tab strip naming them. A page without the suite's sheet headings
// is a workbook of one sheet, with no name. `pictures` are as for a document;
// their attachments are numbered after the sheets'.
std::vector<File> layout_workbook(std::string_view html, const std::vector<std::string>& pictures,
                                  std::vector<std::pair<std::string, std::string>>& renames);

// A deck drawn as one picture per slide at `scale` device pixels per CSS pixel.
std::vector<File> layout_deck(const std::vector<Picture>& slides, double scale,
                              std::vector<std::pair<std::string, std::string>>& renames);

// A preview that is a PDF of its own (an iWork package carries one).
File layout_pdf_page();

// Width and height from a PNG's header, or 0 and 0.
std::pair<std::uint32_t, std::uint32_t> png_size(std::string_view bytes);

// The whole tool: writes "<stem>.qlpreview" into `out` for the source, using
// `out` for its scratch folders. Programs: $TESSEL_SOFFICE or "soffice",
// $TESSEL_PDFTOPPM or "pdftoppm", $TESSEL_UNZIP or "unzip".
Result<void> write_preview(const std::filesystem::path& out, const std::filesystem::path& source);

}  // namespace tessel::office::preview_tool

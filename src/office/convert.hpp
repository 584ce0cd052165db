#pragma once
// "office_to_pdf": a notes-folder deck, document or workbook exported as a PDF
// into a "_converted" folder beside it by the office suite running headless,
// and reused while it is not older than its source.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/confine.hpp"
#include "core/result.hpp"

namespace tessel::office {

using confine::NOT_IN_NOTES;

enum class Family : std::uint8_t { Deck, Document, Workbook };

inline constexpr const char* NOT_CONVERTIBLE = "Tessel only converts decks, documents and workbooks";
inline constexpr const char* WROTE_NO_PDF = "The converter finished but wrote no pdf";
// "No application on this Mac could open that file, so it could not be
// converted", in the words a student here reads.
const std::string& no_application();

// Each conversion may take this long before the suite is stopped.
inline constexpr std::chrono::milliseconds CONVERT_LIMIT{120000};

std::string_view family_name(Family family);
std::optional<Family> family_of(const std::filesystem::path& path);

// The office suite's program: $TESSEL_SOFFICE when set, else "soffice".
struct Converter {
    std::string program;
    std::chrono::milliseconds limit = CONVERT_LIMIT;
};
Converter installed_converter();

// A program and its arguments, run once.
struct Request {
    std::string program;
    std::vector<std::string> args;
    std::chrono::milliseconds limit = CONVERT_LIMIT;
};

Result<std::filesystem::path> confine_source(const std::filesystem::path& path,
                                             const std::vector<std::filesystem::path>& roots);
// "_converted/{file name}.pdf" beside the source.
Result<std::filesystem::path> converted_path(const std::filesystem::path& source);
// Milliseconds since the epoch, or none.
std::optional<std::int64_t> modified_ms(const std::filesystem::path& path);

// The headless export of the source into `out_dir` with a user profile of its
// own in `profile_dir`.
Request conversion(const Converter& converter, Family family, const std::filesystem::path& source,
                   const std::filesystem::path& out_dir, const std::filesystem::path& profile_dir);

// Runs the request; success when it ended with status 0 and `pdf` exists and
// is not empty. Otherwise the first line of its error output, WROTE_NO_PDF, or
// no_application().
Result<void> run(const Request& request, const std::filesystem::path& pdf);

// Converts into the PDF path through scratch folders that are removed on every
// path, so a hung or failed run leaves neither a profile nor a half PDF. The
// suite runs with no network; where that cannot be arranged it does not run
// and the answer is offline::NO_ISOLATION.
Result<void> convert_with(const Converter& converter, Family family, const std::filesystem::path& source,
                          const std::filesystem::path& pdf);

// The command's body with its inputs given: the absolute path of the PDF.
Result<std::string> office_to_pdf_in(std::string_view path, const std::optional<std::filesystem::path>& root,
                                     const Converter& converter);

// The command "office_to_pdf".
Result<std::string> office_to_pdf(const std::string& path);

}  // namespace tessel::office

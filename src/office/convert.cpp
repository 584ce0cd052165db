/*
 * Turns a deck, document or workbook inside the notes folder into a PDF by running the office
 * suite headless. office_to_pdf_in confines the source, derives the target under "_converted", and
 * reuses that PDF when it is at least as new as the source and still confined; otherwise it clears
 * the PDF and runs convert_with on the blocking runtime. convert_with makes a private profile
 * folder and a hidden ".part" output folder beside the PDF, cuts the suite off from the network,
 * lets run judge the outcome, and renames the result into place. Most failures reach the user as
 * no_application(), with the detail only logged.
 */
#include "office/convert.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <cerrno>
#include <cstring>

#include "core/ascii.hpp"
#include "core/blocking.hpp"
#include "core/log.hpp"
#include "core/offline.hpp"
#include "core/process.hpp"
#include "net_guard/text.hpp"
#include "settings/settings.hpp"
#include "words/words.hpp"

namespace tessel::office {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view MODULE = "office";

std::string with_reason(std::string_view sentence, std::string_view reason) {
    return std::string(sentence) + " (" + std::string(reason) + ")";
}

std::string random_suffix() {
    // The generator is thread-local, so concurrent conversions never share one; the twelve hex
    // digits come from the low 48 bits of a single draw.
    static thread_local std::mt19937_64 gen{std::random_device{}()};
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    auto n = gen();
    for (int i = 0; i < 12; ++i, n >>= 4) out += DIGITS[n & 15];
    return out;
}

// Removes a scratch folder when the conversion leaves, on every path.
struct Scratch {
    fs::path path;
    ~Scratch() {
        // Errors are ignored so the destructor never throws; an empty path means there is nothing
        // to remove.
        if (path.empty()) return;
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

std::string file_url(const fs::path& path) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out = "file://";
    // Percent-encodes byte by byte, so a space becomes %20 and each byte of a multibyte UTF-8
    // character gets its own escape, while '/' stays literal.
    for (unsigned char c : path.string()) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                           c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

std::string_view export_filter(Family family) {
    switch (family) {
        case Family::Deck: return "impress_pdf_Export";
        case Family::Document: return "writer_pdf_Export";
        case Family::Workbook: return "calc_pdf_Export";
    }
    // Reached only for a value outside the enumerators.
    return "writer_pdf_Export";
}

bool non_empty_file(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (ec || !fs::is_regular_file(status)) return false;
    // file_size runs first and sets ec; on error it returns a nonzero sentinel, so the !ec test is
    // what decides.
    return fs::file_size(path, ec) > 0 && !ec;
}

}  // namespace

const std::string& no_application() {
    static const std::string text =
        words::platform_text("No application on this Mac could open that file, so it could not be converted");
    return text;
}

std::string_view family_name(Family family) {
    switch (family) {
        case Family::Deck: return "Deck";
        case Family::Document: return "Document";
        case Family::Workbook: return "Workbook";
    }
    return "Document";
}

std::optional<Family> family_of(const fs::path& path) {
    const std::string name = path.filename().string();
    // Only the text after the last dot counts, lowercased: "Slides.PPTX" is a Deck, "a.tar.docx"
    // is a Document, and a name with no dot has no family.
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return std::nullopt;
    const std::string ext = ascii::lower(std::string_view(name).substr(dot + 1));
    if (ext == "ppt" || ext == "key" || ext == "pptx") return Family::Deck;
    if (ext == "doc" || ext == "docx" || ext == "pages") return Family::Document;
    if (ext == "xls" || ext == "xlsx" || ext == "xlsm" || ext == "numbers") return Family::Workbook;
    return std::nullopt;
}

Converter installed_converter() {
    Converter c;
    const char* custom = std::getenv("TESSEL_SOFFICE");
    // An empty TESSEL_SOFFICE counts as unset.
    c.program = custom != nullptr && *custom != '\0' ? custom : "soffice";
    return c;
}

Result<fs::path> confine_source(const fs::path& path, const std::vector<fs::path>& roots) {
    // The form checks come first, so a malformed path gets NOT_IN_NOTES even when its extension is
    // also unsupported.
    if (!path.is_absolute()) return fail(NOT_IN_NOTES);
    for (const auto& part : path)
        if (part == "..") return fail(NOT_IN_NOTES);
    if (!family_of(path)) return fail(NOT_CONVERTIBLE);
    return confine::existing_file(path, roots);
}

Result<fs::path> converted_path(const fs::path& source) {
    if (!source.has_parent_path() || !source.has_filename()) return fail(NOT_IN_NOTES);
    const std::string name = source.filename().string();
    // A name that utf8_lossy would change is refused. The full name keeps its extension, so
    // "a.docx" and "a.pptx" get distinct targets, "a.docx.pdf" and "a.pptx.pdf".
    if (net_guard::utf8_lossy(name) != name) return fail(NOT_IN_NOTES);
    return source.parent_path() / "_converted" / (name + ".pdf");
}

std::optional<std::int64_t> modified_ms(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    // For example, 12 s and 345,678,901 ns give 12,345 ms; stat follows links.
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

Request conversion(const Converter& converter, Family family, const fs::path& source, const fs::path& out_dir,
                   const fs::path& profile_dir) {
    Request r;
    r.program = converter.program;
    r.limit = converter.limit;
    // The suite takes its profile location as a file URL, which is why file_url is used.
    r.args = {"--headless",
              "--norestore",
              "--nologo",
              "--nolockcheck",
              "-env:UserInstallation=" + file_url(profile_dir),
              "--convert-to",
              "pdf:" + std::string(export_filter(family)),
              "--outdir",
              net_guard::utf8_lossy(out_dir.string()),
              net_guard::utf8_lossy(source.string())};
    return r;
}

Result<void> run(const Request& request, const fs::path& pdf) {
    process::Options options;
    options.limit = request.limit;
    options.capture_error = true;
    auto outcome = process::run(request.program, request.args, options);
    // This branch means the process could not be started at all.
    if (!outcome) return fail(with_reason(no_application(), outcome.error().message));
    if (outcome->timed_out) {
        log::info(MODULE, "the converter was stopped after " + std::to_string(request.limit.count() / 1000) + " s");
        return fail(no_application());
    }
    // Status 0 alone is not enough: the PDF must also exist and be non-empty.
    if (outcome->exit_status == 0) {
        if (non_empty_file(pdf)) return {};
        return fail(WROTE_NO_PDF);
    }
    const std::string text = net_guard::utf8_lossy(outcome->error_output);
    std::string_view trimmed = net_guard::trim_unicode(text);
    if (trimmed.empty()) return fail(no_application());
    // Only the first line of the trimmed error output, without a trailing carriage return, becomes
    // the reason.
    std::string_view line = trimmed.substr(0, trimmed.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    return fail(std::string(line));
}

Result<void> convert_with(const Converter& converter, Family family, const fs::path& source, const fs::path& pdf) {
    // The profile lives outside the notes folder; the output folder beside the
    // PDF, so the finished file is moved into place on the same file system.
    std::string profile_template = (fs::temp_directory_path() / "tessel-office-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer in place, so profile_template then names the
    // created folder.
    if (::mkdtemp(profile_template.data()) == nullptr) return fail(with_reason(no_application(), std::strerror(errno)));
    Scratch profile{profile_template};
    // Named after the PDF with a leading dot and a random suffix, so concurrent runs for one
    // target get different folders. Locals are destroyed in reverse order, so out is removed
    // before profile.
    Scratch out{pdf.parent_path() / ("." + pdf.filename().string() + "." + random_suffix() + ".part")};
    std::error_code ec;
    // create_directory returns false when the name already exists, and that case is refused too.
    if (!fs::create_directory(out.path, ec) || ec) return fail(with_reason(no_application(), ec.message()));

    // The suite names its output after the source's stem, so "a.pptx" becomes "a.pdf" inside the
    // scratch folder.
    const fs::path written = out.path / (source.stem().string() + ".pdf");
    auto request = conversion(converter, family, source, out.path, profile.path);
    // A linked picture would otherwise be fetched while the suite reads the file.
    auto cut_off = offline::isolate({request.program, request.args});
    // The isolation error is returned as it is, so its own message reaches the caller instead of
    // no_application().
    if (!cut_off) return std::unexpected(cut_off.error());
    request.program = std::move(cut_off->program);
    request.args = std::move(cut_off->args);
    if (auto ran = run(request, written); !ran) {
        log::info(MODULE, "no application converted a " + std::string(family_name(family)) + ": " + ran.error().message);
        return fail(no_application());
    }
    // The scratch folder sits beside the PDF, so the rename stays on one file system; the emptied
    // folder is then removed by its destructor.
    fs::rename(written, pdf, ec);
    if (ec) return fail(with_reason(no_application(), ec.message()));
    return {};
}

Result<std::string> office_to_pdf_in(std::string_view path_text, const std::optional<fs::path>& root,
                                     const Converter& converter) {
    if (!root) return fail(NOT_IN_NOTES);
    // An embedded NUL would cut the path short at the system calls, so it is refused.
    if (path_text.find('\0') != std::string_view::npos) return fail(NOT_IN_NOTES);
    const std::vector<fs::path> roots{*root};
    auto source = confine_source(fs::path(std::string(path_text)), roots);
    if (!source) return std::unexpected(source.error());
    // This cannot be empty, because confine_source already refused unknown extensions.
    const Family family = *family_of(*source);
    auto target = converted_path(*source);
    if (!target) return std::unexpected(target.error());

    const auto source_ms = modified_ms(*source);
    const auto pdf_ms = modified_ms(*target);
    // Both times must exist, and equal times count as fresh.
    if (source_ms && pdf_ms && *pdf_ms >= *source_ms) {
        // Reused only when it is still a plain file inside the notes folder.
        if (auto confined = confine::existing_file(*target, roots)) return confined->string();
    }

    // The "_converted" folder is resolved through the confinement rules, and the PDF path is
    // rebuilt under it.
    auto folder = confine::folder(target->parent_path(), roots);
    if (!folder) return std::unexpected(folder.error());
    if (!target->has_filename()) return fail(NOT_IN_NOTES);
    const fs::path pdf = *folder / target->filename();
    std::error_code ec;
    // Any earlier PDF is removed first, ignoring errors such as there being none.
    fs::remove(pdf, ec);

    Result<void> result = runtime::run_blocking(
        [converter, family, src = *source, pdf] { return convert_with(converter, family, src, pdf); },
        {.thrown = [](const std::string& what) { return Error{with_reason(no_application(), what)}; }});
    if (!result) return std::unexpected(result.error());
    log::info(MODULE, "converted a " + std::string(family_name(family)) + " to pdf");
    return pdf.string();
}

Result<std::string> office_to_pdf(const std::string& path) {
    // Without a configured vault root, the answer is NOT_IN_NOTES.
    return office_to_pdf_in(path, settings::vault_root(), installed_converter());
}

}  // namespace tessel::office

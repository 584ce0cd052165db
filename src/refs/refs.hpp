#pragma once
// Reference capture: "refs_fetch" reads a copied link from the clipboard and
// reads the page's title and metadata under the same public-address rules as
// calendar feeds; "refs_copy" writes a text to the clipboard. The clipboard
// is touched only on the main thread, and nothing waits on it for long.
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "ics/ics.hpp"
#include "net_guard/url.hpp"
#include "platform/clipboard.hpp"

namespace tessel::refs {

inline constexpr std::chrono::milliseconds PAGE_LIMIT{10000};
inline constexpr std::chrono::milliseconds CLIPBOARD_WAIT{2000};
inline constexpr std::size_t MAX_PAGE_BYTES = 524288;  // 512 KiB
inline constexpr int MAX_REDIRECTS = 5;
inline constexpr std::size_t MAX_TITLE_CHARS = 300;

inline constexpr const char* NO_CLIPBOARD = "Tessel could not read the clipboard";
inline constexpr const char* COPY_A_LINK = "Copy an https:// link first, then press Paste link";
inline constexpr const char* LINK_TOO_LONG = "That link is too long to read a title from";
inline constexpr const char* TOO_MANY_LINKS = "Too many links at once. Wait a minute and try again";
inline constexpr const char* COPY_FAILED = "Tessel could not copy that to the clipboard";

struct RefPage {
    std::string url;
    std::string title;
    std::string site;
    std::string author;
    std::string published;
    bool untitled = true;
    bool operator==(const RefPage&) const = default;
};

// {"url", "title", "site", "author", "published", "untitled"} in that order.
OrderedJson to_json(const RefPage& page);

// The process-wide fetch window of reference capture, apart from the calendar gate's.
struct SharedLimiter {
    std::mutex mutex;
    ics::Limiter limiter;
};
SharedLimiter& limiter();

// Installs the clipboard (start-up installs the desktop's; tests a fake).
void use_clipboard(std::shared_ptr<platform::Clipboard> clipboard);

// Body of "refs_fetch". Blocking; runs on a task thread.
Result<RefPage> refs_fetch(std::chrono::milliseconds page_limit = PAGE_LIMIT);

// The clipboard's text, read on the main thread within two seconds.
Result<std::optional<std::string>> read_clipboard();
// Main thread only.
std::optional<std::string> clipboard_text();

// Why a page could not be read; `timed_out` when the limit passed first.
struct PageFailure {
    std::string message;
    bool timed_out = false;
};

// The start of the page (at most 512 KiB) as UTF-8 text.
std::expected<std::string, PageFailure> fetch_head(const net_guard::Url& url, ics::Instant deadline);

RefPage page_from_html(const net_guard::Url& url, std::string_view text);
std::string meta_content(std::string_view text, std::string_view key);
std::string attr(std::string_view lower_tag, std::string_view tag, std::string_view name);
std::string tidy_title(std::string_view text);
RefPage untitled(const net_guard::Url& url);

// Body of "refs_copy". Blocking; runs on a task thread.
Result<void> refs_copy(const std::string& text);
// Main thread only.
bool write_clipboard(const std::string& text);

}  // namespace tessel::refs

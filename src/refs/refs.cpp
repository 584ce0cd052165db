/*
 * Reads a copied link from the clipboard, fetches the start of that page for a reference, and
 * writes text back to the clipboard. The clipboard is one installed platform object behind a
 * mutex, and reads and writes run on the main thread through main_thread::call within
 * CLIPBOARD_WAIT. refs_fetch normalises the link, checks its caps and takes a slot from the shared
 * limiter before calling fetch_head. fetch_head checks each hop's addresses, follows at most
 * MAX_REDIRECTS redirects within one deadline and keeps at most MAX_PAGE_BYTES of body.
 */
#include "core/log.hpp"
#include "core/main_thread.hpp"
#include "net_guard/text.hpp"
#include "refs/refs.hpp"

namespace tessel::refs {
namespace {

std::mutex g_clipboard_mutex;
std::shared_ptr<platform::Clipboard> g_clipboard;

// Copies the pointer under the lock, so a caller keeps the clipboard alive through its call even
// if use_clipboard replaces it meanwhile.
std::shared_ptr<platform::Clipboard> installed_clipboard() {
    std::lock_guard lock(g_clipboard_mutex);
    return g_clipboard;
}

bool is_redirect(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

std::optional<std::uint64_t> decimal(std::string_view text) {
    // Only plain digits are accepted, 19 at most, and nineteen nines is below the uint64 maximum,
    // so the loop cannot overflow. Longer or signed values give nullopt and are left to the chunk
    // cap.
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : text) n = n * 10 + static_cast<std::uint64_t>(c - '0');
    return n;
}

std::string answered(long status) { return "That page answered " + std::to_string(status); }

}  // namespace

SharedLimiter& limiter() {
    static SharedLimiter shared;
    return shared;
}

void use_clipboard(std::shared_ptr<platform::Clipboard> clipboard) {
    std::lock_guard lock(g_clipboard_mutex);
    g_clipboard = std::move(clipboard);
}

std::optional<std::string> clipboard_text() {
    auto clipboard = installed_clipboard();
    return clipboard ? clipboard->read_text() : std::nullopt;
}

bool write_clipboard(const std::string& text) {
    auto clipboard = installed_clipboard();
    return clipboard && clipboard->write_text(text);
}

Result<std::optional<std::string>> read_clipboard() {
    if (!installed_clipboard()) return fail(NO_CLIPBOARD);
    // A missing answer (the main thread is busy) and an empty clipboard read alike.
    auto text = main_thread::call<std::optional<std::string>>([](auto done) { done(clipboard_text()); }, CLIPBOARD_WAIT);
    // An outer nullopt means the main thread gave no answer in time, and it becomes an empty
    // optional rather than an error.
    if (!text) return std::optional<std::string>();
    return *text;
}

std::expected<std::string, PageFailure> fetch_head(const net_guard::Url& start_url, ics::Instant deadline) {
    using ics::Clock;
    const auto started = Clock::now();
    int redirects = 0;
    net_guard::Url url = start_url;
    while (true) {
        // Runs on every hop, so each redirect target's addresses are checked again, all against
        // the one deadline.
        auto addresses = ics::check_public(url, deadline);
        if (!addresses) return std::unexpected(PageFailure{addresses.error().message, addresses.error().timed_out});
        // The client gets only what is left of the overall deadline, so all hops share a single
        // page_limit.
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (remaining.count() <= 0) return std::unexpected(PageFailure{"timed out", true});
        auto client = ics::pinned_client(url, *addresses, remaining);
        if (!client) return std::unexpected(PageFailure{client.error().message});

        std::optional<std::string> failure;
        std::string body;
        net::HeadFn on_head = [&](const net::ResponseHead& head) {
            // Any non-2xx head, redirects included, declines the body, and the status is still
            // read from the returned head below.
            if (head.status < 200 || head.status > 299) return false;
            if (auto length = head.header("Content-Length")) {
                // A declared length over the cap fails early. A missing or unparsable length falls
                // through to the chunk cap.
                if (auto n = decimal(*length); n && *n > MAX_PAGE_BYTES) {
                    failure = "That page is too big to read a title from";
                    return false;
                }
            }
            return true;
        };
        // The head of a page is all that is wanted: stop at the cap, keep what came.
        net::ChunkFn on_chunk = [&](std::string_view chunk) {
            // body never exceeds the cap, so room cannot wrap. With 524000 bytes kept, a 1000-byte
            // chunk adds 288 and returns false.
            const std::size_t room = MAX_PAGE_BYTES - body.size();
            body.append(chunk.substr(0, room));
            return body.size() < MAX_PAGE_BYTES;
        };
        net_guard::Url target = url;
        target.fragment.reset();
        net::Request request;
        request.url = target.text();
        request.headers = {{"Accept", "text/html, application/xhtml+xml;q=0.9, */*;q=0.1"}};
        auto head = client->stream(request, on_head, on_chunk);
        // Checked before the stream's result, so a too-big page reports its size message whatever
        // stream returned.
        if (failure) return std::unexpected(PageFailure{*failure});
        if (!head) {
            // A timeout counts as timed out only within 50 ms of the deadline. Earlier ones are
            // plain failures.
            const bool late = head.error().kind == net::RequestError::Kind::timed_out &&
                              Clock::now() >= deadline - std::chrono::milliseconds(50);
            return std::unexpected(PageFailure{"Couldn't reach that page (" + net::reason(head.error()) + ")", late});
        }
        const long status = head->status;
        if (is_redirect(status)) {
            auto location = head->header("Location");
            if (!location || !net_guard::is_readable_header(*location)) return std::unexpected(PageFailure{answered(status)});
            // redirects reaches 6 on the sixth redirect, so at most five are followed.
            if (++redirects >= MAX_REDIRECTS + 1) return std::unexpected(PageFailure{answered(status)});
            auto next = net_guard::resolve(url, *location);
            if (!next) return std::unexpected(PageFailure{"That link redirects somewhere Tessel will not follow"});
            auto normalised = ics::normalise_url(next->text());
            if (!normalised) return std::unexpected(PageFailure{normalised.error().message});
            url = std::move(*normalised);
            continue;
        }
        if (status < 200 || status > 299) return std::unexpected(PageFailure{answered(status)});
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
        log::info("refs", "GET page " + std::to_string(status) + " " + std::to_string(elapsed.count()) + "ms " +
                              std::to_string(body.size()) + "B");
        return net_guard::utf8_lossy(body);
    }
}

Result<RefPage> refs_fetch(std::chrono::milliseconds page_limit) {
    auto text = read_clipboard();
    if (!text) return std::unexpected(text.error());
    // An empty clipboard and an unanswered main thread both ask the student to copy a link.
    if (!*text) return fail(COPY_A_LINK);
    auto url = ics::normalise_url(**text);
    if (!url) return fail(COPY_A_LINK);
    if (!ics::check_caps(*url)) return fail(LINK_TOO_LONG);
    {
        SharedLimiter& shared = limiter();
        std::lock_guard lock(shared.mutex);
        // The limiter's mutex is released at the end of this block, before any network work. A
        // refused slot fails without fetching.
        if (!shared.limiter.take_fetch(ics::now())) return fail(TOO_MANY_LINKS);
    }
    const std::string host = url->bare_host();
    log::info("refs", "reading a title from " + host);
    auto page = fetch_head(*url, ics::Clock::now() + page_limit);
    if (!page) {
        if (page.error().timed_out) log::warn("refs", "timed out reading a title from " + host);
        else log::warn("refs", "no title from " + host + ": " + page.error().message);
        // An unreadable page still succeeds as an untitled reference, and only the log says why.
        return untitled(*url);
    }
    return page_from_html(*url, *page);
}

Result<void> refs_copy(const std::string& text) {
    if (!installed_clipboard()) return fail(COPY_FAILED);
    // text is copied into the lambda that runs on the main thread. A missing answer and a refused
    // write both give COPY_FAILED.
    auto taken = main_thread::call<bool>([text](auto done) { done(write_clipboard(text)); }, CLIPBOARD_WAIT);
    if (!taken || !*taken) return fail(COPY_FAILED);
    return {};
}

}  // namespace tessel::refs

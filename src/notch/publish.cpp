/*
 * Stores a published snapshot in the shared record and asks the panel to redraw. Both entry points
 * end in publish_content, which checks the caller, cleans and stores the content, then posts the
 * callback set by set_refresh.
 */
#include "notch/publish.hpp"

#include <mutex>

#include "core/main_thread.hpp"
#include "notch/shared.hpp"

namespace tessel::notch {
namespace {

// Guards g_refresh alone, apart from the shared record's lock.
std::mutex g_refresh_mutex;
std::function<void()> g_refresh;

// Errors come in order: not an object, key missing, then whatever read_content reports.
Result<NotchContent> content_argument(const Json& args) {
    if (!args.is_object()) return fail("The pill content could not be read: the arguments must be an object.");
    auto it = args.find("content");
    if (it == args.end()) return fail("The pill content could not be read: \"content\" is missing.");
    return read_content(*it);
}

}  // namespace

void set_refresh(std::function<void()> refresh) {
    std::lock_guard lock(g_refresh_mutex);
    g_refresh = std::move(refresh);
}

Result<Json> publish_content(NotchContent content, std::string_view caller_label) {
    // Checked before storing, so a refused call leaves the snapshot untouched.
    if (caller_label != MAIN_WINDOW) return fail(NOT_MAIN_WINDOW);
    NotchContent cleaned = clean(std::move(content));
    with_shared([&](Shared& s) { s.content = std::move(cleaned); });
    std::function<void()> refresh;
    {
        std::lock_guard lock(g_refresh_mutex);
        // Copied under the lock and posted outside it, so set_refresh can swap the callback
        // meanwhile without a race.
        refresh = g_refresh;
    }
    // With no callback installed, the content is still stored and the reply is null.
    if (refresh) main_thread::post(std::move(refresh));
    return Json(nullptr);
}

Result<Json> pim_notch_publish(const Json& args, std::string_view caller_label) {
    auto content = content_argument(args);
    if (!content) return std::unexpected(content.error());
    return publish_content(std::move(*content), caller_label);
}

Result<Json> pim_notch_publish_text(std::string_view args_json, std::string_view caller_label) {
    auto args = parse_strict(args_json);
    if (!args) return std::unexpected(args.error());
    return pim_notch_publish(*args, caller_label);
}

}  // namespace tessel::notch

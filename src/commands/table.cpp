// The program's commands: one row each. A row names the command, the arguments
// it reads (in order), where it runs, the main-window guard, and its body.
#include <utility>

#include "commands/host.hpp"
#include "commands/table.hpp"
#include "companion/notify.hpp"
#include "companion/state.hpp"
#include "core/disk_room.hpp"
#include "core/log.hpp"
#include "core/main_thread.hpp"
#include "core/paths.hpp"

#include "ai_route/ai_route.hpp"
#include "canvas/canvas.hpp"
#include "claude/claude.hpp"
#include "haptics/haptics.hpp"
#include "ics/ics.hpp"
#include "refs/refs.hpp"
#include "reveal/reveal.hpp"
#include "office/convert.hpp"
#include "quicklook/preview.hpp"
#include "screen/screen.hpp"
#include "speech/speech.hpp"
#include "notch/content.hpp"
#include "notch/drop.hpp"
#include "notch/entry.hpp"
#include "notch/publish.hpp"
#include "secrets/secrets.hpp"
#include "settings/settings.hpp"

namespace tessel::commands {
namespace {

// Binds each command name to its argument specs, its thread, its window guard and its handler in
// TABLE, which command_table hands to the dispatcher as a span. The ArgSpec builders and args()
// let a row list up to MAX_ARGS arguments, and handlers read them back by index from Call::args in
// that same order. Each handler pulls typed values with the Args accessor that matches the row's
// kind, calls one module, and turns its Result into an Answer, mostly through answer() or null().
// Window handlers reach the app through host() and skip their work, still answering null, when
// there is no host or no window set.
constexpr ArgSpec text(std::string_view key) { return {key, Kind::string}; }
constexpr ArgSpec optional_text(std::string_view key) { return {key, Kind::optional_string}; }
constexpr ArgSpec u64(std::string_view key) { return {key, Kind::u64}; }
constexpr ArgSpec u32(std::string_view key) { return {key, Kind::u32}; }
constexpr ArgSpec number(std::string_view key) { return {key, Kind::number}; }
constexpr ArgSpec texts(std::string_view key) { return {key, Kind::string_list}; }
constexpr ArgSpec pairs(std::string_view key) { return {key, Kind::string_pairs}; }
constexpr ArgSpec ordered_json(std::string_view key) { return {key, Kind::ordered_json_value}; }
// A record argument carries its own reader, which sees the JSON value before the handler does and
// can refuse it; notch_content below is the one this table uses.
constexpr ArgSpec record(std::string_view key, RecordReader reader) { return {key, Kind::record, reader}; }
// A channel argument gives the handler a shared bridge::Channel to stream events back on, as
// claude_stream and speech_start do with "onEvent".
constexpr ArgSpec channel(std::string_view key) { return {key, Kind::channel}; }

// Slots past the given specs are value-initialised, so their key is empty and they mean "no
// argument"; more than MAX_ARGS specs will not compile.
template <class... A>
constexpr std::array<ArgSpec, MAX_ARGS> args(A... a) {
    return {a...};
}

// Short names keep each row on one line: MAIN rows run on the main thread, TASK rows as tasks.
constexpr Runs MAIN = Runs::main_thread;
constexpr Runs TASK = Runs::task;

// The JSON null answered by commands that have nothing to report.
Answer null() { return Json(nullptr); }

Result<Answer> update_restart(const Call&) {
    auto app = host();
    if (!app) return fail("Tessel can't restart itself from here.");
    log::info("commands", "relaunching to finish an update");
    // When the host accepts the restart request, the call settles with null.
    if (app->request_restart()) return null();
    // The event loop is gone: restart at once; the page goes with the process.
    app->restart_now();
    // Unsettled is the Answer with no settlement at all, the variant the header keeps for this
    // restart case.
    return Answer{Unsettled{}};
}

// Quitting is only requested; the call answers null at once, without waiting for the quit to
// happen.
Result<Answer> app_quit(const Call&) {
    auto app = host();
    if (!app) return fail("Tessel can't quit itself from here.");
    app->request_quit();
    return null();
}

// Whether the web view's local storage has room for a save of this many
// bytes. The engine keeps a write it cannot put on disk in memory and says
// nothing, so pages ask before they store what the student typed.
Result<Answer> storage_room(const Call& call) {
    // Without an app-data directory there is nowhere to measure, so the answer is false rather
    // than an error.
    const auto data = paths::app_data();
    if (!data) return Answer{Json(false)};
    // Measures the "webview" folder under app data against the "bytes" argument, read as a 64-bit
    // whole number.
    auto room = disk_room::has_room(*data / "webview", call.args.whole(0));
    // A failed measurement is logged and answered as false, so the page sees no room instead of a
    // rejected call.
    if (!room) {
        log::warn("commands", room.error().message);
        return Answer{Json(false)};
    }
    return Answer{Json(*room)};
}

// Answers null whether or not a host exists, so the page never sees a failure here.
Result<Answer> pim_show_main(const Call&) {
    if (auto app = host()) app->show_main();
    return null();
}

// Passes the app-data path and the page's id list to companion::seed_notified and answers its
// result as JSON.
Result<Answer> pim_notify_seed(const Call& call) {
    return Answer{Json(companion::seed_notified(paths::app_data(), call.args.texts(0)))};
}

Result<Answer> pim_notify(const Call& call) {
    // Settings are loaded on every call, so a change to the switch or the quiet hours takes effect
    // on the next candidate.
    const auto s = settings::load();
    const companion::NotifySettings chosen{s.pim_notify, s.pim_quiet_from, s.pim_quiet_to};
    companion::NotifySinks sinks;
    // The post sink is set only when a desktop notifier is installed; left empty, notify skips
    // posting.
    if (auto service = companion::notifier())
        sinks.post = [service](const std::string& title, const std::string& body) { return service->post(title, body); };
    // The nudge looks the host up when it fires, so a missing host just skips it.
    sinks.nudge = [] {
        if (auto app = host()) app->nudge();
    };
    sinks.said = [](const std::string& title) { notch::said(title); };
    // Arguments follow the row: id, title, body, then "now" as minutes of the day; u32 arguments
    // come back through whole() as 64-bit values and are narrowed here.
    const auto outcome = companion::notify(paths::app_data(), chosen, call.args.text(0), call.args.text(1),
                                           call.args.text(2), static_cast<std::uint32_t>(call.args.whole(3)), sinks);
    // Every outcome but posted, including quiet, duplicate and refused by the desktop, answers
    // false.
    return Answer{Json(outcome == companion::NotifyOutcome::posted)};
}

// The three secret commands pass the module's error through unchanged and otherwise answer the
// found flag or null.
Result<Answer> secret_exists(const Call& call) {
    auto found = secrets::secret_exists(call.args.text(0));
    if (!found) return std::unexpected(found.error());
    return Answer{Json(*found)};
}
Result<Answer> secret_set(const Call& call) {
    auto stored = secrets::secret_set(call.args.text(0), call.args.text(1));
    if (!stored) return std::unexpected(stored.error());
    return null();
}
Result<Answer> secret_delete(const Call& call) {
    auto deleted = secrets::secret_delete(call.args.text(0));
    if (!deleted) return std::unexpected(deleted.error());
    return null();
}

// Answers the default settings as JSON without reading the saved ones.
Result<Answer> settings_defaults(const Call&) { return Answer{settings::to_json(settings::settings_defaults())}; }

// Turns a module's result into an answer; records keep their key order.
template <class T>
Result<Answer> answer(Result<T> result) {
    // An error passes through untouched.
    if (!result) return std::unexpected(result.error());
    // JSON results of either kind are moved in as they are; any other type is converted with
    // to_json, whose canvas, ics and refs overloads are named by the using-declarations that
    // follow.
    if constexpr (std::is_same_v<T, Json> || std::is_same_v<T, OrderedJson>)
        return Answer{*std::move(result)};
    else
        return Answer{to_json(*result)};
}
using canvas::to_json;
using ics::to_json;
using refs::to_json;

// The module commands below differ only in which arguments they read by index; each index is that
// argument's position in the command's row.
Result<Answer> vault_reveal(const Call& c) { return answer(reveal::vault_reveal(c.args.text(0), c.args.text(1))); }
Result<Answer> claude_stream(const Call& c) {
    // The body keeps its key order and goes with the beta list and the event channel.
    return answer(claude::claude_stream(c.args.ordered_json(0), c.args.texts(1), c.args.channel(2)));
}
Result<Answer> claude_key_check(const Call&) { return answer(claude::claude_key_check()); }
Result<Answer> ai_route(const Call&) { return answer(ai_route::ai_route()); }
Result<Answer> canvas_request(const Call& c) {
    return answer(canvas::canvas_request(c.args.text(0), c.args.text(1), c.args.pairs(2)));
}
Result<Answer> canvas_download(const Call& c) {
    // Reads fileId as a 64-bit number, the destination folder, and a filename that optional_text
    // gives as nullopt when absent.
    return answer(canvas::canvas_download(c.args.whole(0), c.args.text(1), c.args.optional_text(2)));
}
Result<Answer> ics_fetch(const Call& c) { return answer(ics::ics_fetch(c.args.text(0))); }
Result<Answer> refs_fetch(const Call&) { return answer(refs::refs_fetch()); }
Result<Answer> refs_copy(const Call& c) {
    // The copy's success value is dropped; the page gets null.
    if (auto copied = refs::refs_copy(c.args.text(0)); !copied) return std::unexpected(copied.error());
    return null();
}

Result<Answer> quicklook_preview(const Call& c) { return answer(quicklook::quicklook_preview(c.args.text(0))); }
// The converter's result is wrapped as JSON directly rather than through answer().
Result<Answer> office_to_pdf(const Call& c) {
    auto pdf = office::office_to_pdf(c.args.text(0));
    if (!pdf) return std::unexpected(pdf.error());
    return Answer{Json(*pdf)};
}

Result<Answer> haptic(const Call& call) {
    // The pattern name goes to haptics::haptic as sent; its error passes through.
    auto played = haptics::haptic(call.args.text(0));
    if (!played) return std::unexpected(played.error());
    return null();
}

// Reader for the "content" record: notch::read_content must accept the value, but the value
// itself, not what was read from it, is passed on.
Result<Json> notch_content(const Json& value) {
    auto content = notch::read_content(value);
    if (!content) return std::unexpected(content.error());
    return value;
}
// Read again from the text as sent: a plain parse keeps the last of two
// duplicate keys, which the snapshot's reader must refuse.
Result<Answer> pim_notch_publish(const Call& call) { return answer(notch::pim_notch_publish_text(call.raw_args, call.label)); }

// Status is read from the app-data folder on each call and converted with notch's to_json.
Result<Answer> pim_notch_status(const Call&) { return Answer{notch::to_json(notch::status(paths::app_data()))}; }
Result<Answer> pim_apply_home(const Call&) {
    // Reapplies the notch, the same step pim_home_offer ends with.
    notch::apply();
    return null();
}
Result<Answer> pim_home_offer(const Call&) {
    // Spends the offer in the app-data record first, then reapplies the notch as pim_apply_home
    // does.
    companion::spend_offer(paths::app_data());
    notch::apply();
    return null();
}
Result<Answer> pim_notch_drop_take(const Call& call) {
    // The token's bytes go back as raw Bytes rather than JSON.
    auto bytes = notch::take(call.args.text(0));
    if (!bytes) return std::unexpected(bytes.error());
    return Answer{Bytes(std::move(*bytes))};
}
// Answers give_back's result for the whole token list as JSON.
Result<Answer> pim_notch_drop_give_back(const Call& call) { return Answer{Json(notch::give_back(call.args.texts(0)))}; }
Result<Answer> pim_notch_drop_forget(const Call& call) {
    // Answers null whatever the token.
    notch::forget(call.args.text(0));
    return null();
}

// The notch's side of the persona windows' toggles and closes.
companion::NotchLink notch_link() {
    // Built fresh for each call from notch's is_live, is_docked, toggle and body_closed.
    return {notch::is_live, notch::is_docked, notch::toggle, notch::body_closed};
}
// Runs a window operation when the app has windows; the commands never reject.
template <class Op>
Result<Answer> with_windows(Op op) {
    // A missing host or a missing window set skips op without an error.
    if (auto app = host())
        if (companion::WindowOps* ops = app->windows()) op(*ops);
    return null();
}
Result<Answer> pim_popover_toggle(const Call&) {
    // Toggle and close both defer to the notch first, through notch_link, when it is live or
    // docked.
    return with_windows([](companion::WindowOps& ops) { companion::toggle_popover(ops, notch_link()); });
}
Result<Answer> pim_popover_close(const Call&) {
    return with_windows([](companion::WindowOps& ops) { companion::close_popover(ops, notch_link()); });
}
Result<Answer> pim_orb_drag(const Call& call) {
    // Captures the call by reference, which holds because with_windows runs the lambda before it
    // returns.
    return with_windows([&](companion::WindowOps& ops) { companion::orb_drag(ops, call.args.number(0), call.args.number(1)); });
}
Result<Answer> pim_orb_drop(const Call&) {
    // orb_drop snaps the orb to an edge and saves the spot under app data.
    return with_windows([](companion::WindowOps& ops) { companion::orb_drop(ops, paths::app_data()); });
}

// speech_start takes an optional locale and the event channel; speech_stop takes the session
// number.
Result<Answer> speech_start(const Call& c) { return answer(speech::speech_start(c.args.optional_text(0), c.args.channel(1))); }
Result<Answer> speech_stop(const Call& c) { return answer(speech::speech_stop(c.args.whole(0))); }
// Availability is answered as whatever JSON the speech module builds, with no error path.
Result<Answer> speech_availability(const Call&) { return Answer{speech::speech_availability()}; }

Result<Answer> pim_screen_status(const Call&) { return Answer{Json(screen::pim_screen_status())}; }
Result<Answer> pim_screen_request(const Call&) { return Answer{Json(screen::pim_screen_request())}; }
// Window operations on the popover, posted to the main thread in order, so the
// popover is gone before the pick starts; a missing popover is left alone.
void on_popover(void (*op)(companion::WindowOps&)) {
    // The popover check runs inside the posted task, so a popover gone by the time it runs is
    // skipped; op is a plain function pointer copied into the task.
    main_thread::post([op] {
        if (auto app = host())
            if (companion::WindowOps* ops = app->windows())
                if (ops->exists(companion::POPOVER)) op(*ops);
    });
}
// This command is a TASK row, so the popover is hidden and shown again through on_popover rather
// than directly.
Result<Answer> pim_screen_capture(const Call&) {
    // The first callback hides the popover, the second shows and focuses it again;
    // screen::pim_screen_capture decides when each one runs.
    screen::Popover popover{
        [] { on_popover([](companion::WindowOps& ops) { ops.hide(companion::POPOVER); }); },
        [] {
            on_popover([](companion::WindowOps& ops) {
                ops.show(companion::POPOVER);
                ops.focus(companion::POPOVER);
            });
        },
    };
    // The captured picture is moved into a JSON answer; a failure passes through.
    auto picture = screen::pim_screen_capture(paths::app_data(), popover);
    if (!picture) return std::unexpected(picture.error());
    return Answer{Json(std::move(*picture))};
}

// Twenty-three rows run on the main thread and must stay short; the fifteen task
// rows may wait on the network, tools or the blocking pool.
const std::array<Row, 39> TABLE = {{
    {"update_restart", args(), MAIN, ANY_WINDOW, update_restart},
    {"app_quit", args(), MAIN, ANY_WINDOW, app_quit},
    {"storage_room", args(u64("bytes")), MAIN, ANY_WINDOW, storage_room},
    {"secret_exists", args(text("key")), MAIN, ANY_WINDOW, secret_exists},
    {"secret_set", args(text("key"), text("value")), MAIN, ANY_WINDOW, secret_set},
    {"secret_delete", args(text("key")), MAIN, ANY_WINDOW, secret_delete},
    {"settings_defaults", args(), MAIN, ANY_WINDOW, settings_defaults},
    {"haptic", args(text("pattern")), MAIN, ANY_WINDOW, haptic},
    {"vault_reveal", args(text("rel"), text("action")), TASK, ANY_WINDOW, vault_reveal},
    {"pim_notch_publish", args(record("content", notch_content)), MAIN, MAIN_FOR_NOTCH, pim_notch_publish},
    {"pim_notch_status", args(), MAIN, ANY_WINDOW, pim_notch_status},
    {"pim_notch_drop_take", args(text("token")), MAIN, MAIN_FOR_DROP, pim_notch_drop_take},
    {"pim_notch_drop_give_back", args(texts("tokens")), MAIN, MAIN_FOR_GIVE_BACK, pim_notch_drop_give_back},
    {"pim_notch_drop_forget", args(text("token")), MAIN, ANY_WINDOW, pim_notch_drop_forget},
    {"pim_home_offer", args(), MAIN, ANY_WINDOW, pim_home_offer},
    {"pim_apply_home", args(), MAIN, ANY_WINDOW, pim_apply_home},
    {"pim_notify_seed", args(texts("ids")), MAIN, MAIN_FOR_NOTIFY, pim_notify_seed},
    {"pim_notify", args(text("id"), text("title"), text("body"), u32("now")), MAIN, MAIN_FOR_NOTIFY, pim_notify},
    {"pim_popover_toggle", args(), MAIN, ANY_WINDOW, pim_popover_toggle},
    {"pim_popover_close", args(), MAIN, ANY_WINDOW, pim_popover_close},
    {"pim_orb_drag", args(number("dx"), number("dy")), MAIN, ANY_WINDOW, pim_orb_drag},
    {"pim_orb_drop", args(), MAIN, ANY_WINDOW, pim_orb_drop},
    {"pim_show_main", args(), MAIN, ANY_WINDOW, pim_show_main},
    {"claude_stream", args(ordered_json("body"), texts("betas"), channel("onEvent")), TASK, ANY_WINDOW, claude_stream},
    {"claude_key_check", args(), TASK, ANY_WINDOW, claude_key_check},
    {"ai_route", args(), TASK, ANY_WINDOW, ai_route},
    {"canvas_request", args(text("method"), text("path"), pairs("query")), TASK, ANY_WINDOW, canvas_request},
    {"canvas_download", args(u64("fileId"), text("destDir"), optional_text("filename")), TASK, ANY_WINDOW, canvas_download},
    {"ics_fetch", args(text("url")), TASK, ANY_WINDOW, ics_fetch},
    {"refs_fetch", args(), TASK, ANY_WINDOW, refs_fetch},
    {"refs_copy", args(text("text")), TASK, ANY_WINDOW, refs_copy},
    {"quicklook_preview", args(text("rel")), TASK, ANY_WINDOW, quicklook_preview},
    {"office_to_pdf", args(text("path")), TASK, ANY_WINDOW, office_to_pdf},
    {"speech_start", args(optional_text("locale"), channel("onEvent")), TASK, ANY_WINDOW, speech_start},
    {"speech_stop", args(u64("session")), TASK, ANY_WINDOW, speech_stop},
    {"speech_availability", args(), TASK, ANY_WINDOW, speech_availability},
    {"pim_screen_status", args(), MAIN, ANY_WINDOW, pim_screen_status},
    {"pim_screen_request", args(), MAIN, ANY_WINDOW, pim_screen_request},
    {"pim_screen_capture", args(), TASK, ANY_WINDOW, pim_screen_capture},
}};

}  // namespace

// Hands out a view of the static TABLE, which stays valid for the program's life.
std::span<const Row> command_table() { return TABLE; }

}  // namespace tessel::commands

// The page bridge: messages from pages to the program's, the shell's and the
// add-ons' commands, their answers, channels and events, and the scheme that
// serves the embedded front end.
#include <libsoup/soup.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "core/base64.hpp"
#include "core/main_thread.hpp"
#include "core/runtime.hpp"
#include "manifest/assets.hpp"
#include "manifest/grants.hpp"
#include "shell/shell_impl.hpp"

namespace tessel::shell {

std::string script_json(const std::string& s) {
    // Messages run to megabytes and are written on the window's thread: copy
    // whole runs up to each lead byte of the two separators.
    std::string out;
    out.reserve(s.size());
    std::size_t from = 0;
    for (std::size_t i = s.find('\xE2'); i != std::string::npos; i = s.find('\xE2', i + 1)) {
        if (s.compare(i, 3, "\xE2\x80\xA8") != 0 && s.compare(i, 3, "\xE2\x80\xA9") != 0) continue;
        out.append(s, from, i - from);
        out += s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
        from = i + 3;
        i += 2;
    }
    out.append(s, from, std::string::npos);
    return out;
}

namespace {

// The workspace page emits this once the frame with the workspace mounted is
// on screen; its payload's "frame" is that moment and "fcp" the window's first
// contentful paint, in ms since the epoch.
constexpr const char* PAINTED_EVENT = "tessel://workspace-painted";

// The start-up benchmark's later figures: TESSEL_BENCH_PAINT_FILE receives the
// window's first contentful paint, TESSEL_BENCH_FRAME_FILE the first frame
// painted with the workspace mounted, and TESSEL_BENCH_MARKS_FILE the page's
// moments on the way there (an object of ms since the epoch).
void note_first_paint(const Json& payload) {
    static bool noted = false;
    if (noted || !payload.is_object()) return;
    noted = true;
    auto write = [&](const char* variable, const char* key) {
        const char* file = std::getenv(variable);
        if (file == nullptr || !payload.contains(key) || !payload[key].is_number()) return;
        if (FILE* f = std::fopen(file, "w")) {
            std::fprintf(f, "%lld\n", static_cast<long long>(payload[key].get<double>()));
            std::fclose(f);
        }
    };
    write("TESSEL_BENCH_PAINT_FILE", "fcp");
    write("TESSEL_BENCH_FRAME_FILE", "frame");
    const char* marks = std::getenv("TESSEL_BENCH_MARKS_FILE");
    if (marks != nullptr && payload.contains("marks") && payload["marks"].is_object()) {
        if (FILE* f = std::fopen(marks, "w")) {
            const std::string text = payload["marks"].dump();
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
        }
    }
}

// The start-up benchmark asks when the workspace page got its first answer:
// TESSEL_BENCH_FILE names a file that receives the wall-clock time in ms.
void note_first_main_reply() {
    static std::atomic<bool> noted{false};
    static const char* file = std::getenv("TESSEL_BENCH_FILE");
    if (file == nullptr || noted.exchange(true)) return;
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    if (FILE* f = std::fopen(file, "w")) {
        std::fprintf(f, "%lld\n", static_cast<long long>(now));
        std::fclose(f);
    }
}

// The document a message came from: its window and which page load it was.
struct PageRef {
    std::string label;
    std::shared_ptr<std::atomic<std::uint64_t>> generation;
    std::uint64_t expected = 0;
    std::shared_ptr<std::atomic<bool>> alive;

    bool current() const { return alive->load() && generation->load() == expected; }
};

// Hands a message to the page on the main thread, unless by then the window
// has closed or shows another document: ids on the page side start again
// with every page load, so the new document must never see the old one's.
void post_to_page(const PageRef& page, std::string wire_json) {
    main_thread::post([page, wire = std::move(wire_json)] {
        if (!page.current()) return;
        if (Shell* shell = Shell::instance()) shell->deliver_text(page.label, wire);
    });
}

// Settles one page call. WebKit's reply object is answered inside the message
// handler and never kept: it belongs to an engine context that WebKit drops
// after a few seconds without messages, and a value made for it once that has
// happened is filed in a fresh context and freed with the old one, which
// corrupts the engine's memory when the fresh one goes. So the handler answers
// with the result when the command has settled by the time it returns, else
// with a receipt, and the result follows through the page's receiver like a
// channel message, matched by call id. Settles may come from any thread; only
// the first counts.
class ScriptReply final : public bridge::Reply {
public:
    ScriptReply(PageRef page, std::uint64_t call_id, std::string page_id)
        : m_page(std::move(page)), m_call_id(call_id), m_page_id(std::move(page_id)) {}
    // Names the command in log records; set before the call is routed.
    void set_command(std::string name) { m_command = std::move(name); }
    ~ScriptReply() override {
        if (!m_settled.exchange(true)) {
            log::error(MODULE, describe() + " ended without an answer");
            send(Json{{"err", "The command ended without an answer."}});
        }
    }
    void resolve(Json value) override {
        if (!m_settled.exchange(true)) send(Json{{"ok", std::move(value)}});
    }
    void resolve_bytes(std::vector<std::uint8_t> bytes) override {
        if (!m_settled.exchange(true)) send(Json{{"bytes", base64(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))}});
    }
    void reject(std::string message) override {
        if (m_settled.exchange(true)) return;
        log::warn(MODULE, describe() + " refused: " + message);
        send(Json{{"err", std::move(message)}});
    }
    void resolve_ordered(const OrderedJson& value) override {
        if (!m_settled.exchange(true))
            send_text("{\"ok\":" + value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace) + "}");
    }

    // Called once by the message handler as it returns: the answer when the
    // call has settled, else nothing, and from then on answers go to the page.
    std::optional<std::string> answer_or_defer() {
        std::lock_guard lock(m_mutex);
        m_deferred = true;
        return std::exchange(m_answer, std::nullopt);
    }

private:
    std::string describe() const {
        return (m_command.empty() ? std::string("a message") : m_command) + " from the " + m_page.label + " window";
    }
    void send(const Json& wire) { send_text(wire.dump(-1, ' ', false, Json::error_handler_t::replace)); }
    void send_text(std::string text) {
        {
            std::lock_guard lock(m_mutex);
            if (!m_deferred) {
                m_answer = std::move(text);
                return;
            }
        }
        if (!m_page.current()) {
            log::info(MODULE, describe() + " settled after its page had gone; the answer is dropped");
            return;
        }
        std::string wire = "{\"kind\":\"reply\",\"id\":" + std::to_string(m_call_id) + ",\"page\":" +
                           Json(m_page_id).dump(-1, ' ', false, Json::error_handler_t::replace) + ",\"reply\":" + text + "}";
        if (m_page.label == "main") main_thread::post([] { note_first_main_reply(); });
        post_to_page(m_page, std::move(wire));
    }
    PageRef m_page;
    std::uint64_t m_call_id;
    std::string m_page_id;
    std::string m_command;
    std::atomic<bool> m_settled{false};
    std::mutex m_mutex;
    bool m_deferred = false;
    std::optional<std::string> m_answer;
};

// A page-side Channel. Sends are posted to the main thread in order; once the
// page is gone (window destroyed or a new document loaded) sends fail.
class PageChannel final : public bridge::Channel {
public:
    explicit PageChannel(PageRef page, std::uint64_t id) : m_page(std::move(page)), m_id(id) {}

    Result<void> send(const Json& message) override {
        if (!m_page.current()) return fail("The page that was listening has closed.");
        Json wire{{"kind", "channel"}, {"id", m_id}, {"message", message}};
        post_to_page(m_page, wire.dump(-1, ' ', false, Json::error_handler_t::replace));
        return {};
    }
    Result<void> send_ordered(const OrderedJson& message) override {
        if (!m_page.current()) return fail("The page that was listening has closed.");
        // Written here, so the message's keys keep their order on the way.
        post_to_page(m_page, "{\"kind\":\"channel\",\"id\":" + std::to_string(m_id) + ",\"message\":" +
                                 message.dump(-1, ' ', false, OrderedJson::error_handler_t::replace) + "}");
        return {};
    }

private:
    PageRef m_page;
    std::uint64_t m_id;
};

void reject_now(WebKitScriptMessageReply* reply, JSCContext* ctx, const std::string& label, const std::string& message) {
    log::warn(MODULE, "a message from " + (label.empty() ? std::string("a closed window") : "the " + label + " window") +
                          " refused: " + message);
    Json wire{{"err", message}};
    glib::Obj<JSCValue> value(
        jsc_value_new_string(ctx, wire.dump(-1, ' ', false, Json::error_handler_t::replace).c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
}

// Hands one readable page call to the shell's, the add-ons' or the program's
// commands; every path settles `settle`, now or later.
void route_call(Shell::Impl* impl, Window* w, Json message, const std::shared_ptr<ScriptReply>& settle) {
    bridge::Invocation call;
    call.name = message["name"].get<std::string>();
    settle->set_command(call.name);
    // The arguments travel as JSON text of their own, kept as sent so that
    // readers can refuse what a plain parse would quietly accept.
    if (message.contains("args") && message["args"].is_string()) {
        call.raw_args = message["args"].get<std::string>();
        Result<Json> args = parse_json(call.raw_args);
        if (!args) {
            settle->reject(args.error().message);
            return;
        }
        call.args = std::move(*args);
        if (call.args.is_discarded()) {
            settle->reject("The page sent a command the app could not read.");
            return;
        }
    } else {
        call.args = nullptr;
        call.raw_args = "null";
    }
    call.label = w->label;
    call.page = w->page;
    call.open_channel = [page = PageRef{w->label, w->generation, w->generation->load(), w->alive}](
                            std::uint64_t id) -> std::shared_ptr<bridge::Channel> {
        return std::make_shared<PageChannel>(page, id);
    };
    if (call.name.rfind("plugin:", 0) == 0) {
        if (!impl->route_plugin(call, settle) &&
            !(impl->hooks.plugin_command && impl->hooks.plugin_command(call, settle)))
            settle->reject("Unknown command: " + call.name + ".");
        return;
    }
    if (impl->hooks.command)
        impl->hooks.command(std::move(call), settle);
    else
        settle->reject("Unknown command: " + call.name + ".");
}

}  // namespace

gboolean on_script_message(WebKitUserContentManager* content, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
    auto* impl = static_cast<Shell::Impl*>(data);
    impl->last_message_ms.store(Shell::Impl::steady_ms());
    impl->note_activity();
    JSCContext* ctx = jsc_value_get_context(value);
    Window* w = impl->find_by_content(content);
    if (w == nullptr) {
        reject_now(reply, ctx, {}, "This window is no longer open.");
        return TRUE;
    }
    if (!jsc_value_is_string(value)) {
        reject_now(reply, ctx, w->label, "The page sent a command the app could not read.");
        return TRUE;
    }
    Result<Json> read = parse_json(glib::Chars(jsc_value_to_string(value)).get());
    if (!read) {
        reject_now(reply, ctx, w->label, read.error().message);
        return TRUE;
    }
    Json message = std::move(*read);
    if (message.is_discarded() || !message.is_object() || !message.contains("name") || !message["name"].is_string()) {
        reject_now(reply, ctx, w->label, "The page sent a command the app could not read.");
        return TRUE;
    }
    // Only pages of our own origin may speak to the native half.
    const char* uri = webkit_web_view_get_uri(w->view);
    if (uri == nullptr || std::string_view(uri).rfind(std::string(ORIGIN) + "/", 0) != 0) {
        reject_now(reply, ctx, w->label, "Only Tessel's own pages can use the app.");
        return TRUE;
    }
    // The call's id, which a late answer names, and the page's name for itself.
    const Json* id = message.contains("id") ? &message["id"] : nullptr;
    const Json* page_id = message.contains("page") ? &message["page"] : nullptr;
    if (id == nullptr || !id->is_number_unsigned() ||
        (page_id != nullptr && !(page_id->is_string() && page_id->get_ref<const std::string&>().size() <= 64))) {
        reject_now(reply, ctx, w->label, "The page sent a command the app could not read.");
        return TRUE;
    }
    PageRef page{w->label, w->generation, w->generation->load(), w->alive};
    auto settle = std::make_shared<ScriptReply>(page, id->get<std::uint64_t>(),
                                                page_id != nullptr ? page_id->get<std::string>() : std::string());
    route_call(impl, w, std::move(message), settle);
    // Answered here, while WebKit's context is alive; whatever comes later
    // goes through the page's receiver.
    std::optional<std::string> answer = settle->answer_or_defer();
    if (answer && page.label == "main") note_first_main_reply();
    const std::string wire = answer ? std::move(*answer) : std::string("{\"later\":true}");
    glib::Obj<JSCValue> result(jsc_value_new_string(ctx, wire.c_str()));
    webkit_script_message_reply_return_value(reply, result.get());
    return TRUE;
}

// The application's own scheme. Decompression runs as a task; the response is
// finished back on the main thread, which WebKit requires.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<Shell::Impl*>(data);
    g_object_ref(request);
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    const manifest::AssetTable* assets = impl->assets;
    std::string policy = impl->context.config.csp;
    runtime::global().spawn([request, uri, assets, policy] {
        auto response = std::make_shared<manifest::AssetResponse>(manifest::serve(*assets, uri, policy, ORIGIN));
        main_thread::post([request, response] {
            // The reference taken above, released here on the main thread.
            glib::Obj<WebKitURISchemeRequest> owned(request);
            glib::Bytes bytes(g_bytes_new(response->body.data(), response->body.size()));
            glib::Obj<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
            glib::Obj<WebKitURISchemeResponse> owned_response(
                webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(response->body.size())));
            WebKitURISchemeResponse* r = owned_response.get();
            webkit_uri_scheme_response_set_status(r, static_cast<guint>(response->status), nullptr);
            webkit_uri_scheme_response_set_content_type(r, response->mime.c_str());
            // WebKit forgets the content type once custom headers are set: it
            // must stand in the header set too.
            SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
            soup_message_headers_append(headers, "Content-Type", response->mime.c_str());
            for (const auto& [k, v] : response->headers) soup_message_headers_append(headers, k.c_str(), v.c_str());
            webkit_uri_scheme_response_set_http_headers(r, headers);  // takes ownership
            webkit_uri_scheme_request_finish_with_response(request, r);
        });
    });
}

// The shell's own event commands; every window may use them.
bool Shell::Impl::route_plugin(const bridge::Invocation& call, const std::shared_ptr<bridge::Reply>& reply) {
    if (call.name != "plugin:event|emit" && call.name != "plugin:event|emit_to") return false;
    if (!manifest::check(manifest::grants(), call.name, call.label, call.label)) {
        reply->reject("The " + call.label + " window is not allowed to use " + call.name + ".");
        return true;
    }
    const Json& args = call.args;
    if (!args.is_object() || !args.contains("event") || !args["event"].is_string()) {
        reply->reject("An event needs a name.");
        return true;
    }
    static const Json none;
    const Json& payload = args.contains("payload") ? args["payload"] : none;
    if (call.name == "plugin:event|emit") {
        const std::string& event = args["event"].get_ref<const std::string&>();
        if (call.label == "main" && event == PAINTED_EVENT) {
            note_first_paint(payload);
            start_waiting(call.label);
        }
        shell->emit(event, payload);
    } else {
        if (!args.contains("target") || !args["target"].is_string()) {
            reply->reject("An event sent to one window needs that window's label.");
            return true;
        }
        shell->emit_to(args["target"].get<std::string>(), args["event"].get<std::string>(), payload);
    }
    reply->resolve(nullptr);
    return true;
}

namespace {
// An event's message, written without copying its payload.
std::string event_wire(const std::string& event, const Json& payload) {
    return "{\"kind\":\"event\",\"event\":" + Json(event).dump(-1, ' ', false, Json::error_handler_t::replace) +
           ",\"payload\":" + payload.dump(-1, ' ', false, Json::error_handler_t::replace) + "}";
}
}  // namespace

void Shell::emit(const std::string& event, const Json& payload) {
    if (m_impl->windows.empty()) return;
    const std::string script = Impl::receive_script(event_wire(event, payload));
    for (auto& [_, w] : m_impl->windows) m_impl->run_receive(w.get(), script);
}

void Shell::deliver(const std::string& label, const Json& wire) { m_impl->deliver(m_impl->find(label), wire); }

void Shell::deliver_text(const std::string& label, const std::string& wire_json) {
    m_impl->deliver_text(m_impl->find(label), wire_json);
}

void Shell::emit_to(const std::string& label, const std::string& event, const Json& payload) {
    Window* w = m_impl->find(label);
    if (w != nullptr) m_impl->deliver_text(w, event_wire(event, payload));
}

std::chrono::milliseconds Shell::pages_quiet_for() const {
    return std::chrono::milliseconds(Impl::steady_ms() - m_impl->last_message_ms.load());
}

}  // namespace tessel::shell

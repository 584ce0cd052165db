// Loaded into the web process that renders Tessel's pages. The shell asks it,
// by a message to a page, to run a full collection of the JavaScript heap and
// hand freed allocator pages back; the engine's public interface offers no
// other way to do either from outside the web process.
#include <JavaScriptCore/JavaScript.h>
#include <dlfcn.h>
#include <malloc.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <string>

#ifdef TESSEL_COLLECT_TEST_KNOBS
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#endif

namespace {

constexpr const char* COLLECT_MESSAGE = "tessel-collect";

// A full, synchronous collection and the heap's figures are exported by
// JavaScriptCore but declared only in its private headers, so a later
// release may drop them. They are looked up when the module starts; bound
// by name at link time instead, a missing one would end the web process at
// the first collection, taking every page with it.
using SyncCollect = void (*)(JSContextRef);
using UsageStatistics = JSObjectRef (*)(JSContextRef);
SyncCollect g_sync_collect = nullptr;
UsageStatistics g_usage_statistics = nullptr;

#ifdef TESSEL_COLLECT_TEST_KNOBS
// The test build can act as if the engine lacked them, and can be slow.
std::string private_name(const char* name) {
    const char* hide = std::getenv("TESSEL_COLLECT_HIDE_PRIVATE");
    return hide != nullptr && *hide == '1' ? std::string(name) + "_absent" : std::string(name);
}
void trace(const char* what) {
    const char* file = std::getenv("TESSEL_COLLECT_TRACE");
    if (file == nullptr) return;
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    if (FILE* f = std::fopen(file, "a")) {
        std::fprintf(f, "%s %lld\n", what, static_cast<long long>(now));
        std::fclose(f);
    }
}
// Read at each collection, so a test can slow the ones after start-up only.
void be_slow() {
    const char* file = std::getenv("TESSEL_COLLECT_DELAY_FILE");
    FILE* f = file != nullptr ? std::fopen(file, "r") : nullptr;
    if (f == nullptr) return;
    long delay = 0;
    if (std::fscanf(f, "%ld", &delay) != 1) delay = 0;
    std::fclose(f);
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
}
#else
std::string private_name(const char* name) { return name; }
void trace(const char*) {}
void be_slow() {}
#endif

void look_up_private_symbols() {
    g_sync_collect = reinterpret_cast<SyncCollect>(
        dlsym(RTLD_DEFAULT, private_name("JSSynchronousGarbageCollectForDebugging").c_str()));
    g_usage_statistics =
        reinterpret_cast<UsageStatistics>(dlsym(RTLD_DEFAULT, private_name("JSGetMemoryUsageStatistics").c_str()));
}

double statistic(JSContextRef ctx, JSObjectRef stats, const char* name) {
    JSStringRef key = JSStringCreateWithUTF8CString(name);
    JSValueRef value = JSObjectGetProperty(ctx, stats, key, nullptr);
    JSStringRelease(key);
    return value == nullptr ? 0 : JSValueToNumber(ctx, value, nullptr);
}

struct Heap {
    std::uint64_t size = 0;
    std::uint64_t capacity = 0;
    std::uint64_t objects = 0;
};

// Zeros when the engine cannot say.
Heap heap_of(JSContextRef ctx) {
    JSObjectRef stats = g_usage_statistics != nullptr ? g_usage_statistics(ctx) : nullptr;
    if (stats == nullptr) return {};
    return {static_cast<std::uint64_t>(statistic(ctx, stats, "heapSize")),
            static_cast<std::uint64_t>(statistic(ctx, stats, "heapCapacity")),
            static_cast<std::uint64_t>(statistic(ctx, stats, "objectCount"))};
}

GVariant* heap_variant(const Heap& h) {
    return g_variant_new("(ttt)", static_cast<guint64>(h.size), static_cast<guint64>(h.capacity),
                         static_cast<guint64>(h.objects));
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    if (g_strcmp0(webkit_user_message_get_name(message), COLLECT_MESSAGE) != 0) return FALSE;
    // The frame and its global context are only borrowed for the call; their
    // newer wrappers (WebKitFrame by id, JSCContext) hold references we have
    // no use for, and the engine's collection takes a plain context.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    WebKitFrame* frame = webkit_web_page_get_main_frame(page);
    JSGlobalContextRef ctx = frame != nullptr ? webkit_frame_get_javascript_global_context(frame) : nullptr;
#pragma GCC diagnostic pop
    if (ctx == nullptr) {
        webkit_user_message_send_reply(message, webkit_user_message_new(COLLECT_MESSAGE, nullptr));
        return TRUE;
    }
    trace("begin");
    be_slow();
    // Every page of the process shares one heap, so this collects them all.
    Heap before = heap_of(ctx);
    const bool full = g_sync_collect != nullptr;
    if (full)
        g_sync_collect(ctx);
    else
        JSGarbageCollect(ctx);  // public: the engine collects soon, not now
    Heap after = heap_of(ctx);
    // Libraries below the engine (fonts, images, the compositor) allocate
    // through the C library, which keeps freed pages until told otherwise.
    malloc_trim(0);
    trace("end");
    GVariant* reply = g_variant_new("(@(ttt)@(ttt)b)", heap_variant(before), heap_variant(after), full ? TRUE : FALSE);
    webkit_user_message_send_reply(message, webkit_user_message_new(COLLECT_MESSAGE, reply));
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    look_up_private_symbols();
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}

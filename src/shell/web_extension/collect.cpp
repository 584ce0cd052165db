// Loaded into the web process that renders Tessel's pages. The shell asks it,
// by a message to a page, to run a full collection of the JavaScript heap and
// hand freed allocator pages back; the engine's public interface offers no
// other way to do either from outside the web process.
#include <JavaScriptCore/JavaScript.h>
#include <malloc.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdint>

// Exported by JavaScriptCore but declared only in its private headers.
extern "C" {
JS_EXPORT void JSSynchronousGarbageCollectForDebugging(JSContextRef ctx);
JS_EXPORT JSObjectRef JSGetMemoryUsageStatistics(JSContextRef ctx);
}

namespace {

constexpr const char* COLLECT_MESSAGE = "tessel-collect";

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

Heap heap_of(JSContextRef ctx) {
    JSObjectRef stats = JSGetMemoryUsageStatistics(ctx);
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
    // Every page of the process shares one heap, so this collects them all.
    Heap before = heap_of(ctx);
    JSSynchronousGarbageCollectForDebugging(ctx);
    Heap after = heap_of(ctx);
    // Libraries below the engine (fonts, images, the compositor) allocate
    // through the C library, which keeps freed pages until told otherwise.
    malloc_trim(0);
    GVariant* reply = g_variant_new("(@(ttt)@(ttt))", heap_variant(before), heap_variant(after));
    webkit_user_message_send_reply(message, webkit_user_message_new(COLLECT_MESSAGE, reply));
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}

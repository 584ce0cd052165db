/* The start-up benchmark's yardstick: the least a web-view application can do.
 * One GTK 3 window, one WebKitGTK view, a page served from a custom scheme
 * whose script posts one message that this process answers. REF_BENCH_FILE
 * names a file that receives the wall-clock time in ms of that answer, the
 * same moment Tessel's first answered command is taken at. REF_COMPOSITING=off
 * turns accelerated compositing off, to see what it costs; by default the view
 * keeps WebKit's own choice. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <webkit2/webkit2.h>

static const char PAGE[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Reference</title></head>"
    "<body><p id=\"out\">Waiting for native</p>"
    "<script>window.webkit.messageHandlers.bench.postMessage('hello')"
    ".then(function (answer) { document.getElementById('out').textContent = answer; });</script>"
    "</body></html>";

static void on_scheme_request(WebKitURISchemeRequest *request, gpointer data) {
    (void)data;
    GInputStream *stream = g_memory_input_stream_new_from_data(PAGE, (gssize)strlen(PAGE), NULL);
    webkit_uri_scheme_request_finish(request, stream, (gint64)strlen(PAGE), "text/html");
    g_object_unref(stream);
}

static gboolean on_message(WebKitUserContentManager *manager, JSCValue *message, WebKitScriptMessageReply *reply,
                           gpointer data) {
    (void)manager;
    (void)message;
    (void)data;
    const char *file = getenv("REF_BENCH_FILE");
    if (file != NULL) {
        struct timeval now;
        gettimeofday(&now, NULL);
        FILE *f = fopen(file, "w");
        if (f != NULL) {
            fprintf(f, "%lld\n", (long long)now.tv_sec * 1000 + now.tv_usec / 1000);
            fclose(f);
        }
    }
    JSCValue *answer = jsc_value_new_string(jsc_value_get_context(message), "answered");
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

int main(int argc, char **argv) {
    gtk_init(&argc, &argv);
    WebKitWebContext *context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "bench", on_scheme_request, NULL, NULL);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bench");

    WebKitUserContentManager *content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", NULL);
    g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(on_message), NULL);

    WebKitWebView *view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, NULL));
    const char *compositing = getenv("REF_COMPOSITING");
    if (compositing != NULL && strcmp(compositing, "off") == 0)
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    webkit_web_view_load_uri(view, "bench://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}

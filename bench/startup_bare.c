// The yardstick of bench/startup.sh: a bare GTK 3 window with a WebKitGTK 4.1 web view
// that serves the folder it is given under app://localhost/ and loads its index.html,
// with the client's window size and software rendering. It writes the same
// "startup STEP MILLISECONDS" lines as the client's test build, "drawn" two animation
// frames after the page's root element first has content.
//
//   startup_bare DIST_FOLDER

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <stdio.h>
#include <string.h>
#include <time.h>

// Set once in main before the loop starts and read by serve. It points into argv, which lasts as
// long as the process, so it is not freed.
static const char* folder;

// The clock is monotonic, so only the differences between lines mean anything: 12 s and
// 345,600,000 ns print as 12345.600, counted from the clock's own start, not the process's.
static void mark(const char* step)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    fprintf(stderr, "startup %s %.3f\n", step, (double)now.tv_sec * 1e3 + (double)now.tv_nsec / 1e6);
    fflush(stderr);
}

// Judges by the text from the last dot on, case included: "/a.min.js" is JavaScript, while
// "/A.HTML" or a name without a dot goes out as plain bytes.
static const char* mime_of(const char* path)
{
    const char* dot = strrchr(path, '.');
    if (!dot) return "application/octet-stream";
    if (!strcmp(dot, ".html")) return "text/html";
    if (!strcmp(dot, ".js")) return "text/javascript";
    if (!strcmp(dot, ".css")) return "text/css";
    if (!strcmp(dot, ".svg")) return "image/svg+xml";
    if (!strcmp(dot, ".png")) return "image/png";
    if (!strcmp(dot, ".woff2")) return "font/woff2";
    return "application/octet-stream";
}

static void serve(WebKitURISchemeRequest* request, gpointer data)
{
    (void)data;
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (!path || !*path || !strcmp(path, "/")) path = "/index.html";
    // The folder is our own build output; nothing outside it is asked for.
    char* file = g_build_filename(folder, path, NULL);
    gchar* body = NULL;
    gsize size = 0;
    GError* error = NULL;
    // A path with ".." anywhere, even inside a file name, is refused before any read, which leaves
    // error NULL; the next line then makes one, as the request needs an error to finish with.
    if (strstr(path, "..") || !g_file_get_contents(file, &body, &size, &error)) {
        if (!error) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        g_free(file);
        return;
    }
    // The stream takes over body and frees it with g_free, so only the reference to the stream is
    // dropped below.
    GInputStream* stream = g_memory_input_stream_new_from_data(body, (gssize)size, g_free);
    webkit_uri_scheme_request_finish(request, stream, (gint64)size, mime_of(path));
    g_object_unref(stream);
    g_free(file);
}

// The pieces join into one line without breaks, so a "//" comment in the script would swallow the
// rest. It starts before the page's own content exists, hence the observer on the document
// element; disconnecting it before report() keeps "drawn" to one message per page load.
static const char* const probe =
    "(() => {"
    "  const report = () => requestAnimationFrame(() => requestAnimationFrame(() =>"
    "    window.webkit.messageHandlers.bare.postMessage('drawn')));"
    "  const watch = () => {"
    "    const root = () => document.getElementById('root');"
    "    if (root() && root().firstElementChild) { report(); return; }"
    "    const o = new MutationObserver(() => {"
    "      if (root() && root().firstElementChild) { o.disconnect(); report(); }"
    "    });"
    "    o.observe(document.documentElement, { childList: true, subtree: true });"
    "  };"
    "  watch();"
    "})();";

static void on_drawn(WebKitUserContentManager* m, WebKitJavascriptResult* r, gpointer d)
{
    (void)m; (void)r; (void)d;
    mark("drawn");
}

static void on_load(WebKitWebView* v, WebKitLoadEvent event, gpointer d)
{
    (void)v; (void)d;
    // FINISHED also follows a failed load, so this line alone does not show that the page arrived.
    if (event == WEBKIT_LOAD_FINISHED) mark("page-loaded");
}

static gboolean on_map(GtkWidget* w, GdkEvent* e, gpointer d)
{
    (void)w; (void)e; (void)d;
    mark("window-shown");
    // FALSE lets GTK go on handling the event.
    return FALSE;
}

int main(int argc, char** argv)
{
    mark("process-start");
    if (argc != 2) {
        fprintf(stderr, "usage: startup_bare DIST_FOLDER\n");
        return 2;
    }
    folder = argv[1];
    gtk_init(&argc, &argv);

    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "app", serve, NULL, NULL);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "app");

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new(probe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // Connected before the handler is registered, so that no early message is lost. "bare" must
    // match the name the probe posts to.
    g_signal_connect(content, "script-message-received::bare", G_CALLBACK(on_drawn), NULL);
    webkit_user_content_manager_register_script_message_handler(content, "bare");

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // The context and the content manager can only be given at construction, hence g_object_new
    // instead of setters afterwards.
    WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                       "user-content-manager", content, "settings", settings, NULL));
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "map-event", G_CALLBACK(on_map), NULL);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(view, "app://localhost/");
    gtk_main();
    return 0;
}

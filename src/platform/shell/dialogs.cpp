// The native dialogs: the file and folder picker, and the message boxes that stand in for
// the page's alert and confirm.
#include "platform/shell/app_impl.h"

#include "common/system_path.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qm::shell {

// Dialogs are shown without blocking, and their answers arrive later in a "response" handler. What
// that handler needs travels in a heap-allocated Pending, which it takes over and frees. Meanwhile
// each dialog is listed in `open_dialogs` beside a function that cancels it by raising the same
// response, so a forced cancel and the user's own take one path. The handlers keep a plain pointer
// to the AppImpl, which must outlive the dialogs.
void AppImpl::open_dialog(const nlohmann::json& options, const Reply& reply)
{
    auto flag = [&](const char* key) { return options.is_object() && options.value(key, false) == true; };
    bool directory = flag("directory");
    bool multiple = flag("multiple");
#ifdef QUELLMOOR_TESTING
    // End-to-end tests cannot drive the desktop's picker: the test build answers with the
    // path written in this file (an empty file is a cancelled picker).
    if (const char* answers = std::getenv("QUELLMOOR_TEST_DIALOG_ANSWER"); answers && *answers) {
        std::string picked;
        // A file that cannot be opened leaves `picked` empty and so counts as a cancelled picker.
        if (FILE* f = std::fopen(answers, "rb")) {
            char buf[4096];
            size_t n = 0;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) picked.append(buf, n);
            std::fclose(f);
        }
        while (!picked.empty() && (picked.back() == '\n' || picked.back() == '\r')) picked.pop_back();
        nlohmann::json answer = nullptr;
        // A file holding "/tmp/a" and a newline answers "/tmp/a", or ["/tmp/a"] when several may
        // be chosen.
        if (!picked.empty()) answer = multiple ? nlohmann::json::array({picked}) : nlohmann::json(picked);
        return reply.resolve(answer);
    }
#endif
    std::string title = options.is_object() && options.contains("title") && options["title"].is_string()
                            ? options["title"].get<std::string>()
                            : (directory ? "Choose a folder" : "Choose a file");
    // The caller owns this reference; the response handler releases it once the answer is sent.
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), GTK_WINDOW(window),
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple ? TRUE : FALSE);
    // A default path that does not convert is passed over, and the picker opens where it would
    // otherwise.
    if (options.is_object() && options.contains("defaultPath"))
        if (auto folder = qm::json_as<std::filesystem::path>(options["defaultPath"], "defaultPath"); folder.ok())
            gtk_file_chooser_set_current_folder(chooser, folder->c_str());
    if (!directory && options.is_object() && options.contains("filters") && options["filters"].is_array()) {
        for (const auto& f : options["filters"]) {
            if (!f.is_object()) continue;
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, f.value("name", std::string("Files")).c_str());
            // Extensions come without the dot: "png" becomes the pattern "*.png".
            if (f.contains("extensions") && f["extensions"].is_array())
                for (const auto& ext : f["extensions"])
                    if (ext.is_string()) gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
            gtk_file_chooser_add_filter(chooser, filter);
        }
    }
    struct Pending {
        AppImpl* app;
        Reply reply;
        bool multiple;
    };
    auto* pending = new Pending{this, reply, multiple};
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                         // Owning the data from the first line frees it on every way out, and
                         // relies on one response per dialog.
                         std::unique_ptr<Pending> p(static_cast<Pending*>(data));
                         p->app->forget_dialog(d);
                         nlohmann::json answer = nullptr;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             // Both the list and each name in it belong to the caller; the JSON
                             // takes copies, so the names can be freed as the loop goes.
                             GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                             nlohmann::json list = nlohmann::json::array();
                             for (GSList* it = files; it; it = it->next) {
                                 list.push_back(static_cast<char*>(it->data));
                                 g_free(it->data);
                             }
                             g_slist_free(files);
                             // With `multiple` the answer is an array even for one file; otherwise
                             // it is a plain string. A cancel leaves it null.
                             if (p->multiple) answer = list;
                             else if (!list.empty()) answer = list[0];
                         }
                         p->reply.resolve(answer);
                         g_object_unref(d);
                     }),
                     pending);
    // Hidden, a native dialog answers nothing of itself: its cancel is given in its place.
    open_dialogs.emplace_back(dialog, [dialog] {
        gtk_native_dialog_hide(GTK_NATIVE_DIALOG(dialog));
        // Raising the response by hand runs the handler above, which unlists the dialog, answers
        // null and drops the reference, so `dialog` must not be used after this.
        g_signal_emit_by_name(dialog, "response", GTK_RESPONSE_CANCEL);
    });
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// An alert is answered before it is shown, and its Pending carries no reply. A confirm is answered
// by the response: true for OK, false for anything else, including closing the dialog.
void AppImpl::message_dialog(const std::string& text, bool confirm, const Reply& reply)
{
    // The text goes in through "%s" so that a percent sign in the page's message is not read as a
    // format.
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                               confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), config.product_name.c_str());
    if (!confirm) reply.resolve(nullptr);  // the page does not wait for an alert
    struct Pending {
        std::optional<Reply> reply;
    };
    auto* pending = new Pending{confirm ? std::optional<Reply>(reply) : std::nullopt};
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                         std::unique_ptr<Pending> p(static_cast<Pending*>(data));
                         if (p->reply) p->reply->resolve(response == GTK_RESPONSE_OK);
                         // Destroying the dialog fires the "destroy" handler below, which is what
                         // takes it off the list.
                         gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     pending);
    // However it goes (answered, or with the window), it is no longer open.
    g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget* d, gpointer app) {
                         static_cast<AppImpl*>(app)->forget_dialog(d);
                     }),
                     this);
    // The response is raised within this call, so a confirm has its false answer by the time it
    // returns.
    open_dialogs.emplace_back(dialog, [dialog] { gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL); });
    gtk_widget_show(dialog);
}

// The pointer is only compared, never followed, so it may belong to either kind of dialog or to
// one already being torn down. Forgetting a dialog that is not listed does nothing.
void AppImpl::forget_dialog(void* dialog)
{
    std::erase_if(open_dialogs, [dialog](const auto& open) { return open.first == dialog; });
}

void AppImpl::cancel_open_dialogs()
{
    // Each answer takes its dialog off the list.
    while (!open_dialogs.empty()) {
        // Copied out because the call erases its own list entry, which would otherwise destroy the
        // function while it runs.
        auto cancel = open_dialogs.back().second;
        const void* dialog = open_dialogs.back().first;
        cancel();
        // Should the entry still be last after its cancel, it is dropped here, or the loop would
        // pick it again without end. The saved pointer serves only for this comparison, as the
        // dialog may be gone.
        if (!open_dialogs.empty() && open_dialogs.back().first == dialog) open_dialogs.pop_back();
    }
}

}  // namespace qm::shell

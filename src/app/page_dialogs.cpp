#include "app/page_dialogs.h"

#include <memory>

#include "platform/glib_ptr.h"

namespace mrv {

namespace {

struct Pending {
    PageDialogs::Done done;
    GtkEntry* entry = nullptr;
};

} // namespace

void GtkPageDialogs::ask(
    GtkWindow* parent, Kind kind, const std::string& message, const std::string& defaultText, Done done)
{
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* dialog
        = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s", message.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), "확인", GTK_RESPONSE_OK);
    if (kind != Kind::Alert)
        gtk_dialog_add_button(GTK_DIALOG(dialog), "취소", GTK_RESPONSE_CANCEL);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    auto* pending = new Pending { std::move(done) };
    if (kind == Kind::Prompt) {
        GtkWidget* entry = gtk_entry_new();
        gtk_editable_set_text(GTK_EDITABLE(entry), defaultText.c_str());
        gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
        gtk_widget_set_size_request(entry, 300, 24);
        gtk_box_append(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))), entry);
        pending->entry = GTK_ENTRY(entry);
    }
    // Every way the dialog ends is a response: a button, Escape, or closing it (cancel).
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
            auto* p = static_cast<Pending*>(data);
            Answer answer;
            answer.ok = response == GTK_RESPONSE_OK;
            if (answer.ok && p->entry)
                answer.text = gtk_editable_get_text(GTK_EDITABLE(p->entry));
            auto done = std::move(p->done);
            p->done = nullptr;
            gtk_window_destroy(GTK_WINDOW(d));
            if (done)
                done(std::move(answer));
        }),
        pending, [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags(0));
    gtk_window_present(GTK_WINDOW(dialog));
    G_GNUC_END_IGNORE_DEPRECATIONS
}

bool answerScriptDialog(PageDialogs& dialogs, WebKitWebView* view, WebKitScriptDialog* dialog)
{
    PageDialogs::Kind kind;
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT: kind = PageDialogs::Kind::Alert; break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM: kind = PageDialogs::Kind::Confirm; break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT: kind = PageDialogs::Kind::Prompt; break;
    default:
        // Leaving a page is never questioned.
        webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
        return true;
    }
    std::string message = webkit_script_dialog_get_message(dialog);
    const char* defaultText
        = kind == PageDialogs::Kind::Prompt ? webkit_script_dialog_prompt_get_default_text(dialog) : nullptr;
    auto* parent = GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(view)));
    // Answered later: the web view needs the dialog referenced until it is closed.
    // Shared: the answer callback may be copied, and the reference goes with its last copy.
    std::shared_ptr<WebKitScriptDialog> held(webkit_script_dialog_ref(dialog), FreeWith<webkit_script_dialog_unref>());
    dialogs.ask(parent, kind, message, defaultText ? defaultText : "",
        [held, kind, web = GRef<WebKitWebView>::ref(view)](PageDialogs::Answer a) {
            if (kind == PageDialogs::Kind::Confirm)
                webkit_script_dialog_confirm_set_confirmed(held.get(), a.ok);
            else if (kind == PageDialogs::Kind::Prompt && a.ok)
                webkit_script_dialog_prompt_set_text(held.get(), a.text.c_str());
            webkit_script_dialog_close(held.get());
            // The closed dialog hands the window's focus to its first focusable widget (the
            // menu bar); keys belong to the page that asked, which puts its own focus back.
            gtk_widget_grab_focus(GTK_WIDGET(web.get()));
        });
    return true;
}

} // namespace mrv

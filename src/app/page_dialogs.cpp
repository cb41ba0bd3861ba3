#include "app/page_dialogs.h"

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

} // namespace mrv

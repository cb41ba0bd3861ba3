// The reference for the memory and launch figures: the least a WebKitGTK program can be,
// one window with one web view showing the address it is given, with the library's own
// defaults, or with compositing turned off (as the program runs without a graphics device)
// when asked. Usage: morvane_minimal_window [--no-compositing] URL
#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace {

const char* address = nullptr;
bool compositing = true;

void activate(GtkApplication* app, gpointer)
{
    GtkWidget* window = gtk_application_window_new(app);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    GtkWidget* web = webkit_web_view_new();
    if (!compositing) {
        webkit_settings_set_hardware_acceleration_policy(
            webkit_web_view_get_settings(WEBKIT_WEB_VIEW(web)), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    gtk_window_set_child(GTK_WINDOW(window), web);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(web), address);
    gtk_window_present(GTK_WINDOW(window));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && g_strcmp0(argv[1], "--no-compositing") == 0) {
        compositing = false;
    } else if (argc != 2) {
        g_printerr("usage: %s [--no-compositing] URL\n", argv[0]);
        return 2;
    }
    address = argv[argc - 1];
    GtkApplication* app = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
    g_signal_connect(app, "activate", G_CALLBACK(activate), nullptr);
    char* args[] = { argv[0], nullptr };
    int status = g_application_run(G_APPLICATION(app), 1, args);
    g_object_unref(app);
    return status;
}

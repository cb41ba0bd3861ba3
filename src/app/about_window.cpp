#include "app/about_window.h"

#include <fstream>
#include <sstream>

namespace mrv {

namespace {

std::string readFileText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The one About window; null while none is open.
GtkWidget* openAbout = nullptr;

} // namespace

std::string aboutLicenceText(const std::filesystem::path& resources)
{
    std::string own = readFileText(resources / "LICENSE");
    std::string notices = readFileText(resources / "third-party-notices.txt");
    std::string text = "Morvane 은 MIT 라이선스로 배포해요.\n\n";
    text += own.empty() ? "(라이선스 파일이 없어요)\n" : own;
    text += "\n\n";
    text += notices.empty() ? "(다른 소프트웨어의 고지 파일이 없어요)\n" : notices;
    return text;
}

std::string aboutVersionText(const Config& cfg)
{
    std::string text = cfg.VER;
    text.append(" (빌드 ").append(std::to_string(cfg.BUILD)).append(")");
    return text;
}

void showAboutWindow(GtkWindow* parent, const Config& cfg)
{
    if (openAbout) {
        gtk_window_present(GTK_WINDOW(openAbout));
        return;
    }
    std::string version = aboutVersionText(cfg);
    std::string licence = aboutLicenceText(cfg.resources);
    GtkWidget* about = gtk_about_dialog_new();
    GtkAboutDialog* dialog = GTK_ABOUT_DIALOG(about);
    gtk_about_dialog_set_program_name(dialog, cfg.NAME.c_str());
    gtk_about_dialog_set_version(dialog, version.c_str());
    gtk_about_dialog_set_comments(dialog, "아두이노 작업실");
    gtk_about_dialog_set_logo_icon_name(dialog, "app.morvane.workshop");
    gtk_about_dialog_set_copyright(dialog, "© the Morvane authors");
    gtk_about_dialog_set_license_type(dialog, GTK_LICENSE_CUSTOM);
    gtk_about_dialog_set_license(dialog, licence.c_str());
    gtk_about_dialog_set_wrap_license(dialog, FALSE);
    if (!cfg.SITE.empty())
        gtk_about_dialog_set_website(dialog, (cfg.SITE + "/craft/arduino/").c_str());
    gtk_window_set_transient_for(GTK_WINDOW(about), parent);
    gtk_window_set_modal(GTK_WINDOW(about), FALSE);
    gtk_window_set_hide_on_close(GTK_WINDOW(about), FALSE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(about), TRUE);
    openAbout = about;
    g_signal_connect(about, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { openAbout = nullptr; }), nullptr);
    gtk_window_present(GTK_WINDOW(about));
}

} // namespace mrv

#include "app/menus.h"

#include <webkit/webkit.h>

#include <cctype>
#include <memory>
#include <utility>

#include "platform/glib_ptr.h"

namespace mrv {

std::string menuAccel(char key)
{
    std::string accel = "<Control>";
    if (std::isupper(static_cast<unsigned char>(key)))
        accel += "<Shift>";
    accel += static_cast<char>(std::tolower(static_cast<unsigned char>(key)));
    return accel;
}

std::vector<std::string> reloadAccels(bool workshopShown)
{
    if (workshopShown)
        return { "F5", menuAccel('R') };
    return { menuAccel('r'), "F5" };
}

void setReloadKeys(GtkApplication* app, bool workshopShown)
{
    std::vector<std::string> keys = reloadAccels(workshopShown);
    std::vector<const char*> accels;
    for (const std::string& k : keys)
        accels.push_back(k.c_str());
    accels.push_back(nullptr);
    gtk_application_set_accels_for_action(app, "app.reload", accels.data());
}

namespace {

struct Item {
    const char* label; ///< nullptr: a separator
    const char* action; ///< name in the "app" action group
    char key; ///< 0: none
};

void addAction(GtkApplication* app, const char* name, std::function<void()> fn)
{
    auto action = GRef<GSimpleAction>::adopt(g_simple_action_new(name, nullptr));
    auto* held = new std::function<void()>(std::move(fn));
    g_signal_connect_data(
        action.get(), "activate",
        G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) { (*static_cast<std::function<void()>*>(data))(); }),
        held, [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags(0));
    g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action.get()));
}

/// Appends the items to `menu`, a separator starting a new section as the desktop draws them.
void fill(GtkApplication* app, GMenu* menu, std::initializer_list<Item> items)
{
    auto section = GRef<GMenu>::adopt(g_menu_new());
    for (const Item& item : items) {
        if (!item.label) {
            g_menu_append_section(menu, nullptr, G_MENU_MODEL(section.get()));
            section = GRef<GMenu>::adopt(g_menu_new());
            continue;
        }
        std::string detailed = std::string("app.") + item.action;
        g_menu_append(section.get(), item.label, detailed.c_str());
        if (item.key) {
            std::string accel = menuAccel(item.key);
            const char* accels[] = { accel.c_str(), nullptr };
            gtk_application_set_accels_for_action(app, detailed.c_str(), accels);
        }
    }
    g_menu_append_section(menu, nullptr, G_MENU_MODEL(section.get()));
}

} // namespace

void installMenus(GtkApplication* app, const Config& cfg, const MenuActions& a)
{
    // The first item only shows name and version: its action exists and stays disabled.
    auto version = GRef<GSimpleAction>::adopt(g_simple_action_new("version", nullptr));
    g_simple_action_set_enabled(version.get(), FALSE);
    g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(version.get()));

    addAction(app, "about", a.about);
    addAction(app, "check-update", a.checkUpdate);
    addAction(app, "reload", a.reload);
    addAction(app, "open-work", a.openWork);
    addAction(app, "hide", a.hide);
    addAction(app, "quit", a.quit);
    addAction(app, "new", a.menuNew);
    addAction(app, "open", a.menuOpen);
    addAction(app, "save", a.menuSave);
    for (const char* command : { "undo", "redo", "cut", "copy", "paste", "select-all" })
        addAction(app, command, [edit = a.edit, command] { edit(command); });
    for (const char* command : { "format", "shortcuts" })
        addAction(app, command, [page = a.page, command] { page(command); });
    addAction(app, "tear-off-monitor", [page = a.page] { page("tearOffMonitor"); });
    addAction(app, "tear-off-plotter", [page = a.page] { page("tearOffPlotter"); });

    std::string versionLabel = cfg.NAME + " " + cfg.VER;
    std::string hideLabel = cfg.NAME + " 숨기기";
    std::string aboutLabel = cfg.NAME + " 정보";
    auto appMenu = GRef<GMenu>::adopt(g_menu_new());
    fill(app, appMenu.get(),
        { { versionLabel.c_str(), "version", 0 }, { aboutLabel.c_str(), "about", 0 },
            { "업데이트 확인…", "check-update", 0 }, { nullptr, nullptr, 0 }, { "다시 불러오기", "reload", 0 },
            { "작업 폴더 열기", "open-work", 0 }, { nullptr, nullptr, 0 }, { hideLabel.c_str(), "hide", 'h' },
            { "끝내기", "quit", 'q' } });
    setReloadKeys(app, false);

    auto projectMenu = GRef<GMenu>::adopt(g_menu_new());
    fill(app, projectMenu.get(),
        { { "새로 만들기…", "new", 'n' }, { "불러오기…", "open", 'o' }, { "저장", "save", 's' },
            { nullptr, nullptr, 0 }, { "작업 폴더 열기", "open-work", 0 } });

    auto editMenu = GRef<GMenu>::adopt(g_menu_new());
    fill(app, editMenu.get(),
        { { "실행 취소", "undo", 'z' }, { "다시 실행", "redo", 'Z' }, { "잘라내기", "cut", 'x' },
            { "복사", "copy", 'c' }, { "붙여넣기", "paste", 'v' }, { "모두 선택", "select-all", 'a' } });
    // Redo answers to both keys makers' hands know.
    const char* redoKeys[] = { "<Control><Shift>z", "<Control>y", nullptr };
    gtk_application_set_accels_for_action(app, "app.redo", redoKeys);
    auto codeSection = GRef<GMenu>::adopt(g_menu_new());
    g_menu_append(codeSection.get(), "자동 서식", "app.format");
    g_menu_append_section(editMenu.get(), nullptr, G_MENU_MODEL(codeSection.get()));
    const char* formatKeys[] = { "<Control>t", nullptr };
    gtk_application_set_accels_for_action(app, "app.format", formatKeys);

    // The monitor and the plotter each open in a window of their own (or go back), under
    // a heading that says which.
    auto serialMenu = GRef<GMenu>::adopt(g_menu_new());
    for (auto [heading, action] : { std::pair { "시리얼 모니터", "app.tear-off-monitor" },
             std::pair { "시리얼 플로터", "app.tear-off-plotter" } }) {
        auto section = GRef<GMenu>::adopt(g_menu_new());
        g_menu_append(section.get(), "따로 보기", action);
        g_menu_append_section(serialMenu.get(), heading, G_MENU_MODEL(section.get()));
    }

    auto helpMenu = GRef<GMenu>::adopt(g_menu_new());
    g_menu_append(helpMenu.get(), "단축키", "app.shortcuts");
    const char* shortcutKeys[] = { "F1", nullptr };
    gtk_application_set_accels_for_action(app, "app.shortcuts", shortcutKeys);

    auto bar = GRef<GMenu>::adopt(g_menu_new());
    g_menu_append_submenu(bar.get(), cfg.NAME.c_str(), G_MENU_MODEL(appMenu.get()));
    g_menu_append_submenu(bar.get(), "프로젝트", G_MENU_MODEL(projectMenu.get()));
    g_menu_append_submenu(bar.get(), "편집", G_MENU_MODEL(editMenu.get()));
    g_menu_append_submenu(bar.get(), "시리얼", G_MENU_MODEL(serialMenu.get()));
    g_menu_append_submenu(bar.get(), "도움말", G_MENU_MODEL(helpMenu.get()));
    gtk_application_set_menubar(app, G_MENU_MODEL(bar.get()));
}

namespace {

/// The web view a widget belongs to, walking up from the focused widget.
WebKitWebView* enclosingWebView(GtkWidget* widget)
{
    for (; widget; widget = gtk_widget_get_parent(widget)) {
        if (WEBKIT_IS_WEB_VIEW(widget))
            return WEBKIT_WEB_VIEW(widget);
    }
    return nullptr;
}

struct EditCommand {
    const char* name; ///< the menu's command
    const char* webkit; ///< the web view's editing command
    const char* widget; ///< the action a text field answers to
};
constexpr EditCommand kEditCommands[] = {
    { "undo", WEBKIT_EDITING_COMMAND_UNDO, "text.undo" },
    { "redo", WEBKIT_EDITING_COMMAND_REDO, "text.redo" },
    { "cut", WEBKIT_EDITING_COMMAND_CUT, "clipboard.cut" },
    { "copy", WEBKIT_EDITING_COMMAND_COPY, "clipboard.copy" },
    { "paste", WEBKIT_EDITING_COMMAND_PASTE, "clipboard.paste" },
    { "select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL, "selection.select-all" },
};

} // namespace

void offerToPage(WebKitWebView* view, const char* command, std::function<void()> fallback)
{
    // The page's own editor (its history, its selection) answers first; a page without
    // `__mrvEdit`, or whose focus is not in an editor, leaves the command to `fallback`.
    std::string script
        = std::string("typeof window.__mrvEdit === 'function' && window.__mrvEdit('") + command + "') === true";
    struct Offer {
        GRef<WebKitWebView> view;
        std::function<void()> fallback;
    };
    auto* offer = new Offer { GRef<WebKitWebView>::ref(view), std::move(fallback) };
    webkit_web_view_evaluate_javascript(
        view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Offer> o(static_cast<Offer*>(data));
            GError* error = nullptr;
            auto value = GRef<JSCValue>::adopt(
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error));
            bool taken = value && jsc_value_is_boolean(value.get()) && jsc_value_to_boolean(value.get());
            if (error)
                g_error_free(error);
            if (!taken && o->fallback)
                o->fallback();
        },
        offer);
}

void runEditCommand(GtkApplication* app, const char* command)
{
    const EditCommand* c = nullptr;
    for (const auto& e : kEditCommands) {
        if (g_str_equal(e.name, command))
            c = &e;
    }
    GtkWindow* window = gtk_application_get_active_window(app);
    if (!c || !window)
        return;
    GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window));
    WebKitWebView* view = enclosingWebView(focus);
    if (!view && !focus)
        view = enclosingWebView(gtk_window_get_child(window));
    if (view) {
        const char* webkitCommand = c->webkit;
        offerToPage(view, c->name, [held = GRef<WebKitWebView>::ref(view), webkitCommand] {
            webkit_web_view_execute_editing_command(held.get(), webkitCommand);
        });
    } else if (focus) {
        gtk_widget_activate_action(focus, c->widget, nullptr);
    }
}

void runHideCommand(GtkApplication* app)
{
    GtkWindow* window = gtk_application_get_active_window(app);
    if (!window)
        return;
    auto minimize = [held = GRef<GtkWindow>::ref(window)] { gtk_window_minimize(held.get()); };
    // Control-H is search and replace in an editor: the page takes it there.
    if (WebKitWebView* view = enclosingWebView(gtk_root_get_focus(GTK_ROOT(window))))
        offerToPage(view, "replace", minimize);
    else
        minimize();
}

} // namespace mrv

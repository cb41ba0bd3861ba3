#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <string>
#include <vector>

#include "core/config.h"

namespace mrv {

/// What the menu items do; each is called on the main thread.
struct MenuActions {
    std::function<void()> checkUpdate; ///< "업데이트 확인…"
    std::function<void()> reload; ///< "다시 불러오기"
    std::function<void()> openWork; ///< "작업 폴더 열기"
    std::function<void()> hide; ///< NAME + " 숨기기"
    std::function<void()> quit; ///< "끝내기"
    std::function<void()> menuNew, menuOpen, menuSave; ///< the project menu
    /// An editing command for whatever has the focus: "undo", "redo", "cut", "copy",
    /// "paste" or "select-all".
    std::function<void(const char* command)> edit;
    std::function<void()> about; ///< NAME + " 정보": the About window
    /// A command the page carries out: "format" (편집 › 자동 서식), "shortcuts" (도움말 › 단축키),
    /// "tearOffMonitor" or "tearOffPlotter" (시리얼 › 따로 보기).
    std::function<void(const char* command)> page;
};

/// The accelerator for a menu key: Control plus the letter; an upper-case letter adds Shift.
std::string menuAccel(char key);

/// The keys of "다시 불러오기", the first shown in the menu. The bundled workshop page
/// compiles on Control-R, so while it is shown reload leaves that key to the page and
/// keeps F5 and Control-Shift-R, the other usual reload keys.
std::vector<std::string> reloadAccels(bool workshopShown);
/// Gives reload the keys for the page now shown.
void setReloadKeys(GtkApplication* app, bool workshopShown);

/// Builds the menus (application, "프로젝트", "편집", "시리얼", "도움말") as the application's menu
/// bar, with their actions and keys.
void installMenus(GtkApplication* app, const Config& cfg, const MenuActions& actions);

/// Runs an editing command ("undo", "redo", "cut", "copy", "paste", "select-all") on
/// whatever has the focus in the active window: a text field, or the web view it is in,
/// where the page's editor takes it first (see `offerToPage`).
void runEditCommand(GtkApplication* app, const char* command);

/// Offers a command to the page in `view` through its `__mrvEdit(command)`: when that
/// answers true the page has done it; otherwise (no such function, focus outside the
/// page's editor, the page gone) `fallback` runs, later, on the main thread.
void offerToPage(WebKitWebView* view, const char* command, std::function<void()> fallback);

/// The hide key: minimises the active window, unless the page's editor has the focus and
/// takes the key as search and replace.
void runHideCommand(GtkApplication* app);

} // namespace mrv

#pragma once

#include <filesystem>
#include <functional>

#include "app/app_del.h"

namespace mrv {

class Desktop;
class PageDialogs;

/// What a program built on the library may choose; the defaults are the real program's.
struct AppOptions {
    std::filesystem::path bundle; ///< the bundle folder; empty: the one holding the executable
    AppDel::Registrar registrar = registerAllCommands; ///< fills the command table
    Desktop* desktop = nullptr; ///< where addresses and folders are opened; null: the user's desktop
    PageDialogs* dialogs = nullptr; ///< who answers the page's alert, confirm and prompt; null: the user
    std::function<void(bool quiet)> checkUpdate; ///< the update check; empty: none yet
};

/// Whether `dri` holds a render node: a graphics device that draws in hardware.
bool hasRenderDevice(const std::filesystem::path& dri);

/// The process entry: computes the configuration, creates the application state and
/// runs the event loop. Returns the process exit status.
int runApp(int argc, char** argv);
int runApp(int argc, char** argv, const AppOptions& options);

} // namespace mrv

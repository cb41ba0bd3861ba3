#pragma once

#include <filesystem>
#include <functional>

#include <optional>
#include <span>

#include "bridge/command_table.h"
#include "core/config.h"
#include "doctor/get_cli.h"

namespace mrv {

class Desktop;
class PageDialogs;

/// What a program built on the library may choose; the defaults are the real program's.
struct AppOptions {
    std::filesystem::path bundle; ///< the bundle folder; empty: the one holding the executable
    std::span<const CommandRow> commands = commandTable(); ///< the bridge's commands
    Desktop* desktop = nullptr; ///< where addresses and folders are opened; null: the user's desktop
    PageDialogs* dialogs = nullptr; ///< who answers the page's alert, confirm and prompt; null: the user
    std::function<void(bool quiet)> checkUpdate; ///< the update check; empty: none yet
    std::optional<CliRelease> cliRelease; ///< where "getCli" downloads from; none: the built-in release
    std::filesystem::path sysRoot; ///< where the USB device tree is read; empty: /sys
    std::filesystem::path devRoot; ///< where serial ports are listed; empty: /dev
};

/// Reads the configuration inputs from this process: the bundle from /proc/self/exe, the
/// environment, the XDG folders.
ConfigInputs processConfigInputs();

/// The bundle folder that contains the running executable (its bin/ parent).
std::filesystem::path runningBundle();

/// Whether `dri` holds a render node: a graphics device that draws in hardware.
bool hasRenderDevice(const std::filesystem::path& dri);

/// The process entry: computes the configuration, creates the application state and
/// runs the event loop. Returns the process exit status.
int runApp(int argc, char** argv);
int runApp(int argc, char** argv, const AppOptions& options);

} // namespace mrv

#pragma once

// The command "info": one report on the program, the machine, the board tool, the
// monitor and the camera permission.

#include <array>
#include <string>
#include <string_view>

#include "bridge/command_call.h"
#include "core/config.h"

namespace mrv {

class MonitorInterface;
class RunCancel;

/// Places where an executable Homebrew counts as installed, tested in this order.
inline constexpr std::array<std::string_view, 3> kBrewPlaces
    = { "/opt/homebrew/bin/brew", "/usr/local/bin/brew", "/home/linuxbrew/.linuxbrew/bin/brew" };
/// Limit of the tool's version query.
inline constexpr double kVersionQueryTimeout = 15;

/// The label of a camera permission state: 0 not asked, 1 restricted, 2 denied, 3 allowed; else "?".
std::string camAuthLabel(int state);

/// The processor architecture the kernel reports (uname machine), decoded with replacement.
std::string machine();

/// The os-release values the version text is made of; "" where absent.
struct OsRelease {
    std::string prettyName;
    std::string name; // with version: used when there is no pretty name
    std::string version;
};

/// The operating-system version text from os-release values and the kernel release,
/// e.g. "Debian GNU/Linux 12 (bookworm) · Linux 6.1.0-18-amd64".
std::string osVersionText(const OsRelease& os, std::string_view kernelRelease);
/// The same for this machine (os-release as GLib reads it; uname release).
std::string osVersionText();

bool brewInstalled();

/// "info" with its parts given: the monitor to report and the camera permission state.
/// Never fails.
CommandResult infoReport(const Config& cfg, const MonitorInterface& mon, int camState, const RunCancel* cancel);

/// The table's row "info".
CommandResult infoCommand(const CommandEnv& env, CommandCall& call);

} // namespace mrv

#pragma once

// The command "info": one report on the program, the machine, the board tool, the
// monitor and the camera permission.

#include <array>
#include <string>
#include <string_view>

#include "app/config.h"
#include "bridge/command.h"
#include "tools/cli_locator.h"
#include "tools/process_runner.h"

namespace mrv {

/// Places where an executable Homebrew counts as installed, tested in this order.
inline constexpr std::array<std::string_view, 3> kBrewPlaces
    = { "/opt/homebrew/bin/brew", "/usr/local/bin/brew", "/home/linuxbrew/.linuxbrew/bin/brew" };
/// Limit of the tool's version query.
inline constexpr double kVersionQueryTimeout = 15;

/// The label of a camera permission state: 0 not asked, 1 restricted, 2 denied, 3 allowed; else "?".
std::string camAuthLabel(int state);

/// The processor architecture the kernel reports (uname machine), decoded with replacement.
std::string machine();

/// The operating-system version text from os-release content and the kernel release,
/// e.g. "Debian GNU/Linux 12 (bookworm) · Linux 6.1.0-18-amd64".
std::string osVersionText(std::string_view osRelease, std::string_view kernelRelease);
/// The same for this machine (/etc/os-release, else /usr/lib/os-release; uname release).
std::string osVersionText();

bool brewInstalled();

/// "info" against any monitor with the Monitor's interface (on, port, baud), with the
/// camera permission state given. Never fails.
template <class Mon> CommandResult infoReport(const Config& cfg, const Mon& mon, int camState, const RunCancel* cancel)
{
    auto tool = findCli(cfg.resources, cfg.userHome);
    std::string work = cfg.WORK.string();
    while (work.size() > 1 && work.back() == '/')
        work.pop_back();
    CommandResult r = {
        { "ok", true },
        { "app", cfg.VER },
        { "build", cfg.BUILD },
        { "work", work },
        { "mac", osVersionText() },
        { "arch", machine() },
        { "cli", tool ? tool->string() : std::string() },
        { "brew", brewInstalled() },
        { "monitor", { { "on", mon.on() }, { "port", mon.port() }, { "baud", mon.baud() } } },
    };
    if (tool) {
        CommandResult version
            = run(tool->string(), { "version", "--json" }, kVersionQueryTimeout, std::nullopt, cancel);
        auto out = version.find("out");
        r["cliVersion"] = out != version.end() ? *out : Json("");
    }
    r["camAuth"] = camAuthLabel(camState);
    return r;
}

} // namespace mrv

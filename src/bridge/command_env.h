#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

#include "core/config.h"
#include "doctor/doctor.h"
#include "doctor/get_cli.h"

namespace mrv {

class Camera;
class Desktop;
class LspSessions;
class MonitorInterface;
class MonitorSet;
class RunCancel;
class RunStop;
class CliRuns;
class ToolFolderCache;
class SimHost;

/// Pause between the end of an upload and reopening the monitors it closed.
inline constexpr std::chrono::milliseconds kMonitorReopenDelay { 1000 };

/// What commands work with. Everything a test must replace is here, so commands never
/// reach for globals.
struct CommandEnv {
    const Config& cfg;
    MonitorInterface& mon;
    Camera& cam;
    std::filesystem::path sysRoot = "/sys"; ///< where the USB device tree is read
    std::filesystem::path devRoot = "/dev"; ///< where serial ports are listed
    RunCancel* runCancel = nullptr; ///< ends tool runs at shutdown; none: runs end on their own
    RunStop* cliStop = nullptr; ///< lets "cliStop" end the tool "cli" runs; none: nothing stops it
    /// The "cli" calls queued or running, for a stop that names its run; none: only cliStop
    CliRuns* cliRuns = nullptr;
    /// The tool's folders as first asked, for "copyIn"; none: asked on every call
    ToolFolderCache* toolFolders = nullptr;
    Desktop* desktop = nullptr; ///< where addresses and the work folder are opened; none: nowhere
    /// Starts an update check; quiet false shows its outcome. Empty: there is no updater.
    std::function<void(bool quiet)> checkUpdate = {};
    DoctorPaths doctorPaths = {}; ///< the system places the set-up doctor reads
    std::function<Identity()> doctorIdentity = {}; ///< who the doctor checks for; empty: this process
    CliRelease cliRelease = CliRelease::builtIn(); ///< where "getCli" downloads the tool from
    std::filesystem::path cliDir = {}; ///< where "getCli" installs it; empty: ~/.local/bin
    LspSessions* lsp = nullptr; ///< the sketches' language servers; none: no code help
    /// The monitors beside `mon` that calls with a "monitor" argument reach (`mon` is its main one);
    /// none: only `mon` exists.
    MonitorSet* monitors = nullptr;
    SimHost* sim = nullptr; ///< the simulated board; none: the simulator commands refuse
    /// How long "cli" waits after an upload before it reopens the monitors the upload closed.
    std::chrono::milliseconds monitorReopenDelay = kMonitorReopenDelay;
};

} // namespace mrv

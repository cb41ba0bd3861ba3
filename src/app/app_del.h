#pragma once

#include <atomic>
#include <functional>

#include "bridge/cli_runs.h"
#include "bridge/command_env.h"
#include "bridge/copy_in_command.h"
#include "camera/camera.h"
#include "core/config.h"
#include "lsp/lsp_sessions.h"
#include "monitor/monitor.h"
#include "monitor/monitor_set.h"
#include "sim/sim_host.h"
#include "tools/process_runner.h"

namespace mrv {

class Desktop;

/// The program's long-lived state: the configuration, the one monitor and camera, the
/// cancellation of tool runs and the update flag. The bridge's commands work on it; the
/// window layer keeps the windows and views.
class AppDel {
public:
    explicit AppDel(Config cfg);
    AppDel(const AppDel&) = delete;
    AppDel& operator=(const AppDel&) = delete;

    const Config& cfg() const { return m_cfg; }

    /// The environment the bridge's commands work in: this state, the desktop where
    /// addresses and folders are opened (none: nowhere) and the update check (none: no updater).
    CommandEnv commandEnv(Desktop* desktop = nullptr, std::function<void(bool quiet)> checkUpdate = {});

    Monitor mon;
    MonitorSet monitors { mon }; ///< `mon` and the monitors of other ports
    Camera cam;
    /// The simulated board: its program lies beside this one in the bundle.
    SimHost sim;
    RunCancel runCancel; ///< cancelled when the bridge shuts down, so no queue thread waits on a child
    RunStop cliStop; ///< held by the tool run in progress on the tool queue, for the page's stop
    CliRuns cliRuns { cliStop }; ///< the "cli" calls waiting or running, for a stop that names one
    ToolFolderCache toolFolders; ///< the folders "copyIn" may read, asked of the tool once
    LspSessions lsp; ///< the sketches' language servers, stopped when the bridge shuts down
    /// True while an update is being installed.
    std::atomic<bool> updating { false };

private:
    const Config m_cfg;
};

} // namespace mrv

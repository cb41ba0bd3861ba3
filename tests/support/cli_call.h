#pragma once

#include <chrono>

#include "bridge/tool_commands.h"
#include "camera/camera.h"
#include "support/commands.h"

namespace mrv::test {

/// Runs "cli" as the tool queue runs it, with `mon` as the program's only monitor and no
/// stop: `cancel` ends the run as shutdown does, and the monitors an upload closed reopen
/// `reopenDelay` after the tool ends.
inline CommandResult runCli(const Config& cfg, MonitorInterface& mon, const BridgeMessage& msg,
    RunCancel* cancel = nullptr, std::chrono::milliseconds reopenDelay = kMonitorReopenDelay)
{
    Camera cam;
    CommandEnv env { cfg, mon, cam };
    env.runCancel = cancel;
    env.monitorReopenDelay = reopenDelay;
    return Commands(env).handle("cli", msg);
}

} // namespace mrv::test

#include "app/app_del.h"

namespace mrv {

AppDel::AppDel(Config cfg)
    : m_cfg(std::move(cfg))
{
    sim.setProgram(m_cfg.bundle / "bin" / "morvane-sim");
}

CommandEnv AppDel::commandEnv(Desktop* desktop, std::function<void(bool quiet)> checkUpdate)
{
    return CommandEnv {
        .cfg = m_cfg,
        .mon = mon,
        .cam = cam,
        .sysRoot = "/sys",
        .devRoot = "/dev",
        .runCancel = &runCancel,
        .cliStop = &cliStop,
        .desktop = desktop,
        .checkUpdate = std::move(checkUpdate),
        .sim = &sim,
    };
}

} // namespace mrv

#include "app/app_del.h"

#include <glib.h>

#include <cstdlib>

namespace mrv {

namespace {

// The user's PATH first, then the places tools are looked for anyway.
std::string clangdSearchPath()
{
    const char* own = std::getenv("PATH");
    std::string path = own ? own : "";
    return path + (path.empty() ? "" : ":") + std::string(kChildPath);
}

} // namespace

AppDel::AppDel(Config cfg)
    : lsp(std::filesystem::path(g_get_user_cache_dir()) / "morvane" / "lsp", clangdSearchPath())
    , m_cfg(std::move(cfg))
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
        .cliRuns = &cliRuns,
        .toolFolders = &toolFolders,
        .desktop = desktop,
        .checkUpdate = std::move(checkUpdate),
        .lsp = &lsp,
        .monitors = &monitors,
        .sim = &sim,
    };
}

} // namespace mrv

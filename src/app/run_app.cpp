#include "app/run_app.h"

#include <cstdio>

#include "app/app_del.h"
#include "app/config.h"

namespace mrv {

int runApp(int, char**)
{
    // Until the window lands, the program shows what it computed and exits.
    Config cfg = makeConfig(processConfigInputs());
    AppDel del(cfg);
    std::printf("%s %s (build %lld)\nsite: %s\nstart page: %s\nwork folder: %s\n", cfg.NAME.c_str(), cfg.VER.c_str(),
        static_cast<long long>(cfg.BUILD), cfg.SITE.empty() ? "(none)" : cfg.SITE.c_str(),
        cfg.HOME.empty() ? "(bundled page)" : cfg.HOME.c_str(), cfg.WORK.c_str());
    return 0;
}

} // namespace mrv

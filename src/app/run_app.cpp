#include "app/run_app.h"

#include <string>
#include <vector>

#include "app/config.h"
#include "app/page_dialogs.h"
#include "app/shell.h"
#include "platform/desktop.h"

namespace mrv {

int runApp(int argc, char** argv)
{
    return runApp(argc, argv, AppOptions {});
}

int runApp(int argc, char** argv, const AppOptions& options)
{
    ConfigInputs inputs = processConfigInputs();
    if (!options.bundle.empty())
        inputs.bundle = options.bundle;
    AppDel del(makeConfig(inputs), options.registrar);
    GioDesktop gioDesktop;
    GtkPageDialogs gtkDialogs;
    Shell shell(del, options.desktop ? *options.desktop : gioDesktop, options.dialogs ? *options.dialogs : gtkDialogs);
    shell.checkUpdate = options.checkUpdate;
    std::vector<std::string> args(argv, argv + argc);
    shell.run(args);
    // The loop has ended: whatever way the program quits, it exits normally.
    return 0;
}

} // namespace mrv

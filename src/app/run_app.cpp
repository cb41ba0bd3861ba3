#include "app/run_app.h"

#include <glib.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app_del.h"
#include "app/command_line_options.h"
#include "app/frame_buffers.h"
#include "app/page_dialogs.h"
#include "app/self_test.h"
#include "app/shell.h"
#include "app/update_dialogs.h"
#include "bridge/bridge.h"
#include "platform/desktop.h"
#include "update/update_dir.h"
#include "update/updater.h"

namespace mrv {

int runApp(int argc, char** argv)
{
    return runApp(argc, argv, AppOptions {});
}

std::filesystem::path runningBundle()
{
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    return exe.parent_path().parent_path();
}

ConfigInputs processConfigInputs()
{
    ConfigInputs in;
    in.bundle = runningBundle();
    if (const char* home = g_getenv("MRV_HOME"))
        in.mrvHome = home;
    if (const char* docs = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS))
        in.documents = docs;
    in.userHome = g_get_home_dir();
    return in;
}

bool hasRenderDevice(const std::filesystem::path& dri)
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dri, ec)) {
        if (entry.path().filename().string().starts_with("renderD"))
            return true;
    }
    return false;
}

int runApp(int argc, char** argv, const AppOptions& options)
{
    // Without a graphics device GL drawing runs on a software rasterizer. For the toolkit
    // that costs most of a second at launch and a hundred megabytes; plain 2D drawing is
    // faster there. The web view's painting through GL compiles its shaders on that
    // rasterizer before the first frame (about a second) and paints slower than its own
    // CPU painter; it paints with the CPU and keeps GL for putting layers together. A
    // choice the user made in the environment is kept.
    if (!hasRenderDevice("/dev/dri")) {
        g_setenv("GSK_RENDERER", "cairo", FALSE);
        g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
    }
    if (g_strcmp0(g_getenv("GSK_RENDERER"), "cairo") == 0)
        keepFrameBuffers();
    ConfigInputs inputs = processConfigInputs();
    if (!options.bundle.empty())
        inputs.bundle = options.bundle;
    // Help, version and wrong options are answered here, without a display or a window.
    const CommandLineAction action
        = readCommandLine(std::vector<std::string_view>(argv + std::min(argc, 1), argv + argc));
    switch (action.kind) {
    case CommandLineAction::Kind::Help: std::fputs(helpText().c_str(), stdout); return 0;
    case CommandLineAction::Kind::Version: {
        Config cfg = makeConfig(inputs);
        std::printf("%s\n", versionText(cfg.VER, cfg.BUILD).c_str());
        return 0;
    }
    case CommandLineAction::Kind::BadOption:
        std::fprintf(stderr, "%s\n", badOptionText(action.option).c_str());
        return kBadOptionStatus;
    case CommandLineAction::Kind::Run: break;
    }
    // The program's name is the window's class on X11, which the desktop entry's
    // StartupWMClass names ("Morvane"), however the program was started.
    g_set_prgname("morvane");
    AppDel del(makeConfig(inputs));
    // Update folders of earlier runs that were killed or crashed before they could remove
    // their own.
    removeStaleUpdateDirs(g_get_tmp_dir());
    GioDesktop gioDesktop([]() -> GAppLaunchContext* {
        GdkDisplay* display = gdk_display_get_default();
        return display ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)) : nullptr;
    });
    GtkPageDialogs gtkDialogs;
    Desktop& desktop = options.desktop ? *options.desktop : gioDesktop;
    // The menu item, the page's "update" and the delayed check after launch all come here.
    std::function<void(bool quiet)> checkUpdate;
    auto forwardCheck = [&checkUpdate](bool quiet) {
        if (checkUpdate)
            checkUpdate(quiet);
    };
    // The updater outlives the shell's loop; it goes before its dialogs.
    std::unique_ptr<GtkUpdateUi> updateUi;
    std::unique_ptr<Updater> updater;
    CommandEnv env = del.commandEnv(&desktop, forwardCheck);
    if (options.cliRelease)
        env.cliRelease = *options.cliRelease;
    if (!options.sysRoot.empty())
        env.sysRoot = options.sysRoot;
    if (!options.devRoot.empty())
        env.devRoot = options.devRoot;
    Bridge bridge(std::move(env), options.commands);
    Shell shell(del, bridge, desktop, options.dialogs ? *options.dialogs : gtkDialogs);
    shell.checkUpdate = forwardCheck;
    if (options.checkUpdate) {
        checkUpdate = options.checkUpdate;
    } else {
        // Made on first use: by then the main window exists and its dialogs can be modal to it.
        checkUpdate = [&](bool quiet) {
            if (!updater) {
                updateUi = std::make_unique<GtkUpdateUi>(shell.mainWindow(), [&shell] { shell.quit(); });
                updater = std::make_unique<Updater>(del.cfg(), del.updating, *updateUi);
            }
            updateUi->setWindow(shell.mainWindow());
            updater->checkUpdate(quiet);
        };
    }
    // Whatever way the program quits, it exits normally; a launch that handed its command
    // line to the running program exits as that one answered.
    return shell.run(hasSelfTestSwitch(argc, argv), argc, argv);
}

} // namespace mrv

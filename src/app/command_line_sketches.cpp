#include "app/command_line_sketches.h"

#include "app/sketch_arg.h"
#include "platform/glib_ptr.h"

namespace mrv {

CommandLineSketches::CommandLineSketches(std::filesystem::path work, Evaluate evaluate, Notify notify)
    : m_work(std::move(work))
    , m_evaluate(std::move(evaluate))
    , m_notify(std::move(notify))
{
}

int CommandLineSketches::take(GApplicationCommandLine* commandLine)
{
    int argc = 0;
    g_auto(GStrv) argv = g_application_command_line_get_arguments(commandLine, &argc);
    int status = 0;
    bool filesOnly = false; // after "--" every argument is a file
    for (int i = 1; i < argc; ++i) {
        if (!filesOnly && g_str_equal(argv[i], "--")) {
            filesOnly = true;
            continue;
        }
        if (!filesOnly && g_str_equal(argv[i], "--selftest"))
            continue;
        auto file = GRef<GFile>::adopt(g_application_command_line_create_file_for_arg(commandLine, argv[i]));
        GCharPtr path(g_file_get_path(file.get()));
        // A path for local files only; an address of another kind names no sketch here.
        SketchArg arg = path ? prepareSketchArg(m_work, path.get())
                             : SketchArg { false, {}, kSketchMissing + std::string(argv[i]) };
        if (!arg.notice.empty()) {
            g_application_command_line_printerr(commandLine, "%s\n", arg.notice.c_str());
            m_notify(arg.notice);
        }
        if (arg.ok)
            open(arg.pagePath);
        else
            status = 1;
    }
    return status;
}

void CommandLineSketches::takeFiles(std::span<GFile*> files)
{
    for (GFile* file : files) {
        GCharPtr path(g_file_get_path(file));
        GCharPtr uri(g_file_get_uri(file));
        SketchArg arg = path ? prepareSketchArg(m_work, path.get())
                             : SketchArg { false, {}, kSketchMissing + std::string(uri.get()) };
        if (!arg.notice.empty())
            m_notify(arg.notice);
        if (arg.ok)
            open(arg.pagePath);
    }
}

void CommandLineSketches::pageLoaded(bool loaded)
{
    m_loaded = loaded;
    if (!loaded)
        return;
    std::vector<std::string> pending;
    pending.swap(m_pending);
    for (const auto& path : pending)
        m_evaluate(sketchOpenScript(path));
}

void CommandLineSketches::open(const std::string& pagePath)
{
    if (m_loaded)
        m_evaluate(sketchOpenScript(pagePath));
    else
        m_pending.push_back(pagePath);
}

} // namespace mrv

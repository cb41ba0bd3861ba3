#include "app/command_line_sketches.h"

#include "app/sketch_arg.h"
#include "platform/glib_ptr.h"

namespace mrv {

HandOff prepareHandOff(const std::filesystem::path& work, const std::vector<HandOffFile>& files)
{
    HandOff out;
    for (size_t i = 0; i < files.size() && i < kHandOffLimit; ++i) {
        const HandOffFile& f = files[i];
        SketchArg arg
            = f.path ? prepareSketchArg(work, *f.path) : SketchArg { false, {}, kSketchMissing + std::string(f.arg) };
        if (!arg.notice.empty())
            out.notices.push_back(arg.notice);
        if (arg.ok)
            out.opens.push_back(arg.pagePath);
        else
            out.status = 1;
    }
    if (files.size() > kHandOffLimit) {
        out.refusedForNumber = files.size() - kHandOffLimit;
        out.status = 1;
    }
    return out;
}

std::string HandOff::tooManyNotice() const
{
    if (!refusedForNumber)
        return {};
    return "한 번에 " + std::to_string(kHandOffLimit) + "개까지만 열어요 — 나머지 " + std::to_string(refusedForNumber)
        + "개는 열지 않았어요";
}

std::string HandOff::summary() const
{
    std::string text;
    auto line = [&text](const std::string& l) { text += (text.empty() ? "" : "\n") + l; };
    for (size_t i = 0; i < notices.size() && i < kSummaryNotices; ++i)
        line(notices[i]);
    if (notices.size() > kSummaryNotices)
        line("… 그 밖에 알림 " + std::to_string(notices.size() - kSummaryNotices) + "개");
    if (refusedForNumber)
        line(tooManyNotice());
    return text;
}

CommandLineSketches::CommandLineSketches(std::filesystem::path work, Evaluate evaluate, Notify notify)
    : m_work(std::move(work))
    , m_evaluate(std::move(evaluate))
    , m_notify(std::move(notify))
{
}

CommandLineSketches::~CommandLineSketches()
{
    // The queue's task posts its report to the main loop: first let it end, then drop the report.
    m_queue.shutdown();
    MainQueue::clear(this);
}

int CommandLineSketches::take(GApplicationCommandLine* commandLine)
{
    int argc = 0;
    g_auto(GStrv) argv = g_application_command_line_get_arguments(commandLine, &argc);
    std::vector<HandOffFile> files;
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
        files.push_back({ argv[i], path ? std::optional<std::filesystem::path>(path.get()) : std::nullopt });
    }
    if (files.empty())
        return 0;
    // The command line stays open (the launch that sent it waits) until it has been answered.
    auto held = GRef<GApplicationCommandLine>::ref(commandLine);
    m_queue.post([this, held = std::move(held), files = std::move(files)]() mutable {
        HandOff handOff = prepareHandOff(m_work, files);
        MainQueue::post(
            [this, held = std::move(held), handOff = std::move(handOff)] { report(held.get(), handOff); }, this);
    });
    return 0;
}

void CommandLineSketches::takeFiles(std::span<GFile*> files)
{
    std::vector<HandOffFile> named;
    for (GFile* file : files) {
        GCharPtr path(g_file_get_path(file));
        GCharPtr uri(g_file_get_uri(file));
        named.push_back({ uri.get(), path ? std::optional<std::filesystem::path>(path.get()) : std::nullopt });
    }
    if (named.empty())
        return;
    m_queue.post([this, named = std::move(named)] {
        HandOff handOff = prepareHandOff(m_work, named);
        MainQueue::post([this, handOff = std::move(handOff)] { report(nullptr, handOff); }, this);
    });
}

void CommandLineSketches::report(GApplicationCommandLine* commandLine, const HandOff& handOff)
{
    if (commandLine) {
        for (const auto& notice : handOff.notices)
            g_application_command_line_printerr(commandLine, "%s\n", notice.c_str());
        if (handOff.refusedForNumber)
            g_application_command_line_printerr(commandLine, "%s\n", handOff.tooManyNotice().c_str());
        g_application_command_line_set_exit_status(commandLine, handOff.status);
    }
    std::string summary = handOff.summary();
    if (!summary.empty())
        m_notify(summary);
    for (const auto& path : handOff.opens)
        open(path);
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

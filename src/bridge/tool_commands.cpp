#include "bridge/tool_commands.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "bridge/cli_runs.h"
#include "bridge/reply_text.h"
#include "core/strings.h"
#include "monitor/monitor.h"
#include "monitor/monitor_set.h"
#include "tools/cli_locator.h"

namespace mrv {

bool cliAllowed(std::string_view subcommand)
{
    return std::find(CLI_OK.begin(), CLI_OK.end(), subcommand) != CLI_OK.end();
}

bool isUploadRequest(const std::vector<std::string>& args)
{
    if (args.empty())
        return false;
    if (args.front() == "upload")
        return true;
    return args.front() == "compile"
        && std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "--upload" || a == "-u"; });
}

namespace {

// Whether a build property list ("key=value", or several separated by commas and maybe
// quoted as a list of them) sets a key that names a program to run.
bool setsToolKey(std::string_view list)
{
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t comma = list.find(',', pos);
        std::string_view item
            = list.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
        // Lower case: property keys count whatever case the tool would accept them in.
        std::string key = lower(item.substr(0, item.find('=')));
        size_t first = key.find_first_not_of(" \t\"'");
        key = first == std::string::npos ? std::string() : key.substr(first);
        if (key.starts_with("recipe.") || key.starts_with("tools."))
            return true;
        if (comma == std::string_view::npos)
            break;
        pos = comma + 1;
    }
    return false;
}

} // namespace

std::optional<std::string> refusedArgument(const std::vector<std::string>& args)
{
    constexpr std::string_view kFileFlags[] = { "--config-file", "--config-dir", "--log-file" };
    constexpr std::string_view kPropertyFlags[] = { "--build-property", "--build-properties" };
    for (size_t i = 0; i < args.size(); ++i) {
        std::string_view a = args[i];
        for (std::string_view flag : kFileFlags) {
            if (a == flag || (a.starts_with(flag) && a.size() > flag.size() && a[flag.size()] == '='))
                return args[i];
        }
        for (std::string_view flag : kPropertyFlags) {
            if (a == flag && i + 1 < args.size() && setsToolKey(args[i + 1]))
                return args[i] + " " + args[i + 1];
            if (a.starts_with(flag) && a.size() > flag.size() && a[flag.size()] == '='
                && setsToolKey(a.substr(flag.size() + 1)))
                return args[i];
        }
    }
    if (args.size() >= 2 && args[0] == "config") {
        constexpr std::string_view kReading[] = { "dump", "get" };
        constexpr std::string_view kChanging[] = { "set", "add", "remove", "delete", "unset" };
        constexpr std::string_view kKeys[] = { "board_manager.additional_urls", "network.proxy", "locale" };
        const std::string& verb = args[1];
        if (std::find(std::begin(kReading), std::end(kReading), verb) != std::end(kReading))
            return std::nullopt;
        bool changing = std::find(std::begin(kChanging), std::end(kChanging), verb) != std::end(kChanging);
        if (!changing || args.size() < 3 || std::find(std::begin(kKeys), std::end(kKeys), args[2]) == std::end(kKeys))
            return "config " + verb + (args.size() >= 3 ? " " + args[2] : std::string());
    }
    return std::nullopt;
}

std::optional<std::string> uploadPort(const std::vector<std::string>& args)
{
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if ((a == "-p" || a == "--port") && i + 1 < args.size())
            return args[i + 1];
        for (std::string_view prefix : { "--port=", "-p=" }) {
            if (a.starts_with(prefix))
                return a.substr(prefix.size());
        }
    }
    return std::nullopt;
}

CommandResult runResultJson(const RunResult& run)
{
    CommandResult r { { "code", run.code }, { "out", run.out }, { "err", run.err } };
    if (run.launched) {
        r["ms"] = run.ms;
        r["timeout"] = run.timedOut;
    }
    if (run.stopped)
        r["stopped"] = true;
    return r;
}

CommandResult runResultJson(RunResult&& run)
{
    // The texts are moved in: a whole answer can be tens of MB, and a copy of it costs as
    // much as the rest of the reply's way to the page.
    std::string out = std::move(run.out);
    std::string err = std::move(run.err);
    run.out.clear();
    run.err.clear();
    CommandResult r = runResultJson(run);
    r["out"] = std::move(out);
    r["err"] = std::move(err);
    return r;
}

namespace {

// Runs the tool for `msg` with `monitors` as the ones an upload may be in the way of:
// `cancel` ends the run at shutdown, and then no monitor is reopened; `stop`, held by the
// caller for this call, lets "cliStop" end it; `onOutput` receives the output while it comes.
CommandResult runCli(const BridgeMessage& msg, const Config& cfg,
    const std::vector<std::shared_ptr<MonitorInterface>>& monitors, const RunCancel* cancel,
    std::chrono::milliseconds reopenDelay, RunStop* stop, const OutputFn& onOutput)
{
    auto tool = findCli(cfg.resources, cfg.userHome);
    if (!tool)
        return failure(kToolMissing);
    std::vector<std::string> args = argTexts(msg, "args").value_or(std::vector<std::string> {});
    if (args.empty() || !cliAllowed(args.front()))
        return failure(std::string(kNotAllowed) + (args.empty() ? std::string() : args.front()));
    if (auto refused = refusedArgument(args))
        return failure(std::string(kArgRefused) + *refused);

    struct Remembered {
        MonitorInterface* mon;
        std::string port;
        int64_t baud;
    };
    std::vector<Remembered> reopen;
    if (isUploadRequest(args)) {
        // Only the monitors on the upload's port are in its way; without a port the tool
        // picks one itself, and any of them may hold it.
        const auto port = uploadPort(args);
        for (const auto& mon : monitors) {
            // One reading, so the remembered port and rate belong to the same start.
            const auto status = mon->status();
            if (status.on && (!port || samePort(status.port, *port))) {
                reopen.push_back({ mon.get(), status.port, status.baud });
                mon->stop();
            }
        }
    }

    RunResult ran;
    if (stop && stop->requested()) {
        // Stopped while the monitor was closed for it: the tool never starts.
        ran.err.clear();
        ran.stopped = true;
    } else {
        ran = run(tool->string(), args, argNumber(msg, "timeout").value_or(kCliTimeout), cfg.WORK,
            RunControl {
                .cancel = cancel, .stop = stop, .onOutput = onOutput, .wholeOut = argBool(msg, "whole") == true });
    }
    // A tool that answers the stop by exiting with 0 still did not finish its work.
    const bool ok = ran.code == 0 && !ran.stopped && !ran.tooLarge;
    const bool tooLarge = ran.tooLarge;
    CommandResult result = runResultJson(std::move(ran));
    if (tooLarge)
        result["error"] = kOutputTooLarge;

    if (!reopen.empty()) {
        bool shuttingDown = false;
        if (cancel)
            shuttingDown = cancel->sleepFor(reopenDelay);
        else
            std::this_thread::sleep_for(reopenDelay);
        // At shutdown the monitor stays closed: the termination hook has stopped it for good.
        if (!shuttingDown) {
            for (const Remembered& r : reopen)
                r.mon->start(tool->string(), r.port, r.baud);
            result["monitorReopened"] = true;
        }
    }
    result["ok"] = ok;
    return result;
}

} // namespace

CommandResult cliCommand(const CommandEnv& env, CommandCall& call)
{
    OutputFn onOutput;
    if (argBool(call.msg, "stream") == true) {
        // Posted on this thread like the reply, so the pieces reach the page in order and before it.
        onOutput = [&call](const OutputPiece& piece) {
            call.post(outputScript(call.id(), piece.out, piece.err, piece.leftOut));
        };
    }
    // Held from here to the end of the call, so a stop that names this call finds it
    // from the moment it leaves the queue.
    std::optional<RunStop::Hold> hold;
    const std::string name = idText(call.id());
    if (env.cliRuns) {
        if (!env.cliRuns->start(name, hold))
            return call.noReply(); // withdrawn while it waited, and answered then
    } else if (env.cliStop) {
        hold.emplace(*env.cliStop, name);
    }
    std::vector<std::shared_ptr<MonitorInterface>> monitors;
    if (env.monitors) {
        for (auto& e : env.monitors->all())
            monitors.push_back(std::move(e.mon));
    } else {
        monitors.push_back(std::shared_ptr<MonitorInterface>(std::shared_ptr<void>(), &env.mon));
    }
    std::optional<MonitorSet::UploadHold> uploadHold;
    if (env.monitors && isUploadRequest(argTexts(call.msg, "args").value_or(std::vector<std::string> {})))
        uploadHold.emplace(*env.monitors);
    return runCli(call.msg, env.cfg, monitors, env.runCancel, env.monitorReopenDelay, env.cliStop, onOutput);
}

void cliQueued(const CommandEnv& env, CommandCall& call)
{
    if (env.cliRuns)
        env.cliRuns->queued(idText(call.id()), call.replier());
}

CommandResult cliStopCommand(const CommandEnv& env, CommandCall& call)
{
    // The run meant, by the id of its "cli" call; pages that name none stop whatever runs.
    std::optional<std::string> named;
    if (auto it = call.msg.find("run"); it != call.msg.end() && (it->is_string() || it->is_number()))
        named = idText(*it);
    bool stopped = false;
    if (!named)
        stopped = env.cliStop && env.cliStop->stop();
    else if (env.cliRuns)
        stopped = env.cliRuns->stop(*named);
    else
        stopped = env.cliStop && env.cliStop->stop(*named);
    if (!stopped)
        return failure(kNothingRunning);
    return CommandResult { { "ok", true } };
}

} // namespace mrv

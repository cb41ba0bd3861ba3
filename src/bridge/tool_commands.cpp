#include "bridge/tool_commands.h"

#include <algorithm>
#include <optional>
#include <thread>

#include "bridge/reply_text.h"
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

CommandResult cliCommand(const CommandEnv& env, CommandCall& call)
{
    OutputFn onOutput;
    if (argBool(call.msg, "stream") == true) {
        // Posted on this thread like the reply, so the pieces reach the page in order and before it.
        onOutput
            = [&call](std::string_view out, std::string_view err) { call.post(outputScript(call.id(), out, err)); };
    }
    std::vector<std::shared_ptr<MonitorInterface>> monitors;
    if (env.monitors) {
        for (auto& e : env.monitors->all())
            monitors.push_back(std::move(e.mon));
    } else {
        monitors.push_back(std::shared_ptr<MonitorInterface>(std::shared_ptr<void>(), &env.mon));
    }
    std::optional<MonitorSet::UploadHold> hold;
    if (env.monitors && isUploadRequest(argTexts(call.msg, "args").value_or(std::vector<std::string> {})))
        hold.emplace(*env.monitors);
    return cliCommand(call.msg, env.cfg, monitors, env.runCancel, kMonitorReopenDelay, env.cliStop, onOutput);
}

CommandResult cliStopCommand(const CommandEnv& env, CommandCall&)
{
    if (!env.cliStop || !env.cliStop->stop())
        return failure(kNothingRunning);
    return CommandResult { { "ok", true } };
}

CommandResult cliCommand(const BridgeMessage& msg, const Config& cfg, MonitorInterface& mon, const RunCancel* cancel,
    std::chrono::milliseconds reopenDelay, RunStop* stop, const OutputFn& onOutput)
{
    std::vector<std::shared_ptr<MonitorInterface>> one { std::shared_ptr<MonitorInterface>(
        std::shared_ptr<void>(), &mon) };
    return cliCommand(msg, cfg, one, cancel, reopenDelay, stop, onOutput);
}

CommandResult cliCommand(const BridgeMessage& msg, const Config& cfg,
    const std::vector<std::shared_ptr<MonitorInterface>>& monitors, const RunCancel* cancel,
    std::chrono::milliseconds reopenDelay, RunStop* stop, const OutputFn& onOutput)
{
    auto tool = findCli(cfg.resources, cfg.userHome);
    if (!tool)
        return failure(kToolMissing);
    std::vector<std::string> args = argTexts(msg, "args").value_or(std::vector<std::string> {});
    if (args.empty() || !cliAllowed(args.front()))
        return failure(std::string(kNotAllowed) + (args.empty() ? std::string() : args.front()));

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
    {
        std::optional<RunStop::Hold> hold;
        if (stop)
            hold.emplace(*stop);
        ran = run(tool->string(), args, argNumber(msg, "timeout").value_or(kCliTimeout), cfg.WORK,
            RunControl { .cancel = cancel, .stop = stop, .onOutput = onOutput });
    }
    CommandResult result = runResultJson(ran);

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
    // A tool that answers the stop by exiting with 0 still did not finish its work.
    result["ok"] = ran.code == 0 && !ran.stopped;
    return result;
}

} // namespace mrv

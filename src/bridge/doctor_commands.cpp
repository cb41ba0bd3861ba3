#include "bridge/doctor_commands.h"

#include "bridge/info_command.h"
#include "bridge/reply_text.h"
#include "tools/cli_locator.h"
#include "tools/process_runner.h"

namespace mrv {

namespace fs = std::filesystem;

ToolSource installedTool(const Config& cfg, const RunCancel* cancel)
{
    ToolSource source;
    source.find = [resources = cfg.resources, home = cfg.userHome] { return findCli(resources, home); };
    source.version = [cancel](const fs::path& tool) {
        return toolVersionText(
            run(tool.string(), { "version", "--json" }, kToolVersionTimeout, std::nullopt, cancel).out);
    };
    source.dataDir = cfg.userHome / ".arduino15";
    source.coreList = [cancel, work = cfg.WORK](const fs::path& tool) -> std::optional<std::string> {
        RunResult r = run(tool.string(), { "core", "list", "--format", "json" }, kToolVersionTimeout, work, cancel);
        if (!r.launched || r.timedOut || r.code != 0)
            return std::nullopt;
        return r.out;
    };
    return source;
}

VersionProbe toolVersionProbe(const RunCancel* cancel)
{
    return [cancel](const fs::path& program) -> std::optional<std::string> {
        RunResult r = run(program.string(), { "version", "--json" }, kToolVersionTimeout, std::nullopt, cancel);
        if (!r.launched || r.timedOut || r.code != 0)
            return std::nullopt;
        return r.out;
    };
}

fs::path cliInstallDir(const CommandEnv& env)
{
    return env.cliDir.empty() ? env.cfg.userHome / ".local" / "bin" : env.cliDir;
}

Doctor doctorFor(const CommandEnv& env)
{
    return Doctor(env.doctorPaths, installedTool(env.cfg, env.runCancel),
        env.doctorIdentity ? env.doctorIdentity() : Identity::current());
}

CommandResult doctorCommand(const CommandEnv& env, CommandCall& call)
{
    return doctorFor(env).report(argText(call.msg, "port"));
}

CommandResult getCliCommand(const CommandEnv& env, CommandCall& call)
{
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    if (ec)
        temp = "/tmp";
    CliInstaller installer(env.cliRelease, cliInstallDir(env), temp, machine(), toolVersionProbe(env.runCancel));
    return installer.getCli(
        [&call](const std::string& text) { call.post(outputScript(call.id(), text, "")); }, env.runCancel);
}

std::optional<std::string> monitorHint(const CommandEnv& env, const std::string& port)
{
    return doctorFor(env).hint(port);
}

} // namespace mrv

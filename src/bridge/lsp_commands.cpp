#include "bridge/lsp_commands.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "bridge/reply_text.h"
#include "bridge/tool_commands.h"
#include "lsp/clangd_setup.h"
#include "lsp/header_access.h"
#include "lsp/lsp_sessions.h"
#include "platform/child_process.h"
#include "tools/cli_locator.h"
#include "tools/process_runner.h"

namespace mrv {

namespace fs = std::filesystem;

namespace {

struct Sketch {
    fs::path folder;
    std::string fqbn;
};

/// The sketch folder and board of a message, or the refusal.
std::variant<Sketch, CommandResult> sketchArgs(const BridgeMessage& msg)
{
    std::string text = argText(msg, "sketch").value_or("");
    fs::path folder = fs::path(text).lexically_normal();
    if (folder.has_filename() == false)
        folder = folder.parent_path();
    std::error_code ec;
    if (!folder.is_absolute() || !fs::is_regular_file(folder / (folder.filename().string() + ".ino"), ec))
        return failure(std::string(kBadSketch) + text);
    std::string fqbn = argText(msg, "fqbn").value_or("");
    if (!validFqbn(fqbn))
        return failure(std::string(kBadBoard) + fqbn);
    return Sketch { folder, fqbn };
}

std::string readText(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// Runs the database step; the generated sketch's path and text, or the refusal.
CommandResult database(const CommandEnv& env, const Sketch& sketch, fs::path& dir)
{
    auto tool = findCli(env.cfg.resources, env.cfg.userHome);
    if (!tool)
        return failure(kToolMissing);
    dir = databaseDir(env.lsp->cacheRoot(), sketch.folder, sketch.fqbn);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return failure(std::string(kDatabaseFailed) + ec.message());
    RunResult ran = run(tool->string(), databaseArgs(sketch.fqbn, dir, sketch.folder), kDatabaseTimeout,
        env.cfg.WORK.empty() ? std::optional<fs::path>() : std::optional<fs::path>(env.cfg.WORK),
        RunControl { .cancel = env.runCancel });
    fs::path cpp = dir / "sketch" / (sketch.folder.filename().string() + ".ino.cpp");
    if (ran.code != 0 || !fs::is_regular_file(cpp, ec) || !fs::is_regular_file(dir / "compile_commands.json", ec)) {
        std::string why = ran.err.empty() ? ran.out : ran.err;
        if (why.size() > 2000)
            why = why.substr(why.size() - 2000);
        return failure(std::string(kDatabaseFailed) + why);
    }
    writeFormatStyle(sketch.folder, dir);
    return CommandResult { { "ok", true }, { "cppPath", cpp.string() }, { "cpp", readText(cpp) } };
}

} // namespace

std::string lspScript(int64_t session, const std::optional<std::string>& json)
{
    return "window.__mrvLsp && __mrvLsp(" + std::to_string(session) + "," + (json ? js(*json) : "null") + ")";
}

std::string serverName(std::string_view versionOutput)
{
    std::string_view line = versionOutput.substr(0, versionOutput.find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.remove_suffix(1);
    return std::string(line);
}

CommandResult lspStartCommand(const CommandEnv& env, CommandCall& call)
{
    if (!env.lsp)
        return failure(kNoCodeHelp);
    auto args = sketchArgs(call.msg);
    if (auto* refused = std::get_if<CommandResult>(&args))
        return *refused;
    const Sketch& sketch = std::get<Sketch>(args);
    auto clangd = findClangd(env.lsp->searchPath());
    if (!clangd)
        return failure(kNoClangd);

    fs::path dir;
    CommandResult result = database(env, sketch, dir);
    if (result.value("ok", false) != true)
        return result;

    RunResult version = run(clangd->string(), { "--version" }, 10);
    LspLaunch launch { .exe = clangd->string(),
        .args = clangdArgs(dir, databaseCompilers(dir)),
        .cwd = sketch.folder,
        .env = environWithPath(std::string(kChildPath)) };
    auto post = [poster = call.poster()](
                    int64_t session, std::optional<std::string> json) { poster(lspScript(session, json)); };
    auto started = env.lsp->start(sketch.folder, std::move(launch), std::move(post));
    if (auto* error = std::get_if<std::string>(&started))
        return failure(std::string(kLspRefused) + *error);
    result["session"] = std::get<int64_t>(started);
    result["dir"] = dir.string();
    result["server"] = serverName(version.out);
    return result;
}

CommandResult lspDbCommand(const CommandEnv& env, CommandCall& call)
{
    if (!env.lsp)
        return failure(kNoCodeHelp);
    auto args = sketchArgs(call.msg);
    if (auto* refused = std::get_if<CommandResult>(&args))
        return *refused;
    fs::path dir;
    return database(env, std::get<Sketch>(args), dir);
}

CommandResult lspSendCommand(const CommandEnv& env, CommandCall& call)
{
    if (!env.lsp)
        return failure(kNoCodeHelp);
    auto session = argInt(call.msg, "session");
    auto text = argText(call.msg, "text");
    if (!session || !text)
        return failure(kNoSession);
    if (text->size() > kLspMaxMessage)
        return failure(kLspTooLarge);
    if (!env.lsp->session(*session))
        return failure(kNoSession);
    if (auto error = env.lsp->send(*session, std::move(*text)))
        return failure(std::string(kLspRefused) + *error);
    return CommandResult { { "ok", true } };
}

CommandResult lspFindCommand(const CommandEnv& env, CommandCall&)
{
    if (!env.lsp)
        return failure(kNoCodeHelp);
    auto clangd = findClangd(env.lsp->searchPath());
    if (!clangd)
        return CommandResult { { "ok", true }, { "found", false } };
    RunResult version = run(clangd->string(), { "--version" }, 10);
    return CommandResult { { "ok", true }, { "found", true }, { "path", clangd->string() },
        { "server", serverName(version.out) } };
}

CommandResult lspHeaderCommand(const CommandEnv& env, CommandCall& call)
{
    if (!env.lsp)
        return failure(kNoCodeHelp);
    auto args = sketchArgs(call.msg);
    if (auto* refused = std::get_if<CommandResult>(&args))
        return *refused;
    const Sketch& sketch = std::get<Sketch>(args);
    std::string path = argText(call.msg, "path").value_or("");
    // The folders come from the database the tool wrote for this sketch and board: the
    // page can name no folder of its own, and nothing outside them is read.
    fs::path dir = databaseDir(env.lsp->cacheRoot(), sketch.folder, sketch.fqbn);
    auto header = readableHeader(databaseIncludeDirs(dir), path);
    if (!header)
        return failure(std::string(kHeaderRefused) + path);
    return CommandResult { { "ok", true }, { "path", header->string() }, { "text", readText(*header) } };
}

CommandResult lspStopCommand(const CommandEnv& env, CommandCall& call)
{
    if (!env.lsp)
        return failure(kNoCodeHelp);
    auto session = argInt(call.msg, "session");
    if (!session || !env.lsp->stop(*session))
        return failure(kNoSession);
    return CommandResult { { "ok", true } };
}

} // namespace mrv

#include "bridge/monitor_commands.h"

#include <fcntl.h>
#include <time.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <thread>
#include <variant>

#include "bridge/doctor_commands.h"
#include "monitor/monitor.h"
#include "monitor/monitor_set.h"
#include "monitor/paced_sender.h"
#include "monitor/serial_bytes.h"
#include "monitor/serial_log.h"
#include "platform/dir_fd.h"
#include "platform/port_identity.h"
#include "tools/cli_locator.h"
#include "tools/safe_path.h"

namespace mrv {

namespace {

std::string monitorId(const CommandCall& call)
{
    // Not "id": every message's "id" is the bridge's own, for its reply.
    return argText(call.msg, "monitor").value_or("");
}

/// The monitor a call means: its "id", or the main one; null when that id has none.
std::shared_ptr<MonitorInterface> chosen(const CommandEnv& env, const std::string& id)
{
    if (env.monitors)
        return env.monitors->find(id);
    if (id.empty())
        return std::shared_ptr<MonitorInterface>(std::shared_ptr<void>(), &env.mon);
    return nullptr;
}

/// The id echoed back, so a page with several monitors can tell the replies apart.
void addId(CommandResult& result, const std::string& id)
{
    if (!id.empty())
        result["monitor"] = id;
}

Json logState(const SerialLog& log)
{
    auto s = log.state();
    return Json { { "path", s.name }, { "bytes", s.bytes }, { "full", s.full } };
}

/// "serial-YYYYMMDD-HHMMSS" in local time.
std::string logStem()
{
    time_t now = ::time(nullptr);
    struct tm local { };
    localtime_r(&now, &local);
    char stem[96];
    std::snprintf(stem, sizeof stem, "serial-%04d%02d%02d-%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
        local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return stem;
}

/// A new log file in the page's folder `dir` of the work folder, opened below it without
/// following links, never replacing a file that is there.
std::variant<std::shared_ptr<SerialLog>, std::string> openLog(
    const Config& cfg, const std::string& dir, uint64_t limit, bool stamps)
{
    auto location = safePath(dir, cfg.WORK);
    auto rel = location ? relativeInside(cfg.WORK, *location) : std::nullopt;
    if (!rel)
        return std::string(kLogFolder);
    UniqueFd work(::open(cfg.WORK.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    UniqueFd folder;
    if (!work || openBeneath(work.get(), *rel, O_RDONLY | O_DIRECTORY, folder) != 0)
        return std::string(kLogFolder);
    const std::string stem = logStem();
    for (int n = 1; n < 100; ++n) {
        std::string name = stem + (n == 1 ? "" : "-" + std::to_string(n)) + ".txt";
        UniqueFd fd(::openat(
            folder.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_APPEND, 0666));
        if (fd) {
            std::string pagePath = rel->empty() ? name : *rel + "/" + name;
            return std::make_shared<SerialLog>(std::move(fd), pagePath, limit, stamps);
        }
        if (errno != EEXIST)
            break;
    }
    return std::string(kLogFolder);
}

/// The monitor of `id` is closed: looks for its board if it follows one, and reopens the
/// monitor where the board is. True while still following; `moved` is set when the board
/// was found on another port.
bool followBoard(const CommandEnv& env, const std::string& id, MonitorInterface& mon, Json& moved)
{
    auto follow = env.monitors->follow(id);
    if (!follow)
        return false;
    // An upload closed it and reopens it itself.
    if (env.monitors->uploading())
        return true;
    const auto now = std::chrono::steady_clock::now();
    if (follow->lostAt == std::chrono::steady_clock::time_point {})
        follow->lostAt = now;
    if (now - follow->lostAt > kFollowFor) {
        env.monitors->setFollow(id, std::nullopt);
        return false;
    }
    if (now - follow->lastTry >= kFollowRetry) {
        follow->lastTry = now;
        auto port = findPort(env.sysRoot, env.devRoot, follow->board, follow->port);
        auto tool = findCli(env.cfg.resources, env.cfg.userHome);
        if (port && tool && !env.monitors->holderOf(*port, id) && !mon.start(tool->string(), *port, follow->baud)) {
            if (!samePort(*port, follow->port))
                moved = Json { { "from", follow->port }, { "to", *port } };
            follow->port = *port;
            follow->lostAt = {};
        }
    }
    env.monitors->setFollow(id, follow);
    return true;
}

Json sendingState(const PacedSender& sender)
{
    auto p = sender.progress();
    return Json { { "sent", p.sent }, { "total", p.total }, { "running", p.running }, { "failed", p.failed } };
}

/// The bytes of the page's file `path` in the work folder, read below it without following
/// links; an error text when it cannot be read or is too big.
std::variant<std::string, std::string_view> readWorkFile(const Config& cfg, const std::string& path)
{
    auto location = safePath(path, cfg.WORK);
    auto rel = location ? relativeInside(cfg.WORK, *location) : std::nullopt;
    UniqueFd work(::open(cfg.WORK.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    UniqueFd file;
    if (!rel || rel->empty() || !work || openBeneath(work.get(), *rel, O_RDONLY, file) != 0)
        return kNoFileToSend;
    std::string bytes;
    char chunk[65536];
    for (;;) {
        ssize_t n = ::read(file.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return kNoFileToSend;
        if (n == 0)
            break;
        if (bytes.size() + static_cast<size_t>(n) > kMaxSendFile)
            return kFileTooBig;
        bytes.append(chunk, static_cast<size_t>(n));
    }
    return bytes;
}

} // namespace

CommandResult monStartCommand(const CommandEnv& env, CommandCall& call)
{
    auto tool = findCli(env.cfg.resources, env.cfg.userHome);
    if (!tool)
        return failure(kNoTool);
    auto port = argText(call.msg, "port");
    if (!port || !port->starts_with("/dev/"))
        return failure(kNeedPort);
    int64_t baud = argInt(call.msg, "baud").value_or(MonitorInterface::kDefaultBaud);
    const std::string id = monitorId(call);
    if (id.size() > kMaxMonitorId || (!id.empty() && !env.monitors))
        return failure(kNoSuchMonitor);

    std::shared_ptr<MonitorInterface> mon;
    if (env.monitors) {
        // One port, one reader: a second monitor on it would share out the board's bytes.
        if (env.monitors->holderOf(*port, id))
            return failure(kPortHeld);
        auto existing = env.monitors->find(id);
        bool alreadyOn = existing && existing->on();
        if (!alreadyOn && env.monitors->onBesides(id) >= MonitorSet::kMaxOn)
            return failure(kTooManyMonitors);
        mon = env.monitors->obtain(id);
        if (!mon)
            return failure(kTooManyMonitors);
    } else {
        mon = chosen(env, id);
    }

    // A failed start also says which doctor check explains it, when one does.
    auto withHint = [&](CommandResult result) {
        if (auto hint = monitorHint(env, *port))
            result["hint"] = *hint;
        return result;
    };
    if (env.monitors)
        env.monitors->setFollow(id, std::nullopt); // whatever it followed before is left behind
    if (auto error = mon->start(tool->string(), *port, baud))
        return withHint(failure(*error));
    if (env.monitors) {
        // A board on USB is followed when it comes back on another port.
        auto board = portIdentity(env.sysRoot, *port);
        env.monitors->setFollow(
            id, board ? std::optional<MonitorSet::Follow>(MonitorSet::Follow { *board, *port, baud }) : std::nullopt);
    }
    std::this_thread::sleep_for(kMonitorSettle);
    MonitorInterface::Status status = mon->status();
    CommandResult result { { "ok", status.on }, { "port", *port }, { "baud", status.baud },
        { "text", mon->read(false) }, { "error", status.on ? std::string() : std::string(kClosedAtOnce) } };
    addId(result, id);
    return status.on ? result : withHint(std::move(result));
}

CommandResult monReadCommand(const CommandEnv& env, CommandCall& call)
{
    const std::string id = monitorId(call);
    auto mon = chosen(env, id);
    if (!mon)
        return failure(kNoSuchMonitor);
    bool all = argBool(call.msg, "all").value_or(false);
    // One reading of the state: "cli" may stop and reopen the monitor meanwhile.
    MonitorInterface::Status status = mon->status();
    Json moved;
    bool following = false;
    if (!status.on && env.monitors) {
        // What the closed run printed last comes before anything of a reopened one.
        std::string last = mon->read(all);
        following = followBoard(env, id, *mon, moved);
        status = mon->status();
        CommandResult result { { "ok", true }, { "on", status.on }, { "port", status.port }, { "baud", status.baud },
            { "text", last } };
        if (following && !status.on)
            result["following"] = true;
        if (!moved.is_null())
            result["moved"] = moved;
        addId(result, id);
        if (auto log = mon->log())
            result["log"] = logState(*log);
        if (auto sender = env.monitors->sender(id))
            result["sending"] = sendingState(*sender);
        return result;
    }
    CommandResult result { { "ok", true }, { "on", status.on }, { "port", status.port }, { "baud", status.baud },
        { "text", mon->read(all) } };
    addId(result, id);
    if (auto log = mon->log())
        result["log"] = logState(*log);
    if (auto sender = env.monitors ? env.monitors->sender(id) : nullptr)
        result["sending"] = sendingState(*sender);
    return result;
}

CommandResult monSendCommand(const CommandEnv& env, CommandCall& call)
{
    auto mon = chosen(env, monitorId(call));
    if (!mon)
        return CommandResult { { "ok", false }, { "on", false } };
    // The line ending the board expects: one of the four that serial monitors offer;
    // absent, or anything else, is the line feed.
    std::string end = "\n";
    if (auto e = argText(call.msg, "end"); e && (*e == "" || *e == "\r" || *e == "\r\n"))
        end = *e;
    std::string text = argText(call.msg, "text").value_or("");
    if (auto hex = argText(call.msg, "hex")) {
        // Bytes written as hex go out exactly as written, with no line ending.
        auto bytes = parseHexBytes(*hex);
        if (!bytes)
            return failure(kBadHex);
        text = std::move(*bytes);
        end.clear();
    } else if (argBool(call.msg, "escapes") == true) {
        auto bytes = unescapeText(text);
        if (!bytes)
            return failure(kBadEscape);
        text = std::move(*bytes);
    }
    bool sent = mon->send(text, end);
    return CommandResult { { "ok", sent }, { "on", mon->on() } };
}

CommandResult monStopCommand(const CommandEnv& env, CommandCall& call)
{
    const std::string id = monitorId(call);
    if (env.monitors)
        env.monitors->setFollow(id, std::nullopt);
    if (auto mon = chosen(env, id))
        mon->stop();
    return CommandResult { { "ok", true } };
}

CommandResult monLogCommand(const CommandEnv& env, CommandCall& call)
{
    auto mon = chosen(env, monitorId(call));
    if (!mon)
        return failure(kNoSuchMonitor);
    auto on = argBool(call.msg, "on");
    // A log that reached its limit gives way to a new file when logging is asked for again.
    if (on == true && (!mon->log() || mon->log()->state().full)) {
        uint64_t limit = SerialLog::kDefaultLimit;
        if (auto asked = argInt(call.msg, "limit"); asked && *asked > 0)
            limit = static_cast<uint64_t>(*asked);
        auto opened = openLog(
            env.cfg, argText(call.msg, "dir").value_or(""), limit, argBool(call.msg, "stamps").value_or(false));
        if (auto* error = std::get_if<std::string>(&opened))
            return failure(*error);
        mon->setLog(std::get<std::shared_ptr<SerialLog>>(opened));
    }
    auto log = mon->log();
    if (on == false && log)
        mon->setLog(nullptr);
    CommandResult result { { "ok", true }, { "on", on != false && log != nullptr } };
    if (log)
        result.update(logState(*log));
    return result;
}

CommandResult monSendFileCommand(const CommandEnv& env, CommandCall& call)
{
    const std::string id = monitorId(call);
    auto mon = chosen(env, id);
    if (!mon || !env.monitors)
        return failure(kNoSuchMonitor);
    if (argBool(call.msg, "stop") == true) {
        auto sender = env.monitors->sender(id);
        if (sender)
            sender->stop();
        CommandResult result { { "ok", true } };
        if (sender)
            result.update(sendingState(*sender));
        return result;
    }
    auto read = readWorkFile(env.cfg, argText(call.msg, "path").value_or(""));
    if (auto* error = std::get_if<std::string_view>(&read))
        return failure(*error);
    if (!mon->on())
        return CommandResult { { "ok", false }, { "on", false } };
    int64_t rate = argInt(call.msg, "rate").value_or(1000);
    auto sender = std::make_shared<PacedSender>(
        mon, std::move(std::get<std::string>(read)), static_cast<size_t>(std::clamp<int64_t>(rate, 1, 10000000)));
    env.monitors->setSender(id, sender);
    CommandResult result { { "ok", true } };
    result.update(sendingState(*sender));
    return result;
}

CommandResult monListCommand(const CommandEnv& env, CommandCall&)
{
    Json list = Json::array();
    auto add = [&](const std::string& id, const MonitorInterface& mon) {
        auto s = mon.status();
        auto log = mon.log();
        list.push_back({ { "monitor", id }, { "port", s.port }, { "baud", s.baud }, { "on", s.on },
            { "log", log ? Json(log->state().name) : Json(nullptr) } });
    };
    if (env.monitors) {
        for (const auto& e : env.monitors->all())
            add(e.id, *e.mon);
    } else {
        add("", env.mon);
    }
    return CommandResult { { "ok", true }, { "monitors", std::move(list) } };
}

} // namespace mrv

#pragma once

// The command "cli": runs the board tool with the page's arguments, for allowed
// subcommands only, and keeps the serial monitor out of an upload's way.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/config.h"
#include "bridge/command.h"
#include "tools/cli_locator.h"
#include "tools/process_runner.h"

namespace mrv {

inline constexpr std::string_view kToolMissing = "아두이노 도구(arduino-cli)가 아직 없어요 — 첫 설정 4단계";
inline constexpr std::string_view kNotAllowed = "이 명령은 허락 안 됨: ";
inline constexpr double kCliTimeout = 900;
/// Pause between the end of an upload and reopening the monitor it closed.
inline constexpr std::chrono::milliseconds kMonitorReopenDelay { 1000 };

/// True for a run that needs the board's serial port: "upload", or "compile" with a whole
/// "--upload" or "-u" element.
bool isUploadRequest(const std::vector<std::string>& args);

/// "cli" against any monitor with the Monitor's interface (on, port, baud, stop, start).
/// `cancel` ends the run at shutdown, and then the monitor is not reopened.
template <class Mon>
CommandResult cliCommand(const BridgeMessage& msg, const Config& cfg, Mon& mon, const RunCancel* cancel,
    std::chrono::milliseconds reopenDelay = kMonitorReopenDelay)
{
    auto tool = findCli(cfg.resources, cfg.userHome);
    if (!tool)
        return failure(kToolMissing);
    std::vector<std::string> args = argTexts(msg, "args").value_or(std::vector<std::string> {});
    if (args.empty() || !cliAllowed(args.front()))
        return failure(std::string(kNotAllowed) + (args.empty() ? std::string() : args.front()));

    struct Remembered {
        std::string port;
        int64_t baud;
    };
    std::optional<Remembered> reopen;
    if (isUploadRequest(args) && mon.on()) {
        reopen = Remembered { mon.port(), mon.baud() };
        mon.stop();
    }

    CommandResult result = run(tool->string(), args, argNumber(msg, "timeout").value_or(kCliTimeout), cfg.WORK, cancel);

    if (reopen) {
        bool shuttingDown = false;
        if (cancel)
            shuttingDown = cancel->sleepFor(reopenDelay);
        else
            std::this_thread::sleep_for(reopenDelay);
        // At shutdown the monitor stays closed: the termination hook has stopped it for good.
        if (!shuttingDown) {
            mon.start(tool->string(), reopen->port, reopen->baud);
            result["monitorReopened"] = true;
        }
    }
    auto code = result.find("code");
    result["ok"] = code != result.end() && code->is_number_integer() && code->template get<int64_t>() == 0;
    return result;
}

} // namespace mrv

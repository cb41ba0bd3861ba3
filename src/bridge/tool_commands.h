#pragma once

// The command "cli": runs the board tool with the page's arguments, for allowed
// subcommands only, and keeps the serial monitor out of an upload's way.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/command_call.h"
#include "tools/process_runner.h"

namespace mrv {

/// The tool subcommands the page may run: exact, case-sensitive.
inline constexpr std::array<std::string_view, 11> CLI_OK
    = { "version", "core", "board", "compile", "upload", "lib", "config", "sketch", "outdated", "update", "cache" };

bool cliAllowed(std::string_view subcommand);

inline constexpr std::string_view kToolMissing = "아두이노 도구(arduino-cli)가 아직 없어요 — 첫 설정 4단계";
inline constexpr std::string_view kNotAllowed = "이 명령은 허락 안 됨: ";
inline constexpr std::string_view kNothingRunning = "실행 중인 작업이 없어요";
inline constexpr std::string_view kArgRefused = "도구 설정을 바꾸는 인자는 허락 안 됨: ";
inline constexpr std::string_view kOutputTooLarge = "출력이 너무 커요";
inline constexpr double kCliTimeout = 900;

/// True for a run that needs the board's serial port: "upload", or "compile" with a whole
/// "--upload" or "-u" element.
bool isUploadRequest(const std::vector<std::string>& args);

/// The first argument that would let the page change how the tool runs programs or where it
/// keeps its files: a `--build-property`/`--build-properties` key starting with "recipe." or
/// "tools.", `--config-file`, `--config-dir`, `--log-file` (as "--flag value" or
/// "--flag=value"), or a `config` subcommand other than dump and get that is not about
/// board_manager.additional_urls, network.proxy or locale. Nothing when all may pass.
std::optional<std::string> refusedArgument(const std::vector<std::string>& args);
/// The port an upload names ("-p PORT", "--port PORT", "--port=PORT"), if it names one.
std::optional<std::string> uploadPort(const std::vector<std::string>& args);

/// A run's outcome as the page sees it: "code", "out", "err", "ms" and "timeout" when
/// the child was started, and "stopped" true when a stop ended it.
CommandResult runResultJson(const RunResult& run);
/// The same, taking the run's texts rather than copying them.
CommandResult runResultJson(RunResult&& run);

/// The table's row "cli". With "stream" true the tool's output also goes to the page while
/// it runs (__mrvOut), before the reply. With "whole" true "out" is the tool's whole
/// standard output (up to kWholeOutputBytes, else "ok" false and kOutputTooLarge) instead
/// of its last kMaxOutputChars characters. An upload closes the running monitors in its
/// way (with a port named, only the monitors on that port) and reopens them
/// `env.monitorReopenDelay` after the tool ends, unless `env.runCancel` was cancelled
/// meanwhile. The run holds `env.cliStop` (through `env.cliRuns` when there is one), so
/// "cliStop" can end it; a stop that comes before the tool starts keeps it from starting.
CommandResult cliCommand(const CommandEnv& env, CommandCall& call);
/// The table's row's queue hook: notes the waiting call, so that a stop can withdraw it.
void cliQueued(const CommandEnv& env, CommandCall& call);

/// The table's row "cliStop": ends the tool that "cli" runs now, as its time limit would;
/// that run's reply then says "stopped". With "run", the id of a "cli" call, only that
/// call is stopped while it runs, or taken off the queue while it waits. Refuses when it
/// finds nothing to stop.
CommandResult cliStopCommand(const CommandEnv& env, CommandCall& call);

} // namespace mrv

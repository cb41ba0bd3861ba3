#pragma once

// The serial monitor commands: "monStart", "monRead", "monSend", "monStop", "monList".
// Each takes an optional "monitor" naming one of several monitors; without it (or with "")
// a call means the main monitor, as for a page that watches one port.

#include <chrono>
#include <string_view>

#include "bridge/command_call.h"

namespace mrv {

inline constexpr std::string_view kNoTool = "아두이노 도구가 없어요";
inline constexpr std::string_view kNeedPort = "port 필요 (예: /dev/cu.usbmodem1101)";
inline constexpr std::string_view kClosedAtOnce
    = "시리얼이 바로 닫혔어요 — 포트가 바쁘거나(다른 프로그램) 이름이 틀렸어요";
/// The tool ends by itself soon after the start when it cannot open the port; whether it
/// still runs after this long tells a good start from a refused one.
inline constexpr std::chrono::milliseconds kMonitorSettle { 800 };
/// How long a monitor whose board went away looks for it to come back (on its port or
/// another), and how often it tries to open the port it finds.
inline constexpr std::chrono::seconds kFollowFor { 30 };
inline constexpr std::chrono::milliseconds kFollowRetry { 300 };
inline constexpr std::string_view kTooManyMonitors = "모니터는 한 번에 4개까지 열 수 있어요";
inline constexpr std::string_view kPortHeld = "이 포트는 다른 모니터가 이미 열고 있어요";
inline constexpr std::string_view kNoSuchMonitor = "그런 모니터가 없어요";
/// Longest id a page may give a monitor (in bytes).
inline constexpr size_t kMaxMonitorId = 64;

CommandResult monStartCommand(const CommandEnv& env, CommandCall& call);
/// "monRead". A monitor opened on a USB board that has gone away looks for the board for a
/// while: the reply then has "following" true, and once the board is found on another
/// port and the monitor reopened there (same rate), "moved" {"from", "to"}.
CommandResult monReadCommand(const CommandEnv& env, CommandCall& call);
CommandResult monSendCommand(const CommandEnv& env, CommandCall& call);
CommandResult monStopCommand(const CommandEnv& env, CommandCall& call);
inline constexpr std::string_view kBadHex = "16진수로 읽을 수 없어요 (예: 01 A0 FF)";
inline constexpr std::string_view kBadEscape = "이스케이프를 읽을 수 없어요 (\\r \\n \\x1b \\0 …)";
inline constexpr std::string_view kLogFolder = "기록할 폴더를 열 수 없어요";

/// "monLog": with "on" true starts writing all the monitor receives (and, marked, sends)
/// to a new file `serial-YYYYMMDD-HHMMSS.txt` in the folder "dir" of the work folder,
/// until "limit" bytes (default 100 MB); "stamps" true puts the time before each line.
/// "on" false ends it. Without "on" it only reports. The reply: "ok", "on", and while a
/// file exists "path" (as the page names it), "bytes" and "full".
CommandResult monLogCommand(const CommandEnv& env, CommandCall& call);
inline constexpr std::string_view kNoFileToSend = "보낼 파일을 열 수 없어요";
inline constexpr std::string_view kFileTooBig = "보낼 파일이 너무 커요 (16 MB까지)";
/// Largest file "monSendFile" sends.
inline constexpr size_t kMaxSendFile = 16 * 1024 * 1024;
/// "monSendFile": sends the file "path" of the work folder to the monitor at "rate" bytes a
/// second (default 1,000), in the background; "stop" true ends a sending. The reply, like
/// "sending" in "monRead": "sent", "total", "running", "failed".
CommandResult monSendFileCommand(const CommandEnv& env, CommandCall& call);
/// Every monitor: "monitors", a list of {monitor, port, baud, on, log}, the main one first.
CommandResult monListCommand(const CommandEnv& env, CommandCall& call);

} // namespace mrv

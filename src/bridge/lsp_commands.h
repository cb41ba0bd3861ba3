#pragma once

// The commands of code help: a language server per sketch, fed with the tool's
// compilation database, spoken to by the page in the server's own protocol.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/command_call.h"

namespace mrv {

inline constexpr std::string_view kNoCodeHelp = "코드 도우미를 쓸 수 없어요";
inline constexpr std::string_view kNoClangd = "clangd가 없어요 — 터미널에서 sudo apt install clangd";
inline constexpr std::string_view kBadSketch = "스케치 폴더가 아니에요: ";
inline constexpr std::string_view kBadBoard = "보드 이름(FQBN)이 올바르지 않아요: ";
inline constexpr std::string_view kDatabaseFailed = "코드 도우미 준비에 실패했어요: ";
inline constexpr std::string_view kNoSession = "코드 도우미 세션이 없어요";
inline constexpr std::string_view kLspTooLarge = "메시지가 너무 커요 (16 MiB 넘음)";
inline constexpr std::string_view kHeaderRefused = "이 파일은 열 수 없어요 (스케치의 포함 폴더 밖): ";
inline constexpr std::string_view kLspRefused = "코드 도우미에 보내지 못했어요: ";
/// The database step takes about 0.2 s; this bounds a tool that hangs.
inline constexpr double kDatabaseTimeout = 120;

/// The script that hands one server message (or its end, as null) to the page.
std::string lspScript(int64_t session, const std::optional<std::string>& json);

/// The server's name and version from the first line of its --version output.
std::string serverName(std::string_view versionOutput);

/// "lspStart" {sketch, fqbn}: the database step, then a server for the sketch (ending
/// the one it had). Answers "session", "dir", "cppPath", "cpp" (the generated file) and "server".
CommandResult lspStartCommand(const CommandEnv& env, CommandCall& call);
/// "lspDb" {sketch, fqbn}: the database step again; answers "cppPath" and "cpp".
CommandResult lspDbCommand(const CommandEnv& env, CommandCall& call);
/// "lspSend" {session, text}: one message for the server, in the order sent.
CommandResult lspSendCommand(const CommandEnv& env, CommandCall& call);
/// "lspFind": whether a server can be found; answers "found", and "path" and "server" when it is.
CommandResult lspFindCommand(const CommandEnv& env, CommandCall& call);
/// "lspHeader" {sketch, fqbn, path}: the text of a core or library file the server named,
/// read-only; only files under the include folders of the sketch's database are read.
/// Answers "path" (made canonical) and "text".
CommandResult lspHeaderCommand(const CommandEnv& env, CommandCall& call);
/// "lspStop" {session}: ends the server.
CommandResult lspStopCommand(const CommandEnv& env, CommandCall& call);

} // namespace mrv

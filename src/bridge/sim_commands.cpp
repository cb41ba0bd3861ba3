/*
 * Checks the arguments of simulator commands, passes them to the SimHost that env may hold and
 * turns its answers into results. Start, load and state end in the same status reply; reset, pin
 * and analog are text commands handed to the host's send, answered with a bare "ok". Arguments are
 * refused before the host is touched, and each handler tests env.sim before using it, since it can
 * be null.
 */
#include "bridge/sim_commands.h"

#include "bridge/command_env.h"
#include "sim/sim_host.h"

#include <sys/stat.h>

#include <filesystem>

namespace mrv {
namespace {

const char* kNoSim = "시뮬레이터를 쓸 수 없어요";
const char* kOff = "시뮬레이터가 꺼져 있어요";

/// The refusal of a firmware, in words, from the simulator's answer.
std::string loadRefusal(const nlohmann::json& answer)
{
    // The answer has to be a JSON object, since value() throws on other kinds; a missing key reads
    // as empty text and so ends at the last message.
    std::string code = answer.value("code", "");
    std::string detail = answer.value("detail", "");
    if (code == "chip")
        return "이 펌웨어는 다른 칩(" + detail
            + ")용이에요 — 시뮬레이터는 ATmega328P(Uno·Nano·Pro Mini 16 MHz)만 돌려요";
    if (code == "size")
        return "펌웨어가 ATmega328P의 32KB 플래시에 들어가지 않아요";
    if (code == "format")
        return "펌웨어 파일(.hex/.elf)을 읽을 수 없어요";
    if (code == "open")
        return "펌웨어 파일을 열 수 없어요";
    if (code == "off")
        return kOff;
    return "시뮬레이터가 응답하지 않아요";
}

CommandResult statusResult(const SimHost::Status& s)
{
    return CommandResult { { "ok", true }, { "on", s.on }, { "board", s.board }, { "port", s.port },
        { "label", kSimPortLabel }, { "speed", s.speed }, { "pins", s.pins }, { "crash", s.crash } };
}

} // namespace

CommandResult simStartCommand(const CommandEnv& env, CommandCall& call)
{
    if (!env.sim)
        return failure(kNoSim);
    auto board = argText(call.msg, "board");
    if (!board || !SimHost::boardFits(*board))
        return failure("시뮬레이터는 Uno·Nano·Pro Mini(16 MHz) 보드만 돌려요");
    if (auto error = env.sim->start(*board))
        return failure(*error);
    return statusResult(env.sim->status());
}

CommandResult simLoadCommand(const CommandEnv& env, CommandCall& call)
{
    if (!env.sim)
        return failure(kNoSim);
    // Only a build's output: a regular .hex or .elf file named by its full path.
    auto path = argText(call.msg, "path");
    // A missing path becomes an empty one here, so the test below can look at p either way.
    std::filesystem::path p = path ? std::filesystem::path(*path) : std::filesystem::path();
    std::error_code ec;
    // The extension match is case-sensitive, so "/tmp/a.HEX" is refused. With ec, a failed file
    // lookup counts as not a regular file instead of throwing.
    if (!path || !p.is_absolute() || path->find('\n') != std::string::npos
        || (p.extension() != ".hex" && p.extension() != ".elf") || !std::filesystem::is_regular_file(p, ec))
        return failure("펌웨어 파일(.hex/.elf)의 전체 경로가 필요해요");
    // Null means the firmware was taken; anything else is a refusal, whose code goes back beside
    // the words.
    nlohmann::json answer = env.sim->load(p);
    if (!answer.is_null())
        return CommandResult { { "ok", false }, { "error", loadRefusal(answer) },
            { "code", answer.value("code", "") } };
    return statusResult(env.sim->status());
}

CommandResult simResetCommand(const CommandEnv& env, CommandCall&)
{
    // A missing host and a send that fails get the same answer.
    if (!env.sim || !env.sim->send("reset"))
        return failure(kOff);
    return CommandResult { { "ok", true } };
}

CommandResult simPinCommand(const CommandEnv& env, CommandCall& call)
{
    auto pin = argInt(call.msg, "pin");
    auto drive = argText(call.msg, "drive");
    if (!pin || *pin < 0 || *pin > 19 || !drive || (*drive != "low" && *drive != "high" && *drive != "none"))
        return failure("pin 0-19, drive \"low\"·\"high\"·\"none\" 필요");
    // Pin 13 with drive "low" is sent as "pin 13 0"; "none" becomes "z".
    std::string level = *drive == "low" ? "0" : *drive == "high" ? "1" : "z";
    if (!env.sim || !env.sim->send("pin " + std::to_string(*pin) + " " + level))
        return failure(kOff);
    return CommandResult { { "ok", true } };
}

CommandResult simAnalogCommand(const CommandEnv& env, CommandCall& call)
{
    auto channel = argInt(call.msg, "channel");
    auto mv = argInt(call.msg, "mv");
    if (!channel || *channel < 0 || *channel > 5 || !mv || *mv < 0 || *mv > 5000)
        return failure("channel 0-5, mv 0-5000 필요");
    if (!env.sim || !env.sim->send("analog " + std::to_string(*channel) + " " + std::to_string(*mv)))
        return failure(kOff);
    return CommandResult { { "ok", true } };
}

CommandResult simStopCommand(const CommandEnv& env, CommandCall&)
{
    // Stopping with no host still succeeds.
    if (env.sim)
        env.sim->stop();
    return CommandResult { { "ok", true } };
}

CommandResult simStateCommand(const CommandEnv& env, CommandCall&)
{
    // Without a host the state is a default Status, still with "ok" true, not an error.
    if (!env.sim)
        return statusResult(SimHost::Status {});
    return statusResult(env.sim->status());
}

} // namespace mrv

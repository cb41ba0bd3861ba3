#include "sim/engine/control.h"

#include <nlohmann/json.hpp>

#include <charconv>

namespace mrv::sim {
namespace {

std::string_view nextWord(std::string_view& rest)
{
    size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        rest = {};
        return {};
    }
    rest.remove_prefix(start);
    size_t end = rest.find(' ');
    std::string_view word = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view {} : rest.substr(end + 1);
    return word;
}

std::optional<int> number(std::string_view word, int lo, int hi)
{
    int v = 0;
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
    if (ec != std::errc {} || end != word.data() + word.size() || word.empty() || v < lo || v > hi)
        return std::nullopt;
    return v;
}

} // namespace

std::optional<ControlCommand> parseControl(std::string_view line)
{
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.remove_suffix(1);
    std::string_view rest = line;
    std::string_view verb = nextWord(rest);
    ControlCommand c { ControlCommand::Kind::Quit, {}, 0, Drive::Released, 0 };
    if (verb == "load") {
        size_t start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos)
            return std::nullopt;
        c.kind = ControlCommand::Kind::Load;
        c.path = std::string(rest.substr(start));
        return c;
    }
    if (verb == "reset" || verb == "quit") {
        if (!nextWord(rest).empty())
            return std::nullopt;
        c.kind = verb == "reset" ? ControlCommand::Kind::Reset : ControlCommand::Kind::Quit;
        return c;
    }
    std::string_view a = nextWord(rest);
    std::string_view b = nextWord(rest);
    if (!nextWord(rest).empty())
        return std::nullopt;
    if (verb == "pin") {
        auto pin = number(a, 0, kPinCount - 1);
        if (!pin)
            return std::nullopt;
        c.kind = ControlCommand::Kind::Pin;
        c.index = *pin;
        if (b == "0")
            c.drive = Drive::Low;
        else if (b == "1")
            c.drive = Drive::High;
        else if (b == "z")
            c.drive = Drive::Released;
        else
            return std::nullopt;
        return c;
    }
    if (verb == "analog") {
        auto ch = number(a, 0, kAnalogCount - 1);
        auto mv = number(b, 0, kMillivoltsMax);
        if (!ch || !mv)
            return std::nullopt;
        c.kind = ControlCommand::Kind::Analog;
        c.index = *ch;
        c.millivolts = *mv;
        return c;
    }
    return std::nullopt;
}

std::string pinsEvent(const Pins& pins, uint64_t changedMs)
{
    std::string levels;
    std::string modes;
    for (int i = 0; i < kPinCount; ++i) {
        levels += static_cast<char>('0' + pins.level[i]);
        modes += pins.mode[i];
    }
    nlohmann::json j {
        { "ev", "pins" },
        { "t", changedMs },
        { "d", levels },
        { "m", modes },
        { "pwm", pins.pwm },
    };
    return j.dump();
}

} // namespace mrv::sim

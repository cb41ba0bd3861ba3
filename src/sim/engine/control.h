#pragma once

// The simulator's control channel: one command a line on its input, one JSON event a line
// on its output.

#include "sim/engine/uno_board.h"

#include <optional>
#include <string>
#include <string_view>

namespace mrv::sim {

struct ControlCommand {
    enum class Kind { Load, Reset, Pin, Analog, Quit };
    Kind kind;
    std::string path; ///< Load: the firmware file
    int index = 0; ///< Pin: 0-19; Analog: channel 0-5
    Drive drive = Drive::Released; ///< Pin
    int millivolts = 0; ///< Analog
};

/// Reads one command line:
///   load <path>            the rest of the line is the path
///   reset
///   pin <0-19> <0|1|z>     hold an input low or high, or let go of it
///   analog <0-5> <mV>      0-5000
///   quit
/// Anything else, or a number out of range, is nothing.
std::optional<ControlCommand> parseControl(std::string_view line);

/// The pins as one event line: levels and modes as strings of 20 characters (D0-D19), the PWM
/// duty of each pin (-1: none), and the simulated time of the last change in milliseconds.
std::string pinsEvent(const Pins& pins, uint64_t changedMs);

} // namespace mrv::sim

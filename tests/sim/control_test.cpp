/*
 * Runs a table of control lines through parseControl and compares each result with the command the
 * line should give. Accepted rows check each field of the parsed command, and refused rows check
 * only that no command came back. Rows sit on both sides of each limit: pin 19 passes and 20
 * fails, analog input 5 passes and 6 fails, 5000 mV passes and 5001 fails.
 */
#include "sim/engine/control.h"

#include <gtest/gtest.h>

namespace mrv::sim {
namespace {

TEST(SimControl, CommandLines)
{
    using K = ControlCommand::Kind;
    // In rows with ok false the remaining columns are filler, because the loop moves on before
    // reading them. In accepted rows, fields the command does not use must keep the defaults
    // listed: "reset" expects index 0, Drive::Released, 0 mV and an empty path.
    struct Case {
        const char* line;
        bool ok;
        K kind;
        int index;
        Drive drive;
        int mv;
        const char* path;
    } cases[] = {
        { "reset", true, K::Reset, 0, Drive::Released, 0, "" },
        { "quit\r", true, K::Quit, 0, Drive::Released, 0, "" },
        { "pin 13 1", true, K::Pin, 13, Drive::High, 0, "" },
        { "pin 2 0", true, K::Pin, 2, Drive::Low, 0, "" },
        { "pin 19 z", true, K::Pin, 19, Drive::Released, 0, "" },
        { "analog 5 5000", true, K::Analog, 5, Drive::Released, 5000, "" },
        { "analog 0 0", true, K::Analog, 0, Drive::Released, 0, "" },
        { "load /tmp/a b/blink.hex", true, K::Load, 0, Drive::Released, 0, "/tmp/a b/blink.hex" },
        { "pin 20 1", false, K::Pin, 0, Drive::Released, 0, "" },
        { "pin -1 1", false, K::Pin, 0, Drive::Released, 0, "" },
        { "pin 2 high", false, K::Pin, 0, Drive::Released, 0, "" },
        { "pin 2", false, K::Pin, 0, Drive::Released, 0, "" },
        { "pin 2 1 extra", false, K::Pin, 0, Drive::Released, 0, "" },
        { "analog 6 100", false, K::Analog, 0, Drive::Released, 0, "" },
        { "analog 0 5001", false, K::Analog, 0, Drive::Released, 0, "" },
        { "analog 0 2.5", false, K::Analog, 0, Drive::Released, 0, "" },
        { "load", false, K::Load, 0, Drive::Released, 0, "" },
        { "reset now", false, K::Reset, 0, Drive::Released, 0, "" },
        { "", false, K::Quit, 0, Drive::Released, 0, "" },
        { "upload x", false, K::Quit, 0, Drive::Released, 0, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        auto cmd = parseControl(c.line);
        // This has to be an ASSERT: the lines below dereference cmd, which is empty when an
        // expected command was refused.
        ASSERT_EQ(cmd.has_value(), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(cmd->kind, c.kind);
        EXPECT_EQ(cmd->index, c.index);
        EXPECT_EQ(cmd->drive, c.drive);
        EXPECT_EQ(cmd->millivolts, c.mv);
        EXPECT_EQ(cmd->path, c.path);
    }
}

} // namespace
} // namespace mrv::sim

#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mrv {

/// What a command line asks of the program before any window: to run (with its sketch
/// files), to print the help or the version and exit, or to stop on an unknown option.
struct CommandLineAction {
    enum class Kind { Run, Help, Version, BadOption };
    Kind kind = Kind::Run;
    std::string option; ///< the unknown option, for BadOption
};

/// Reads the arguments after the program's name. Options are "--help" ("-h"), "--version",
/// "--selftest" and the application framework's own "--gapplication-…"; everything after
/// "--", and every argument not starting with "-" (or "-" alone), is a file.
CommandLineAction readCommandLine(const std::vector<std::string_view>& args);

/// The help text printed by "--help".
std::string helpText();

/// The line printed by "--version": "Morvane 1.0 (빌드 42)".
std::string versionText(std::string_view version, long long build);

/// The message for an unknown option, printed on standard error with exit status 2.
std::string badOptionText(std::string_view option);

/// Exit status of a command line with an unknown option, as command-line programs use.
inline constexpr int kBadOptionStatus = 2;

} // namespace mrv

#include "app/command_line_options.h"

namespace mrv {

CommandLineAction readCommandLine(const std::vector<std::string_view>& args)
{
    CommandLineAction action;
    for (std::string_view a : args) {
        if (a == "--")
            break;
        if (a.size() < 2 || a[0] != '-')
            continue;
        if (a == "--help" || a == "-h")
            return { CommandLineAction::Kind::Help, {} };
        if (a == "--version")
            return { CommandLineAction::Kind::Version, {} };
        if (a == "--selftest" || a.starts_with("--gapplication-"))
            continue;
        // The first unknown option decides, even when a later one asks for help: the
        // command line is wrong either way.
        return { CommandLineAction::Kind::BadOption, std::string(a) };
    }
    return action;
}

std::string helpText()
{
    return "사용법: morvane [옵션] [스케치.ino …]\n"
           "\n"
           "아두이노 작업실을 열어요. 스케치 파일을 주면 작업실에서 열어요.\n"
           "\n"
           "옵션:\n"
           "  -h, --help     이 도움말을 보여 주고 끝내요\n"
           "      --version  버전을 보여 주고 끝내요\n"
           "      --selftest 작업실 자체 점검을 하고 결과 한 줄을 출력한 뒤 끝내요\n"
           "  --             뒤에 오는 것은 모두 파일 이름으로 읽어요\n";
}

std::string versionText(std::string_view version, long long build)
{
    std::string text = "Morvane ";
    text.append(version).append(" (빌드 ").append(std::to_string(build)).append(")");
    return text;
}

std::string badOptionText(std::string_view option)
{
    std::string text = "morvane: 모르는 옵션이에요: ";
    text.append(option).append("\n'morvane --help' 로 쓸 수 있는 옵션을 볼 수 있어요");
    return text;
}

} // namespace mrv

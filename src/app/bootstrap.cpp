#include "app/bootstrap.h"

#include "bridge/reply_text.h"

namespace mrv {

std::string bootstrapScript(const Config& cfg)
{
    // VER goes in unescaped: the build refuses versions with quotes, backslashes or line breaks.
    std::string s = "window.MRV_MAC = { ver: '";
    s += cfg.VER;
    s += "', build: ";
    s += std::to_string(cfg.BUILD);
    s += ", work: ";
    s += js(cfg.WORK.string());
    s += " };";
    return s;
}

bool hasSelfTestSwitch(int argc, const char* const* argv)
{
    for (int i = 0; i < argc; ++i) {
        if (argv[i] && std::string_view(argv[i]) == "--selftest")
            return true;
    }
    return false;
}

std::string selfTestBody(const char* testJs)
{
    return testJs ? std::string(testJs) : std::string(kBuiltinSelfTest);
}

std::string selfTestLine(std::string_view valueText)
{
    std::string line = "SELFTEST ";
    line += valueText;
    line += '\n';
    return line;
}

std::string selfTestErrorLine(std::string_view description)
{
    std::string line = "SELFTEST 오류 ";
    line += description;
    line += '\n';
    return line;
}

} // namespace mrv

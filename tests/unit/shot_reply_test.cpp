#include "bridge/shot_reply.h"

#include <gtest/gtest.h>

namespace mrv {
namespace {

TEST(ShotReply, PhotoOrError)
{
    struct Case {
        std::optional<std::string> jpeg;
        std::optional<std::string> error;
        const char* want;
    } cases[] = {
        { std::string("\xFF\xD8\xFF\xE0"), std::nullopt, R"({"ok":true,"jpg_b64":"/9j/4A==","jpg_ext":"jpg"})" },
        { std::string("\xFF\xD8\xFF"), std::nullopt, R"({"ok":true,"jpg_b64":"/9j/","jpg_ext":"jpg"})" },
        { std::string("\xFF\xD8\xFF\xE0hello", 9), std::nullopt,
            R"({"ok":true,"jpg_b64":"/9j/4GhlbGxv","jpg_ext":"jpg"})" },
        { std::string("ab"), std::nullopt, R"({"ok":true,"jpg_b64":"YWI=","jpg_ext":"jpg"})" }, // "=" fill kept
        { std::string(""), std::nullopt, R"({"ok":false,"error":"사진 실패"})" }, // no bytes is no picture
        { std::nullopt, std::string(), R"({"ok":false,"error":"사진 실패"})" },
        { std::nullopt, std::string("카메라가 없어요"), R"({"ok":false,"error":"카메라가 없어요"})" },
        { std::nullopt, std::nullopt, R"({"ok":false,"error":"사진 실패"})" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(shotReply(c.jpeg, c.error), Json::parse(c.want)) << c.want;

    // Long data is one line, with no line breaks.
    std::string big(100000, '\x7f');
    std::string b64 = shotReply(big, std::nullopt)["jpg_b64"];
    EXPECT_EQ(b64.size(), 133336u);
    EXPECT_EQ(b64.find('\n'), std::string::npos);
}

} // namespace
} // namespace mrv

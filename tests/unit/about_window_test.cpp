#include "app/about_window.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace mrv {
namespace {

TEST(AboutWindow, LicencePageShowsOwnLicenceAndNoticesOrSaysWhatIsMissing)
{
    test::ScopedTempDir dir;
    // Nothing in the bundle: both are said to be missing, nothing is invented.
    std::string none = aboutLicenceText(dir.path());
    EXPECT_NE(none.find("(라이선스 파일이 없어요)"), std::string::npos) << none;
    EXPECT_NE(none.find("(다른 소프트웨어의 고지 파일이 없어요)"), std::string::npos) << none;

    std::ofstream(dir.path() / "LICENSE") << "MIT License\nCopyright (c) the Morvane authors\n";
    std::ofstream(dir.path() / "third-party-notices.txt") << "uplot 1.6.32\nCopyright (c) 2022 Leon Sorokin\n";
    std::string both = aboutLicenceText(dir.path());
    auto own = both.find("Copyright (c) the Morvane authors");
    auto third = both.find("Leon Sorokin");
    ASSERT_NE(own, std::string::npos) << both;
    ASSERT_NE(third, std::string::npos) << both;
    EXPECT_LT(own, third) << "the program's own licence comes first";
    EXPECT_EQ(both.find("없어요)"), std::string::npos) << both;
}

TEST(AboutWindow, VersionLineHasVersionAndBuild)
{
    Config cfg;
    cfg.VER = "1.4";
    cfg.BUILD = 1203;
    EXPECT_EQ(aboutVersionText(cfg), "1.4 (빌드 1203)");
}

} // namespace
} // namespace mrv

#include "camera/photo.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/jpeg_check.h"

namespace mrv {
namespace {

TEST(Photo, ReducedSizeBoundsTheLongerSideTruncatesAndNeverEnlarges)
{
    struct Case {
        int w, h;
        PixelSize want;
    } cases[] = {
        { 4032, 3024, { 1600, 1200 } },
        { 3024, 4032, { 1200, 1600 } },
        { 1920, 1080, { 1600, 900 } },
        { 1280, 720, { 1280, 720 } },
        { 1600, 1600, { 1600, 1600 } },
        { 1601, 1601, { 1600, 1600 } },
        { 4000, 2999, { 1600, 1199 } }, // 1199.6 truncated, not rounded
        { 3, 2, { 3, 2 } },
        { 1, 10000, { 0, 1600 } }, // the thin side truncates to nothing
        { 0, 500, { 0, 0 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(reducedSize(c.w, c.h), c.want) << c.w << "x" << c.h;
}

/// A w × h RGB image: left half one colour, right half another.
std::vector<uint8_t> halves(int w, int h)
{
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
            if (x < w / 2) {
                p[0] = 200, p[1] = 40, p[2] = 40;
            } else {
                p[0] = 30, p[1] = 60, p[2] = 220;
            }
        }
    }
    return rgb;
}

TEST(Photo, ReducesJpegToTheBoundAndKeepsTheImage)
{
    struct Case {
        int w, h, wantW, wantH;
    } cases[] = {
        { 4032, 3024, 1600, 1200 },
        { 3024, 4032, 1200, 1600 },
        { 1920, 1080, 1600, 900 },
        { 1280, 720, 1280, 720 },
        { 3203, 97, 1600, 48 },
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> rgb = halves(c.w, c.h);
        auto source = encodeJpeg(rgb.data(), c.w, c.h, size_t(c.w) * 3, 95);
        ASSERT_TRUE(source);
        PhotoResult r = reduceJpeg(*source);
        ASSERT_TRUE(r.jpeg) << c.w;
        EXPECT_FALSE(r.error);
        auto decoded = test::decodeJpeg(*r.jpeg);
        ASSERT_TRUE(decoded) << c.w;
        EXPECT_EQ(decoded->width, c.wantW);
        EXPECT_EQ(decoded->height, c.wantH);
        // The picture survives the reduction: colours well inside each half stay close.
        auto near = [](std::array<int, 3> a, std::array<int, 3> b) {
            return std::abs(a[0] - b[0]) < 24 && std::abs(a[1] - b[1]) < 24 && std::abs(a[2] - b[2]) < 24;
        };
        EXPECT_TRUE(near(decoded->at(decoded->width / 4, decoded->height / 2), { 200, 40, 40 })) << c.w;
        EXPECT_TRUE(near(decoded->at(decoded->width * 3 / 4, decoded->height / 2), { 30, 60, 220 })) << c.w;
    }
}

TEST(Photo, BadInputGivesTheFailureMessages)
{
    EXPECT_EQ(reduceJpeg("").error, "사진 실패");
    EXPECT_EQ(reduceJpeg("not a jpeg at all").error, "사진 실패");
    EXPECT_EQ(reduceJpeg("\xFF\xD8\xFF\xE0 truncated").error, "사진 실패");

    std::vector<uint8_t> thin = halves(2, 4000);
    auto source = encodeJpeg(thin.data(), 1, 4000, 6, 90);
    ASSERT_TRUE(source);
    PhotoResult r = reduceJpeg(*source);
    EXPECT_FALSE(r.jpeg);
    EXPECT_EQ(r.error, "사진 줄이기 실패");

    // A JPEG cut short after its header still decodes (the rest reads as grey).
    std::vector<uint8_t> rgb = halves(640, 480);
    auto whole = encodeJpeg(rgb.data(), 640, 480, 640 * 3, 90);
    ASSERT_TRUE(whole);
    PhotoResult cut = reduceJpeg(whole->substr(0, whole->size() / 2));
    ASSERT_TRUE(cut.jpeg);
    EXPECT_TRUE(test::decodeJpeg(*cut.jpeg));

    EXPECT_FALSE(reducePhoto(nullptr).jpeg);
    EXPECT_EQ(reducePhoto(nullptr).error, "사진 실패");
}

} // namespace
} // namespace mrv

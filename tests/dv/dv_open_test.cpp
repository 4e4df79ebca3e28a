// Opening DV jobs through the exported functions, over the engines and the DV
// codec library built beside them: which picture sizes a DV job may have,
// and a start without the DV library.
#include "platform/Platform.h"
#include "tests/dv/DVTestSupport.h"
#include "zarvel/zarvel.h"

#include <gtest/gtest.h>

#include <string>

using namespace dvtest;

namespace {

class DVJobOpen : public ::testing::Test {
protected:
    void SetUp() override {
        ctx_ = ZarvelCreateContext();
        ASSERT_NE(ctx_, nullptr);
    }
    void TearDown() override { ZarvelDeleteContext(ctx_); }

    ZvError Open(int width, int height) {
        header_ = {};
        header_.biSize = 40;
        header_.biWidth = width;
        header_.biHeight = height;
        header_.biPlanes = 1;
        header_.biBitCount = 24;
        header_.biCompression = ZV_FOURCC('d', 'v', 's', 'd');
        output_ = (dir_ / "out.m2v").string();
        ZvParams zp {};
        zp.pVideoInputHeader = &header_;
        zp.bVideoEncode = 1;
        zp.outputFileName = output_.c_str();
        zp.zv_version = 1;
        QdnParamsEx qp {};
        qp.frames_in_group = 15;
        qp.frames_in_subgroup = 3;
        qp.mpeg_type = 3;
        qp.frame_rate_code = height == 576 ? 3 : 4;
        qp.bit_rate = 8'000'000;
        qp.profile = 4;
        qp.level = 8;
        qp.pixel_aspect_ratio = 2;
        qp.video_format = height == 576 ? 1 : 2;
        qp.maxPx = 64;
        qp.maxPy = 48;
        qp.maxBx = 48;
        qp.maxBy = 32;
        return OpenZarvelEncoderEx(ctx_, &zp, &qp);
    }

    ZarvelContext* ctx_ = nullptr;
    TempDir dir_;
    ZvBitmapInfoHeader header_ {};
    std::string output_;
};

TEST_F(DVJobOpen, RefusesSizesTheDecoderCannotFill) {
    struct Case {
        int width, height;
        ZvError expected;
    };
    // The decoder writes 480 or 576 whole lines, 720 or 360 samples wide.
    const Case cases[] = {
        {480, 480, -603}, {704, 576, -603}, {720, 500, -603}, {720, 288, -603},
        {362, 480, -603}, {720, 1152, -603}, {720, 480, 0}, {352, 576, 0},
        {351, 480, 0},    {359, 576, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(Open(c.width, c.height), c.expected);
        if (c.expected == 0) {
            EXPECT_EQ(CloseZarvelEncoder(ctx_), 0);
        }
    }
}

TEST_F(DVJobOpen, StartWithoutTheDVLibraryFailsWithMinusFive) {
    // An encoder folder with every engine but not the DV library.
    const fs::path engines = zv::platform::EnginesFolder();
    TempDir folder;
    int linked = 0;
    for (const auto& entry : fs::directory_iterator(engines))
        if (entry.path().filename() != "DEDoro.dll") {
            fs::create_symlink(entry.path(), folder / entry.path().filename().string());
            ++linked;
        }
    ASSERT_GT(linked, 0) << engines;
    ASSERT_EQ(SetZarvelEncoderPath(ctx_, folder.path().c_str()), 0);
    EXPECT_EQ(Open(720, 576), -5);
}

}  // namespace

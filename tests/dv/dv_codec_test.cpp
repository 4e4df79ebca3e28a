// The DV codec library beside the engines: its three functions by name and the
// four picture layouts it writes, checked against ffmpeg's decode of the same
// DV frames.
#include "platform/Platform.h"
#include "tests/dv/DVTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

using namespace dvtest;

namespace {

using OpenFn = void* (*)(std::int32_t mode, std::int32_t ntsc, std::int32_t halfWidth);
using DecompressFn = std::int32_t (*)(void* handle, const void* compressed, void* output);
using CloseFn = void (*)(void* handle);

// Output buffers are filled with this value before a decode. It can also occur as a picture
// sample, so it proves something only past the end of a layout or when a whole buffer is compared
// with its untouched copy.
constexpr std::uint8_t kUntouched = 0xA5;

// Loads the real library anew for each test, since gtest builds one fixture object per test. The
// three function pointers are usable from the end of SetUp until TearDown frees the module.
class DVCodecLibrary : public ::testing::Test {
protected:
    // A fatal assertion here makes gtest skip the test body, so the tests call the three pointers
    // without checking them again.
    void SetUp() override {
        module_ = zv::platform::LoadLibraryFile(DV_CODEC_LIBRARY);
        ASSERT_NE(module_, nullptr) << DV_CODEC_LIBRARY;
        open_ = reinterpret_cast<OpenFn>(zv::platform::GetLibraryFunction(module_, "DVCodecOpen"));
        decompress_ = reinterpret_cast<DecompressFn>(zv::platform::GetLibraryFunction(module_, "DVCodecDecompress"));
        close_ = reinterpret_cast<CloseFn>(zv::platform::GetLibraryFunction(module_, "DVCodecClose"));
        ASSERT_TRUE(open_ && decompress_ && close_);
    }
    // Decoders have to be closed before this point, because the code behind close_ goes away with
    // the module.
    void TearDown() override { zv::platform::FreeLibraryFile(module_); }

    // Decodes the first frame of clip into a buffer larger than the layout, so
    // that a write past the layout shows in the tail.
    Bytes DecodeFirstFrame(const Bytes& clip, std::int32_t mode, std::int32_t ntsc, std::int32_t half,
                           std::size_t layoutBytes, std::int32_t* result) {
        // Runs a complete open, decompress and close, so no decoder state passes from one call of
        // this helper to the next.
        void* handle = open_(mode, ntsc, half);
        // Not an ASSERT, because those cannot be used in a function that returns a value. A null
        // handle leads to a result of -100 instead, which stops the caller at its check for 0.
        EXPECT_NE(handle, nullptr);
        // The extra 4096 bytes are the guard area: a 518,400-byte layout gets a buffer of 522,496
        // bytes.
        Bytes out(layoutBytes + 4096, kUntouched);
        *result = handle ? decompress_(handle, clip.data(), out.data()) : -100;
        if (handle) close_(handle);
        for (std::size_t i = layoutBytes; i < out.size(); ++i)
            if (out[i] != kUntouched) {
                // One report is enough; without the break a long overrun would add a failure for
                // each byte.
                ADD_FAILURE() << "written past the layout at byte " << i;
                break;
            }
        // Drops the guard area, so callers can compare the size and the whole content with a
        // reference.
        out.resize(layoutBytes);
        return out;
    }

    zv::platform::LibraryHandle module_ = nullptr;
    OpenFn open_ = nullptr;
    DecompressFn decompress_ = nullptr;
    CloseFn close_ = nullptr;
};

// One combination of system, chroma form and width. The first fields drive the library, the
// reference fields drive ffmpeg, and the rest describe where the samples lie in the result.
struct LayoutCase {
    const char* label;
    DVSystem system;
    std::int32_t mode;
    std::int32_t half;
    // ffmpeg's conversion of its own decode into the same layout
    const char* refFilter;
    const char* refPixFmt;
    // Samples per line, not bytes: a packed line of 720 luma and twice 360 chroma samples takes
    // 1440 bytes.
    int lumaWidth;
    int chromaWidth;
    bool chromaFullHeight;
    // True just for mode 3 at full width; the other layouts store whole planes one after another.
    bool packed;
};

// Two systems, two modes and two widths give the eight rows. The half-width rows average pairs of
// columns in ffmpeg (area scaling), which is why their luma is compared by PSNR and not for
// equality.
const LayoutCase kLayouts[] = {
    {"ntsc_420_full", kNtsc, 2, 0, "", "yuv420p", 720, 360, false, false},
    {"ntsc_420_half", kNtsc, 2, 1, "scale=360:480:flags=area", "yuv420p", 360, 180, false, false},
    {"ntsc_422_full", kNtsc, 3, 0, "", "yuyv422", 720, 360, true, true},
    {"ntsc_422_half", kNtsc, 3, 1, "scale=360:480:flags=area", "yuv422p", 360, 180, true, false},
    {"pal_420_full", kPal, 2, 0, "", "yuv420p", 720, 360, false, false},
    {"pal_420_half", kPal, 2, 1, "scale=360:576:flags=area", "yuv420p", 360, 180, false, false},
    {"pal_422_full", kPal, 3, 0, "", "yuyv422", 720, 360, true, true},
    {"pal_422_half", kPal, 3, 1, "scale=360:576:flags=area", "yuv422p", 360, 180, true, false},
};

// Splits a layout into its luma and chroma samples (packed: by position).
void SplitSamples(const Bytes& b, const LayoutCase& c, Bytes& luma, Bytes& chroma) {
    const std::size_t lumaBytes = std::size_t(c.lumaWidth) * c.system.lines;
    luma.clear();
    chroma.clear();
    if (c.packed) {
        // Packed bytes run Y U Y V, so even positions are luma and the odd ones leave chroma as U
        // V U V, still interleaved.
        for (std::size_t i = 0; i < b.size(); ++i) (i % 2 == 0 ? luma : chroma).push_back(b[i]);
    } else {
        // Planar chroma keeps its order, the complete U plane and then the complete V plane. The
        // caller relies on this when it cuts chroma in half.
        luma.assign(b.begin(), b.begin() + lumaBytes);
        chroma.assign(b.begin() + lumaBytes, b.end());
    }
}

TEST_F(DVCodecLibrary, WritesEachLayoutAsFfmpegDecodesIt) {
    TempDir dir;
    for (const LayoutCase& c : kLayouts) {
        SCOPED_TRACE(c.label);
        const fs::path dv = MakeDVClip(dir, c.system, 1);
        const Bytes clip = ReadBytes(dv);
        // Also stops the test when ffmpeg could not make the clip: the path is then empty and
        // ReadBytes returns no bytes.
        ASSERT_EQ(clip.size(), c.system.frameBytes);
        const int chromaRows = c.chromaFullHeight ? c.system.lines : c.system.lines / 2;
        // For 525/60 at full width, 4:2:0 gives 345,600 + 2 * 360 * 240 = 518,400 bytes and 4:2:2
        // gives 345,600 + 2 * 360 * 480 = 691,200.
        const std::size_t layoutBytes = std::size_t(c.lumaWidth) * c.system.lines +
                                        2 * std::size_t(c.chromaWidth) * chromaRows;
        std::int32_t result = 0;
        const Bytes out = DecodeFirstFrame(clip, c.mode, c.system.lines == 480, c.half, layoutBytes, &result);
        ASSERT_EQ(result, 0);

        const Bytes ref = FfmpegDecode(dir, dv, c.refFilter, c.refPixFmt);
        // Equal sizes keep the splitting and the PSNR loops below inside both buffers.
        ASSERT_EQ(ref.size(), layoutBytes);
        Bytes luma, chroma, refLuma, refChroma;
        SplitSamples(out, c, luma, chroma);
        SplitSamples(ref, c, refLuma, refChroma);
        // 40 dB allows a mean squared error of about 6.5 per sample; the 30 dB asked of chroma
        // below allows about 65.
        if (c.lumaWidth == 720)
            EXPECT_EQ(luma, refLuma) << "full-width luma is the decoder's own";
        else
            EXPECT_GE(Psnr(luma.data(), refLuma.data(), luma.size()), 40.0);
        // Chroma may be resampled by other filters than ffmpeg's; it must still
        // be the same picture, U before V.
        const std::size_t half = chroma.size() / 2;
        // U and V are measured apart, so that each has to reach the limit by itself. Interleaved
        // chroma must first be pulled apart by index.
        if (c.packed) {
            Bytes u, v, ru, rv;
            for (std::size_t i = 0; i < chroma.size(); ++i) {
                (i % 2 == 0 ? u : v).push_back(chroma[i]);
                (i % 2 == 0 ? ru : rv).push_back(refChroma[i]);
            }
            EXPECT_GE(Psnr(u.data(), ru.data(), u.size()), 30.0);
            EXPECT_GE(Psnr(v.data(), rv.data(), v.size()), 30.0);
        } else {
            EXPECT_GE(Psnr(chroma.data(), refChroma.data(), half), 30.0);
            EXPECT_GE(Psnr(chroma.data() + half, refChroma.data() + half, half), 30.0);
        }
    }
}

TEST_F(DVCodecLibrary, PalFourTwoZeroIsTheDecodedFrameByteForByte) {
    // Coded 4:2:0 read out as 4:2:0 at full width needs no resampling at all.
    TempDir dir;
    const fs::path dv = MakeDVClip(dir, kPal, 1);
    const Bytes clip = ReadBytes(dv);
    const std::size_t layoutBytes = 720 * 576 * 3 / 2;
    std::int32_t result = -100;
    const Bytes out = DecodeFirstFrame(clip, 2, 0, 0, layoutBytes, &result);
    ASSERT_EQ(result, 0);
    // Comparing whole vectors covers chroma and size too, so an empty reference from a failed
    // ffmpeg run cannot pass.
    EXPECT_EQ(out, FfmpegDecode(dir, dv, "", "yuv420p"));
}

TEST_F(DVCodecLibrary, NtscHalfWidthFourTwoTwoKeepsTheCodedChroma) {
    // 4:1:1 chroma is 180 samples a line: the half-width 4:2:2 planes are it.
    TempDir dir;
    const fs::path dv = MakeDVClip(dir, kNtsc, 1);
    const Bytes clip = ReadBytes(dv);
    // The half-width picture has 172,800 luma bytes and two chroma planes of 86,400 bytes.
    const std::size_t luma = 360 * 480, chroma = 180 * 480;
    std::int32_t result = -100;
    const Bytes out = DecodeFirstFrame(clip, 3, 1, 1, luma + 2 * chroma, &result);
    ASSERT_EQ(result, 0);
    const Bytes coded = FfmpegDecode(dir, dv, "", "yuv411p");
    // The comparison below takes its length from out alone, so coded must be known to be long
    // enough.
    ASSERT_EQ(coded.size(), 720 * 480 + 2 * chroma);
    // Skips luma on both sides, 172,800 bytes in the half-width picture and 345,600 in the coded
    // one, then compares U and V together.
    EXPECT_TRUE(std::equal(out.begin() + luma, out.end(), coded.begin() + 720 * 480));
}

TEST_F(DVCodecLibrary, RefusesBadOpenArguments) {
    // The modes next to the valid 2 and 3 are tried, with the other two arguments kept valid so
    // that the mode alone can cause the refusal.
    for (std::int32_t mode : {0, 1, 4, -2}) EXPECT_EQ(open_(mode, 1, 0), nullptr) << mode;
}

TEST_F(DVCodecLibrary, RefusesNullArgumentsAndForeignFramesWithoutWriting) {
    TempDir dir;
    const Bytes pal = ReadBytes(MakeDVClip(dir, kPal, 1));
    const Bytes ntsc = ReadBytes(MakeDVClip(dir, kNtsc, 1));
    ASSERT_EQ(pal.size(), kPal.frameBytes);
    // 829,440 bytes, the size of the largest layout (625/50 packed 4:2:2), so one buffer serves
    // both decoders below.
    Bytes out(720 * 576 * 2, kUntouched);
    const Bytes untouched = out;

    void* decoder525 = open_(2, 1, 0);
    ASSERT_NE(decoder525, nullptr);
    // The null cases expect -1 and the frames of the other system expect -2; callers can tell the
    // two apart.
    EXPECT_EQ(decompress_(nullptr, ntsc.data(), out.data()), -1);
    EXPECT_EQ(decompress_(decoder525, nullptr, out.data()), -1);
    EXPECT_EQ(decompress_(decoder525, ntsc.data(), nullptr), -1);
    // A 625/50 frame is larger than the 525/60 frame the decoder reads.
    EXPECT_EQ(decompress_(decoder525, pal.data(), out.data()), -2);
    EXPECT_EQ(out, untouched);
    close_(decoder525);

    void* decoder625 = open_(3, 0, 0);
    ASSERT_NE(decoder625, nullptr);
    Bytes shortFrame = ntsc;
    shortFrame.resize(kPal.frameBytes, 0);  // room for the read, but a 525/60 header
    EXPECT_EQ(decompress_(decoder625, shortFrame.data(), out.data()), -2);
    EXPECT_EQ(out, untouched);
    close_(decoder625);
    // Nothing is asserted here: closing a null handle just has to return.
    close_(nullptr);
}

TEST_F(DVCodecLibrary, DecodesEveryFrameOfAClipInTurn) {
    TempDir dir;
    const Bytes clip = ReadBytes(MakeDVClip(dir, kNtsc, 3));
    ASSERT_EQ(clip.size(), 3 * kNtsc.frameBytes);
    // Relies on MakeDVClip naming its file after the system; the clip's path was not kept above.
    const Bytes ref = FfmpegDecode(dir, dir / "ntsc.dv", "", "yuv420p");
    const std::size_t picture = 720 * 480 * 3 / 2;
    ASSERT_EQ(ref.size(), 3 * picture);
    // One handle serves the three frames, so state left over from one decode would show in the
    // next.
    void* decoder = open_(2, 1, 0);
    ASSERT_NE(decoder, nullptr);
    Bytes out(picture);
    for (int f = 0; f < 3; ++f) {
        ASSERT_EQ(decompress_(decoder, clip.data() + f * kNtsc.frameBytes, out.data()), 0);
        // Just the first 345,600 bytes, the luma, are compared: 4:1:1 chroma has to be resampled
        // for 4:2:0 and may differ from ffmpeg's.
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + 720 * 480, ref.begin() + f * picture)) << f;
    }
    close_(decoder);
}

}  // namespace

// The MPEG-4 Visual encoder of the engine library, checked through an
// independent decoder: every input format, the picture's placement in the
// coded size, GOP and VOP records, rate control and refused records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <ostream>

#include "engines/zarv4e/Zarv4E.h"
#include "engines/zarv4e/Zarv4E_testing.h"
#include "tests/mp4lib/Mp4LibTestSupport.h"

namespace {

using mp4lib::Bytes;
using mp4lib::TempFolder;

// Components are plain ints so the same triple can serve as fill colour and as the expected mean
// in EXPECT_NEAR; MakeFrame narrows each to a byte, so fill values must stay within 0 to 255.
struct Yuv {
    int y, u, v;
};

// Builds a record that opens as it stands, so a test changes only the field it is about. The coded
// size is worked out here once: a test that later edits source_width or source_height leaves width
// and height as they were, which RefusedRecords relies on.
MP4VideoParams DefaultParams(int32_t format, int32_t sourceWidth, int32_t sourceHeight) {
    MP4VideoParams p{};
    p.tag = MP4_VIDEO_PARAMS_TAG;
    p.me_performance = 10;
    p.input_format = format;
    p.black_level = 16;
    p.level = 1;
    // Rounds up to whole 16-pixel macroblocks: 172 gives 187 / 16 = 11, so 176, and 100 gives 115
    // / 16 = 7, so 112. A size that is already a multiple, such as 64, stays unchanged.
    p.width = (sourceWidth + 15) / 16 * 16;
    p.height = (sourceHeight + 15) / 16 * 16;
    p.source_width = sourceWidth;
    p.source_height = sourceHeight;
    p.pixel_aspect_ratio = 1;
    p.frames_in_group = 12;
    p.frames_in_subgroup = 3;
    p.unrestricted_mv = 1;
    p.advanced_pred_mode = 1;
    p.p_search_range = 32;
    p.b_search_range = 32;
    p.bit_rate_mode = MP4_BIT_RATE_VARIABLE;
    p.vbr_mode = MP4_VBR_CONSTANT_QUALITY;
    p.vbr_quant_scale = 2;
    p.bit_rate = 384000;
    p.vbr_average_bit_rate = 384000;
    p.frame_rate = 25.0;
    return p;
}

// A frame whose top half has one colour and bottom half another (for RGB
// formats the colours are RGB triples in y, u, v).
Bytes MakeFrame(int32_t format, int w, int h, Yuv top, Yuv bottom) {
    // Takes a picture row counted from the top, whatever order the format stores its lines in;
    // each branch below converts its own line number to such a row first.
    auto rowColour = [&](int row) { return row < h / 2 ? top : bottom; };
    Bytes f;
    switch (format) {
        case MP4_INPUT_YUY2:
        case MP4_INPUT_YVYU:
        case MP4_INPUT_UYVY:
        case MP4_INPUT_CYUV: {
            for (int line = 0; line < h; ++line) {
                const int row = format == MP4_INPUT_CYUV ? h - 1 - line : line;
                const Yuv c = rowColour(row);
                // Each step writes four bytes for two pixels that share one U and one V, so w has
                // to be even for the line to come out at 2 * w bytes.
                for (int x = 0; x < w; x += 2) {
                    if (format == MP4_INPUT_YUY2) f.insert(f.end(), {uint8_t(c.y), uint8_t(c.u), uint8_t(c.y), uint8_t(c.v)});
                    if (format == MP4_INPUT_YVYU) f.insert(f.end(), {uint8_t(c.y), uint8_t(c.v), uint8_t(c.y), uint8_t(c.u)});
                    if (format == MP4_INPUT_UYVY || format == MP4_INPUT_CYUV)
                        f.insert(f.end(), {uint8_t(c.u), uint8_t(c.y), uint8_t(c.v), uint8_t(c.y)});
                }
            }
            break;
        }
        case MP4_INPUT_I420:
        case MP4_INPUT_YV12:
        case MP4_INPUT_YVU9: {
            // The shift is the chroma subsampling in both directions. For 172 x 100, YVU9 has
            // chroma planes of 43 x 25 and a frame of 17200 + 2 * 1075 = 19350 bytes; I420 and
            // YV12 have planes of 86 x 50 and 25800 bytes.
            const int shift = format == MP4_INPUT_YVU9 ? 2 : 1;
            for (int row = 0; row < h; ++row) f.insert(f.end(), w, uint8_t(rowColour(row).y));
            auto chroma = [&](bool u) {
                for (int row = 0; row < (h >> shift); ++row) {
                    // Maps a chroma row back to the first luma row it covers, so both change
                    // colour at the same height. For YVU9 with h = 100, chroma row 12 is luma row
                    // 48 (top) and row 13 is luma row 52 (bottom).
                    const Yuv c = rowColour(row << shift);
                    f.insert(f.end(), w >> shift, uint8_t(u ? c.u : c.v));
                }
            };
            // I420 stores U before V; YV12 and YVU9 store V first. Swapped planes would show up as
            // exchanged U and V means after decoding.
            const bool uFirst = format == MP4_INPUT_I420;
            chroma(uFirst);
            chroma(!uFirst);
            break;
        }
        case MP4_INPUT_BGR24:
        case MP4_INPUT_BGRX32: {
            for (int line = 0; line < h; ++line) {
                const Yuv rgb = rowColour(h - 1 - line);  // bottom-up
                for (int x = 0; x < w; ++x) {
                    // The triple holds red in y, green in u and blue in v, so this order gives
                    // blue, green, red in memory. Lines follow each other without alignment bytes;
                    // the widths used here, 172 and 64, already give line lengths divisible by 4.
                    f.insert(f.end(), {uint8_t(rgb.v), uint8_t(rgb.u), uint8_t(rgb.y)});
                    if (format == MP4_INPUT_BGRX32) f.push_back(0);
                }
            }
            break;
        }
    }
    return f;
}

// Mean of a plane over a rectangle of a decoded 4:2:0 picture.
double PlaneMean(const Bytes& yuv, int w, int h, int plane, int x0, int y0, int x1, int y1) {
    size_t offset = 0;
    int pw = w, ph = h;
    if (plane > 0) {
        // U starts after the full luma plane and V a quarter of that size later: for 176 x 112
        // that is 19712 and 24640. The offset counts from the start of the buffer, so with several
        // pictures in it only the first is measured.
        offset = size_t(w) * h + (plane == 2 ? size_t(w / 2) * (h / 2) : 0);
        pw = w / 2;
        ph = h / 2;
        // Callers give the rectangle in luma pixels for every plane; halving it keeps the same
        // picture area in chroma. Columns 16 to 160 become 8 to 80. The right and bottom bounds
        // are exclusive.
        x0 /= 2, y0 /= 2, x1 /= 2, y1 /= 2;
    }
    (void)ph;
    double sum = 0;
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x, ++n) sum += yuv[offset + size_t(y) * pw + x];
    // The rectangle must not be empty, also after halving for chroma, as n is the divisor.
    return sum / n;
}

// Owns copies of everything taken from the encoder, so it can be used after the handle is closed.
// Entry i of vops and of vopSizes belong to the same VOP.
struct EncodedStream {
    Bytes header;
    Bytes stream;  // header, then every VOP
    std::vector<VopRecord> vops;
    std::vector<uint32_t> vopSizes;
};

// Encodes `count` copies of frame at the given rate.
EncodedStream Encode(const MP4VideoParams& params, const Bytes& frame, int count, double fps = 25.0) {
    EncodedStream out;
    uint8_t* header = nullptr;
    int32_t headerLength = 0;
    int16_t status = 0;
    MP4VideoEncHandle h = MP4VideoEnc_OpenVOL(&params, &header, &headerLength, &status);
    // EXPECT rather than ASSERT, because the ASSERT macros can only be used in functions returning
    // void. On failure the caller gets an empty stream, and its own checks on the VOP count or the
    // decoded size stop the test.
    EXPECT_EQ(status, ZARV4E_OK);
    if (!h) return out;
    out.header.assign(header, header + headerLength);
    out.stream = out.header;
    for (int i = 0; i < count; ++i) {
        uint8_t* data = nullptr;
        int32_t length = 0, vopCount = 0;
        VopRecord* records = nullptr;
        // Time is cut to whole milliseconds, not rounded: at 29.97 fps pictures 1, 2 and 3 get 33,
        // 66 and 100. The GOP test repeats this very expression to predict the record times, so
        // the two must change together.
        const uint64_t ms = static_cast<uint64_t>(i * (1000.0 / fps));
        EXPECT_EQ(MP4VideoEnc_EncodeVOP(h, ms, frame.data(), static_cast<int32_t>(frame.size()), 0, &data, &length,
                                        &vopCount, &records),
                  ZARV4E_OK);
        for (int v = 0; v < vopCount; ++v) {
            out.vops.push_back(records[v]);
            const uint32_t end = v + 1 < vopCount ? records[v + 1].offset : uint32_t(length);
            out.vopSizes.push_back(end - records[v].offset);
        }
        out.stream.insert(out.stream.end(), data, data + length);
    }
    EXPECT_EQ(MP4VideoEnc_CloseVOL(h), ZARV4E_OK);
    return out;
}

// The name becomes part of the test's name, and rgb selects whether the colours are given as RGB
// and expected after conversion, or given as YUV and expected back unchanged.
struct FormatCase {
    const char* name;
    int32_t code;
    bool rgb;
};

class VideoInputFormat : public ::testing::TestWithParam<FormatCase> {};

// Each format's frame is exactly as long as its picture (the buffer is not
// rounded up to the coded size), so a read past it is caught by the
// sanitizer build; the decoded picture shows whether planes, chroma order
// and line order were taken right, and the padding repeats the edges.
TEST_P(VideoInputFormat, DecodesToTheSourcePictureInTheCodedSize) {
    const FormatCase& c = GetParam();
    // Neither source dimension is a multiple of 16, so the coded picture gains 4 columns and 12
    // rows of padding. Both are multiples of 4, which YVU9 needs: RefusedRecords expects a width
    // of 62 to be turned down for it.
    constexpr int kW = 172, kH = 100, kCodedW = 176, kCodedH = 112, kFrames = 5;
    const Yuv top = c.rgb ? Yuv{255, 0, 0} : Yuv{200, 60, 180};
    const Yuv bottom = c.rgb ? Yuv{0, 0, 255} : Yuv{50, 190, 90};
    // BT.601 studio range of pure red and pure blue.
    const Yuv expectTop = c.rgb ? Yuv{81, 90, 240} : top;
    const Yuv expectBottom = c.rgb ? Yuv{41, 240, 110} : bottom;

    const MP4VideoParams params = DefaultParams(c.code, kW, kH);
    const Bytes frame = MakeFrame(c.code, kW, kH, top, bottom);
    const EncodedStream encoded = Encode(params, frame, kFrames);
    ASSERT_EQ(encoded.vops.size(), size_t(kFrames));

    TempFolder folder;
    const std::string file = folder.File("video.m4v");
    mp4lib::WriteFile(file, encoded.stream);
    const auto streams = mp4lib::ProbeStreams(file, folder);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].at("codec_name"), "mpeg4");
    EXPECT_EQ(streams[0].at("width"), std::to_string(kCodedW));
    EXPECT_EQ(streams[0].at("height"), std::to_string(kCodedH));
    EXPECT_EQ(streams[0].at("nb_read_packets"), std::to_string(kFrames));
    // A stream can decode to the right number of pictures and still draw complaints, so the
    // decoder's error text has to be empty as well.
    EXPECT_EQ(mp4lib::DecodeAll(file, folder).err, "");

    const Bytes yuv = mp4lib::DecodeToYuv(file, folder);
    // 176 * 112 * 3 / 2 is 29568 bytes a picture, 147840 for five. This has to hold before
    // PlaneMean indexes into the buffer.
    ASSERT_EQ(yuv.size(), size_t(kCodedW) * kCodedH * 3 / 2 * kFrames);
    const Yuv expect[2] = {expectTop, expectBottom};
    // The colours meet at row 50, so each range stays 10 rows away from it and 8 from the source's
    // top or bottom edge. Blurring at the colour change then stays out of the means, and the
    // tolerance of 4 covers coding and conversion loss.
    const int rows[2][2] = {{8, 40}, {60, 92}};
    for (int half = 0; half < 2; ++half) {
        SCOPED_TRACE(half == 0 ? "top" : "bottom");
        EXPECT_NEAR(PlaneMean(yuv, kCodedW, kCodedH, 0, 16, rows[half][0], 160, rows[half][1]), expect[half].y, 4);
        EXPECT_NEAR(PlaneMean(yuv, kCodedW, kCodedH, 1, 16, rows[half][0], 160, rows[half][1]), expect[half].u, 4);
        EXPECT_NEAR(PlaneMean(yuv, kCodedW, kCodedH, 2, 16, rows[half][0], 160, rows[half][1]), expect[half].v, 4);
    }
    // The rows and columns beyond the source repeat its bottom and right edges.
    EXPECT_NEAR(PlaneMean(yuv, kCodedW, kCodedH, 0, 0, 104, kCodedW, kCodedH), expectBottom.y, 4);
    // Columns 172 to 175 are padding. Only rows beside the top colour are taken, since a mean
    // across the colour change would match neither half.
    EXPECT_NEAR(PlaneMean(yuv, kCodedW, kCodedH, 0, 172, 8, kCodedW, 40), expectTop.y, 4);
}

// The last argument supplies the test name suffixes; googletest requires them to be unique and
// made of letters, digits or underscores, so a new format's name must keep to that.
INSTANTIATE_TEST_SUITE_P(AllFormats, VideoInputFormat,
                         ::testing::Values(FormatCase{"YUY2", MP4_INPUT_YUY2, false},
                                           FormatCase{"YVYU", MP4_INPUT_YVYU, false},
                                           FormatCase{"UYVY", MP4_INPUT_UYVY, false},
                                           FormatCase{"YVU9", MP4_INPUT_YVU9, false},
                                           FormatCase{"I420", MP4_INPUT_I420, false},
                                           FormatCase{"YV12", MP4_INPUT_YV12, false},
                                           FormatCase{"cyuv", MP4_INPUT_CYUV, false},
                                           FormatCase{"BGR24", MP4_INPUT_BGR24, true},
                                           FormatCase{"BGRX32", MP4_INPUT_BGRX32, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VideoEncoder, BlackLevelZeroStretchesRgbLuma) {
    MP4VideoParams params = DefaultParams(MP4_INPUT_BGR24, 64, 64);
    // With the default of 16, white would land near 235 and black near 16, both outside the
    // tolerance of 3 below, so the test fails if this field is ignored.
    params.black_level = 0;
    const Bytes frame = MakeFrame(MP4_INPUT_BGR24, 64, 64, Yuv{255, 255, 255}, Yuv{0, 0, 0});
    TempFolder folder;
    const std::string file = folder.File("black.m4v");
    mp4lib::WriteFile(file, Encode(params, frame, 1).stream);
    const Bytes yuv = mp4lib::DecodeToYuv(file, folder);
    ASSERT_EQ(yuv.size(), 64u * 64 * 3 / 2);
    EXPECT_NEAR(PlaneMean(yuv, 64, 64, 0, 8, 4, 56, 24), 254, 3);  // white
    EXPECT_NEAR(PlaneMean(yuv, 64, 64, 0, 8, 40, 56, 60), 0, 3);   // black
}

TEST(VideoEncoder, OneVopPerFrameWithSyncFlagsAndTimesOfTheGop) {
    MP4VideoParams params = DefaultParams(MP4_INPUT_I420, 64, 48);
    // A group of 4 over nine pictures puts sync pictures at 0, 4 and 8, so the pattern is seen to
    // repeat twice after the first one.
    params.frames_in_group = 4;
    params.frame_rate = 29.97;
    const Bytes frame = MakeFrame(MP4_INPUT_I420, 64, 48, Yuv{100, 100, 100}, Yuv{150, 120, 130});
    const EncodedStream encoded = Encode(params, frame, 9, 29.97);
    ASSERT_EQ(encoded.vops.size(), 9u);
    for (size_t i = 0; i < encoded.vops.size(); ++i) {
        SCOPED_TRACE(i);
        const uint64_t ms = static_cast<uint64_t>(i * (1000.0 / 29.97));
        EXPECT_EQ(encoded.vops[i].non_sync, i % 4 == 0 ? 0u : 1u);
        EXPECT_EQ(encoded.vops[i].decoding_time, ms);
        // Equal decoding and composition times mean that pictures come out in input order, one for
        // each call, even though DefaultParams leaves frames_in_subgroup at 3.
        EXPECT_EQ(encoded.vops[i].composition_time, ms);
    }
    // The VOL header carries the NTSC frame rate exactly (30000/1001).
    TempFolder folder;
    const std::string file = folder.File("gop.m4v");
    mp4lib::WriteFile(file, encoded.stream);
    const auto streams = mp4lib::ProbeStreams(file, folder);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].at("r_frame_rate"), "30000/1001");
}

TEST(VideoEncoder, QuantScaleChangesLaterPicturesInConstantQuality) {
    MP4VideoParams params = DefaultParams(MP4_INPUT_I420, 128, 96);
    // Longer than the six pictures coded, so only picture 0 starts a group and the sizes compared
    // at the end are all of inter pictures.
    params.frames_in_group = 100;
    params.vbr_quant_scale = 2;
    // Noise keeps the pictures expensive, so the quantiser shows in their size.
    Bytes frame(128 * 96 * 3 / 2);
    uint32_t seed = 1;

    uint8_t* header = nullptr;
    int32_t headerLength = 0;
    int16_t status = 0;
    MP4VideoEncHandle h = MP4VideoEnc_OpenVOL(&params, &header, &headerLength, &status);
    ASSERT_NE(h, nullptr);
    std::vector<int32_t> sizes;
    for (int i = 0; i < 6; ++i) {
        // The change comes before picture 3 is coded. The comparison below uses 1 and 2 from
        // before it and 4 and 5 from after it.
        if (i == 3) {
            EXPECT_EQ(MP4VideoEnc_SetQuantScale(h, 31), ZARV4E_OK);
        }
        // A linear congruential generator with a fixed seed gives the same noise on every run. The
        // top byte is used because the low bits of such a generator repeat after short periods.
        // The seed carries on between pictures, so none can be predicted well from the one before.
        for (auto& b : frame) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
        uint8_t* data = nullptr;
        int32_t length = 0, vopCount = 0;
        VopRecord* records = nullptr;
        // A length of 0 is accepted here, while RefusesAFrameShorterThanItsPicture has a length
        // one byte short refused. With 0 the encoder is not told how large the buffer is, so it
        // must hold the whole picture.
        ASSERT_EQ(MP4VideoEnc_EncodeVOP(h, i * 40, frame.data(), 0, 0, &data, &length, &vopCount, &records), ZARV4E_OK);
        sizes.push_back(length);
    }
    // 0 and 32 are the first values outside the accepted range; 31, its upper end, was taken
    // above.
    EXPECT_EQ(MP4VideoEnc_SetQuantScale(h, 0), ZARV4E_BAD_ARGUMENT);
    EXPECT_EQ(MP4VideoEnc_SetQuantScale(h, 32), ZARV4E_BAD_ARGUMENT);
    EXPECT_EQ(MP4VideoEnc_SetCompressionSpeed(h, 50), ZARV4E_OK);
    MP4VideoEnc_CloseVOL(h);
    // Inter pictures 1, 2 at quantiser 2 against 4, 5 at 31.
    EXPECT_GT(sizes[1], 3 * sizes[4]);
    EXPECT_GT(sizes[2], 3 * sizes[5]);
}

// A moving pattern: motion search has something to find.
Bytes MovingFrame(int w, int h, int i) {
    // The fill leaves both chroma planes at neutral grey, and only luma is overwritten. Luma stays
    // within 128 - 90 = 38 and 128 + 90 = 218, so the cast to a byte cannot wrap. Each step of i
    // shifts the pattern 13 pixels left and 11 up.
    Bytes f(static_cast<size_t>(w) * h * 3 / 2, 128);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            f[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(128 + 90 * std::sin((x + 13 * i) / 5.0) * std::cos((y + 11 * i) / 7.0));
    return f;
}

// The fields stand in the order in which EffortOf reads the array, and the table in
// SpeedSetsTheSearchEffort lists them the same way, so reordering them would silently change what
// is compared.
struct Effort {
    int32_t mbDecision, motionSearch, diamond, compare, subCompare;
    bool operator==(const Effort&) const = default;
};
// Lets googletest print a mismatch by field name instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const Effort& e) {
    return os << "{mb " << e.mbDecision << ", search " << e.motionSearch << ", diamond " << e.diamond << ", cmp "
              << e.compare << "/" << e.subCompare << "}";
}
Effort EffortOf(MP4VideoEncHandle h) {
    // Starts at -1, a value no expected effort contains, so an entry the call leaves unwritten
    // cannot pass for a real 0.
    int32_t w[5] = {-1, -1, -1, -1, -1};
    EXPECT_EQ(zv4e_test_VideoSearchEffort(h, w), ZARV4E_OK);
    return {w[0], w[1], w[2], w[3], w[4]};
}

// The search effort the codec holds for each speed, at open and after a
// change: a faster speed never searches more (what each level costs is
// measured in bench/mpeg4_speed_bench).
TEST(VideoEncoder, SpeedSetsTheSearchEffort) {
    struct Case {
        int32_t speed;
        Effort effort;  // macroblock decision 0 simple, 1 bits, 2 rate-distortion; search 1 EPZS;
                        // comparison 0 SAD, 2 SATD
    };
    // The pairs 1 and 4, 5 and 9, and 10 and 30 each share one effort, which pins the steps
    // between 4 and 5 and between 9 and 10. Zero and negative speeds are expected to give the same
    // effort as 10.
    const Case cases[] = {
        {1, {2, 1, 2, 2, 2}},  {4, {2, 1, 2, 2, 2}},  {5, {1, 1, 2, 0, 0}},   {9, {1, 1, 2, 0, 0}},
        {10, {0, 1, 0, 0, 0}}, {30, {0, 1, 0, 0, 0}}, {0, {0, 1, 0, 0, 0}},   {-3, {0, 1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        MP4VideoParams params = DefaultParams(MP4_INPUT_I420, 64, 48);
        params.me_performance = c.speed;
        uint8_t* header = nullptr;
        int32_t headerLength = 0;
        int16_t status = 0;
        MP4VideoEncHandle h = MP4VideoEnc_OpenVOL(&params, &header, &headerLength, &status);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(EffortOf(h), c.effort);
        // Moving to 10 first makes the next call do real work: set straight to the speed it was
        // opened with, the encoder would show the right effort even if the call did nothing.
        ASSERT_EQ(MP4VideoEnc_SetCompressionSpeed(h, 10), ZARV4E_OK);
        ASSERT_EQ(MP4VideoEnc_SetCompressionSpeed(h, c.speed), ZARV4E_OK);
        EXPECT_EQ(EffortOf(h), c.effort);
        MP4VideoEnc_CloseVOL(h);
    }
    for (size_t i = 1; i < std::size(cases); ++i) {
        // Leaves the pairs of rising positive speeds: 1 and 4, 4 and 5, 5 and 9, 9 and 10, 10 and
        // 30. The entries for 0 and -3 drop out, since they are low numbers with the effort of a
        // fast speed.
        if (cases[i].speed <= cases[i - 1].speed || cases[i - 1].speed <= 0) continue;
        const Effort& slow = cases[i - 1].effort;
        const Effort& fast = cases[i].effort;
        EXPECT_LE(fast.mbDecision, slow.mbDecision) << cases[i].speed;
        EXPECT_LE(fast.motionSearch, slow.motionSearch) << cases[i].speed;
        EXPECT_LE(fast.diamond, slow.diamond) << cases[i].speed;
        EXPECT_LE(fast.compare, slow.compare) << cases[i].speed;
    }
    EXPECT_EQ(MP4VideoEnc_SetCompressionSpeed(nullptr, 5), ZARV4E_NOT_OPEN);
}

// A speed change on a running encoder changes the coding from the next
// picture on, and leaves the pictures before it as they were.
TEST(VideoEncoder, SpeedChangeAppliesFromTheNextPicture) {
    auto encode = [](int changeAt, int32_t speed) {
        MP4VideoParams params = DefaultParams(MP4_INPUT_I420, 176, 144);
        // Keeps all pictures after the first as inter pictures, where motion search has an effect
        // on the coded bytes.
        params.frames_in_group = 100;
        uint8_t* header = nullptr;
        int32_t headerLength = 0;
        int16_t status = 0;
        MP4VideoEncHandle h = MP4VideoEnc_OpenVOL(&params, &header, &headerLength, &status);
        EXPECT_NE(h, nullptr);
        std::vector<Bytes> vops;
        // The handle is tested in the loop condition because the EXPECT above does not stop the
        // lambda; a failed open codes nothing.
        for (int i = 0; h && i < 8; ++i) {
            if (i == changeAt) {
                EXPECT_EQ(MP4VideoEnc_SetCompressionSpeed(h, speed), ZARV4E_OK);
            }
            const Bytes frame = MovingFrame(176, 144, i);
            uint8_t* data = nullptr;
            int32_t length = 0, vopCount = 0;
            VopRecord* records = nullptr;
            EXPECT_EQ(MP4VideoEnc_EncodeVOP(h, i * 40, frame.data(), 0, 0, &data, &length, &vopCount, &records),
                      ZARV4E_OK);
            vops.emplace_back(data, data + length);
        }
        MP4VideoEnc_CloseVOL(h);
        return vops;
    };
    // A changeAt of -1 matches no picture, so this run stays at the default speed of 10 and its
    // speed argument is not used.
    const std::vector<Bytes> steady = encode(-1, 0);
    // By the effort table, 1 and 5 each differ from the starting speed of 10, so a change has
    // something to show.
    for (int32_t speed : {1, 5}) {
        SCOPED_TRACE(speed);
        const std::vector<Bytes> changed = encode(4, speed);
        ASSERT_EQ(changed.size(), steady.size());
        // Byte equality also requires the encoder to be repeatable: two separate runs over the
        // same input must give identical output up to the change.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(changed[i], steady[i]) << "picture " << i;
        EXPECT_NE(changed[4], steady[4]);
    }
}

// Rate control needs the true frame rate: the coded bytes of two seconds of
// changing pictures come out near the bit rate.
TEST(VideoEncoder, ConstantBitRateKeepsNearTheRate) {
    MP4VideoParams params = DefaultParams(MP4_INPUT_I420, 176, 144);
    params.bit_rate_mode = MP4_BIT_RATE_CONSTANT;
    params.bit_rate = 200000;
    // Has to agree with the 40 ms step of the timestamps below and with the two seconds assumed
    // for 50 pictures in the final division.
    params.frame_rate = 25.0;
    uint8_t* header = nullptr;
    int32_t headerLength = 0;
    int16_t status = 0;
    MP4VideoEncHandle h = MP4VideoEnc_OpenVOL(&params, &header, &headerLength, &status);
    ASSERT_NE(h, nullptr);
    // Chroma keeps the value 128 throughout, as the loop rewrites only the luma plane. The sums
    // there go past 255 and wrap, which adds sharp edges that move with the gradient.
    Bytes frame(176 * 144 * 3 / 2, 128);
    int64_t total = 0;
    for (int i = 0; i < 50; ++i) {
        // A gradient moving by two pixels a frame, with a little texture.
        for (int y = 0; y < 144; ++y)
            for (int x = 0; x < 176; ++x) frame[y * 176 + x] = uint8_t((x + 2 * i) + y + ((x * y) & 7) * 4);
        uint8_t* data = nullptr;
        int32_t length = 0, vopCount = 0;
        VopRecord* records = nullptr;
        ASSERT_EQ(MP4VideoEnc_EncodeVOP(h, i * 40, frame.data(), int32_t(frame.size()), 0, &data, &length, &vopCount,
                                        &records),
                  ZARV4E_OK);
        total += length;
    }
    MP4VideoEnc_CloseVOL(h);
    // The bounds of 100000 and 320000 bits a second correspond to totals of 25000 and 80000 bytes.
    // The margin is wide because so short a run gives rate control little time to settle.
    const double bitsPerSecond = total * 8 / 2.0;
    EXPECT_GT(bitsPerSecond, 200000 * 0.5);
    EXPECT_LT(bitsPerSecond, 200000 * 1.6);
}

// The encoder takes pictures of its own line sizes as they are and may hold
// the last one: each frame still decodes to its own picture, at a picture
// size the codec takes directly (176 x 144) and one it copies (172 x 100).
TEST(VideoEncoder, EveryFrameKeepsItsOwnPicture) {
    const struct {
        int width, height;
    } sizes[] = {{176, 144}, {172, 100}};
    // Neighbouring levels differ by at least 60 against a tolerance of 2, so a picture decoded
    // with the content of the one before or after it is caught.
    constexpr int kLevels[] = {30, 200, 90, 150, 60, 220};
    for (const auto& size : sizes) {
        SCOPED_TRACE(size.width);
        MP4VideoParams params = DefaultParams(MP4_INPUT_I420, size.width, size.height);
        params.bit_rate_mode = MP4_BIT_RATE_VARIABLE;
        params.vbr_quant_scale = 2;
        MP4VideoEncoder* raw = nullptr;
        uint8_t* header = nullptr;
        int32_t headerLength = 0;
        int16_t status = 0;
        raw = MP4VideoEnc_OpenVOL(&params, &header, &headerLength, &status);
        ASSERT_NE(raw, nullptr) << status;
        Bytes stream(header, header + headerLength);
        const std::size_t lumaBytes = static_cast<std::size_t>(size.width) * size.height;
        for (std::size_t n = 0; n < std::size(kLevels); ++n) {
            // A new buffer for each picture, destroyed before the next call, so the encoder cannot
            // go back to the caller's memory for an earlier picture.
            Bytes frame(lumaBytes * 3 / 2, 128);
            std::fill(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(lumaBytes), uint8_t(kLevels[n]));
            uint8_t* out = nullptr;
            int32_t outLength = 0, vopCount = 0;
            VopRecord* vops = nullptr;
            ASSERT_EQ(MP4VideoEnc_EncodeVOP(raw, n * 40, frame.data(), static_cast<int32_t>(frame.size()), 0, &out,
                                            &outLength, &vopCount, &vops),
                      ZARV4E_OK);
            stream.insert(stream.end(), out, out + outLength);
        }
        MP4VideoEnc_CloseVOL(raw);
        TempFolder folder;
        const std::string file = folder.File("levels.m4v");
        mp4lib::WriteFile(file, stream);
        const Bytes yuv = mp4lib::DecodeToYuv(file, folder);
        const int codedW = params.width, codedH = params.height;
        const std::size_t frameBytes = static_cast<std::size_t>(codedW) * codedH * 3 / 2;
        ASSERT_EQ(yuv.size(), frameBytes * std::size(kLevels));
        for (std::size_t n = 0; n < std::size(kLevels); ++n) {
            // PlaneMean measures from the start of its buffer, so each picture is cut out first.
            // For the 172 x 100 source a picture is 29568 bytes at its coded size of 176 x 112.
            const Bytes one(yuv.begin() + static_cast<std::ptrdiff_t>(n * frameBytes),
                            yuv.begin() + static_cast<std::ptrdiff_t>((n + 1) * frameBytes));
            EXPECT_NEAR(PlaneMean(one, codedW, codedH, 0, 0, 0, size.width, size.height), kLevels[n], 2) << "frame " << n;
        }
    }
}

TEST(VideoEncoder, RefusesAFrameShorterThanItsPicture) {
    const MP4VideoParams params = DefaultParams(MP4_INPUT_BGR24, 100, 50);
    uint8_t* header = nullptr;
    int32_t headerLength = 0;
    int16_t status = 0;
    MP4VideoEncHandle h = MP4VideoEnc_OpenVOL(&params, &header, &headerLength, &status);
    ASSERT_NE(h, nullptr);
    // Exactly the source picture, 15000 bytes. The coded size of 112 x 64 would take 21504, so the
    // successful call further down shows that the length is held against the source size.
    const Bytes frame(100 * 50 * 3);
    uint8_t* data = nullptr;
    int32_t length = 0, vopCount = 0;
    VopRecord* records = nullptr;
    EXPECT_EQ(MP4VideoEnc_EncodeVOP(h, 0, frame.data(), int32_t(frame.size()) - 1, 0, &data, &length, &vopCount,
                                    &records),
              ZARV4E_FRAME_TOO_SHORT);
    // A null frame is a bad argument even with length 0, which other tests pass along with a real
    // buffer.
    EXPECT_EQ(MP4VideoEnc_EncodeVOP(h, 0, nullptr, 0, 0, &data, &length, &vopCount, &records), ZARV4E_BAD_ARGUMENT);
    // The same handle and the same time are used again: a refused frame must leave the encoder
    // able to code the next one.
    EXPECT_EQ(MP4VideoEnc_EncodeVOP(h, 0, frame.data(), int32_t(frame.size()), 0, &data, &length, &vopCount, &records),
              ZARV4E_OK);
    EXPECT_EQ(vopCount, 1);
    MP4VideoEnc_CloseVOL(h);
}

TEST(VideoEncoder, RefusedRecords) {
    // Each change starts from a fresh valid 64 x 48 record and breaks one rule, switching format
    // or mode where the rule depends on it. The bit rate of 0, for instance, comes with constant
    // mode because DefaultParams selects variable.
    struct Case {
        const char* what;
        void (*change)(MP4VideoParams&);
    };
    const Case cases[] = {
        {"tag", [](MP4VideoParams& p) { p.tag = 0; }},
        {"input format", [](MP4VideoParams& p) { p.input_format = 8; }},
        {"frame rate 0", [](MP4VideoParams& p) { p.frame_rate = 0; }},
        {"frame rate NaN", [](MP4VideoParams& p) { p.frame_rate = std::nan(""); }},
        {"width 0", [](MP4VideoParams& p) { p.width = 0; }},
        {"odd height", [](MP4VideoParams& p) { p.height = 97; }},
        {"source wider than coded", [](MP4VideoParams& p) { p.source_width = p.width + 2; }},
        {"YVU9 width not a multiple of 4", [](MP4VideoParams& p) { p.input_format = MP4_INPUT_YVU9, p.source_width = 62; }},
        {"I420 odd source height", [](MP4VideoParams& p) { p.input_format = MP4_INPUT_I420, p.source_height = 45; }},
        {"quantiser 0", [](MP4VideoParams& p) { p.vbr_quant_scale = 0; }},
        {"no bit rate", [](MP4VideoParams& p) { p.bit_rate_mode = MP4_BIT_RATE_CONSTANT, p.bit_rate = 0; }},
        {"no average rate", [](MP4VideoParams& p) { p.vbr_mode = MP4_VBR_AVERAGE, p.vbr_average_bit_rate = 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MP4VideoParams params = DefaultParams(MP4_INPUT_BGR24, 64, 48);
        c.change(params);
        // The outputs start with values the encoder must replace, so finding null and 0 afterwards
        // proves the failed open cleared them. The pointer value 1 is only a marker and must not
        // be read through.
        uint8_t* header = reinterpret_cast<uint8_t*>(1);
        int32_t headerLength = 5;
        int16_t status = 0;
        EXPECT_EQ(MP4VideoEnc_OpenVOL(&params, &header, &headerLength, &status), nullptr);
        EXPECT_EQ(status, ZARV4E_BAD_ARGUMENT);
        EXPECT_EQ(header, nullptr);
        EXPECT_EQ(headerLength, 0);
    }
    int16_t status = 0;
    // Null is allowed for the header outputs as well as the record here, and the reason still has
    // to arrive through status.
    EXPECT_EQ(MP4VideoEnc_OpenVOL(nullptr, nullptr, nullptr, &status), nullptr);
    EXPECT_EQ(status, ZARV4E_BAD_ARGUMENT);
    // A null handle gives its own code, separate from the bad argument reported for an
    // out-of-range value on an open encoder.
    EXPECT_EQ(MP4VideoEnc_CloseVOL(nullptr), ZARV4E_NOT_OPEN);
    EXPECT_EQ(MP4VideoEnc_SetQuantScale(nullptr, 4), ZARV4E_NOT_OPEN);
}

}  // namespace

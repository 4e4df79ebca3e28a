// The MPEG-1/2 engine driven through its exported qdn_ functions, its output
// judged by ffprobe and ffmpeg.
#include "tests/engines/EngineJob.h"
#include "tests/ProcessorPinning.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <thread>
#include <memory>
#include <ostream>
#include <string>

namespace zv::test {
namespace {

// One engine of each chroma form. Apart from the check over all the library files, every test here
// runs on one of these two.
constexpr const char* kEngine420 = "ZarvP4.dll";
constexpr const char* kEngine422 = "ZvProP4.dll";

std::string Save(const TempFolder& folder, const std::string& name,
                 const std::vector<std::uint8_t>& bytes) {
    const std::string path = folder.File(name);
    WriteFile(path, bytes);
    return path;
}

// A coded stream in a file of its own, for ffprobe and ffmpeg.
struct StreamFile {
    explicit StreamFile(const std::vector<std::uint8_t>& bytes, const char* name = "es.m2v")
        : path(Save(folder, name, bytes)) {}
    // Must be declared before path, whose initialiser writes the file into this folder. Both last
    // as long as the object, so a temporary StreamFile keeps its file until the end of the full
    // expression that probes it.
    TempFolder folder;
    std::string path;
};

// The small picture most tests code, with a last word on the records.
JobSpec Small(std::function<void(EngineParamsRequest&)> adjust = {}) {
    // 176x144 is 11 by 9 macroblocks, which keeps the many encodes short. Everything else stays at
    // the JobSpec defaults: mpeg_type 3, frame rate code 4, no audio and no multiplex.
    JobSpec spec;
    spec.width = 176;
    spec.height = 144;
    spec.adjust = std::move(adjust);
    return spec;
}

// Opens a job, codes pictures [0, frames) and closes it: the elementary stream.
std::vector<std::uint8_t> CodedStream(const JobSpec& spec, int frames) {
    // The same condition decides the pattern's chroma form in the EngineJob constructor; if the
    // two differed, the engine would be offered pictures of the wrong layout.
    Engine e(spec.mpegType == 6 || spec.chroma422 ? kEngine422 : kEngine420);
    EngineJob job(e, spec);
    // EXPECT and not ASSERT, because ASSERT can only return from a void function. After a failure
    // the stream may be short or empty, and the caller's checks see that too.
    EXPECT_EQ(job.Open(), 0);
    EXPECT_EQ(job.EncodeFrames(0, frames), 0);
    // Closing first matters: the last pictures and the end code arrive during Close. The stream is
    // then copied out before the job and the engine go.
    job.Close();
    return job.Video();
}

// A small job on the 4:2:0 engine, for the calls made while it runs.
class SmallJob : public testing::Test {
protected:
    void Open(JobSpec spec = Small()) {
        // Tests call this once per case in a loop. The assignment destroys the previous job, which
        // closes itself if the test had not, before the new one opens on the same engine.
        job = std::make_unique<EngineJob>(e, std::move(spec));
        ASSERT_EQ(job->Open(), 0);
    }
    // Declared before the job so that it is destroyed after it: a job still open at the end of a
    // test closes through pointers into this library.
    Engine e{kEngine420};
    std::unique_ptr<EngineJob> job;
};
using Adjustments = SmallJob;
using Frames = SmallJob;
using Multiplex = SmallJob;

// ---- the library files ---------------------------------------------------------

TEST(EngineFiles, EveryFileExportsAllNamesInItsChromaForm) {
    const struct {
        const char* file;
        int chroma;
    } files[] = {{"ZarvP4.dll", 420},  {"ZarvP3.dll", 420},  {"ZarvK7.dll", 420},
                 {"ZarvP2.dll", 420},  {"ZarvP3x.dll", 420}, {"ZarvK7x.dll", 420},
                 {"ZarvP2x.dll", 420}, {"ZvProP4.dll", 422}, {"ZvProP3.dll", 422},
                 {"ZvProK7.dll", 422}};
    for (const auto& f : files) {
        Engine e(f.file);
        // Has to stop the test, since the calls below go through pointers that are null when the
        // load failed.
        ASSERT_TRUE(e.Loaded()) << f.file;
        EXPECT_EQ(e.MissingExports(), 0) << f.file;
        std::int32_t version[4] = {};
        EXPECT_EQ(e.qdn_GetDLLversionNumberEx(version), 0);
        // The fourth version word names the chroma form, so a library built in the wrong form is
        // caught even though its exports are complete.
        EXPECT_EQ(version[3], f.chroma) << f.file;
    }
}

// ---- stream types ------------------------------------------------------------------

struct TypeCase {
    int mpegType;
    int width, height, frameRateCode, sampleRate;
    const char* codec;
    std::size_t pack;  // bytes from pack to pack, 0 where packs differ in size
    bool mpeg2Packs;
    int muxRate;       // the packs' mux rate field (50 bytes/s), 0 where the streams decide it
};

// Where each pack header stands, and its mux rate field.
struct Pack {
    std::size_t at;
    bool mpeg2;
    int muxRate;
};
// Finds pack headers by their start code 00 00 01 BA and reads the version and rate of each. The
// result is in stream order and empty if there is none.
std::vector<Pack> Packs(const std::vector<std::uint8_t>& ps) {
    std::vector<Pack> packs;
    // The furthest byte read is i + 12, the last of an MPEG-2 rate field. Adding on the left keeps
    // a short stream from wrapping the unsigned size.
    for (std::size_t i = 0; i + 13 < ps.size(); ++i) {
        if (ps[i] || ps[i + 1] || ps[i + 2] != 1 || ps[i + 3] != 0xBA) continue;
        // The bits after the start code tell the two forms apart: 01 opens an MPEG-2 pack, 0010 an
        // MPEG-1 pack.
        const bool mpeg2 = (ps[i + 4] >> 6) == 1;
        // The rate follows the clock reference: 40 bits (MPEG-1), 48 (MPEG-2), and a marker bit in MPEG-1.
        const std::size_t first = mpeg2 ? 10 : 9;
        const std::uint32_t word = (static_cast<std::uint32_t>(ps[i + first]) << 16) | (ps[i + first + 1] << 8) |
                                   ps[i + first + 2];
        // The rate has 22 bits. MPEG-2 follows it with two marker bits, so 25,200 is read as
        // 100,803 >> 2. MPEG-1 has a marker on each side, so 3,528 needs a shift by one and the
        // mask to drop the upper marker.
        packs.push_back({i, mpeg2, static_cast<int>(mpeg2 ? word >> 2 : (word >> 1) & 0x3FFFFF)});
    }
    return packs;
}

// GoogleTest finds this by argument-dependent lookup and prints it for a failed case; without it
// the message would show the bytes of the struct.
void PrintTo(const TypeCase& c, std::ostream* os) { *os << "mpeg_type " << c.mpegType; }

class StreamTypes : public testing::TestWithParam<TypeCase> {};

TEST_P(StreamTypes, MultiplexDecodesWithEveryFrameAndTheAudio) {
    const TypeCase& c = GetParam();
    Engine e(kEngine420);
    ASSERT_TRUE(e.Loaded());
    JobSpec spec;
    spec.mpegType = c.mpegType;
    spec.width = c.width;
    spec.height = c.height;
    spec.frameRateCode = c.frameRateCode;
    spec.audio = spec.multiplex = true;
    spec.sampleRate = c.sampleRate;
    // Type 2 gets a lower rate than the others because its packs are expected to carry a fixed mux
    // rate of 3,528 units, 1,411,200 bit/s, which must hold the video, the audio and the packet
    // overhead.
    spec.bitRate = c.mpegType == 2 ? 1150000 : 2000000;
    spec.audioBitrateIndex = 11;  // 224 kbit/s
    EngineJob job(e, spec);
    ASSERT_EQ(job.Open(), 0);
    const int frames = 12;
    for (int i = 0; i < frames; ++i) {
        ASSERT_EQ(job.EncodeFrames(i, 1), 0);
    }
    // All the audio comes after all the video, so the multiplexer has to hold the pictures and
    // interleave by itself.
    ASSERT_EQ(job.EncodeAudio(0.5), 0);
    job.Close();
    // MultiplexOut stores bits / 8 bytes of each piece, so an odd count of bits would mean lost
    // data.
    EXPECT_EQ(job.MultiplexBits() % 8, 0);

    TempFolder folder;
    const std::string file = Save(folder, "out.mpg", job.Multiplexed());
    EXPECT_EQ(DecodeErrors(file), "");
    EXPECT_EQ(Probe(file, "v", "codec_name"), c.codec);
    EXPECT_EQ(Probe(file, "v", "pix_fmt"), "yuv420p");
    // The full count shows that pictures held back for reordering were written out at the close.
    EXPECT_EQ(CountFrames(file, "v"), frames);
    EXPECT_EQ(Probe(file, "a", "codec_name"), "mp2");
    EXPECT_EQ(Probe(file, "a", "sample_rate"), std::to_string(c.sampleRate));
    // 0.5 s of audio in whole 1,152-sample frames.
    const int audioFrames = CountFrames(file, "a");
    // At 44,100 Hz half a second is 22,050 samples, so 19 blocks or 0.496 s are sent. The
    // tolerance leaves room for about two frames more or less.
    EXPECT_NEAR(audioFrames * 1152.0 / c.sampleRate, 0.5, 0.05);
    // The start code BF marks private stream 2, which carries DVD navigation data; only mpeg_type
    // 8 may have it.
    const int navigationPacks = CountStartCodes(job.Multiplexed(), 0xBF);
    if (c.mpegType == 8) EXPECT_GT(navigationPacks, 0);
    else EXPECT_EQ(navigationPacks, 0);
    // A DVD stream ends with a whole pack; VCD and SVCD streams with a whole
    // sector whose packets the end code closes (a VCD sector ends with 20 zero
    // bytes); the others with the end code.
    const auto& mux = job.Multiplexed();
    // The iterators below step back four bytes or a whole sector from the end.
    ASSERT_GE(mux.size(), 4u);
    if (c.mpegType == 8) {
        EXPECT_EQ(mux.size() % c.pack, 0u);
    } else if (c.pack == 2324) {
        EXPECT_EQ(mux.size() % c.pack, 0u);
        const std::vector<std::uint8_t> endCode{0, 0, 1, 0xB9};
        // Only the last sector is searched, since the end code may stand before its padding and
        // need not be the final four bytes.
        const auto found = std::search(mux.end() - c.pack, mux.end(), endCode.begin(), endCode.end());
        ASSERT_NE(found, mux.end());
        EXPECT_TRUE(std::all_of(found + 4, mux.end(), [](std::uint8_t b) { return b == 0; }));
        EXPECT_LE(mux.end() - (found + 4), 20);
    } else {
        EXPECT_EQ(std::vector<std::uint8_t>(mux.end() - 4, mux.end()),
                  (std::vector<std::uint8_t>{0, 0, 1, 0xB9}));
    }
    const auto packs = Packs(mux);
    // Without a pack the loop below would check nothing and pass.
    ASSERT_FALSE(packs.empty());
    for (const Pack& pack : packs) {
        EXPECT_EQ(pack.mpeg2, c.mpeg2Packs) << pack.at;
        if (c.pack) {
            // Fixed-size packs must start on a multiple of their size, so one that is too long or
            // too short shifts the rest and fails here with its offset.
            EXPECT_EQ(pack.at % c.pack, 0u) << pack.at;
        }
        if (c.muxRate) {
            EXPECT_EQ(pack.muxRate, c.muxRate) << pack.at;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Engine, StreamTypes,
    // VCD and SVCD packs fill 2,324-byte sectors; a VCD is read at
    // 1,411,200 bit/s (3,528), a DVD at 10,080,000 (25,200).
    testing::Values(TypeCase{0, 352, 240, 4, 48000, "mpeg2video", 2048, true, 0},
                    TypeCase{1, 352, 240, 4, 44100, "mpeg1video", 0, false, 0},
                    TypeCase{2, 352, 240, 4, 44100, "mpeg1video", 2324, false, 3528},
                    TypeCase{3, 352, 240, 4, 48000, "mpeg2video", 2048, true, 0},
                    TypeCase{4, 480, 480, 4, 44100, "mpeg2video", 2324, true, 0},
                    TypeCase{5, 352, 288, 3, 44100, "mpeg1video", 2324, false, 0},
                    TypeCase{8, 352, 240, 4, 48000, "mpeg2video", 2048, true, 25200}),
    [](const testing::TestParamInfo<TypeCase>& info) {
        return "Type" + std::to_string(info.param.mpegType);
    });

// IMX is intra-only at 50 Mbit/s; a 4:2:2 program stream at the same rate
// needs more than the DVD buffer its application type prescribes.
TEST(FourTwoTwo, ProfileAtMainLevelAndAConstant50Mbit) {
    const struct {
        int mpegType, height;
        const char* types;
    } cases[] = {{6, 608, "IIII"}, {3, 576, "IBBP"}};
    // The first case takes the IMX branch of EngineJob::Open, which forces groups of one picture.
    // The second keeps the default GOP, so the same rate is tried with P and B pictures.
    for (const auto& c : cases) {
        Engine e(kEngine422);
        ASSERT_TRUE(e.Loaded());
        JobSpec spec;
        spec.mpegType = c.mpegType;
        spec.width = 720;
        spec.height = c.height;
        spec.frameRateCode = 3;
        spec.bitRate = 50000000;
        spec.chroma422 = true;
        EngineJob job(e, spec);
        ASSERT_EQ(job.Open(), 0) << c.mpegType;
        // Four pictures are enough for IBBP: the fourth is the anchor that both B pictures need,
        // so none of them has to change type at the end.
        ASSERT_EQ(job.EncodeFrames(0, 4), 0);
        job.Close();
        const StreamFile file(job.Video());
        EXPECT_EQ(DecodeErrors(file.path), "");
        EXPECT_EQ(Probe(file.path, "v", "codec_name"), "mpeg2video");
        EXPECT_EQ(Probe(file.path, "v", "pix_fmt"), "yuv422p");
        EXPECT_EQ(Probe(file.path, "v", "profile"), "4:2:2");
        // In the 4:2:2 profile main level is coded as 5, not as the 8 it has in the main profile.
        EXPECT_EQ(Probe(file.path, "v", "level"), "5");
        EXPECT_EQ(PictureTypes(file.path), c.types);
        // A constant 50 Mbit/s: 2,000,000 bits a picture at 25 per second.
        if (c.mpegType == 6) {
            // 2,000,000 bits are 250,000 bytes. Each picture may miss that by a tenth, so an
            // average that merely evens out over the stream is not enough.
            for (int size : job.VideoPacketSizes()) EXPECT_NEAR(size * 8, 2000000, 200000);
        }
    }
}

// ---- the elementary stream ----------------------------------------------------------

TEST(Elementary, StartsWithSequenceHeaderAndEndsWithEndCode) {
    // 20 pictures are one whole GOP of 15 and the start of a second, so the pattern of types can
    // be followed across the border.
    const auto es = CodedStream(JobSpec{}, 20);
    ASSERT_GT(es.size(), 8u);
    EXPECT_EQ(std::vector<std::uint8_t>(es.begin(), es.begin() + 4),
              (std::vector<std::uint8_t>{0, 0, 1, 0xB3}));
    EXPECT_EQ(std::vector<std::uint8_t>(es.end() - 4, es.end()),
              (std::vector<std::uint8_t>{0, 0, 1, 0xB7}));
    // A single end code shows that the stream was not ended and started again on the way.
    EXPECT_EQ(CountStartCodes(es, 0xB7), 1);
    const StreamFile file(es);
    EXPECT_EQ(DecodeErrors(file.path), "");
    EXPECT_EQ(CountFrames(file.path, "v"), 20);
    // GOPs of 15 with two B pictures between anchors.
    EXPECT_EQ(PictureTypes(file.path).substr(0, 16), "IBBPBBPBBPBBPBBI");
}

TEST(Elementary, GopLengthAndAnchorDistanceFromTheRecord) {
    const struct {
        int gop, subgroup;
        const char* types;
    } cases[] = {{15, 3, "IBBPBBPBBPBBPBBIBBP"}, {6, 2, "IBPBPBIBPBPBIBPBPBI"}, {4, 1, "IPPPIPPPIPPPIPPPIPP"},
                 {1, 1, "IIIIIIIIIIIIIIIIIII"}};
    for (const auto& c : cases) {
        // The lambda holds a reference to this round's case, which is fine because CodedStream is
        // done with the spec before the round ends.
        const auto es = CodedStream(Small([&](EngineParamsRequest& r) {
                                        r.video->w[EV_FRAMES_IN_GROUP] = c.gop;
                                        r.video->w[EV_FRAMES_IN_SUBGROUP] = c.subgroup;
                                    }),
                                    19);
        EXPECT_EQ(PictureTypes(StreamFile(es).path), c.types) << c.gop << "/" << c.subgroup;
    }
}

TEST(Elementary, PictureMatchesTheSourceAtTheDefaultRate) {
    JobSpec spec;
    spec.width = 720;
    spec.height = 480;
    const int frames = 8;
    const auto decoded = DecodeRaw(StreamFile(CodedStream(spec, frames)).path, "yuv420p");
    // One 4:2:0 frame is the luma plane and two quarter-size chroma planes: 518,400 bytes.
    const std::size_t frameBytes = 720 * 480 * 3 / 2;
    // Must hold before the loop, which steps through the decoded bytes by whole frames.
    ASSERT_EQ(decoded.size(), frameBytes * frames);
    const Pattern pattern{720, 480, false};
    for (int i = 0; i < frames; ++i) {
        const auto source = pattern.Frame(i);
        // Only luma is compared; it stands first in both buffers, so the chroma planes behind it
        // are not read.
        EXPECT_GE(LumaPsnr(source.data(), decoded.data() + frameBytes * i, 720, 480), 35.0) << i;
    }
}

// 200x90 is coded as 13 by 6 macroblocks, 208x96, while the sequence header has to name the real
// size so that a decoder crops the margin.
TEST(Elementary, SizesNotMultiplesOf16AreCodedAtTheirSize) {
    JobSpec spec;
    spec.width = 200;
    spec.height = 90;
    const StreamFile file(CodedStream(spec, 3));
    EXPECT_EQ(Probe(file.path, "v", "width"), "200");
    EXPECT_EQ(Probe(file.path, "v", "height"), "90");
    EXPECT_EQ(CountFrames(file.path, "v"), 3);
}

struct HeaderCase {
    int mode;
    int expectedHeaders;
};
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << "mode " << c.mode; }

class SequenceHeaders : public testing::TestWithParam<HeaderCase> {};

TEST_P(SequenceHeaders, RepeatEveryNthGop) {
    JobSpec spec = Small();
    spec.sequenceHeaderMode = GetParam().mode;
    // GOPs start at pictures 0, 15, 30 and 45. Picture 57 is 12 after the last of these and thus
    // an anchor, so the stream ends without a cut-off subgroup.
    const auto es = CodedStream(spec, 58);  // four GOPs
    EXPECT_EQ(CountStartCodes(es, 0xB8), 4);
    // Mode 0 writes the header only at the start and mode 1 at every GOP. With four GOPs, mode 2
    // marks the first and third and mode 3 the first and fourth, so both give two.
    EXPECT_EQ(CountStartCodes(es, 0xB3), GetParam().expectedHeaders);
    const StreamFile file(es);
    EXPECT_EQ(DecodeErrors(file.path), "");
    EXPECT_EQ(CountFrames(file.path, "v"), 58);
}

INSTANTIATE_TEST_SUITE_P(Engine, SequenceHeaders,
                         testing::Values(HeaderCase{0, 1}, HeaderCase{1, 4}, HeaderCase{2, 2},
                                         HeaderCase{3, 2}),
                         [](const testing::TestParamInfo<HeaderCase>& info) {
                             return "Mode" + std::to_string(info.param.mode);
                         });

// The closed_gop bit of every GOP header.
std::vector<bool> ClosedGopBits(const std::vector<std::uint8_t>& es) {
    // A 25-bit time code follows the start code: three bytes and the top bit of the fourth. The
    // next bit, 0x40 of byte i + 7, is closed_gop.
    std::vector<bool> bits;
    for (std::size_t i = 0; i + 7 < es.size(); ++i)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0xB8)
            bits.push_back((es[i + 7] & 0x40) != 0);
    return bits;
}

// The first GOP is closed whatever the mode: nothing comes before it.
TEST(Elementary, ClosedGopModeClosesEveryGop) {
    // 31 pictures start GOPs at 0, 15 and 30. The comparison is of whole vectors, so a missing or
    // extra GOP header fails as well.
    for (int mode : {0, 1}) {
        JobSpec spec = Small();
        spec.closedGopCount = mode;
        EXPECT_EQ(ClosedGopBits(CodedStream(spec, 31)), (std::vector<bool>{true, mode == 1, mode == 1}))
            << mode;
    }
}

// Bits of the first picture coding extension, counted from its start code.
struct PictureExtension {
    int intraDcPrecision, topFieldFirst, qScaleType, intraVlc, alternateScan;
};

PictureExtension FirstPictureExtension(const std::vector<std::uint8_t>& es) {
    for (std::size_t i = 0; i + 8 < es.size(); ++i) {
        // Several extensions share the start code B5. The upper four bits of the next byte tell
        // them apart, and 8 is the picture coding extension; the sequence extension, which comes
        // earlier with 1, is passed over.
        if (es[i] || es[i + 1] || es[i + 2] != 1 || es[i + 3] != 0xB5 || (es[i + 4] >> 4) != 8) continue;
        // Bits are numbered from the byte after the start code, highest first. Bit 20 is in byte i
        // + 6 at shift 3, just behind the four-bit identifier and the four f_codes of four bits
        // each.
        auto bit = [&](int n) { return (es[i + 4 + n / 8] >> (7 - n % 8)) & 1; };
        return {bit(20) * 2 + bit(21), bit(24), bit(27), bit(28), bit(29)};
    }
    // No field can be -1, so a stream without the extension fails the comparisons instead of
    // looking like one with all bits clear.
    return {-1, -1, -1, -1, -1};
}

TEST(Elementary, VideoFlagsReachThePictureCodingExtension) {
    const struct {
        std::int32_t flags;
        PictureExtension expected;
    } cases[] = {
        {0, {0, 0, 0, 0, 0}},
        {0x400, {0, 0, 1, 0, 0}},
        {0x001, {0, 0, 0, 1, 0}},
        {0x002, {0, 0, 0, 0, 1}},
        {0x1000, {2, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        // The flags are added to those EngineJob::Open has set and do not replace them. The case
        // with 0 shows the values that the others depart from; a precision code of 2 means 10-bit
        // DC coefficients.
        const PictureExtension x = FirstPictureExtension(
            CodedStream(Small([&](EngineParamsRequest& r) { r.video_flags |= c.flags; }), 2));
        EXPECT_EQ(x.intraDcPrecision, c.expected.intraDcPrecision) << c.flags;
        EXPECT_EQ(x.qScaleType, c.expected.qScaleType) << c.flags;
        EXPECT_EQ(x.intraVlc, c.expected.intraVlc) << c.flags;
        EXPECT_EQ(x.alternateScan, c.expected.alternateScan) << c.flags;
    }
}

TEST(Elementary, InterlaceRecordSetsFieldOrder) {
    // Bottom field first and progressive both leave top_field_first at 0, so the bit alone cannot
    // tell them apart. The field order from ffprobe does.
    const struct {
        std::int32_t interlaced, mode;
        const char* fieldOrder;
        int topFieldFirst;
    } cases[] = {{0, 0, "progressive", 0}, {1, 7, "tt", 1}, {1, 5, "bb", 0}};
    for (const auto& c : cases) {
        const auto es = CodedStream(Small([&](EngineParamsRequest& r) {
                                        r.interlace->interlaced = c.interlaced;
                                        r.interlace->interlace_mode = c.mode;
                                    }),
                                    3);
        EXPECT_EQ(FirstPictureExtension(es).topFieldFirst, c.topFieldFirst) << c.mode;
        EXPECT_EQ(Probe(StreamFile(es).path, "v", "field_order"), c.fieldOrder);
    }
}

// The bit rate field of the first sequence header, in bits per second.
std::int64_t HeaderBitRate(const std::vector<std::uint8_t>& es) {
    // The field has 18 bits in units of 400 bit/s, spread over two bytes and the top of a third.
    // For 500,000 it holds 1,250, stored as 1, 56 and 2: 1 * 1024 + 56 * 4 + 2.
    for (std::size_t i = 0; i + 10 < es.size(); ++i)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0xB3)
            return ((es[i + 8] << 10) | (es[i + 9] << 2) | (es[i + 10] >> 6)) * 400LL;
    return -1;
}

// The quantiser_scale_code of every slice header.
std::vector<int> SliceQuantisers(const std::vector<std::uint8_t>& es) {
    // Start codes 01 to AF are slices, and the five bits after the code are the quantiser. The
    // rest of that byte is shifted away.
    std::vector<int> codes;
    for (std::size_t i = 0; i + 4 < es.size(); ++i)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] >= 0x01 && es[i + 3] <= 0xAF)
            codes.push_back(es[i + 4] >> 3);
    return codes;
}

// The sequence header carries the peak rate (the constant one when
// constant); a fixed quantiser codes every slice with it; the average of a
// variable rate holds over the stream.
TEST(Elementary, RateModesFromTheRateRecord) {
    const struct {
        const char* what;
        std::int32_t mode, vbrMode, quantiser;
        double average, maximum;
        std::int64_t headerRate;
    } cases[] = {
        {"constant", 0, 0, 0, 0, 0, 500000},
        {"variable", 2, 1, 0, 300000, 2000000, 2000000},
        {"fixed quantiser", 2, 0, 7, 0, 5000000, 5000000},
    };
    const int frames = 60;
    for (const auto& c : cases) {
        JobSpec spec = Small([&](EngineParamsRequest& r) {
            r.bitrate->bit_rate_mode = c.mode;
            r.bitrate->vbr_mode = c.vbrMode;
            r.bitrate->vbr_quant_scale = c.quantiser;
            r.bitrate->vbr_average_bit_rate = c.average;
            r.bitrate->vbr_maximum_bit_rate = c.maximum;
        });
        // Set for all three cases, but only the constant one may show it in the header; the
        // variable ones must show their maximum.
        spec.bitRate = 500000;
        const auto es = CodedStream(spec, frames);
        EXPECT_EQ(HeaderBitRate(es), c.headerRate) << c.what;
        if (c.vbrMode == 1) {
            // 60 pictures at 30000/1001 per second last 2.002 s, so an average of 300,000 bit/s is
            // about 75,000 bytes. A quarter either way is allowed because the stream is short.
            const double rate = es.size() * 8.0 * 30000 / 1001 / frames;
            EXPECT_NEAR(rate, c.average, c.average * 0.25) << c.what;
        }
        if (c.quantiser) {
            const auto codes = SliceQuantisers(es);
            // all_of is true for an empty range, so a stream without slices has to be caught
            // first.
            ASSERT_FALSE(codes.empty());
            EXPECT_TRUE(std::all_of(codes.begin(), codes.end(), [&](int q) { return q == c.quantiser; }))
                << c.what;
        }
    }
}

// The aspect_ratio_information code of the first sequence header.
int AspectCode(const std::vector<std::uint8_t>& es) {
    // This byte holds two codes: the aspect ratio in the upper four bits and the frame rate in the
    // lower four.
    for (std::size_t i = 0; i + 7 < es.size(); ++i)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0xB3) return es[i + 7] >> 4;
    return -1;
}

TEST(Elementary, FrameRateAspectProfileAndLevelFromTheRecord) {
    // For MPEG-2, codes 2 and 3 name the display shape, whereas code 1 means square samples and so
    // gives the picture's own 352:160 = 11:5. An MPEG-1 code gives the height of a sample over its
    // width: 2.2 / 0.9157 is about 2.4025, which is 1958:815.
    const struct {
        int mpegType, frameRateCode, aspect, profile, level;
        const char* rate;
        const char* displayAspect;
        const char* profileName;  // null: MPEG-1 has none
        const char* levelValue;
    } cases[] = {
        {3, 1, 2, 4, 8, "24000/1001", "4:3", "Main", "8"},
        {3, 3, 3, 4, 8, "25/1", "16:9", "Main", "8"},
        {3, 6, 1, 1, 4, "50/1", "11:5", "High", "4"},
        {3, 7, 2, 4, 6, "60000/1001", "4:3", "Main", "6"},
        // MPEG-1 pel aspect ratios: 0.9157 (625 lines), 1.0950 (525 lines)
        {1, 3, 8, 4, 8, "25/1", "1958:815", nullptr, nullptr},
        {1, 4, 12, 4, 8, "30000/1001", "440:219", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        JobSpec spec;
        spec.mpegType = c.mpegType;
        spec.width = 352;
        spec.height = 160;
        spec.frameRateCode = c.frameRateCode;
        // Runs after EngineJob::Open has written its own profile and level for MPEG-1, so the
        // values of the table win.
        spec.adjust = [&](EngineParamsRequest& r) {
            r.video->w[EV_PIXEL_ASPECT_RATIO] = c.aspect;
            r.video->w[EV_PROFILE] = c.profile;
            r.video->w[EV_LEVEL] = c.level;
        };
        const auto es = CodedStream(spec, 2);
        EXPECT_EQ(AspectCode(es), c.aspect) << c.aspect;
        const StreamFile file(es);
        EXPECT_EQ(Probe(file.path, "v", "r_frame_rate"), c.rate);
        EXPECT_EQ(Probe(file.path, "v", "display_aspect_ratio"), c.displayAspect);
        // The names are null for MPEG-1, and a string must not be compared with a null pointer.
        if (!c.profileName) continue;
        EXPECT_EQ(Probe(file.path, "v", "profile"), c.profileName);
        EXPECT_EQ(Probe(file.path, "v", "level"), c.levelValue);
    }
}

// ---- adjustments -----------------------------------------------------------------

// Flags of qdn_videoInsertIpicture at picture 7 of 12: an I picture each
// time; 0x40 also closes its GOP, 0x08 starts a new sequence, 0x02 repeats
// the sequence header (otherwise written only at the start here).
TEST_F(Adjustments, InsertIPictureForcesAnIPictureAtTheNextFrame) {
    const struct {
        std::int32_t flags;
        std::vector<bool> closedGops;
        int sequenceHeaders;
    } cases[] = {
        {0x20, {true, false}, 1}, {0x22, {true, false}, 2}, {0x42, {true, true}, 2},
        {0x08, {true, true}, 2},  {0x00, {true, false}, 1},
    };
    for (const auto& c : cases) {
        JobSpec spec = Small();
        // With mode 0 the engine writes one sequence header at the start, so a second one can come
        // only from the flags.
        spec.sequenceHeaderMode = 0;
        Open(spec);
        ASSERT_EQ(job->EncodeFrames(0, 7), 0);
        // The request is made between two calls and applies to the next picture, number 7, which
        // would otherwise be a B picture.
        ASSERT_EQ(e.qdn_videoInsertIpicture(c.flags), 0);
        ASSERT_EQ(job->EncodeFrames(7, 5), 0);
        // A flag outside the known ones is refused. The types checked below show that this call
        // forced no picture.
        EXPECT_EQ(e.qdn_videoInsertIpicture(0x100), -1);
        job->Close();
        const StreamFile file(job->Video());
        EXPECT_EQ(DecodeErrors(file.path), "");
        EXPECT_EQ(PictureTypes(file.path), "IBBPBBPIBBPP") << c.flags;
        EXPECT_EQ(ClosedGopBits(job->Video()), c.closedGops) << c.flags;
        EXPECT_EQ(CountStartCodes(job->Video(), 0xB3), c.sequenceHeaders) << c.flags;
    }
}

// Adds the sizes in [from, to), stopping at the end of the list if to lies beyond it.
std::int64_t Sum(const std::vector<int>& sizes, std::size_t from, std::size_t to) {
    std::int64_t total = 0;
    for (std::size_t i = from; i < to && i < sizes.size(); ++i) total += sizes[i];
    return total;
}

TEST_F(Adjustments, QuantiserScaleChangesLaterPictures) {
    // A fixed quantiser leaves the sizes free to vary, and groups of one picture mean that nothing
    // is reordered, so packet n is picture n.
    Open(Small([](EngineParamsRequest& r) {
        r.bitrate->bit_rate_mode = 2;
        r.bitrate->vbr_mode = 0;
        r.bitrate->vbr_quant_scale = 2;
        r.video->w[EV_FRAMES_IN_GROUP] = 1;
        r.video->w[EV_FRAMES_IN_SUBGROUP] = 1;
    }));
    ASSERT_EQ(job->EncodeFrames(0, 6), 0);
    ASSERT_EQ(e.qdn_SetCurrentQuantizationScale(31), 0);
    ASSERT_EQ(job->EncodeFrames(6, 6), 0);
    // The quantiser scale begins at 1, so 0 is refused while the job runs.
    EXPECT_EQ(e.qdn_SetCurrentQuantizationScale(0), -1);
    job->Close();
    const auto& sizes = job->VideoPacketSizes();
    ASSERT_EQ(sizes.size(), 12u);
    // Five packets from each side are compared, leaving out the two next to the change. Going from
    // 2, nearly the finest scale, to 31, the coarsest, must at least halve the size.
    EXPECT_LT(Sum(sizes, 7, 12) * 2, Sum(sizes, 0, 5));
}

TEST_F(Adjustments, AverageRateChangeTakesEffectOnLaterPictures) {
    JobSpec spec = Small([](EngineParamsRequest& r) {
        r.bitrate->bit_rate_mode = 2;
        r.bitrate->vbr_mode = 1;
        r.bitrate->vbr_quant_scale = 1;
        // The peak is far above both averages used here, so it is the average that limits the size
        // of the pictures.
        r.bitrate->vbr_average_bit_rate = 150000;
        r.bitrate->vbr_maximum_bit_rate = 8000000;
    });
    spec.width = 352;
    spec.height = 240;
    Open(spec);
    ASSERT_EQ(job->EncodeFrames(0, 45), 0);
    ASSERT_EQ(e.qdn_SetCurrentAverageBitrate(1000000.0), 0);
    ASSERT_EQ(job->EncodeFrames(45, 45), 0);
    job->Close();
    const auto& sizes = job->VideoPacketSizes();
    ASSERT_EQ(sizes.size(), 90u);
    // Both windows hold 30 packets and begin 15 after the start or after the change, which gives
    // the rate control time to settle. The average rises more than sixfold, yet only a doubling is
    // asked for.
    EXPECT_GT(Sum(sizes, 60, 90), 2 * Sum(sizes, 15, 45));
    const StreamFile file(job->Video());
    EXPECT_EQ(DecodeErrors(file.path), "");
    EXPECT_EQ(CountFrames(file.path, "v"), 90);
}

TEST_F(Adjustments, ConstantRateRefusesRateAdjustments) {
    // Small() leaves the rate mode at the engine's default, which is constant. The job is still
    // open afterwards, and its destructor closes it.
    Open();
    EXPECT_EQ(e.qdn_SetCurrentQuantizationScale(5), -1);
    EXPECT_EQ(e.qdn_SetCurrentAverageBitrate(1000000.0), -1);
}

TEST_F(Adjustments, DroppedFramesRepeatThePicture) {
    Open();
    ASSERT_EQ(job->EncodeFrames(0, 5), 0);
    // The drop is reported between two encodes: five pictures, three repeats and two more pictures
    // make the ten that ffprobe must count.
    ASSERT_EQ(e.qdn_DropVideoFrames(3), 0);
    ASSERT_EQ(job->EncodeFrames(5, 2), 0);
    EXPECT_EQ(e.qdn_GetNumberOfDropedFrames(), 3);
    job->Close();
    EXPECT_EQ(CountFrames(StreamFile(job->Video()).path, "v"), 10);
}

// A drop of any size repeats at most 300 pictures; the rest is counted, not looped over.
TEST_F(Adjustments, AHugeDropRepeatsThreeHundredPicturesAndCountsTheRest) {
    Open();
    ASSERT_EQ(job->EncodeFrames(0, 5), 0);
    ASSERT_EQ(e.qdn_DropVideoFrames(INT32_MAX), 0);
    ASSERT_EQ(job->EncodeFrames(5, 2), 0);
    // The counter keeps the full number although only part of it became pictures, so the count of
    // drops and the length of the stream disagree here on purpose.
    EXPECT_EQ(e.qdn_GetNumberOfDropedFrames(), INT32_MAX);
    job->Close();
    EXPECT_EQ(CountFrames(StreamFile(job->Video()).path, "v"), 5 + 300 + 2);
}

// Word 0 is the buffer: the level's, or one picture at the peak rate where
// that is more (60 Mbit/s at 29.97 in a program stream, whose application
// type prescribes the DVD buffer of 112 units).
TEST_F(Adjustments, VbvStatusFollowsThePictures) {
    // A rate of 0 leaves the engine's own, which the last check expects to be 6,000,000. In the
    // second case one picture lasts 1001/30000 s, and 60,000,000 times that is 2,002,000 bits,
    // more than the 1,835,008 of the level.
    const struct {
        int bitRate;
        std::int32_t buffer;
    } cases[] = {{0, 112 * 16384}, {60000000, 2002000}};
    for (const auto& c : cases) {
        JobSpec spec = Small();
        spec.bitRate = c.bitRate;
        Open(spec);
        ASSERT_EQ(job->EncodeFrames(0, 10), 0);
        std::int32_t status[5] = {};
        ASSERT_EQ(e.qdn_GetVBVBufferStatus(status), 0);
        EXPECT_EQ(status[0], c.buffer);
        // The fullness must stay above zero and within the buffer; decoding without errors alone
        // would not show an underflow.
        EXPECT_GT(status[1], 0);
        EXPECT_LE(status[1], status[0]);
        EXPECT_EQ(status[2], 10);
        EXPECT_EQ(status[4], c.bitRate ? c.bitRate : 6000000);
        job->Close();
        EXPECT_EQ(DecodeErrors(StreamFile(job->Video()).path), "");
    }
}

// ---- frame calls ---------------------------------------------------------------

std::int32_t FailingInput(const std::uint8_t*, std::uint8_t*, void*) { return -1; }

TEST_F(Frames, ResultsForBadFramesAndTheFrameCount) {
    EXPECT_EQ(e.qdn_EncodeVideoFrame("x", QDN_PICTURE_420, 0), -5);  // not begun
    Open(Small([](EngineParamsRequest& r) { r.video->w[EV_FRAME_COUNT] = 3; }));
    int frame = 0;
    // The arguments are checked before the input callback is asked: no frame, no picture header,
    // and 4:2:2 pictures offered to a 4:2:0 engine all give the same result.
    EXPECT_EQ(e.qdn_EncodeVideoFrame(nullptr, QDN_PICTURE_420, 0), -2);
    EXPECT_EQ(e.qdn_EncodeVideoFrame(&frame, nullptr, 0), -2);
    EXPECT_EQ(e.qdn_EncodeVideoFrame(&frame, QDN_PICTURE_422, 0), -2);
    // Takes the place of the job's FillPicture. A callback that fails and a missing callback must
    // look the same to the caller.
    e.qdn_SetInputFrameCB(&FailingInput, nullptr);
    EXPECT_EQ(e.qdn_EncodeVideoFrame(&frame, QDN_PICTURE_420, 0), -3);
    e.qdn_SetInputFrameCB(nullptr, nullptr);
    EXPECT_EQ(e.qdn_EncodeVideoFrame(&frame, QDN_PICTURE_420, 0), -3);
}

TEST_F(Frames, FrameCountEndsTheSequenceWithOne) {
    Open(Small([](EngineParamsRequest& r) { r.video->w[EV_FRAME_COUNT] = 3; }));
    EXPECT_EQ(job->EncodeFrames(0, 2), 0);
    // The picture that completes the count is still coded, and 1 reports the end. The next call
    // answers 1 again and adds nothing, as the count of three shows.
    EXPECT_EQ(job->EncodeFrames(2, 1), 1);
    EXPECT_EQ(job->EncodeFrames(3, 1), 1);
    job->Close();
    EXPECT_EQ(CountFrames(StreamFile(job->Video()).path, "v"), 3);
}

TEST_F(Frames, EngineReadsBottomUpBgrItself) {
    JobSpec spec = Small();
    spec.width = 64;
    spec.height = 32;
    Open(spec);
    // Top half pure red, bottom half pure blue; rows stored bottom-up.
    std::vector<std::uint8_t> bgr(64 * 32 * 3);
    for (int row = 0; row < 32; ++row)
        for (int col = 0; col < 64; ++col) {
            std::uint8_t* p = &bgr[(row * 64 + col) * 3];
            // Rows are stored from the bottom up, so rows 16 to 31 of the buffer are the upper
            // half of the picture.
            const bool top = row >= 16;
            p[0] = top ? 0 : 255;
            p[2] = top ? 255 : 0;
        }
    // A positive height marks a bottom-up bitmap, here 64x32 with 24 bits and no compression.
    // Passing a real header in place of the 4:2:0 marker makes the engine convert the samples
    // itself.
    ZvBitmapInfoHeader header{40, 64, 32, 1, 24, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(e.qdn_EncodeVideoFrame(bgr.data(), &header, 0), 0);
    job->Close();
    const auto yuv = DecodeRaw(StreamFile(job->Video()).path, "yuv420p");
    // Guards the fixed offsets below: one frame of 64x32 in 4:2:0 is 3,072 bytes.
    ASSERT_GE(yuv.size(), 64u * 32 * 3 / 2);
    // The samples are taken from the middle of each half, away from the border where coding blurs
    // the colours. In studio-range video pure red has a luma of 81 and pure blue 41.
    EXPECT_NEAR(yuv[4 * 64 + 10], 81, 4);    // red luma
    EXPECT_NEAR(yuv[28 * 64 + 10], 41, 4);   // blue luma
    // Cr comes after 2,048 luma and 512 Cb samples. Row 2 of the 32-wide plane lies in the red
    // half.
    const std::uint8_t* cr = yuv.data() + 64 * 32 + 32 * 16;
    EXPECT_NEAR(cr[2 * 32 + 5], 240, 6);     // red is all Cr
}

// Serves the error callback and the scene callback alike: it notes the value in the vector behind
// user.
std::int32_t Record(std::int32_t value, void* user) {
    static_cast<std::vector<std::int32_t>*>(user)->push_back(value);
    return 0;
}

TEST_F(Frames, ErrorCallbackHearsTheFailure) {
    Open();
    std::vector<std::int32_t> errors;
    ASSERT_EQ(e.qdn_SetVideoErrorCB(&Record, &errors), 0);
    EXPECT_EQ(e.qdn_EncodeVideoFrame(nullptr, QDN_PICTURE_420, 0), -2);
    EXPECT_EQ(job->EncodeFrames(0, 2), 0);
    // One entry proves two things: the failure was reported once, and the two good pictures after
    // it added nothing and were still accepted.
    EXPECT_EQ(errors, std::vector<std::int32_t>{-2});
}

// 7 moving pictures, then 33 more: a scene cut (flat pictures) or the same
// motion after an I picture asked for at picture 7. The GOP of 15 counts
// from the newest I picture, so only the cut is a scene change.
TEST_F(Frames, SceneCutsGiveIPicturesAndTheCallbackWhenAskedFor) {
    const struct {
        bool asked, cut;
        const char* types;
        std::vector<std::int32_t> cuts;
    } cases[] = {
        {false, true, "IBBPBBPBBPBBPBBIBBPBBPBBPBBPBBIBBPBBPBBP", {}},
        {true, true, "IBBPBBPBBIBBPBBPBBPBBPBBIBBPBBPBBPBBPBBI", {9}},
        {true, false, "IBBPBBPIBBPBBPBBPBBPBBIBBPBBPBBPBBPBBIBP", {}},
    };
    for (const auto& c : cases) {
        Open(Small([&](EngineParamsRequest& r) {
            // This flag asks for scene detection. Without it the same cut must leave the GOP
            // pattern as it is.
            if (c.asked) r.video_flags |= 0x800;
        }));
        std::vector<std::int32_t> cuts;
        // Registered in every case, also those that expect silence, so an unwanted call would show
        // up in the list.
        e.qdn_SetSceneChangedCallback(&Record, &cuts);
        ASSERT_EQ(job->EncodeFrames(0, 7), 0);
        if (!c.cut) {
            ASSERT_EQ(e.qdn_videoInsertIpicture(0x20), 0);
        }
        ASSERT_EQ(job->EncodeFrames(c.cut ? Pattern::kCutFrames : 7, 33), 0);
        job->Close();
        // The cut at picture 7 falls on a B picture; the next anchor, 9, becomes the I picture.
        EXPECT_EQ(PictureTypes(StreamFile(job->Video()).path), c.types) << c.asked << c.cut;
        EXPECT_EQ(cuts, c.cuts) << c.asked << c.cut;
    }
}

// ---- slice threads ---------------------------------------------------------------

int ThreadsOfTheProcess() {
    // Linux keeps one entry in this folder for each thread of the process.
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<int>(std::distance(begin(tasks), end(tasks)));
}

std::int32_t NoteThread(std::int32_t, void* user) {
    static_cast<std::set<std::thread::id>*>(user)->insert(std::this_thread::get_id());
    return 0;
}

// The encoder runs one slice thread more than the processors the process may
// run on (the caller's thread among them), one alone on one processor, capped
// by the picture's macroblock rows.
TEST(SliceThreads, FollowTheProcessorsTheProcessMayRunOn) {
    // Read before the first pinning, since that narrows what the process may use and the loop
    // needs the original number.
    const int all = ProcessorsNow();
    for (const int processors : {std::min(all, 6), 2, 1}) {
        if (processors > all) continue;
        ASSERT_TRUE(PinToProcessors(processors));
        for (const int height : {480, 32}) {
            JobSpec spec;
            spec.width = 720;
            spec.height = height;
            Engine e(kEngine420);
            // Taken after the library is loaded and before the job opens, so the difference counts
            // just the threads that the job starts.
            const int before = ThreadsOfTheProcess();
            EngineJob job(e, spec);
            ASSERT_EQ(job.Open(), 0);
            ASSERT_EQ(job.EncodeFrames(0, 2), 0);
            // 480 lines have 30 macroblock rows and 32 lines have 2. With four processors that
            // gives five slice threads for the first and two for the second; one processor gives
            // one in either case.
            const int expected = std::min(processors > 1 ? processors + 1 : 1, height / 16);
            // Counted while the job is still open. The caller's thread is one of the slice threads
            // and was there before, hence one less.
            EXPECT_EQ(ThreadsOfTheProcess() - before, expected - 1) << processors << " processors, height " << height;
            job.Close();
        }
    }
}

// Slice threads or not, every callback runs on the caller's thread inside the
// call that caused it: input, video and audio output, the multiplexer's
// output, scene changes and errors.
TEST(SliceThreads, EveryCallbackRunsOnTheCallersThread) {
    // Allows several slice threads where the machine has more than one processor, so a callback
    // made from one of them would be noticed.
    ASSERT_TRUE(PinToProcessors(std::min(ProcessorsNow(), 4)));
    JobSpec spec;
    spec.width = 720;
    spec.height = 480;
    spec.audio = spec.multiplex = true;
    spec.adjust = [](EngineParamsRequest& r) { r.video_flags |= 0x800; };
    Engine e(kEngine420);
    EngineJob job(e, spec);
    ASSERT_EQ(job.Open(), 0);
    std::set<std::thread::id> scenes, errors;
    ASSERT_EQ(e.qdn_SetSceneChangedCallback(&NoteThread, &scenes), 0);
    ASSERT_EQ(e.qdn_SetVideoErrorCB(&NoteThread, &errors), 0);
    ASSERT_EQ(job.EncodeFrames(0, 7), 0);
    ASSERT_EQ(job.EncodeAudio(0.25), 0);
    // The jump to the flat pictures sets off the scene callback, and the null frame after it the
    // error callback.
    ASSERT_EQ(job.EncodeFrames(Pattern::kCutFrames, 8), 0);
    EXPECT_EQ(e.qdn_EncodeVideoFrame(nullptr, QDN_PICTURE_420, 0), -2);
    job.Close();
    const std::set<std::thread::id> caller{std::this_thread::get_id()};
    // Comparing with a set of exactly one thread also fails if a callback never ran, since its set
    // would be empty.
    EXPECT_EQ(job.CallbackThreads(), caller);
    EXPECT_EQ(scenes, caller);
    EXPECT_EQ(errors, caller);
    // Shows that the multiplexer did produce output, so its callback is among those noted above.
    EXPECT_FALSE(job.Multiplexed().empty());
}

// ---- parameters --------------------------------------------------------------------

TEST(Parameters, RefusedRequestsAnswerTheirFaultAndKeepTheEarlierValues) {
    // Each case departs from the engine's defaults in one respect, so the code returned belongs to
    // that fault. Those on the variable rate also switch the rate mode, as the fields they spoil
    // are not looked at in constant mode.
    const struct {
        const char* what;
        std::function<void(EngineParamsRequest&)> change;
        std::int32_t expected;
    } cases[] = {
        {"width 8", [](EngineParamsRequest& r) { r.video->w[EV_WIDTH] = 8; }, -1001},
        {"frame rate code 9", [](EngineParamsRequest& r) { r.video->w[EV_FRAME_RATE_CODE] = 9; }, -1002},
        {"GOP 0", [](EngineParamsRequest& r) { r.video->w[EV_FRAMES_IN_GROUP] = 0; }, -1004},
        {"subgroup 0", [](EngineParamsRequest& r) { r.video->w[EV_FRAMES_IN_SUBGROUP] = 0; }, -1005},
        {"coding 2", [](EngineParamsRequest& r) { r.video->w[EV_CODING] = 2; }, -1006},
        {"aspect 5", [](EngineParamsRequest& r) { r.video->w[EV_PIXEL_ASPECT_RATIO] = 5; }, -1007},
        {"level 7", [](EngineParamsRequest& r) { r.video->w[EV_LEVEL] = 7; }, -1008},
        {"IMX marker", [](EngineParamsRequest& r) { r.video->w[EV_IMX_MARKER] = 2; }, -1009},
        {"interlace mode 9", [](EngineParamsRequest& r) { r.interlace->interlace_mode = 9; }, -1014},
        {"application 5", [](EngineParamsRequest& r) { r.application_type = 5; }, -1015},
        {"constant rate 0", [](EngineParamsRequest& r) { r.video->w[EV_BIT_RATE] = 0; }, -1003},
        {"rate mode 3", [](EngineParamsRequest& r) { r.bitrate->bit_rate_mode = 3; }, -2001},
        {"vbr mode 5", [](EngineParamsRequest& r) { r.bitrate->bit_rate_mode = 2, r.bitrate->vbr_mode = 5; }, -2002},
        {"quant 40", [](EngineParamsRequest& r) { r.bitrate->bit_rate_mode = 2, r.bitrate->vbr_quant_scale = 40; }, -2003},
        {"peak below average",
         [](EngineParamsRequest& r) {
             r.bitrate->bit_rate_mode = 2;
             r.bitrate->vbr_maximum_bit_rate = 1000000;
         },
         -2004},
    };
    // A new engine for each case keeps one refusal from influencing the next.
    for (const auto& c : cases) {
        Engine e(kEngine420);
        ASSERT_NE(e.qdn_CreateVideoContext(), nullptr);
        EngineVideoParams video{};
        EngineBitrateParams rate{};
        EngineInterlaceParams interlace{};
        EngineParamsRequest request{};
        request.video = &video, request.bitrate = &rate, request.interlace = &interlace;
        ASSERT_EQ(e.qdn_GetVideoParametersEx(&request), 0);
        c.change(request);
        EXPECT_EQ(e.qdn_SetVideoParametersEx(&request), c.expected) << c.what;
        // Separate records are read back; the first ones still hold the refused values and would
        // prove nothing about the engine.
        EngineVideoParams readBack{};
        EngineBitrateParams rateBack{};
        EngineParamsRequest again{};
        again.video = &readBack, again.bitrate = &rateBack;
        ASSERT_EQ(e.qdn_GetVideoParametersEx(&again), 0);
        // 720 and rate mode 0 are the defaults, so a request that was refused late must not have
        // left part of itself behind.
        EXPECT_EQ(readBack.w[EV_WIDTH], 720) << c.what;
        EXPECT_EQ(rateBack.bit_rate_mode, 0) << c.what;
    }
}

TEST(Parameters, FourTwoTwoEngineRefusesMpeg1) {
    Engine e(kEngine422);
    ASSERT_NE(e.qdn_CreateVideoContext(), nullptr);
    EngineVideoParams video{};
    // Starting from the engine's own values leaves the MPEG-1 coding as the only thing to refuse.
    ASSERT_EQ(e.qdn_GetVideoParameters(&video), 0);
    video.w[EV_CODING] = 1;
    EXPECT_EQ(e.qdn_SetVideoParameters(&video), -9);
}

TEST(Parameters, ReadBackReportsWhatTheEngineTook) {
    Engine e(kEngine420);
    ASSERT_NE(e.qdn_CreateVideoContext(), nullptr);
    EngineVideoParams video{};
    ASSERT_EQ(e.qdn_GetVideoParameters(&video), 0);
    EXPECT_EQ(video.w[EV_WIDTH], 720);
    EXPECT_EQ(video.w[0], 1);  // the 4:2:0 form
    // Word 0 belongs to the engine: the 7 written here is neither refused nor kept, and the read
    // below gives 1 again.
    video.w[0] = 7;
    video.w[EV_WIDTH] = 352;
    ASSERT_EQ(e.qdn_SetVideoParameters(&video), 0);
    EngineVideoParams back{};
    ASSERT_EQ(e.qdn_GetVideoParameters(&back), 0);
    EXPECT_EQ(back.w[EV_WIDTH], 352);
    EXPECT_EQ(back.w[0], 1);
    EXPECT_EQ(e.qdn_SetParametersConstrainsMode(16), 0);
    EXPECT_EQ(e.qdn_GetParametersConstrainsMode(), 16);
    EXPECT_EQ(e.qdn_SetParametersConstrainsMode(3), -1);
}

TEST(Parameters, NewestContextIsCurrentAndDeletingFallsBack) {
    Engine e(kEngine420);
    // Creating a context also makes it current. Deleting the newer one hands that role back to the
    // older, and a handle already deleted is refused.
    QdnHandle first = e.qdn_CreateVideoContext();
    QdnHandle second = e.qdn_CreateVideoContext();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, first);
    EXPECT_EQ(e.qdn_GetCurrentVideoContext(), second);
    EXPECT_EQ(e.qdn_DeleteVideoContext(second), 0);
    EXPECT_EQ(e.qdn_GetCurrentVideoContext(), first);
    EXPECT_EQ(e.qdn_DeleteVideoContext(second), -1);
}

// ---- audio ------------------------------------------------------------------------

TEST(Audio, InputBlockIsOneLayer2Frame) {
    // A block is 1,152 samples times channels times bytes per sample: 4,608 for 16-bit stereo,
    // 2,304 for 8-bit stereo, 6,912 for 24-bit stereo. Refused parameters leave the size at 0. The
    // case with -4 asks for mode 0, mono, with two channels.
    const struct {
        EngineAudioParams params;
        std::int32_t result, block;
    } cases[] = {
        {{1, 10, 16, 2, 48000}, 0, 4608},
        {{0, 8, 16, 1, 44100}, 0, 2304},
        {{2, 12, 8, 2, 32000}, 0, 2304},
        {{3, 10, 24, 2, 24000}, 0, 6912},
        {{4, 10, 16, 2, 48000}, -1, 0},
        {{1, 15, 16, 2, 48000}, -2, 0},
        {{1, 10, 12, 2, 48000}, -3, 0},
        {{0, 5, 16, 2, 48000}, -4, 0},
        {{1, 10, 16, 2, 11025}, -5, 0},
        {{0, 14, 16, 1, 48000}, -6, 0},  // 384 kbit/s mono
        {{1, 1, 16, 2, 48000}, -6, 0},   // 32 kbit/s stereo
    };
    for (const auto& c : cases) {
        Engine e(kEngine420);
        ASSERT_NE(e.qdn_CreateAudioContext(), nullptr);
        // The call takes a pointer to a record it could change, and the table is const, so it gets
        // a copy.
        EngineAudioParams p = c.params;
        EXPECT_EQ(e.qdn_SetAudioParameters(&p), c.result) << p.mode << " " << p.bitrate_index;
        EXPECT_EQ(e.qdn_GetSizeOfAudioInputBlock(), c.block) << p.mode << " " << p.bitrate_index;
    }
}

struct AudioCase {
    int mode, index, sampleRate;
    const char* layout;
    int bitRate;
    std::vector<int> headerModes;  // the mode fields the frame headers may carry
};
void PrintTo(const AudioCase& c, std::ostream* os) { *os << "mode " << c.mode << " at " << c.sampleRate; }

class AudioModes : public testing::TestWithParam<AudioCase> {};

TEST_P(AudioModes, ElementaryStreamHasModeRateAndDuration) {
    const AudioCase& c = GetParam();
    Engine e(kEngine420);
    ASSERT_NE(e.qdn_CreateAudioContext(), nullptr);
    const int channels = c.mode == 0 ? 1 : 2;
    EngineAudioParams params{c.mode, c.index, 16, channels, c.sampleRate};
    ASSERT_EQ(e.qdn_SetAudioParameters(&params), 0);
    std::vector<std::uint8_t> out;
    // A lambda without captures converts to the plain function pointer the engine takes; the
    // output vector therefore travels as the user pointer.
    e.qdn_SetAudioOutputCB(
        [](const std::uint8_t* data, std::int32_t bytes, void* user) -> std::int32_t {
            auto* v = static_cast<std::vector<std::uint8_t>*>(user);
            v->insert(v->end(), data, data + bytes);
            return 0;
        },
        &out);
    ASSERT_EQ(e.qdn_BeginAudioEncode(), 0);
    const int block = e.qdn_GetSizeOfAudioInputBlock();
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(block / 2));
    // A sawtooth of changing samples, so that the encoder does not merely code silence. Every
    // block repeats it, which is enough because only the frames' form is checked and not their
    // sound.
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::int16_t>((i * 97) % 4000);
    // 48,000 Hz gives 41 blocks and 24,000 Hz gives 20. Every call must take exactly one block of
    // the size the engine reported.
    const int blocks = c.sampleRate / 1152;  // about one second
    for (int i = 0; i < blocks; ++i) ASSERT_EQ(e.qdn_EncodeAudioFrame(pcm.data(), block, 0), 0);
    ASSERT_EQ(e.qdn_EndAudioEncode(), 0);
    TempFolder folder;
    const std::string file = Save(folder, "out.mp2", out);
    EXPECT_EQ(DecodeErrors(file), "");
    EXPECT_EQ(Probe(file, "a", "codec_name"), "mp2");
    EXPECT_EQ(Probe(file, "a", "sample_rate"), std::to_string(c.sampleRate));
    EXPECT_EQ(Probe(file, "a", "channel_layout"), c.layout);
    EXPECT_EQ(Probe(file, "a", "bit_rate"), std::to_string(c.bitRate));
    EXPECT_NEAR(CountFrames(file, "a"), blocks, 2);
    // Frame by frame (1,152 samples, 144 x rate / sample rate bytes plus the
    // padding byte): every header names the mode.
    std::size_t frames = 0;
    for (std::size_t i = 0; i + 3 < out.size(); ++frames) {
        // The position was worked out from the previous frame's length, so a frame of the wrong
        // size puts something other than the sync byte here and stops the test.
        ASSERT_EQ(out[i], 0xFF) << "frame " << frames;
        EXPECT_NE(std::find(c.headerModes.begin(), c.headerModes.end(), out[i + 3] >> 6),
                  c.headerModes.end())
            << "frame " << frames;
        // At 224,000 bit/s and 44,100 Hz this is 731 bytes after rounding down, and frames with
        // the padding bit have 732. Without the bit the walk would lose its place at the first
        // padded frame.
        i += static_cast<std::size_t>(144LL * c.bitRate / c.sampleRate) + ((out[i + 2] >> 1) & 1);
    }
    EXPECT_NEAR(static_cast<double>(frames), blocks, 2);
}

INSTANTIATE_TEST_SUITE_P(Engine, AudioModes,
                         // header modes: 0 stereo, 1 joint stereo (where a frame needs it), 2 dual, 3 mono
                         testing::Values(AudioCase{0, 8, 48000, "mono", 128000, {3}},
                                         AudioCase{1, 11, 44100, "stereo", 224000, {0}},
                                         AudioCase{2, 10, 48000, "stereo", 192000, {0, 1}},
                                         AudioCase{3, 12, 32000, "stereo", 256000, {2}},
                                         AudioCase{1, 10, 24000, "stereo", 96000, {0}}),
                         [](const testing::TestParamInfo<AudioCase>& info) {
                             return "Mode" + std::to_string(info.param.mode) + "At" +
                                    std::to_string(info.param.sampleRate);
                         });

// ---- multiplex ------------------------------------------------------------------

TEST_F(Multiplex, ParametersAndOutputCallback) {
    // Uses the engine without a job: a multiplexer can be made, begun and given parameters before
    // there is any stream.
    QdnHandle mux = e.qdn_CreateMultiplexContext();
    ASSERT_NE(mux, nullptr);
    EXPECT_EQ(e.qdn_SetCurrentMultiplexContext(mux), 0);
    EXPECT_EQ(e.qdn_BeginMultiplex(), 0);
    EXPECT_EQ(e.qdn_AddMultiplexOutputCB(nullptr, nullptr), -1);
    EXPECT_EQ(e.qdn_SetMultiplexParameter(0, 5), -1);
    EXPECT_EQ(e.qdn_SetMultiplexParameter(0, 4), 0);
    EXPECT_EQ(e.qdn_SetMultiplexParameter(11, 0), 0);
    std::int32_t value = -1;
    EXPECT_EQ(e.qdn_GetMultiplexParameter(0, &value), 0);
    // Kind 4 was set after the refused 5, so the value read is the last one accepted.
    EXPECT_EQ(value, 4);
    EXPECT_EQ(e.qdn_GetMultiplexParameter(99, &value), -1);
    EXPECT_NE(e.qdn_GetVideoMultiplexFn(), nullptr);
    EXPECT_NE(e.qdn_GetAudioMultiplexFn(), nullptr);
    EXPECT_EQ(e.qdn_DeleteMultiplexContext(mux), 0);
}

JobSpec SmallWithAudioMultiplexed() {
    JobSpec spec = Small();
    spec.audio = spec.multiplex = true;
    return spec;
}

TEST_F(Multiplex, DeletingWithoutEndStillEndsTheStream) {
    Open(SmallWithAudioMultiplexed());
    ASSERT_EQ(job->EncodeFrames(0, 6), 0);
    ASSERT_EQ(job->EncodeAudio(0.2), 0);
    // Ends video and audio as EngineJob::Close does but leaves out qdn_EndMultiplex, so that only
    // the deletion can finish the stream.
    e.qdn_CompleteVideoSequence(2);
    e.qdn_EndVideoEncode();
    e.qdn_EndAudioEncode();
    const std::size_t before = job->Multiplexed().size();
    EXPECT_EQ(e.qdn_DeleteMultiplexContext(e.qdn_GetCurrentMultiplexContext()), 0);
    const auto& mux = job->Multiplexed();
    // The size must grow during the deletion, which shows that the end code was written by that
    // call and not earlier.
    EXPECT_GT(mux.size(), before);
    ASSERT_GE(mux.size(), 4u);
    EXPECT_EQ(std::vector<std::uint8_t>(mux.end() - 4, mux.end()),
              (std::vector<std::uint8_t>{0, 0, 1, 0xB9}));
}

TEST_F(Multiplex, RefusedOutputStopsTheMultiplex) {
    Open(SmallWithAudioMultiplexed());
    ASSERT_EQ(e.qdn_AddMultiplexOutputCB(
                  [](const std::uint8_t*, std::int64_t, void*) -> std::int32_t { return -1; }, nullptr),
              0);
    // Sends two seconds of pictures with the audio kept level: after the first picture 1,600
    // samples are due, so one block goes out. The results are not asserted, since these calls are
    // expected to begin failing once a pack is refused.
    for (int i = 0; i < 60; ++i) {
        job->EncodeFrames(i, 1);
        job->EncodeAudio((i + 1) / 30.0);
    }
    const auto& results = job->VideoMultiplexResults();
    const auto firstRefusal = std::find_if(results.begin(), results.end(), [](int r) { return r != 0; });
    ASSERT_NE(firstRefusal, results.end());
    // The refusal has to last: after the first packet turned away, no later one may be accepted,
    // and ending the multiplex reports the failure too.
    EXPECT_TRUE(std::all_of(firstRefusal, results.end(), [](int r) { return r != 0; }));
    EXPECT_EQ(e.qdn_EndMultiplex(), -1);
}

// ---- validators ------------------------------------------------------------------

std::string ReportText(const ValidationReport& report) {
    // The report's words hold zero-terminated text, so they are read as a C string.
    return std::string(reinterpret_cast<const char*>(report.words));
}

TEST(Validation, ReportsWhatDoesNotFitTheApplication) {
    const struct {
        int mpegType, width, height, frameRateCode, sampleRate;
        std::int32_t videoResult, audioResult;
        const char* videoText;
        const char* audioText;
    } cases[] = {
        {8, 720, 480, 4, 48000, 0, 0, "Video parameters conform to DVD.", "Audio parameters conform to DVD"},
        {8, 640, 480, 4, 44100, -1, -1, "picture size 640x480 is not a DVD picture size",
         "DVD takes 48000 Hz audio"},
        {2, 352, 288, 4, 44100, -1, 0, "frame rate code 4 does not go with 352x288 in VCD",
         "conform to VCD"},
        {4, 480, 576, 3, 48000, 0, -1, "conform to SVCD", "SVCD takes 44100 Hz audio"},
    };
    // The table holds parts of messages because the reports are searched, not compared whole.
    // Picture and sound are judged separately: 352x288 at code 4 fails for video while its 44,100
    // Hz audio passes.
    for (const auto& c : cases) {
        Engine e(kEngine420);
        JobSpec spec;
        spec.mpegType = c.mpegType;
        spec.width = c.width;
        spec.height = c.height;
        spec.frameRateCode = c.frameRateCode;
        spec.bitRate = c.mpegType == 2 ? 1150000 : 2000000;
        spec.audio = true;
        spec.sampleRate = c.sampleRate;
        spec.audioBitrateIndex = 11;
        spec.adjust = [&](EngineParamsRequest& r) {
            r.video->w[EV_VIDEO_FORMAT] = c.frameRateCode == 3 ? 1 : 2;
        };
        EngineJob job(e, spec);
        // Opening must succeed even for combinations the application does not allow, as these are
        // reported only by the validators.
        ASSERT_EQ(job.Open(), 0);
        ValidationReport report{};
        // One report record serves both validators in turn, so each text has to be checked before
        // the next call writes its own.
        EXPECT_EQ(e.qdn_ValidateVideoParams(&report), c.videoResult) << ReportText(report);
        EXPECT_NE(ReportText(report).find(c.videoText), std::string::npos) << ReportText(report);
        EXPECT_EQ(e.qdn_ValidateAudioParams(&report), c.audioResult) << ReportText(report);
        EXPECT_NE(ReportText(report).find(c.audioText), std::string::npos) << ReportText(report);
    }
}

}  // namespace
}  // namespace zv::test

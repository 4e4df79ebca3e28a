// The AAC encoder of the engine library: the stream header and record words
// written at open, refused records, and the pairing of coded frames with the
// caller's time records through the encoder's delay and the drain.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engines/zarv4e/Zarv4E.h"
#include "engines/zarv4e/Zarv4E_testing.h"
#include "tests/mp4lib/Mp4LibTestSupport.h"

namespace {

// Drives the AAC encoder through its C interface: open with a parameter record, hand in PCM frames
// with a time record each, flush until nothing comes out, close. Because the encoder holds frames
// back, a call may return no frame, or the frame and record of an earlier call, and the tests
// collect both in output order. Opening also writes the frame size and the largest coded size back
// into the parameters, which the callers use to size their buffers. The last part compares runs at
// different speeds, byte by byte and as decoded sound.
MP4AudioParams DefaultParams() {
    MP4AudioParams p{};
    p.object_type = 2;
    // With this index the encoder looks the rate up from sample_rate; a table index such as 3
    // makes it ignore that field, as the 48 kHz case below shows with a rate of 0.
    p.frequency_index = MP4_AUDIO_EXPLICIT_RATE;
    p.sample_rate = 44100;
    p.bits_per_sample = 16;
    p.channel_config = 2;
    p.bit_rate = 128000;
    return p;
}

struct Opened {
    MP4AudioEncHandle handle = nullptr;
    int16_t status = 0;
    std::vector<uint8_t> header;
};

// The parameters are taken by reference because a successful open fills in samples_per_frame and
// max_frame_bytes for the caller.
Opened Open(MP4AudioParams& p) {
    Opened o;
    uint8_t header[2048] = {};
    // Starting at -1 lets a refused open that leaves the length alone, or sets it to 0, end with
    // an empty header.
    int32_t length = -1;
    EXPECT_EQ(MP4AudioEnc_Init(), ZARV4E_OK);
    o.handle = MP4AudioEnc_Open(&p, header, 2048, &length, 0, &o.status);
    if (length > 0) o.header.assign(header, header + length);
    return o;
}

// Opaque stand-ins for the caller's time records: the encoder only carries them.
FrameTimeRecord* Token(std::vector<int>& tokens, size_t i) { return reinterpret_cast<FrameTimeRecord*>(&tokens[i]); }

// Builds one frame of 1,024 interleaved samples per channel. The phase runs on from frame to
// frame, so consecutive frames join without a click, and each channel has its own pitch, a
// multiple of the first.
std::vector<uint8_t> SinePcm(int channels, int bytesPerSample, int frame) {
    std::vector<uint8_t> pcm;
    for (int i = 0; i < 1024; ++i)
        for (int ch = 0; ch < channels; ++ch) {
            const double v = 0.4 * std::sin((frame * 1024 + i) * 0.03 * (ch + 1));
            const int32_t s = static_cast<int32_t>(v * 2147483647.0);
            for (int b = 0; b < bytesPerSample; ++b) {
                // Takes the top bytes of the 32-bit sample, lowest first. For 16 bits the shifts
                // are 16 and 24, so 0x12345678 becomes 0x34 0x12; for 8 bits the single shift is
                // 24.
                const int shift = 32 - 8 * bytesPerSample + 8 * b;
                uint8_t byte = static_cast<uint8_t>(s >> shift);
                if (bytesPerSample == 1) byte ^= 0x80;  // 8-bit PCM is unsigned
                pcm.push_back(byte);
            }
        }
    return pcm;
}

TEST(AudioEncoder, OpenWritesTableHeaderAndFrameWords) {
    struct Case {
        int32_t index, rate, channels;
        uint8_t header0, header1;
        int32_t maxFrame;
    };
    const Case cases[] = {
        {15, 44100, 2, 0x12, 0x10, 1536},  // explicit rate found in the table: index 4
        {3, 0, 1, 0x11, 0x88, 768},        // table index 3, 48 kHz
        {15, 8000, 6, 0x15, 0xB0, 4608},   // index 11
        {15, 96000, 7, 0x10, 0x38, 6144},  // configuration 7: eight channels
        {12, 0, 3, 0x16, 0x18, 2304},      // 7,350 Hz
    };
    for (const Case& c : cases) {
        // Index and rate share one number in the trace: 15044100 reads as index 15 with 44,100 Hz.
        SCOPED_TRACE(c.rate + c.index * 1000000);
        MP4AudioParams p = DefaultParams();
        p.frequency_index = c.index;
        p.sample_rate = c.rate;
        p.channel_config = c.channels;
        // Configuration 7 stands for eight channels, so the channel count is not always the
        // configuration number. The same count sets the largest frame, 768 bytes a channel: 6 *
        // 768 = 4608 and 8 * 768 = 6144.
        p.bit_rate = 64000 * (c.channels == 7 ? 8 : c.channels);
        Opened o = Open(p);
        ASSERT_NE(o.handle, nullptr);
        EXPECT_EQ(o.status, ZARV4E_OK);
        // The two bytes hold 5 bits of object type, 4 of rate index and 4 of channel
        // configuration, then 3 zero bits. Type 2, index 4, configuration 2 is 00010 0100 0010
        // 000, or 0x12 0x10.
        EXPECT_EQ(o.header, (std::vector<uint8_t>{c.header0, c.header1}));
        EXPECT_EQ(p.samples_per_frame, 1024);
        EXPECT_EQ(p.max_frame_bytes, c.maxFrame);
        EXPECT_EQ(MP4AudioEnc_SetCompressionSpeed(o.handle, 3), ZARV4E_OK);
        EXPECT_EQ(MP4AudioEnc_Close(o.handle), ZARV4E_OK);
    }
}

TEST(AudioEncoder, RefusedRecords) {
    struct Case {
        const char* what;
        // Each case spoils a single field of a record that would otherwise open, so a refusal can
        // only come from that field. Lambdas without captures convert to this plain function
        // pointer.
        void (*change)(MP4AudioParams&);
    };
    const Case cases[] = {
        {"rate outside the table", [](MP4AudioParams& p) { p.sample_rate = 44000; }},
        {"reserved index 13", [](MP4AudioParams& p) { p.frequency_index = 13; }},
        {"index 16", [](MP4AudioParams& p) { p.frequency_index = 16; }},
        {"4 bits per sample", [](MP4AudioParams& p) { p.bits_per_sample = 4; }},
        {"12 bits per sample", [](MP4AudioParams& p) { p.bits_per_sample = 12; }},
        {"channel configuration 0", [](MP4AudioParams& p) { p.channel_config = 0; }},
        {"channel configuration 8", [](MP4AudioParams& p) { p.channel_config = 8; }},
        {"object type 5", [](MP4AudioParams& p) { p.object_type = 5; }},
        {"no bit rate", [](MP4AudioParams& p) { p.bit_rate = 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MP4AudioParams p = DefaultParams();
        c.change(p);
        // Copied after the change and before the open, to show that a refusal leaves the frame
        // size in the caller's record as it was.
        const MP4AudioParams before = p;
        Opened o = Open(p);
        EXPECT_EQ(o.handle, nullptr);
        EXPECT_EQ(o.status, ZARV4E_BAD_ARGUMENT);
        EXPECT_TRUE(o.header.empty());
        EXPECT_EQ(p.samples_per_frame, before.samples_per_frame);
    }
    int16_t status = 0;
    // The status is still reported when the record, the header buffer and the length pointer are
    // all null.
    EXPECT_EQ(MP4AudioEnc_Open(nullptr, nullptr, 0, nullptr, 0, &status), nullptr);
    EXPECT_EQ(status, ZARV4E_BAD_ARGUMENT);
    EXPECT_EQ(MP4AudioEnc_Close(nullptr), ZARV4E_NOT_OPEN);
}

// n frames in give n frames out, each with the record of the frame it codes
// (in order), the last ones one per flush call; then the flush gives nothing.
TEST(AudioEncoder, EveryFrameOutComesWithItsRecordInOrder) {
    for (int bits : {8, 16, 24, 32}) {
        SCOPED_TRACE(bits);
        MP4AudioParams p = DefaultParams();
        p.bits_per_sample = bits;
        Opened o = Open(p);
        ASSERT_NE(o.handle, nullptr);
        constexpr int kFrames = 12;
        std::vector<int> tokens(kFrames);
        std::vector<FrameTimeRecord*> returned;
        std::vector<uint8_t> out(p.max_frame_bytes);
        int outWord = 0;
        for (int i = 0; i < kFrames; ++i) {
            const auto pcm = SinePcm(2, bits / 8, i);
            ASSERT_EQ(pcm.size(), size_t(1024 * 2 * bits / 8));
            FrameTimeRecord* rec = nullptr;
            int32_t len = -1;
            ASSERT_EQ(MP4AudioEnc_CompressFrame(o.handle, 0, pcm.data(), int32_t(pcm.size()), Token(tokens, i), &outWord,
                                                out.data(), int32_t(out.size()), &rec, &len),
                      ZARV4E_OK);
            // A frame and its record come out together or not at all. While the encoder is still
            // filling its delay, both are empty and the call nevertheless succeeds.
            EXPECT_EQ(rec == nullptr, len == 0);
            if (len > 0) returned.push_back(rec);
        }
        // The limit stops the loop should the encoder never run dry; normally the first empty
        // result ends it. The count check afterwards catches frames that were lost or returned
        // twice.
        for (int call = 0; call < kFrames + 3; ++call) {
            FrameTimeRecord* rec = nullptr;
            int32_t len = -1;
            ASSERT_EQ(MP4AudioEnc_CompressFrame(o.handle, 1, nullptr, 0, nullptr, &outWord, out.data(),
                                                int32_t(out.size()), &rec, &len),
                      ZARV4E_OK);
            EXPECT_EQ(rec == nullptr, len == 0);
            if (len == 0) break;
            returned.push_back(rec);
        }
        ASSERT_EQ(returned.size(), size_t(kFrames));
        for (int i = 0; i < kFrames; ++i) EXPECT_EQ(returned[i], Token(tokens, i)) << i;
        // Drained: further flushes give nothing, and PCM is refused.
        FrameTimeRecord* rec = reinterpret_cast<FrameTimeRecord*>(1);
        int32_t len = -1;
        EXPECT_EQ(MP4AudioEnc_CompressFrame(o.handle, 1, nullptr, 0, nullptr, &outWord, out.data(), int32_t(out.size()),
                                            &rec, &len),
                  ZARV4E_OK);
        EXPECT_EQ(rec, nullptr);
        EXPECT_EQ(len, 0);
        MP4AudioEnc_Close(o.handle);
    }
}

TEST(AudioEncoder, FrameLargerThanTheBufferIsRefusedWithItsRecord) {
    MP4AudioParams p = DefaultParams();
    Opened o = Open(p);
    ASSERT_NE(o.handle, nullptr);
    std::vector<int> tokens(4);
    uint8_t tiny[8];
    int outWord = 0;
    FrameTimeRecord* rec = nullptr;
    int32_t len = -1;
    int16_t status = ZARV4E_OK;
    int frame = 0;
    // The first coded frame may appear only after several calls, so the loop feeds frames until
    // one fails to fit in 8 bytes. That frame codes the first input, hence token 0 below, whatever
    // call it fails in.
    for (; frame < 4 && status == ZARV4E_OK; ++frame) {
        const auto pcm = SinePcm(2, 2, frame);
        status = MP4AudioEnc_CompressFrame(o.handle, 0, pcm.data(), int32_t(pcm.size()), Token(tokens, frame), &outWord,
                                           tiny, sizeof tiny, &rec, &len);
    }
    EXPECT_EQ(status, ZARV4E_OUTPUT_TOO_LARGE);
    EXPECT_EQ(rec, Token(tokens, 0));  // the caller gets its record back
    EXPECT_EQ(len, 0);
    MP4AudioEnc_Close(o.handle);
}

TEST(AudioEncoder, RefusedCalls) {
    MP4AudioParams p = DefaultParams();
    Opened o = Open(p);
    ASSERT_NE(o.handle, nullptr);
    std::vector<int> tokens(1);
    std::vector<uint8_t> out(p.max_frame_bytes);
    const auto pcm = SinePcm(2, 2, 0);
    int outWord = 0;
    FrameTimeRecord* rec = nullptr;
    int32_t len = 0;
    // All the calls share one handle. The accepted call at the end therefore also shows that the
    // refusals before it left the encoder usable.
    auto call = [&](int32_t flush, const uint8_t* data, int32_t bytes, FrameTimeRecord* record) {
        return MP4AudioEnc_CompressFrame(o.handle, flush, data, bytes, record, &outWord, out.data(), int32_t(out.size()),
                                         &rec, &len);
    };
    // The buffer holds 4,096 bytes and the call claims 4,100, so the length has to be refused
    // before any PCM is read.
    EXPECT_EQ(call(0, pcm.data(), int32_t(pcm.size()) + 4, Token(tokens, 0)), ZARV4E_BAD_ARGUMENT);  // over a frame
    // A stereo 16-bit sample frame takes 4 bytes, so 3 bytes cannot be divided into whole ones.
    EXPECT_EQ(call(0, pcm.data(), 3, Token(tokens, 0)), ZARV4E_BAD_ARGUMENT);  // not whole sample frames
    EXPECT_EQ(call(0, pcm.data(), int32_t(pcm.size()), nullptr), ZARV4E_BAD_ARGUMENT);  // no record
    EXPECT_EQ(call(0, nullptr, 0, Token(tokens, 0)), ZARV4E_BAD_ARGUMENT);  // nothing to code
    EXPECT_EQ(MP4AudioEnc_CompressFrame(nullptr, 1, nullptr, 0, nullptr, &outWord, out.data(), 10, &rec, &len),
              ZARV4E_NOT_OPEN);
    // A short last frame is padded with silence.
    EXPECT_EQ(call(0, pcm.data(), 400, Token(tokens, 0)), ZARV4E_OK);
    MP4AudioEnc_Close(o.handle);
}

// ---- Speed -------------------------------------------------------------------------

// Raw frames in ADTS for the independent decoder: AAC LC, 44.1 kHz, stereo.
mp4lib::Bytes Adts(const std::vector<std::vector<uint8_t>>& frames) {
    mp4lib::Bytes out;
    for (const auto& f : frames) {
        // The ADTS length counts its own 7-byte header and is spread over three bytes: the top 2
        // bits, the middle 8, the low 3. For 293 bytes of payload n is 300, giving 0x80 (channel
        // bits only), 0x25 and 0x9F. The profile field holds the object type less one, hence 1 for
        // type 2.
        const size_t n = f.size() + 7;
        out.insert(out.end(), {0xFF, 0xF1, uint8_t((1 << 6) | (4 << 2) | (2 >> 2)), uint8_t(((2 & 3) << 6) | (n >> 11)),
                               uint8_t(n >> 3), uint8_t(((n & 7) << 5) | 0x1F), 0xFC});
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

// Frames and records run in parallel, one entry per coded frame. Coders has one entry per frame
// handed in, so flush calls add none, and its index is an input frame number.
struct SpeedRun {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<FrameTimeRecord*> records;
    std::vector<int32_t> coders;  // the codec's coder after each frame handed in
};

// kFrames of a tone with a speed set before frame changeAt (-1: never).
constexpr int kSpeedFrames = 30;
SpeedRun EncodeWithSpeed(std::vector<int>& tokens, int changeAt, int32_t speed) {
    SpeedRun run;
    MP4AudioParams p = DefaultParams();
    Opened o = Open(p);
    EXPECT_NE(o.handle, nullptr);
    if (!o.handle) return run;
    std::vector<uint8_t> out(p.max_frame_bytes);
    int outWord = 0;
    // Copies the coded bytes out at once, because the next call writes into the same buffer.
    // Returns false for an empty result, which ends the drain; the input loop ignores it, since
    // empty results are normal there.
    auto take = [&](FrameTimeRecord* rec, int32_t len) {
        EXPECT_EQ(rec == nullptr, len == 0);
        if (len == 0) return false;
        run.frames.emplace_back(out.begin(), out.begin() + len);
        run.records.push_back(rec);
        return true;
    };
    for (int i = 0; i < kSpeedFrames; ++i) {
        // The speed is set before the PCM of frame changeAt goes in, so that frame is the first
        // one the new speed can affect.
        if (i == changeAt) {
            EXPECT_EQ(MP4AudioEnc_SetCompressionSpeed(o.handle, speed), ZARV4E_OK);
        }
        const auto pcm = SinePcm(2, 2, i);
        FrameTimeRecord* rec = nullptr;
        int32_t len = -1;
        EXPECT_EQ(MP4AudioEnc_CompressFrame(o.handle, 0, pcm.data(), int32_t(pcm.size()), Token(tokens, i), &outWord,
                                            out.data(), int32_t(out.size()), &rec, &len),
                  ZARV4E_OK);
        take(rec, len);
        // Read after the call, because a hand-over to another codec happens while a frame is being
        // taken in, not when the speed is set.
        run.coders.push_back(zv4e_test_AudioCoder(o.handle));
    }
    for (int call = 0; call < kSpeedFrames; ++call) {
        FrameTimeRecord* rec = nullptr;
        int32_t len = -1;
        EXPECT_EQ(MP4AudioEnc_CompressFrame(o.handle, 1, nullptr, 0, nullptr, &outWord, out.data(), int32_t(out.size()),
                                            &rec, &len),
                  ZARV4E_OK);
        if (!take(rec, len)) break;
    }
    MP4AudioEnc_Close(o.handle);
    return run;
}

std::vector<int16_t> DecodeAdts(const mp4lib::Bytes& adts, const mp4lib::TempFolder& folder) {
    mp4lib::WriteFile(folder.File("in.aac"), adts);
    const auto r = mp4lib::Run("ffmpeg -nostdin -v error -y -f aac -i '" + folder.File("in.aac") +
                                   "' -f s16le -acodec pcm_s16le '" + folder.File("out.pcm") + "'",
                               folder);
    // A failed assertion of the ASSERT kind cannot leave a function that returns a value, so this
    // one only records the failure and the decoding goes on with what the file holds.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const mp4lib::Bytes raw = mp4lib::ReadFile(folder.File("out.pcm"));
    std::vector<int16_t> samples(raw.size() / 2);
    // Copies the little-endian samples as they are, which relies on a host of the same byte order.
    std::memcpy(samples.data(), raw.data(), samples.size() * 2);
    return samples;
}

// Signal-to-difference ratio (dB) of b against a over one 1024-sample frame of both channels.
double FrameSnr(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int frame) {
    double signal = 0, noise = 0;
    // One frame is 1,024 samples of 2 interleaved channels, or 2,048 values. The loop also stops
    // at the end of the shorter signal.
    for (size_t i = size_t(frame) * 2048; i < size_t(frame + 1) * 2048 && i < a.size() && i < b.size(); ++i) {
        signal += double(a[i]) * a[i];
        noise += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    }
    // The floor of 1.0 keeps identical frames from dividing by zero. A signal energy 100 times the
    // difference energy gives 20 dB.
    return 10 * std::log10(signal / std::max(noise, 1.0));
}

// The codec picks its coder only at open: a speed asking for the fast coder
// hands over to a new codec at the next frame. The frames before it stay as
// they were, every frame keeps its record, and the decoded sound runs on
// across the hand-over as closely as either coder follows the other.
TEST(AudioEncoder, SpeedChoosesTheCoderFromTheNextFrame) {
    // The three runs share the tokens, so their records can be checked against the same addresses.
    std::vector<int> tokens(kSpeedFrames);
    const SpeedRun steady = EncodeWithSpeed(tokens, -1, 0);
    const SpeedRun fast = EncodeWithSpeed(tokens, 0, 30);
    constexpr int kChange = 12;
    const SpeedRun changed = EncodeWithSpeed(tokens, kChange, 20);
    for (const SpeedRun* run : {&steady, &fast, &changed}) {
        ASSERT_EQ(run->records.size(), size_t(kSpeedFrames));
        for (int i = 0; i < kSpeedFrames; ++i) EXPECT_EQ(run->records[i], Token(tokens, i)) << i;
    }
    EXPECT_EQ(steady.coders, std::vector<int32_t>(kSpeedFrames, 1));
    EXPECT_EQ(fast.coders, std::vector<int32_t>(kSpeedFrames, 2));
    for (int i = 0; i < kSpeedFrames; ++i) EXPECT_EQ(changed.coders[i], i < kChange ? 1 : 2) << i;
    // Coded bytes up to the change must match the run whose speed was never set: frames still held
    // back at that moment are finished by the old codec.
    for (int i = 0; i < kChange; ++i) EXPECT_EQ(changed.frames[i], steady.frames[i]) << "frame " << i;
    int differing = 0;
    for (int i = kChange; i < kSpeedFrames; ++i) differing += changed.frames[i] != fast.frames[i] || changed.frames[i] != steady.frames[i];
    EXPECT_GT(differing, 0);

    mp4lib::TempFolder folder;
    const auto steadyPcm = DecodeAdts(Adts(steady.frames), folder);
    const auto fastPcm = DecodeAdts(Adts(fast.frames), folder);
    const auto changedPcm = DecodeAdts(Adts(changed.frames), folder);
    ASSERT_EQ(changedPcm.size(), steadyPcm.size());
    // The floor is the worst match between the two unchanged runs. Two frames at each end are left
    // out, where the start and end of the stream affect the sound.
    double worstCoders = 1e9;
    for (int f = 2; f < kSpeedFrames - 2; ++f) worstCoders = std::min(worstCoders, FrameSnr(steadyPcm, fastPcm, f));
    for (int f = 2; f < kSpeedFrames - 2; ++f) {
        const double againstOwnCoder = FrameSnr(f < kChange ? steadyPcm : fastPcm, changedPcm, f);
        const double againstOther = FrameSnr(f < kChange ? fastPcm : steadyPcm, changedPcm, f);
        // AAC overlaps neighbouring blocks, so sound near the change can follow either coder, and
        // the better match counts. The allowance of 3 dB admits about twice the difference energy
        // of the worst frame between the coders.
        EXPECT_GE(std::max(againstOwnCoder, againstOther), worstCoders - 3.0) << "frame " << f;
    }
}

}  // namespace

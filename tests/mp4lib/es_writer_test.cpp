// The elementary-stream file writers over the engine library's encoders and
// the frame time queue: the files they write are read back by ffprobe and
// decoded by ffmpeg.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "FrameworkAPI/Framework.h"
#include "MP4Sink/FrameTimeQueue.h"
#include "MP4Sink/MP4AudioFileWriter.h"
#include "MP4Sink/MP4VideoFileWriter.h"
#include "engines/zarv4e/Zarv4E_testing.h"
#include "tests/mp4lib/Mp4LibTestSupport.h"

namespace {

using mp4lib::Bytes;
using mp4lib::TempFolder;

// A frame or PCM block as the encoder context hands it over: a media buffer
// over the caller's bytes, with its time.
RefPtr<MediaBuffer> Wrap(Bytes& bytes, uint64_t timeMs = 0) {
    // The buffer is given a pointer to the vector's own bytes, so keep the vector alive and
    // unresized while the buffer is in use.
    RefPtr<MediaBuffer> buffer = MakeRef<MediaBuffer>(bytes.data(), static_cast<int32_t>(bytes.size()), 1u);
    // The size above is the capacity; the filled length is set separately, here to the whole
    // vector. Start and end time get the same value.
    buffer->SetLength(static_cast<int32_t>(bytes.size()));
    buffer->SetTimes(timeMs, timeMs);
    return buffer;
}

// The coded size is the source size rounded up to a multiple of 16, while source_width and
// source_height keep the picture's own size. For 170 by 100: (170 + 15) / 16 = 11, times 16 is
// 176, and (100 + 15) / 16 = 7, times 16 is 112. A size such as 64 by 48 stays as it is.
MP4VideoParams VideoParams(int32_t width, int32_t height) {
    MP4VideoParams p{};
    p.tag = MP4_VIDEO_PARAMS_TAG;
    p.me_performance = 10;
    p.input_format = MP4_INPUT_BGR24;
    p.black_level = 16;
    p.width = (width + 15) / 16 * 16;
    p.height = (height + 15) / 16 * 16;
    p.source_width = width;
    p.source_height = height;
    p.pixel_aspect_ratio = 1;
    p.frames_in_group = 12;
    p.bit_rate_mode = MP4_BIT_RATE_CONSTANT;
    p.vbr_mode = 1;
    p.bit_rate = 384000;
    p.frame_rate = 25.0;
    p.vbr_quant_scale = 6;
    return p;
}

// Frequency index 15 is the MPEG-4 escape value, so the rate is taken from sample_rate. The bit
// rate is 64000 per channel; channel configuration 7 stands for eight channels, not seven, hence
// the special case, which gives 512000.
MP4AudioParams AudioParams(int32_t channelConfig = 2, int32_t bits = 16) {
    MP4AudioParams p{};
    p.object_type = 2;
    p.frequency_index = 15;
    p.sample_rate = 44100;
    p.bits_per_sample = bits;
    p.channel_config = channelConfig;
    p.bit_rate = 64000 * (channelConfig == 7 ? 8 : channelConfig);
    return p;
}

// Interleaved little-endian PCM of a 1 kHz sine at 44.1 kHz, every channel alike.
Bytes SinePcm(int sampleFrames, int channels, int bytesPerSample) {
    Bytes pcm;
    for (int i = 0; i < sampleFrames; ++i) {
        // Half of full scale as a 32-bit value, whatever sample width is asked for.
        const int32_t v = static_cast<int32_t>(0.5 * std::sin(2 * M_PI * 1000.0 * i / 44100.0) * 2147483647.0);
        // The top bytes of v are written low byte first. With 2 bytes the shifts are 16 and 24,
        // with 3 bytes 8, 16 and 24, so a narrower sample is the same wave with its low bits cut
        // off.
        for (int ch = 0; ch < channels; ++ch)
            for (int b = 0; b < bytesPerSample; ++b) pcm.push_back(static_cast<uint8_t>(v >> (32 - 8 * bytesPerSample + 8 * b)));
    }
    return pcm;
}

// Hands pcm over in blocks of blockBytes, as the encoder context does.
void FeedBlocks(MP4AudioFileWriter& writer, Bytes& pcm, size_t blockBytes) {
    // The last block may be shorter than blockBytes. A failed ASSERT in here leaves this helper
    // but not the test that called it.
    for (size_t at = 0; at < pcm.size(); at += blockBytes) {
        // The block is a copy that dies at the end of the round, so the writer has to take over
        // the bytes it stages before CompressFrame returns.
        Bytes block(pcm.begin() + at, pcm.begin() + std::min(pcm.size(), at + blockBytes));
        auto buffer = Wrap(block);
        ASSERT_EQ(writer.CompressFrame(buffer.get()), status::kOk);
    }
}

// Decodes file with ffmpeg and returns interleaved samples of all channels. The bytes are copied
// straight into int16_t, which needs a little-endian host to match s16le.
std::vector<int16_t> DecodeToS16(const std::string& file, const TempFolder& folder) {
    const std::string out = folder.File("decoded.pcm");
    const auto r = mp4lib::Run("ffmpeg -nostdin -v error -y -i '" + file + "' -f s16le -acodec pcm_s16le '" + out + "'",
                               folder);
    EXPECT_EQ(r.err, "");
    const Bytes bytes = mp4lib::ReadFile(out);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// ---- Video ------------------------------------------------------------------------------

TEST(VideoFileWriter, RawStreamDecodesWithItsSizeAndFrameCount) {
    TempFolder folder;
    const std::string file = folder.File("video.m4v");
    // Neither side is a multiple of 16, so the picture size and the coded size differ (176 by 112)
    // and a mix-up of the two would show in the frame length or in the probed size.
    const MP4VideoParams params = VideoParams(170, 100);
    MP4VideoFileWriter writer;
    ASSERT_EQ(writer.Open(file.c_str(), &params), status::kOk);
    EXPECT_TRUE(writer.IsOpen());
    // The frame is exactly the source picture, not the coded size.
    Bytes frame(170 * 100 * 3);
    for (int i = 0; i < 8; ++i) {
        // b / 3 gives the three bytes of a pixel one value, a grey ramp that wraps at 256; 5 * i
        // shifts it so that successive frames differ.
        for (size_t b = 0; b < frame.size(); ++b) frame[b] = static_cast<uint8_t>(b / 3 + 5 * i);
        auto buffer = Wrap(frame, i * 40);
        ASSERT_EQ(writer.EncodeFrame(buffer.get()), status::kOk);
    }
    // Both settings have to be accepted in the middle of an open stream, after frames have been
    // coded.
    EXPECT_EQ(writer.SetQuantScale(8), status::kOk);
    EXPECT_EQ(writer.SetCompressionSpeed(5), status::kOk);
    EXPECT_EQ(writer.Flush(), status::kOk);
    EXPECT_EQ(writer.Close(), status::kOk);
    EXPECT_FALSE(writer.IsOpen());

    const Bytes bytes = mp4lib::ReadFile(file);
    ASSERT_GE(bytes.size(), 5u);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), (Bytes{0, 0, 1, 0xB0}));  // the VOL header comes first
    const auto streams = mp4lib::ProbeStreams(file, folder);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].at("codec_name"), "mpeg4");
    EXPECT_EQ(streams[0].at("width"), "176");
    EXPECT_EQ(streams[0].at("height"), "112");
    EXPECT_EQ(streams[0].at("nb_read_packets"), "8");
    const auto decoded = mp4lib::DecodeAll(file, folder);
    EXPECT_EQ(decoded.err, "");
    EXPECT_EQ(decoded.exitCode, 0);
}

TEST(VideoFileWriter, RefusesShortFramesAndWorksOnlyWhenOpen) {
    TempFolder folder;
    const MP4VideoParams params = VideoParams(64, 48);
    MP4VideoFileWriter writer;
    // One byte less than a BGR24 picture needs: 9215 instead of 9216.
    Bytes frame(64 * 48 * 3 - 1);
    auto buffer = Wrap(frame);
    // The same short buffer is used before and after opening. Here the closed state must win over
    // the bad length, while further down the length itself is refused.
    EXPECT_EQ(writer.EncodeFrame(buffer.get()), status::kWrongState);
    EXPECT_EQ(writer.SetQuantScale(4), status::kWrongState);
    EXPECT_EQ(writer.SetCompressionSpeed(4), status::kWrongState);
    EXPECT_EQ(writer.Open(nullptr, &params), status::kBadArgument);
    EXPECT_EQ(writer.Open(folder.File("x.m4v").c_str(), nullptr), status::kBadArgument);
    EXPECT_EQ(writer.Open(folder.File("missing/x.m4v").c_str(), &params), status::kCannotOpenFile);
    MP4VideoParams bad = params;
    bad.tag = 0;
    // The record's tag is checked by the encoder, and its own error code comes through Open
    // unchanged. The failed Open must leave the writer closed and ready for another try.
    EXPECT_EQ(writer.Open(folder.File("bad.m4v").c_str(), &bad), ZARV4E_BAD_ARGUMENT);
    EXPECT_FALSE(writer.IsOpen());

    // Opening and closing without a frame yields the reference file, which holds just the stream
    // header. The file with the refused frames must equal it byte for byte, which shows that a
    // refused frame writes nothing.
    const std::string headerOnly = folder.File("header.m4v");
    ASSERT_EQ(writer.Open(headerOnly.c_str(), &params), status::kOk);
    writer.Close();
    const std::string file = folder.File("short.m4v");
    ASSERT_EQ(writer.Open(file.c_str(), &params), status::kOk);
    EXPECT_EQ(writer.EncodeFrame(buffer.get()), ZARV4E_FRAME_TOO_SHORT);
    // A null frame reports the wrong state even though the writer is open.
    EXPECT_EQ(writer.EncodeFrame(nullptr), status::kWrongState);
    writer.Close();
    EXPECT_GT(mp4lib::ReadFile(headerOnly).size(), 0u);
    EXPECT_EQ(mp4lib::ReadFile(file), mp4lib::ReadFile(headerOnly));
}

// ---- Audio --------------------------------------------------------------------------------

TEST(AudioFileWriter, AdtsHeaderFromTheStreamHeader) {
    AdtsConfig config;
    // In bits this is 00010 0100 0010 000: object type 2, frequency index 4, channel configuration
    // 2.
    const uint8_t asc[2] = {0x12, 0x10};  // AAC LC, 44.1 kHz, stereo
    ASSERT_EQ(ParseAdtsConfig(asc, 2, &config), status::kOk);
    uint8_t header[kAdtsHeaderBytes];
    // The length field counts the 7 header bytes as well: 371 + 7 = 378. Its 13 bits are spread
    // over three bytes: the top two are 0 in the low bits of 0x80, the next eight are 378 >> 3 =
    // 0x2F, and the last three, 2, sit at the top of 0x5F.
    ASSERT_EQ(BuildAdtsHeader(config, 371, header), status::kOk);
    // length 378 = 0x17A.
    EXPECT_EQ(Bytes(header, header + 7), (Bytes{0xFF, 0xF1, 0x50, 0x80, 0x2F, 0x5F, 0xFC}));
    EXPECT_EQ(BuildAdtsHeader(config, kAdtsMaxFrameBytes + 1, header), status::kBadArgument);
    // An ADTS header has a 4-bit frequency index and no field for an explicit rate, so a
    // configuration that uses the escape index cannot be turned into one. The one-byte case below
    // is too short to hold the channel configuration.
    const uint8_t explicitRate[5] = {0x17, 0x80, 0x56, 0x22, 0x10};  // index 15
    EXPECT_EQ(ParseAdtsConfig(explicitRate, 5, &config), status::kNoStreamHeader);
    EXPECT_EQ(ParseAdtsConfig(asc, 1, &config), status::kNoStreamHeader);
}

// Blocks that do not line up with frames are staged; every frame that is
// complete is coded, drained at the end, and decodes in time with the input:
// n frames in give n frames of audio out, without the encoder's delay.
TEST(AudioFileWriter, AdtsStreamDecodesWithTheDurationGiven) {
    TempFolder folder;
    const std::string file = folder.File("audio.aac");
    const MP4AudioParams params = AudioParams();
    MP4AudioFileWriter writer;
    ASSERT_EQ(writer.Open(file.c_str(), &params), status::kOk);
    // 1024 samples of 2 channels at 2 bytes.
    EXPECT_EQ(writer.FrameBytes(), 4096);
    constexpr int kFrames = 43;
    Bytes pcm = SinePcm(44100, 2, 2);  // one second; the tail short of a frame stays staged
    // 176400 bytes in blocks of 3000 hold 43 whole frames of 4096 bytes, 176128 in all, so 272
    // bytes remain pending. Flush does not pad them into a frame, as the packet count of 43 below
    // shows.
    FeedBlocks(writer, pcm, 3000);
    EXPECT_EQ(writer.PendingBytes(), int32_t(pcm.size() - kFrames * 4096));
    EXPECT_EQ(writer.Flush(), status::kOk);
    EXPECT_EQ(writer.Close(), status::kOk);

    const Bytes bytes = mp4lib::ReadFile(file);
    ASSERT_GE(bytes.size(), 7u);
    EXPECT_EQ(bytes[0], 0xFF);  // a frame header, not a bare stream header
    const auto streams = mp4lib::ProbeStreams(file, folder);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].at("codec_name"), "aac");
    EXPECT_EQ(streams[0].at("profile"), "LC");
    EXPECT_EQ(streams[0].at("sample_rate"), "44100");
    EXPECT_EQ(streams[0].at("channels"), "2");
    EXPECT_EQ(streams[0].at("nb_read_packets"), std::to_string(kFrames));

    const std::vector<int16_t> decoded = DecodeToS16(file, folder);
    // The exact length matters: extra encoder delay or a coded tail would make it longer than 43
    // frames of 1024 stereo samples.
    ASSERT_EQ(decoded.size(), size_t(kFrames) * 1024 * 2);
    // From the second frame on the decoded sine lies on the input's.
    double error = 0, signal = 0;
    // i counts interleaved values, so 2048 * 2 skips 2048 samples per channel and the step of 2
    // compares the left channel alone. A value's bytes start at 2 * i in pcm.
    for (size_t i = 2048 * 2; i < decoded.size(); i += 2) {
        const int16_t in = static_cast<int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8));
        error += std::pow(decoded[i] - in, 2);
        signal += std::pow(in, 2);
    }
    // The error energy must stay below one percent of the signal's. A stream shifted in time
    // against the input would fail this even if it decoded without complaint.
    EXPECT_LT(error / signal, 0.01);
}

// Eight channels of 24-bit PCM make frames of 24,576 bytes.
TEST(AudioFileWriter, StagesFramesOfEveryChannelCount) {
    TempFolder folder;
    const std::string file = folder.File("surround.aac");
    const MP4AudioParams params = AudioParams(7, 24);
    MP4AudioFileWriter writer;
    ASSERT_EQ(writer.Open(file.c_str(), &params), status::kOk);
    EXPECT_EQ(writer.FrameBytes(), 1024 * 3 * 8);
    Bytes pcm = SinePcm(1024 * 6, 8, 3);
    // Six blocks of 4096 bytes fill a frame exactly, so the 36 blocks make six frames and leave
    // nothing staged.
    FeedBlocks(writer, pcm, 4096);
    EXPECT_EQ(writer.PendingBytes(), 0);
    ASSERT_EQ(writer.Flush(), status::kOk);
    writer.Close();
    const auto streams = mp4lib::ProbeStreams(file, folder);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].at("channels"), "8");
    EXPECT_EQ(streams[0].at("nb_read_packets"), "6");
    EXPECT_EQ(mp4lib::DecodeAll(file, folder).err, "");
}

TEST(AudioFileWriter, OpenFailuresAndAnEmptyDrain) {
    TempFolder folder;
    MP4AudioFileWriter writer;
    EXPECT_EQ(writer.SetCompressionSpeed(1), status::kWrongState);
    MP4AudioParams params = AudioParams();
    EXPECT_EQ(writer.Open(nullptr, &params), status::kBadArgument);
    EXPECT_EQ(writer.Open(folder.File("missing/a.aac").c_str(), &params), status::kCannotOpenFile);
    // Records whose frames would be empty or unplayable are refused by the encoder.
    for (auto change : {+[](MP4AudioParams& p) { p.bits_per_sample = 4; }, +[](MP4AudioParams& p) { p.channel_config = 0; },
                        +[](MP4AudioParams& p) { p.frequency_index = 13; }}) {
        // A fresh valid record for each change, so that one bad field at a time is responsible for
        // the refusal.
        MP4AudioParams bad = AudioParams();
        change(bad);
        EXPECT_LT(writer.Open(folder.File("bad.aac").c_str(), &bad), 0);
        EXPECT_FALSE(writer.IsOpen());
    }
    // Open, nothing coded, drain: an empty file.
    const std::string file = folder.File("empty.aac");
    // The same writer opens normally after all the failed attempts.
    ASSERT_EQ(writer.Open(file.c_str(), &params), status::kOk);
    EXPECT_EQ(writer.SetCompressionSpeed(1), status::kOk);
    // Less than the 4096 bytes of a frame: the block is accepted and staged, but there is nothing
    // to code. ADTS carries its headers in the frames, so without frames the file stays at zero
    // bytes.
    Bytes shortBlock(1000);
    auto buffer = Wrap(shortBlock);
    EXPECT_EQ(writer.CompressFrame(buffer.get()), status::kOk);
    EXPECT_EQ(writer.PendingBytes(), 1000);
    EXPECT_EQ(writer.Flush(), status::kOk);
    EXPECT_EQ(writer.Close(), status::kOk);
    EXPECT_EQ(mp4lib::ReadFile(file).size(), 0u);
}

// ---- Frame time queue ---------------------------------------------------------------------

TEST(FrameTimeQueue, RecordsCycleThroughAFreeListOfThree) {
    // The count is compared again after the inner scope has released the queue, so a block left
    // behind by the queue or its records fails the test.
    const int64_t blocksBefore = zv4e_test_LiveBlocks();
    {
        // Starts as a failure value, so that the constructor has to write the success itself.
        Status s = -1;
        RefPtr<FrameTimeQueue> queue = RefPtr<FrameTimeQueue>(new FrameTimeQueue(&s, 3));
        EXPECT_EQ(s, 0);
        EXPECT_EQ(queue->FreeCount(), 3);
        // Two more than the free list holds; Take has to make new records once the list is empty.
        FrameTimeRecord* r[5] = {};
        for (auto& record : r) ASSERT_EQ(queue->Take(&record), 0);
        EXPECT_EQ(queue->FreeCount(), 0);
        EXPECT_EQ(queue->BusyCount(), 5);
        for (auto& record : r) ASSERT_NE(record, nullptr);
        EXPECT_EQ(r[0]->RefCount(), 1);  // the busy list's reference
        // Back in any order; the fourth and fifth find the free list full.
        for (int i : {2, 0, 4, 1, 3}) EXPECT_EQ(queue->Return(r[i]), 0);
        EXPECT_EQ(queue->FreeCount(), 3);
        EXPECT_EQ(queue->BusyCount(), 0);
        // The last one returned to the free list is taken first.
        FrameTimeRecord* again = nullptr;
        ASSERT_EQ(queue->Take(&again), 0);
        // Records 2, 0 and 4 filled the free list, and 1 and 3 found it full. Record 4 went in
        // last, so it comes out first. The pointers r[1] and r[3] must not be used any more.
        EXPECT_EQ(again, r[4]);
        // A record returned twice does not come out twice.
        EXPECT_EQ(queue->Return(again), 0);
        EXPECT_EQ(queue->Return(again), 0);
        EXPECT_EQ(queue->FreeCount(), 3);
        EXPECT_EQ(queue->Return(nullptr), status::kBadArgument);
        FrameTimeRecord* a = nullptr;
        FrameTimeRecord* b = nullptr;
        // If the double return had put the record in the list twice, both calls would give the
        // same pointer. Both records are still busy when the queue goes away, so the final count
        // covers that case too.
        queue->Take(&a);
        queue->Take(&b);
        EXPECT_NE(a, b);
    }
    EXPECT_EQ(zv4e_test_LiveBlocks(), blocksBefore);
}

TEST(FrameTimeQueue, ReportsRecordsThatCannotBeMade) {
    const int64_t blocksBefore = zv4e_test_LiveBlocks();
    {
        // The failures are armed for the constructor alone and switched off right after it, before
        // gtest goes on. The queue object itself must still come into being, since the constructor
        // reports missing records through s.
        zv4e_test_FailAllocations(2, -1);
        Status s = 0;
        auto* queue = new (std::nothrow) FrameTimeQueue(&s, 3);
        zv4e_test_FailAllocations(0, 0);
        ASSERT_NE(queue, nullptr);
        // The test holds the queue by a raw pointer and so takes its own reference, given back by
        // Release below.
        queue->AddRef();
        EXPECT_EQ(s, status::kNoMemory);
        EXPECT_LT(queue->FreeCount(), 3);
        zv4e_test_FailAllocations(1, -1);
        // A non-null junk value, so the check after the failed Take proves that the pointer was
        // set to null. The free list is emptied first because a Take served from it needs no
        // allocation and would succeed.
        FrameTimeRecord* r = reinterpret_cast<FrameTimeRecord*>(1);
        while (queue->FreeCount() > 0) queue->Take(&r);
        EXPECT_EQ(queue->Take(&r), status::kNoMemory);
        EXPECT_EQ(r, nullptr);
        zv4e_test_FailAllocations(0, 0);
        queue->Release();
    }
    EXPECT_EQ(zv4e_test_LiveBlocks(), blocksBefore);
}

}  // namespace

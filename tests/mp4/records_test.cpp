// The MPEG-4 parameter records as an MPEG-4 open hands them to the engine
// library's encoders, word by word, and the frame size of every input format.
// The two open functions of the engine library are wrapped here: each call's
// record is kept, then the library's own function runs.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "api/ZarvelContext.h"
#include "engines/zarv4e/Zarv4E.h"
#include "tests/mp4/TestSupport.h"
#include "zarvel/zarvel.h"

namespace {

// These hold the words of the latest open call only. They are cleared before a test or case that
// checks them, so that words from an earlier open cannot pass for new ones.
std::vector<std::uint32_t> g_videoRecord;
std::vector<std::uint32_t> g_audioRecord;

template <typename Record>
std::vector<std::uint32_t> Words(const Record* record) {
    // The record's size must be a multiple of 4, since the vector gets size / 4 words but receives
    // all the bytes. A video record of 672 bytes gives 168 words.
    std::vector<std::uint32_t> words(sizeof(Record) / 4);
    std::memcpy(words.data(), record, sizeof(Record));
    return words;
}

template <typename Fn>
Fn Next(const char* name) {
    // RTLD_NEXT searches the objects after this one, so the lookup finds the library's function.
    // Calling it by its plain name would land in the wrapper again and recurse without end.
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// Defined outside the unnamed namespace, since a function with internal linkage could not take the
// place of the library's symbol.
MP4VideoEncHandle MP4VideoEnc_OpenVOL(const MP4VideoParams* params, uint8_t** header, int32_t* headerLength,
                                      int16_t* status) {
    g_videoRecord = Words(params);
    static const auto next = Next<decltype(&MP4VideoEnc_OpenVOL)>("MP4VideoEnc_OpenVOL");
    return next(params, header, headerLength, status);
}

MP4AudioEncHandle MP4AudioEnc_Open(MP4AudioParams* params, uint8_t* header, int32_t headerCapacity,
                                   int32_t* headerLength, int32_t reserved, int16_t* status) {
    // The words are taken before the library runs: params is not const here, so a copy made
    // afterwards might show the library's changes instead of the caller's values.
    g_audioRecord = Words(params);
    static const auto next = Next<decltype(&MP4AudioEnc_Open)>("MP4AudioEnc_Open");
    return next(params, header, headerCapacity, headerLength, reserved, status);
}

namespace {

// 170 x 100 pixels: neither side a multiple of 16.
struct Job {
    ZvBitmapInfoHeader video{};
    ZvWaveFormatEx audio{};
    ZvParams zp{};
    QdnParamsEx qp{};
    std::string output;

    // The parameters point into the job itself: at video, at audio and at the characters of
    // output. A copied Job would still point into its source, so each test builds its own in place
    // and keeps it alive while the encoder uses it.
    explicit Job(const std::string& file) : output(file) {
        video.biSize = 40;
        video.biWidth = 170;
        video.biHeight = 100;
        video.biPlanes = 1;
        video.biBitCount = 16;
        video.biCompression = ZV_FOURCC('Y', 'U', 'Y', '2');
        audio.wFormatTag = 1;
        audio.nChannels = 1;
        audio.nSamplesPerSec = 32000;
        audio.wBitsPerSample = 16;
        // One channel of 16 bits makes 2 bytes per sample, and 32000 samples of 2 bytes make the
        // 64000 bytes per second below.
        audio.nBlockAlign = 2;
        audio.nAvgBytesPerSec = 64000;
        zp.pVideoInputHeader = &video;
        zp.pAudioInputFormat = &audio;
        zp.bVideoEncode = 1;
        zp.bAudioEncode = 1;
        zp.BlackLevel = 4;
        zp.outputFileName = output.c_str();
        qp.mpeg_type = 7;
        qp.frames_in_group = 15;
        qp.frames_in_subgroup = 2;
        qp.bit_rate = 300000;
        qp.me_performance = 7;
        qp.level = 2;
        qp.pixel_aspect_ratio = 2;
        qp.audio_mode = 0;
        qp.audio_bitrate_index = 96;
        // In mode 1 the vbr scale and rates set below must stay out of the engine's record. Their
        // values differ from the 6, 300000 and 512000 expected there, so a mix-up would show.
        qp.bit_rate_mode = 1;
        qp.vbr_mode = 1;
        qp.vbr_quant_scale = 9;
        qp.vbr_maximum_bit_rate = 900000;
        qp.vbr_average_bit_rate = 700000;
        qp.maxPx = 16;
        qp.maxPy = 33;  // (16 + 33) / 2 = 24
        qp.maxBx = -7;
        qp.maxBy = 2;  // (-7 + 2) / 2 = -2, toward zero
        qp.nUnrestrictedME = 1;
        qp.nAdvancedPredMode = 0;
        qp.fMP4FrameRate = 25.0f;
    }
};

class Mpeg4Records : public ::testing::Test {
protected:
    void SetUp() override {
        settings = tmp.File("settings.conf");
        // The temporary stream closes at the end of this statement, so the settings are on disk
        // before the context is created.
        std::ofstream(settings) << "Params Log=0\n";
        // Set before the context exists, so that whichever call reads the variable finds this
        // test's own file.
        setenv("ZARVEL_SETTINGS", settings.c_str(), 1);
        ctx = ZarvelCreateContext();
        ASSERT_NE(ctx, nullptr);
        g_videoRecord.clear();
        g_audioRecord.clear();
    }
    void TearDown() override {
        // TearDown also runs after the assertion in SetUp has failed, when ctx is still null.
        if (ctx) ZarvelDeleteContext(ctx);
        unsetenv("ZARVEL_SETTINGS");
    }
    mp4test::PrivateTempFolder tmp;
    std::string settings;
    ZarvelContext* ctx = nullptr;
};

// The record of 168 words: every word not listed is 0.
std::vector<std::uint32_t> VideoRecord(const std::map<int, std::uint32_t>& words, double frameRate) {
    std::vector<std::uint32_t> record(168, 0);
    for (const auto& [word, value] : words) record[static_cast<std::size_t>(word)] = value;
    // The frame rate is a double that fills words 162 and 163, which is why the lists of expected
    // words name neither. Copying the bytes avoids reading the words through a pointer of another
    // type.
    std::memcpy(&record[162], &frameRate, sizeof frameRate);
    return record;
}

TEST_F(Mpeg4Records, VideoRecordFromTheDefaultsAndTheCallersMembers) {
    Job job(tmp.File("job.mp4"));
    ASSERT_EQ(OpenZarvelEncoderEx(ctx, &job.zp, &job.qp), ZV_OK);
    // Words 9 and 10 are the sides rounded up to multiples of 16: 170 becomes 176 and 100 becomes
    // 112. Word 157 is -2 seen as unsigned. Since unlisted words are expected to be 0, a stray
    // value anywhere in the record fails the comparison.
    const std::map<int, std::uint32_t> expected = {
        {0, 0xABCD0001u}, {1, 7},  {2, 1},  {3, 12},   {5, 2},   {9, 176},  {10, 112},  {11, 2},
        {12, 170},        {13, 100},  // the caller's picture, for sides that are not multiples of 16
        {14, 15},         {15, 2},  {16, 15}, {151, 1},  {153, 1}, {154, 0},  {155, 1},   {156, 24},
        {157, 0xFFFFFFFEu}, {158, 1}, {159, 1}, {160, 300000}, {161, 512000}, {164, 6},
        {165, 0xFFFFFFFFu}, {166, 0xFFFFFFFFu},
    };
    EXPECT_EQ(g_videoRecord, VideoRecord(expected, 25.0));
    // The caller's frame is counted with its own sides at 2 bytes per pixel, 34000 bytes, not with
    // the rounded 176 x 112.
    EXPECT_EQ(ctx->mpeg4FrameBytes, 170 * 100 * 2);
    // The job leaves nFrames at 0, and this large limit stands in for it; a job with nFrames = 40
    // gets a limit of 40.
    EXPECT_EQ(ctx->frameLimit, 10000000);
    // Audio: AAC LC at an explicit rate; mono from audio_mode 0, kbit/s from the index.
    std::vector<std::uint32_t> audio(24, 0);
    audio[0] = 2;
    audio[1] = 15;
    audio[2] = 32000;
    audio[3] = 16;
    audio[4] = 1;
    // The index of 96 is taken as kbit/s and multiplied by 1000.
    audio[5] = 96000;
    EXPECT_EQ(g_audioRecord, audio);

    // The parameters as the job took them.
    QdnParamsEx effective;
    // Filled with a pattern first, so that a word the call leaves unwritten shows up as 0xABABABAB
    // instead of passing for an expected 0.
    std::memset(&effective, 0xAB, sizeof effective);
    ASSERT_EQ(GetZarvelParamsEx(ctx, &effective), ZV_OK);
    std::vector<std::uint32_t> words(sizeof effective / 4, 0);
    // The search ranges come back as the caller gave them, not as the means sent to the engine:
    // word 26 is -7. The 32000 in word 13 is not set in qp; the job holds it only in its audio
    // format.
    const std::map<int, std::uint32_t> taken = {
        {0, 15},      {1, 2},       {2, 7},       {4, 300000}, {5, 7},  {7, 2},           {8, 2},
        {11, 0},      {12, 96},     {13, 32000},  {15, 1},     {16, 1}, {17, 9},          {18, 900000},
        {19, 700000}, {24, 16},     {25, 33},     {26, 0xFFFFFFF9u},    {27, 2},          {37, 1},
        {38, 0},
    };
    for (const auto& [word, value] : taken) words[static_cast<std::size_t>(word)] = value;
    const float rate = 25.0f;
    // Here the rate is a float in one word, unlike the double in the engine's record.
    std::memcpy(&words[39], &rate, sizeof rate);
    EXPECT_EQ(Words(&effective), words);
    EXPECT_EQ(CloseZarvelEncoder(ctx), ZV_OK);
}

TEST_F(Mpeg4Records, VariableRateTakesTheVbrMembers) {
    Job job(tmp.File("vbr.mp4"));
    job.zp.bAudioEncode = 0;
    job.qp.bit_rate_mode = 2;
    job.qp.vbr_mode = 2;
    job.qp.nFrames = 40;
    job.qp.fMP4FrameRate = 29.97f;
    ASSERT_EQ(OpenZarvelEncoderEx(ctx, &job.zp, &job.qp), ZV_OK);
    ASSERT_EQ(g_videoRecord.size(), 168u);
    EXPECT_EQ(g_videoRecord[158], 2u);
    EXPECT_EQ(g_videoRecord[159], 2u);
    // In mode 2 the maximum rate takes the word that holds bit_rate in mode 1, the average rate
    // takes the next one, and the scale of 9 replaces the 6.
    EXPECT_EQ(g_videoRecord[160], 900000u);
    EXPECT_EQ(g_videoRecord[161], 700000u);
    EXPECT_EQ(g_videoRecord[164], 9u);
    double rate = 0;
    std::memcpy(&rate, &g_videoRecord[162], sizeof rate);
    // The parameter is a float, so the record holds the widened float, about 29.9699993. Comparing
    // with the double 29.97 would fail.
    EXPECT_EQ(rate, static_cast<double>(29.97f));
    EXPECT_EQ(ctx->frameLimit, 40);
    EXPECT_EQ(CloseZarvelEncoder(ctx), ZV_OK);
}

// Search ranges at the words' ends: the mean is taken in 64 bits.
TEST_F(Mpeg4Records, SearchRangesOfExtremeWords) {
    Job job(tmp.File("ranges.mp4"));
    job.zp.bAudioEncode = 0;
    // The sum of the two maxima is 4294967294, beyond 32 bits, and half of it is 0x7FFFFFFF again.
    // The two minima likewise give -4294967296 / 2, the word 0x80000000.
    job.qp.maxPx = job.qp.maxPy = std::numeric_limits<std::int32_t>::max();
    job.qp.maxBx = job.qp.maxBy = std::numeric_limits<std::int32_t>::min();
    ASSERT_EQ(OpenZarvelEncoderEx(ctx, &job.zp, &job.qp), ZV_OK);
    ASSERT_EQ(g_videoRecord.size(), 168u);
    EXPECT_EQ(g_videoRecord[156], 0x7FFFFFFFu);
    EXPECT_EQ(g_videoRecord[157], 0x80000000u);
    EXPECT_EQ(CloseZarvelEncoder(ctx), ZV_OK);
}

// An audio rate index beyond a word's kbit/s is held to the largest word;
// nothing wraps into a small or negative rate.
TEST_F(Mpeg4Records, AudioRateIndexBeyondAWord) {
    Job job(tmp.File("rate.mp4"));
    job.zp.bVideoEncode = 0;
    // Times 1000 this is 16777226000. Cut to 32 bits it would become -402643184, so the largest
    // signed word is expected instead.
    job.qp.audio_bitrate_index = 16777226;
    ASSERT_EQ(OpenZarvelEncoderEx(ctx, &job.zp, &job.qp), ZV_OK);
    ASSERT_EQ(g_audioRecord.size(), 24u);
    EXPECT_EQ(g_audioRecord[5], 0x7FFFFFFFu);
    EXPECT_EQ(CloseZarvelEncoder(ctx), ZV_OK);
}

TEST_F(Mpeg4Records, InputFormatCodeAndFrameBytes) {
    struct Case {
        std::uint32_t compression;
        std::uint16_t bitCount;
        std::int32_t width, height;
        // A positive code is the input format expected in word 2 of the record. A negative one is
        // the error the open call must return, and frameBytes is then not looked at.
        std::int32_t code;
        // Width x height x bits / 8, with no padding of rows: 24-bit RGB gives 170 x 100 x 3 =
        // 51000. YVU9 at 172 x 100 gives 17200 for luma plus two chroma planes of 43 x 25,
        // together 19350.
        std::int32_t frameBytes;
    } cases[] = {
        {ZV_BI_RGB, 24, 170, 100, 100, 51000},
        {ZV_BI_RGB, 32, 170, 100, 101, 68000},
        {ZV_FOURCC('Y', 'U', 'Y', '2'), 16, 170, 100, 1, 34000},
        {ZV_FOURCC('V', 'Y', 'U', 'Y'), 16, 170, 100, 1, 34000},
        {ZV_FOURCC('Y', 'V', 'Y', 'U'), 16, 170, 100, 2, 34000},
        {ZV_FOURCC('U', 'Y', 'V', 'Y'), 16, 170, 100, 3, 34000},
        {ZV_FOURCC('Y', 'V', 'U', '9'), 9, 172, 100, 4, 19350},
        {ZV_FOURCC('Y', 'V', 'U', '9'), 9, 176, 144, 4, 28512},
        {ZV_FOURCC('I', '4', '2', '0'), 12, 170, 100, 5, 25500},
        {ZV_FOURCC('I', 'Y', 'U', 'V'), 12, 170, 100, 5, 25500},
        {ZV_FOURCC('Y', '4', '1', 'P'), 12, 170, 100, 5, 25500},
        {ZV_FOURCC('Y', '4', '1', '1'), 12, 170, 100, 5, 25500},
        {ZV_FOURCC('Y', 'V', '1', '2'), 12, 170, 100, 6, 25500},
        {ZV_FOURCC('c', 'y', 'u', 'v'), 16, 170, 100, 7, 34000},
        {ZV_BI_RGB, 16, 170, 100, -603, 0},
        {ZV_FOURCC('N', 'V', '1', '2'), 12, 170, 100, -603, 0},
    };
    for (const Case& c : cases) {
        Job job(tmp.File("format.mp4"));
        job.zp.bAudioEncode = 0;
        job.video.biCompression = c.compression;
        job.video.biBitCount = c.bitCount;
        job.video.biWidth = c.width;
        job.video.biHeight = c.height;
        // Without this, a case whose open never reached the encoder would be checked against the
        // record of the case before it.
        g_videoRecord.clear();
        const ZvError r = OpenZarvelEncoderEx(ctx, &job.zp, &job.qp);
        if (c.code < 0) {
            EXPECT_EQ(r, c.code) << c.compression << " " << c.width;
            // A refused open leaves no job to close, so the loop moves on without the close that
            // follows an accepted one.
            continue;
        }
        ASSERT_EQ(r, ZV_OK) << c.compression << " " << c.width;
        ASSERT_EQ(g_videoRecord.size(), 168u);
        EXPECT_EQ(static_cast<std::int32_t>(g_videoRecord[2]), c.code) << c.compression;
        EXPECT_EQ(ctx->mpeg4FrameBytes, c.frameBytes) << c.compression;
        // The next pass opens on the same context and the same file name, so this job has to end
        // first.
        EXPECT_EQ(CloseZarvelEncoder(ctx), ZV_OK);
    }
}

}  // namespace

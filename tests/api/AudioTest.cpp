// Audio staging, the block queue, the close's last block, the channel
// mix-down and the audio/video lead.
#include "tests/api/ApiTestSupport.h"

#include <algorithm>
#include <cstring>

using namespace zv;

namespace {

class AudioTest : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        ctx_ = NewContext();
        job_.SetOutput(Path("out.mpg"));
    }
    // The bytes stay in pcm_ during the call. lead_ starts at -99, which shows whether a call has
    // written it.
    ZvError Audio(std::int32_t bytes, std::uint8_t fill = 1) {
        pcm_.assign(static_cast<std::size_t>(bytes), fill);
        const AudioBlock block {pcm_.data(), 0, bytes};
        return CompressAudioFrame(ctx_, &block, &lead_);
    }
    std::size_t Encoded() const {
        std::size_t n = 0;
        // Only the start of a trace line is compared, so text after the call's name does not
        // matter.
        for (const std::string& line : const_cast<AudioTest*>(this)->Rec().trace)
            n += line.rfind("qdn_EncodeAudioFrame", 0) == 0;
        return n;
    }
    ZarvelContext* ctx_ = nullptr;
    Job job_;
    std::vector<std::uint8_t> pcm_;
    std::int32_t lead_ = -99;
};

TEST_F(AudioTest, BytesAreCutIntoEngineBlocks) {
    ASSERT_EQ(OpenZarvelEncoder(ctx_, &job_.zp, &job_.qp), ZV_OK);
    ASSERT_EQ(ctx_->audioBlockSize, 4608);
    EXPECT_EQ(Audio(10000), ZV_OK);
    // 10000 = 2 x 4608 + 784: two whole blocks are queued and the rest is staged. The next 3824
    // bytes bring 784 to exactly 4608, a third block with nothing left over.
    EXPECT_EQ(ctx_->audioQueue->GetCount(), 2);
    EXPECT_EQ(ctx_->staged, 784);
    EXPECT_EQ(Audio(3824), ZV_OK);
    EXPECT_EQ(ctx_->audioQueue->GetCount(), 3);
    EXPECT_EQ(ctx_->staged, 0);
    EXPECT_EQ(Encoded(), 0u);  // waiting for the next video frame
    ASSERT_EQ(CompressVideoFrame(ctx_, job_.Frame().data(), 0, &lead_), ZV_OK);
    EXPECT_EQ(Encoded(), 3u);
    EXPECT_EQ(ctx_->audioQueue->GetCount(), 0);
}

// Without video there is no frame to wait for, so both whole blocks go straight to the engine and
// the lead stays 0.
TEST_F(AudioTest, AudioOnlyJobsEncodeAtOnce) {
    job_.zp.bVideoEncode = 0;
    ASSERT_EQ(OpenZarvelEncoder(ctx_, &job_.zp, &job_.qp), ZV_OK);
    EXPECT_EQ(Audio(10000), ZV_OK);
    EXPECT_EQ(Encoded(), 2u);
    EXPECT_EQ(ctx_->audioQueue->GetCount(), 0);
    EXPECT_EQ(lead_, 0);
}

TEST_F(AudioTest, TheCloseEncodesStagedAudioPaddedWithSilence) {
    ASSERT_EQ(OpenZarvelEncoder(ctx_, &job_.zp, &job_.qp), ZV_OK);
    ASSERT_EQ(Audio(1000, 0x33), ZV_OK);
    ASSERT_EQ(CloseZarvelEncoder(ctx_), ZV_OK);
    ASSERT_EQ(Rec().audioEncoded.size(), 4608u);
    // The 1000 staged bytes and 3608 zero bytes fill one block of 4608; zero is silence for 16-bit
    // samples.
    EXPECT_EQ(std::count(Rec().audioEncoded.begin(), Rec().audioEncoded.begin() + 1000, 0x33), 1000);
    EXPECT_EQ(std::count(Rec().audioEncoded.begin() + 1000, Rec().audioEncoded.end(), 0), 3608);
}

TEST_F(AudioTest, AJobWithoutAudioGetsOneSilentBlock) {
    ASSERT_EQ(OpenZarvelEncoder(ctx_, &job_.zp, &job_.qp), ZV_OK);
    ASSERT_EQ(Audio(4608 * 2), ZV_OK);
    ASSERT_EQ(CloseZarvelEncoder(ctx_), ZV_OK);
    EXPECT_EQ(Rec().audioEncoded.size(), 2u * 4608);  // whole blocks only: nothing added
    // The same engine copy serves the second job, so the first job's bytes are cleared to leave
    // only the silent block in view.
    Rec().audioEncoded.clear();
    job_.audio.wBitsPerSample = 8;
    Rec().audioInputBlockSize = 2304;
    ASSERT_EQ(OpenZarvelEncoder(ctx_, &job_.zp, &job_.qp), ZV_OK);
    ASSERT_EQ(CloseZarvelEncoder(ctx_), ZV_OK);
    // 8-bit PCM is unsigned with its midpoint at 0x80, so a zero fill would not be silence.
    EXPECT_EQ(Rec().audioEncoded, std::vector<std::uint8_t>(2304, 0x80));  // 8-bit silence
}

TEST_F(AudioTest, AFullQueueRefusesTheBlockWhole) {
    ASSERT_EQ(OpenZarvelEncoder(ctx_, &job_.zp, &job_.qp), ZV_OK);
    // No video frame is sent, so nothing drains the queue.
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(Audio(4608), ZV_OK) << i;
    const std::int64_t received = ctx_->audioBytesReceived;
    lead_ = -99;
    // One byte would not even complete a block, yet a full queue refuses it too, and the received
    // total stays as it was.
    EXPECT_EQ(Audio(1), ZV_ERROR_AUDIO_QUEUE_FULL);
    EXPECT_EQ(ctx_->audioBytesReceived, received);
    EXPECT_NE(lead_, -99);  // the lead is still reported
    EXPECT_EQ(Audio(600000), ZV_ERROR_AUDIO_QUEUE_FULL);
}

// A null pointer is refused only when the size claims data; with size 0 it is a valid empty block.
TEST_F(AudioTest, BadBlocksAreRefused) {
    ASSERT_EQ(OpenZarvelEncoder(ctx_, &job_.zp, &job_.qp), ZV_OK);
    const AudioBlock negative {pcm_.data(), 0, -5};
    const AudioBlock nodata {nullptr, 0, 100};
    const AudioBlock empty {nullptr, 0, 0};
    EXPECT_EQ(CompressAudioFrame(ctx_, nullptr, &lead_), ZV_ERROR_AUDIO_BLOCK);
    EXPECT_EQ(CompressAudioFrame(ctx_, &negative, &lead_), ZV_ERROR_AUDIO_BLOCK);
    EXPECT_EQ(CompressAudioFrame(ctx_, &nodata, &lead_), ZV_ERROR_AUDIO_BLOCK);
    EXPECT_EQ(CompressAudioFrame(ctx_, &empty, &lead_), ZV_OK);
    EXPECT_EQ(ctx_->audioBytesReceived, 0);
}

// The limits are tried from both sides: 0 and 524289 fail, 524288 passes. A failed start must
// leave no audio context behind, and the same job context must open again afterwards.
TEST_F(AudioTest, UnusableEngineBlockSizesFailTheStart) {
    for (std::int32_t size : {0, -1, 524289}) {
        Rec().audioInputBlockSize = size;
        EXPECT_EQ(OpenZarvelEncoder(ctx_, &job_.zp, &job_.qp), ZV_ERROR_AUDIO_BLOCK_SIZE) << size;
        EXPECT_EQ(Process().audioContext, nullptr);
    }
    Rec().audioInputBlockSize = 524288;
    EXPECT_EQ(OpenZarvelEncoder(ctx_, &job_.zp, &job_.qp), ZV_OK);
}

// Each stereo pair becomes its average: (100 + 300) / 2 = 200 and (-200 - 400) / 2 = -300. The two
// 32767 samples add up to 65534, so the sum needs more than 16 bits.
TEST_F(AudioTest, StereoIsMixedDownForAMonoMode) {
    job_.qp.audio_mode = 5;
    job_.zp.bVideoEncode = 0;
    Rec().audioInputBlockSize = 4;
    ASSERT_EQ(OpenZarvelEncoder(ctx_, &job_.zp, &job_.qp), ZV_OK);
    // Opening writes the mono channel count back into the caller's own header.
    EXPECT_EQ(job_.audio.nChannels, 1);
    const std::int16_t stereo[6] = {100, 300, -200, -400, 32767, 32767};
    std::vector<std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(stereo),
                                    reinterpret_cast<const std::uint8_t*>(stereo) + sizeof stereo);
    bytes.push_back(0x10);  // half a sample frame, carried to the next call
    const AudioBlock block {bytes.data(), 0, static_cast<std::int32_t>(bytes.size())};
    ASSERT_EQ(CompressAudioFrame(ctx_, &block, &lead_), ZV_OK);
    // Bytes count after the mix: 12 stereo bytes make 6, and the odd 13th waits. The 4-byte engine
    // block takes two mono samples; the third stays staged.
    EXPECT_EQ(ctx_->audioBytesReceived, 6);
    ASSERT_EQ(Rec().audioEncoded.size(), 4u);
    std::int16_t mono[2];
    std::memcpy(mono, Rec().audioEncoded.data(), 4);
    EXPECT_EQ(mono[0], 200);
    EXPECT_EQ(mono[1], -300);
    const std::uint8_t rest[3] = {0x00, 0x20, 0x00};  // completes {0x0010, 0x0020}
    const AudioBlock tail {rest, 0, 3};
    ASSERT_EQ(CompressAudioFrame(ctx_, &tail, &lead_), ZV_OK);
    EXPECT_EQ(ctx_->audioBytesReceived, 8);
    std::memcpy(mono, Rec().audioEncoded.data() + 4, 4);
    EXPECT_EQ(mono[0], 32767);
    // The carried 0x10 and the three new bytes form samples 16 and 32, average 24 or 0x18. It
    // follows the staged 32767 in the second block.
    EXPECT_EQ(mono[1], 0x18);
}

TEST_F(AudioTest, LeadUsesExactFrameRates) {
    job_.qp.frame_rate_code = 1;
    ASSERT_EQ(OpenZarvelEncoder(ctx_, &job_.zp, &job_.qp), ZV_OK);
    EXPECT_EQ(ctx_->frameRate.num, 24000);
    EXPECT_EQ(ctx_->frameRate.den, 1001);
    // 1000 frames at 24000/1001 are 41.7083... s: 8,008,000 bytes at 192,000 bytes/s.
    ctx_->audioBytesReceived = 8008000;
    ctx_->framesEncoded = 1000;
    EXPECT_EQ(ctx_->GetAudioVideoLead(), 0);
    ctx_->audioBytesReceived = 8008000 - 1;
    // One byte short, the audio covers only 999 whole frames, so the lead is 1000 - 999 = 1;
    // positive means video is ahead.
    EXPECT_EQ(ctx_->GetAudioVideoLead(), 1);
    ctx_->audioBytesReceived = std::int64_t {1} << 50;  // no overflow in the product
    // Changing the byte total does not refresh this count; the next GetAudioVideoLead call does.
    // Its product, 2^50 x 24000, is about 2.7e19, beyond the signed 64-bit limit of 9.2e18.
    EXPECT_EQ(ctx_->audioFramesCovered, 999);
    ctx_->GetAudioVideoLead();
    EXPECT_EQ(ctx_->audioFramesCovered, static_cast<std::int64_t>((static_cast<__int128>(1) << 50) * 24000 /
                                                                  (192000 * static_cast<__int128>(1001))));
}

TEST_F(AudioTest, StagingBelongsToTheJob) {
    ASSERT_EQ(OpenZarvelEncoder(ctx_, &job_.zp, &job_.qp), ZV_OK);
    ASSERT_EQ(Audio(1000), ZV_OK);
    ZarvelContext other;  // another job's context has its own staging and totals
    // Staging kept in a static would show the first job's 1000 bytes here.
    EXPECT_EQ(other.staged, 0);
    EXPECT_EQ(other.droppedFrames, 0);
    EXPECT_EQ(other.sizeLimit, 0);
    EXPECT_EQ(ctx_->staged, 1000);
}

}  // namespace

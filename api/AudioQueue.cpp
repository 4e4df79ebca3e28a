/*
 * Takes the caller's PCM to the encoder in blocks of the size it expects. CompressAudioFrame
 * checks the job's state and the free space, reduces the channels if needed, appends the result to
 * the staging area and moves whole blocks into the ring. EncodeQueuedAudio empties the ring from
 * its oldest block. Bytes can wait in three places between calls: a partial sample frame in the
 * reducer, a partial block in staging, and whole blocks in the ring.
 */
#include "api/AudioQueue.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "api/ZarvelContext.h"

namespace zv {

// ---- AudioBlockQueue ----------------------------------------------------------------------

AudioBlockQueue::AudioBlockQueue(std::int64_t count, std::uint32_t blockSize, std::int32_t* error)
    : blockSize_(blockSize) {
    *error = 0;
    // A negative count becomes 0, and with no entries Put refuses every block and Peek returns
    // null.
    entryCount_ = std::clamp<std::int64_t>(count, 0, kMaxEntries);
    // One block more than the entries is allocated, and no entry points at it.
    const std::size_t bytes = static_cast<std::size_t>(entryCount_ + 1) * blockSize_;
    memory_ = new (std::nothrow) std::uint8_t[bytes];
    if (memory_ == nullptr || blockSize_ == 0) {
        *error = -7;
        entryCount_ = 0;
        return;
    }
    entries_.resize(static_cast<std::size_t>(entryCount_));
    for (std::int64_t i = 0; i < entryCount_; ++i)
        entries_[static_cast<std::size_t>(i)].block = memory_ + static_cast<std::size_t>(i) * blockSize_;
}

AudioBlockQueue::~AudioBlockQueue() { Free(); }

std::int32_t AudioBlockQueue::Put(const std::uint8_t* source) {
    if (entryCount_ == 0) return -1;
    Entry& entry = entries_[static_cast<std::size_t>(putIndex_)];
    // Both indexes are equal when the ring is empty and also when it is full, so the entry's own
    // flag decides.
    if (entry.full != 0) return -1;
    std::memcpy(entry.block, source, blockSize_);
    entry.full = 1;
    if (++putIndex_ == entryCount_) putIndex_ = 0;
    ++putCount_;
    return 0;
}

// The pointer leads into the ring's own memory. It must not be used after Pop, which lets Put
// overwrite the block, or after Free.
const std::uint8_t* AudioBlockQueue::Peek() const {
    if (entryCount_ == 0) return nullptr;
    const Entry& entry = entries_[static_cast<std::size_t>(takeIndex_)];
    return entry.full != 0 ? entry.block : nullptr;
}

// Call only after Peek has returned a block: the entry is not checked here, and the count drops by
// one regardless.
void AudioBlockQueue::Pop() {
    if (entryCount_ == 0) return;
    entries_[static_cast<std::size_t>(takeIndex_)].full = 0;
    if (++takeIndex_ == entryCount_) takeIndex_ = 0;
    ++takeCount_;
}

void AudioBlockQueue::Free() {
    delete[] memory_;
    memory_ = nullptr;
    entries_.clear();
    entryCount_ = 0;
}

// ---- ChannelReducer -------------------------------------------------------------------------

ChannelReducer::ChannelReducer(std::int32_t sourceChannels, std::int32_t targetChannels, std::int32_t bitsPerSample)
    : sourceChannels_(sourceChannels), targetChannels_(targetChannels), bytesPerSample_(bitsPerSample / 8) {
    // Zero for both counts makes Active false, so the caller's data then passes through unchanged.
    if (bytesPerSample_ < 1 || bytesPerSample_ > 4 || targetChannels_ < 1) sourceChannels_ = targetChannels_ = 0;
}

// Has to agree exactly with what Reduce produces, because CompressAudioFrame copies this many
// bytes from its output. Six 16-bit channels reduced to two, with 4 bytes carried and 100 new
// ones, give 104 / 12 = 8 frames and so 32 bytes, while 8 bytes stay carried.
std::int64_t ChannelReducer::OutputBytesFor(std::int64_t size) const {
    if (!Active()) return size;
    const std::int64_t frameBytes = static_cast<std::int64_t>(sourceChannels_) * bytesPerSample_;
    const std::int64_t frames = (static_cast<std::int64_t>(carry_.size()) + size) / frameBytes;
    return frames * targetChannels_ * bytesPerSample_;
}

namespace {
// One little-endian PCM sample: 8-bit is unsigned around 128, wider ones signed.
std::int64_t ReadSample(const std::uint8_t* p, int bytes) {
    if (bytes == 1) return static_cast<std::int64_t>(p[0]) - 128;
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
    // Moves the sample's sign bit to bit 31 and back down to extend it: the 16-bit value 0xFFFF
    // becomes 0xFFFF0000 and then -1.
    const int shift = 32 - 8 * bytes;
    return static_cast<std::int64_t>(static_cast<std::int32_t>(v << shift) >> shift);
}

void WriteSample(std::uint8_t* p, int bytes, std::int64_t value) {
    if (bytes == 1) {
        p[0] = static_cast<std::uint8_t>(value + 128);
        return;
    }
    const auto v = static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
}  // namespace

void ChannelReducer::Reduce(const std::uint8_t* data, std::int64_t size, std::vector<std::uint8_t>* out) {
    out->clear();
    const std::int64_t frameBytes = static_cast<std::int64_t>(sourceChannels_) * bytesPerSample_;
    std::vector<std::uint8_t> input;
    input.reserve(carry_.size() + static_cast<std::size_t>(size));
    input.insert(input.end(), carry_.begin(), carry_.end());
    input.insert(input.end(), data, data + size);
    const std::int64_t frames = static_cast<std::int64_t>(input.size()) / frameBytes;
    out->resize(static_cast<std::size_t>(frames * targetChannels_ * bytesPerSample_));
    for (std::int64_t f = 0; f < frames; ++f) {
        const std::uint8_t* src = input.data() + f * frameBytes;
        std::uint8_t* dst = out->data() + f * targetChannels_ * bytesPerSample_;
        if (targetChannels_ == 1) {
            std::int64_t sum = 0;
            for (int c = 0; c < sourceChannels_; ++c) sum += ReadSample(src + c * bytesPerSample_, bytesPerSample_);
            // The average of samples in range is itself in range, so no clamping is needed. The
            // division rounds toward zero.
            WriteSample(dst, bytesPerSample_, sum / sourceChannels_);
        } else {
            std::memcpy(dst, src, static_cast<std::size_t>(targetChannels_) * bytesPerSample_);
        }
    }
    // Less than one source frame is left over, and it goes in front of the next call's data.
    carry_.assign(input.begin() + frames * frameBytes, input.end());
}

}  // namespace zv

using namespace zv;

// ---- Audio calls ------------------------------------------------------------------------------

ZvError ZarvelContext::CompressAudioFrame(const AudioBlock* block, std::int32_t* lead) {
    if (writerError != ZV_OK) return writerError;
    if (SizeLimitReached()) return ZV_ERROR_FILE_SIZE_LIMIT;
    if (started == 0 || bAudioEncode == 0) return ZV_ERROR_NOT_OPEN;
    if (!audioQueue || audioBlockSize < 1 || static_cast<std::int64_t>(staging.size()) < kStagingBytes)
        return ZV_ERROR_AUDIO_CONTEXT;
    // qdn_EncodeAudioFrame takes no context argument, so outside MPEG-4 mode the engine has to be
    // held by this one.
    if (mpeg4Mode == 0 && !HoldsEngine()) return ZV_ERROR_NOT_OPEN;
    if (block == nullptr || block->size < 0 || (block->data == nullptr && block->size > 0)) return ZV_ERROR_AUDIO_BLOCK;

    // A lead exists only when the job has both audio and video. The error returns above leave
    // *lead untouched.
    auto setLead = [&] {
        if (lead == nullptr) return;
        *lead = (bVideoEncode != 0 && audioBytesPerSecond != 0) ? GetAudioVideoLead() : 0;
    };
    const std::int64_t bytes = channelReducer.OutputBytesFor(block->size);
    const std::int64_t room = (audioQueue->EntryCount() - audioQueue->GetCount()) * audioBlockSize;
    // The block is refused whole, before the reducer's carry or the staging area changes, so the
    // caller can offer the same block again. An audio-only job has no video frame to empty the
    // ring, so it is encoded here to make room.
    if (bytes > room || bytes > kStagingBytes - staged) {
        if (bVideoEncode == 0) {
            EncodeQueuedAudio(audioQueue->GetCount());
            if (lead != nullptr) *lead = 0;
        } else {
            setLead();
        }
        return ZV_ERROR_AUDIO_QUEUE_FULL;
    }
    const std::uint8_t* data = static_cast<const std::uint8_t*>(block->data);
    if (channelReducer.Active()) {
        channelReducer.Reduce(data, block->size, &reduced);
        data = reduced.data();
    }
    audioBytesReceived += bytes;
    if (bytes > 0) std::memcpy(staging.data() + staged, data, static_cast<std::size_t>(bytes));
    staged += bytes;
    std::int64_t read = 0;
    while (staged >= audioBlockSize && started != 0) {
        // Put finds a free entry as long as less than one block was staged on entry. With blocks
        // of 1000 bytes, one free entry, 900 staged and 1000 new bytes, 1900 bytes make one block
        // and leave 900.
        audioQueue->Put(staging.data() + read);
        read += audioBlockSize;
        staged -= audioBlockSize;
    }
    // The next call appends at staged, so the rest has to start at the front.
    if (read > 0 && staged > 0) std::memmove(staging.data(), staging.data() + read, static_cast<std::size_t>(staged));
    setLead();
    if (bVideoEncode == 0) {
        EncodeQueuedAudio(audioQueue->GetCount());
        if (writerError != ZV_OK) return writerError;
    }
    return ZV_OK;
}

ZvError ZarvelContext::EncodeQueuedAudio(std::int64_t count) {
    if (!audioQueue) return ZV_OK;
    for (const std::uint8_t* block = audioQueue->Peek(); block != nullptr && count > 0; --count) {
        if (mpeg4Mode != 0) {
            // Running out of memory leaves the block at the head of the ring. After other failures
            // the block is popped and the loop goes on; CompressAudioFrame looks at writerError
            // afterwards.
            if (EncodeAudioBlockMPEG4(block) == ZV_ERROR_OUT_OF_MEMORY) return ZV_ERROR_OUT_OF_MEMORY;
        } else {
            eng::qdn_EncodeAudioFrame(block, static_cast<std::int32_t>(audioBlockSize), 0);
        }
        audioQueue->Pop();
        block = audioQueue->Peek();
    }
    return ZV_OK;
}

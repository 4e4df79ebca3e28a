// The ring of fixed-size PCM blocks between the caller's audio calls and the
// encoder: the caller's bytes are cut into encoder-sized blocks through the
// job's staging area and queued until the next video frame (or at once in an
// audio-only job).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace zv {

class AudioBlockQueue {
public:
    static constexpr std::int64_t kMaxEntries = 1024;

    // error := 0, or -7 when the memory cannot be had.
    AudioBlockQueue(std::int64_t count, std::uint32_t blockSize, std::int32_t* error);
    ~AudioBlockQueue();
    AudioBlockQueue(const AudioBlockQueue&) = delete;
    AudioBlockQueue& operator=(const AudioBlockQueue&) = delete;

    // Copies one block in; -1 when the entry at the put position is still full.
    std::int32_t Put(const std::uint8_t* source);
    // The oldest queued block, or null.
    const std::uint8_t* Peek() const;
    void Pop();
    std::int64_t GetCount() const { return putCount_ - takeCount_; }
    std::int64_t EntryCount() const { return entryCount_; }
    std::uint32_t BlockSize() const { return blockSize_; }
    void Free();

private:
    struct Entry {
        std::int32_t full = 0;
        std::uint8_t* block = nullptr;
    };
    std::uint32_t blockSize_;
    std::uint8_t* memory_ = nullptr;
    std::vector<Entry> entries_;
    std::int64_t putIndex_ = 0;
    std::int64_t takeIndex_ = 0;
    std::int64_t takeCount_ = 0;
    std::int64_t putCount_ = 0;
    std::int64_t entryCount_ = 0;
};

// Interleaved PCM reduced to fewer channels: all source channels averaged for
// one target channel, the first two kept for two. Partial sample frames are
// carried to the next call.
class ChannelReducer {
public:
    ChannelReducer() = default;
    ChannelReducer(std::int32_t sourceChannels, std::int32_t targetChannels, std::int32_t bitsPerSample);
    bool Active() const { return sourceChannels_ > targetChannels_; }
    // Bytes that Reduce would produce for size more input bytes.
    std::int64_t OutputBytesFor(std::int64_t size) const;
    void Reduce(const std::uint8_t* data, std::int64_t size, std::vector<std::uint8_t>* out);

private:
    std::int32_t sourceChannels_ = 0;
    std::int32_t targetChannels_ = 0;
    std::int32_t bytesPerSample_ = 0;
    std::vector<std::uint8_t> carry_;
};

}  // namespace zv

// The cutting of PCM blocks of any length into the audio encoder's frames,
// shared by the audio file writer and the audio encoder component: a pending
// partial frame is completed first, whole frames go to the encoder straight
// from the block, and the remainder waits in a staging buffer of one frame.
// Each frame's time is the input consumed so far in milliseconds, except that a
// block of exactly one frame with nothing pending keeps its own time.
#pragma once

#include <cstdint>
#include <functional>

#include "FrameworkAPI/Framework.h"
#include "engines/zarv4e/Zarv4E.h"

class PcmFrameCutter {
public:
    // Codes one whole frame of FrameBytes() at frame with its time; a failure
    // stops the cut with nothing of that frame consumed.
    using EncodeFrame = std::function<Status(const std::uint8_t* frame, std::uint64_t time)>;

    PcmFrameCutter() = default;
    PcmFrameCutter(const PcmFrameCutter&) = delete;
    PcmFrameCutter& operator=(const PcmFrameCutter&) = delete;
    ~PcmFrameCutter() { Release(); }

    // Derives the frame of an opened encoder's record. 0x8805 for an empty
    // frame (it would let the cut make no progress), one above maxFrameBytes or
    // no sampling rate, leaving everything as it was; 0x8008 when the staging
    // buffer (os_mem_Alloc) cannot be had, with the new frame size kept.
    // Otherwise nothing is pending and nothing consumed.
    Status Open(const MP4AudioParams& params, std::int64_t maxFrameBytes);
    // Frees the staging buffer; nothing pending. The frame size stays.
    void Release();
    bool IsOpen() const { return _staging != nullptr; }

    // Cuts one block whose composition time is compositionTime; bytes short of
    // a frame wait for the next block. 0x0800 for an empty block or when not
    // open; otherwise the first failure of encode, the bytes after it dropped.
    Status Cut(const std::uint8_t* pcm, std::int32_t length, std::uint64_t compositionTime,
               const EncodeFrame& encode);

    std::int32_t PendingBytes() const { return _pending; }
    std::int32_t FrameBytes() const { return _frameSize; }

private:
    std::uint64_t ConsumedTime() const;

    std::uint8_t* _staging = nullptr;  // one frame, from os_mem_Alloc
    std::int32_t _pending = 0;
    std::int32_t _frameSize = 0;
    double _bytesPerMs = 1.0;
    double _bytesConsumed = 0.0;
};

// The MPEG-4 video and audio encoder components of an MP4 job: each takes one
// uncoded frame or PCM block per Process call and delivers every access unit
// that the engine library's encoder gives to its outputs (the sink, with the
// track as context), and answers its decoder-specific information (the VOL
// header or the audio stream header).
#pragma once

#include <cstdint>

#include "FrameworkAPI/Framework.h"
#include "MP4Sink/FrameTimeQueue.h"
#include "MP4Sink/PcmFrameCutter.h"
#include "engines/zarv4e/Zarv4E.h"

class MP4VideoEncoderComponent : public CodecComponent {
public:
    MP4VideoEncoderComponent() = default;
    ~MP4VideoEncoderComponent() override { Close(); }

    // configuration: the 672-byte MP4VideoParams record.
    Status Open(Buffer* configuration) override;
    Status Close() override;
    std::int32_t IsOpen() override { return _encoder != nullptr; }
    // One frame (a MediaBuffer whose composition time is the frame's time).
    Status Process(Buffer* input) override;
    // The VOL header as a raw payload (format 0).
    Status GetDecoderInfo(Buffer* out, std::int32_t* format) override;
    Status EndOfStream() override { return CodecComponent::EndOfStream(); }

    Status SetCompressionSpeed(std::int32_t value);
    Status SetQuantScale(std::int32_t value);

private:
    MP4VideoEncHandle _encoder = nullptr;
    std::uint8_t* _header = nullptr;
    std::int32_t _headerLength = 0;
};

class MP4AudioEncoderComponent : public CodecComponent {
public:
    static constexpr std::int32_t kHeaderBytes = 2048;
    // Largest PCM frame staged: 1,024 samples of 32 bits on 8 channels and room to spare.
    static constexpr std::int32_t kMaxFrameBytes = 1 << 20;

    MP4AudioEncoderComponent() = default;
    ~MP4AudioEncoderComponent() override { Close(); }

    // configuration: the 96-byte MP4AudioParams record.
    Status Open(Buffer* configuration) override;
    Status Close() override;
    std::int32_t IsOpen() override { return _encoder != nullptr; }
    // One PCM block of any length, cut into the encoder's frames.
    Status Process(Buffer* input) override;
    // The audio stream header as a raw payload (format 0).
    Status GetDecoderInfo(Buffer* out, std::int32_t* format) override;
    // Drains the frames that the encoder holds back.
    Status EndOfStream() override;

    Status SetCompressionSpeed(std::int32_t value);

    std::int32_t PendingBytes() const { return _cutter.PendingBytes(); }
    std::int32_t FrameBytes() const { return _cutter.FrameBytes(); }

private:
    // Encodes one frame (pcm null: drains one held-back frame) into a buffer of
    // the allocator and delivers what comes out; the buffer goes back to the
    // allocator. *codedLength, when asked for, gets the coded length.
    Status EncodeAndDeliver(const std::uint8_t* pcm, std::uint64_t time, std::int32_t* codedLength = nullptr);
    Status DeliverCoded(MediaBuffer* out, const CodedAudioFrame& coded);
    Status TakeBuffer(MediaBuffer** out);
    void GiveBack(MediaBuffer* out);

    MP4AudioParams _params{};
    MP4AudioEncHandle _encoder = nullptr;
    std::uint8_t _header[kHeaderBytes] = {};
    std::int32_t _headerLength = 0;
    PcmFrameCutter _cutter;  // one frame staged, sized at open
    MediaBufferAllocator* _allocator = nullptr;
    FrameTimeQueue* _queue = nullptr;
};

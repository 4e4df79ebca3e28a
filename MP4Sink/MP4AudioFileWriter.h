// An AAC elementary-stream file: every frame that the engine library's audio
// encoder codes, each behind an ADTS header built from the encoder's
// AudioSpecificConfig, so that the file is a standard .aac stream (raw frames
// carry no length and could not be read back). The caller's PCM blocks are cut
// into the encoder's frames; each frame's time travels through the encoder's
// delay in a FrameTimeRecord.
#pragma once

#include <cstdint>

#include "FrameworkAPI/Framework.h"
#include "MP4Sink/FrameTimeQueue.h"
#include "MP4Sink/PcmFrameCutter.h"
#include "engines/zarv4e/Zarv4E.h"

// What an ADTS header repeats of an AudioSpecificConfig.
struct AdtsConfig {
    std::int32_t objectType = 0;       // 1 to 4 (ADTS profile + 1)
    std::int32_t frequencyIndex = 0;   // 0 to 12
    std::int32_t channelConfig = 0;    // 0 to 7
};
inline constexpr std::int32_t kAdtsHeaderBytes = 7;
inline constexpr std::int32_t kAdtsMaxFrameBytes = 0x1FFF - kAdtsHeaderBytes;

// 0x8806 when the config is missing or cannot be carried by ADTS (an explicit
// rate, an object type above 4).
Status ParseAdtsConfig(const std::uint8_t* config, std::int32_t length, AdtsConfig* out);
// The 7-byte header (no CRC) of one raw frame of frameBytes; 0x8805 for a
// frame too long for the header's 13-bit length.
Status BuildAdtsHeader(const AdtsConfig& config, std::int32_t frameBytes, std::uint8_t header[kAdtsHeaderBytes]);

class MP4AudioFileWriter {
public:
    static constexpr std::int32_t kHeaderBytes = 2048;

    MP4AudioFileWriter() = default;
    MP4AudioFileWriter(const MP4AudioFileWriter&) = delete;
    MP4AudioFileWriter& operator=(const MP4AudioFileWriter&) = delete;
    ~MP4AudioFileWriter() { Close(); }

    // 0x8805 for a null argument or a record whose frame would be empty,
    // 0x821B when the file cannot be created, 0x8008, 0x8806 for an unusable
    // stream header, or the encoder's or allocator's failure.
    Status Open(const char* fileName, const MP4AudioParams* params);
    // Cuts a PCM block of any length into frames; bytes short of a frame wait
    // for the next block.
    Status CompressFrame(MediaBuffer* pcm);
    // Writes the frames the encoder still holds; staged PCM short of a frame
    // is not coded.
    Status Flush();
    Status Close();
    bool IsOpen() const { return _encoder != nullptr && _allocator != nullptr && _file != nullptr; }
    Status SetCompressionSpeed(std::int32_t value);

    std::int32_t PendingBytes() const { return _cutter.PendingBytes(); }
    std::int32_t FrameBytes() const { return _cutter.FrameBytes(); }

private:
    // Codes one frame taken at time (pcm null: drains one held-back frame) into
    // a buffer of the allocator, which goes back to it in every case, and
    // writes what comes out; *codedLength, when asked for, gets its length.
    Status EncodeFrame(const std::uint8_t* pcm, std::uint64_t time, std::int32_t* codedLength = nullptr);
    Status TakeBuffer(MediaBuffer** out);
    void GiveBack(MediaBuffer* out);
    Status WriteFrame(const std::uint8_t* frame, std::int32_t length);

    MP4AudioEncHandle _encoder = nullptr;
    MP4AudioParams _params{};
    OsFile* _file = nullptr;
    AdtsConfig _adts;
    // Stages one frame's bytes, whatever channel count the record allows.
    PcmFrameCutter _cutter;
    MediaBufferAllocator* _allocator = nullptr;
    FrameTimeQueue* _queue = nullptr;
};

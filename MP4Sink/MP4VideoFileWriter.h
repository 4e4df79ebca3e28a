// A raw MPEG-4 Visual elementary-stream file: the VOL header of the engine
// library's video encoder, then the coded bytes of every frame in call order.
#pragma once

#include <cstdint>

#include "FrameworkAPI/Framework.h"
#include "engines/zarv4e/Zarv4E.h"

class MP4VideoFileWriter {
public:
    MP4VideoFileWriter() = default;
    MP4VideoFileWriter(const MP4VideoFileWriter&) = delete;
    MP4VideoFileWriter& operator=(const MP4VideoFileWriter&) = delete;
    ~MP4VideoFileWriter() { Close(); }

    // 0x8805 for a null argument, 0x821B when the file cannot be created, the
    // encoder's or the write's failure (the writer is then closed).
    Status Open(const char* fileName, const MP4VideoParams* params);
    // Codes one frame (its composition time is the frame's time) and appends
    // the output. The frame's length goes to the encoder, which refuses a
    // frame shorter than one picture. 0x8804 when not open or for no frame.
    Status EncodeFrame(MediaBuffer* frame);
    // The encoder holds no frame back: nothing to drain.
    Status Flush() { return status::kOk; }
    Status Close();
    bool IsOpen() const { return _encoder != nullptr && _file != nullptr; }

    Status SetCompressionSpeed(std::int32_t value);
    Status SetQuantScale(std::int32_t value);

private:
    Status Write(const std::uint8_t* bytes, std::int32_t count);

    MP4VideoEncHandle _encoder = nullptr;
    MP4VideoParams _params{};
    OsFile* _file = nullptr;
};

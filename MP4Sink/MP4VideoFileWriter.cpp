#include "MP4Sink/MP4VideoFileWriter.h"

Status MP4VideoFileWriter::Open(const char* fileName, const MP4VideoParams* params) {
    if (!fileName || !params) return status::kBadArgument;
    Close();
    _params = *params;
    std::uint8_t* header = nullptr;
    std::int32_t headerLength = 0;
    Status s = status::kOk;
    _encoder = MP4VideoEnc_OpenVOL(&_params, &header, &headerLength, &s);
    if (Failed(s) || !_encoder) {
        Close();
        return Failed(s) ? s : status::kWrongState;
    }
    // Made once the encoder is open, so that a refused open leaves an earlier file whole.
    _file = os_file_Open(fileName, "wb");
    if (!_file) {
        Close();
        return status::kCannotOpenFile;
    }
    if (headerLength > 0 && header) {
        s = Write(header, headerLength);
        if (Failed(s)) {
            Close();
            return s;
        }
    }
    return status::kOk;
}

Status MP4VideoFileWriter::EncodeFrame(MediaBuffer* frame) {
    if (!IsOpen() || !frame) return status::kWrongState;
    std::uint8_t* output = nullptr;
    std::int32_t outputLength = 0;
    std::int32_t vopCount = 0;
    VopRecord* vops = nullptr;
    // The frame's length lets the encoder refuse a frame shorter than one picture.
    const std::int32_t frameBytes = frame->Length() > 0 ? frame->Length() : 0;
    Status s = MP4VideoEnc_EncodeVOP(_encoder, frame->_composition_time, frame->Data(), frameBytes, 0, &output,
                                     &outputLength, &vopCount, &vops);
    if (Failed(s)) return s;
    if (outputLength > 0 && output) return Write(output, outputLength);
    return status::kOk;
}

Status MP4VideoFileWriter::Close() {
    if (_encoder) MP4VideoEnc_CloseVOL(_encoder);
    _encoder = nullptr;
    // The file's buffered bytes go out at its close: a failure there is lost output.
    const Status closed = _file ? os_file_Close(_file) : status::kOk;
    _file = nullptr;
    return Failed(closed) ? closed : status::kOk;
}

Status MP4VideoFileWriter::SetCompressionSpeed(std::int32_t value) {
    return IsOpen() ? MP4VideoEnc_SetCompressionSpeed(_encoder, value) : status::kWrongState;
}

Status MP4VideoFileWriter::SetQuantScale(std::int32_t value) {
    return IsOpen() ? MP4VideoEnc_SetQuantScale(_encoder, value) : status::kWrongState;
}

Status MP4VideoFileWriter::Write(const std::uint8_t* bytes, std::int32_t count) {
    std::int32_t put = 0;
    return os_file_WriteBytes(_file, bytes, count, &put);
}

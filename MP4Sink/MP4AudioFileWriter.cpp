/*
 * Encodes PCM into a file where each coded frame follows its own ADTS header. Open builds the
 * record queue, the encoder, the header settings, the output buffers and the cutter before it
 * creates the file. CompressFrame hands PCM to the cutter, which calls EncodeFrame; that borrows a
 * buffer, runs the encoder and lets WriteFrame store the result. Flush drains the frames the
 * encoder still holds and belongs before Close, which does not drain them.
 */
#include "MP4Sink/MP4AudioFileWriter.h"

#include <cstdint>
#include <new>

namespace {

constexpr std::int32_t kQueueRecords = 3;
constexpr std::int32_t kOutputBuffers = 6;
// Largest PCM frame staged; every channel count the record allows stays far below it.
constexpr std::int64_t kMaxFrameBytes = INT32_MAX / 2;

}  // namespace

Status ParseAdtsConfig(const std::uint8_t* config, std::int32_t length, AdtsConfig* out) {
    if (!config || length < 2 || !out) return status::kNoStreamHeader;
    // Both bytes form one big-endian word: 5 bits of object type, 4 of frequency index, 4 of
    // channels. Bytes 0x12 0x10 give 0x1210, which splits into 2, 4 and 2.
    const std::uint32_t bits = (static_cast<std::uint32_t>(config[0]) << 8) | config[1];
    AdtsConfig c;
    c.objectType = static_cast<std::int32_t>(bits >> 11);
    c.frequencyIndex = static_cast<std::int32_t>((bits >> 7) & 0x0F);
    c.channelConfig = static_cast<std::int32_t>((bits >> 3) & 0x0F);
    // These limits keep the fields within their ADTS widths: two bits for the object type less
    // one, three for the channels. Frequency indices above 12 name no sampling rate.
    if (c.objectType < 1 || c.objectType > 4 || c.frequencyIndex > 12 || c.channelConfig > 7)
        return status::kNoStreamHeader;
    *out = c;
    return status::kOk;
}

Status BuildAdtsHeader(const AdtsConfig& c, std::int32_t frameBytes, std::uint8_t h[kAdtsHeaderBytes]) {
    if (frameBytes < 0 || frameBytes > kAdtsMaxFrameBytes) return status::kBadArgument;
    const std::uint32_t length = static_cast<std::uint32_t>(frameBytes + kAdtsHeaderBytes);
    // syncword, MPEG-4, layer 0, no CRC; profile, frequency, channels; frame
    // length; buffer fullness 0x7FF (variable rate); one raw data block.
    h[0] = 0xFF;
    h[1] = 0xF1;
    // The channel field straddles two bytes. Type 2, frequency index 4 and 2 channels give 0x50
    // here and 0x80 in the top bits of the next byte.
    h[2] = static_cast<std::uint8_t>(((c.objectType - 1) << 6) | (c.frequencyIndex << 2) | (c.channelConfig >> 2));
    // The 13-bit length counts the header too and is spread over three bytes. A 200-byte frame
    // gives 207: 0 here, 25 in h[4], and 7 in the top bits of h[5], making it 0xFF.
    h[3] = static_cast<std::uint8_t>(((c.channelConfig & 3) << 6) | (length >> 11));
    h[4] = static_cast<std::uint8_t>(length >> 3);
    h[5] = static_cast<std::uint8_t>(((length & 7) << 5) | 0x1F);
    h[6] = 0xFC;
    return status::kOk;
}

Status MP4AudioFileWriter::Open(const char* fileName, const MP4AudioParams* params) {
    if (!fileName || !params) return status::kBadArgument;
    Close();
    Status s = 0;
    _queue = new (std::nothrow) FrameTimeQueue(&s, kQueueRecords);
    if (!_queue) return status::kNoMemory;
    _queue->AddRef();
    if (Failed(s)) return s;

    _params = *params;
    std::uint8_t header[kHeaderBytes] = {};
    std::int32_t headerLength = 0;
    MP4AudioEnc_Init();
    s = status::kOk;
    _encoder = MP4AudioEnc_Open(&_params, header, kHeaderBytes, &headerLength, 0, &s);
    if (Failed(s) || !_encoder) {
        Close();
        // A missing encoder fails the open even when the status word reports success.
        return Failed(s) ? s : status::kWrongState;
    }
    // The stream header is not written: every frame carries it as ADTS.
    s = ParseAdtsConfig(header, headerLength, &_adts);
    if (Failed(s)) {
        Close();
        return s;
    }

    _allocator = new (std::nothrow) MediaBufferAllocator;
    if (!_allocator) {
        Close();
        return status::kNoMemory;
    }
    _allocator->AddRef();
    AllocatorProperties requested;
    requested.count = kOutputBuffers;
    // EncodeFrame passes the same max_frame_bytes as the output capacity, so the two must stay
    // equal.
    requested.size = _params.max_frame_bytes;
    requested.alignment = 1;
    requested.prefix = 0;
    AllocatorProperties actual;
    s = _allocator->SetProperties(&requested, &actual);
    if (Succeeded(s)) s = _allocator->Commit();
    if (Failed(s)) {
        Close();
        return s;
    }

    s = _cutter.Open(_params, kMaxFrameBytes);
    if (Failed(s)) {
        Close();
        return s;
    }
    // Made last, so that a refused open leaves an earlier file of that name whole.
    _file = os_file_Open(fileName, "wb");
    if (!_file) {
        Close();
        return status::kCannotOpenFile;
    }
    return status::kOk;
}

Status MP4AudioFileWriter::Close() {
    // Closed first, so the encoder is gone before the queue releases the time records lent to it.
    if (_encoder) MP4AudioEnc_Close(_encoder);
    _encoder = nullptr;
    // The file's buffered bytes go out at its close: a failure there is lost output.
    const Status closed = _file ? os_file_Close(_file) : status::kOk;
    _file = nullptr;
    _cutter.Release();
    if (_allocator) {
        const Status s = _allocator->Decommit();
        if (Failed(s)) return s;
    }
    ReleaseRef(_allocator);
    ReleaseRef(_queue);
    // The file's failure is held back until here so that the other parts are still released.
    return Failed(closed) ? closed : status::kOk;
}

Status MP4AudioFileWriter::SetCompressionSpeed(std::int32_t value) {
    return IsOpen() ? MP4AudioEnc_SetCompressionSpeed(_encoder, value) : status::kWrongState;
}

Status MP4AudioFileWriter::TakeBuffer(MediaBuffer** out) { return TakeCodedFrameBuffer(_allocator, out); }

void MP4AudioFileWriter::GiveBack(MediaBuffer* out) { GiveBackCodedFrameBuffer(_allocator, out); }

Status MP4AudioFileWriter::WriteFrame(const std::uint8_t* frame, std::int32_t length) {
    std::uint8_t header[kAdtsHeaderBytes];
    // Built before anything is written, so a frame too long for ADTS fails without leaving a stray
    // header in the file.
    Status s = BuildAdtsHeader(_adts, length, header);
    if (Failed(s)) return s;
    std::int32_t put = 0;
    s = os_file_WriteBytes(_file, header, kAdtsHeaderBytes, &put);
    if (Failed(s)) return s;
    return os_file_WriteBytes(_file, frame, length, &put);
}

Status MP4AudioFileWriter::EncodeFrame(const std::uint8_t* pcm, std::uint64_t time, std::int32_t* codedLength) {
    MediaBuffer* out = nullptr;
    Status s = TakeBuffer(&out);
    if (Failed(s)) return s;
    CodedAudioFrame coded;
    s = CompressTimedAudioFrame(_encoder, _queue, pcm, _cutter.FrameBytes(), time, out->Data(), _params.max_frame_bytes,
                                &coded);
    // Set even when the call failed, in which case the length is 0.
    if (codedLength) *codedLength = coded.length;
    // A success with length 0 means the encoder gave no frame this time, so no empty ADTS frame is
    // written.
    if (Succeeded(s) && coded.length > 0) s = WriteFrame(out->Data(), coded.length);
    // Reached after a failed encode or write as well, so the borrowed buffer goes back either way.
    GiveBack(out);
    return Failed(s) ? s : status::kOk;
}

Status MP4AudioFileWriter::CompressFrame(MediaBuffer* pcm) {
    if (!pcm) return status::kWrongState;
    // Without an allocator, as before the first Open, the PCM is dropped and success reported,
    // whereas Flush refuses a writer that is not open.
    if (!_allocator) return status::kOk;
    // Each callback must supply FrameBytes() bytes, because EncodeFrame passes that count to the
    // encoder whatever the length of the input buffer.
    return _cutter.Cut(pcm->Data(), pcm->Length(), pcm->_composition_time,
                       [this](const std::uint8_t* frame, std::uint64_t time) { return EncodeFrame(frame, time); });
}

Status MP4AudioFileWriter::Flush() {
    if (!IsOpen()) return status::kWrongState;
    std::int32_t length = 0;
    // Each round asks for one held-back frame, and the first that yields no bytes ends the loop:
    // two held frames take three calls.
    do {
        const Status s = EncodeFrame(nullptr, 0, &length);
        if (Failed(s)) return s;
    } while (length > 0);
    return status::kOk;
}

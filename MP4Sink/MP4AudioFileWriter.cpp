#include "MP4Sink/MP4AudioFileWriter.h"

#include <cstring>
#include <iterator>
#include <new>

namespace {

constexpr std::int32_t kQueueRecords = 3;
constexpr std::int32_t kOutputBuffers = 6;
constexpr std::int32_t kExplicitRateIndex = 15;
constexpr std::int32_t kSamplingRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                           22050, 16000, 12000, 11025, 8000,  7350};

std::int32_t SamplingRate(const MP4AudioParams& p) {
    if (p.frequency_index >= 0 && p.frequency_index < static_cast<std::int32_t>(std::size(kSamplingRates)))
        return kSamplingRates[p.frequency_index];
    if (p.frequency_index == kExplicitRateIndex) return p.sample_rate;
    return 0;
}

std::int32_t ChannelCount(std::int32_t configuration) {
    if (configuration >= 1 && configuration <= 6) return configuration;
    if (configuration == 7) return 8;
    return 0;
}

}  // namespace

Status ParseAdtsConfig(const std::uint8_t* config, std::int32_t length, AdtsConfig* out) {
    if (!config || length < 2 || !out) return status::kNoStreamHeader;
    const std::uint32_t bits = (static_cast<std::uint32_t>(config[0]) << 8) | config[1];
    AdtsConfig c;
    c.objectType = static_cast<std::int32_t>(bits >> 11);
    c.frequencyIndex = static_cast<std::int32_t>((bits >> 7) & 0x0F);
    c.channelConfig = static_cast<std::int32_t>((bits >> 3) & 0x0F);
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
    h[2] = static_cast<std::uint8_t>(((c.objectType - 1) << 6) | (c.frequencyIndex << 2) | (c.channelConfig >> 2));
    h[3] = static_cast<std::uint8_t>(((c.channelConfig & 3) << 6) | (length >> 11));
    h[4] = static_cast<std::uint8_t>(length >> 3);
    h[5] = static_cast<std::uint8_t>(((length & 7) << 5) | 0x1F);
    h[6] = 0xFC;
    return status::kOk;
}

Status MP4AudioFileWriter::Open(const char* fileName, const MP4AudioParams* params) {
    if (!fileName || !params) return status::kBadArgument;
    Close();
    _file = os_file_Open(fileName, "wb");
    if (!_file) return status::kCannotOpenFile;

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

    const std::int32_t channels = ChannelCount(_params.channel_config);
    const std::int32_t bytesPerSample = _params.bits_per_sample / 8;
    const std::int32_t rate = SamplingRate(_params);
    const std::int64_t frameSize = static_cast<std::int64_t>(_params.samples_per_frame) * bytesPerSample * channels;
    // An empty frame would let the cutting loop make no progress.
    if (frameSize <= 0 || frameSize > INT32_MAX / 2 || rate <= 0) {
        Close();
        return status::kBadArgument;
    }
    _frameSize = static_cast<std::int32_t>(frameSize);
    _staging = static_cast<std::uint8_t*>(os_mem_Alloc(_frameSize));
    if (!_staging) {
        Close();
        return status::kNoMemory;
    }
    _pending = 0;
    _bytesPerMs = static_cast<double>(bytesPerSample) * rate * channels * 0.001;
    _bytesConsumed = 0.0;
    return status::kOk;
}

Status MP4AudioFileWriter::Close() {
    if (_encoder) MP4AudioEnc_Close(_encoder);
    _encoder = nullptr;
    if (_file) os_file_Close(_file);
    _file = nullptr;
    os_mem_Free(_staging);
    _staging = nullptr;
    _pending = 0;
    if (_allocator) {
        const Status s = _allocator->Decommit();
        if (Failed(s)) return s;
    }
    ReleaseRef(_allocator);
    ReleaseRef(_queue);
    return status::kOk;
}

Status MP4AudioFileWriter::SetCompressionSpeed(std::int32_t value) {
    return IsOpen() ? MP4AudioEnc_SetCompressionSpeed(_encoder, value) : status::kWrongState;
}

std::uint64_t MP4AudioFileWriter::ConsumedTime() const {
    return static_cast<std::uint64_t>(_bytesConsumed / _bytesPerMs);
}

Status MP4AudioFileWriter::TakeBuffer(MediaBuffer** out) {
    *out = nullptr;
    Buffer* buffer = nullptr;
    const Status s = _allocator->GetBuffer(&buffer);
    if (Failed(s)) return s;
    if (!buffer) return status::kNoMemory;
    *out = static_cast<MediaBuffer*>(buffer);
    (*out)->AddRef();
    return status::kOk;
}

void MP4AudioFileWriter::GiveBack(MediaBuffer* out) {
    if (!out) return;
    _allocator->ReleaseBuffer(out);
    out->Release();
}

Status MP4AudioFileWriter::WriteFrame(const std::uint8_t* frame, std::int32_t length) {
    std::uint8_t header[kAdtsHeaderBytes];
    Status s = BuildAdtsHeader(_adts, length, header);
    if (Failed(s)) return s;
    std::int32_t put = 0;
    s = os_file_WriteBytes(_file, header, kAdtsHeaderBytes, &put);
    if (Failed(s)) return s;
    return os_file_WriteBytes(_file, frame, length, &put);
}

Status MP4AudioFileWriter::EncodeFrame(const std::uint8_t* pcm, std::uint64_t time, MediaBuffer* out,
                                       std::int32_t* codedLength) {
    CodedAudioFrame coded;
    Status s = CompressTimedAudioFrame(_encoder, _queue, pcm, _frameSize, time, out->Data(), _params.max_frame_bytes,
                                       &coded);
    if (codedLength) *codedLength = coded.length;
    if (Succeeded(s) && coded.length > 0) s = WriteFrame(out->Data(), coded.length);
    GiveBack(out);
    return Failed(s) ? s : status::kOk;
}

Status MP4AudioFileWriter::CompressFrame(MediaBuffer* pcm) {
    if (!pcm) return status::kWrongState;
    std::int32_t remaining = pcm->Length();
    const std::uint8_t* at = pcm->Data();
    // A block of exactly one frame with nothing pending keeps its own time.
    const bool ownTime = _pending == 0 && remaining == _frameSize && pcm->_composition_time != 0;
    if (!_allocator || !_staging || remaining <= 0 || !at) return status::kOk;

    while (remaining > 0) {
        MediaBuffer* out = nullptr;
        if (_pending + remaining >= _frameSize) {
            const Status s = TakeBuffer(&out);
            if (Failed(s)) return s;
        }
        if (_pending > 0) {
            if (_pending + remaining < _frameSize) {
                std::memcpy(_staging + _pending, at, static_cast<std::size_t>(remaining));
                _pending += remaining;
                return status::kOk;
            }
            const std::int32_t take = _frameSize - _pending;
            std::memcpy(_staging + _pending, at, static_cast<std::size_t>(take));
            const Status s = EncodeFrame(_staging, ConsumedTime(), out);
            if (Failed(s)) return s;
            at += take;
            remaining -= take;
            _pending = 0;
        } else {
            if (remaining < _frameSize) {
                std::memcpy(_staging, at, static_cast<std::size_t>(remaining));
                _pending = remaining;
                return status::kOk;
            }
            const Status s = EncodeFrame(at, ownTime ? pcm->_composition_time : ConsumedTime(), out);
            if (Failed(s)) return s;
            at += _frameSize;
            remaining -= _frameSize;
        }
        _bytesConsumed += _frameSize;
    }
    return status::kOk;
}

Status MP4AudioFileWriter::Flush() {
    if (!IsOpen()) return status::kWrongState;
    std::int32_t length = 0;
    do {
        MediaBuffer* out = nullptr;
        Status s = TakeBuffer(&out);
        if (Failed(s)) return s;
        s = EncodeFrame(nullptr, 0, out, &length);
        if (Failed(s)) return s;
    } while (length > 0);
    return status::kOk;
}

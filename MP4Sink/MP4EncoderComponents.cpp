#include "MP4Sink/MP4EncoderComponents.h"

#include <algorithm>
#include <iterator>
#include <cstring>
#include <new>

#include "engines/zarv4e/Zarv4E_os.h"

namespace {

constexpr std::int32_t kVideoParamsBytes = sizeof(MP4VideoParams);
constexpr std::int32_t kAudioParamsBytes = sizeof(MP4AudioParams);

// Sampling-frequency index table of ISO/IEC 14496-3 (indexes 0 to 12).
constexpr std::int32_t kSamplingRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                           22050, 16000, 12000, 11025, 8000,  7350};
constexpr std::int32_t kExplicitRateIndex = 15;

std::int32_t SamplingRate(const MP4AudioParams& p) {
    if (p.frequency_index >= 0 && p.frequency_index < static_cast<std::int32_t>(std::size(kSamplingRates)))
        return kSamplingRates[p.frequency_index];
    if (p.frequency_index == kExplicitRateIndex) return p.sample_rate;
    return 0;  // 13 and 14 are reserved
}

std::int32_t ChannelCount(std::int32_t configuration) {
    if (configuration >= 1 && configuration <= 6) return configuration;
    if (configuration == 7) return 8;
    return 0;
}

// The coded header the component keeps and answers as its decoder information.
Status CopyDecoderInfo(const std::uint8_t* header, std::int32_t length, Buffer* out, std::int32_t* format) {
    if (!out || length <= 0 || length > out->AllocSize()) return status::kWrongState;
    std::memcpy(out->Data(), header, static_cast<std::size_t>(length));
    out->SetLength(length);
    if (format) *format = 0;
    return status::kOk;
}

}  // namespace

// ---- Video ------------------------------------------------------------------------

Status MP4VideoEncoderComponent::Open(Buffer* configuration) {
    if (!configuration || !configuration->Data() || configuration->Length() != kVideoParamsBytes)
        return status::kBadArgument;
    std::uint8_t* header = nullptr;
    std::int32_t headerLength = 0;
    std::int16_t s = status::kOk;
    MP4VideoEncHandle encoder = MP4VideoEnc_OpenVOL(reinterpret_cast<const MP4VideoParams*>(configuration->Data()),
                                                    &header, &headerLength, &s);
    if (Failed(s) || !encoder) {
        if (encoder) MP4VideoEnc_CloseVOL(encoder);
        return Failed(s) ? s : status::kWrongState;
    }
    Close();
    _encoder = encoder;
    if (!header || headerLength <= 0) return status::kNoStreamHeader;
    _header = static_cast<std::uint8_t*>(os_mem_Alloc(headerLength));
    if (!_header) return status::kNoMemory;
    std::memcpy(_header, header, static_cast<std::size_t>(headerLength));
    _headerLength = headerLength;
    return status::kOk;
}

Status MP4VideoEncoderComponent::Close() {
    if (_encoder) MP4VideoEnc_CloseVOL(_encoder);
    _encoder = nullptr;
    os_mem_Free(_header);
    _header = nullptr;
    _headerLength = 0;
    return status::kOk;
}

Status MP4VideoEncoderComponent::GetDecoderInfo(Buffer* out, std::int32_t* format) {
    if (!_encoder) return status::kWrongState;
    return CopyDecoderInfo(_header, _headerLength, out, format);
}

Status MP4VideoEncoderComponent::Process(Buffer* input) {
    if (!_encoder) return status::kWrongState;
    auto* frame = dynamic_cast<MediaBuffer*>(input);
    if (!frame || !frame->Data()) return status::kBadArgument;
    RefPtr<MediaBuffer> unit = MakeRef<MediaBuffer>(kMediaBufferSync);
    if (!unit) return status::kNoMemory;

    std::uint8_t* output = nullptr;
    std::int32_t total = 0;
    std::int32_t vopCount = 0;
    VopRecord* vops = nullptr;
    // The frame's length goes with it, so the encoder never reads past it.
    Status s = MP4VideoEnc_EncodeVOP(_encoder, frame->_composition_time, frame->Data(), frame->Length(), 0, &output,
                                     &total, &vopCount, &vops);
    for (std::int32_t i = 0; Succeeded(s) && i < vopCount && vops && output; ++i) {
        const std::uint32_t begin = vops[i].offset;
        const std::uint32_t end = i + 1 < vopCount ? vops[i + 1].offset : static_cast<std::uint32_t>(std::max(total, 0));
        if (begin > end || end > static_cast<std::uint32_t>(std::max(total, 0))) {
            s = status::kBadArgument;
            break;
        }
        const auto size = static_cast<std::int32_t>(end - begin);
        unit->Set(output + begin, size, size);
        unit->SetTimes(vops[i].composition_time, vops[i].decoding_time);
        if (vops[i].non_sync == 0) unit->SetFlags(unit->GetFlags() | kMediaBufferSync);
        else unit->ClearFlags(kMediaBufferSync);
        s = Deliver(unit.get());
    }
    unit->Set(nullptr, 0, 0);
    return Failed(s) ? s : status::kOk;
}

Status MP4VideoEncoderComponent::SetCompressionSpeed(std::int32_t value) {
    return _encoder ? MP4VideoEnc_SetCompressionSpeed(_encoder, value) : status::kWrongState;
}

Status MP4VideoEncoderComponent::SetQuantScale(std::int32_t value) {
    return _encoder ? MP4VideoEnc_SetQuantScale(_encoder, value) : status::kWrongState;
}

// ---- Audio ------------------------------------------------------------------------

Status MP4AudioEncoderComponent::Open(Buffer* configuration) {
    ReleaseRef(_queue);
    std::int16_t queueStatus = 0;
    _queue = MakeRef<FrameTimeQueue>(&queueStatus, 3).Detach();
    if (!_queue) return status::kNoMemory;
    if (Failed(queueStatus)) return queueStatus;
    if (!configuration || !configuration->Data() || configuration->Length() != kAudioParamsBytes)
        return status::kBadArgument;

    std::memcpy(&_params, configuration->Data(), sizeof _params);
    std::memset(_header, 0, sizeof _header);
    _headerLength = 0;
    MP4AudioEnc_Init();
    std::int16_t s = status::kOk;
    std::int32_t headerLength = 0;
    MP4AudioEncHandle encoder = MP4AudioEnc_Open(&_params, _header, kHeaderBytes, &headerLength, 0, &s);
    if (Failed(s) || !encoder) {
        if (encoder) MP4AudioEnc_Close(encoder);
        return Failed(s) ? s : status::kWrongState;
    }
    if (_encoder) MP4AudioEnc_Close(_encoder);
    _encoder = encoder;
    if (headerLength <= 0) return status::kNoStreamHeader;
    _headerLength = std::min(headerLength, kHeaderBytes);

    ReleaseRef(_allocator);
    _allocator = MakeRef<MediaBufferAllocator>().Detach();
    if (!_allocator) return status::kNoMemory;
    AllocatorProperties requested;
    requested.count = 6;
    requested.size = _params.max_frame_bytes;
    requested.alignment = 1;
    requested.prefix = 0;
    AllocatorProperties actual;
    Status a = _allocator->SetProperties(&requested, &actual);
    if (Succeeded(a)) a = _allocator->Commit();
    if (Failed(a)) return a;

    const std::int32_t channels = ChannelCount(_params.channel_config);
    const std::int32_t bytesPerSample = _params.bits_per_sample / 8;
    const std::int32_t rate = SamplingRate(_params);
    const std::int64_t frameSize = static_cast<std::int64_t>(_params.samples_per_frame) * bytesPerSample * channels;
    // The cutting loop needs a frame of at least a byte to make progress; the
    // staging buffer is sized to the frame, whatever the channel count.
    if (frameSize <= 0 || frameSize > kMaxFrameBytes || rate <= 0) return status::kBadArgument;
    _frameSize = static_cast<std::int32_t>(frameSize);
    os_mem_Free(_staging);
    _staging = static_cast<std::uint8_t*>(os_mem_Alloc(_frameSize));
    if (!_staging) return status::kNoMemory;
    _bytesPerMs = static_cast<double>(bytesPerSample) * rate * channels * 0.001;
    _bytesConsumed = 0.0;
    _pending = 0;
    return status::kOk;
}

Status MP4AudioEncoderComponent::Close() {
    if (_encoder) MP4AudioEnc_Close(_encoder);
    _encoder = nullptr;
    _headerLength = 0;
    if (_allocator) {
        const Status s = _allocator->Decommit();
        if (Failed(s)) return s;
        ReleaseRef(_allocator);
    }
    ReleaseRef(_queue);
    os_mem_Free(_staging);
    _staging = nullptr;
    _pending = 0;
    return status::kOk;
}

Status MP4AudioEncoderComponent::GetDecoderInfo(Buffer* out, std::int32_t* format) {
    if (!_encoder) return status::kWrongState;
    return CopyDecoderInfo(_header, _headerLength, out, format);
}

Status MP4AudioEncoderComponent::SetCompressionSpeed(std::int32_t value) {
    return _encoder ? MP4AudioEnc_SetCompressionSpeed(_encoder, value) : status::kWrongState;
}

std::uint64_t MP4AudioEncoderComponent::ConsumedTime() const {
    return static_cast<std::uint64_t>(_bytesConsumed / _bytesPerMs);
}

void MP4AudioEncoderComponent::GiveBack(MediaBuffer* out) {
    if (!out) return;
    _allocator->ReleaseBuffer(out);
    out->Release();
}

Status MP4AudioEncoderComponent::DeliverCoded(MediaBuffer* out, const CodedAudioFrame& coded) {
    if (coded.timed) out->SetTimes(coded.compositionTime, coded.decodingTime);
    out->SetLength(coded.length);
    return Deliver(out);
}

Status MP4AudioEncoderComponent::EncodeAndDeliver(const std::uint8_t* pcm, std::uint64_t time, MediaBuffer* out,
                                                  std::int32_t* codedLength) {
    CodedAudioFrame coded;
    const std::int32_t capacity = std::min(_params.max_frame_bytes, out->AllocSize());
    Status s = CompressTimedAudioFrame(_encoder, _queue, pcm, _frameSize, time, out->Data(), capacity, &coded);
    if (codedLength) *codedLength = coded.length;
    if (Succeeded(s) && coded.length > 0) s = DeliverCoded(out, coded);
    GiveBack(out);
    return Failed(s) ? s : status::kOk;
}

Status MP4AudioEncoderComponent::Process(Buffer* input) {
    auto* pcm = dynamic_cast<MediaBuffer*>(input);
    if (!pcm) return status::kBadArgument;
    std::int32_t remaining = pcm->Length();
    const std::uint8_t* at = pcm->Data();
    const bool ownTime = _pending == 0 && remaining == _frameSize && pcm->_composition_time != 0;
    if (!_encoder || !_allocator || remaining <= 0 || !at) return status::kOk;

    while (remaining > 0) {
        MediaBuffer* out = nullptr;
        if (_pending + remaining >= _frameSize) {
            Buffer* buffer = nullptr;
            const Status g = _allocator->GetBuffer(&buffer);
            if (Failed(g)) return g;
            if (!buffer) return status::kNoMemory;
            out = static_cast<MediaBuffer*>(buffer);
            out->AddRef();
        }
        Status s;
        if (_pending > 0) {
            if (_pending + remaining < _frameSize) {
                std::memcpy(_staging + _pending, at, static_cast<std::size_t>(remaining));
                _pending += remaining;
                return status::kOk;
            }
            const std::int32_t take = _frameSize - _pending;
            std::memcpy(_staging + _pending, at, static_cast<std::size_t>(take));
            s = EncodeAndDeliver(_staging, ConsumedTime(), out);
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
            s = EncodeAndDeliver(at, ownTime ? pcm->_composition_time : ConsumedTime(), out);
            if (Failed(s)) return s;
            at += _frameSize;
            remaining -= _frameSize;
        }
        _bytesConsumed += _frameSize;
    }
    return status::kOk;
}

Status MP4AudioEncoderComponent::EndOfStream() {
    Status s = CodecComponent::EndOfStream();
    if (Failed(s)) return s;
    if (!_encoder || !_allocator) return status::kOk;
    std::int32_t length = 0;
    do {
        Buffer* buffer = nullptr;
        s = _allocator->GetBuffer(&buffer);
        if (Failed(s)) return s;
        if (!buffer) return status::kNoMemory;
        auto* out = static_cast<MediaBuffer*>(buffer);
        out->AddRef();
        s = EncodeAndDeliver(nullptr, 0, out, &length);
        if (Failed(s)) return s;
    } while (length > 0);
    return status::kOk;
}

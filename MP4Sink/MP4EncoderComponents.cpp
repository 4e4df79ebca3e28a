/*
 * Wraps the engine library's video and audio encoders as components that take uncoded input and
 * pass coded units on through Deliver. Open creates the encoder from a parameter record and keeps
 * its stream header, which GetDecoderInfo later copies out. Video sends each input frame straight
 * to the encoder and slices the output into units. Audio goes through a cutter that makes
 * encoder-sized frames, a queue that carries their times and an allocator that supplies output
 * buffers; EndOfStream then drains what the audio encoder still holds.
 */
#include "MP4Sink/MP4EncoderComponents.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engines/zarv4e/Zarv4E_os.h"

namespace {

constexpr std::int32_t kVideoParamsBytes = sizeof(MP4VideoParams);
constexpr std::int32_t kAudioParamsBytes = sizeof(MP4AudioParams);

// The coded header the component keeps and answers as its decoder information.
Status CopyDecoderInfo(const std::uint8_t* header, std::int32_t length, Buffer* out, std::int32_t* format) {
    // The header is copied whole or not at all: a buffer too small for it fails and is left
    // unchanged. A header of length 0, as after Close, fails too.
    if (!out || length <= 0 || length > out->AllocSize()) return status::kWrongState;
    std::memcpy(out->Data(), header, static_cast<std::size_t>(length));
    out->SetLength(length);
    if (format) *format = 0;
    return status::kOk;
}

}  // namespace

// ---- Video ------------------------------------------------------------------------

Status MP4VideoEncoderComponent::Open(Buffer* configuration) {
    // The bytes are read as the record itself, so the length has to match its size exactly.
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
    // The old encoder is closed only once the new one exists, so a failed open leaves the
    // component working with the old one. Close also clears the old header, so it has to come
    // before the new one is stored.
    Close();
    _encoder = encoder;
    if (!header || headerLength <= 0) return status::kNoStreamHeader;
    // Keeps a copy of its own, so that GetDecoderInfo does not rely on the encoder's buffer.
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
    // One unit serves all VOPs of this call and points into the encoder's output without a copy. A
    // receiver that needs the bytes after Deliver returns has to copy them.
    RefPtr<MediaBuffer> unit = MakeRef<MediaBuffer>(kMediaBufferSync);
    if (!unit) return status::kNoMemory;

    std::uint8_t* output = nullptr;
    std::int32_t total = 0;
    std::int32_t vopCount = 0;
    VopRecord* vops = nullptr;
    // The frame's length goes with it, so the encoder never reads past it.
    Status s = MP4VideoEnc_EncodeVOP(_encoder, frame->_composition_time, frame->Data(), frame->Length(), 0, &output,
                                     &total, &vopCount, &vops);
    // A VOP ends where the next begins, the last one at total: offsets 0 and 700 with a total of
    // 1000 give units of 700 and 300 bytes. A call that yields no VOP delivers nothing and still
    // succeeds. The first failed delivery ends the loop.
    for (std::int32_t i = 0; Succeeded(s) && i < vopCount && vops && output; ++i) {
        const std::uint32_t begin = vops[i].offset;
        const std::uint32_t end = i + 1 < vopCount ? vops[i + 1].offset : static_cast<std::uint32_t>(std::max(total, 0));
        // Offsets that run backwards or past the output would give a negative size or a read
        // beyond the buffer.
        if (begin > end || end > static_cast<std::uint32_t>(std::max(total, 0))) {
            s = status::kBadArgument;
            break;
        }
        const auto size = static_cast<std::int32_t>(end - begin);
        unit->Set(output + begin, size, size);
        unit->SetTimes(vops[i].composition_time, vops[i].decoding_time);
        // The unit is reused, so the flag has to be cleared as well as set; otherwise a VOP would
        // inherit it from the one before.
        if (vops[i].non_sync == 0) unit->SetFlags(unit->GetFlags() | kMediaBufferSync);
        else unit->ClearFlags(kMediaBufferSync);
        s = Deliver(unit.get());
    }
    // Detaches the unit from the encoder's memory before the reference is dropped.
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

    // A copy is kept because max_frame_bytes is needed again for each coded frame, long after the
    // configuration buffer may be gone.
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
    // The length reported may exceed the array; the cap keeps GetDecoderInfo from reading past
    // _header.
    _headerLength = std::min(headerLength, kHeaderBytes);

    ReleaseRef(_allocator);
    _allocator = MakeRef<MediaBufferAllocator>().Detach();
    if (!_allocator) return status::kNoMemory;
    AllocatorProperties requested;
    requested.count = 6;
    // Each buffer holds the largest coded frame the parameters allow. The properties have to be
    // set before Commit.
    requested.size = _params.max_frame_bytes;
    requested.alignment = 1;
    requested.prefix = 0;
    AllocatorProperties actual;
    Status a = _allocator->SetProperties(&requested, &actual);
    if (Succeeded(a)) a = _allocator->Commit();
    if (Failed(a)) return a;

    // The staging buffer is sized to the frame, whatever the channel count.
    return _cutter.Open(_params, kMaxFrameBytes);
}

Status MP4AudioEncoderComponent::Close() {
    if (_encoder) MP4AudioEnc_Close(_encoder);
    _encoder = nullptr;
    _headerLength = 0;
    // If Decommit fails, the allocator, queue and cutter are kept, and a later Close tries again.
    // The encoder is gone by then, so Process codes nothing.
    if (_allocator) {
        const Status s = _allocator->Decommit();
        if (Failed(s)) return s;
        ReleaseRef(_allocator);
    }
    ReleaseRef(_queue);
    _cutter.Release();
    return status::kOk;
}

Status MP4AudioEncoderComponent::GetDecoderInfo(Buffer* out, std::int32_t* format) {
    if (!_encoder) return status::kWrongState;
    return CopyDecoderInfo(_header, _headerLength, out, format);
}

Status MP4AudioEncoderComponent::SetCompressionSpeed(std::int32_t value) {
    return _encoder ? MP4AudioEnc_SetCompressionSpeed(_encoder, value) : status::kWrongState;
}

Status MP4AudioEncoderComponent::TakeBuffer(MediaBuffer** out) { return TakeCodedFrameBuffer(_allocator, out); }

void MP4AudioEncoderComponent::GiveBack(MediaBuffer* out) { GiveBackCodedFrameBuffer(_allocator, out); }

Status MP4AudioEncoderComponent::DeliverCoded(MediaBuffer* out, const CodedAudioFrame& coded) {
    if (coded.timed) out->SetTimes(coded.compositionTime, coded.decodingTime);
    out->SetLength(coded.length);
    return Deliver(out);
}

Status MP4AudioEncoderComponent::EncodeAndDeliver(const std::uint8_t* pcm, std::uint64_t time,
                                                  std::int32_t* codedLength) {
    MediaBuffer* out = nullptr;
    Status s = TakeBuffer(&out);
    if (Failed(s)) return s;
    CodedAudioFrame coded;
    // The encoder is told the smaller of the two limits, so it can exceed neither the buffer nor
    // the size set in the parameters.
    const std::int32_t capacity = std::min(_params.max_frame_bytes, out->AllocSize());
    s = CompressTimedAudioFrame(_encoder, _queue, pcm, _cutter.FrameBytes(), time, out->Data(), capacity, &coded);
    // Set even when coding failed, but not when no buffer could be taken. A length of 0 with
    // success means that no frame came out, and nothing is delivered.
    if (codedLength) *codedLength = coded.length;
    if (Succeeded(s) && coded.length > 0) s = DeliverCoded(out, coded);
    // Reached on success and failure alike; a buffer not given back would be missing from the
    // allocator's fixed number.
    GiveBack(out);
    return Failed(s) ? s : status::kOk;
}

Status MP4AudioEncoderComponent::Process(Buffer* input) {
    auto* pcm = dynamic_cast<MediaBuffer*>(input);
    if (!pcm) return status::kBadArgument;
    // While the component is closed, a block is dropped and reported as success.
    if (!_encoder || !_allocator) return status::kOk;
    // The cutter calls back once per complete frame with that frame's own time, so one block can
    // lead to no delivery or to several.
    return _cutter.Cut(pcm->Data(), pcm->Length(), pcm->_composition_time,
                       [this](const std::uint8_t* frame, std::uint64_t time) { return EncodeAndDeliver(frame, time); });
}

Status MP4AudioEncoderComponent::EndOfStream() {
    // The base class goes first, and its failure skips the drain.
    Status s = CodecComponent::EndOfStream();
    if (Failed(s)) return s;
    if (!_encoder || !_allocator) return status::kOk;
    std::int32_t length = 0;
    // Each pass without PCM fetches one held-back frame, and a length of 0 says that none is left.
    // With two frames held, the loop runs three times. PCM still staged in the cutter is not coded
    // here.
    do {
        s = EncodeAndDeliver(nullptr, 0, &length);
        if (Failed(s)) return s;
    } while (length > 0);
    return status::kOk;
}

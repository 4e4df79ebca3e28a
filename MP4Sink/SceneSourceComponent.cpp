/*
 * Produces the scene stream's single access unit and the decoder configuration that goes with it.
 * Process loads the unit, from a scene file if a name is set and otherwise from the built-in bit
 * pattern, delivers it and frees its memory. The built-in unit is copied bit by bit because its
 * media references do not lie on byte boundaries. The object descriptor ids must therefore be set
 * before Process runs, or the defaults are written.
 */
#include "MP4Sink/SceneSourceComponent.h"

#include <cstring>
#include <new>

#include "engines/zarv4e/Zarv4E_os.h"
#include "od/Descriptors.h"

namespace {

// A SceneReplace command: an OrderedGroup whose children hold an audio source
// and a movie texture, each naming its media by object descriptor.
constexpr std::uint8_t kBuiltInScene[SceneSourceComponent::kBuiltInSceneBytes - 1] = {
    0xc0, 0x90, 0x13, 0x00, 0x13, 0x00, 0x3f, 0x80, 0x00, 0x00, 0x64, 0xc0, 0xa8, 0x0d, 0x40, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0xbf, 0xf0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xf3,
    0x08, 0x00, 0xa8, 0x90, 0x8a, 0x9e, 0x9c, 0x8a, 0x00, 0x04, 0xe8, 0x09, 0x70, 0x42, 0x90, 0x05,
    0x35, 0x3d, 0x58, 0x00, 0x8a, 0x02, 0xc8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xef,
    0xfc, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x34, 0x13, 0xfc,
};
// The table is one byte shorter than kBuiltInSceneBytes, which leaves room for the zero byte that
// BuildSceneAccessUnit appends.
constexpr std::int32_t kBuiltInSceneBits = 8 * static_cast<std::int32_t>(sizeof kBuiltInScene);

// Each media reference of the built-in scene is the one element of a url list:
// "endFlag" 0, "isOD" 1 and the 10-bit "ODid". Taking the element out leaves
// the empty list (its closing "endFlag" 1 follows the element).
enum class SceneMedia { Audio, Video };
struct SceneReference {
    std::int32_t elementBit;  // position of the element's endFlag
    SceneMedia media;
};
// Must stay in ascending order of elementBit, because the copy only moves forward through the
// scene.
constexpr SceneReference kSceneReferences[] = {
    {99, SceneMedia::Audio},
    {421, SceneMedia::Video},
};
constexpr std::int32_t kElementBits = 1 + 1 + 10;
constexpr std::int32_t kIdOffset = 2;
constexpr std::int32_t kIdBits = 10;

// Bit 0 is the highest bit of the first byte. Bit 99 is in byte 12 and is shifted down by 4.
int BitAt(const std::uint8_t* bytes, std::int32_t i) { return (bytes[i >> 3] >> (7 - (i & 7))) & 1; }

// BIFSConfig of the scene stream: a command stream of 320 x 240 pixels.
constexpr std::uint8_t kNodeIdBits = 10;
constexpr std::uint8_t kRouteIdBits = 0;
constexpr std::uint8_t kProtoIdBits = 10;
constexpr std::uint16_t kScenePixelWidth = 320;
constexpr std::uint16_t kScenePixelHeight = 240;

}  // namespace

std::int32_t BuildSceneAccessUnit(std::uint16_t videoObject, std::uint16_t audioObject, std::uint8_t* out) {
    // put only ever sets bits, so the buffer has to start as zeros. This also supplies the closing
    // zero byte.
    std::memset(out, 0, SceneSourceComponent::kBuiltInSceneBytes);
    std::int32_t written = 0;
    auto put = [&](int bit) {
        if (bit) out[written >> 3] |= static_cast<std::uint8_t>(0x80 >> (written & 7));
        ++written;
    };
    std::int32_t at = 0;
    for (const SceneReference& ref : kSceneReferences) {
        const std::uint16_t object = ref.media == SceneMedia::Video ? videoObject : audioObject;
        for (; at < ref.elementBit; ++at) put(BitAt(kBuiltInScene, at));
        // Moves past the element in the source without writing it, so all later bits shift forward
        // by 12. With both references gone, 592 - 24 = 568 bits remain, and the returned length is
        // 71 + 1 = 72 bytes instead of 75.
        if (object == 0) {
            at += kElementBits;
            continue;
        }
        for (; at < ref.elementBit + kIdOffset; ++at) put(BitAt(kBuiltInScene, at));
        // Writes the id highest bit first, so 5 becomes 0000000101. Only 10 bits are stored, so an
        // id must not exceed 1023.
        for (std::int32_t b = kIdBits - 1; b >= 0; --b, ++at) put((object >> b) & 1);
    }
    for (; at < kBuiltInSceneBits; ++at) put(BitAt(kBuiltInScene, at));
    // One zero byte past the last command: decoders that test for the end of
    // data in whole bytes would otherwise take the last byte's flags unread.
    return (written + 7) / 8 + 1;
}

SceneSourceComponent::~SceneSourceComponent() {
    os_mem_Free(_sceneFileName);
    _sceneFileName = nullptr;
}

void SceneSourceComponent::SetObjectDescriptorIds(std::uint16_t video, std::uint16_t audio) {
    _videoObject = video;
    _audioObject = audio;
}

Status SceneSourceComponent::GetDecoderInfo(Buffer* out, std::int32_t* format) {
    // The record's contents and the record itself are released separately, in that order, on every
    // way out after this allocation.
    auto* record = static_cast<BIFSConfigRecord*>(os_mem_Alloc(sizeof(BIFSConfigRecord)));
    if (!record) return status::kNoMemory;
    Status s = InitBIFSConfigRecord(record);
    if (Failed(s)) {
        ReleaseDescriptorRecord(record);
        os_mem_Free(record);
        return s;
    }
    record->use3DMeshCoding = 0;
    record->usePredictiveMFField = 0;
    record->nodeIDbits = kNodeIdBits;
    record->routeIDbits = kRouteIdBits;
    record->protoIDbits = kProtoIdBits;
    record->isCommandStream = 1;
    record->pixelMetric = 1;
    record->hasSize = 1;
    record->pixelWidth = kScenePixelWidth;
    record->pixelHeight = kScenePixelHeight;
    record->randomAccess = 1;

    DescriptorSerializer* serializer = nullptr;
    s = CreateCodec(&serializer);
    if (Failed(s)) {
        ReleaseDescriptorRecord(record);
        os_mem_Free(record);
        return status::kNoMemory;
    }
    Buffer* bytes = nullptr;
    s = serializer->SerializeDescriptorRecord(&bytes, record);
    // The serialized bytes are in a buffer of their own, which is released further down, so the
    // serializer is no longer needed here.
    serializer->Release();
    if (Succeeded(s) && bytes && out && bytes->Length() < out->AllocSize()) {
        std::memcpy(out->Data(), bytes->Data(), static_cast<std::size_t>(bytes->Length()));
        out->SetLength(bytes->Length());
    }
    if (format) *format = DECODER_INFO_IS_DESCR_BYTES;
    ReleaseRef(bytes);
    ReleaseDescriptorRecord(record);
    os_mem_Free(record);
    return s;
}

Status SceneSourceComponent::LoadSceneAccessUnit(std::uint8_t** bytes, MediaBuffer* buffer) {
    *bytes = nullptr;
    if (!_sceneFileName) {
        auto* unit = static_cast<std::uint8_t*>(os_mem_Alloc(kBuiltInSceneBytes));
        if (!unit) return status::kNoMemory;
        const std::int32_t length = BuildSceneAccessUnit(_videoObject, _audioObject, unit);
        *bytes = unit;
        buffer->Set(unit, length, length);
        return status::kOk;
    }
    OsFile* file = os_file_Open(_sceneFileName, "rb");
    if (!file) return status::kCannotOpenFile;
    std::uint64_t size = 0;
    Status s = os_file_GetSize(file, &size);
    // The allocation and the read below both take 32-bit signed counts, so a larger file is
    // refused before its size is narrowed.
    if (Failed(s) || size > 0x7FFFFFFF) {
        os_file_Close(file);
        return Failed(s) ? s : status::kBadArgument;
    }
    auto* unit = static_cast<std::uint8_t*>(os_mem_Alloc(static_cast<std::int32_t>(size)));
    if (!unit) {
        os_file_Close(file);
        return status::kNoMemory;
    }
    std::int32_t got = 0;
    s = os_file_ReadBytes(file, unit, static_cast<std::int32_t>(size), &got);
    os_file_Close(file);
    *bytes = unit;
    // The memory is handed over even when the read failed, so the caller has to free it whatever
    // the status is.
    buffer->Set(unit, static_cast<std::int32_t>(size), got);
    return s;
}

Status SceneSourceComponent::Process(Buffer*) {
    RefPtr<MediaBuffer> buffer = MakeRef<MediaBuffer>(kMediaBufferSync);
    if (!buffer) return status::kNoMemory;
    buffer->SetTimes(0, 0);
    std::uint8_t* bytes = nullptr;
    Status s = LoadSceneAccessUnit(&bytes, buffer.get());
    if (Succeeded(s)) s = Deliver(buffer.get());
    // The bytes live only as long as the Deliver call. The buffer is detached from them first, so
    // that a reference to it held elsewhere does not lead to freed memory.
    buffer->Set(nullptr, 0, 0);
    os_mem_Free(bytes);
    return s;
}

/*
 * Codes a descriptor record in three stages: the record becomes a syntax object, a counting and a
 * writing pass run over that object, and the bit buffer is flushed and its length checked. Process
 * hands the bytes to the receivers, while SerializeDescriptorRecord gives the caller a copy. Both
 * replace the serializer's single bit buffer once the record has converted and release it before
 * returning, so a buffer made by Open does not outlast the first record coded.
 */
#include "od/DescriptorSerializer.h"

#include <new>

#include "engines/zarv4e/Zarv4E_os.h"
#include "od/RecordConversion.h"
#include "od/SyntaxClass.h"

namespace {

constexpr std::int32_t kFirstCommandTag = 1;
constexpr std::int32_t kLastCommandTag = 6;

// The bytes a top-level descriptor takes once written: tag, size field, payload.
std::int64_t CodedBytes(const SyntaxClass& object) {
    // Payload bits are rounded up to whole bytes: 13 bits behind an 8-bit size field give 1 + 1 +
    // 2 = 4 bytes.
    return 1 + object.GetSizeFieldBits() / 8 + (object.sizeBits + 7) / 8;
}

}  // namespace

Status DescriptorSerializer::Open(Buffer*) { return CreateBitBuffer(); }

namespace {

// One coding run into the serializer's bit buffer: the size pass, the write
// pass and the padding. A byte the buffer could not store fails the run.
Status CodeInto(BitstreamCodec* codec, SyntaxClass& object, CodingContext* ctx) {
    ctx->SetOutput(codec);
    object.Complete(nullptr);
    // The size field stands before the payload, so the sizes must be counted before the first bit
    // is written.
    Status s = object.ExpandableCode(ctx, CodeMode::Count, nullptr);
    if (Succeeded(s)) s = object.ExpandableCode(ctx, CodeMode::Write, nullptr);
    // Detached before the status is examined, so the context lets go of the codec on failure too.
    ctx->SetOutput(nullptr);
    if (Failed(s)) return s;
    BitBuffer* bits = codec->GetBitBuffer();
    s = bits->FlushByte();
    if (Failed(s)) return s;
    if (bits->Storage().Length() != CodedBytes(object) || bits->BytesWritten() != CodedBytes(object))
        return status::kNoMemory;
    return status::kOk;
}

}  // namespace

Status DescriptorSerializer::Process(Buffer* input) {
    if (!input || !input->Data()) return status::kOk;
    const auto* record = reinterpret_cast<const DescriptorRecord*>(input->Data());
    SyntaxPtr object;
    Status s = ConvertRecordToSyntax(&object, record);
    if (Failed(s)) return s;
    // The tag comes from the converted object, so a record that cannot be converted reports that
    // failure first.
    if (object->GetTag() < kFirstCommandTag || object->GetTag() > kLastCommandTag) return status::kNotCommandTag;

    ReleaseRef(_bitBuffer);
    RefPtr<MediaBuffer> unit = MakeRef<MediaBuffer>(kMediaBufferSync);
    RefPtr<CodingContext> ctx = MakeRef<CodingContext>();
    if (!unit || !ctx || Failed(CreateBitBuffer())) {
        ReleaseRef(_bitBuffer);
        return status::kNoMemory;
    }
    unit->CopyTimes(dynamic_cast<const MediaBuffer*>(input));
    s = CodeInto(this, *object, ctx.get());
    if (Succeeded(s)) {
        const std::int32_t n = _bitBuffer->Storage().Length();
        unit->Set(_bitBuffer->Bytes(), n, n);
        s = Deliver(unit.get());
    }
    // The unit refers to the bit buffer's own bytes, so it is dropped before that buffer is
    // released.
    unit.Reset();
    ctx.Reset();
    ReleaseRef(_bitBuffer);
    return s;
}

Status DescriptorSerializer::SerializeDescriptorRecord(Buffer** out, const DescriptorRecord* record) {
    if (!out) return status::kWrongState;
    *out = nullptr;
    if (!record) {
        ReleaseRef(_bitBuffer);
        return status::kOk;
    }
    SyntaxPtr object;
    Status s = ConvertRecordToSyntax(&object, record);
    if (Failed(s)) return s;

    ReleaseRef(_bitBuffer);
    RefPtr<CodingContext> ctx = MakeRef<CodingContext>();
    if (!ctx || Failed(CreateBitBuffer())) {
        ReleaseRef(_bitBuffer);
        return status::kNoMemory;
    }
    s = CodeInto(this, *object, ctx.get());
    if (Succeeded(s)) {
        const std::int32_t n = _bitBuffer->Storage().Length();
        auto* copy = static_cast<std::uint8_t*>(os_mem_Alloc(n));
        // The Buffer is created only once the block for the copy exists, so a failure here leaves
        // at most that block to free.
        Buffer* bytes = copy ? new (std::nothrow) Buffer() : nullptr;
        if (!bytes) {
            os_mem_Free(copy);
            s = status::kNoMemory;
        } else {
            os_mem_Copy(copy, _bitBuffer->Bytes(), n);
            bytes->AddRef();
            bytes->Set(copy, n, n);
            bytes->SetOwnsData(1);
            *out = bytes;
            s = status::kOk;
        }
    }
    ctx.Reset();
    ReleaseRef(_bitBuffer);
    return s;
}

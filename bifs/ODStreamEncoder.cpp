/*
 * Collects a frame's coded commands in pending_ and delivers them together when the frame closes.
 * The inherited bit buffer is scratch space for both steps: EncodeCommand codes a command there
 * and TakeWritten copies its bytes out, then CloseAccessUnit writes the collected bytes back into
 * it and emits them. Each use therefore starts with a reset.
 */
#include "bifs/ODStreamEncoder.h"

#include <new>

#include "od/SyntaxClass.h"

Status ODStreamEncoder::Open(Buffer*) { return CreateBitBuffer(); }

Status ODStreamEncoder::Close() {
    pending_.clear();
    return BitstreamCodec::Close();
}

Status ODStreamEncoder::Process(Buffer*) { return status::kNotImplemented; }

namespace {

// The ES descriptor update: a decoder reads its descriptors from the bit after
// the 10-bit object descriptor ID, so they are not byte-aligned there.
constexpr std::int32_t kES_DescriptorUpdateClass = 4;
constexpr std::int32_t kObjectDescriptorIdBits = 10;
constexpr std::int64_t kLargestPayloadBytes = (std::int64_t{1} << 28) - 1;

}  // namespace

Status ODStreamEncoder::TakeWritten(std::vector<std::uint8_t>* bytes) {
    try {
        const std::uint8_t* written = _bitBuffer->Bytes();
        bytes->insert(bytes->end(), written, written + _bitBuffer->BytesWritten());
    } catch (const std::bad_alloc&) {
        return status::kNoMemory;
    }
    return status::kOk;
}

Status ODStreamEncoder::CodeExpandable(SyntaxClass& object, std::vector<std::uint8_t>* bytes) {
    _bitBuffer->Reset();
    Status s = status::kOk;
    {
        CodingContext context;
        context.SetOutput(this);
        // The size stands ahead of the content it covers, so the count pass must come first; if it
        // fails, the write pass is skipped.
        s = object.ExpandableCode(&context, CodeMode::Count, nullptr);
        if (Succeeded(s)) s = object.ExpandableCode(&context, CodeMode::Write, nullptr);
        context.SetOutput(nullptr);
    }
    if (Succeeded(s)) s = TakeWritten(bytes);
    // Also runs after a failure, so a half-written object leaves no bits behind for the next one.
    _bitBuffer->Reset();
    return s;
}

Status ODStreamEncoder::CodeESDescriptorUpdate(SyntaxClass& command, std::vector<std::uint8_t>* bytes) {
    const auto* id = command.Member<BitField>("objectDescriptorId");
    const auto* list = command.Member<DescriptorArray>("esDescr");
    if (!id || !list) return status::kWrongState;
    std::vector<std::uint8_t> descriptors;
    // Each descriptor is coded in the same bit buffer, which CodeExpandable resets, so all of them
    // are gathered in a separate vector before the command's own tag is written.
    for (std::int32_t i = 0; i < list->Count(); ++i) {
        const Status s = CodeExpandable(*list->At(i), &descriptors);
        if (Failed(s)) return s;
    }
    // The payload is the ID's two bytes (with the padding) and the descriptors.
    if (static_cast<std::int64_t>(descriptors.size()) + 2 > kLargestPayloadBytes) return status::kBadArgument;
    // The limit above keeps this within 32 bits: at most 268435453 descriptor bytes give
    // 2147483634 bits. With 30 descriptor bytes the payload is 250 bits, which fill 32 bytes once
    // padded.
    const auto payloadBits = static_cast<std::int32_t>(kObjectDescriptorIdBits + 8 * descriptors.size());
    _bitBuffer->Reset();
    Status s = PutBits(static_cast<std::uint64_t>(command.GetTag()), 8, command.GetClassName());
    if (Succeeded(s)) s = WriteExpandableSize(payloadBits);
    if (Succeeded(s)) s = PutBits(id->CodedValue(), kObjectDescriptorIdBits, "objectDescriptorId");
    for (std::size_t i = 0; Succeeded(s) && i < descriptors.size(); ++i) s = PutBits(descriptors[i], 8, "esDescr");
    if (Succeeded(s)) s = FlushBits();  // the padding, at the end of the command only
    if (Succeeded(s)) s = TakeWritten(bytes);
    _bitBuffer->Reset();
    return s;
}

Status ODStreamEncoder::EncodeCommand(SyntaxClass& command) {
    // Makes the buffer on first use, so commands can be coded without a call to Open.
    if (!_bitBuffer) {
        const Status s = CreateBitBuffer();
        if (Failed(s)) return s;
    }
    // Each command is coded on its own and appended only once whole, so one
    // that fails leaves the frame's earlier commands whole.
    return command.GetClassId() == kES_DescriptorUpdateClass ? CodeESDescriptorUpdate(command, &pending_)
                                                             : CodeExpandable(command, &pending_);
}

Status ODStreamEncoder::CloseAccessUnit(std::uint64_t time) {
    if (pending_.empty()) return status::kOk;
    if (!_bitBuffer) {
        const Status s = CreateBitBuffer();
        if (Failed(s)) return s;
    }
    _bitBuffer->Reset();
    std::vector<std::uint8_t> unit;
    // Taking the commands out first empties pending_ whatever follows, so a frame whose writing or
    // delivery fails does not carry over into the next one.
    unit.swap(pending_);
    for (std::uint8_t byte : unit) {
        const Status s = PutBits(byte, 8, "odCommand");
        if (Failed(s)) {
            _bitBuffer->Reset();
            return s;
        }
    }
    return EmitAccessUnit(&time);
}

#include "bifs/ODStreamEncoder.h"

#include <new>

#include "od/SyntaxClass.h"

Status ODStreamEncoder::Open(Buffer*) { return CreateBitBuffer(); }

Status ODStreamEncoder::Close() {
    pending_.clear();
    return BitstreamCodec::Close();
}

Status ODStreamEncoder::Process(Buffer*) { return status::kNotImplemented; }

Status ODStreamEncoder::EncodeCommand(SyntaxClass& command) {
    if (!_bitBuffer) {
        const Status s = CreateBitBuffer();
        if (Failed(s)) return s;
    }
    // Each command is coded on its own, so one that fails leaves the frame's
    // earlier commands whole.
    _bitBuffer->Reset();
    Status s = status::kOk;
    {
        CodingContext context;
        context.SetOutput(this);
        s = command.ExpandableCode(&context, CodeMode::Count, nullptr);
        if (Succeeded(s)) s = command.ExpandableCode(&context, CodeMode::Write, nullptr);
        context.SetOutput(nullptr);
    }
    if (Succeeded(s)) {
        try {
            const std::uint8_t* bytes = _bitBuffer->Bytes();
            pending_.insert(pending_.end(), bytes, bytes + _bitBuffer->BytesWritten());
        } catch (const std::bad_alloc&) {
            s = status::kNoMemory;
        }
    }
    _bitBuffer->Reset();
    return s;
}

Status ODStreamEncoder::CloseAccessUnit(std::uint64_t time) {
    if (pending_.empty()) return status::kOk;
    if (!_bitBuffer) {
        const Status s = CreateBitBuffer();
        if (Failed(s)) return s;
    }
    _bitBuffer->Reset();
    std::vector<std::uint8_t> unit;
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

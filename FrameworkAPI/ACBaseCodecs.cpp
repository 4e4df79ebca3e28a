/*
 * Implements reference-counted codec components that pass buffers on to connected outputs, and the
 * bit-level writing and reading such components need. A BitstreamCodec collects bits in a
 * BitBuffer; EmitAccessUnit pads them to a whole byte, wraps them in a MediaBuffer and sends that
 * through Deliver to the outputs in order. A BitReader takes bits back out of a BitBuffer filled
 * by LoadBytes. Writing and reading share the same counters with different meanings, so one
 * BitBuffer serves one direction at a time. A bit buffer has to be created or set before anything
 * can be written.
 */
#include "FrameworkAPI/ACBaseCodecs.h"

#include <climits>
#include <cstring>
#include <new>

#include "FrameworkAPI/Assert.h"

// ---- Outputs and components ---------------------------------------------------

OutputConnection::OutputConnection(SinkInterface* target, void* context) : _context(context) {
    ReplaceRef(_target, target);
}

OutputConnection::~OutputConnection() {
    ReleaseRef(_target);
    _context = nullptr;
}

CodecBase::CodecBase(RefObject* owner) { _init_status = Init(owner); }

CodecBase::~CodecBase() {
    ReleaseRef(_owner);
    ReleaseRef(_properties);
}

Status CodecBase::Init(RefObject* owner) {
    ReplaceRef(_owner, owner);
    // The owner is already replaced at this point. If the allocation fails, the new owner stays
    // and so does any earlier property list; if it succeeds, a repeated call starts again with an
    // empty list.
    PropertyList* list = new (std::nothrow) PropertyList();
    if (!list) return status::kNoMemory;
    ReplaceRef(_properties, list);
    return status::kOk;
}

Status CodecBase::GetConfiguration(Buffer* out, void* /*unused*/) {
    if (!out) return status::kWrongState;
    out->Set(nullptr, 0, 0);
    return status::kNotImplemented;
}

Status CodecBase::SetProperty(PropertyItem* item) {
    if (!_properties || !item) return status::kWrongState;
    // The two paths treat the caller's item differently. A known id has its contents copied into
    // the stored item, while a new id puts the caller's own object into the list, so later changes
    // to that object show up there.
    if (PropertyItem* stored = _properties->FindLast(PropertyIdPredicate(item->_id))) {
        const Status s = stored->Copy(*item);
        return Failed(s) ? s : status::kOk;
    }
    return _properties->Append(item);
}

Status CodecBase::GetProperty(PropertyItem* item) {
    if (!_properties || !item) return status::kWrongState;
    // The id in the caller's item is the search key; the rest of the item is filled from the
    // stored one.
    PropertyItem* stored = _properties->FindLast(PropertyIdPredicate(item->_id));
    if (!stored) return status::kPropertyNotFound;
    const Status s = item->Copy(*stored);
    return Failed(s) ? s : status::kOk;
}

Status CodecBase::ClonePropertyList(PropertyList** out) {
    if (!out) return status::kWrongState;
    *out = nullptr;
    if (!_properties) return status::kWrongState;
    // The RefPtr owns the unfinished list, so each early return below drops it and leaves *out
    // null.
    RefPtr<PropertyList> list = MakeRef<PropertyList>();
    if (!list) return status::kNoMemory;
    for (std::int32_t i = 0; i < _properties->Count(); ++i) {
        RefPtr<PropertyItem> copy = MakeRef<PropertyItem>();
        if (!copy) return status::kNoMemory;
        Status s = copy->Copy(*_properties->At(i));
        if (Succeeded(s)) s = list->Append(copy.get());
        if (Failed(s)) return s;
    }
    *out = list.Detach();
    return status::kOk;
}

Status CodecBase::CopyPropertiesFrom(CodecBase* other) {
    if (!other) return status::kWrongState;
    if (other == this) return status::kOk;
    ReplaceRef(_owner, other->_owner);
    // Also covers two objects that both have no list, which ClonePropertyList would refuse with
    // kWrongState.
    if (_properties == other->_properties) return status::kOk;
    // The clone is made first, so a failure keeps the own list.
    PropertyList* clone = nullptr;
    const Status s = other->ClonePropertyList(&clone);
    if (Failed(s)) return s;
    ReleaseRef(_properties);
    _properties = clone;  // the clone's reference becomes ours
    return status::kOk;
}

CodecComponent::~CodecComponent() { _outputs.ReleaseAll(); }

Status CodecComponent::AddOutput(SinkInterface* target, void* context) {
    OutputConnection* connection = new (std::nothrow) OutputConnection(target, context);
    if (!connection) return status::kNoMemory;
    if (Failed(_outputs.Append(connection))) {
        // No reference has been counted yet, so the object is deleted directly; its destructor
        // gives back the target. The array's own reference is added only once the append has
        // succeeded.
        delete connection;
        return status::kNoMemory;
    }
    connection->AddRef();
    return status::kOk;
}

Status CodecComponent::GetDecoderInfo(Buffer* out, std::int32_t* /*format*/) {
    if (out) out->SetLength(0);
    return status::kNotImplemented;
}

Status CodecComponent::Reserved13(void** out) {
    if (out) *out = nullptr;
    return status::kNotImplemented;
}

Status CodecComponent::Reserved14(void** out) {
    if (out) *out = nullptr;
    return status::kNotImplemented;
}

Status CodecComponent::CopyFrom(CodecComponent* other) {
    if (!other) return status::kWrongState;
    if (other == this) return status::kOk;
    const Status s = CopyPropertiesFrom(other);
    if (Failed(s)) return s;
    return CopyOutputsFrom(other);
}

Status CodecComponent::CopyOutputsFrom(const CodecComponent* other) {
    if (!other) return status::kWrongState;
    if (other == this) return status::kOk;
    // The new set is gathered in a local array, so running out of memory halfway leaves the
    // present outputs untouched.
    ACTLArray<OutputConnection*> shared;
    for (std::int32_t i = 0; i < other->_outputs.Count(); ++i)
        if (Failed(shared.Append(other->_outputs.Get(i)))) return status::kNoMemory;
    // References are added only after every append has worked, so the early return above has none
    // to give back. From here on nothing can fail.
    for (OutputConnection* connection : shared) AddReference(connection);
    _outputs.ReleaseAll();
    _outputs = std::move(shared);
    return status::kOk;
}

Status CodecComponent::Deliver(Buffer* buffer) {
    Status result = status::kOk;
    // The count is taken once, so an output added by a receiver during the delivery does not get
    // this buffer.
    const std::int32_t outputs = _outputs.Count();
    for (std::int32_t i = 0; i < outputs; ++i) {
        // Holds the connection during the call, because a receiver may cause the outputs to be
        // released while it runs.
        RefPtr<OutputConnection> connection(_outputs.Get(i));
        if (!connection || !connection->Target()) continue;
        const ConnectionRecord record{buffer, connection->Context()};
        result = connection->Target()->Receive(&record);
        if (Failed(result)) return result;
    }
    return result;
}

// ---- Bit buffer -------------------------------------------------------------------

Status BitBuffer::PutBit(std::uint8_t bit) {
    const std::int32_t current = _current, bits = _bits;
    // Shifts the earlier bits up and puts the new one lowest: the bits 1, 0, 1 make _current 1,
    // then 2, then 5.
    _current = _current * 2 + (bit ? 1 : 0);
    if (++_bits == 8) {
        const Status s = CompleteByte();
        if (Failed(s)) {  // the storage could not take the byte: the bit is not taken
            _current = current;
            _bits = bits;
            return s;
        }
    }
    ++_total_bits;
    return status::kOk;
}

// The counters change only after the byte is stored. PutBit and FlushByte rely on this when they
// restore their state after a failure.
Status BitBuffer::CompleteByte() {
    const Status s = _storage.AppendChar(static_cast<char>(_current & 0xFF));
    if (Failed(s)) return s;
    _current = 0;
    _bits = 0;
    ++_bytes_written;
    return status::kOk;
}

Status BitBuffer::FlushByte() {
    if (_bits == 0) return status::kOk;
    const std::int32_t current = _current, bits = _bits;
    // Moves the pending bits to the top of the byte. With 1, 0, 1 pending, 5 << 5 gives 0xA0;
    // BytesWritten then grows by one while TotalBits still counts 3.
    _current <<= 8 - _bits;
    const Status s = CompleteByte();
    if (Failed(s)) {
        _current = current;
        _bits = bits;
    }
    return s;
}

void BitBuffer::Reset() {
    _bits = _current = _total_bits = _bytes_written = 0;
    _storage.Clear();
}

Status BitBuffer::LoadBytes(const std::uint8_t* bytes, std::int32_t n) {
    // The upper limit keeps n * 8 within 32 bits for _total_bits.
    if (n < 0 || n > INT32_MAX / 8) return status::kBadArgument;
    Reset();
    const Status s = _storage.AssignBytes(bytes, n);
    if (Failed(s)) return s;
    _total_bits = n * 8;
    return status::kOk;
}

std::uint8_t BitBuffer::ReadBit() {
    if (_bytes_written >= _storage.Length()) return 0;
    // _bits counts the bits already read of this byte, so the shift runs from 7 down to 0,
    // matching the order in which PutBit fills a byte.
    const std::uint8_t bit = (_storage.Data()[_bytes_written] >> (7 - _bits)) & 1;
    if (++_bits == 8) {
        _bits = 0;
        ++_bytes_written;
        // The total drops by whole bytes, so a partly read byte still counts in full until its
        // last bit is taken.
        _total_bits -= 8;
    }
    return bit;
}

std::int32_t BitBuffer::Consume(std::int32_t n) {
    // The rest of a partly read byte is dropped but not counted in the result. With 3 bits of byte
    // 0 read and 10 bytes loaded, Consume(2) moves to byte 3 and returns 2.
    if (_bits > 0 && _bytes_written < _storage.Length()) {
        _bits = 0;
        ++_bytes_written;
        _total_bits -= 8;
    }
    const std::int32_t left = _storage.Length() - _bytes_written;
    // A negative n skips no whole bytes, though the step to the byte boundary above has still been
    // made.
    const std::int32_t taken = n < 0 ? 0 : (n < left ? n : left);
    _bytes_written += taken;
    _total_bits -= 8 * taken;
    return taken;
}

// ---- Bit reader --------------------------------------------------------------------

std::uint8_t BitReader::GetBit() { return _bufferObj ? _bufferObj->ReadBit() : 0; }

Status BitReader::ReportError(Status word) {
    _last_error = word;
    return word;
}

std::uint32_t BitReader::GetBits(std::int32_t n, const char* /*traceName*/) {
    if (!_bufferObj) {
        ZV_ASSERT(false, 925, "_bufferObj");
        return 0;
    }
    if (n < 0 || n > 32) return 0;
    std::uint32_t value = 0;
    // GetBit is virtual, so a derived reader that replaces it also changes the multi-bit reads and
    // Align. SkipBytes goes to the buffer directly.
    for (std::int32_t i = 0; i < n; ++i) value = (value << 1) | GetBit();
    return value;
}

std::uint64_t BitReader::GetBits64(std::int32_t n, const char* /*traceName*/) {
    if (!_bufferObj) {
        ZV_ASSERT(false, 901, "_bufferObj");
        return 0;
    }
    if (n < 0 || n > 64) return 0;
    std::uint64_t value = 0;
    for (std::int32_t i = 0; i < n; ++i) value = (value << 1) | GetBit();
    return value;
}

float BitReader::GetFloat(const char* traceName) {
    const std::uint32_t bits = GetBits(32, traceName);
    float value;
    // Copies the bit pattern instead of converting the number, the reverse of PutFloat. Without a
    // source the pattern is 0 and the result is 0.0.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

double BitReader::GetDouble(const char* traceName) {
    const std::uint64_t bits = GetBits64(64, traceName);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::int32_t BitReader::Align() {
    if (!_bufferObj || _bufferObj->PendingBits() == 0) return 0;
    // In a loaded buffer PendingBits is the number of bits already read: after 3 bits, 5 are
    // dropped.
    const std::int32_t n = 8 - _bufferObj->PendingBits();
    GetBits(n, "Align");
    return n;
}

std::int32_t BitReader::SkipBytes(std::int32_t n) {
    if (!_bufferObj) {
        ZV_ASSERT(false, 872, "_bufferObj");
        return 0;
    }
    return _bufferObj->Consume(n);
}

// Each byte holds a continue bit and 7 size bits, high group first. The bytes 0x81 0x48 give 1 *
// 128 + 72 = 200 bytes, returned as 1600 bits. Past the end the continue bit reads as 0, which
// ends the loop.
std::int32_t BitReader::ReadExpandableSize(std::int32_t* fieldBits) {
    if (!_bufferObj) {
        ZV_ASSERT(false, 818, "_bufferObj");
        return 0;
    }
    std::int32_t size = 0;
    // At most four groups: a longer field cannot come from the writer.
    for (std::int32_t group = 0; group < 4; ++group) {
        const std::uint32_t more = GetBits(1, "bNextByte");
        size = size * 128 + static_cast<std::int32_t>(GetBits(7, "size"));
        // Adds to the caller's value instead of setting it, so the caller must initialise it.
        if (fieldBits) *fieldBits += 8;
        if (!more) break;
    }
    // Four groups give at most 2^28 - 1 bytes, and 8 times that still fits in 32 bits.
    return size * 8;
}

// ---- Bit writer ---------------------------------------------------------------------

namespace {
Status WriteBits(BitBuffer* buffer, std::uint64_t value, std::int32_t n) {
    for (std::int32_t i = n - 1; i >= 0; --i) {
        // Stops at the first bit refused; the bits before it stay in the buffer.
        const Status s = buffer->PutBit(static_cast<std::uint8_t>((value >> i) & 1));
        if (Failed(s)) return s;
    }
    return status::kOk;
}
}  // namespace

BitstreamCodec::~BitstreamCodec() { ReleaseRef(_bitBuffer); }

Status BitstreamCodec::Close() {
    // Does not emit or flush: bits still waiting are not delivered by closing.
    ReleaseRef(_bitBuffer);
    return status::kOk;
}

Status BitstreamCodec::CreateBitBuffer() {
    ReleaseRef(_bitBuffer);
    BitBuffer* buffer = new (std::nothrow) BitBuffer();
    if (!buffer) return status::kNoMemory;
    ReplaceRef(_bitBuffer, buffer);
    return status::kOk;
}

Status BitstreamCodec::PutBits(std::uint64_t value, std::int32_t n, const char* /*traceName*/) {
    if (!_bitBuffer) {
        ZV_ASSERT(false, 682, "_bitBuffer");
        return status::kWrongState;
    }
    if (n < 0 || n > 64) return status::kBadArgument;
    return WriteBits(_bitBuffer, value, n);
}

Status BitstreamCodec::PutFloat(float value, const char* /*traceName*/) {
    if (!_bitBuffer) {
        ZV_ASSERT(false, 712, "_bitBuffer");
        return status::kWrongState;
    }
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return WriteBits(_bitBuffer, bits, 32);
}

Status BitstreamCodec::PutDouble(double value, const char* /*traceName*/) {
    if (!_bitBuffer) {
        ZV_ASSERT(false, 739, "_bitBuffer");
        return status::kWrongState;
    }
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return WriteBits(_bitBuffer, bits, 64);
}

Status BitstreamCodec::FlushBits() {
    if (!_bitBuffer) {
        // Unlike the Put methods, a missing bit buffer is logged here but still answered with kOk.
        ZV_ASSERT(false, 634, "_bitBuffer");
        return status::kOk;
    }
    return _bitBuffer->FlushByte();
}

Status BitstreamCodec::WriteExpandableSize(std::int32_t sizeInBits) {
    if (!_bitBuffer) return PutBits(0, 0, "nextByte");  // logs and refuses
    if (sizeInBits < 0) return status::kBadArgument;
    // Rounds up to whole bytes, so 1601 bits become 201 bytes. The sum is made in 64 bits because
    // adding 7 to a size near INT32_MAX would overflow.
    const std::int64_t n = (static_cast<std::int64_t>(sizeInBits) + 7) / 8;
    if (n >= (std::int64_t{1} << 28)) return status::kBadArgument;  // the field holds 28 bits
    for (const std::int32_t shift : {21, 14, 7}) {
        // Leaves out leading groups that would be empty. For 200 bytes the shifts 21 and 14 are
        // skipped, shift 7 writes 0x81, and the final byte is 0x48.
        if (n < (std::int64_t{1} << shift)) continue;
        Status s = PutBits(1, 1, "nextByte");
        if (Succeeded(s)) s = PutBits(static_cast<std::uint64_t>((n >> shift) & 127), 7, "sizeByte");
        if (Failed(s)) return s;
    }
    // The last group is written even for size 0, which takes one zero byte.
    const Status s = PutBits(0, 1, "nextByte");
    if (Failed(s)) return s;
    return PutBits(static_cast<std::uint64_t>(n & 127), 7, "sizeByte");
}

Status BitstreamCodec::EmitAccessUnit(const std::uint64_t* time) {
    if (!_bitBuffer || !time) return status::kWrongState;
    if (_bitBuffer->PendingBits() + 8 * _bitBuffer->BytesWritten() < 1) return status::kOk;
    RefPtr<MediaBuffer> unit = MakeRef<MediaBuffer>(kMediaBufferSync);
    if (!unit) return status::kNoMemory;
    unit->SetTimes(*time, *time);
    // A receiver may close the codec; the bit buffer stays until the reset.
    RefPtr<BitBuffer> bits(_bitBuffer);
    const Status flushed = bits->FlushByte();
    // FlushByte has restored the pending bits, so nothing is lost and a later call can try again.
    if (Failed(flushed)) return flushed;
    // The unit is given the bit buffer's own bytes, so that buffer is cleared only after the
    // delivery is over and the unit released.
    unit->Set(bits->Bytes(), bits->BytesWritten(), bits->BytesWritten());
    const Status delivered = Deliver(unit.get());
    unit.Reset();
    // Works on the buffer that was emitted, even if a receiver has meanwhile set another one on
    // the codec.
    bits->Reset();
    return delivered;
}

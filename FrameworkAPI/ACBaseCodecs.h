// The codec component model (sinks, output connections, components with
// properties) and the one bit writer of the MPEG-4 side with its bit buffer
// and bit reader.
#pragma once

#include <cstdint>
#include <new>
#include <utility>

#include "FrameworkAPI/ACString.h"
#include "FrameworkAPI/ACTL.h"
#include "FrameworkAPI/BufferObjects.h"
#include "FrameworkAPI/CodecProperties.h"
#include "FrameworkAPI/RefObject.h"
#include "FrameworkAPI/Status.h"

// Decoder-information format: the bytes are a whole descriptor (0: a raw
// decoder-specific payload).
inline constexpr std::int32_t DECODER_INFO_IS_DESCR_BYTES = 1;

// What a sink gets with every delivered buffer.
struct ConnectionRecord {
    Buffer* buffer;  // a MediaBuffer in this system; valid for the call only
    void* context;   // the output's context word
};

class SinkInterface : public RefObject {
public:
    SinkInterface() = default;
    ~SinkInterface() override = default;
    virtual void Reserved() {}
    // A receiver that keeps the buffer adds its own reference; one that keeps
    // the bytes copies them during the call.
    virtual Status Receive(const ConnectionRecord* record) = 0;
};

class OutputConnection : public RefObject {
public:
    OutputConnection(SinkInterface* target, void* context);  // target referenced
    ~OutputConnection() override;

    SinkInterface* Target() const { return _target; }
    void* Context() const { return _context; }

private:
    SinkInterface* _target = nullptr;
    void* _context = nullptr;
};

class CodecBase : public RefObject {
public:
    // Owner referenced (null allowed) and a new empty property list. When the
    // list cannot be made the object stays without one and InitStatus() is
    // 0x8008: create components through CreateCodec, which checks it.
    CodecBase() : CodecBase(nullptr) {}
    explicit CodecBase(RefObject* owner);
    ~CodecBase() override;

    Status Init(RefObject* owner);
    Status InitStatus() const { return _init_status; }

    virtual Status Open(Buffer* configuration) = 0;
    virtual Status Close() = 0;
    virtual std::int32_t IsOpen() = 0;
    // Points out at nothing; 0x8815 (0x8804 for null).
    virtual Status GetConfiguration(Buffer* out, void* unused);
    // Replaces the contents of the item with the same id (the latest one) or
    // appends the item with a reference. 0x8804 without a list or for null.
    virtual Status SetProperty(PropertyItem* item);
    // 0x8820 when no item has the id; 0x8804 without a list or for null.
    virtual Status GetProperty(PropertyItem* item);
    // A deep copy with one reference for the caller; 0x8008.
    virtual Status ClonePropertyList(PropertyList** out);
    // Owner and a copy of other's properties; copying from itself changes nothing.
    virtual Status CopyPropertiesFrom(CodecBase* other);

    RefObject* Owner() const { return _owner; }
    PropertyList* Properties() const { return _properties; }

protected:
    RefObject* _owner = nullptr;
    PropertyList* _properties = nullptr;
    Status _init_status = status::kOk;
};

class CodecComponent : public CodecBase {
public:
    CodecComponent() : CodecComponent(nullptr) {}
    explicit CodecComponent(RefObject* owner) : CodecBase(owner) {}
    ~CodecComponent() override;  // releases every output connection

    // A new connection appended with a reference; 0x8008.
    virtual Status AddOutput(SinkInterface* target, void* context);
    virtual Status Process(Buffer* input) = 0;
    // Default: out's length 0 (format untouched); 0x8815.
    virtual Status GetDecoderInfo(Buffer* out, std::int32_t* format);
    virtual Status EndOfStream() { return status::kOk; }
    virtual Status Reserved13(void** out);
    virtual Status Reserved14(void** out);
    // Properties copied, outputs shared with other (connections referenced, not
    // copied); copying from itself changes nothing. 0x8804 for null.
    virtual Status CopyFrom(CodecComponent* other);
    virtual Status Reserved16(void*, void*) { return status::kNotImplemented; }

    // Hands buffer to every output in order; the first negative word stops the
    // delivery and is returned, otherwise the last receiver's word (0x0800
    // without outputs). No reference is added to buffer.
    Status Deliver(Buffer* buffer);
    // Replaces the own outputs by other's connections (shared, referenced).
    Status CopyOutputsFrom(const CodecComponent* other);

    std::int32_t OutputCount() const { return _outputs.Count(); }
    OutputConnection* Output(std::int32_t i) const { return _outputs.Get(i); }

protected:
    ACTLArray<OutputConnection*> _outputs;
};

// Creates a component (or any CodecBase) with one reference for the caller:
// 0x8008 when it cannot be made or its initialisation failed.
template <class T, class... Args>
Status CreateCodec(T** out, Args&&... args) {
    *out = nullptr;
    T* codec = new (std::nothrow) T(std::forward<Args>(args)...);
    if (!codec) return status::kNoMemory;
    const Status s = codec->InitStatus();
    if (Failed(s)) {
        delete codec;
        return s;
    }
    codec->AddRef();
    *out = codec;
    return status::kOk;
}

// Bits most significant first; completed bytes go into the storage. The same
// buffer serves a BitReader as its byte source.
class BitBuffer : public RefObject {
public:
    BitBuffer() = default;
    ~BitBuffer() override = default;

    // 0x8008 when a completed byte cannot be stored; the bit is then not taken.
    Status PutBit(std::uint8_t bit);
    Status CompleteByte();
    // Pads the pending bits with zeros to a whole byte (total bits unchanged).
    Status FlushByte();
    // Counters 0, storage emptied (its memory kept for the next unit).
    void Reset();

    // Reader side: the bytes to read, from the first bit.
    Status LoadBytes(const std::uint8_t* bytes, std::int32_t n);
    // The next bit, or 0 past the end.
    std::uint8_t ReadBit();
    // Skips to the next byte boundary, then up to n whole bytes; the bytes skipped.
    std::int32_t Consume(std::int32_t n);

    std::int32_t PendingBits() const { return _bits; }
    std::int32_t CurrentByte() const { return _current; }
    std::int32_t TotalBits() const { return _total_bits; }
    std::int32_t BytesWritten() const { return _bytes_written; }
    const std::uint8_t* Bytes() const { return _storage.Data(); }
    std::uint8_t* Bytes() { return _storage.Data(); }
    const ACString& Storage() const { return _storage; }

private:
    std::int32_t _bits = 0;           // bits in the current byte (reader: bits read of it)
    std::int32_t _current = 0;        // the bits so far, the newest lowest
    std::int32_t _total_bits = 0;
    std::int32_t _bytes_written = 0;  // reader: the read position in bytes
    ACString _storage;
};

class BitReader : public RefObject {
public:
    BitReader() = default;
    explicit BitReader(BitBuffer* source) { ReplaceRef(_bufferObj, source); }
    ~BitReader() override { ReleaseRef(_bufferObj); }

    void SetSource(BitBuffer* source) { ReplaceRef(_bufferObj, source); }
    BitBuffer* Source() const { return _bufferObj; }

    virtual std::uint8_t GetBit();
    // Records the word and hands it back (0x0805 and 0x0806 let reading go on).
    virtual Status ReportError(Status word);
    Status LastError() const { return _last_error; }

    // n bits (0 to 32), the first read the most significant; 0 without a
    // source or for n outside the range.
    std::uint32_t GetBits(std::int32_t n, const char* traceName);
    std::uint64_t GetBits64(std::int32_t n, const char* traceName);
    float GetFloat(const char* traceName);
    double GetDouble(const char* traceName);
    // Drops the bits up to the next byte boundary; returns how many.
    std::int32_t Align();
    std::int32_t SkipBytes(std::int32_t n);
    // The size in bits of an expandable class (at most four size bytes);
    // *fieldBits receives the size field's bits.
    std::int32_t ReadExpandableSize(std::int32_t* fieldBits);

protected:
    BitBuffer* _bufferObj = nullptr;
    Status _last_error = status::kOk;
};

class BitstreamCodec : public CodecComponent {
public:
    BitstreamCodec() : BitstreamCodec(nullptr) {}
    explicit BitstreamCodec(RefObject* owner) : CodecComponent(owner) {}
    ~BitstreamCodec() override;  // releases the bit buffer

    // Releases the bit buffer; 0x0800.
    Status Close() override;
    // Closes one access unit: the bits, padded to a byte, delivered as one sync
    // MediaBuffer with both times *time; the buffer is then reset whatever the
    // delivery said. 0x0800 without bits, 0x8804 without a bit buffer.
    virtual Status EmitAccessUnit(const std::uint64_t* time);

    // The low n bits of value (0 <= n <= 64), most significant first; n = 0
    // writes nothing. 0x8804 without a bit buffer, 0x8805 for n outside 0..64.
    Status PutBits(std::uint64_t value, std::int32_t n, const char* traceName = nullptr);
    Status PutFloat(float value, const char* traceName = nullptr);
    Status PutDouble(double value, const char* traceName = nullptr);
    Status FlushBits();
    // 1 to 4 bytes of 7 size bits each; 0x8805 for a negative size or one of
    // 2^28 bytes or more, which the field cannot hold.
    Status WriteExpandableSize(std::int32_t sizeInBits);

    // Releases any bit buffer held and makes a new one; 0x8008.
    Status CreateBitBuffer();
    void SetBitBuffer(BitBuffer* buffer) { ReplaceRef(_bitBuffer, buffer); }
    BitBuffer* GetBitBuffer() const { return _bitBuffer; }

protected:
    BitBuffer* _bitBuffer = nullptr;
};

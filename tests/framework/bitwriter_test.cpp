// The bit writer: byte vectors of bits, floats, doubles and expandable sizes,
// the missing bit buffer, access units, and the bit reader as its inverse.
#include <functional>
#include <vector>

#include "framework_test.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Smallest concrete codec on top of BitstreamCodec: Open ignores its argument and just creates the
// bit buffer, so tests can drive the writing methods directly.
class Writer : public BitstreamCodec {
public:
    Status Open(Buffer*) override { return CreateBitBuffer(); }
    std::int32_t IsOpen() override { return _bitBuffer != nullptr; }
    Status Process(Buffer*) override { return status::kOk; }
    Bytes Written() const {
        const BitBuffer* b = GetBitBuffer();
        // Covers whole bytes, so a case that ends in the middle of a byte has to flush first. The
        // writer must be open, since the bit buffer is used without a null check.
        return b->BytesWritten() ? Bytes(b->Bytes(), b->Bytes() + b->BytesWritten()) : Bytes();
    }
};

// Copies every unit it receives, as a receiver must.
class UnitSink : public SinkInterface {
public:
    // The cast relies on the sender passing a MediaBuffer, as EmitAccessUnit does. Everything is
    // recorded before onReceive runs, so a callback that closes the writer cannot disturb what was
    // captured.
    Status Receive(const ConnectionRecord* record) override {
        auto* unit = static_cast<MediaBuffer*>(record->buffer);
        units.emplace_back(unit->Data(), unit->Data() + unit->Length());
        times.push_back({unit->_composition_time, unit->_decoding_time});
        flags.push_back(unit->GetFlags());
        if (onReceive) onReceive();
        return answer;
    }
    std::vector<Bytes> units;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> times;
    std::vector<std::uint32_t> flags;
    // Returned to the sender for each delivery; a test sets it to a failure to see how the writer
    // passes it on.
    Status answer = status::kOk;
    std::function<void()> onReceive;
};

class BitWriterTest : public FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        Writer* raw = nullptr;
        ASSERT_EQ(H(CreateCodec(&raw)), H(status::kOk));
        // CreateCodec hands over a reference, so Adopt takes it without adding another; a second
        // one would leak the writer.
        writer = RefPtr<Writer>::Adopt(raw);
        ASSERT_EQ(H(writer->Open(nullptr)), H(status::kOk));
    }
    void TearDown() override {
        writer.Reset();
        FrameworkTest::TearDown();
    }
    RefPtr<Writer> writer;
};

// Multiplies in 64 bits and then narrows. The largest size used, 2^28 - 1 bytes, gives
// 2,147,483,640 bits, which still fits; one byte more would not.
std::int32_t Bits(std::int64_t bytes) { return static_cast<std::int32_t>(bytes * 8); }

// Bits go out most significant first: 101 then 1 makes 1011, padded to 0xB0. An expandable size is
// given in bits, rounded up to bytes and written in groups of seven bits, highest group first,
// with the top bit set on all but the last. So 1,000 bits are 125 bytes, 0x7D, while 1,024 bits
// are 128 bytes and need two groups, 0x81 0x00. After a single 1 bit, size byte 0x01 lands shifted
// by one, giving 0x80 0x80.
TEST_F(BitWriterTest, ByteVectors) {
    struct Case {
        const char* what;
        std::function<void(Writer&)> write;
        Bytes bytes;
    } cases[] = {
        {"5 in 3, 1 in 1, flush", [](Writer& w) { w.PutBits(5, 3); w.PutBits(1, 1); w.FlushBits(); }, {0xB0}},
        {"only the low 8 bits", [](Writer& w) { w.PutBits(0x1FF, 8); }, {0xFF}},
        {"n = 0 writes nothing", [](Writer& w) { w.PutBits(0xFFFF, 0); w.PutBits(0xA5, 8); }, {0xA5}},
        {"64 bits", [](Writer& w) { w.PutBits(0x0123456789ABCDEFull, 64); },
         {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
        {"float 1.0", [](Writer& w) { w.PutFloat(1.0f); }, {0x3F, 0x80, 0x00, 0x00}},
        {"float -2.5", [](Writer& w) { w.PutFloat(-2.5f); }, {0xC0, 0x20, 0x00, 0x00}},
        {"double 1.0", [](Writer& w) { w.PutDouble(1.0); }, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
        {"double -0.1", [](Writer& w) { w.PutDouble(-0.1); }, {0xBF, 0xB9, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A}},
        {"flush pads with zeros", [](Writer& w) { w.PutBits(1, 1); w.FlushBits(); w.FlushBits(); }, {0x80}},
        {"size 0", [](Writer& w) { w.WriteExpandableSize(0); }, {0x00}},
        {"size 1 bit is one byte", [](Writer& w) { w.WriteExpandableSize(1); }, {0x01}},
        {"size 1,000 bits", [](Writer& w) { w.WriteExpandableSize(1000); }, {0x7D}},
        {"size 1,024 bits", [](Writer& w) { w.WriteExpandableSize(1024); }, {0x81, 0x00}},
        {"size 127 bytes", [](Writer& w) { w.WriteExpandableSize(Bits(127)); }, {0x7F}},
        {"size 128 bytes", [](Writer& w) { w.WriteExpandableSize(Bits(128)); }, {0x81, 0x00}},
        {"size 16,383 bytes", [](Writer& w) { w.WriteExpandableSize(Bits(16383)); }, {0xFF, 0x7F}},
        {"size 16,384 bytes", [](Writer& w) { w.WriteExpandableSize(Bits(16384)); }, {0x81, 0x80, 0x00}},
        {"size 2,097,151 bytes", [](Writer& w) { w.WriteExpandableSize(Bits(2097151)); }, {0xFF, 0xFF, 0x7F}},
        {"size 2,097,152 bytes", [](Writer& w) { w.WriteExpandableSize(Bits(2097152)); }, {0x81, 0x80, 0x80, 0x00}},
        {"size 2^28 - 1 bytes", [](Writer& w) { w.WriteExpandableSize(Bits((1 << 28) - 1)); },
         {0xFF, 0xFF, 0xFF, 0x7F}},
        {"size after one bit", [](Writer& w) { w.PutBits(1, 1); w.WriteExpandableSize(8); w.FlushBits(); },
         {0x80, 0x80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one writer, so each must start from an empty buffer on a byte boundary.
        writer->GetBitBuffer()->Reset();
        c.write(*writer);
        EXPECT_EQ(writer->Written(), c.bytes);
    }
    EXPECT_EQ(Log(), "");
}

// A width of 0 is a valid request that does nothing, while 65 and -1 are errors. INT32_MAX bits
// round up to 268,435,456 bytes, exactly 2^28 and so one more than fits.
TEST_F(BitWriterTest, RefusedWidthsAndSizesWriteNothing) {
    EXPECT_EQ(H(writer->PutBits(1, 0)), H(status::kOk));
    EXPECT_EQ(H(writer->PutBits(1, 65)), H(status::kBadArgument));
    EXPECT_EQ(H(writer->PutBits(1, -1)), H(status::kBadArgument));
    // 2^28 bytes and more do not fit the 28 size bits.
    EXPECT_EQ(H(writer->WriteExpandableSize(INT32_MAX)), H(status::kBadArgument));
    EXPECT_EQ(H(writer->WriteExpandableSize(-8)), H(status::kBadArgument));
    // Checked once at the end: had any refused call written part of its field, the bits would show
    // up here.
    EXPECT_EQ(writer->GetBitBuffer()->TotalBits(), 0);
    EXPECT_EQ(writer->GetBitBuffer()->PendingBits(), 0);
}

TEST_F(BitWriterTest, WritingWithoutABitBufferIsLoggedAndRefused) {
    // Close discards the bit buffer, which is the state that the calls below run into.
    ASSERT_EQ(H(writer->Close()), H(status::kOk));
    EXPECT_EQ(H(writer->PutBits(1, 1, "endFlag")), H(status::kWrongState));
    EXPECT_EQ(H(writer->PutFloat(1.0f)), H(status::kWrongState));
    EXPECT_EQ(H(writer->PutDouble(1.0)), H(status::kWrongState));
    // With no buffer there is nothing to pad, so flushing counts as success, unlike the writing
    // calls around it.
    EXPECT_TRUE(Succeeded(writer->FlushBits()));
    EXPECT_EQ(H(writer->WriteExpandableSize(8)), H(status::kWrongState));
    const std::uint64_t time = 0;
    EXPECT_EQ(H(writer->EmitAccessUnit(&time)), H(status::kWrongState));
    // The log is compared whole and in order, so adding or moving a call above changes the
    // expected text.
    EXPECT_EQ(Log(), AssertionLine("ACBaseCodecs.cpp", 682, "_bitBuffer") +
                         AssertionLine("ACBaseCodecs.cpp", 712, "_bitBuffer") +
                         AssertionLine("ACBaseCodecs.cpp", 739, "_bitBuffer") +
                         AssertionLine("ACBaseCodecs.cpp", 634, "_bitBuffer") +
                         AssertionLine("ACBaseCodecs.cpp", 682, "_bitBuffer"));
}

// Storage is needed when a byte is complete, so the first seven bits go in and the eighth fails.
// The write is therefore not all or nothing: repeating the whole field after the failure would
// duplicate seven bits. Adding just the missing 1 completes 0xFF.
TEST_F(BitWriterTest, AByteTheStorageCannotTakeIsReported) {
    FailNextAllocation();  // the storage's first block
    EXPECT_EQ(H(writer->PutBits(0xFF, 8)), H(status::kNoMemory));
    EXPECT_EQ(writer->GetBitBuffer()->PendingBits(), 7);  // the eighth bit was not taken
    EXPECT_EQ(writer->GetBitBuffer()->TotalBits(), 7);
    EXPECT_EQ(H(writer->PutBits(1, 1)), H(status::kOk));
    EXPECT_EQ(writer->Written(), Bytes{0xFF});
}

// Adds a sink as the writer's output, so that units emitted by EmitAccessUnit can be inspected.
class AccessUnitTest : public BitWriterTest {
protected:
    void SetUp() override {
        BitWriterTest::SetUp();
        sink = MakeRef<UnitSink>();
        ASSERT_EQ(H(writer->AddOutput(sink.get(), nullptr)), H(status::kOk));
    }
    void TearDown() override {
        // Drops the fixture's own reference; the writer's connection holds another until the
        // writer goes.
        sink.Reset();
        BitWriterTest::TearDown();
    }
    RefPtr<UnitSink> sink;
};

TEST_F(AccessUnitTest, PendingBitsBecomeOnePaddedSyncUnit) {
    // Wider than 32 bits, so a time cut short on its way to the unit would be noticed.
    const std::uint64_t time = 0x1'0000'0040ull;
    writer->PutBits(5, 3);
    EXPECT_EQ(H(writer->EmitAccessUnit(&time)), H(status::kOk));
    ASSERT_EQ(sink->units.size(), 1u);
    // 101 padded with five zeros is 1010 0000, or 0xA0; emitting flushes the open byte itself. The
    // one time passed in serves as both composition and decoding time.
    EXPECT_EQ(sink->units[0], Bytes{0xA0});
    EXPECT_EQ(sink->times[0], std::make_pair(time, time));
    EXPECT_EQ(sink->flags[0], kMediaBufferSync);

    // An empty buffer is not an error, but it produces no unit either.
    EXPECT_EQ(H(writer->EmitAccessUnit(&time)), H(status::kOk));  // nothing left
    EXPECT_EQ(sink->units.size(), 1u);

    writer->PutBits(0xBEEF, 16);
    writer->PutBits(1, 1);
    EXPECT_EQ(H(writer->EmitAccessUnit(&time)), H(status::kOk));
    ASSERT_EQ(sink->units.size(), 2u);
    EXPECT_EQ(sink->units[1], (Bytes{0xBE, 0xEF, 0x80}));
}

// A failed delivery does not keep the bits for another try: the caller gets the sink's status, and
// the next unit starts empty.
TEST_F(AccessUnitTest, TheDeliveryWordIsReturnedAndTheBufferResetRegardless) {
    sink->answer = status::kFileNotOpen;
    writer->PutBits(0xAB, 8);
    const std::uint64_t time = 5;
    EXPECT_EQ(H(writer->EmitAccessUnit(&time)), H(status::kFileNotOpen));
    EXPECT_EQ(writer->GetBitBuffer()->BytesWritten(), 0);
    EXPECT_EQ(writer->GetBitBuffer()->TotalBits(), 0);
}

// The unit object is made before the buffer is flushed or reset. That order leaves the three bits
// unpadded after a failure, so the same call can simply be repeated.
TEST_F(AccessUnitTest, NoUnitObjectLeavesTheBitsInPlace) {
    writer->PutBits(5, 3);
    const std::uint64_t time = 5;
    FailNextAllocation();
    EXPECT_EQ(H(writer->EmitAccessUnit(&time)), H(status::kNoMemory));
    EXPECT_EQ(writer->GetBitBuffer()->PendingBits(), 3);
    EXPECT_TRUE(sink->units.empty());
    EXPECT_EQ(H(writer->EmitAccessUnit(&time)), H(status::kOk));
    EXPECT_EQ(sink->units.size(), 1u);
}

// The callback closes the writer in the middle of EmitAccessUnit, so the bit buffer may be gone
// when delivery returns. Any code after the delivery has to allow for that.
TEST_F(AccessUnitTest, AReceiverMayCloseTheWriter) {
    sink->onReceive = [this] { writer->Close(); };
    writer->PutBits(1, 8);
    const std::uint64_t time = 1;
    EXPECT_EQ(H(writer->EmitAccessUnit(&time)), H(status::kOk));
    EXPECT_EQ(sink->units[0], Bytes{0x01});
    EXPECT_EQ(writer->GetBitBuffer(), nullptr);
}

TEST_F(BitWriterTest, TheReaderInvertsTheWriter) {
    // Pairs on either side of the points where the size field grows by a byte, plus zero, one and
    // the largest size that fits.
    const std::int64_t sizes[] = {0, 1, 127, 128, 16383, 16384, 2097151, 2097152, (1 << 28) - 1};
    for (const std::int64_t bytes : sizes) {
        SCOPED_TRACE(bytes);
        writer->GetBitBuffer()->Reset();
        ASSERT_EQ(H(writer->WriteExpandableSize(Bits(bytes))), H(status::kOk));
        writer->PutBits(0x5, 3);
        writer->PutFloat(-2.5f);
        writer->FlushBits();
        const Bytes written = writer->Written();

        RefPtr<BitBuffer> source = MakeRef<BitBuffer>();
        ASSERT_EQ(H(source->LoadBytes(written.data(), static_cast<std::int32_t>(written.size()))), H(status::kOk));
        RefPtr<BitReader> reader = MakeRef<BitReader>(source.get());
        std::int32_t fieldBits = 0;
        EXPECT_EQ(reader->ReadExpandableSize(&fieldBits), Bits(bytes));
        // Behind the size field come 3 + 32 = 35 bits, flushed to 40, which makes the 5 bytes
        // subtracted here. For 128 bytes the total is 7, leaving a size field of 2 bytes or 16
        // bits.
        EXPECT_EQ(fieldBits, 8 * static_cast<std::int32_t>(written.size() - 5));
        EXPECT_EQ(reader->GetBits(3, "x"), 5u);
        EXPECT_EQ(reader->GetFloat("f"), -2.5f);
        // Align reports the bits it skipped, the five zeros that the flush added. After them the
        // source is used up, so SkipBytes has nothing to skip.
        EXPECT_EQ(reader->Align(), 5);
        EXPECT_EQ(reader->SkipBytes(10), 0);
    }
    // A reader without a source returns zero and logs an assertion. As that is the sole entry
    // expected, the reads above, including the skip at the end, must have logged nothing.
    RefPtr<BitReader> detached = MakeRef<BitReader>();
    EXPECT_EQ(detached->GetBits(8, "x"), 0u);
    EXPECT_EQ(Log(), AssertionLine("ACBaseCodecs.cpp", 925, "_bufferObj"));
}

}  // namespace

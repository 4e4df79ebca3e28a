// Reference-counted objects, buffers and media buffers, and the assertion path.
#include <cstring>
#include <functional>

#include "framework_test.h"

namespace {

// Counts its destructions.
class Tracked : public RefObject {
public:
    // The counter belongs to the test and must outlive the object, since the destructor writes
    // through this pointer.
    explicit Tracked(int* destroyed) : _destroyed(destroyed) {}
    ~Tracked() override { ++*_destroyed; }

private:
    int* _destroyed;
};

using RefObjectTest = FrameworkTest;
using BufferTest = FrameworkTest;
using AssertionTest = FrameworkTest;

// A new object has no holder yet, so whoever keeps it must call AddRef first. Release destroys
// when the count goes from 1 to 0; with two references, the first Release only lowers it to 1.
TEST_F(RefObjectTest, CountStartsAtZeroAndTheLastReleaseDestroys) {
    int destroyed = 0;
    Tracked* a = new Tracked(&destroyed);
    EXPECT_EQ(a->RefCount(), 0);
    a->AddRef();
    a->Release();
    EXPECT_EQ(destroyed, 1);

    Tracked* b = new Tracked(&destroyed);
    b->AddRef();
    b->AddRef();
    b->Release();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(b->RefCount(), 1);
    b->Release();
    EXPECT_EQ(destroyed, 2);
}

// Destruction is tied to the step from 1 to 0. An object on the stack that nobody referenced goes
// from 0 to -1 instead, and is then destroyed once, by the end of its block.
TEST_F(RefObjectTest, AnEmbeddedObjectIsNeverDestroyedByARelease) {
    int destroyed = 0;
    {
        Tracked onStack(&destroyed);
        onStack.Release();  // count 0: only decrements
        EXPECT_EQ(onStack.RefCount(), -1);
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);
}

TEST_F(RefObjectTest, ReplacingAHeldPointerWithItselfChangesNothing) {
    int destroyed = 0;
    Tracked* held = nullptr;
    ReplaceRef(held, new Tracked(&destroyed));
    ASSERT_EQ(held->RefCount(), 1);
    // With a count of 1, releasing the old pointer before taking the new one would destroy the
    // object that is about to be kept.
    ReplaceRef(held, held);
    EXPECT_EQ(held->RefCount(), 1);
    EXPECT_EQ(destroyed, 0);
    ReplaceRef(held, new Tracked(&destroyed));
    EXPECT_EQ(destroyed, 1);
    // ReleaseRef also sets the pointer to null, so it cannot be released a second time through
    // this variable.
    ReleaseRef(held);
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(held, nullptr);
}

TEST_F(RefObjectTest, ObjectsLiveInEngineMemorySoFailuresAndLeaksShow) {
    const std::int64_t before = zv4e_test_LiveBlocks();
    RefPtr<Buffer> buffer = MakeRef<Buffer>();
    EXPECT_EQ(zv4e_test_LiveBlocks(), before + 1);
    buffer.Reset();
    EXPECT_EQ(zv4e_test_LiveBlocks(), before);

    // When the object cannot be allocated, MakeRef gives an empty pointer and does not throw, so
    // callers have to test the result before using it.
    FailNextAllocation();
    EXPECT_FALSE(MakeRef<Buffer>());
}

// Two buffers wrap the same block in turn. The first leaves it alone when destroyed; the second
// has been told to own it and frees it together with itself. Setting ownership on both would free
// the block twice.
TEST_F(BufferTest, AViewDoesNotFreeItsMemoryUntilItOwnsIt) {
    auto* block = static_cast<std::uint8_t*>(os_mem_Alloc(32));
    const std::int64_t withBlock = zv4e_test_LiveBlocks();
    {
        RefPtr<Buffer> view = MakeRef<Buffer>(block, 32);
        // Wrapping memory sets the size but not the length: the bytes count as unused until
        // SetLength or Set says otherwise.
        EXPECT_EQ(view->Length(), 0);
        EXPECT_EQ(view->AllocSize(), 32);
    }
    EXPECT_EQ(zv4e_test_LiveBlocks(), withBlock);
    {
        RefPtr<Buffer> owner = MakeRef<Buffer>(block, 32);
        owner->SetOwnsData(1);
    }
    EXPECT_EQ(zv4e_test_LiveBlocks(), withBlock - 1);
}

TEST_F(BufferTest, ALengthBeyondTheStorageIsLoggedOncePerCallAndCut) {
    std::uint8_t bytes[8] = {};
    RefPtr<Buffer> buffer = MakeRef<Buffer>(bytes, 8);
    buffer->SetLength(8);
    EXPECT_EQ(Log(), "");
    // Each call beyond the 8 bytes logs its own line and still sets the length, cut to 8. A
    // negative length becomes 0.
    buffer->SetLength(9);
    buffer->SetLength(100);
    const std::string line = AssertionLine("BufferObjects.cpp", 102, "l <= _alloc_size");
    EXPECT_EQ(Log(), line + line);
    EXPECT_EQ(buffer->Length(), 8);  // a reader of Length() bytes stays inside
    buffer->SetLength(-5);
    EXPECT_EQ(buffer->Length(), 0);
}

TEST_F(BufferTest, SetPointsTheBufferAtMemoryWithinItsSize) {
    std::uint8_t bytes[4] = {};
    RefPtr<Buffer> buffer = MakeRef<Buffer>();
    buffer->Set(bytes, 4, 3);
    EXPECT_EQ(buffer->Data(), bytes);
    EXPECT_EQ(buffer->Length(), 3);
    buffer->Set(bytes, 4, 10);
    EXPECT_EQ(buffer->Length(), 4);
    // Without memory the given size and length are both ignored, so neither can promise bytes that
    // are not there.
    buffer->Set(nullptr, 16, 16);  // no memory, no bytes to read
    EXPECT_EQ(buffer->AllocSize(), 0);
    EXPECT_EQ(buffer->Length(), 0);
}

TEST_F(BufferTest, MediaBufferFlagsAndTimes) {
    RefPtr<MediaBuffer> unit = MakeRef<MediaBuffer>(1u);
    EXPECT_EQ(H(unit->ClearFlags(1)), H(status::kOk));
    EXPECT_EQ(unit->GetFlags(), 0u);

    unit->SetTimes(40, 33);
    // A null source is accepted and leaves both times as they were.
    unit->CopyTimes(nullptr);
    EXPECT_EQ(unit->_composition_time, 40u);
    EXPECT_EQ(unit->_decoding_time, 33u);

    RefPtr<MediaBuffer> other = MakeRef<MediaBuffer>(0u);
    other->CopyTimes(unit.get());
    EXPECT_EQ(other->_composition_time, 40u);
    EXPECT_EQ(other->_decoding_time, 33u);
}

using EngineMemoryTest = FrameworkTest;

TEST_F(EngineMemoryTest, AllocResizeCopySetFree) {
    const std::int64_t live = zv4e_test_LiveBlocks();
    EXPECT_EQ(os_mem_Alloc(-1), nullptr);
    auto* zeroed = static_cast<std::uint8_t*>(os_mem_AllocClear(64));
    ASSERT_NE(zeroed, nullptr);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(zeroed[i], 0) << i;

    // Only the first four bytes may change; byte 4 is still 0 from AllocClear.
    os_mem_Set(zeroed, 0x1AB, 4);  // the low byte of the value
    EXPECT_EQ(zeroed[0], 0xAB);
    EXPECT_EQ(zeroed[3], 0xAB);
    EXPECT_EQ(zeroed[4], 0);
    for (int i = 0; i < 8; ++i) zeroed[i] = static_cast<std::uint8_t>(i);
    // A plain forward copy would read bytes it had just overwritten and give 0 1 0 1 0 1 0 1. The
    // expected bytes hold only if the overlap is handled.
    os_mem_Copy(zeroed + 2, zeroed, 6);  // overlapping: as memmove
    const std::uint8_t moved[] = {0, 1, 0, 1, 2, 3, 4, 5};
    EXPECT_EQ(std::memcmp(zeroed, moved, sizeof moved), 0);

    // After a successful resize only the new pointer may be used, as the block can have moved; its
    // contents move with it.
    auto* grown = static_cast<std::uint8_t*>(os_mem_Resize(zeroed, 4096));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(std::memcmp(grown, moved, sizeof moved), 0);
    FailNextAllocation();
    // A failed resize neither frees nor changes the old block, so the caller still owns it.
    // Overwriting the only pointer with this result would leak it.
    EXPECT_EQ(os_mem_Resize(grown, 8192), nullptr);  // the block is kept
    EXPECT_EQ(std::memcmp(grown, moved, sizeof moved), 0);
    EXPECT_EQ(zv4e_test_LiveBlocks(), live + 1);
    os_mem_Free(grown);
    // Freeing null is allowed and does nothing.
    os_mem_Free(nullptr);

    void* fresh = os_mem_Resize(nullptr, 16);  // a null block allocates
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(zv4e_test_LiveBlocks(), live + 1);
    os_mem_Free(fresh);
    EXPECT_EQ(zv4e_test_LiveBlocks(), live);
}

// An assertion prints when its level byte is not below the threshold and os_log_Message then
// answers with something other than 0. Equal values print, as the first case shows. Whether it
// prints or not, the length is still cut from 3 to 2, so callers may not rely on logging for the
// correction.
TEST_F(AssertionTest, TheLevelTableDecidesAndTheResultStaysTheSame) {
    struct Case {
        std::int8_t tableByte, threshold;
        std::int32_t messageAnswer;
        bool printed;
    } cases[] = {
        {0, 0, 1, true},
        {5, 4, 1, true},
        {3, 4, 1, false},
        {-1, 0, 1, false},  // signed comparison: 0xFF is below 0
        {0, -128, 1, true},
        {0, 0, 0, false},  // os_log_Message says not to print
    };
    std::uint8_t bytes[2] = {};
    for (const Case& c : cases) {
        // The casts make the trace show numbers; a std::int8_t would be streamed as a character.
        SCOPED_TRACE(testing::Message() << int(c.tableByte) << " vs " << int(c.threshold));
        zv4e_test_ClearLog();
        zv4e_test_SetLogLevel(c.tableByte, c.threshold);
        zv4e_test_SetMessageAnswer(c.messageAnswer);
        RefPtr<Buffer> buffer = MakeRef<Buffer>(bytes, 2);
        buffer->SetLength(3);
        EXPECT_EQ(buffer->Length(), 2);
        EXPECT_EQ(Log(), c.printed ? AssertionLine("BufferObjects.cpp", 102, "l <= _alloc_size") : "");
    }
}

TEST_F(AssertionTest, EveryCheckStartsItsMessageWithTheOneCode) {
    std::uint8_t bytes[1] = {};
    RefPtr<Buffer> buffer = MakeRef<Buffer>(bytes, 1);
    ACSList<std::int32_t> empty;
    const std::function<void()> failingChecks[] = {
        [&] { buffer->SetLength(2); },
        [&] { empty.Head(); },
    };
    for (const auto& check : failingChecks) {
        // Replaces the last code with 1, so that a code left by the check before cannot make the
        // expectation pass. It is repeated ahead of each run of a check for the same reason.
        os_log_Message(1, 1, "reset");
        zv4e_test_SetMessageAnswer(0);  // the code is given even when nothing is printed
        check();
        EXPECT_EQ(zv4e_test_LastMessageCode(), 0xC0038006u);
        zv4e_test_SetMessageAnswer(1);
        os_log_Message(1, 1, "reset");
        check();
        EXPECT_EQ(zv4e_test_LastMessageCode(), 0xC0038006u);
    }
    // The level is now tested before any message begins, so the last code stays at the 1 from the
    // reset, whereas an answer of 0 above still recorded the check's code.
    zv4e_test_SetLogLevel(-1, 0);  // below the threshold: no message is started
    os_log_Message(1, 1, "reset");
    buffer->SetLength(2);
    EXPECT_EQ(zv4e_test_LastMessageCode(), 1u);
    zv4e_test_ClearLog();
}

TEST_F(AssertionTest, FailureWordsPassUpUnchanged) {
    // 0x8008 from the array three calls down reaches the component's caller.
    struct NullSink : SinkInterface {
        Status Receive(const ConnectionRecord*) override { return status::kOk; }
    };
    // Supplies just the overrides needed to create an object; the behaviour under test is
    // AddOutput, which comes from the base.
    struct Component : CodecComponent {
        Status Open(Buffer*) override { return status::kOk; }
        Status Close() override { return status::kOk; }
        std::int32_t IsOpen() override { return 1; }
        Status Process(Buffer*) override { return status::kOk; }
    };
    Component* raw = nullptr;
    ASSERT_EQ(H(CreateCodec(&raw)), H(status::kOk));
    // The RefPtr takes over the raw pointer, so the component goes when the test ends; a reference
    // left over would show in the fixture's count of live blocks.
    RefPtr<Component> component = RefPtr<Component>::Adopt(raw);
    RefPtr<NullSink> sink = MakeRef<NullSink>();
    zv4e_test_FailAllocations(2, 1);  // the connection is made, the array cannot grow
    EXPECT_EQ(H(component->AddOutput(sink.get(), nullptr)), H(status::kNoMemory));
    EXPECT_EQ(component->OutputCount(), 0);
    // Only the test's own reference remains, so the connection made before the failure no longer
    // holds the sink.
    EXPECT_EQ(sink->RefCount(), 1);
}

}  // namespace

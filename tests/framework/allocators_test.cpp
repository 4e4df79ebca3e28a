// Buffer allocators: property rounding, the status table, failures while
// committing, buffers still out when the block goes.
#include <cstdint>
#include <set>

#include "framework_test.h"

namespace {

// Fixture that gives each test a newly made, unconfigured PlainBufferAllocator. Most tests follow
// the order the allocator insists on: properties first, then Commit, then GetBuffer and
// ReleaseBuffer, then Decommit.
class AllocatorTest : public FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        allocator = MakeRef<PlainBufferAllocator>();
    }
    // The allocator goes before the base fixture is torn down, so whatever its destruction logs or
    // frees happens while the test environment is still up.
    void TearDown() override {
        allocator.Reset();
        FrameworkTest::TearDown();
    }
    // Drops the adjusted properties and hands back just the status, for tests that do not care
    // about rounding.
    Status Configure(AllocatorProperties p) {
        AllocatorProperties actual;
        return allocator->SetProperties(&p, &actual);
    }
    RefPtr<PlainBufferAllocator> allocator;
};

// Size plus prefix is rounded up to a multiple of the alignment, and the prefix is then taken off
// again. For {2, 10, 16, 4}: 10 + 4 = 14, rounded to 16, less 4 gives 12. For {3, 1, 8, 3}: 1 + 3
// = 4, rounded to 8, less 3 gives 5. An alignment of zero or below is refused, and so is
// INT32_MAX, whose rounded size would no longer fit in 32 bits.
TEST_F(AllocatorTest, SetPropertiesRoundsTheStrideToTheAlignment) {
    const AllocatorProperties& fresh = allocator->Properties();  // the defaults
    EXPECT_EQ(fresh.count, 2);
    EXPECT_EQ(fresh.size, 0x40000);
    EXPECT_EQ(fresh.alignment, 16);
    EXPECT_EQ(fresh.prefix, 0);
    struct Case {
        AllocatorProperties requested;
        Status status;
        std::int32_t size;
    } cases[] = {
        {{2, 10, 16, 4}, status::kOk, 12},
        {{2, 10, 1, 0}, status::kOk, 10},  // alignment 1: the size as requested
        {{2, 0x40000, 16, 0}, status::kOk, 0x40000},
        {{3, 1, 8, 3}, status::kOk, 5},
        {{2, 10, 0, 0}, status::kBadProperties, 0},
        {{2, 10, -16, 0}, status::kBadProperties, 0},
        {{2, INT32_MAX, 16, 0}, status::kBadProperties, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.requested.size << " align " << c.requested.alignment);
        AllocatorProperties actual{};
        EXPECT_EQ(H(allocator->SetProperties(&c.requested, &actual)), H(c.status));
        // A refused request has no adjusted size to compare, so the 0 in those rows is a filler
        // that is not checked.
        if (c.status == status::kOk) {
            EXPECT_EQ(actual.size, c.size);
            EXPECT_EQ(allocator->Properties().size, c.size);
            EXPECT_EQ(actual.count, c.requested.count);
            EXPECT_EQ(actual.prefix, c.requested.prefix);
        }
    }
}

// One allocator is walked through its whole life, so each step depends on the state left by the
// one before; reordering calls changes the expected words.
TEST_F(AllocatorTest, StatusTable) {
    Buffer* first = nullptr;
    Buffer* second = nullptr;
    // Starts as a non-null dummy, so the later null check proves that GetBuffer itself cleared the
    // pointer.
    Buffer* none = reinterpret_cast<Buffer*>(1);
    ASSERT_EQ(H(Configure({2, 64, 16, 0})), H(status::kOk));
    EXPECT_EQ(H(allocator->GetBuffer(&first)), H(status::kAllocatorNotCommitted));
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(H(allocator->Decommit()), H(status::kNotCommitted));

    EXPECT_EQ(H(allocator->Commit()), H(status::kOk));
    EXPECT_EQ(H(allocator->Commit()), H(status::kAlreadyDone));
    // Properties are frozen while committed, even when the new ones equal the old.
    EXPECT_EQ(H(Configure({2, 64, 16, 0})), H(status::kAllocatorCommitted));

    EXPECT_EQ(H(allocator->GetBuffer(&first)), H(status::kOk));
    EXPECT_EQ(H(allocator->GetBuffer(&second)), H(status::kOk));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(H(allocator->GetBuffer(&none)), H(status::kOk));
    EXPECT_EQ(none, nullptr);  // empty free list: no error

    // Given back at the tail, handed out again in turn.
    EXPECT_EQ(H(allocator->ReleaseBuffer(first)), H(status::kOk));
    EXPECT_EQ(H(allocator->ReleaseBuffer(first)), H(status::kWrongState));  // twice
    RefPtr<Buffer> foreign = MakeRef<Buffer>();
    // A buffer the allocator did not make is told apart from one of its own that is already back:
    // the first is a bad argument, the second a wrong state. Null counts as a wrong state too.
    EXPECT_EQ(H(allocator->ReleaseBuffer(foreign.get())), H(status::kBadArgument));
    EXPECT_EQ(H(allocator->ReleaseBuffer(nullptr)), H(status::kWrongState));
    Buffer* again = nullptr;
    EXPECT_EQ(H(allocator->GetBuffer(&again)), H(status::kOk));
    EXPECT_EQ(again, first);

    // Decommit succeeds although both buffers are out. The block has to outlive it until they come
    // back, which is why new properties and a new Commit are refused below.
    EXPECT_EQ(H(allocator->Decommit()), H(status::kOk));
    EXPECT_EQ(H(allocator->Decommit()), H(status::kNotCommitted));
    EXPECT_EQ(H(Configure({2, 64, 16, 0})), H(status::kBuffersOut));
    // Committing again would free the block under the buffers still out.
    EXPECT_EQ(H(allocator->Commit()), H(status::kBuffersOut));
    // Index 63 is the last byte of a 64-byte buffer, so the write reaches the far end of its slot.
    first->Data()[63] = 0x5A;  // still valid memory
    second->Data()[0] = 0xA5;

    // Buffers are still accepted after Decommit. Once the second is back, the allocator can be
    // configured afresh, here with another count and size.
    EXPECT_EQ(H(allocator->ReleaseBuffer(first)), H(status::kOk));
    EXPECT_EQ(H(allocator->ReleaseBuffer(second)), H(status::kOk));
    EXPECT_EQ(H(Configure({3, 32, 16, 0})), H(status::kOk));
    EXPECT_EQ(H(allocator->Commit()), H(status::kOk));
    EXPECT_EQ(allocator->FreeBuffers(), 3);
    EXPECT_EQ(Log(), "");
}

// SetProperties lets a zero count, a zero size and a negative prefix through; Commit is where they
// are caught. The failed Commit leaves the allocator uncommitted, which is what allows the next
// Configure in the loop to succeed.
TEST_F(AllocatorTest, BadPropertiesAtCommit) {
    const AllocatorProperties bad[] = {{0, 64, 16, 0}, {2, 0, 16, 0}, {2, 64, 16, -1}};
    for (const AllocatorProperties& p : bad) {
        ASSERT_EQ(H(Configure(p)), H(status::kOk));
        EXPECT_EQ(H(allocator->Commit()), H(status::kBadProperties));
        EXPECT_FALSE(allocator->IsCommitted());
    }
}

TEST_F(AllocatorTest, BuffersAreAlignedAndCarvedInStrides) {
    ASSERT_EQ(H(Configure({5, 10, 16, 4})), H(status::kOk));
    ASSERT_EQ(H(allocator->Commit()), H(status::kOk));
    // The set sorts the addresses and drops duplicates, so the checks below do not depend on the
    // order in which buffers are handed out.
    std::set<std::uintptr_t> starts;
    for (int i = 0; i < 5; ++i) {
        Buffer* b = nullptr;
        ASSERT_EQ(H(allocator->GetBuffer(&b)), H(status::kOk));
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b->Data()) % 16, 0u);
        EXPECT_EQ(b->AllocSize(), 12);
        // The bytes belong to the allocator's block, so a buffer must not free them itself.
        EXPECT_EQ(b->OwnsData(), 0);
        starts.insert(reinterpret_cast<std::uintptr_t>(b->Data()));
    }
    ASSERT_EQ(starts.size(), 5u);
    // Size 12 plus prefix 4 makes a stride of 16, and five buffers span four strides from first
    // start to last: 64 bytes.
    EXPECT_EQ(*starts.rbegin() - *starts.begin(), 4u * 16u);
    // Leaving buffers out at destruction is reported.
    allocator.Reset();
    // The expected text pins the assertion's position and wording in the source, so an edit that
    // moves it there has to be matched here.
    EXPECT_EQ(Log(), AssertionLine("Allocators.cpp", 279, "_n_allocated_buffers == _free_list.Count ()"));
}

// Alignment 1 keeps the size at 100. The dynamic_cast proves that the buffers really are
// MediaBuffer objects behind the Buffer pointer.
TEST_F(AllocatorTest, MediaAllocatorMakesSyncMediaBuffers) {
    RefPtr<MediaBufferAllocator> media = MakeRef<MediaBufferAllocator>();
    AllocatorProperties p{2, 100, 1, 0}, actual;
    ASSERT_EQ(H(media->SetProperties(&p, &actual)), H(status::kOk));
    ASSERT_EQ(H(media->Commit()), H(status::kOk));
    Buffer* b = nullptr;
    ASSERT_EQ(H(media->GetBuffer(&b)), H(status::kOk));
    auto* unit = dynamic_cast<MediaBuffer*>(b);
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->GetFlags(), kMediaBufferSync);
    EXPECT_EQ(b->AllocSize(), 100);
    EXPECT_EQ(H(media->ReleaseBuffer(b)), H(status::kOk));
}

TEST_F(AllocatorTest, CommitUnderInjectedFailures) {
    // Allocation order of a commit of two buffers: block, then per buffer the
    // object, the bookkeeping slot, the free-list node.
    const Status expected[] = {status::kNoMemory,       status::kNoBufferObject, status::kNoMemory,
                               status::kNoMemory,       status::kNoBufferObject, status::kNoMemory};
    ASSERT_EQ(H(Configure({2, 64, 16, 0})), H(status::kOk));
    // Taken after Configure and before the first Commit, so it is the level that each failed
    // Commit has to return to.
    const std::int64_t idle = zv4e_test_LiveBlocks();
    for (int n = 1; n <= 6; ++n) {
        SCOPED_TRACE(n);
        zv4e_test_FailAllocations(n, 1);
        const Status s = allocator->Commit();
        // Disarmed before the checks, so that nothing they allocate can be made to fail.
        zv4e_test_FailAllocations(0, 0);
        EXPECT_EQ(H(s), H(expected[n - 1]));
        EXPECT_FALSE(allocator->IsCommitted());
        EXPECT_EQ(allocator->AllocatedBuffers(), 0);
        EXPECT_EQ(zv4e_test_LiveBlocks(), idle);  // no block, no buffer left behind
    }
    // With the seventh allocation set to fail, Commit still succeeds, so two buffers need no more
    // than the six listed. Success here also shows that six failed attempts left the allocator
    // usable.
    zv4e_test_FailAllocations(7, 1);
    EXPECT_EQ(H(allocator->Commit()), H(status::kOk));
}

TEST_F(AllocatorTest, ABufferStillOutWhenTheBlockGoesPointsAtNothing) {
    ASSERT_EQ(H(Configure({2, 64, 16, 0})), H(status::kOk));
    ASSERT_EQ(H(allocator->Commit()), H(status::kOk));
    Buffer* out = nullptr;
    ASSERT_EQ(H(allocator->GetBuffer(&out)), H(status::kOk));
    RefPtr<Buffer> kept(out);  // the holder's own reference
    // Destroying the allocator frees the block but not the buffer object, which the extra
    // reference keeps alive. The object is cut loose from the block, so its holder sees null and
    // size 0 instead of a dangling address, and the count of 1 shows that the allocator's own
    // reference is gone.
    allocator.Reset();
    EXPECT_EQ(kept->Data(), nullptr);
    EXPECT_EQ(kept->AllocSize(), 0);
    EXPECT_EQ(kept->RefCount(), 1);
}

}  // namespace

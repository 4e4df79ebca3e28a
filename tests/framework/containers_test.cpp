// ACTLArray, ACSList, the integer-keyed maps and ACString, also while the
// engine library's allocator fails.
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "framework_test.h"

namespace {

using ArrayTest = FrameworkTest;
using ListTest = FrameworkTest;
using MapTest = FrameworkTest;
using StringTest = FrameworkTest;

// Copies the range from begin() to end() into a vector, so one comparison covers both the count
// and the order of the elements, and a failed expectation prints both sides.
template <class T>
std::vector<T> Elements(const ACTLArray<T>& a) {
    return std::vector<T>(a.begin(), a.end());
}

// Uses the untyped base so that an element can be a single byte and the capacities read as byte
// counts. Growth takes the larger of two sizes: the old capacity plus its step, or the bytes
// needed. From 100 bytes the step is 25, so a need of 104 gives 125. From 16 bytes the step is the
// minimum of 16, but 32 falls short of a need of 1000, so 1000 it is.
TEST_F(ArrayTest, GrowthByAQuarterAtLeastSixteenBytesOrExactlyTheNeed) {
    struct Case {
        std::int32_t elementSize, firstIndex, secondIndex, firstCapacity, secondCapacity;
    } cases[] = {
        {4, 0, 0, 16, 16},     // an empty array grown to index 0: step 16
        {1, 99, 103, 100, 125},  // 100 bytes grown to 104: step 25
        {1, 15, 999, 16, 1000},  // a need beyond the step is met exactly
    };
    for (const Case& c : cases) {
        ACTLArrayBase a(c.elementSize);
        ASSERT_EQ(H(a.EnsureIndex(c.firstIndex)), H(status::kOk));
        EXPECT_EQ(a.CapacityBytes(), c.firstCapacity);
        ASSERT_EQ(H(a.EnsureIndex(c.secondIndex)), H(status::kOk));
        EXPECT_EQ(a.CapacityBytes(), c.secondCapacity);
        // EnsureIndex raises the count as well as the storage: reaching index 103 makes 104
        // elements. Asking for index 0 twice leaves one element and the capacity at 16.
        EXPECT_EQ(a.Count(), c.secondIndex + 1);
    }
}

TEST_F(ArrayTest, InsertAndRemove) {
    ACTLArray<std::int32_t> a;
    ASSERT_EQ(H(a.Append(0xA)), H(status::kOk));
    ASSERT_EQ(H(a.Append(0xB)), H(status::kOk));
    // Without a value, InsertAt opens a zero element and moves the others up.
    ASSERT_EQ(H(a.InsertAt(0)), H(status::kOk));
    EXPECT_EQ(Elements(a), (std::vector<std::int32_t>{0, 0xA, 0xB}));
    // Both removals name index 0, because the later elements move down each time: first the 0
    // goes, then 0xA.
    ASSERT_EQ(H(a.RemoveAt(0)), H(status::kOk));
    ASSERT_EQ(H(a.RemoveAt(0)), H(status::kOk));
    EXPECT_EQ(Elements(a), (std::vector<std::int32_t>{0xB}));

    EXPECT_EQ(H(a.InsertAt(2)), H(status::kBadArgument));  // beyond the count
    EXPECT_EQ(H(a.InsertAt(-1)), H(status::kBadArgument));
    // With one element left, index 1 is the count and so no element to remove; refused calls must
    // leave the contents alone, as the comparison below shows.
    EXPECT_EQ(H(a.RemoveAt(1)), H(status::kBadArgument));
    EXPECT_EQ(H(a.RemoveAt(-1)), H(status::kBadArgument));
    EXPECT_EQ(Elements(a), (std::vector<std::int32_t>{0xB}));
}

TEST_F(ArrayTest, ReadsOutsideTheElementsAreLoggedAndAnswerZero) {
    ACTLArray<std::int32_t> a;
    a.Append(7);
    a.Append(8);
    EXPECT_EQ(a.Get(1), 8);
    EXPECT_EQ(Log(), "");
    EXPECT_EQ(a.Get(2), 0);  // the count itself is already past the end
    EXPECT_EQ(a.Get(-1), 0);
    // The file name, number and condition are compared as literal text, so a change to what the
    // check prints must be matched here. Both bad reads go through the same check, hence the line
    // twice.
    const std::string read = AssertionLine("ACTL.h", 204, "i <= GetLength ()");
    EXPECT_EQ(Log(), read + read);

    // The captured log keeps growing until it is cleared; clearing it here lets the write checks
    // be compared alone.
    zv4e_test_ClearLog();
    a.At(5) = 99;  // lands in scratch, not past the storage
    // At and Set share one check and so print the same line, but Set also reports the refusal
    // through its status, while At can only hand back a reference.
    EXPECT_EQ(H(a.Set(2, 1)), H(status::kBadArgument));
    const std::string write = AssertionLine("ACTL.h", 439, "i <= GetLength ()");
    EXPECT_EQ(Log(), write + write);
    EXPECT_EQ(Elements(a), (std::vector<std::int32_t>{7, 8}));
}

// The array holds plain pointers and takes no reference by itself. AddReference supplies the
// array's share, making 1 + 1 = 2, and RemoveAndRelease gives that share back as it removes the
// element.
TEST_F(ArrayTest, RemoveAndReleaseOfObjectPointers) {
    ACTLArray<Buffer*> a;
    RefPtr<Buffer> kept = MakeRef<Buffer>();
    a.Append(AddReference(kept.get()));
    EXPECT_EQ(kept->RefCount(), 2);
    // With one element, index 2 is beyond the count and is logged, and nothing is removed or
    // released.
    a.RemoveAndRelease(2);
    EXPECT_EQ(Log(), AssertionLine("ACTL.h", 405, "i <= GetLength ()"));
    a.RemoveAndRelease(1);  // the count: nothing, no log
    EXPECT_EQ(a.Count(), 1);
    a.RemoveAndRelease(0);
    EXPECT_EQ(a.Count(), 0);
    // The reference in kept is still there, so the buffer outlives its removal and its count can
    // be read.
    EXPECT_EQ(kept->RefCount(), 1);
}

TEST_F(ArrayTest, AFailedGrowthIsReportedAndChangesNothing) {
    ACTLArray<std::int32_t> a;
    for (int i = 0; i < 4; ++i) a.Append(i);  // 16 bytes: full
    FailNextAllocation();
    // Index 1 lies in the middle, so an insert that moved elements before it had its storage would
    // show up as a changed order in the next comparison.
    EXPECT_EQ(H(a.InsertAt(1, 42)), H(status::kNoMemory));
    EXPECT_EQ(Elements(a), (std::vector<std::int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(a.CapacityBytes(), 16);
}

// Each round lets a different allocation fail once, so that growth breaks at another size, and
// compares the array with a vector that takes over the accepted inserts alone. The loop carries on
// after the failure, which shows that a refused insert leaves the array usable.
TEST_F(ArrayTest, MatchesAModelWhicheverAllocationFails) {
    for (int n = 1; n <= 8; ++n) {
        SCOPED_TRACE(n);
        ACTLArray<std::int32_t> a;
        std::vector<std::int32_t> model;
        zv4e_test_FailAllocations(n, 1);
        for (int i = 0; i < 60; ++i) {
            // Every third insert goes to the front and the others to the middle, so elements have
            // to be moved up in nearly every step. On the empty array both give index 0, which
            // equals the count and is accepted.
            const std::int32_t at = i % 3 == 0 ? 0 : static_cast<std::int32_t>(model.size() / 2);
            const Status s = a.InsertAt(at, i);
            ASSERT_TRUE(s == status::kOk || s == status::kNoMemory);
            if (s == status::kOk) model.insert(model.begin() + at, i);
            if (i % 7 == 6 && !model.empty()) {
                // Index 1 needs two elements. The first removal comes at i = 6, after seven
                // inserts of which at most one failed, so at least six are there.
                ASSERT_EQ(H(a.RemoveAt(1)), H(status::kOk));
                model.erase(model.begin() + 1);
            }
        }
        // Ends the failure setting before the comparison, so that nothing pending reaches the
        // checks or the next round.
        zv4e_test_FailAllocations(0, 0);
        EXPECT_EQ(Elements(a), model);
        // Sixty inserts less the eight removals at i = 6, 13 up to 55 would leave 52 elements. A
        // smaller size proves that the planned failure was really met and not skipped.
        EXPECT_LT(model.size(), 60u - 60u / 7u);  // one insert failed
    }
}

TEST_F(ListTest, FifoOrderAndTheEmptyHead) {
    ACSList<std::int32_t> list;
    // PopFront on an empty list quietly gives zero, whereas Head, further down, gives zero and
    // logs. The empty log is checked between the two so that the one line can be put down to Head.
    EXPECT_EQ(list.PopFront(), 0);
    ASSERT_EQ(H(list.Append(11)), H(status::kOk));
    ASSERT_EQ(H(list.Append(22)), H(status::kOk));
    EXPECT_EQ(list.Head(), 11);
    EXPECT_EQ(list.PopFront(), 11);
    EXPECT_EQ(list.PopFront(), 22);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(Log(), "");
    EXPECT_EQ(list.Head(), 0);
    EXPECT_EQ(Log(), AssertionLine("ACSList.h", 330, "_count > 0 && _head_node != QNULL"));
}

TEST_F(ListTest, AFailedAppendIsReportedAndTheListKeepsWorking) {
    // The list stores the pointers without taking references, so a and b have to keep the buffers
    // alive while they are listed.
    ACSList<Buffer*> list;
    RefPtr<Buffer> a = MakeRef<Buffer>(), b = MakeRef<Buffer>();
    list.Append(a.get());
    FailNextAllocation();
    EXPECT_EQ(H(list.Append(b.get())), H(status::kNoMemory));
    EXPECT_EQ(list.Count(), 1);
    // The failure was used up by the refused append, so the same call now succeeds; the count of 1
    // before it shows that no half-made node was linked in.
    EXPECT_EQ(H(list.Append(b.get())), H(status::kOk));
    // Remove looks for the value and not a position. Taking out the head must make b the new head,
    // which the pop below confirms.
    EXPECT_TRUE(list.Remove(a.get()));
    EXPECT_EQ(list.PopFront(), b.get());
    EXPECT_EQ(list.PopFront(), nullptr);
    EXPECT_EQ(a->RefCount(), 1);  // values are not released by the list
}

// The table may fill to its very last slot: 64 keys in 64 slots do not make it grow. Only a new
// key that finds no slot free doubles it, and every stored key then needs a new place.
TEST_F(MapTest, TheSixtyFifthKeyDoublesTheTableAndKeepsEveryValue) {
    ZMap<std::int32_t> map;
    ASSERT_EQ(H(map.Set(0, 1000)), H(status::kOk));
    EXPECT_EQ(map.Table().Capacity(), 64);
    // Keys that collide under the 64-slot hash, so the rehash must move them.
    for (std::int32_t k = 1; k < 64; ++k) ASSERT_EQ(H(map.Set(k * 64, 1000 + k)), H(status::kOk));
    EXPECT_EQ(map.Table().Capacity(), 64);
    // Key 7 is no multiple of 64 and therefore new, the sixty-fifth. Replacing an existing key, as
    // done at the end, changes the value but not the count.
    ASSERT_EQ(H(map.Set(7, 7)), H(status::kOk));
    EXPECT_EQ(map.Table().Capacity(), 128);
    EXPECT_EQ(map.Count(), 65);
    EXPECT_EQ(map.Get(0), 1000);
    for (std::int32_t k = 1; k < 64; ++k) EXPECT_EQ(map.Get(k * 64), 1000 + k) << k;
    EXPECT_EQ(map.Get(7), 7);
    ASSERT_EQ(H(map.Set(64, -5)), H(status::kOk));  // replace
    EXPECT_EQ(map.Get(64), -5);
    EXPECT_EQ(map.Count(), 65);
}

TEST_F(MapTest, SlotsFollowTheHashTheDownwardProbeAndTheRehashOrder) {
    // 64 slots, shift 6: 5 hashes to 5; 132 to 6; 0 and 65 both to 0, so 65
    // probes down and wraps to 63.
    ZMap<std::int32_t> map;
    // The order matters: 0 has to be stored before 65, so that 65 finds slot 0 taken. The four go
    // in ahead of the fillers, which could otherwise occupy the slots expected for them. The
    // expected slots fit a hash that combines the key with its shifted value by exclusive or: 132
    // is 2 * 64 + 4, and 2 ^ 4 is 6.
    const std::int32_t first[] = {5, 132, 0, 65};
    for (const std::int32_t k : first) ASSERT_EQ(H(map.Set(k, k)), H(status::kOk));
    // Sixty fillers and the four keys above make exactly 64, so the table is full but not yet
    // doubled. Key 65 is skipped because it is already stored.
    for (std::int32_t k = 20; k <= 80; ++k) {  // 60 fillers that keep clear of slots 4 and 5 later
        if (k == 65) continue;
        ASSERT_EQ(H(map.Set(k, k)), H(status::kOk));
    }
    // A reference, not a copy: the same name shows the doubled table further down.
    const IntHashTable& table = map.Table();
    ASSERT_EQ(table.Capacity(), 64);
    EXPECT_EQ(table.Find(5), 5);
    EXPECT_EQ(table.Find(132), 6);
    EXPECT_EQ(table.Find(0), 0);
    EXPECT_EQ(table.Find(65), 63);

    // 128 slots, shift 7: 5 and 132 now both hash to 5. The old slots go back
    // from the highest down, so 132 (old slot 6) takes 5 and 5 probes to 4.
    ASSERT_EQ(H(map.Set(7, 7)), H(status::kOk));
    ASSERT_EQ(table.Capacity(), 128);
    EXPECT_EQ(table.Find(132), 5);
    EXPECT_EQ(table.Find(5), 4);
    EXPECT_EQ(table.Find(0), 0);
    EXPECT_EQ(table.Find(65), 65);
    EXPECT_EQ(table.Find(7), 7);
    // Find gives a slot number, or -1 for a key that was never stored, even with displaced keys
    // close by.
    EXPECT_EQ(table.Find(6), -1);
    for (std::int32_t k = 20; k <= 80; ++k) EXPECT_EQ(map.Get(k), k);
}

// A missing key makes Get throw and TryGet return false. A negative key is refused by Set and
// counts as missing in lookups, so it can never enter the table.
TEST_F(MapTest, MissingAndNegativeKeys) {
    ZMap<std::int32_t> map;
    EXPECT_THROW(map.Get(3), ZMap<std::int32_t>::NotFound);
    map.Set(3, 30);
    // The exception has to be catchable under ACMap's name as well as ZMap's; callers may use
    // either.
    EXPECT_THROW(map.Get(4), ACMap<std::int32_t>::NotFound);
    EXPECT_EQ(H(map.Set(-1, 1)), H(status::kBadArgument));
    EXPECT_EQ(H(map.Set(-77, 1)), H(status::kBadArgument));
    EXPECT_THROW(map.Get(-1), ZMap<std::int32_t>::NotFound);
    std::int32_t value = 0;
    EXPECT_FALSE(map.TryGet(-1, &value));
    EXPECT_EQ(map.Count(), 1);
}

// Doubling needs two new arrays, and each is made to fail in turn. When the second one fails, the
// first has already been allocated and must be given back, which the fixture's count of live
// blocks checks at the end.
TEST_F(MapTest, AFailedRehashLeavesTheTableAsItWas) {
    for (int failing = 1; failing <= 2; ++failing) {  // the key array, then the value array
        SCOPED_TRACE(failing);
        ZMap<std::int64_t> map;
        for (std::int32_t k = 0; k < 64; ++k) ASSERT_EQ(H(map.Set(k * 3, k)), H(status::kOk));
        // Armed only after the 64 keys are in, so the count starts with the doubling. Key 500 is
        // no multiple of 3 and so cannot be a replacement.
        zv4e_test_FailAllocations(failing, 1);
        EXPECT_EQ(H(map.Set(500, 1)), H(status::kNoMemory));
        zv4e_test_FailAllocations(0, 0);
        EXPECT_EQ(map.Table().Capacity(), 64);
        EXPECT_FALSE(map.Contains(500));
        for (std::int32_t k = 0; k < 64; ++k) EXPECT_EQ(map.Get(k * 3), k);
        // The same key goes in once memory is available, so the refused attempt left nothing
        // behind that blocks a later doubling.
        EXPECT_EQ(H(map.Set(500, 1)), H(status::kOk));
        EXPECT_EQ(map.Table().Capacity(), 128);
    }
}

TEST_F(MapTest, MatchesAModelWhicheverAllocationFails) {
    for (int n = 1; n <= 8; ++n) {
        SCOPED_TRACE(n);
        ACMap<std::int32_t> map;
        std::map<std::int32_t, std::int32_t> model;
        zv4e_test_FailAllocations(n, 1);
        for (std::int32_t i = 0; i < 300; ++i) {
            // 7919 shares no factor with 1000, so the 300 keys are all different. A key whose Set
            // failed is therefore never tried again and must stay absent from both map and model.
            const std::int32_t key = (i * 7919) % 1000;
            const Status s = map.Set(key, i);
            ASSERT_TRUE(s == status::kOk || s == status::kNoMemory);
            if (s == status::kOk) model[key] = i;
        }
        zv4e_test_FailAllocations(0, 0);
        // Comparing the counts catches a key that was stored although Set reported a failure; the
        // loop below looks only at keys the model knows.
        EXPECT_EQ(map.Count(), static_cast<std::int32_t>(model.size()));
        for (const auto& [key, value] : model) EXPECT_EQ(map.Get(key), value);
    }
}

TEST_F(StringTest, ReserveWithExtendReachesThePosition) {
    ACString s("");
    ASSERT_EQ(s.Allocated(), 1);
    // The second argument makes position 5 part of the string: the length becomes 6, positions 0
    // to 4 are filled with blanks and 5 is left to the caller. Seven bytes are needed with the
    // terminator, but the minimum step of 16 gives 1 + 16 = 17.
    ASSERT_EQ(H(s.Reserve(5, 1)), H(status::kOk));
    EXPECT_EQ(s.Allocated(), 17);
    EXPECT_EQ(s.Length(), 6);
    EXPECT_EQ(std::memcmp(s.Data(), "     ", 5), 0);
    EXPECT_EQ(s.Data()[6], 0);

    s.Data()[5] = 'y';  // the caller's byte
    // At extends the string in the same way: positions 6 and 7 become blanks, and the pointer
    // returned is for the caller to write position 8.
    char* at = s.At(8);
    ASSERT_NE(at, nullptr);
    *at = 'z';
    EXPECT_STREQ(s.CStr(), "     y  z");
    EXPECT_EQ(s.Length(), 9);
}

TEST_F(StringTest, InsertFillAppendAssign) {
    ACString s("abc");
    ASSERT_EQ(H(s.InsertFill(1, 'x', 2)), H(status::kOk));
    EXPECT_STREQ(s.CStr(), "axxbc");
    EXPECT_EQ(s.Length(), 5);
    EXPECT_EQ(s.Data()[5], 0);
    // The string has 5 characters, so positions 5 and 6 become blanks and the dash lands at 7.
    ASSERT_EQ(H(s.InsertFill(7, '-', 1)), H(status::kOk));  // beyond the end: blanks first
    EXPECT_STREQ(s.CStr(), "axxbc  -");
    ASSERT_EQ(H(s.AppendChar('!')), H(status::kOk));
    EXPECT_STREQ(s.CStr(), "axxbc  -!");

    ACString none;
    ASSERT_EQ(H(s.Assign(none)), H(status::kOk));  // from no storage: frees
    EXPECT_FALSE(s.HasStorage());
    EXPECT_EQ(s.Length(), 0);
    EXPECT_EQ(s.Allocated(), 0);

    ACString text("copy me");
    ASSERT_EQ(H(s.Assign(text)), H(status::kOk));
    EXPECT_TRUE(s.Equals("copy me"));
    // Assigning a string to itself must not free or clear the storage before reading it.
    ASSERT_EQ(H(s.Assign(s)), H(status::kOk));
    EXPECT_TRUE(s.Equals("copy me"));
    // The source lies inside the storage being written: offset 5 of "copy me" is "me". The bytes
    // have to be moved before that storage is replaced or cut short.
    ASSERT_EQ(H(s.AssignBytes(s.Data() + 5, 2)), H(status::kOk));  // from its own bytes
    EXPECT_STREQ(s.CStr(), "me");
}

TEST_F(StringTest, ClearLeavesATerminatedString) {
    ACString s("abc");
    // Clear differs from assigning a string without storage: the three characters go, but the 4
    // bytes stay allocated for the next use.
    s.Clear();
    EXPECT_EQ(s.Length(), 0);
    EXPECT_EQ(s.Data()[0], 0);
    EXPECT_STREQ(s.CStr(), "");
    EXPECT_EQ(s.Allocated(), 4);  // storage kept
}

// Each FailNextAllocation covers one call, so it is repeated before every operation. How a failure
// is reported depends on what the function can return: a status from AppendChar and Assign, a null
// pointer from At, and an exception from the copy constructor, which has no return value.
TEST_F(StringTest, FailedGrowthIsReportedAndLeavesTheString) {
    ACString s("0123456789abcd");  // allocated 15: the next append grows
    FailNextAllocation();
    EXPECT_EQ(H(s.AppendChar('e')), H(status::kNoMemory));
    EXPECT_STREQ(s.CStr(), "0123456789abcd");
    EXPECT_EQ(s.Length(), 14);

    ACString longer("a string longer than fifteen bytes");
    FailNextAllocation();
    EXPECT_EQ(H(s.Assign(longer)), H(status::kNoMemory));
    EXPECT_STREQ(s.CStr(), "0123456789abcd");
    FailNextAllocation();
    EXPECT_EQ(s.At(100), nullptr);
    EXPECT_EQ(s.Length(), 14);

    FailNextAllocation();
    EXPECT_THROW(ACString copy(longer), std::bad_alloc);
    EXPECT_STREQ(longer.CStr(), "a string longer than fifteen bytes");
}

TEST_F(StringTest, MatchesAModelWhicheverAllocationFails) {
    for (int n = 1; n <= 10; ++n) {
        SCOPED_TRACE(n);
        ACString s;
        std::string model;
        zv4e_test_FailAllocations(n, 1);
        for (int i = 0; i < 200; ++i) {
            Status st;
            // The outcome is worked out on a copy and adopted only when the call succeeds, so
            // after a failure the string is compared with its former contents.
            std::string next = model;
            if (i % 10 == 9) {
                st = s.InsertFill(static_cast<std::int32_t>(model.size() / 2), '#', 3);
                next.insert(model.size() / 2, 3, '#');
            } else {
                st = s.AppendChar(static_cast<char>('a' + i % 26));
                next.push_back(static_cast<char>('a' + i % 26));
            }
            ASSERT_TRUE(st == status::kOk || st == status::kNoMemory);
            if (st == status::kOk) model = next;
            // Compared after every step, not just at the end. In the first round the very first
            // append fails, so CStr has to give an empty string although there is no storage yet.
            ASSERT_EQ(std::string(s.CStr()), model);
        }
        zv4e_test_FailAllocations(0, 0);
    }
}

}  // namespace

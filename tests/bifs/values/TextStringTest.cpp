// Strings, arrays and index widths of the scene compiler.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FrameworkAPI/ACString.h"
#include "bifs/TextString.h"

namespace {

// Takes the length from the string and not from the first zero byte, so text with embedded zeros
// is compared whole.
std::string Bytes(const TextString& s) { return std::string(s.c_str(), static_cast<std::size_t>(s.Length())); }

}  // namespace

// The result is the width needed to number n things from 0 to n - 1. Five things have 4 as their
// highest index and need 3 bits; 1024 fit in 10 bits, 1025 need 11. One thing or fewer needs none.
TEST(BitsNeeded, Widths) {
    const struct { std::int32_t n, bits; } cases[] = {
        {-5, 0}, {0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {6, 3}, {296, 9},
        {1024, 10}, {1025, 11}, {0x7fffffff, 31},
    };
    for (const auto& c : cases) EXPECT_EQ(BitsNeeded(c.n), c.bits) << c.n;
}

// The rows fit one rule: keep the capacity if it suffices, else take the larger of the need and
// the capacity plus a step, which is a quarter of it but at least 16. So 80 becomes 100, 16
// becomes 32, and 400 with a need of 501 becomes 501.
TEST(GrowthRule, CapacityTable) {
    // (capacity, needed bytes) -> capacity after growth
    const struct { std::int32_t cap; std::int64_t need, grown; } cases[] = {
        {0, 1, 16}, {0, 16, 16}, {0, 17, 17}, {0, 20, 20}, {16, 16, 16}, {16, 17, 32},
        {20, 40, 40}, {40, 60, 60}, {60, 80, 80}, {64, 65, 80}, {80, 81, 100}, {400, 420, 500},
        {400, 501, 501}, {100, 50, 100},
    };
    for (const auto& c : cases) EXPECT_EQ(GrownCapacity(c.cap, c.need), c.grown) << c.cap << " " << c.need;
    // A need of 2 to the power 32 does not fit a 32-bit capacity and must throw instead of
    // wrapping round.
    EXPECT_THROW(GrownCapacity(16, std::int64_t{1} << 32), std::bad_alloc);
}

// A null string has no buffer and capacity 0, while an empty one holds its terminator and has
// capacity 1. They still compare equal, and c_str gives "" for both.
TEST(TextString, Construction) {
    TextString none(nullptr), empty(""), ab("ab"), part("abcdef", 3);
    EXPECT_FALSE(none.HasBuffer());
    EXPECT_EQ(none.Length(), 0);
    EXPECT_EQ(none.Capacity(), 0);
    EXPECT_STREQ(none.c_str(), "");
    EXPECT_TRUE(none.Equals(empty));
    EXPECT_TRUE(empty.Equals(none));
    EXPECT_EQ(empty.Capacity(), 1);
    EXPECT_EQ(ab.Length(), 2);
    EXPECT_EQ(ab.Capacity(), 3);
    EXPECT_EQ(Bytes(part), "abc");
    EXPECT_EQ(part.Capacity(), 4);

    TextString copy(ab);
    EXPECT_EQ(copy.Capacity(), ab.Capacity());
    EXPECT_NE(copy.Data(), ab.Data());
    EXPECT_TRUE(copy.Equals(ab));
    TextString copyOfNone(none);
    EXPECT_FALSE(copyOfNone.HasBuffer());

    ACString out;
    none.ToACString(out);
    EXPECT_EQ(out.Length(), 0);
    EXPECT_STREQ(out.CStr(), "");
    ab.ToACString(out);
    EXPECT_STREQ(out.CStr(), "ab");
}

TEST(TextString, CharAtPadsWithBlanks) {
    TextString s("ab");
    *s.CharAt(5) = 'x';
    // Writing at index 5 of a two-character string fills indexes 2 to 4 with blanks and makes the
    // length 6, with the terminator kept behind it.
    EXPECT_EQ(s.Length(), 6);
    EXPECT_EQ(Bytes(s), "ab   x");
    EXPECT_EQ(s.Data()[6], 0);
    *s.CharAt(1) = 'B';  // inside: no growth of the length
    EXPECT_EQ(Bytes(s), "aB   x");

    TextString fresh;
    *fresh.CharAt(0) = 'q';
    EXPECT_EQ(Bytes(fresh), "q");
    EXPECT_EQ(fresh.Capacity(), 16);
}

TEST(TextString, AppendGrowth) {
    // Each row: the length reached and the capacity then.
    TextString s;
    std::vector<std::int32_t> capacities;
    for (int i = 0; i < 101; ++i) {
        s.AppendChar(static_cast<char>('a' + i % 26));
        capacities.push_back(s.Capacity());
    }
    // The terminator counts towards the need. Length 15 just fills 16 bytes, length 16 needs 17
    // and moves to 32, and length 80 needs 81 and moves to 100.
    const struct { std::int32_t length, capacity; } rows[] = {
        {1, 16}, {15, 16}, {16, 32}, {31, 32}, {32, 48}, {47, 48}, {48, 64}, {64, 80}, {80, 100}, {100, 125},
    };
    for (const auto& r : rows) EXPECT_EQ(capacities[static_cast<std::size_t>(r.length - 1)], r.capacity) << r.length;
    EXPECT_EQ(s.Length(), 101);
    EXPECT_EQ(std::strlen(s.c_str()), 101u);
}

TEST(TextString, AppendBytesGrowsAsCharByChar) {
    // From empty, inside a buffer, across several growth steps, with zero bytes.
    const struct { const char* start; std::int32_t n; } cases[] = {{"", 1}, {"", 15}, {"", 16}, {"abc", 200}, {"x", 0}};
    for (const auto& c : cases) {
        std::string bytes;
        // Zero bytes at positions 3, 10, 17 and so on make sure the append goes by the given count
        // and does not stop at a terminator.
        for (std::int32_t i = 0; i < c.n; ++i) bytes.push_back(static_cast<char>(i % 7 == 3 ? 0 : 'a' + i % 26));
        TextString byChar(c.start), whole(c.start);
        for (const char b : bytes) byChar.AppendChar(b);
        whole.AppendBytes(bytes.data(), c.n);
        EXPECT_EQ(whole.Length(), byChar.Length()) << c.start << c.n;
        // Enough room is not sufficient here. "abc" plus 200 bytes needs 204 with the terminator,
        // but the block append must end at the capacity that single steps reach, not at one direct
        // jump.
        EXPECT_EQ(whole.Capacity(), byChar.Capacity()) << c.start << c.n;
        EXPECT_TRUE(whole.Equals(byChar)) << c.start << c.n;
        EXPECT_EQ(whole.c_str()[whole.Length()], 0);
    }
}

TEST(TextString, SubstringAndErase) {
    const TextString s("abcdef");
    // A count of -1 means up to the end, and a count that is too large is cut off there. Empty
    // results come without a buffer.
    const struct { std::int32_t start, count; const char* text; bool buffer; } subs[] = {
        {2, -1, "cdef", true}, {4, 10, "ef", true}, {6, 1, "", false}, {0, 0, "", false}, {0, 6, "abcdef", true},
    };
    for (const auto& c : subs) {
        TextString sub = s.Substring(c.start, c.count);
        EXPECT_EQ(Bytes(sub), c.text) << c.start << " " << c.count;
        EXPECT_EQ(sub.HasBuffer(), c.buffer);
    }
    const struct { std::int32_t index, count; const char* text; } erases[] = {
        {1, 2, "adef"}, {3, -1, "abc"}, {6, 2, "abcdef"}, {2, 0, "abcdef"}, {4, 99, "abcd"}, {0, 6, ""},
    };
    for (const auto& c : erases) {
        TextString t(s);
        t.Erase(c.index, c.count);
        EXPECT_EQ(Bytes(t), c.text) << c.index << " " << c.count;
        // Measuring with strlen checks that the terminator moved along with the shortened text.
        EXPECT_EQ(std::strlen(t.c_str()), std::strlen(c.text));
    }
    TextString t(s);
    EXPECT_THROW(t.Erase(-1, 1), std::out_of_range);
    EXPECT_THROW(s.Substring(-1, 1), std::out_of_range);
}

TEST(TextString, AssignKeepsUtf8AndFreesOnNull) {
    TextString s;
    s.AssignCString("caf\xc3\xa9 \xe2\x82\xac");
    // Length counts bytes, not characters: three letters, two bytes for the accented one, a blank
    // and three for the currency sign make 9.
    EXPECT_EQ(s.Length(), 9);
    EXPECT_EQ(Bytes(s), "caf\xc3\xa9 \xe2\x82\xac");
    TextString t("x");
    t.Assign(s);
    EXPECT_TRUE(t.Equals(s));
    t.Assign(TextString());
    EXPECT_FALSE(t.HasBuffer());
    EXPECT_EQ(t.Capacity(), 0);
    s.AssignCString(nullptr);
    EXPECT_FALSE(s.HasBuffer());
    // A part of the string's own text.
    TextString self("hello world");
    // The source lies inside the buffer being replaced, so the text must be saved or moved before
    // that buffer is freed or overwritten.
    self.AssignBuffer(self.Data() + 6, 5);
    EXPECT_EQ(Bytes(self), "world");
    EXPECT_FALSE(TextString("ab").Equals(TextString("aB")));
}

TEST(TextArray, GrowthOfTwentyByteElements) {
    TextArray a(20);
    std::vector<std::int32_t> caps;
    for (int i = 0; i < 4; ++i) {
        a.AppendSlot();
        caps.push_back(a.Capacity());
    }
    // Capacity is in bytes. From 20 the usual step would give only 36, so the need of 40 wins. At
    // 400 bytes, element 21 needs 420 and the step of a quarter gives 500.
    EXPECT_EQ(caps, (std::vector<std::int32_t>{20, 40, 60, 80}));
    TextArray b(20);
    b.EnsureIndex(19);
    EXPECT_EQ(b.Capacity(), 400);
    b.EnsureIndex(20);
    EXPECT_EQ(b.Capacity(), 500);
    EXPECT_EQ(b.Count(), 21);
}

TEST(TextArray, NewSlotsAreZero) {
    TextArray a(4);
    for (std::uint32_t v = 1; v <= 3; ++v) a.AppendWord(0xA5A5A5A5u * v);
    a.Clear();  // count 0, old bytes stay in the buffer
    EXPECT_EQ(a.Count(), 0);
    // The first three slots still hold the old pattern after Clear, so this growth has to zero the
    // reused bytes as well as the new ones.
    a.EnsureIndex(7);
    EXPECT_EQ(a.Count(), 8);
    for (std::int32_t i = 0; i < 8; ++i) EXPECT_EQ(a.Element<std::uint32_t>(i), 0u) << i;
    a.EnsureIndex(3);  // smaller index: nothing changes
    EXPECT_EQ(a.Count(), 8);
}

TEST(TextArray, InsertAppendWordAndSlot) {
    TextArray a(4);
    EXPECT_EQ(*static_cast<std::uint32_t*>(a.AppendWord(10)), 10u);
    a.AppendWord(30);
    // Inserting at 1 moves 30 up to index 2 and returns a zeroed slot. Inserting at the count, as
    // with 4 below, acts as an append.
    void* mid = a.InsertAt(1);
    EXPECT_EQ(*static_cast<std::uint32_t*>(mid), 0u);
    *static_cast<std::uint32_t*>(mid) = 20;
    EXPECT_EQ(a.AppendSlot(), 3);
    a.InsertAt(4);
    const std::uint32_t want[] = {10, 20, 30, 0, 0};
    ASSERT_EQ(a.Count(), 5);
    for (std::int32_t i = 0; i < 5; ++i) EXPECT_EQ(a.Element<std::uint32_t>(i), want[i]) << i;
    EXPECT_THROW(a.InsertAt(7), std::out_of_range);
    EXPECT_THROW(a.EnsureIndex(-1), std::out_of_range);

    TextArray bytes(1);
    bytes.AppendWord(0x1234);
    // With elements of one byte, only the low byte of the word is stored.
    EXPECT_EQ(bytes.Element<std::uint8_t>(0), 0x34);

    TextArray copy(4);
    copy.CopyFrom(a);
    EXPECT_EQ(copy.Count(), 5);
    EXPECT_EQ(copy.Element<std::uint32_t>(2), 30u);
    a.Free();
    EXPECT_EQ(a.Capacity(), 0);
    EXPECT_EQ(a.Data(), nullptr);
}

TEST(ElementList, OwnsItsElementsWithTheSameGrowth) {
    ElementList<TextString> list;
    list.Append(TextString("one"));
    EXPECT_EQ(list.Capacity(), 16);
    list.Append(TextString(""));
    list.Append(TextString());
    EXPECT_EQ(list.Count(), 3);
    // The third element brings the capacity to 48, on the same ladder of 16, 32 and 48 that
    // growing text climbs. A string without a buffer still counts as an element.
    EXPECT_EQ(list.Capacity(), 48);
    ElementList<TextString> copy(list);
    EXPECT_NE(copy[0].Data(), list[0].Data());
    EXPECT_TRUE(copy[0].Equals(list[0]));
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_STREQ(copy[0].c_str(), "one");
}

// The hint stream's records: pieces of at most 1,024,000 bytes, handed out in
// decoding-time order once every stream holds a record, everything at the end.
#include <gtest/gtest.h>

#include <cstring>
#include <tuple>
#include <vector>

#include "MP4Sink/MP4HintStream.h"
#include "engines/zarv4e/Zarv4E_os.h"
#include "engines/zarv4e/Zarv4E_testing.h"

namespace {

using Piece = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint64_t>;

// Builds the word low byte first: 00 A0 0F 00 reads as 0x000FA000 = 1024000. The top byte is cast
// to unsigned before its shift, because as a promoted int a value of 0x80 or more would run into
// the sign bit.
std::uint32_t Le32(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24); }

// ES_ID, sequence number, offset, length and time of each entry; frees them.
std::vector<Piece> Take(HintSampleList* list) {
    std::vector<Piece> out;
    while (!list->IsEmpty()) {
        // The popped entry belongs to the caller from here on, so its four words and its time are
        // read before the free below.
        HintEntry* e = list->PopFront();
        out.emplace_back(Le32(e->sample), Le32(e->sample + 4), Le32(e->sample + 8), Le32(e->sample + 12), e->time);
        os_mem_Free(e);
    }
    return out;
}

Status AddUnit(MP4HintStream& hint, std::int32_t esId, std::int32_t size, std::uint64_t dts) {
    // The one extra byte keeps data() pointing at real storage when size is 0, which the
    // empty-unit case relies on.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size) + 1);
    MediaBuffer unit(bytes.data(), size, 1);
    unit.SetLength(size);
    unit.SetTimes(dts, dts);
    return hint.AddAURecord(&unit, esId);
}

TEST(HintStream, StreamCountIsSetOnce) {
    MP4HintStream hint;
    EXPECT_EQ(hint.SetStreamCount(11), status::kBadArgument);
    EXPECT_EQ(hint.SetStreamCount(4), status::kOk);
    // The count is fixed by the first accepted call: repeating the same number is refused too,
    // while the rejected 11 above left it unset.
    EXPECT_EQ(hint.SetStreamCount(4), status::kWrongState);
}

TEST(HintStream, LargeUnitIsCutIntoPieces) {
    MP4HintStream hint;
    ASSERT_EQ(hint.SetStreamCount(1), status::kOk);
    ASSERT_EQ(AddUnit(hint, 5, 2500000, 40), status::kOk);
    ASSERT_EQ(AddUnit(hint, 5, 0, 80), status::kOk);  // an empty unit yields no entry
    HintSampleList list;
    ASSERT_EQ(hint.GetHintEntries(&list, true), status::kOk);
    // 2500000 = 1024000 + 1024000 + 452000. The cut pieces share one sequence number and one time,
    // and only the offset tells them apart.
    EXPECT_EQ(Take(&list), (std::vector<Piece>{{5, 1, 0, 1024000, 40},
                                               {5, 1, 1024000, 1024000, 40},
                                               {5, 1, 2048000, 452000, 40}}));
}

TEST(HintStream, PiecesWaitUntilEveryStreamHasOne) {
    MP4HintStream hint;
    ASSERT_EQ(hint.SetStreamCount(4), status::kOk);
    // Three streams only (a movie with video): nothing before the final flush.
    ASSERT_EQ(AddUnit(hint, 1, 10, 1), status::kOk);
    ASSERT_EQ(AddUnit(hint, 2, 20, 0), status::kOk);
    ASSERT_EQ(AddUnit(hint, 5, 30, 0), status::kOk);
    // A second unit on stream 5 gets sequence number 2 and comes out only in the second pass of
    // the flush.
    ASSERT_EQ(AddUnit(hint, 5, 31, 40), status::kOk);
    HintSampleList list;
    ASSERT_EQ(hint.GetHintEntries(&list, false), status::kOk);
    EXPECT_TRUE(list.IsEmpty());
    ASSERT_EQ(hint.GetHintEntries(&list, true), status::kOk);
    // Oldest of each stream in slot order, pass after pass.
    EXPECT_EQ(Take(&list), (std::vector<Piece>{{1, 1, 0, 10, 1}, {2, 1, 0, 20, 0}, {5, 1, 0, 30, 0}, {5, 2, 0, 31, 40}}));
}

TEST(HintStream, DecodingOrderAcrossStreams) {
    MP4HintStream hint;
    ASSERT_EQ(hint.SetStreamCount(2), status::kOk);
    ASSERT_EQ(AddUnit(hint, 5, 1, 80), status::kOk);
    ASSERT_EQ(AddUnit(hint, 5, 2, 120), status::kOk);
    ASSERT_EQ(AddUnit(hint, 6, 3, 100), status::kOk);
    HintSampleList list;
    ASSERT_EQ(hint.GetHintEntries(&list, false), status::kOk);
    // 80 (stream 5), then 100 (stream 6); stream 6 is then empty.
    EXPECT_EQ(Take(&list), (std::vector<Piece>{{5, 1, 0, 1, 80}, {6, 1, 0, 3, 100}}));
    // The entry at 120 stayed behind because the emptied stream 6 could still bring an earlier
    // one, such as 110. The final flush no longer waits for that.
    ASSERT_EQ(hint.GetHintEntries(&list, true), status::kOk);
    EXPECT_EQ(Take(&list), (std::vector<Piece>{{5, 2, 0, 2, 120}}));
}

TEST(HintStream, StreamBeyondTheCountIsRefused) {
    MP4HintStream hint;
    ASSERT_EQ(hint.SetStreamCount(4), status::kOk);
    // Each new id takes one of the four slots, so id 7 finds none left and stays unknown to
    // FindStream.
    for (std::int32_t id : {1, 2, 5, 6}) ASSERT_EQ(AddUnit(hint, id, 1, 0), status::kOk);
    EXPECT_EQ(AddUnit(hint, 7, 1, 0), status::kBadArgument);
    EXPECT_EQ(hint.FindStream(7), -1);
    HintSampleList list;
    ASSERT_EQ(hint.GetHintEntries(&list, true), status::kOk);
    EXPECT_EQ(Take(&list).size(), 4u);
}

TEST(HintStream, RecordsLeftAtDestructionAreLogged) {
    zv4e_test_CaptureLog(1);
    zv4e_test_SetLogLevel(0, 0);
    {
        // The inner scope makes the destructor run while the log is still being captured, with one
        // record never fetched.
        MP4HintStream hint;
        ASSERT_EQ(hint.SetStreamCount(1), status::kOk);
        ASSERT_EQ(AddUnit(hint, 5, 1, 0), status::kOk);
    }
    EXPECT_NE(std::strstr(zv4e_test_CapturedLog(), "ASSERTION FAILURE: \"m_aAURecord[i].Count () == 0\""), nullptr);
    zv4e_test_CaptureLog(0);
}

}  // namespace

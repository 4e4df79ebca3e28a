// The track writer: spooled records and their duration pass, the samples a
// finished track holds in the movie, and the spool files' life.
#include <gtest/gtest.h>

#include <vector>

#include "MP4Sink/MP4ESDescriptor.h"
#include "MP4Sink/MP4Movie.h"
#include "engines/zarv4e/Zarv4E_os.h"
#include "tests/mp4/Mp4Boxes.h"
#include "tests/mp4/TestSupport.h"

namespace {

// Checks the way of a coded unit from the spool into a written movie, in two layers. The first
// tests write records straight into a spool file, run the duration pass and read them back, or
// call small encoding and mapping functions against tables of expected values. The TrackInMovie
// tests drive a track through Init, AddAU and Finish, in that order, and several then write the
// movie and parse its bytes again. A private temporary folder is in place before anything is
// spooled, and times count 1,000 ticks to the second.
struct Unit {
    std::uint64_t cts;
    std::uint64_t dts;
    std::uint32_t flags;
};

// Spools the units into a record file and runs the duration pass.
std::vector<std::uint32_t> Durations(const std::vector<Unit>& units) {
    // The records go in without a duration and in the order given, which need not be composition
    // order. ReorderDurations fills the durations in place, so the result lists them in stored
    // order, not sorted by time.
    RefPtr<MP4AUSampleFile> file = MakeRef<MP4AUSampleFile>();
    EXPECT_TRUE(Succeeded(file->OpenUnique()));
    for (const Unit& u : units) {
        MP4AUSample s;
        s.compositionTime = u.cts;
        s.decodingTime = u.dts;
        s.size = 1;
        s.flags = u.flags;
        EXPECT_EQ(file->WriteSample(&s), status::kOk);
    }
    EXPECT_EQ(file->ReorderDurations(), status::kOk);
    // The pass is not relied on to leave the file at its start; without this seek the read loop
    // could begin in the middle or at the end and return too few durations.
    EXPECT_EQ(file->Seek(0), status::kOk);
    std::vector<std::uint32_t> out;
    MP4AUSample s;
    while (file->ReadSample(&s) == status::kOk) out.push_back(s.duration);
    return out;
}

// Decoding time equals composition time here, since the duration cases depend on composition times
// alone.
std::vector<Unit> Times(const std::vector<std::uint64_t>& cts) {
    std::vector<Unit> units;
    for (std::uint64_t t : cts) units.push_back({t, t, 1});
    return units;
}

TEST(SampleSpool, DurationsAreTheDistanceToTheNextCompositionTime) {
    mp4test::PrivateTempFolder tmp;
    struct Case {
        const char* what;
        std::vector<std::uint64_t> cts;
        std::vector<std::uint32_t> durations;
    } cases[] = {
        {"in order", {0, 33, 66, 100}, {33, 33, 34, 0}},
        {"held-back frames", {0, 100, 33, 66}, {33, 0, 33, 34}},
        {"equal times keep their order", {0, 0, 40}, {0, 40, 0}},
        // 70,000 ms does not fit 16 bits; the record keeps it whole.
        {"long gap", {0, 70000, 70040}, {70000, 40, 0}},
        {"single", {5}, {0}},
        {"none", {}, {}},
    };
    // The largest composition time has no successor and gets 0, wherever it is stored. In the
    // held-back case, 100 is stored second and gets 0, while 66, stored last, still finds 100
    // ahead of it and gets 34.
    for (const Case& c : cases) EXPECT_EQ(Durations(Times(c.cts)), c.durations) << c.what;
}

TEST(SampleSpool, WindowSlidesOverLongTracks) {
    mp4test::PrivateTempFolder tmp;
    // Pairs swapped (a held-back frame after each), 50 frames of 40 ms.
    std::vector<std::uint64_t> cts;
    // The stored times run 40, 0, 120, 80 and so on, so the successor of a frame may lie before it
    // or several records after it: 40 is followed by 80, which is three records further on.
    for (std::uint64_t i = 0; i < 50; i += 2) {
        cts.push_back((i + 1) * 40);
        cts.push_back(i * 40);
    }
    std::vector<std::uint32_t> expected;
    for (std::uint64_t i = 0; i < 50; i += 2) {
        // Frame 49 has the latest time and is stored next to last, so the 0 stands at index 48 and
        // the final record, frame 48, still lasts 40.
        expected.push_back(i + 1 == 49 ? 0 : 40);
        expected.push_back(40);
    }
    EXPECT_EQ(Durations(Times(cts)), expected);
}

TEST(SampleSpool, RecordLayout) {
    mp4test::PrivateTempFolder tmp;
    RefPtr<MP4AUSampleFile> file = MakeRef<MP4AUSampleFile>();
    ASSERT_TRUE(Succeeded(file->OpenUnique()));
    MP4AUSample s;
    // Each byte of a field differs from its neighbours, so a swapped byte order or a shifted field
    // shows up in the comparison.
    s.compositionTime = 0x0102030405060708ull;
    s.decodingTime = 0x1112131415161718ull;
    s.duration = 0x2122;
    s.size = 0x31323334;
    s.flags = 0x41424344;
    ASSERT_EQ(file->WriteSample(&s), status::kOk);
    ASSERT_EQ(file->Seek(0), status::kOk);
    // The buffer is larger than the 32 bytes expected. A record that grew would return more bytes
    // and fail the comparison instead of being cut to fit.
    std::uint8_t bytes[40] = {};
    std::int32_t got = 0;
    ASSERT_TRUE(Succeeded(file->Read(bytes, 40, &got)));
    // Little-endian: composition time, decoding time, duration (reserved half
    // 0), payload size, flags, 4 reserved bytes.
    const std::vector<std::uint8_t> expected = {
        0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11,
        0x22, 0x21, 0x00, 0x00, 0x34, 0x33, 0x32, 0x31, 0x44, 0x43, 0x42, 0x41, 0x00, 0x00, 0x00, 0x00,
    };
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + got), expected);
}

TEST(SampleSpool, ReadAtTheEndAndShortRecordsAreEndOfData) {
    mp4test::PrivateTempFolder tmp;
    RefPtr<MP4AUSampleFile> file = MakeRef<MP4AUSampleFile>();
    ASSERT_TRUE(Succeeded(file->OpenUnique()));
    MP4AUSample s;
    EXPECT_EQ(file->ReadSample(&s), status::kEndOfData);
    std::int32_t wrote = 0;
    // Five bytes are less than one record. The reader must report the end of data for such a tail,
    // just as it does for the empty file above, and not return a partly filled sample.
    ASSERT_TRUE(Succeeded(file->Write("short", 5, &wrote)));
    ASSERT_EQ(file->Seek(0), status::kOk);
    EXPECT_EQ(file->ReadSample(&s), status::kEndOfData);
}

TEST(SizeField, ExpandableSizeBytes) {
    struct Case {
        std::int32_t bytes;
        std::vector<std::uint8_t> field;
    } cases[] = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0x81, 0x00}},
        {16383, {0xFF, 0x7F}},
        {16384, {0x81, 0x80, 0x00}},
        {2097152, {0x81, 0x80, 0x80, 0x00}},
    };
    for (const Case& c : cases) {
        CodedSize size;
        // The function takes a length in bits, hence the factor 8. The field holds 7 bits per
        // byte, highest group first, with the top bit set on every byte but the last: 128 is 1 *
        // 128 + 0, giving 0x81 0x00.
        EXPECT_EQ(EncodeSizeField(c.bytes * 8, &size), status::kOk);
        EXPECT_EQ(std::vector<std::uint8_t>(size.bytes, size.bytes + size.nBits / 8), c.field) << c.bytes;
    }
    CodedSize size;
    EncodeSizeField(1001, &size);  // 126 bytes after rounding up
    EXPECT_EQ(size.bytes[0], 0x7E);
}

TEST(StreamTypes, HandlerAndTrackFlags) {
    struct Case {
        std::uint8_t streamType;
        const char* handler;
        std::uint32_t flags;
    } cases[] = {
        {1, "odsm", 256}, {2, "crsm", 256}, {3, "sdsm", 256}, {4, "vide", 2},   {5, "soun", 4},
        {6, "m7sm", 256}, {7, "ipsm", 256}, {8, "ocsm", 256}, {9, "mjsm", 256}, {0x20, "hint", 256},
    };
    for (const Case& c : cases) {
        const std::uint32_t h = MediaHandlerType(c.streamType);
        // The handler type packs four characters into 32 bits, first character in the top byte.
        // The closing 0 makes the array a C string for the comparison.
        const char text[5] = {char(h >> 24), char(h >> 16), char(h >> 8), char(h), 0};
        EXPECT_STREQ(text, c.handler);
        EXPECT_EQ(TrackFlagsForStream(c.streamType), c.flags);
    }
}

TEST(MovieResults, OneTableMapsEveryResult) {
    struct Case {
        MP4Result result;
        std::uint16_t word;
    } cases[] = {
        {0, 0x0800},     {1, 0x880A},     {-1, 0x8807},    {-2, 0x880B},    {-3, 0x880C},
        {-4, 0x880D},    {-5, 0x880E},    {-6, 0x880F},    {-7, 0x8810},    {-8, 0x8811},
        {-100, 0x8812},  {-500, 0x8813},  {-1000, 0x8814}, {-9, 0x8809},    {2, 0x8809},
    };
    // Results -9 and 2 share the word 0x8809. The cast keeps the low 16 bits as an unsigned value,
    // so words with the top bit set compare equal to the table.
    for (const Case& c : cases)
        EXPECT_EQ(static_cast<std::uint16_t>(MovieResultToStatus(c.result)), c.word) << c.result;
}

// ---- A whole track in a movie --------------------------------------------------

ES_DescriptorRecord* VideoRecord() {
    // The tests pass this record to Init and never free it themselves. Its resolution of 1000
    // matches the movie time scale set in SetUp, so unit times reach the sample table unscaled.
    auto* record = static_cast<ES_DescriptorRecord*>(os_mem_AllocClear(sizeof(ES_DescriptorRecord)));
    EXPECT_EQ(InitESDescriptorRecord(record), status::kOk);
    record->ES_ID = 5;
    record->decConfigDescr.objectTypeIndication = 0x20;
    record->decConfigDescr.streamType = 4;
    record->slConfigDescr.timeStampResolution = 1000;
    return record;
}

// Tracks are locals of the test body and are gone before TearDown disposes of the movie. The
// temporary folder is a member, so it exists before SetUp and outlasts both.
class TrackInMovie : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(MP4NewMovie(&movie, 1, 0xFF, 1, 4, 3, 1), MP4_OK);
        ASSERT_EQ(MP4SetMovieTimeScale(movie, 1000), MP4_OK);
    }
    void TearDown() override {
        if (movie) MP4DisposeMovie(movie);
    }
    // Payload and buffer are locals that end with this call, so AddAU must have taken what it
    // needs by the time it returns. Bit 0 of the flags marks a sync sample.
    void Add(MP4ESDescriptor& track, const Unit& u) {
        std::uint8_t bytes[3] = {1, 2, 3};
        MediaBuffer unit(bytes, 3, u.flags);
        unit.SetLength(3);
        unit.SetTimes(u.cts, u.dts);
        ASSERT_EQ(track.AddAU(&unit), status::kOk);
    }
    // Call this after Finish. The file's bytes stay in the fixture so that a test can look up
    // boxes the parsed track does not cover.
    mp4test::Track Written() {
        const std::string name = tmp.File("out.mp4");
        EXPECT_EQ(MP4WriteMovieToFile(movie, name.c_str()), MP4_OK);
        bytes = mp4test::ReadFile(name);
        auto tracks = mp4test::Tracks(bytes);
        EXPECT_EQ(tracks.size(), 1u);
        return tracks.empty() ? mp4test::Track{} : tracks[0];
    }
    mp4test::PrivateTempFolder tmp;
    MP4Movie movie = nullptr;
    mp4test::Bytes bytes;
};

TEST_F(TrackInMovie, SamplesGetDurationsOffsetsAndSyncFlags) {
    MP4ESDescriptor track;
    ASSERT_EQ(track.Init(movie, nullptr, VideoRecord()), status::kOk);
    // A decoding time after the composition time gives offset 0.
    for (const Unit& u : {Unit{0, 0, 1}, Unit{33, 33, 0}, Unit{66, 70, 0}, Unit{100, 90, 1}}) Add(track, u);
    // With an end of 0 there is nothing to measure the last sample against, and it lasts 1 tick.
    // That is the final 1 in the sum below, 101 in all.
    const std::uint64_t end = 0;
    ASSERT_EQ(track.Finish(&end), status::kOk);
    EXPECT_EQ(track.MediaDuration(), 33u + 33 + 34 + 1);
    mp4test::Track t = Written();
    EXPECT_EQ(t.id, 5u);
    EXPECT_EQ(t.handler, "vide");
    EXPECT_EQ(t.sampleDurations, (std::vector<std::uint32_t>{33, 33, 34, 1}));
    EXPECT_EQ(t.syncSamples, (std::vector<std::uint32_t>{1, 4}));
    EXPECT_EQ(t.flags & 1u, 1u);  // enabled
    auto ctts = mp4test::Find(bytes, "moov/trak/mdia/minf/stbl/ctts");
    ASSERT_TRUE(ctts);
    // One run: three samples at offset 0, then 10 for the last one.
    std::vector<std::uint32_t> offsets;
    // The entry count follows 4 bytes of version and flags, and each entry is 8 bytes: a sample
    // count, then an offset. Expanding the runs to one offset per sample keeps the check
    // independent of how they are grouped. The third sample would be 66 - 70, held at 0; the last
    // is 100 - 90.
    const std::uint32_t runs = mp4test::Be32(&bytes[ctts->payload + 4]);
    for (std::uint32_t i = 0; i < runs; ++i)
        for (std::uint32_t k = 0; k < mp4test::Be32(&bytes[ctts->payload + 8 + 8 * i]); ++k)
            offsets.push_back(mp4test::Be32(&bytes[ctts->payload + 12 + 8 * i]));
    EXPECT_EQ(offsets, (std::vector<std::uint32_t>{0, 0, 0, 10}));
}

TEST_F(TrackInMovie, SingleUnitLastsUntilTheEnd) {
    for (std::uint64_t end : {std::uint64_t{0}, std::uint64_t{1500}}) {
        MP4ESDescriptor track;
        ES_DescriptorRecord* record = VideoRecord();
        // Both passes add a track to the same movie, and the ES_ID becomes the track's id, so each
        // needs its own.
        record->ES_ID = static_cast<std::uint16_t>(end == 0 ? 7 : 8);
        ASSERT_EQ(track.Init(movie, nullptr, record), status::kOk);
        Add(track, {0, 0, 1});
        ASSERT_EQ(track.Finish(&end), status::kOk);
        EXPECT_EQ(track.MediaDuration(), end == 0 ? 1u : 1500u);
    }
}

TEST_F(TrackInMovie, LongGapKeepsItsDuration) {
    MP4ESDescriptor track;
    ASSERT_EQ(track.Init(movie, nullptr, VideoRecord()), status::kOk);
    Add(track, {0, 0, 1});
    // A gap of 70,000 exceeds the 16-bit limit of 65,535 and has to survive both the spool record
    // and the movie's sample table.
    Add(track, {70000, 70000, 1});
    const std::uint64_t end = 0;
    ASSERT_EQ(track.Finish(&end), status::kOk);
    EXPECT_EQ(Written().sampleDurations, (std::vector<std::uint32_t>{70000, 1}));
}

TEST_F(TrackInMovie, TrackWithoutUnitsIsLeftAlone) {
    MP4ESDescriptor track;
    ASSERT_EQ(track.Init(movie, nullptr, VideoRecord()), status::kOk);
    const std::uint64_t end = 0;
    EXPECT_EQ(track.Finish(&end), status::kOk);
    EXPECT_EQ(track.MediaDuration(), 0u);
}

TEST_F(TrackInMovie, AddBeforeInitIsRefused) {
    MP4ESDescriptor track;
    std::uint8_t byte = 0;
    MediaBuffer unit(&byte, 1, 1);
    EXPECT_EQ(track.AddAU(&unit), status::kWrongState);
}

TEST_F(TrackInMovie, SpoolFilesLiveWithTheTrackOnly) {
    const std::string other = tmp.File("keep.mp4");
    mp4test::Run("echo keep > '" + other + "'");
    {
        MP4ESDescriptor track;
        ASSERT_EQ(track.Init(movie, nullptr, VideoRecord()), status::kOk);
        Add(track, {0, 0, 1});
        EXPECT_EQ(tmp.Names().size(), 3u);  // two spool files and the other file
        const std::uint64_t end = 0;
        ASSERT_EQ(track.Finish(&end), status::kOk);
    }
    // The spool files are gone once the track's scope has closed, and the unrelated file in the
    // same folder keeps its name and content. The final newline comes from echo.
    EXPECT_EQ(tmp.Names(), (std::set<std::string>{"keep.mp4"}));
    EXPECT_EQ(mp4test::ReadFile(other), (mp4test::Bytes{'k', 'e', 'e', 'p', '\n'}));
}

}  // namespace

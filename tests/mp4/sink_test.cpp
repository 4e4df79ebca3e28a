// The MP4 sink with stand-in components: the tracks it makes, the object
// descriptor update and scene unit it sends, the decoder-info wrapping, the
// order of the close and the life of its spool files.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "MP4Sink/MP4Sink.h"
#include "engines/zarv4e/Zarv4E_testing.h"
#include "tests/mp4/Mp4Boxes.h"
#include "tests/mp4/TestSupport.h"

namespace {

using mp4test::Bytes;

// A component that answers a fixed decoder-specific payload and delivers
// what the test hands it.
class StubComponent : public CodecComponent {
public:
    // The payload is fixed at construction, so a test that needs another one has to make a new
    // stub.
    explicit StubComponent(Bytes info = {0x00, 0x00, 0x01, 0xB0}) : _info(std::move(info)) {}
    Status Open(Buffer*) override { return status::kOk; }
    Status Close() override { return status::kOk; }
    std::int32_t IsOpen() override { return 1; }
    Status Process(Buffer*) override { return status::kOk; }
    Status GetDecoderInfo(Buffer* out, std::int32_t* format) override {
        // Checked before the copy, so nothing is written past the buffer; a payload that fits
        // exactly is accepted.
        if (static_cast<std::int32_t>(_info.size()) > out->AllocSize()) return status::kWrongState;
        std::copy(_info.begin(), _info.end(), out->Data());
        out->SetLength(static_cast<std::int32_t>(_info.size()));
        *format = 0;
        return status::kOk;
    }
    // The unit lives on the stack and is gone when Send returns, so the receiver must take what it
    // needs during Deliver. The status comes back unchanged, which lets the tests see a failure in
    // the sink. A flag of 1 marks a sync unit.
    Status Send(std::uint64_t time, std::uint32_t flags, std::uint8_t fill = 0x11) {
        std::uint8_t bytes[8];
        std::fill(bytes, bytes + 8, fill);
        MediaBuffer unit(bytes, 8, flags);
        unit.SetLength(8);
        unit.SetTimes(time, time);
        return Deliver(&unit);
    }

private:
    Bytes _info;
};

std::int16_t CollectBytes(const std::uint8_t* bytes, std::int32_t n, void* context) {
    auto* out = static_cast<Bytes*>(context);
    out->insert(out->end(), bytes, bytes + n);
    return 0;
}

// Refuses every write with a failure code, to show how the sink's close handles an output that
// cannot be written.
std::int16_t RefuseBytes(const std::uint8_t*, std::int32_t, void*) { return status::kMovieResultMinus4; }

// Only the tag and the rate are set. The rate returns as both maximum and average in the stream's
// descriptor.
MP4VideoParams VideoParams() {
    MP4VideoParams p{};
    p.tag = MP4_VIDEO_PARAMS_TAG;
    p.bit_rate = 384000;
    return p;
}
MP4AudioParams AudioParams() {
    MP4AudioParams p{};
    p.bit_rate = 128000;
    return p;
}

// ---- Reading the object-descriptor update -------------------------------------

struct EsInfo {
    std::uint32_t esId, objectType, streamType, bufferSizeDB, maxBitrate, avgBitrate;
};
struct OdInfo {
    std::uint32_t odId;
    std::vector<EsInfo> streams;
};

// Returns the position of the first payload byte behind a descriptor's tag and size, so at + size
// is where the next descriptor starts.
std::size_t Header(const Bytes& b, std::size_t at, std::uint8_t* tag, std::uint32_t* size) {
    return mp4test::DescriptorHeader(b, at, tag, size);
}

// Reads an ObjectDescriptorUpdate command: object descriptors with their ES descriptors.
std::vector<OdInfo> ReadUpdate(const Bytes& b) {
    std::vector<OdInfo> ods;
    std::uint8_t tag;
    std::uint32_t size;
    std::size_t at = Header(b, 0, &tag, &size);
    EXPECT_EQ(tag, 1);  // ObjectDescriptorUpdate
    const std::size_t end = at + size;
    // The command must fill the sample exactly, with nothing left behind it.
    EXPECT_EQ(end, b.size());
    while (at < end) {
        std::uint32_t odSize;
        std::size_t od = Header(b, at, &tag, &odSize);
        EXPECT_EQ(tag, 1);  // ObjectDescriptor
        // The id has 10 bits: all of the first byte and the top two of the second. Id 5 is stored
        // as 01 followed by a byte whose top bits are 01, giving (1 << 2) | 1.
        OdInfo info{static_cast<std::uint32_t>((b[od] << 2) | (b[od + 1] >> 6)), {}};
        std::size_t p = od + 2;
        while (p < od + odSize) {
            std::uint32_t esSize;
            std::size_t es = Header(b, p, &tag, &esSize);
            // Only ES descriptors are read. Any other kind is stepped over by its size, so
            // additional descriptors do not disturb the walk.
            if (tag == 3) {
                EsInfo e{static_cast<std::uint32_t>((b[es] << 8) | b[es + 1]), 0, 0, 0, 0, 0};
                const std::uint8_t flags = b[es + 2];
                // The 0x80 flag announces a two-byte id of a stream this one depends on. The
                // decoder configuration starts after it, or right behind the flags byte if it is
                // absent.
                std::size_t q = es + 3 + ((flags & 0x80) ? 2 : 0);
                std::uint32_t dcSize;
                std::size_t dc = Header(b, q, &tag, &dcSize);
                EXPECT_EQ(tag, 4);
                e.objectType = b[dc];
                // The stream type is the upper six bits; the low two belong to other fields.
                e.streamType = b[dc + 1] >> 2;
                e.bufferSizeDB = (b[dc + 2] << 16) | (b[dc + 3] << 8) | b[dc + 4];
                e.maxBitrate = mp4test::Be32(&b[dc + 5]);
                e.avgBitrate = mp4test::Be32(&b[dc + 9]);
                info.streams.push_back(e);
            }
            // Moves on by the ES descriptor's own size, not by q or dc, so whatever follows the
            // decoder configuration inside it is skipped.
            p = es + esSize;
        }
        ods.push_back(info);
        at = od + odSize;
    }
    return ods;
}

std::uint8_t SceneUnitBytes[SceneSourceComponent::kBuiltInSceneBytes];
Bytes SceneUnit(std::uint16_t video, std::uint16_t audio) {
    const std::int32_t n = BuildSceneAccessUnit(video, audio, SceneUnitBytes);
    // The result is a copy, so the shared array can be reused and two units can stand side by side
    // in one table of cases.
    return Bytes(SceneUnitBytes, SceneUnitBytes + n);
}

class SinkTest : public ::testing::Test {
protected:
    // Opens a sink over the stubs that are asked for and sends a few units.
    Status OpenSink(bool withVideo, bool withAudio) {
        // Each call makes a new sink, so a test can open several in turn; a closed one cannot
        // write a second movie.
        sink = MakeRef<MP4Sink>();
        // Both records are locals that end with this call, so they serve the sink only while it
        // opens.
        const MP4VideoParams vp = VideoParams();
        const MP4AudioParams ap = AudioParams();
        return sink->Open(nullptr, withVideo ? video.get() : nullptr, withVideo ? &vp : nullptr,
                          withAudio ? audio.get() : nullptr, withAudio ? &ap : nullptr);
    }
    void SendMedia(bool withVideo, bool withAudio) {
        for (std::uint64_t i = 0; i < 3; ++i) {
            if (withVideo) {
                // Only the first video unit is marked as sync, while every audio unit is. Times
                // run 0, 40, 80 for video and 0, 23, 46 for audio.
                ASSERT_EQ(video->Send(i * 40, i == 0 ? 1 : 0, 0x22), status::kOk);
            }
            if (withAudio) {
                ASSERT_EQ(audio->Send(i * 23, 1, 0x33), status::kOk);
            }
        }
    }
    Bytes CloseToBytes() {
        Bytes file;
        EXPECT_EQ(sink->Close(&CollectBytes, &file), status::kOk);
        return file;
    }

    mp4test::PrivateTempFolder tmp;
    RefPtr<StubComponent> video = MakeRef<StubComponent>();
    // The audio payload differs from the video one in content and length.
    RefPtr<StubComponent> audio = MakeRef<StubComponent>(Bytes{0x12, 0x10});
    RefPtr<MP4Sink> sink;
};

TEST_F(SinkTest, VideoAndAudioMovie) {
    ASSERT_EQ(OpenSink(true, true), status::kOk);
    SendMedia(true, true);
    const Bytes file = CloseToBytes();
    const auto tracks = mp4test::Tracks(file);
    ASSERT_EQ(tracks.size(), 4u);
    std::vector<std::pair<std::uint32_t, std::string>> ids;
    for (const auto& t : tracks) ids.emplace_back(t.id, t.handler);
    // Sorted by id, so the test does not depend on the order in which the tracks stand in the
    // file.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::pair<std::uint32_t, std::string>>{
                       {1, "odsm"}, {2, "sdsm"}, {5, "vide"}, {6, "soun"}}));
    // The scene track is completed before the object-descriptor track.
    EXPECT_EQ(mp4test::IodsEsIds(file), (std::vector<std::uint32_t>{2, 1}));

    const mp4test::Track* od = mp4test::TrackWithHandler(tracks, "odsm");
    ASSERT_TRUE(od);
    ASSERT_EQ(od->sampleSizes.size(), 1u);
    EXPECT_EQ(od->sampleDurations, (std::vector<std::uint32_t>{1000}));
    // The update is read back from the stored sample, so this checks what a player would find, not
    // what the sink meant to send.
    const auto update = ReadUpdate(mp4test::Sample(file, *od, 0));
    ASSERT_EQ(update.size(), 2u);
    EXPECT_EQ(update[0].odId, 5u);
    ASSERT_EQ(update[0].streams.size(), 1u);
    const EsInfo& v = update[0].streams[0];
    // 0x20 and 0x40 are the MPEG-4 object types for visual and audio streams, and 4 and 5 are
    // their stream types. For video the maximum and the average rate are equal.
    EXPECT_EQ(std::vector<std::uint32_t>({v.esId, v.objectType, v.streamType, v.bufferSizeDB, v.maxBitrate, v.avgBitrate}),
              std::vector<std::uint32_t>({5, 0x20, 4, 65536, 384000, 384000}));
    EXPECT_EQ(update[1].odId, 6u);
    ASSERT_EQ(update[1].streams.size(), 1u);
    const EsInfo& a = update[1].streams[0];
    // The audio maximum lies 2 percent above the average: 128000 x 1.02 = 130560.
    EXPECT_EQ(std::vector<std::uint32_t>({a.esId, a.objectType, a.streamType, a.bufferSizeDB, a.maxBitrate, a.avgBitrate}),
              std::vector<std::uint32_t>({6, 0x40, 5, 4096, 130560, 128000}));

    const mp4test::Track* scene = mp4test::TrackWithHandler(tracks, "sdsm");
    ASSERT_TRUE(scene);
    ASSERT_EQ(scene->sampleSizes.size(), 1u);
    EXPECT_EQ(mp4test::Sample(file, *scene, 0), SceneUnit(5, 6));
    // The scene track refers to track 1, the object-descriptor track, because the scene names its
    // streams by object descriptor.
    EXPECT_EQ(scene->refsDpnd, (std::vector<std::uint32_t>{1}));
    EXPECT_EQ(scene->syncSamples, std::vector<std::uint32_t>{});  // every sample sync

    // Video 40 + 40 + 1, audio 23 + 23 + 1: the scene lasts until the later end.
    const mp4test::Track* vide = mp4test::TrackWithHandler(tracks, "vide");
    ASSERT_TRUE(vide);
    // Each sample lasts until the next one starts, and the last has nothing to end it and gets 1.
    // Video therefore ends at 81 and audio at 47, so the scene lasts 81.
    EXPECT_EQ(vide->sampleDurations, (std::vector<std::uint32_t>{40, 40, 1}));
    EXPECT_EQ(vide->syncSamples, (std::vector<std::uint32_t>{1}));
    EXPECT_EQ(mp4test::Sample(file, *vide, 2), Bytes(8, 0x22));
    EXPECT_EQ(scene->sampleDurations, (std::vector<std::uint32_t>{81}));
}

TEST_F(SinkTest, OneStreamMoviesNameTheirOwnObjectDescriptors) {
    struct Case {
        bool video, audio;
        std::uint32_t mediaId;
        const char* handler;
        Bytes scene;
    } cases[] = {
        {true, false, 5, "vide", SceneUnit(5, 0)},
        {false, true, 5, "soun", SceneUnit(0, 5)},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(OpenSink(c.video, c.audio), status::kOk);
        SendMedia(c.video, c.audio);
        const Bytes file = CloseToBytes();
        const auto tracks = mp4test::Tracks(file);
        ASSERT_EQ(tracks.size(), 3u);
        const mp4test::Track* media = mp4test::TrackWithHandler(tracks, c.handler);
        ASSERT_TRUE(media);
        EXPECT_EQ(media->id, c.mediaId);
        const auto update = ReadUpdate(mp4test::Sample(file, *mp4test::TrackWithHandler(tracks, "odsm"), 0));
        ASSERT_EQ(update.size(), 1u);
        EXPECT_EQ(update[0].odId, c.mediaId);
        EXPECT_EQ(mp4test::Sample(file, *mp4test::TrackWithHandler(tracks, "sdsm"), 0), c.scene) << c.handler;
    }
}

TEST_F(SinkTest, DecoderInfoPayloadIsWrappedAsDescriptor) {
    // 127 and 128 lie on either side of the point where a descriptor's size no longer fits in one
    // byte.
    for (std::size_t n : {std::size_t{127}, std::size_t{128}}) {
        video = MakeRef<StubComponent>(Bytes(n, 0xA5));
        ASSERT_EQ(OpenSink(true, false), status::kOk);
        SendMedia(true, false);
        const Bytes file = CloseToBytes();
        // Size bytes carry 7 bits each, and the high bit says that another follows. 127 is the
        // single byte 7F, while 128 = 1 x 128 + 0 becomes 81 00.
        Bytes expected = n == 127 ? Bytes{0x05, 0x7F} : Bytes{0x05, 0x81, 0x00};
        expected.insert(expected.end(), n, 0xA5);
        // The track list is a temporary that dies at the end of this statement, so the box's range
        // is copied out of it here.
        auto stsd = mp4test::TrackWithHandler(mp4test::Tracks(file), "vide")->stsd;
        // Only the sample description box is searched, so the same bytes among the media data
        // could not satisfy the check.
        EXPECT_NE(std::search(file.begin() + stsd.start, file.begin() + stsd.end, expected.begin(), expected.end()),
                  file.begin() + stsd.end)
            << n;
    }
}

TEST_F(SinkTest, CloseWritesOnceAndToTheNamedFileWithoutCallback) {
    sink = MakeRef<MP4Sink>();
    const MP4VideoParams vp = VideoParams();
    const std::string name = tmp.File("named.mp4");
    ASSERT_EQ(sink->Open(name.c_str(), video.get(), &vp, nullptr, nullptr), status::kOk);
    SendMedia(true, false);
    EXPECT_EQ(sink->Close(nullptr, nullptr), status::kOk);
    // The first close used up the movie, so a second one is refused instead of writing the file
    // again.
    EXPECT_EQ(sink->Close(nullptr, nullptr), status::kWrongState);
    // One video track plus the object-descriptor and scene tracks.
    EXPECT_EQ(mp4test::Tracks(mp4test::ReadFile(name)).size(), 3u);
}

TEST_F(SinkTest, RefusedOutputFailsTheClose) {
    ASSERT_EQ(OpenSink(true, false), status::kOk);
    SendMedia(true, false);
    EXPECT_TRUE(Failed(sink->Close(&RefuseBytes, nullptr)));
    // The movie is given up even though the close failed, so calling Close again cannot retry the
    // write.
    EXPECT_FALSE(sink->HasMovie());
}

TEST_F(SinkTest, BadDeliveriesAreRefusedAndTheSinkGoesOn) {
    ASSERT_EQ(OpenSink(true, false), status::kOk);
    EXPECT_EQ(sink->Receive(nullptr), status::kBadArgument);
    std::uint8_t byte = 0;
    MediaBuffer unit(&byte, 1, 1);
    // The record's context tells the sink which track a unit belongs to; with a null one the unit
    // has nowhere to go.
    const ConnectionRecord noTrack{&unit, nullptr};
    EXPECT_EQ(sink->Receive(&noTrack), status::kBadArgument);
    SendMedia(true, false);
    // Exactly the three proper units are stored, so the refused deliveries neither added a sample
    // nor stopped the track.
    EXPECT_EQ(mp4test::TrackWithHandler(mp4test::Tracks(CloseToBytes()), "vide")->sampleSizes.size(), 3u);
}

TEST_F(SinkTest, SpoolFilesAreGoneWhenTheSinkGoes) {
    const std::string other = tmp.File("other.mp4");
    // A file the sink did not make has to survive the cleanup with its content intact.
    mp4test::Run("echo other > '" + other + "'");
    ASSERT_EQ(OpenSink(true, true), status::kOk);
    SendMedia(true, true);
    // Four tracks with two spool files each, plus the foreign file: at least 9 names while the
    // movie is open.
    EXPECT_GE(tmp.Names().size(), 1u + 2 * 4);  // two per track
    CloseToBytes();
    sink.Reset();
    video.Reset();  // the components' connections hold the sink too
    audio.Reset();
    EXPECT_EQ(tmp.Names(), (std::set<std::string>{"other.mp4"}));
    EXPECT_EQ(mp4test::ReadFile(other), (Bytes{'o', 't', 'h', 'e', 'r', '\n'}));
}

// The hint track is off in this system; switched on, it lists every unit.
class HintingSink : public MP4Sink {
public:
    // The flag has to be set before Open, so the subclass does it in its constructor.
    HintingSink() { m_bCreateHintTrack = true; }
};

TEST_F(SinkTest, HintTrackListsEveryUnitWhenSwitchedOn) {
    RefPtr<HintingSink> hinting = MakeRef<HintingSink>();
    const MP4VideoParams vp = VideoParams();
    const MP4AudioParams ap = AudioParams();
    ASSERT_EQ(hinting->Open(nullptr, video.get(), &vp, audio.get(), &ap), status::kOk);
    SendMedia(true, true);
    Bytes file;
    ASSERT_EQ(hinting->Close(&CollectBytes, &file), status::kOk);
    const auto tracks = mp4test::Tracks(file);
    const mp4test::Track* hint = mp4test::TrackWithHandler(tracks, "hint");
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->id, 7u);
    // One scene unit, one object-descriptor unit, three video and three audio units give 8
    // entries. Each unit is far below the piece limit and so yields one entry, of four 32-bit
    // words.
    EXPECT_EQ(hint->sampleSizes, std::vector<std::uint32_t>(1 + 1 + 3 + 3, 16));
    // The first piece in decoding order: the scene unit (time 0) of ES 2.
    const Bytes first = mp4test::Sample(file, *hint, 0);
    ASSERT_EQ(first.size(), 16u);
    // The first word is the ES_ID with its low byte first.
    EXPECT_EQ(first[0], 2);
    // The scene track is completed before the object-descriptor track.
    EXPECT_EQ(mp4test::IodsEsIds(file), (std::vector<std::uint32_t>{2, 1}));
}

// Every allocation of a whole movie's life failing in turn: nothing crashes,
// the failure reaches the caller, and nothing is left behind.
TEST_F(SinkTest, AllocationFailuresAreReportedAndLeaveNothing) {
    int runs = 0;
    // Each pass lets a later allocation fail. The bound only stops a run that never finishes;
    // normally the break below ends the loop.
    for (int nth = 1; nth < 5000; ++nth) {
        // Counted before the sink and the stub exist, so the comparison after the block covers
        // everything a pass creates.
        const std::int64_t live = zv4e_test_LiveBlocks();
        bool failed = false;
        std::int64_t calls = 0;
        {
            RefPtr<MP4Sink> s = MakeRef<MP4Sink>();
            RefPtr<StubComponent> v = MakeRef<StubComponent>();
            const MP4VideoParams vp = VideoParams();
            const std::int64_t before = zv4e_test_AllocationCalls();
            // Armed after the two objects are made, so the count starts with the sink's own work
            // in Open.
            zv4e_test_FailAllocations(nth, 1);
            Status st = s->Open(nullptr, v.get(), &vp, nullptr, nullptr);
            failed |= Failed(st);
            if (Succeeded(st)) {
                for (std::uint64_t i = 0; i < 3; ++i) failed |= Failed(v->Send(i * 40, 1));
                Bytes file;
                // The close runs even after a failed send, and failures are gathered with |=, so
                // it does not matter which call reports the lost allocation.
                failed |= Failed(s->Close(&CollectBytes, &file));
            }
            // Read while the failure is still armed, so the count covers Open, the sends and Close
            // but not the disposal.
            calls = zv4e_test_AllocationCalls() - before;
            zv4e_test_FailAllocations(0, 0);
            s->Dispose();
        }
        EXPECT_EQ(zv4e_test_LiveBlocks(), live) << "allocation " << nth;
        // With fewer calls than nth the failure never struck and the run was a normal one, so the
        // loop ends before a failure is demanded.
        if (calls < nth) break;  // past the last allocation of the run
        ++runs;
        EXPECT_TRUE(failed) << "allocation " << nth << " failed unnoticed";
    }
    // Guards against a loop that stops almost at once and so proves nothing.
    EXPECT_GT(runs, 20);
    // No spool file may remain from a pass, wherever its failure struck.
    EXPECT_EQ(tmp.Names(), std::set<std::string>{});
}

TEST(SinkWithoutOpen, CloseIsRefused) {
    RefPtr<MP4Sink> sink = MakeRef<MP4Sink>();
    // A sink that was never opened answers like one already closed.
    EXPECT_EQ(sink->Close(nullptr, nullptr), status::kWrongState);
}

}  // namespace

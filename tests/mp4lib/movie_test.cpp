// The movie-file interface of the engine library: a movie built through it
// alone (video, audio and two MPEG-4 systems tracks, in the order and form the
// MP4 output uses) read back by ffprobe and ffmpeg and by a box walker.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <vector>

#include "engines/zarv4e/Zarv4E.h"
#include "engines/zarv4e/Zarv4E_testing.h"
#include "tests/mp4lib/Mp4LibTestSupport.h"

namespace {

using mp4lib::Box;
using mp4lib::Bytes;
using mp4lib::TempFolder;

// Handler types of the two MPEG-4 systems tracks: object descriptors and scene description.
constexpr uint32_t kOdsm = MP4_FOURCC('o', 'd', 's', 'm');
constexpr uint32_t kSdsm = MP4_FOURCC('s', 'd', 's', 'm');
constexpr uint32_t kVide = MP4_FOURCC('v', 'i', 'd', 'e');
constexpr uint32_t kSoun = MP4_FOURCC('s', 'o', 'u', 'n');
constexpr uint32_t kDpnd = MP4_FOURCC('d', 'p', 'n', 'd');

// A handle holding bytes.
MP4Handle NewHandle(const Bytes& bytes) {
    // A handle is a pointer to the data pointer, hence *h for the bytes. The copy is skipped for
    // an empty vector, whose data() may be null. The caller disposes of the handle.
    MP4Handle h = nullptr;
    EXPECT_EQ(MP4NewHandle(static_cast<uint32_t>(bytes.size()), &h), MP4_OK);
    if (!bytes.empty()) std::memcpy(*h, bytes.data(), bytes.size());
    return h;
}
Bytes U32Bytes(uint32_t v) {
    Bytes b(4);
    std::memcpy(b.data(), &v, 4);  // host order, as the handles take them
    return b;
}

// One track driven as the MP4 output drives it: a sample description made
// once, then one sample per call with its duration, size, offset and a sync
// list of "1" or an empty one.
struct TrackDriver {
    MP4Track track = nullptr;
    MP4Media media = nullptr;
    // Owned by the driver and disposed of by Finish, or by the destructor if Finish was not
    // called. The track and media belong to the movie and are not released here.
    MP4Handle description = nullptr;
    bool first = true;

    // The calls build on each other: the track gives the media, the description is made for the
    // track, and edits are begun last so that Add can follow. The media time scale is 1000, so the
    // durations passed to Add are milliseconds.
    TrackDriver(MP4Movie movie, uint32_t kind, uint32_t id, uint32_t handler, uint32_t oti, uint32_t streamType,
                uint32_t bufferSize, uint32_t maxRate, uint32_t avgRate, const Bytes& dsi) {
        EXPECT_EQ(MP4NewMovieTrackWithID(movie, kind, id, &track), MP4_OK);
        EXPECT_EQ(MP4NewTrackMedia(track, &media, handler, 1000, nullptr), MP4_OK);
        EXPECT_EQ(MP4SetMediaLanguage(media, "und"), MP4_OK);
        // Made with size zero; MP4NewSampleDescription fills it and sets its size.
        EXPECT_EQ(MP4NewHandle(0, &description), MP4_OK);
        // No decoder configuration is passed as a null handle, not as an empty one. The handle is
        // disposed of right after the call, so the description has to hold its own copy of the
        // bytes.
        MP4Handle dsiHandle = dsi.empty() ? nullptr : NewHandle(dsi);
        EXPECT_EQ(MP4NewSampleDescription(track, description, 1, oti, streamType, bufferSize, maxRate, avgRate,
                                          dsiHandle),
                  MP4_OK);
        if (dsiHandle) MP4DisposeHandle(dsiHandle);
        EXPECT_EQ(MP4BeginMediaEdits(media), MP4_OK);
    }

    ~TrackDriver() {
        if (description) MP4DisposeHandle(description);
    }
    // A copy would dispose of the same description handle a second time.
    TrackDriver(const TrackDriver&) = delete;
    TrackDriver& operator=(const TrackDriver&) = delete;

    void Add(const Bytes& payload, uint32_t duration, bool sync, uint32_t offset = 0) {
        MP4Handle data = NewHandle(payload);
        MP4Handle durations = NewHandle(U32Bytes(duration));
        MP4Handle sizes = NewHandle(U32Bytes(static_cast<uint32_t>(payload.size())));
        MP4Handle offsets = NewHandle(U32Bytes(offset));
        // Sync numbers are 1-based and count within the call, so a single sync sample is always
        // listed as 1. An empty list, unlike a null handle, marks the sample as not sync.
        MP4Handle syncList = NewHandle(sync ? U32Bytes(1) : Bytes{});
        // The description goes along with the first sample; null afterwards means that the entry
        // already in place is used again.
        EXPECT_EQ(MP4AddMediaSamples(media, data, 1, durations, sizes, first ? description : nullptr, offsets, syncList),
                  MP4_OK);
        first = false;
        // Everything is released straight after the call, which relies on the media having copied
        // the samples and lists.
        for (MP4Handle h : {data, durations, sizes, offsets, syncList}) MP4DisposeHandle(h);
    }

    // Closes the edits, then places the whole media in the track. No sample can be added after
    // this. The track is enabled at the end, so a test that wants it disabled has to do so after
    // Finish.
    void Finish(bool inIOD, uint32_t dependsOn = 0) {
        if (dependsOn) {
            uint32_t index = 0;
            EXPECT_EQ(MP4AddTrackReferenceWithID(track, dependsOn, kDpnd, &index), MP4_OK);
            // Reference indexes are 1-based, and this is the track's first reference.
            EXPECT_EQ(index, 1u);
        }
        EXPECT_EQ(MP4EndMediaEdits(media), MP4_OK);
        uint64_t duration = 0;
        EXPECT_EQ(MP4GetMediaDuration(media, &duration), MP4_OK);
        // Puts the media from its time 0 to its full duration at track time 0, at rate 1. The
        // duration has to be read after the last sample was added.
        EXPECT_EQ(MP4InsertMediaIntoTrack(track, 0, 0, duration, 1), MP4_OK);
        if (inIOD) {
            EXPECT_EQ(MP4AddTrackToMovieIOD(track), MP4_OK);
        }
        EXPECT_EQ(MP4SetTrackEnabled(track, 1), MP4_OK);
        MP4DisposeHandle(description);
        // Cleared so that the destructor does not dispose of it again.
        description = nullptr;
    }
};

// Wraps a configuration as an MPEG-4 decoder specific info descriptor: tag, length, payload. The
// length is a single byte whose top bit would announce a further length byte, so the payload must
// stay below 128 bytes.
Bytes WithTag5(const Bytes& payload) {
    Bytes d = {0x05, static_cast<uint8_t>(payload.size())};
    d.insert(d.end(), payload.begin(), payload.end());
    return d;
}

// An encoder's output: the stream header and the coded frames. sync runs parallel to frames but is
// filled for video alone; audio frames are all added as sync samples.
struct Coded {
    Bytes header;
    std::vector<Bytes> frames;
    std::vector<bool> sync;
};

Coded EncodeVideo(int frames) {
    MP4VideoParams p{};
    p.tag = MP4_VIDEO_PARAMS_TAG;
    p.input_format = MP4_INPUT_I420;
    p.black_level = 16;
    p.width = 176;
    p.height = 144;
    p.pixel_aspect_ratio = 1;
    // Groups of five make frames 0 and 5 of the ten the sync frames, which are samples 1 and 6 in
    // the file.
    p.frames_in_group = 5;
    p.bit_rate_mode = MP4_BIT_RATE_CONSTANT;
    p.bit_rate = 300000;
    p.frame_rate = 25.0;
    Coded c;
    uint8_t* header = nullptr;
    int32_t headerLength = 0;
    int16_t status = 0;
    MP4VideoEncHandle h = MP4VideoEnc_OpenVOL(&p, &header, &headerLength, &status);
    EXPECT_NE(h, nullptr);
    if (!h) return c;
    // The header is copied at once, as are the frames below, so that nothing depends on the
    // encoder's pointers after a later call or after closing.
    c.header.assign(header, header + headerLength);
    // An I420 frame is the luma plane followed by two quarter-size chroma planes, 176 * 144 * 3 /
    // 2 = 38016 bytes. The loop below rewrites the luma alone, so the chroma stays at the neutral
    // 128.
    Bytes frame(176 * 144 * 3 / 2, 128);
    for (int i = 0; i < frames; ++i) {
        for (int y = 0; y < 144; ++y)
            for (int x = 0; x < 176; ++x) frame[y * 176 + x] = uint8_t(x + y + 4 * i);
        uint8_t* out = nullptr;
        int32_t length = 0, count = 0;
        VopRecord* vops = nullptr;
        EXPECT_EQ(MP4VideoEnc_EncodeVOP(h, i * 40, frame.data(), int32_t(frame.size()), 0, &out, &length, &count, &vops),
                  ZARV4E_OK);
        // One coded picture per call is required here because only the first record's sync flag is
        // read.
        EXPECT_EQ(count, 1);
        c.frames.emplace_back(out, out + length);
        c.sync.push_back(vops[0].non_sync == 0);
    }
    MP4VideoEnc_CloseVOL(h);
    return c;
}

Coded EncodeAudio(int frames) {
    MP4AudioParams p{};
    p.object_type = 2;
    p.frequency_index = MP4_AUDIO_EXPLICIT_RATE;
    p.sample_rate = 44100;
    p.bits_per_sample = 16;
    p.channel_config = 2;
    p.bit_rate = 128000;
    Coded c;
    uint8_t header[2048];
    int32_t headerLength = 0;
    int16_t status = 0;
    MP4AudioEnc_Init();
    MP4AudioEncHandle h = MP4AudioEnc_Open(&p, header, 2048, &headerLength, 0, &status);
    EXPECT_NE(h, nullptr);
    if (!h) return c;
    c.header.assign(header, header + headerLength);
    // The addresses of these ints are passed as the frames' time records. They are mere tokens:
    // nothing here looks through the pointers that come back, and the vector must not grow while
    // the encoder may hold them.
    std::vector<int> tokens(frames);
    // p was zeroed and this field was not set above, so the size is the one Open has put there.
    // The buffer therefore has to be made after Open.
    Bytes out(p.max_frame_bytes);
    int word = 0;
    // A call may take input and give no output yet, so an empty result is not a frame.
    auto take = [&](FrameTimeRecord* rec, int32_t len) {
        if (len > 0) c.frames.emplace_back(out.begin(), out.begin() + len);
        (void)rec;
    };
    // The sine's phase runs on from frame to frame through i * 1024 + s. A frame is 1024 stereo
    // samples of 2 bytes, the 4096 bytes passed below.
    for (int i = 0; i < frames; ++i) {
        std::vector<int16_t> pcm(2048);
        for (int s = 0; s < 1024; ++s)
            pcm[2 * s] = pcm[2 * s + 1] = int16_t(8000 * std::sin((i * 1024 + s) * 0.05));
        FrameTimeRecord* rec = nullptr;
        int32_t len = 0;
        EXPECT_EQ(MP4AudioEnc_CompressFrame(h, 0, reinterpret_cast<uint8_t*>(pcm.data()), 4096,
                                            reinterpret_cast<FrameTimeRecord*>(&tokens[i]), &word, out.data(),
                                            int32_t(out.size()), &rec, &len),
                  ZARV4E_OK);
        take(rec, len);
    }
    // Drains the encoder: with the second argument 1 and no input it gives back frames it still
    // holds, and a length of zero ends the loop.
    for (;;) {
        FrameTimeRecord* rec = nullptr;
        int32_t len = 0;
        EXPECT_EQ(MP4AudioEnc_CompressFrame(h, 1, nullptr, 0, nullptr, &word, out.data(), int32_t(out.size()), &rec, &len),
                  ZARV4E_OK);
        if (len <= 0) break;
        take(rec, len);
    }
    MP4AudioEnc_Close(h);
    return c;
}

// Already a complete descriptor, tag 5 and length 6 before six bytes, so it is passed without
// WithTag5.
const Bytes kBifsConfig = {0x05, 0x06, 0x50, 0x38, 0x0a, 0x00, 0x07, 0x80};

// The movie writer's callback. context is the Bytes to append to, and the result 0 tells the
// writer to go on.
int16_t AppendBytes(const uint8_t* bytes, int32_t count, void* context) {
    auto* out = static_cast<Bytes*>(context);
    out->insert(out->end(), bytes, bytes + count);
    return 0;
}

// Ten frames span two groups of pictures, so the video has a second sync sample to be listed.
constexpr int kVideoFrames = 10;
constexpr int kAudioFrames = 20;

// The movie of the MP4 output: object descriptors (1), scene (2, depends on 1),
// video (5) and audio (6).
MP4Movie BuildMovie(const Coded& video, const Coded& audio) {
    MP4Movie movie = nullptr;
    // The last five arguments are the profile bytes that reappear in the iods box as FF 01 04 03
    // 01.
    EXPECT_EQ(MP4NewMovie(&movie, 1, 0xFF, 1, 4, 3, 1), MP4_OK);
    EXPECT_EQ(MP4SetMovieTimeScale(movie, 1000), MP4_OK);

    // The order in which the drivers are made fixes the order of the tracks in the file, which the
    // tests index as 0 to 3. The order of the Finish calls below is a different one. The last
    // driver arguments are buffer size, maximum rate, average rate and decoder configuration.
    TrackDriver od(movie, MP4_TRACK_OTHER, 1, kOdsm, 1, 1, 500, 4096, 0, {});
    TrackDriver scene(movie, MP4_TRACK_OTHER, 2, kSdsm, 1, 3, 24048, 8192, 0, kBifsConfig);
    // 0x20 is the object type of MPEG-4 video and 0x40 that of MPEG-4 audio; 4 and 5 are their
    // stream types.
    TrackDriver vtrack(movie, MP4_TRACK_VISUAL, 5, kVide, 0x20, 4, 65536, 300000, 300000, WithTag5(video.header));
    TrackDriver atrack(movie, MP4_TRACK_AUDIO, 6, kSoun, 0x40, 5, 4096, 130560, 128000, WithTag5(audio.header));

    // Audio first, then video, as the sink finishes them.
    for (size_t i = 0; i < audio.frames.size(); ++i) {
        // 1024 samples at 44.1 kHz in milliseconds: 23 or 24.
        const uint32_t d = uint32_t(std::llround((i + 1) * 1024000.0 / 44100) - std::llround(i * 1024000.0 / 44100));
        // d is the difference of two rounded end times, so rounding errors do not add up. The ends
        // 23.2, 46.4 and 69.7 round to 23, 46 and 70, which gives 23, 23 and 24; twenty frames
        // come to 464.
        atrack.Add(audio.frames[i], d, true);
    }
    atrack.Finish(false);
    // The last frame has no successor to take its duration from and gets 1 ms, so the track lasts
    // 9 * 40 + 1 = 361 ms.
    for (size_t i = 0; i < video.frames.size(); ++i) vtrack.Add(video.frames[i], i + 1 < video.frames.size() ? 40 : 1, video.sync[i]);
    vtrack.Finish(false);
    // Filler bytes: the tests look at this sample's count and duration, not at its content. The
    // scene and object descriptor tracks are the two entered in the movie's initial object
    // descriptor, in the order they are finished.
    scene.Add(Bytes(74, 0xC0), 465, true);
    scene.Finish(true, 1);
    od.Add(Bytes{0x01, 0x02, 0x03}, 1000, true);
    od.Finish(true);
    // The drivers end here and release their descriptions, while the movie lives on. The caller
    // disposes of it.
    return movie;
}

// The streams are encoded once for the whole suite and shared by its tests, which must not change
// them. Each test builds its own movie from them and has its own folder.
class MovieFile : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        video = new Coded(EncodeVideo(kVideoFrames));
        audio = new Coded(EncodeAudio(kAudioFrames));
    }
    static void TearDownTestSuite() {
        delete video;
        delete audio;
    }
    static Coded* video;
    static Coded* audio;
    TempFolder folder;
};
Coded* MovieFile::video = nullptr;
Coded* MovieFile::audio = nullptr;

TEST_F(MovieFile, FfprobeReadsTheStreamsAndFfmpegDecodesThem) {
    // An encoder that failed to open returns no frames, so the test stops here instead of checking
    // an empty movie.
    ASSERT_EQ(video->frames.size(), size_t(kVideoFrames));
    ASSERT_EQ(audio->frames.size(), size_t(kAudioFrames));
    MP4Movie movie = BuildMovie(*video, *audio);
    // The movie is written twice, through the callback and to a file, and the results must be
    // identical. Writing therefore must not change the movie.
    Bytes viaCallback;
    ASSERT_EQ(MP4WriteMovieToCB(movie, AppendBytes, &viaCallback), MP4_OK);
    const std::string file = folder.File("movie.mp4");
    ASSERT_EQ(MP4WriteMovieToFile(movie, file.c_str()), MP4_OK);
    EXPECT_EQ(MP4DisposeMovie(movie), MP4_OK);
    EXPECT_EQ(mp4lib::ReadFile(file), viaCallback);

    const auto streams = mp4lib::ProbeStreams(file, folder);
    ASSERT_EQ(streams.size(), 4u);
    // The systems tracks are no audio or video to ffprobe, which lists them as data streams with
    // one packet each.
    for (int i : {0, 1}) {
        EXPECT_EQ(streams[i].at("codec_type"), "data");
        EXPECT_EQ(streams[i].at("codec_tag_string"), "mp4s");
        EXPECT_EQ(streams[i].at("nb_read_packets"), "1");
    }
    EXPECT_EQ(streams[0].at("id"), "0x1");
    EXPECT_EQ(streams[1].at("id"), "0x2");
    EXPECT_EQ(streams[1].at("duration"), "0.465000");
    EXPECT_EQ(streams[0].at("duration"), "1.000000");

    const auto& v = streams[2];
    EXPECT_EQ(v.at("id"), "0x5");
    EXPECT_EQ(v.at("codec_name"), "mpeg4");
    EXPECT_EQ(v.at("codec_tag_string"), "mp4v");
    EXPECT_EQ(v.at("width"), "176");
    EXPECT_EQ(v.at("height"), "144");
    EXPECT_EQ(v.at("nb_frames"), std::to_string(kVideoFrames));
    EXPECT_EQ(v.at("nb_read_packets"), std::to_string(kVideoFrames));
    EXPECT_EQ(v.at("duration"), "0.361000");  // nine frames of 40 ms and the last of 1

    const auto& a = streams[3];
    EXPECT_EQ(a.at("id"), "0x6");
    EXPECT_EQ(a.at("codec_name"), "aac");
    EXPECT_EQ(a.at("profile"), "LC");
    EXPECT_EQ(a.at("sample_rate"), "44100");
    EXPECT_EQ(a.at("channels"), "2");
    EXPECT_EQ(a.at("nb_frames"), std::to_string(kAudioFrames));
    EXPECT_EQ(a.at("duration"), "0.464000");  // 20 frames of 1024 samples, in ms

    const auto decoded = mp4lib::Run("ffmpeg -nostdin -v error -i '" + file +
                                         "' -map 0:v -map 0:a -f framemd5 -", folder);
    EXPECT_EQ(decoded.err, "");
    EXPECT_EQ(decoded.exitCode, 0);
    size_t videoFrames = 0, audioFrames = 0;
    // Counts the lines of the framemd5 listing that begin with a stream index and a comma; video
    // was mapped first and is 0. The search looks behind each newline, which passes over the first
    // line, a comment. After the last newline at + 1 equals the size, which compare accepts as an
    // empty piece.
    for (size_t at = 0; (at = decoded.out.find('\n', at)) != std::string::npos; ++at) {
        if (decoded.out.compare(at + 1, 2, "0,") == 0) ++videoFrames;
        if (decoded.out.compare(at + 1, 2, "1,") == 0) ++audioFrames;
    }
    EXPECT_EQ(videoFrames, size_t(kVideoFrames));
    EXPECT_EQ(audioFrames, size_t(kAudioFrames));
}

TEST_F(MovieFile, LargeFileFormHasWideOffsetsAndStillDecodes) {
    // The form a movie past 4 GiB takes, forced on a small one.
    zv4e_test_SetLargeFileLimit(1000);
    MP4Movie movie = BuildMovie(*video, *audio);
    Bytes f;
    // The result is kept and checked after the cleanup. An ASSERT leaves the test at once, and the
    // lowered limit would then stay in force for later tests.
    const MP4Result written = MP4WriteMovieToCB(movie, AppendBytes, &f);
    zv4e_test_SetLargeFileLimit(0);
    MP4DisposeMovie(movie);
    ASSERT_EQ(written, MP4_OK);

    // The wide form replaces the 32-bit chunk offset table in all four tracks; none may keep both.
    EXPECT_EQ(mp4lib::Find(f, "moov/trak/mdia/minf/stbl/stco").size(), 0u);
    EXPECT_EQ(mp4lib::Find(f, "moov/trak/mdia/minf/stbl/co64").size(), 4u);
    const auto top = mp4lib::Children(f, 0, f.size());
    ASSERT_EQ(top.size(), 3u);
    ASSERT_EQ(top[2].type, "mdat");
    EXPECT_EQ(mp4lib::Be32(&f[top[2].start]), 1u);  // the size is in the 64-bit field
    // The normal 8 bytes of size and type, plus the 8 bytes of the 64-bit size.
    EXPECT_EQ(top[2].payload - top[2].start, 16u);
    EXPECT_EQ(top[2].end, f.size());

    const std::string file = folder.File("wide.mp4");
    // The unnamed stream is destroyed at the end of the statement, so the file is flushed and
    // closed before ffmpeg opens it.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(f.data()),
                                                static_cast<std::streamsize>(f.size()));
    const auto decoded = mp4lib::Run("ffmpeg -nostdin -v error -i '" + file +
                                         "' -map 0:v -map 0:a -f framemd5 -", folder);
    EXPECT_EQ(decoded.err, "");
    EXPECT_EQ(decoded.exitCode, 0);
    size_t videoFrames = 0, audioFrames = 0;
    for (size_t at = 0; (at = decoded.out.find('\n', at)) != std::string::npos; ++at) {
        if (decoded.out.compare(at + 1, 2, "0,") == 0) ++videoFrames;
        if (decoded.out.compare(at + 1, 2, "1,") == 0) ++audioFrames;
    }
    EXPECT_EQ(videoFrames, size_t(kVideoFrames));
    EXPECT_EQ(audioFrames, size_t(kAudioFrames));
}

TEST_F(MovieFile, BoxesCarryTheDescriptorsReferencesAndSampleTables) {
    MP4Movie movie = BuildMovie(*video, *audio);
    Bytes f;
    ASSERT_EQ(MP4WriteMovieToCB(movie, AppendBytes, &f), MP4_OK);
    MP4DisposeMovie(movie);

    const auto top = mp4lib::Children(f, 0, f.size());
    ASSERT_EQ(top.size(), 3u);
    EXPECT_EQ(top[0].type, "ftyp");
    EXPECT_EQ(top[1].type, "moov");
    EXPECT_EQ(top[2].type, "mdat");
    EXPECT_EQ(top[2].end, f.size());

    const auto mvhd = mp4lib::Find(f, "moov/mvhd");
    ASSERT_EQ(mvhd.size(), 1u);
    // In a version 0 mvhd the payload starts with 4 bytes of version and flags and two 4-byte
    // dates, so the time scale is at 12 and the duration at 16. The next track ID is the last
    // field: the highest ID in use, 6, plus one.
    EXPECT_EQ(mp4lib::Be32(&f[mvhd[0].payload + 12]), 1000u);      // time scale
    EXPECT_EQ(mp4lib::Be32(&f[mvhd[0].payload + 16]), 1000u);      // the object descriptor track lasts longest
    EXPECT_EQ(mp4lib::Be32(&f[mvhd[0].end - 4]), 7u);              // next track ID

    const auto iods = mp4lib::Find(f, "moov/iods");
    ASSERT_EQ(iods.size(), 1u);
    // After version and flags come tag 0x10 and length 0x13, 19 bytes: the descriptor ID 1 with
    // its flag bits (00 4F), five profile bytes, and two entries of tag 0x0E with a 4-byte track
    // ID. Track 2 stands before track 1 because the scene was finished first.
    const Bytes expectIod = {0, 0, 0, 0, 0x10, 0x13, 0x00, 0x4F, 0xFF, 0x01, 0x04, 0x03, 0x01, 0x0E, 0x04,
                             0, 0, 0, 2, 0x0E, 0x04, 0, 0, 0, 1};
    EXPECT_EQ(Bytes(f.begin() + iods[0].payload, f.begin() + iods[0].end), expectIod);

    const auto traks = mp4lib::Find(f, "moov/trak");
    ASSERT_EQ(traks.size(), 4u);
    // Scene track: tref/dpnd to track 1.
    const auto dpnd = mp4lib::Find(f, "moov/trak/tref/dpnd");
    ASSERT_EQ(dpnd.size(), 1u);
    EXPECT_EQ(dpnd[0].end - dpnd[0].payload, 4u);
    EXPECT_EQ(mp4lib::Be32(&f[dpnd[0].payload]), 1u);

    // Audio esds: the ES descriptor with ES_ID 0, the decoder configuration and SL predefined 2.
    const auto stsd = mp4lib::Find(f, "moov/trak/mdia/minf/stbl/stsd");
    ASSERT_EQ(stsd.size(), 4u);
    // The payload starts with version, flags and entry count, 8 bytes. From here on offsets count
    // from the start of the sample entry, whose type is at 4.
    const size_t mp4a = stsd[3].payload + 8;
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(&f[mp4a + 4]), 4), "mp4a");
    EXPECT_EQ(mp4lib::Be16(&f[mp4a + 24]), 2u);             // channels
    // The rate is a 16.16 fixed-point number, so 44100 sits in the upper half.
    EXPECT_EQ(mp4lib::Be32(&f[mp4a + 32]), 44100u << 16);   // rate
    // The fixed part of an audio sample entry is 36 bytes long, and the esds box follows it.
    const size_t esds = mp4a + 36;
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(&f[esds + 4]), 4), "esds");
    // The lengths nest: 0x19 = 25 is 3 bytes of ES header, 19 of decoder configuration and 3 of SL
    // configuration. 0x15 is stream type 5 shifted left by two plus the reserved bit. Then come
    // buffer size 0x1000 = 4096, maximum rate 0x1FE00 = 130560 and average rate 0x1F400 = 128000.
    // The comparison starts 12 bytes in, behind size, type, version and flags.
    const Bytes expectEsds = {0x03, 0x19, 0x00, 0x00, 0x00, 0x04, 0x11, 0x40, 0x15, 0x00, 0x10, 0x00, 0x00, 0x01,
                              0xFE, 0x00, 0x00, 0x01, 0xF4, 0x00, 0x05, 0x02, 0x12, 0x10, 0x06, 0x01, 0x02};
    EXPECT_EQ(Bytes(f.begin() + esds + 12, f.begin() + esds + 12 + expectEsds.size()), expectEsds);
    // The visual sample entry takes its size from the VOL header.
    const size_t mp4v = stsd[2].payload + 8;
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(&f[mp4v + 4]), 4), "mp4v");
    // The track driver was never given the picture size, so these numbers can come from the
    // configuration bytes alone.
    EXPECT_EQ(mp4lib::Be16(&f[mp4v + 32]), 176u);
    EXPECT_EQ(mp4lib::Be16(&f[mp4v + 34]), 144u);

    // Sync samples of the video: the empty sync list means "not sync".
    const auto stss = mp4lib::Find(f, "moov/trak/mdia/minf/stbl/stss");
    // The other three tracks consist of sync samples throughout and so have no such table.
    ASSERT_EQ(stss.size(), 1u);
    // Two entries, samples 1 and 6: the first frames of the two groups of five.
    ASSERT_EQ(mp4lib::Be32(&f[stss[0].payload + 4]), 2u);
    EXPECT_EQ(mp4lib::Be32(&f[stss[0].payload + 8]), 1u);
    EXPECT_EQ(mp4lib::Be32(&f[stss[0].payload + 12]), 6u);
    // No composition offsets, so no ctts; one edit per track.
    EXPECT_TRUE(mp4lib::Find(f, "moov/trak/mdia/minf/stbl/ctts").empty());
    EXPECT_EQ(mp4lib::Find(f, "moov/trak/edts/elst").size(), 4u);
    // Media headers by handler.
    EXPECT_EQ(mp4lib::Find(f, "moov/trak/mdia/minf/vmhd").size(), 1u);
    EXPECT_EQ(mp4lib::Find(f, "moov/trak/mdia/minf/smhd").size(), 1u);
    EXPECT_EQ(mp4lib::Find(f, "moov/trak/mdia/minf/nmhd").size(), 2u);
    EXPECT_EQ(mp4lib::Find(f, "moov/trak/mdia/minf/dinf/dref").size(), 4u);
}

// A small movie for the edge cases of the sample tables.
struct SmallMovie {
    MP4Movie movie = nullptr;
    TrackDriver* track = nullptr;
    SmallMovie() {
        EXPECT_EQ(MP4NewMovie(&movie, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF), MP4_OK);
        // Made on the heap because the driver needs a finished movie and has no default
        // constructor.
        track = new TrackDriver(movie, MP4_TRACK_OTHER, 3, kOdsm, 1, 1, 100, 100, 100, {});
    }
    ~SmallMovie() {
        // The driver goes first, while the movie it was made from still exists.
        delete track;
        MP4DisposeMovie(movie);
    }
    // Can be called while the edits are still open, and several times over.
    Bytes Write() {
        Bytes f;
        EXPECT_EQ(MP4WriteMovieToCB(movie, AppendBytes, &f), MP4_OK);
        return f;
    }
};

TEST(MovieSamples, CompositionOffsetsAndDisabledTrack) {
    SmallMovie m;
    m.track->Add({1, 2, 3}, 10, true, 0);
    m.track->Add({4, 5}, 10, false, 20);
    m.track->Add({6}, 10, false, 20);
    m.track->Finish(false);
    // Finish has enabled the track, so it is disabled afterwards.
    EXPECT_EQ(MP4SetTrackEnabled(m.track->track, 0), MP4_OK);
    // The tables group equal neighbours. The offsets 0, 20, 20 become the runs (1, 0) and (2, 20)
    // in ctts, and the three durations of 10 one run (3, 10) in stts. In stsz the common size is
    // 0, so the sizes 3, 2 and 1 are listed one by one.
    const Bytes f = m.Write();
    const auto ctts = mp4lib::Find(f, "moov/trak/mdia/minf/stbl/ctts");
    ASSERT_EQ(ctts.size(), 1u);
    EXPECT_EQ(Bytes(f.begin() + ctts[0].payload, f.begin() + ctts[0].end),
              (Bytes{0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 20}));
    const auto stts = mp4lib::Find(f, "moov/trak/mdia/minf/stbl/stts");
    EXPECT_EQ(Bytes(f.begin() + stts[0].payload, f.begin() + stts[0].end),
              (Bytes{0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 10}));
    const auto stsz = mp4lib::Find(f, "moov/trak/mdia/minf/stbl/stsz");
    EXPECT_EQ(Bytes(f.begin() + stsz[0].payload, f.begin() + stsz[0].end),
              (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1}));
    const auto tkhd = mp4lib::Find(f, "moov/trak/tkhd");
    // Flag 1 is enabled, 2 in movie and 4 in preview; 2 + 4 = 6.
    EXPECT_EQ(f[tkhd[0].payload + 3], 6);  // in movie and preview, not enabled
    // The payloads lie in the mdat in order.
    const auto mdat = mp4lib::Find(f, "mdat");
    EXPECT_EQ(Bytes(f.begin() + mdat[0].payload, f.end()), (Bytes{1, 2, 3, 4, 5, 6}));
}

TEST(MovieSamples, SamplesAreCopiedWhenAdded) {
    SmallMovie m;
    MP4Handle data = NewHandle({9, 9});
    MP4Handle durations = NewHandle(U32Bytes(5));
    MP4Handle sizes = NewHandle(U32Bytes(2));
    // The source byte is changed after this call, and the file must still hold the 9 that was
    // there when the sample was added.
    EXPECT_EQ(MP4AddMediaSamples(m.track->media, data, 1, durations, sizes, m.track->description, nullptr, nullptr),
              MP4_OK);
    (*data)[0] = 7;
    const Bytes f = m.Write();
    const auto mdat = mp4lib::Find(f, "mdat");
    EXPECT_EQ(Bytes(f.begin() + mdat[0].payload, f.end()), (Bytes{9, 9}));
    // A null sync list: every sample is a sync sample, so there is no stss.
    EXPECT_TRUE(mp4lib::Find(f, "moov/trak/mdia/minf/stbl/stss").empty());
    for (MP4Handle h : {data, durations, sizes}) MP4DisposeHandle(h);
}

TEST(MovieSamples, BatchOfSamplesWithListedSyncSamples) {
    SmallMovie m;
    MP4Handle data = NewHandle({1, 2, 3, 4, 5, 6});
    // A list with one entry holds for the whole batch: three samples of 7 make the duration of 21
    // checked below. The size list has an entry per sample, and 1 + 2 + 3 uses up the six data
    // bytes.
    MP4Handle durations = NewHandle(U32Bytes(7));
    Bytes sizeList;
    for (uint32_t s : {1u, 2u, 3u}) {
        const Bytes b = U32Bytes(s);
        sizeList.insert(sizeList.end(), b.begin(), b.end());
    }
    MP4Handle sizes = NewHandle(sizeList);
    // Names the third sample of the batch alone, so stss has one entry with the number 3.
    MP4Handle sync = NewHandle(U32Bytes(3));
    EXPECT_EQ(MP4AddMediaSamples(m.track->media, data, 3, durations, sizes, m.track->description, nullptr, sync),
              MP4_OK);
    uint64_t duration = 0;
    uint32_t count = 0;
    EXPECT_EQ(MP4GetMediaDuration(m.track->media, &duration), MP4_OK);
    EXPECT_EQ(MP4GetMediaSampleCount(m.track->media, &count), MP4_OK);
    EXPECT_EQ(duration, 21u);
    EXPECT_EQ(count, 3u);
    const Bytes f = m.Write();
    const auto stss = mp4lib::Find(f, "moov/trak/mdia/minf/stbl/stss");
    ASSERT_EQ(stss.size(), 1u);
    EXPECT_EQ(Bytes(f.begin() + stss[0].payload, f.begin() + stss[0].end), (Bytes{0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 3}));
    for (MP4Handle h : {data, durations, sizes, sync}) MP4DisposeHandle(h);
}

TEST(MovieSamples, RefusedSampleBatches) {
    SmallMovie m;
    MP4Handle data = NewHandle({1, 2});
    MP4Handle one = NewHandle(U32Bytes(1));
    MP4Handle five = NewHandle(U32Bytes(5));
    MP4Handle three = NewHandle(U32Bytes(3));
    MP4Handle odd = NewHandle({1, 2, 3});
    MP4Media media = m.track->media;
    MP4Handle entry = m.track->description;
    // The refusals up to MP4EndMediaEdits differ from a normal call in one argument at a time.
    // Edits are open during all of them, so the state is not what they fail on.
    EXPECT_EQ(MP4AddMediaSamples(media, data, 1, one, five, entry, nullptr, nullptr), MP4_BAD_PARAMETER);  // beyond the data
    EXPECT_EQ(MP4AddMediaSamples(media, data, 1, one, one, nullptr, nullptr, nullptr), MP4_BAD_PARAMETER);  // no entry yet
    EXPECT_EQ(MP4AddMediaSamples(media, data, 1, one, one, entry, nullptr, three), MP4_BAD_PARAMETER);     // sync 3 of 1
    EXPECT_EQ(MP4AddMediaSamples(media, data, 1, odd, one, entry, nullptr, nullptr), MP4_BAD_PARAMETER);   // 3-byte list
    EXPECT_EQ(MP4AddMediaSamples(media, data, 0, one, one, entry, nullptr, nullptr), MP4_BAD_PARAMETER);
    EXPECT_EQ(MP4AddMediaSamples(nullptr, data, 1, one, one, entry, nullptr, nullptr), MP4_BAD_PARAMETER);
    EXPECT_EQ(MP4EndMediaEdits(media), MP4_OK);
    EXPECT_EQ(MP4AddMediaSamples(media, data, 1, one, one, entry, nullptr, nullptr), MP4_WRONG_STATE);
    // Starts at 9 so that the zero has to be written. It shows that none of the refused batches
    // left a sample behind.
    uint32_t count = 9;
    EXPECT_EQ(MP4GetMediaSampleCount(media, &count), MP4_OK);
    EXPECT_EQ(count, 0u);
    for (MP4Handle h : {data, one, five, three, odd}) MP4DisposeHandle(h);
}

TEST(MovieInterface, RefusedArguments) {
    MP4Movie movie = nullptr;
    EXPECT_EQ(MP4NewMovie(nullptr, 1, 0, 0, 0, 0, 0), MP4_BAD_PARAMETER);
    EXPECT_EQ(MP4NewMovie(&movie, 0, 0, 0, 0, 0, 0), MP4_BAD_PARAMETER);
    ASSERT_EQ(MP4NewMovie(&movie, 1, 0, 0, 0, 0, 0), MP4_OK);
    EXPECT_EQ(MP4SetMovieTimeScale(movie, 0), MP4_BAD_PARAMETER);
    MP4Track track = nullptr, again = nullptr;
    EXPECT_EQ(MP4NewMovieTrackWithID(movie, MP4_TRACK_VISUAL, 0, &track), MP4_BAD_PARAMETER);
    ASSERT_EQ(MP4NewMovieTrackWithID(movie, MP4_TRACK_VISUAL, 5, &track), MP4_OK);
    // Track IDs are unique within a movie; a refused request leaves the caller's pointer as it
    // was.
    EXPECT_EQ(MP4NewMovieTrackWithID(movie, MP4_TRACK_VISUAL, 5, &again), MP4_BAD_PARAMETER);
    EXPECT_EQ(again, nullptr);
    MP4Media media = nullptr;
    MP4Handle ref = nullptr;
    ASSERT_EQ(MP4NewHandle(4, &ref), MP4_OK);
    // Data references are not supported, so any handle here is refused. Neither this refusal nor
    // the one for time scale 0 may leave a media on the track, or the valid call after them would
    // fail.
    EXPECT_EQ(MP4NewTrackMedia(track, &media, kVide, 1000, ref), MP4_UNSUPPORTED_DATA_REFERENCE);
    EXPECT_EQ(MP4NewTrackMedia(track, &media, kVide, 0, nullptr), MP4_BAD_PARAMETER);
    ASSERT_EQ(MP4NewTrackMedia(track, &media, kVide, 1000, nullptr), MP4_OK);
    EXPECT_EQ(MP4NewTrackMedia(track, &media, kVide, 1000, nullptr), MP4_BAD_PARAMETER);  // one media per track
    // A language is exactly three lower-case letters, since MP4 packs it as three 5-bit values
    // counted from 0x60.
    EXPECT_EQ(MP4SetMediaLanguage(media, "UND"), MP4_BAD_PARAMETER);
    EXPECT_EQ(MP4SetMediaLanguage(media, "en"), MP4_BAD_PARAMETER);
    // The last argument is the rate, and 2 is refused.
    EXPECT_EQ(MP4InsertMediaIntoTrack(track, 0, 0, 10, 2), MP4_BAD_PARAMETER);
    EXPECT_EQ(MP4NewSampleDescription(track, ref, 2, 0x20, 4, 0, 0, 0, nullptr), MP4_BAD_PARAMETER);
    // The stream type is a 6-bit field in the descriptor, so 63 is the highest value and 64 does
    // not fit.
    EXPECT_EQ(MP4NewSampleDescription(track, ref, 1, 0x20, 64, 0, 0, 0, nullptr), MP4_BAD_PARAMETER);
    EXPECT_EQ(MP4WriteMovieToCB(movie, nullptr, nullptr), MP4_BAD_PARAMETER);
    TempFolder folder;
    EXPECT_EQ(MP4WriteMovieToFile(movie, (folder.Path() + "/no/such/folder.mp4").c_str()), MP4_FILE_NOT_FOUND);
    // The handle was passed to several refused calls and still belongs to the test.
    EXPECT_EQ(MP4DisposeHandle(ref), MP4_OK);
    EXPECT_EQ(MP4DisposeMovie(movie), MP4_OK);
    EXPECT_EQ(MP4DisposeMovie(nullptr), MP4_BAD_PARAMETER);
}

TEST(MovieInterface, HandlesResizeKeepingTheirBytes) {
    MP4Handle h = nullptr;
    ASSERT_EQ(MP4NewHandle(0, &h), MP4_OK);
    // Even an empty handle has a data pointer, so *h can be passed on without a null check.
    ASSERT_NE(*h, nullptr);
    uint32_t size = 9;
    EXPECT_EQ(MP4GetHandleSize(h, &size), MP4_OK);
    EXPECT_EQ(size, 0u);
    ASSERT_EQ(MP4SetHandleSize(h, 3), MP4_OK);
    std::memcpy(*h, "abc", 3);
    // Growing may move the bytes, so *h has to be read again after each resize; h itself stays
    // valid.
    ASSERT_EQ(MP4SetHandleSize(h, 100000), MP4_OK);
    EXPECT_EQ(std::memcmp(*h, "abc", 3), 0);
    ASSERT_EQ(MP4SetHandleSize(h, 2), MP4_OK);
    EXPECT_EQ(std::memcmp(*h, "ab", 2), 0);
    EXPECT_EQ(MP4GetHandleSize(h, &size), MP4_OK);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(MP4DisposeHandle(h), MP4_OK);
}

// The output only appends, and a refusal stops the write at once.
TEST(MovieInterface, CallbackRefusalStopsTheWrite) {
    SmallMovie m;
    // Two samples of 300000 bytes make the media data larger than two pieces of 256 KiB.
    m.track->Add(Bytes(300000, 1), 10, true);
    m.track->Add(Bytes(300000, 2), 10, true);
    struct Sink {
        int calls = 0;
        int refuseAt = 2;
    } sink;
    // Refuses on the second call. The lambda captures nothing because the interface takes a plain
    // function pointer, so its state travels through context.
    auto refusing = [](const uint8_t*, int32_t, void* context) -> int16_t {
        auto* s = static_cast<Sink*>(context);
        return ++s->calls >= s->refuseAt ? int16_t(-1) : int16_t(0);
    };
    EXPECT_EQ(MP4WriteMovieToCB(m.movie, refusing, &sink), MP4_IO_ERROR);
    // Exactly two calls: the writer must not try again or go on after the refusal.
    EXPECT_EQ(sink.calls, 2);
    // Pieces never exceed 256 KiB, and together they are the file.
    Bytes f;
    int pieces = 0;
    struct Collect {
        Bytes* f;
        int* pieces;
    } collect{&f, &pieces};
    auto collecting = [](const uint8_t* bytes, int32_t count, void* context) -> int16_t {
        auto* c = static_cast<Collect*>(context);
        EXPECT_LE(count, 256 * 1024);
        c->f->insert(c->f->end(), bytes, bytes + count);
        ++*c->pieces;
        return 0;
    };
    // The same movie is written once more, so the broken-off write must have left it intact.
    EXPECT_EQ(MP4WriteMovieToCB(m.movie, collecting, &collect), MP4_OK);
    // 600000 / 262144 is about 2.3, so the media data alone needs three pieces.
    EXPECT_GE(pieces, 3);
    EXPECT_EQ(mp4lib::Find(f, "mdat")[0].end - mp4lib::Find(f, "mdat")[0].payload, 600000u);
}

}  // namespace

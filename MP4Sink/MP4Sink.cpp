/*
 * Builds a movie in three phases. Open creates the movie and its tracks, connects each component
 * with its track as the connection's context, and sends the object descriptors and then the scene.
 * Receive adds each delivered unit to the track named by that context, including those first ones.
 * Close finishes the media tracks before the scene track, whose end is taken from their durations,
 * and then writes the movie. A failure in Open or Close goes through Dispose, so the movie is
 * dropped.
 */
#include "MP4Sink/MP4Sink.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engines/zarv4e/Zarv4E_os.h"
#include "od/Descriptors.h"

namespace {

// What differs between the tracks' ES_Descriptor records; everything else is
// common to all of them (see MakeTrackRecord).
struct TrackValues {
    std::uint16_t esId;
    std::uint32_t streamDependenceFlag;
    std::uint16_t dependsOnEsId;
    std::uint8_t objectTypeIndication;
    std::uint8_t streamType;
    std::uint32_t bufferSizeDB;
    std::uint32_t maxBitrate;
    std::uint32_t avgBitrate;
};

constexpr std::uint32_t kTimeStampResolution = 1000;  // also every media's time scale
// The object-descriptor track is finished with this fixed end, however long the media are.
constexpr std::uint64_t kObjectDescriptorEnd = 1000;
constexpr std::uint8_t kVisualObjectType = 0x20;     // MPEG-4 Visual
constexpr std::uint8_t kAudioObjectType = 0x40;      // MPEG-4 Audio
constexpr std::uint8_t kSystemsObjectType = 1;
constexpr std::uint8_t kHintObjectType = 0xC1;
constexpr double kAudioPeakFactor = 1.02;

constexpr TrackValues kObjectDescriptorTrack = {MP4Sink::kObjectDescriptorEsId, 0, 0, kSystemsObjectType, 1, 500, 4096, 0};
// The dependence flag and the ES_ID after it go together: the scene stream names the
// object-descriptor stream as the one it depends on.
constexpr TrackValues kSceneTrack = {MP4Sink::kSceneEsId, 1, MP4Sink::kObjectDescriptorEsId, kSystemsObjectType, 3, 24048, 8192, 0};

TrackValues VideoTrackValues(const MP4VideoParams& params) {
    // A negative rate becomes 0 here; the cast alone would turn it into a huge unsigned value.
    const auto rate = static_cast<std::uint32_t>(std::max(params.bit_rate, 0));
    return {MP4Sink::kFirstMediaEsId, 0, 0, kVisualObjectType, 4, 65536, rate, rate};
}
// The peak is 2 percent above the average: a rate of 100,000 gives a maxBitrate of 102,000. The
// ES_ID is passed in because it depends on whether there is a video track.
TrackValues AudioTrackValues(const MP4AudioParams& params, std::uint16_t esId) {
    const auto rate = static_cast<std::uint32_t>(std::max(params.bit_rate, 0));
    return {esId, 0, 0, kAudioObjectType, 5, 4096, static_cast<std::uint32_t>(rate * kAudioPeakFactor), rate};
}
TrackValues HintTrackValues(std::uint16_t esId) { return {esId, 0, 0, kHintObjectType, 0x20, 512, 1024, 1024}; }

void FreeRecord(ES_DescriptorRecord* record) {
    if (!record) return;
    // First what the record holds, then the record's own block, which is a separate allocation.
    ReleaseDescriptorRecord(record);
    os_mem_Free(record);
}

// A new ES_Descriptor record (memory from os_mem_Alloc) with the track's values.
Status MakeTrackRecord(const TrackValues& v, ES_DescriptorRecord** out) {
    *out = nullptr;
    auto* record = static_cast<ES_DescriptorRecord*>(os_mem_AllocClear(sizeof(ES_DescriptorRecord)));
    if (!record) return status::kNoMemory;
    const Status s = InitESDescriptorRecord(record);
    if (Failed(s)) {
        FreeRecord(record);
        return s;
    }
    record->ES_ID = v.esId;
    record->streamDependenceFlag = v.streamDependenceFlag;
    record->dependsOn_ES_ID = v.dependsOnEsId;
    record->URL_Flag = 0;
    record->OCRstreamFlag = 0;
    record->streamPriority = 1;
    record->OCR_ES_Id = 0;
    record->decConfigDescr.objectTypeIndication = v.objectTypeIndication;
    record->decConfigDescr.streamType = v.streamType;
    record->decConfigDescr.upStream = 0;
    record->decConfigDescr.bufferSizeDB = v.bufferSizeDB;
    record->decConfigDescr.maxBitrate = v.maxBitrate;
    record->decConfigDescr.avgBitrate = v.avgBitrate;
    // The movie's time scale is set from the same constant, so a stamp of 1000 means one second in
    // both.
    record->slConfigDescr.timeStampResolution = kTimeStampResolution;
    *out = record;
    return status::kOk;
}

constexpr std::uint8_t kDecoderSpecificInfoTag = 5;
// Used for the object-descriptor and scene tracks. The media tracks take the other pair and are
// announced by the update that SendInitialObjects sends.
constexpr std::uint8_t kEnabledInIod[2] = {1, 1};
constexpr std::uint8_t kEnabledNotInIod[2] = {1, 0};

}  // namespace

MP4Sink::~MP4Sink() {
    Dispose();
    _audioTrack.Release();
    _videoTrack.Release();
    _odTrack.Release();
    _hintTrack.Release();
    _sceneTrack.Release();
}

// The tracks are not touched here; the destructor releases them. The movie pointer is cleared so
// that a second call, such as the destructor's, does not dispose of it twice.
void MP4Sink::Dispose() {
    os_mem_Free(_fileName);
    _fileName = nullptr;
    if (_movie) MP4DisposeMovie(_movie);
    _movie = nullptr;
    ReleaseRef(_serializer);
    ReleaseRef(_sceneSource);
}

Status MP4Sink::Open(const char* fileName, CodecComponent* video, const MP4VideoParams* videoParams,
                     CodecComponent* audio, const MP4AudioParams* audioParams) {
    Status s = status::kOk;
    auto fail = [this](Status failure) {
        Dispose();
        return failure;
    };
    if (_movie) Dispose();
    if (fileName) {
        const std::size_t n = std::strlen(fileName);
        // The name is needed again at Close, when the caller's string may be gone, so a copy is
        // kept, with its terminating zero.
        _fileName = static_cast<char*>(os_mem_Alloc(static_cast<std::int32_t>(n + 1)));
        if (!_fileName) return fail(status::kNoMemory);
        std::memcpy(_fileName, fileName, n + 1);
    }
    if (Failed(CreateCodec(&_serializer)) || Failed(CreateCodec(&_sceneSource))) return fail(status::kNoMemory);

    s = MovieResultToStatus(MP4NewMovie(&_movie, _iodId, _odProfileLevel, _sceneProfileLevel, _audioProfileLevel,
                                        _visualProfileLevel, _graphicsProfileLevel));
    if (Succeeded(s)) s = MovieResultToStatus(MP4SetMovieTimeScale(_movie, kTimeStampResolution));
    if (Failed(s)) return fail(s);

    ES_DescriptorRecord* record = nullptr;
    s = MakeTrackRecord(kObjectDescriptorTrack, &record);
    if (Failed(s)) return fail(s);
    s = _odTrack.Init(_movie, nullptr, record);
    if (Failed(s)) return fail(s);
    _odTrack.SetFlags(kEnabledInIod);
    // Makes the serializer deliver back to this sink with the object-descriptor track as context,
    // so its output comes in through Receive like any media unit.
    s = _serializer->AddOutput(this, &_odTrack);
    if (Failed(s)) return fail(s);

    s = MakeTrackRecord(kSceneTrack, &record);
    if (Succeeded(s)) s = AddStreamWithDecoderInfo(&_sceneTrack, _sceneSource, record);
    if (Failed(s)) return fail(s);
    _sceneTrack.SetFlags(kEnabledInIod);

    // ES_IDs are dealt out in order: video 5 and audio 6, or audio alone 5. A hint track would
    // take the next one.
    std::uint16_t nextEsId = kFirstMediaEsId;
    if (videoParams) {
        s = MakeTrackRecord(VideoTrackValues(*videoParams), &record);
        if (Succeeded(s)) s = AddStreamWithDecoderInfo(&_videoTrack, video, record);
        if (Failed(s)) return fail(s);
        ++nextEsId;
    } else {
        _noVideo = 1;
    }
    if (audioParams) {
        s = MakeTrackRecord(AudioTrackValues(*audioParams, nextEsId), &record);
        if (Succeeded(s)) s = AddStreamWithDecoderInfo(&_audioTrack, audio, record);
        if (Failed(s)) return fail(s);
        ++nextEsId;
    } else {
        _noAudio = 1;
    }
    if (m_bCreateHintTrack) {
        s = MakeTrackRecord(HintTrackValues(nextEsId), &record);
        if (Succeeded(s)) s = _hintTrack.Init(_movie, nullptr, record);
        if (Succeeded(s)) s = _hintStream.SetStreamCount(4);
        if (Failed(s)) return fail(s);
        _hintTrack.SetFlags(kEnabledNotInIod);
    }
    // The scene names the media by the object descriptors this movie holds.
    _sceneSource->SetObjectDescriptorIds(_noVideo ? 0 : _videoTrack.EsId(), _noAudio ? 0 : _audioTrack.EsId());
    // Comes last, when the connections stand and the media tracks have the records that the update
    // lists.
    s = SendInitialObjects();
    if (Failed(s)) return fail(s);
    return s;
}

// The caller gives up the record with this call: the early failures free it here, and otherwise it
// goes to the track.
Status MP4Sink::AddStreamWithDecoderInfo(MP4ESDescriptor* track, CodecComponent* component, ES_DescriptorRecord* record) {
    if (!component) {
        FreeRecord(record);
        return status::kWrongState;
    }
    auto* area = static_cast<std::uint8_t*>(os_mem_Alloc(kDecoderInfoBytes));
    RefPtr<Buffer> info = area ? MakeRef<Buffer>(area, kDecoderInfoBytes) : RefPtr<Buffer>();
    if (!info) {
        os_mem_Free(area);
        FreeRecord(record);
        return status::kNoMemory;
    }
    // From here the area goes with the buffer. Before this, the failure path has to free it by
    // hand.
    info->SetOwnsData(1);

    std::int32_t format = 0;
    Status s = component->GetDecoderInfo(info.get(), &format);
    MP4Handle handle = nullptr;
    if (Succeeded(s)) {
        if (format != 0 && format != DECODER_INFO_IS_DESCR_BYTES) {
            ZV_ASSERT(false, 206, "decSpecificInfoFormat == DECODER_INFO_IS_DESCR_BYTES");
            format = DECODER_INFO_IS_DESCR_BYTES;
        }
        const std::int32_t payload = std::max(info->Length(), 0);
        CodedSize size;
        std::int32_t total = payload;
        // Format 0 means bare decoder information, which still needs a tag and a size field in
        // front. In the other format the bytes are already a whole descriptor and are copied as
        // they are.
        if (format == 0) {
            EncodeSizeField(payload * 8, &size);
            ZV_ASSERT(size.nBits % 8 == 0, 229, "codedSize.nBits % 8 == 0");
            // Tag, size field and payload: with a one-byte size field, 20 payload bytes need 1 + 1
            // + 20 = 22.
            total = 1 + size.nBits / 8 + payload;
        }
        s = MovieResultToStatus(MP4NewHandle(static_cast<std::uint32_t>(total), &handle));
        if (Succeeded(s)) {
            std::uint8_t* at = *handle;
            if (format == 0) {
                *at++ = kDecoderSpecificInfoTag;
                std::memcpy(at, size.bytes, static_cast<std::size_t>(size.nBits / 8));
                at += size.nBits / 8;
            }
            if (payload > 0) std::memcpy(at, info->Data(), static_cast<std::size_t>(payload));
        }
    }
    // Neither outcome needs the scratch area any more, so it goes before the result is checked.
    info.Reset();
    if (Failed(s)) {
        FreeRecord(record);
        return s;
    }
    // The handle and the record are handed to the track here, and this function frees neither
    // after this point.
    s = track->Init(_movie, handle, record);
    if (Failed(s)) return s;
    // Without its connection the component's units would never reach the track.
    const Status connected = component->AddOutput(this, track);
    if (Failed(connected)) return connected;
    track->SetFlags(kEnabledNotInIod);
    return s;
}

// Builds one update with an object descriptor for each media track present, sends it through the
// serializer into the object-descriptor track, and starts the scene only if that worked.
Status MP4Sink::SendInitialObjects() {
    auto* update = static_cast<ObjectDescriptorUpdateRecord*>(os_mem_AllocClear(sizeof(ObjectDescriptorUpdateRecord)));
    if (!update) return status::kNoRecordForm;
    Status s = InitObjectDescriptorUpdateRecord(update);
    // Each exit after this point goes through here, so the update is freed once and the result
    // passes through unchanged.
    auto finish = [&](Status result) {
        ReleaseDescriptorRecord(update);
        os_mem_Free(update);
        return result;
    };
    if (Failed(s)) return finish(s);
    RefPtr<MediaBuffer> buffer = MakeRef<MediaBuffer>(kMediaBufferSync);
    if (!buffer) return finish(status::kNoRecordForm);

    const MP4ESDescriptor* media[2] = {_noVideo ? nullptr : &_videoTrack, _noAudio ? nullptr : &_audioTrack};
    for (const MP4ESDescriptor* track : media) {
        if (!track || Failed(s)) continue;
        ObjectDescriptorRecord od;
        s = InitObjectDescriptorRecord(&od);
        if (Succeeded(s)) {
            // The track's ES_ID doubles as the object descriptor's ID. Open gives the scene source
            // the same numbers, so the two places must change together or the scene would name
            // media that the movie does not describe.
            od.ObjectDescriptorID = track->EsId();
            s = AppendToDescriptorList(&od.esDescr, track->Record());
        }
        if (Succeeded(s)) s = AppendToDescriptorList(&update->OD, &od);
        ReleaseDescriptorRecord(&od);
    }
    if (Succeeded(s)) {
        buffer->SetTimes(1, 1);
        // The buffer carries the address of the record structure, not coded bytes. It is taken out
        // again after the call because the record is freed next.
        buffer->Set(reinterpret_cast<std::uint8_t*>(update), 4, 4);
        s = _serializer->Process(buffer.get());
        buffer->Set(nullptr, 0, 0);
    }
    buffer.Reset();
    finish(s);
    if (Failed(s)) return s;
    return _sceneSource->Process(nullptr);
}

// The context is cast without a check of its type, so whoever connects a component to this sink
// must pass an MP4ESDescriptor as the context.
Status MP4Sink::Receive(const ConnectionRecord* record) {
    if (!record || !record->buffer || !record->context) return status::kBadArgument;
    auto* unit = dynamic_cast<MediaBuffer*>(record->buffer);
    if (!unit) return status::kBadArgument;
    auto* track = static_cast<MP4ESDescriptor*>(record->context);
    // The deliverer holds the unit for the call; its bytes are copied to the spool.
    Status s = track->AddAU(unit);
    if (Succeeded(s) && m_bCreateHintTrack) {
        s = _hintStream.AddAURecord(unit, track->EsId());
        // Passes on only the pieces whose place in time order is already settled; the rest wait
        // for later units or for Close.
        if (Succeeded(s)) s = FlushHint(false);
    }
    return s;
}

// One buffer serves all entries by pointing into each in turn, which is why an entry is freed only
// after AddAU has returned.
Status MP4Sink::FlushHint(bool final) {
    RefPtr<MediaBuffer> buffer = MakeRef<MediaBuffer>(kMediaBufferSync);
    if (!buffer) return status::kNoMemory;
    ZV_ASSERT(m_bCreateHintTrack, 560, "m_bCreateHintTrack");
    HintSampleList entries;
    Status s = _hintStream.GetHintEntries(&entries, final);
    while (Succeeded(s) && !entries.IsEmpty()) {
        HintEntry* entry = entries.PopFront();
        buffer->Set(entry->sample, kHintSampleBytes, kHintSampleBytes);
        buffer->SetTimes(entry->time, entry->time);
        s = _hintTrack.AddAU(buffer.get());
        os_mem_Free(entry);
    }
    // After a failure the loop stops early, and the entries still in the list are freed here.
    FreeHintEntries(&entries);
    // The last entry is freed by now, so the buffer must not keep its address.
    buffer->Set(nullptr, 0, 0);
    return s;
}

Status MP4Sink::FinalFlushHint() { return m_bCreateHintTrack ? FlushHint(true) : status::kOk; }

Status MP4Sink::Close(MP4WriteCallbackFn callback, void* context) {
    if (!_movie) return status::kWrongState;
    auto fail = [this](Status failure) {
        Dispose();
        return failure;
    };
    const std::uint64_t mediaEnd = 0;
    // Hint pieces still held have to reach their track before that track is finished below.
    Status s = FinalFlushHint();
    if (Succeeded(s)) s = _audioTrack.Finish(&mediaEnd);
    if (Succeeded(s)) s = _videoTrack.Finish(&mediaEnd);
    if (Failed(s)) return fail(s);
    // The longer medium sets the end: audio of 5000 and video of 4800 give 5000. The durations are
    // read only after both tracks are finished.
    const std::uint64_t movieEnd = std::max(_audioTrack.MediaDuration(), _videoTrack.MediaDuration());
    if (m_bCreateHintTrack) s = _hintTrack.Finish(&movieEnd);
    if (Succeeded(s)) s = _sceneTrack.Finish(&movieEnd);
    if (Succeeded(s)) s = _odTrack.Finish(&kObjectDescriptorEnd);
    if (Failed(s)) return fail(s);

    if (!callback && !_fileName) return fail(status::kWrongState);  // nowhere to write
    // The callback wins when both it and a file name are present.
    const MP4Result written = callback ? MP4WriteMovieToCB(_movie, callback, context)
                                       : MP4WriteMovieToFile(_movie, _fileName);
    if (written != MP4_OK) return fail(MovieResultToStatus(written));
    // Disposed of here and not in Dispose so that the library's result can be returned. The
    // pointer is cleared so that Dispose then leaves the movie alone.
    s = MovieResultToStatus(MP4DisposeMovie(_movie));
    _movie = nullptr;
    Dispose();
    return s;
}

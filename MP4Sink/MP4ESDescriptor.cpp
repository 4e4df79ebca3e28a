/*
 * Spools the access units of one track to two temporary files while a job runs, and turns them
 * into movie samples at its end. Init opens the files and creates the track, its media and the
 * sample description; AddAU then appends payload bytes to one file and a fixed-size record to the
 * other. Finish has the duration pass rewrite the records, reads both files in step from their
 * start, adds one sample per record and inserts the media into the track. Both files share arrival
 * order, so a payload is located only by the sizes of the records before it.
 */
#include "MP4Sink/MP4ESDescriptor.h"

#include <algorithm>
#include <limits>

#include "engines/zarv4e/Zarv4E_os.h"

namespace {

// ---- The 32-byte record form -------------------------------------------------
void PutLE(std::uint8_t* at, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
std::uint64_t GetLE(const std::uint8_t* at, int bytes) {
    std::uint64_t value = 0;
    // Starts at the highest byte, so each shift moves the bytes already read up: the bytes 34 12
    // give 0x12 first, then 0x1234.
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | at[i];
    return value;
}

void PackSample(const MP4AUSample& s, std::uint8_t out[kMP4AUSampleBytes]) {
    // No field fills the last four bytes of the record; zeroing all of it first keeps stack
    // contents out of the file.
    std::fill(out, out + kMP4AUSampleBytes, 0);
    PutLE(out + 0, s.compositionTime, 8);
    PutLE(out + 8, s.decodingTime, 8);
    PutLE(out + 16, s.duration, 4);
    PutLE(out + 20, s.size, 4);
    PutLE(out + 24, s.flags, 4);
}
MP4AUSample UnpackSample(const std::uint8_t in[kMP4AUSampleBytes]) {
    MP4AUSample s;
    s.compositionTime = GetLE(in + 0, 8);
    s.decodingTime = GetLE(in + 8, 8);
    s.duration = static_cast<std::uint32_t>(GetLE(in + 16, 4));
    s.size = static_cast<std::uint32_t>(GetLE(in + 20, 4));
    s.flags = static_cast<std::uint32_t>(GetLE(in + 24, 4));
    return s;
}

// Caps the value where a plain cast would wrap: a distance of 0x100000005 would otherwise become
// 5.
std::uint32_t ClampToU32(std::uint64_t v) {
    return v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(v);
}

// ---- Stream types ----------------------------------------------------------------
struct HandlerEntry {
    std::uint8_t streamType;
    std::uint32_t handler;
};
constexpr HandlerEntry kHandlers[] = {
    {1, MP4_FOURCC('o', 'd', 's', 'm')}, {2, MP4_FOURCC('c', 'r', 's', 'm')},
    {3, MP4_FOURCC('s', 'd', 's', 'm')}, {4, MP4_FOURCC('v', 'i', 'd', 'e')},
    {5, MP4_FOURCC('s', 'o', 'u', 'n')}, {6, MP4_FOURCC('m', '7', 's', 'm')},
    {7, MP4_FOURCC('i', 'p', 's', 'm')}, {8, MP4_FOURCC('o', 'c', 's', 'm')},
    {9, MP4_FOURCC('m', 'j', 's', 'm')},
};
// The answer for a stream type that the table lacks.
constexpr std::uint32_t kHintHandler = MP4_FOURCC('h', 'i', 'n', 't');
constexpr std::uint32_t kDependsOnReference = MP4_FOURCC('d', 'p', 'n', 'd');

constexpr std::uint8_t kVisualStream = 4;
constexpr std::uint8_t kAudioStream = 5;

// Indices of the six handles of the sample pass.
enum SampleHandle { kData, kSize, kOffset, kDuration, kNotSync, kSync, kHandleCount };

}  // namespace

std::uint32_t MediaHandlerType(std::uint8_t streamType) {
    for (const HandlerEntry& e : kHandlers)
        if (e.streamType == streamType) return e.handler;
    return kHintHandler;
}

std::uint32_t TrackFlagsForStream(std::uint8_t streamType) {
    if (streamType == kVisualStream) return MP4_TRACK_VISUAL;
    if (streamType == kAudioStream) return MP4_TRACK_AUDIO;
    return MP4_TRACK_OTHER;
}

Status EncodeSizeField(std::int32_t sizeInBits, CodedSize* out) {
    // Negative sizes count as 0 and still give one byte. Each byte carries 7 bits of the length,
    // with the top bit set on all but the last. For 1600 bits n is 200, which needs two bytes: 200
    // >> 7 is 1, coded 0x81, and the low seven bits are 0x48, so nBits becomes 16.
    const std::uint32_t n = (static_cast<std::uint32_t>(std::max(sizeInBits, 0)) + 7u) / 8u;
    int count = 1;
    if (n >= (1u << 21)) count = 4;
    else if (n >= (1u << 14)) count = 3;
    else if (n >= (1u << 7)) count = 2;
    for (int i = 0; i < count; ++i) {
        const int shift = 7 * (count - 1 - i);
        out->bytes[i] = static_cast<std::uint8_t>(((n >> shift) & 0x7Fu) | (i + 1 < count ? 0x80u : 0u));
    }
    out->nBits = 8 * count;
    return status::kOk;
}

// ---- MP4AUSampleFile ---------------------------------------------------------------

Status MP4AUSampleFile::WriteSample(const MP4AUSample* sample) {
    // Goes through the packed form, so the file layout does not depend on the struct's padding or
    // the machine's byte order. The record lands at the current file position, which lets
    // FlushOldest overwrite one in place.
    std::uint8_t bytes[kMP4AUSampleBytes];
    PackSample(*sample, bytes);
    std::int32_t wrote = 0;
    const Status s = Write(bytes, kMP4AUSampleBytes, &wrote);
    ZV_ASSERT(wrote == kMP4AUSampleBytes, 215, "wrote == sizeof(MP4AUSample)");
    return s;
}

Status MP4AUSampleFile::ReadSample(MP4AUSample* sample) {
    std::uint8_t bytes[kMP4AUSampleBytes];
    std::int32_t got = 0;
    const Status s = Read(bytes, kMP4AUSampleBytes, &got);
    if (Failed(s)) return s;
    // A partial record counts as the end, and *sample is left as it was.
    if (got < kMP4AUSampleBytes) return status::kEndOfData;
    *sample = UnpackSample(bytes);
    return s;
}

// The window stays sorted by composition time; a record goes after every
// entry with an equal or earlier time, so equal times keep their arrival order.
// Times are compared whole, so gaps of any length keep their order.
void MP4AUSampleFile::InsertIntoWindow(const ReorderEntry& entry) {
    // Needs a free place, so the count must be below kWindowMax on entry. Later entries move up
    // one by one: with 0 and 3000 in the window, a record at 1000 pushes 3000 to the third place
    // and takes the second.
    std::int32_t at = _windowCount;
    while (at > 0 && _window[at - 1].sample.compositionTime > entry.sample.compositionTime) {
        _window[at] = _window[at - 1];
        --at;
    }
    _window[at] = entry;
    ++_windowCount;
}

Status MP4AUSampleFile::FlushOldest() {
    ReorderEntry& oldest = _window[0];
    // Since the window is sorted, the next time is never earlier and the subtraction cannot wrap.
    // Entries at 0 and 1000 give the first a duration of 1000; a sole entry is measured against
    // itself and gets 0, as does one whose neighbour has the same time.
    const std::uint64_t next = _windowCount > 1 ? _window[1].sample.compositionTime : oldest.sample.compositionTime;
    oldest.sample.duration = ClampToU32(next - oldest.sample.compositionTime);
    // Rewrites the record where it was read, so the file keeps arrival order although the window
    // is in composition order. This moves the file position, which the caller has to restore
    // before it reads on.
    Status s = Seek(oldest.position);
    if (Succeeded(s)) s = WriteSample(&oldest.sample);
    std::copy(_window.begin() + 1, _window.begin() + _windowCount, _window.begin());
    --_windowCount;
    return s;
}

Status MP4AUSampleFile::ReorderDurations() {
    // An earlier pass that failed may have left entries behind.
    _windowCount = 0;
    Status s = Seek(0);
    if (Failed(s)) return s;
    bool ended = false;
    while (!ended) {
        while (_windowCount < kWindowMax) {
            ReorderEntry entry;
            // The position has to be taken before the read, which moves past the record.
            s = Tell(&entry.position);
            if (Failed(s)) return s;
            s = ReadSample(&entry.sample);
            if (s == status::kEndOfData) {
                s = status::kOk;
                ended = true;
                break;
            }
            if (Failed(s)) return s;
            InsertIntoWindow(entry);
        }
        if (ended) break;
        // The flushes below seek back to old records. After the first fill, 16 records of 32 bytes
        // put the position at 512; without the return to it, the next read would take up a record
        // already handled.
        std::uint64_t resume = 0;
        s = Tell(&resume);
        if (Failed(s)) return s;
        // Writes out the six oldest of a full window. The ten that stay are there for later
        // arrivals to be sorted among, as units stored in decoding order can have composition
        // times that go back.
        while (_windowCount > kWindowKeep) {
            s = FlushOldest();
            if (Failed(s)) return s;
        }
        s = Seek(resume);
        if (Failed(s)) return s;
    }
    while (_windowCount > 0 && Succeeded(s)) s = FlushOldest();
    _windowCount = 0;
    return s;
}

// ---- MP4ESDescriptor ----------------------------------------------------------------

std::uint16_t MP4ESDescriptor::EsId() const { return _record ? _record->ES_ID : 0; }

Status MP4ESDescriptor::Init(MP4Movie movie, MP4Handle decoderInfo, ES_DescriptorRecord* record) {
    _movie = movie;
    // Ownership is taken before the first step that can fail, so a failure that leaves through
    // fail also disposes of the handle and frees the record. The caller must not free them itself.
    _decoderInfo = decoderInfo;
    _record = record;

    Status s = status::kOk;
    auto fail = [this](Status failure) {
        Release();
        return failure;
    };
    m_oTSInfo = MakeRef<MP4AUSampleFile>().Detach();
    if (!m_oTSInfo) return fail(status::kNoMemory);
    s = m_oTSInfo->OpenUnique();
    if (Failed(s)) return fail(s);
    m_oAUData = MakeRef<TempFileStream>().Detach();
    if (!m_oAUData) return fail(status::kNoMemory);
    s = m_oAUData->OpenUnique();
    if (Failed(s)) return fail(s);

    const DecoderConfigDescriptorRecord& config = record->decConfigDescr;
    // The ES_ID doubles as the track ID, which is what lets Finish name the track it depends on by
    // dependsOn_ES_ID alone.
    s = MovieResultToStatus(MP4NewMovieTrackWithID(movie, TrackFlagsForStream(config.streamType), record->ES_ID, &_track));
    if (Failed(s)) return fail(s);
    s = MovieResultToStatus(MP4NewTrackMedia(_track, &_media, MediaHandlerType(config.streamType),
                                             record->slConfigDescr.timeStampResolution, nullptr));
    if (Failed(s)) return fail(s);
    s = MovieResultToStatus(MP4SetMediaLanguage(_media, "und"));
    if (Failed(s)) return fail(s);
    s = MovieResultToStatus(MP4NewHandle(0, &_sampleDescription));
    if (Failed(s)) return fail(s);
    s = MovieResultToStatus(MP4NewSampleDescription(_track, _sampleDescription, 1, config.objectTypeIndication,
                                                    config.streamType, config.bufferSizeDB, config.maxBitrate,
                                                    config.avgBitrate, _decoderInfo));
    if (Failed(s)) return fail(s);
    return MovieResultToStatus(MP4BeginMediaEdits(_media));
}

void MP4ESDescriptor::SetFlags(const std::uint8_t flags[2]) {
    // Both values are used only in Finish, so a later call has no effect on the track. Any nonzero
    // value enables the track, but only exactly 1 adds it to the initial object descriptor.
    _enable = flags[0];
    _addToIod = flags[1];
}

Status MP4ESDescriptor::AddAU(MediaBuffer* unit) {
    ZV_ASSERT(m_oTSInfo && m_oAUData, 642, "m_oTSInfo && m_oAUData");
    if (!_track || !m_oTSInfo || !m_oAUData) return status::kWrongState;
    if (!unit) return status::kBadArgument;
    std::int32_t written = 0;
    // An empty unit writes no payload but still gets a record of size 0, and so becomes a sample.
    // The payload goes first: if its write fails, no record is left that refers to it.
    if (unit->Length() > 0) {
        const Status s = m_oAUData->Write(unit->Data(), unit->Length(), &written);
        if (Failed(s)) return s;
    }
    _hasSamples = 1;
    MP4AUSample sample;
    sample.compositionTime = unit->_composition_time;
    sample.decodingTime = unit->_decoding_time;
    // Takes the count actually written, since the reader steps through the payload file by these
    // sizes. The duration stays 0 until the duration pass.
    sample.size = static_cast<std::uint32_t>(written);
    sample.flags = unit->GetFlags();
    return m_oTSInfo->WriteSample(&sample);
}

Status MP4ESDescriptor::AddSpooledSamples(const std::uint64_t* end, MP4Handle handles[kHandleCount]) {
    // The running sum of the durations given out so far, against which *end is measured. Both
    // files must stand at their start, and the records must have been through the duration pass.
    std::uint64_t t = 0;
    bool first = true;
    for (;;) {
        MP4AUSample sample;
        Status s = m_oTSInfo->ReadSample(&sample);
        if (s == status::kEndOfData) return status::kOk;
        if (Failed(s)) return s;

        // The handle is resized before it is dereferenced below, because a resize may move its
        // block.
        s = MovieResultToStatus(MP4SetHandleSize(handles[kData], sample.size));
        if (Failed(s)) return s;
        if (sample.size > 0) {
            std::int32_t got = 0;
            s = m_oAUData->Read(*handles[kData], static_cast<std::int32_t>(sample.size), &got);
            if (Failed(s)) return s;
            if (got != static_cast<std::int32_t>(sample.size)) return status::kEndOfData;
        }
        std::uint32_t duration = sample.duration;
        // A duration of 0 is replaced by the time left until *end: with t at 900 and *end at 1000
        // it becomes 100. If t has reached *end it becomes 1, so no sample is added with a
        // duration of 0.
        if (duration == 0) duration = t < *end ? ClampToU32(*end - t) : 1;
        t += duration;
        // The offset is unsigned, so a composition time before the decoding time gives 0 instead
        // of a wrapped value. Times of 3000 and 1000 give 2000.
        const std::uint32_t offset =
            sample.compositionTime > sample.decodingTime ? ClampToU32(sample.compositionTime - sample.decodingTime) : 0;

        StoreHandleWord(handles[kSize], sample.size);
        StoreHandleWord(handles[kDuration], duration);
        StoreHandleWord(handles[kOffset], offset);
        // Adds one sample per call. The sample description goes with the first only, and later
        // samples pass null to stay with it. A sync unit passes the handle holding 1, any other
        // the empty handle.
        s = MovieResultToStatus(MP4AddMediaSamples(_media, handles[kData], 1, handles[kDuration], handles[kSize],
                                                   first ? _sampleDescription : nullptr, handles[kOffset],
                                                   (sample.flags & kMediaBufferSync) ? handles[kSync] : handles[kNotSync]));
        if (Failed(s)) return s;
        first = false;
    }
}

Status MP4ESDescriptor::FlushSamples(const std::uint64_t* end) {
    ZV_ASSERT(m_oTSInfo && m_oAUData, 716, "m_oTSInfo && m_oAUData");
    if (!_track || !m_oTSInfo || !m_oAUData) return status::kWrongState;
    // The duration pass leaves the record file at an arbitrary place and AddAU left the payload
    // file at its end, so both are rewound before they are read in step.
    Status s = m_oTSInfo->ReorderDurations();
    if (Succeeded(s)) s = m_oTSInfo->Seek(0);
    if (Succeeded(s)) s = m_oAUData->Seek(0);
    if (Failed(s)) return s;

    // In the order of SampleHandle. The data handle's size is only a start, as it is resized per
    // sample; the not-sync handle stays at size 0.
    static constexpr std::uint32_t kHandleSizes[kHandleCount] = {4, 4, 4, 4, 0, 4};
    MP4Handle handles[kHandleCount] = {};
    for (int i = 0; i < kHandleCount && Succeeded(s); ++i) s = MovieResultToStatus(MP4NewHandle(kHandleSizes[i], &handles[i]));
    if (Succeeded(s)) {
        StoreHandleWord(handles[kSync], 1);
        s = AddSpooledSamples(end, handles);
    }
    for (MP4Handle h : handles)
        if (h) MP4DisposeHandle(h);
    // Both handles are done with here, even when adding samples failed. Clearing the members keeps
    // Release from disposing of them a second time.
    if (_decoderInfo) MP4DisposeHandle(_decoderInfo);
    if (_sampleDescription) MP4DisposeHandle(_sampleDescription);
    _decoderInfo = nullptr;
    _sampleDescription = nullptr;
    return s;
}

Status MP4ESDescriptor::Finish(const std::uint64_t* end) {
    // A track that never got a unit is left as Init made it, and this counts as success.
    if (!_hasSamples) return status::kOk;
    Status s = FlushSamples(end);
    if (Failed(s)) return s;
    if (_record->streamDependenceFlag) {
        std::uint32_t index = 0;
        s = MovieResultToStatus(MP4AddTrackReferenceWithID(_track, _record->dependsOn_ES_ID, kDependsOnReference, &index));
        if (Failed(s)) return s;
    }
    // The edits must end before the duration is asked for, as that duration sets how much media is
    // inserted into the track.
    s = MovieResultToStatus(MP4EndMediaEdits(_media));
    if (Failed(s)) return s;
    std::uint64_t duration = 0;
    s = MovieResultToStatus(MP4GetMediaDuration(_media, &duration));
    if (Failed(s)) return s;
    s = MovieResultToStatus(MP4InsertMediaIntoTrack(_track, 0, 0, duration, 1));
    if (Failed(s)) return s;
    if (_addToIod == 1) {
        s = MovieResultToStatus(MP4AddTrackToMovieIOD(_track));
        if (Failed(s)) return s;
    }
    s = MovieResultToStatus(MP4SetTrackEnabled(_track, _enable ? 1 : 0));
    _mediaDuration = duration;
    return s;
}

void MP4ESDescriptor::Release() {
    // Movie, track and media are only forgotten, not disposed of. What the object owns is freed
    // and its pointers cleared, so a second call, such as the destructor's, finds nothing to free.
    _movie = nullptr;
    _track = nullptr;
    _media = nullptr;
    if (_decoderInfo) MP4DisposeHandle(_decoderInfo);
    if (_sampleDescription) MP4DisposeHandle(_sampleDescription);
    _decoderInfo = nullptr;
    _sampleDescription = nullptr;
    if (_record) {
        // First what the record holds, then the record itself, which therefore must come from
        // os_mem_Alloc.
        ReleaseDescriptorRecord(_record);
        os_mem_Free(_record);
        _record = nullptr;
    }
    ReleaseRef(m_oTSInfo);
    ReleaseRef(m_oAUData);
}

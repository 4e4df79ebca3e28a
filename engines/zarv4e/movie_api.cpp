// The movie-file interface: movies, tracks, media, handles and samples.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <unistd.h>

#include "platform/FileSizeGuard.h"
#include "engines/zarv4e/guarded.h"
#include "engines/zarv4e/movie_model.h"

namespace zarv4e::movie {

// Implements the C interface through which a caller builds a movie in memory and then writes it
// out. A movie owns its tracks and a track owns its media. A handle is the address of a record's
// data pointer, which RecordOf casts back to the record, so data must stay the first member of
// HandleRecord. Samples are accepted only between MP4BeginMediaEdits and MP4EndMediaEdits, and
// need a sample entry, which MP4NewSampleDescription can build. Entry points check their arguments
// first; work that may throw on allocation runs inside Guard and comes back as a status.
HandleRecord* RecordOf(MP4Handle handle) { return reinterpret_cast<HandleRecord*>(handle); }

namespace {

// Fixes the result type at MP4Result, so a body that just returns MP4_OK converts to it, and turns
// a failed allocation into MP4_NO_MEMORY.
MP4Result Guard(auto&& body) { return Guarded<MP4Result>(MP4_NO_MEMORY, body); }

// Storage of at least one byte, so that *handle is never null.
MP4Result ResizeHandle(HandleRecord* record, uint32_t size) {
    // Storage only grows. A smaller size keeps the block, and growing again within the capacity
    // leaves the old bytes in place. The null test makes a new record of size 0 get its one byte.
    if (size > record->capacity || !record->data) {
        const uint32_t capacity = std::max<uint32_t>(size, 1);
        auto* data = static_cast<uint8_t*>(std::realloc(record->data, capacity));
        // A failed realloc leaves the old block valid, and the record still points at it with its
        // old size and capacity.
        if (!data) return MP4_NO_MEMORY;
        // Only the bytes beyond the old capacity are cleared; realloc has kept the earlier ones.
        if (capacity > record->capacity) std::memset(data + record->capacity, 0, capacity - record->capacity);
        // The block may have moved, so a caller must read *handle again after a resize.
        record->data = data;
        record->capacity = capacity;
    }
    record->size = size;
    return MP4_OK;
}

// u32 value i of a handle that holds one value for all or one per sample.
bool ValueAt(MP4Handle handle, uint32_t count, uint32_t i, uint32_t* value) {
    const HandleRecord* record = RecordOf(handle);
    // A 4-byte handle serves every sample with its single value. Otherwise the size must match
    // exactly: 3 samples need 12 bytes, and 8 or 16 are refused. The 4ull keeps the product from
    // wrapping at 32 bits.
    if (record->size == 4) i = 0;
    else if (record->size != 4ull * count) return false;
    std::memcpy(value, record->data + 4ull * i, 4);
    return true;
}

// Sync flags of a batch: null handle, all sync; otherwise the listed 1-based numbers.
bool SyncFlags(MP4Handle syncSamples, uint32_t count, std::vector<bool>* sync) {
    // A null handle and an empty one mean opposite things: null marks every sample as sync, while
    // a handle of size 0 lists no numbers and marks none.
    sync->assign(count, syncSamples == nullptr);
    if (!syncSamples) return true;
    const HandleRecord* record = RecordOf(syncSamples);
    if (record->size % 4 != 0) return false;
    for (uint32_t i = 0; i < record->size / 4; ++i) {
        uint32_t number = 0;
        std::memcpy(&number, record->data + 4ull * i, 4);
        // Numbers start at 1, so for a batch of 60 the list 1, 31 sets flags 0 and 30, while 0 or
        // 61 rejects the batch. A repeated number does no harm.
        if (number < 1 || number > count) return false;
        (*sync)[number - 1] = true;
    }
    return true;
}

// The index of a sample entry in the media, adding it when it is new.
uint32_t EntryIndex(MP4MediaRecord& media, const HandleRecord& entry) {
    // Entries are compared byte for byte, so samples added with an identical description share one
    // entry. The index is 1-based, which leaves 0 free to mean that a media has no current entry.
    const std::vector<uint8_t> bytes(entry.data, entry.data + entry.size);
    for (size_t i = 0; i < media.entries.size(); ++i)
        if (media.entries[i] == bytes) return static_cast<uint32_t>(i + 1);
    media.entries.push_back(bytes);
    return static_cast<uint32_t>(media.entries.size());
}

// Write callback for MP4WriteMovieToFile; context points to the open file descriptor, which must
// stay alive for the whole WriteMovie call.
int16_t AppendToFile(const uint8_t* bytes, int32_t count, void* context) {
    const int fd = *static_cast<int*>(context);
    zv::platform::FileSizeSignalGuard guard;
    int32_t done = 0;
    while (done < count) {
        // A write may take fewer bytes than asked, so the loop goes on from done until all are
        // out.
        const ssize_t n = ::write(fd, bytes + done, static_cast<size_t>(count - done));
        // A signal that interrupts the call before anything is written is no failure; the same
        // bytes are tried again.
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 counts as an error too, since retrying it could loop forever.
        if (n <= 0) return OS_STATUS_IO_ERROR;
        done += static_cast<int32_t>(n);
    }
    return ZARV4E_OK;
}

}  // namespace
}  // namespace zarv4e::movie

using namespace zarv4e::movie;

// ---- Handles ---------------------------------------------------------------------

ZARV4E_API MP4Result MP4NewHandle(uint32_t size, MP4Handle* handle) {
    if (!handle) return MP4_BAD_PARAMETER;
    *handle = nullptr;
    // The nothrow form gives null on exhaustion, so this function needs no Guard.
    auto* record = new (std::nothrow) HandleRecord;
    if (!record) return MP4_NO_MEMORY;
    if (ResizeHandle(record, size) != MP4_OK) {
        // The record has no storage yet when the first resize fails, so deleting it is enough.
        delete record;
        return MP4_NO_MEMORY;
    }
    *handle = &record->data;
    return MP4_OK;
}

// Keeps the content up to the smaller of the old and new sizes. On failure the handle stays usable
// with its old size.
ZARV4E_API MP4Result MP4SetHandleSize(MP4Handle handle, uint32_t size) {
    if (!handle) return MP4_BAD_PARAMETER;
    return ResizeHandle(RecordOf(handle), size);
}

ZARV4E_API MP4Result MP4GetHandleSize(MP4Handle handle, uint32_t* size) {
    if (!handle || !size) return MP4_BAD_PARAMETER;
    *size = RecordOf(handle)->size;
    return MP4_OK;
}

ZARV4E_API MP4Result MP4DisposeHandle(MP4Handle handle) {
    if (!handle) return MP4_BAD_PARAMETER;
    HandleRecord* record = RecordOf(handle);
    // The storage came from realloc and the record from new, so each is released by its own
    // counterpart. The handle points into the record and is dangling after this.
    std::free(record->data);
    delete record;
    return MP4_OK;
}

// ---- Movie -------------------------------------------------------------------------

ZARV4E_API MP4Result MP4NewMovie(MP4Movie* movie, uint32_t iodID, uint8_t odProfile, uint8_t sceneProfile,
                                 uint8_t audioProfile, uint8_t visualProfile, uint8_t graphicsProfile) {
    if (!movie) return MP4_BAD_PARAMETER;
    *movie = nullptr;
    // The ID must fit the 10-bit field that BuildInitialObjectDescriptor writes, so 1 to 1023 are
    // accepted.
    if (iodID == 0 || iodID > 0x3FF) return MP4_BAD_PARAMETER;
    auto* record = new (std::nothrow) MP4MovieRecord;
    if (!record) return MP4_NO_MEMORY;
    record->iodID = iodID;
    // The order matters: the profiles are written to the initial object descriptor one byte each,
    // just as they stand here.
    const uint8_t profiles[5] = {odProfile, sceneProfile, audioProfile, visualProfile, graphicsProfile};
    std::memcpy(record->profiles, profiles, sizeof profiles);
    *movie = record;
    return MP4_OK;
}

ZARV4E_API MP4Result MP4SetMovieTimeScale(MP4Movie movie, uint32_t timeScale) {
    if (!movie || timeScale == 0) return MP4_BAD_PARAMETER;
    movie->timeScale = timeScale;
    return MP4_OK;
}

ZARV4E_API MP4Result MP4DisposeMovie(MP4Movie movie) {
    if (!movie) return MP4_BAD_PARAMETER;
    // The tracks and their media go with the movie, so every MP4Track and MP4Media obtained from
    // it becomes invalid. Handles are separate and must be disposed of on their own.
    delete movie;
    return MP4_OK;
}

ZARV4E_API MP4Result MP4WriteMovieToCB(MP4Movie movie, MP4WriteCallbackFn callback, void* context) {
    if (!movie || !callback) return MP4_BAD_PARAMETER;
    // The context is passed through for the callback's use.
    return Guard([&] { return WriteMovie(*movie, callback, context); });
}

ZARV4E_API MP4Result MP4WriteMovieToFile(MP4Movie movie, const char* fileName) {
    if (!movie || !fileName || !*fileName) return MP4_BAD_PARAMETER;
    // O_TRUNC empties an existing file before any output is produced, so a later failure does not
    // bring back the old content.
    int fd = ::open(fileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return MP4_FILE_NOT_FOUND;
    MP4Result r = Guard([&] { return WriteMovie(*movie, AppendToFile, &fd); });
    // Closing can report a write error that came late, so it counts as a failure, but it does not
    // replace an earlier one. The descriptor is closed whether or not WriteMovie succeeded.
    if (::close(fd) != 0 && r == MP4_OK) r = MP4_IO_ERROR;
    return r;
}

// ---- Tracks --------------------------------------------------------------------------

ZARV4E_API MP4Result MP4NewMovieTrackWithID(MP4Movie movie, uint32_t kind, uint32_t trackID, MP4Track* track) {
    if (!track) return MP4_BAD_PARAMETER;
    *track = nullptr;
    if (!movie || trackID == 0) return MP4_BAD_PARAMETER;
    // Track IDs are unique within a movie, since references and the initial object descriptor name
    // tracks by ID alone.
    for (const auto& t : movie->tracks)
        if (t->id == trackID) return MP4_BAD_PARAMETER;
    return Guard([&] {
        auto record = std::make_unique<MP4TrackRecord>();
        record->movie = movie;
        record->id = trackID;
        record->kind = kind;
        // The movie holds the track through a pointer of its own, so the address given to the
        // caller stays valid when the vector grows.
        movie->tracks.push_back(std::move(record));
        *track = movie->tracks.back().get();
        return MP4_OK;
    });
}

ZARV4E_API MP4Result MP4SetTrackEnabled(MP4Track track, uint32_t enabled) {
    if (!track) return MP4_BAD_PARAMETER;
    track->enabled = enabled != 0;
    return MP4_OK;
}

ZARV4E_API MP4Result MP4AddTrackToMovieIOD(MP4Track track) {
    if (!track) return MP4_BAD_PARAMETER;
    return Guard([&] {
        // Only the ID is recorded, and once at most, so a repeated call changes nothing.
        auto& ids = track->movie->iodTrackIDs;
        if (std::find(ids.begin(), ids.end(), track->id) == ids.end()) ids.push_back(track->id);
        return MP4_OK;
    });
}

ZARV4E_API MP4Result MP4AddTrackReferenceWithID(MP4Track track, uint32_t trackID, uint32_t referenceType,
                                                uint32_t* index) {
    if (!track || trackID == 0 || referenceType == 0) return MP4_BAD_PARAMETER;
    return Guard([&] {
        // A track keeps one group per reference type, and the group lists the referenced IDs in
        // the order they were first added. The referenced track need not exist yet, as the ID is
        // not looked up.
        auto it = std::find_if(track->references.begin(), track->references.end(),
                               [&](const TrackReference& r) { return r.type == referenceType; });
        if (it == track->references.end()) {
            track->references.push_back({referenceType, {}});
            it = track->references.end() - 1;
        }
        auto place = std::find(it->trackIDs.begin(), it->trackIDs.end(), trackID);
        if (place == it->trackIDs.end()) {
            it->trackIDs.push_back(trackID);
            place = it->trackIDs.end() - 1;
        }
        // The index is the 1-based place within the group: adding tracks 5 and 7 gives 1 and 2,
        // and adding 5 again gives 1. A caller that does not need it passes null.
        if (index) *index = static_cast<uint32_t>(place - it->trackIDs.begin() + 1);
        return MP4_OK;
    });
}

ZARV4E_API MP4Result MP4InsertMediaIntoTrack(MP4Track track, int32_t trackStart, int32_t mediaTime,
                                             uint64_t segmentDuration, int32_t rate) {
    // A mediaTime of -1 is allowed because it marks an empty edit, the same value used for the gap
    // below.
    if (!track || !track->media || trackStart < 0 || mediaTime < -1) return MP4_BAD_PARAMETER;
    // Rate 1, given as an integer or as 16.16 fixed point.
    if (rate != 1 && rate != 0x10000) return MP4_BAD_PARAMETER;
    return Guard([&] {
        if (trackStart > 0) {
            // The gap before the media starts, after what the edits already cover.
            uint64_t covered = 0;
            // Edits play one after another, so the sum of their durations is where the next one
            // would start. With 200 covered and a trackStart of 600, an empty edit of 400 is put
            // in first; with 600 or more covered, none is.
            for (const Edit& e : track->edits) covered += e.duration;
            if (static_cast<uint64_t>(trackStart) > covered)
                track->edits.push_back({-1, static_cast<uint64_t>(trackStart) - covered});
        }
        // The new edit goes to the end of the list in every case; earlier edits are not moved or
        // split.
        track->edits.push_back({mediaTime, segmentDuration});
        return MP4_OK;
    });
}

// ---- Media ------------------------------------------------------------------------------

ZARV4E_API MP4Result MP4NewTrackMedia(MP4Track track, MP4Media* media, uint32_t handlerType, uint32_t timeScale,
                                      MP4Handle dataReference) {
    if (!media) return MP4_BAD_PARAMETER;
    *media = nullptr;
    // A track takes one media only; a second call fails and leaves the first in place.
    if (!track || track->media || handlerType == 0 || timeScale == 0) return MP4_BAD_PARAMETER;
    // Sample data is kept with the movie itself, so a reference to other data is refused with its
    // own status.
    if (dataReference) return MP4_UNSUPPORTED_DATA_REFERENCE;
    auto record = std::unique_ptr<MP4MediaRecord>(new (std::nothrow) MP4MediaRecord);
    if (!record) return MP4_NO_MEMORY;
    record->track = track;
    record->handlerType = handlerType;
    record->timeScale = timeScale;
    // Undetermined language until MP4SetMediaLanguage is called.
    PackLanguage("und", &record->language);
    track->media = std::move(record);
    *media = track->media.get();
    return MP4_OK;
}

ZARV4E_API MP4Result MP4SetMediaLanguage(MP4Media media, const char* language) {
    if (!media) return MP4_BAD_PARAMETER;
    // Packed into a local first, so a refused code leaves the old language as it was.
    uint16_t packed = 0;
    if (!PackLanguage(language, &packed)) return MP4_BAD_PARAMETER;
    media->language = packed;
    return MP4_OK;
}

ZARV4E_API MP4Result MP4BeginMediaEdits(MP4Media media) {
    if (!media) return MP4_BAD_PARAMETER;
    // A plain flag, not a counter: repeated calls do not nest, and one MP4EndMediaEdits closes
    // them all.
    media->editing = true;
    return MP4_OK;
}

ZARV4E_API MP4Result MP4EndMediaEdits(MP4Media media) {
    if (!media) return MP4_BAD_PARAMETER;
    media->editing = false;
    return MP4_OK;
}

ZARV4E_API MP4Result MP4GetMediaDuration(MP4Media media, uint64_t* duration) {
    if (!media || !duration) return MP4_BAD_PARAMETER;
    *duration = media->duration;
    return MP4_OK;
}

ZARV4E_API MP4Result MP4GetMediaSampleCount(MP4Media media, uint32_t* count) {
    if (!media || !count) return MP4_BAD_PARAMETER;
    *count = static_cast<uint32_t>(media->samples.size());
    return MP4_OK;
}

// Adds a batch of consecutive samples. The whole batch is checked and laid out in a local vector
// first, then the bytes go to the movie's spool, and only then do the media's sample list and
// duration grow. A bad argument or a failed append therefore leaves both unchanged.
ZARV4E_API MP4Result MP4AddMediaSamples(MP4Media media, MP4Handle sampleData, uint32_t sampleCount,
                                        MP4Handle durations, MP4Handle sizes, MP4Handle sampleEntry,
                                        MP4Handle decodingOffsets, MP4Handle syncSamples) {
    if (!media || !sampleData || !durations || !sizes || sampleCount == 0) return MP4_BAD_PARAMETER;
    if (!media->editing) return MP4_WRONG_STATE;
    // An empty handle counts as none given, and the entry of the previous batch is used again.
    if (sampleEntry && RecordOf(sampleEntry)->size == 0) sampleEntry = nullptr;
    // The first batch has no earlier entry to fall back on, so it must bring one.
    if (!sampleEntry && media->currentEntry == 0) return MP4_BAD_PARAMETER;
    if (decodingOffsets && RecordOf(decodingOffsets)->size == 0) decodingOffsets = nullptr;

    return Guard([&]() -> MP4Result {
        std::vector<Sample> batch(sampleCount);
        std::vector<bool> sync;
        if (!SyncFlags(syncSamples, sampleCount, &sync)) return MP4_BAD_PARAMETER;
        // 64-bit sums, so many large 32-bit values cannot wrap and slip past the size check below.
        uint64_t totalBytes = 0;
        uint64_t totalDuration = 0;
        for (uint32_t i = 0; i < sampleCount; ++i) {
            Sample& s = batch[i];
            s.compositionOffset = 0;
            if (!ValueAt(sizes, sampleCount, i, &s.size) || !ValueAt(durations, sampleCount, i, &s.duration))
                return MP4_BAD_PARAMETER;
            if (decodingOffsets && !ValueAt(decodingOffsets, sampleCount, i, &s.compositionOffset))
                return MP4_BAD_PARAMETER;
            s.sync = sync[i];
            totalBytes += s.size;
            totalDuration += s.duration;
        }
        const HandleRecord* data = RecordOf(sampleData);
        // The handle may hold more bytes than the sizes add up to; the surplus is not stored.
        // Passing this test also means that the total fits in 32 bits for the cast at Append.
        if (totalBytes > data->size) return MP4_BAD_PARAMETER;

        const uint32_t entry = sampleEntry ? EntryIndex(*media, *RecordOf(sampleEntry)) : media->currentEntry;
        uint64_t offset = 0;
        const MP4Result r = media->track->movie->spool.Append(data->data, static_cast<uint32_t>(totalBytes), &offset);
        if (r != MP4_OK) return r;
        // Append gives the place of the first sample and the rest follow without gaps: with an
        // offset of 1000 and sizes 100 and 50, the samples sit at 1000 and 1100.
        for (Sample& s : batch) {
            s.spoolOffset = offset;
            s.entryIndex = entry;
            offset += s.size;
        }
        // Remembered for later batches that pass no sample entry.
        media->currentEntry = entry;
        media->samples.insert(media->samples.end(), batch.begin(), batch.end());
        media->duration += totalDuration;
        return MP4_OK;
    });
}

// Builds a sample entry into the caller's handle. It does not add the entry to the media; that
// happens when the handle is passed to MP4AddMediaSamples.
ZARV4E_API MP4Result MP4NewSampleDescription(MP4Track track, MP4Handle sampleDescription,
                                             uint32_t dataReferenceIndex, uint32_t objectTypeIndication,
                                             uint32_t streamType, uint32_t bufferSizeDB, uint32_t maxBitrate,
                                             uint32_t avgBitrate, MP4Handle decoderSpecificInfo) {
    if (!track || !sampleDescription) return MP4_BAD_PARAMETER;
    // One data reference (the file itself); field widths of the decoder configuration.
    if (dataReferenceIndex != 1 || objectTypeIndication > 0xFF || streamType > 0x3F || bufferSizeDB > 0xFFFFFF)
        return MP4_BAD_PARAMETER;
    return Guard([&]() -> MP4Result {
        SampleEntryParams params{dataReferenceIndex, objectTypeIndication, streamType, bufferSizeDB,
                                 maxBitrate,         avgBitrate,           nullptr,    0};
        if (decoderSpecificInfo) {
            // Borrowed, not copied. BuildSampleEntry finishes with these bytes before the output
            // handle is resized, which could move its storage.
            params.decoderSpecificInfo = RecordOf(decoderSpecificInfo)->data;
            params.decoderSpecificInfoSize = RecordOf(decoderSpecificInfo)->size;
        }
        uint32_t width = 0;
        uint32_t height = 0;
        std::vector<uint8_t> entry = BuildSampleEntry(params, &width, &height);
        HandleRecord* out = RecordOf(sampleDescription);
        const MP4Result r = ResizeHandle(out, static_cast<uint32_t>(entry.size()));
        if (r != MP4_OK) return r;
        std::memcpy(out->data, entry.data(), entry.size());
        // The size is 0 when none was found, as for audio, and the track then keeps the dimensions
        // it already has.
        if (width && height) {
            track->width = width;
            track->height = height;
        }
        // Moved last, because the copy into the handle still reads from entry.
        track->lastEntry = std::move(entry);
        return MP4_OK;
    });
}

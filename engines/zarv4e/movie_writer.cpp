// Writes a movie as ftyp, moov, mdat, strictly in file order: the chunk
// layout and the size of every box are settled before the first byte goes
// out, so the output only ever appends.
#include <atomic>
#include <algorithm>
#include <limits>
#include <string>

#include "engines/zarv4e/Zarv4E_testing.h"
#include "engines/zarv4e/box_writer.h"
#include "engines/zarv4e/movie_model.h"

namespace zarv4e::movie {

namespace {

// Must equal what WriteFtyp emits: an 8-byte box header and four 32-bit fields. Every chunk offset
// is computed from it, so adding a brand there means raising this too.
constexpr uint32_t kFtypSize = 24;
constexpr uint64_t kMaxChunkBytes = 1u << 20;
constexpr uint32_t kOutputPiece = 256u * 1024u;
constexpr uint64_t k32BitLimit = std::numeric_limits<uint32_t>::max();

constexpr uint32_t Fourcc(const char (&s)[5]) { return MP4_FOURCC(s[0], s[1], s[2], s[3]); }

// A run of consecutive samples of one track, placed together in the mdat.
struct Chunk {
    const MP4TrackRecord* track;
    // Index into Layout::tracks, which leaves out tracks without media, so it can differ from the
    // position in the movie's own list.
    size_t trackIndex;
    uint32_t firstSample;
    uint32_t sampleCount;
    uint64_t startTime;  // media time scale
    uint64_t bytes;
    // Zero until AssignOffsets runs, which needs the size of the moov first.
    uint64_t fileOffset;
};

struct Layout {
    std::vector<Chunk> chunks;                     // in file order
    std::vector<std::vector<size_t>> trackChunks;  // per written track, indexes into chunks
    std::vector<const MP4TrackRecord*> tracks;     // tracks that are written
    uint64_t payloadBytes = 0;
};

// Chunks of at most a second (and 1 MiB), interleaved by their start times,
// so that a player reads the file front to back.
Layout PlanChunks(const MP4MovieRecord& movie) {
    Layout layout;
    for (const auto& track : movie.tracks)
        if (track->media) layout.tracks.push_back(track.get());
    layout.trackChunks.resize(layout.tracks.size());

    for (size_t t = 0; t < layout.tracks.size(); ++t) {
        const MP4MediaRecord& media = *layout.tracks[t]->media;
        uint64_t time = 0;
        // Points into layout.chunks, which may reallocate on push_back, so it is taken again after
        // each push and reset for each track.
        Chunk* open = nullptr;
        uint64_t openDuration = 0;
        for (uint32_t i = 0; i < media.samples.size(); ++i) {
            const Sample& s = media.samples[i];
            // Duration is tested before the sample is added, so a chunk closes once it has reached
            // a second: at time scale 1000, samples of 400 go in three to a chunk (1200). A sample
            // larger than the byte limit gets a chunk to itself. A change of sample entry must
            // also start a chunk, because stsc gives one description index for a whole chunk.
            const bool fresh = !open || open->bytes + s.size > kMaxChunkBytes || openDuration >= media.timeScale ||
                               media.samples[open->firstSample].entryIndex != s.entryIndex;
            if (fresh) {
                layout.chunks.push_back({layout.tracks[t], t, i, 0, time, 0, 0});
                open = &layout.chunks.back();
                openDuration = 0;
            }
            ++open->sampleCount;
            open->bytes += s.size;
            openDuration += s.duration;
            time += s.duration;
        }
    }
    // Compares start times in seconds without dividing, by multiplying each by the other track's
    // time scale; 128 bits hold the 64 by 32 bit product. A start of 48000 at scale 48000 against
    // 45000 at 90000 gives 4320000000 against 2160000000, so the second goes first. Ties fall to
    // the track index and then the first sample, which keeps a track's chunks in sample order even
    // when durations are zero.
    std::stable_sort(layout.chunks.begin(), layout.chunks.end(), [](const Chunk& a, const Chunk& b) {
        const auto left = static_cast<unsigned __int128>(a.startTime) * b.track->media->timeScale;
        const auto right = static_cast<unsigned __int128>(b.startTime) * a.track->media->timeScale;
        if (left != right) return left < right;
        if (a.trackIndex != b.trackIndex) return a.trackIndex < b.trackIndex;
        return a.firstSample < b.firstSample;
    });
    // The indexes are valid only after the sort. Walking in file order leaves each track's list in
    // sample order, as the stsc and stco tables require.
    for (size_t c = 0; c < layout.chunks.size(); ++c) {
        layout.trackChunks[layout.chunks[c].trackIndex].push_back(c);
        layout.payloadBytes += layout.chunks[c].bytes;
    }
    return layout;
}

// Lays the chunks end to end in list order with no gaps. WritePayload must send them in the same
// order, or the offsets would point at the wrong bytes.
void AssignOffsets(Layout& layout, uint64_t payloadStart) {
    uint64_t offset = payloadStart;
    for (Chunk& c : layout.chunks) {
        c.fileOffset = offset;
        offset += c.bytes;
    }
}

// Rounds up, so a converted duration never falls short of the media: 1001 at scale 30000 becomes
// 34 at scale 1000, not 33. The product is formed in 128 bits to keep it from overflowing; a
// source scale of zero is allowed only when both scales are equal.
uint64_t ScaleTime(uint64_t value, uint32_t from, uint32_t to) {
    if (from == to) return value;
    const auto scaled = (static_cast<unsigned __int128>(value) * to + from - 1) / from;
    return static_cast<uint64_t>(scaled);
}

// Result is in the movie time scale. Edits are already stored in that scale and are summed, empty
// ones included; without edits the media's duration is converted, so the track must then have
// media.
uint64_t TrackDuration(const MP4TrackRecord& track, uint32_t movieTimeScale) {
    if (!track.edits.empty()) {
        uint64_t total = 0;
        for (const Edit& e : track.edits) total += e.duration;
        return total;
    }
    return ScaleTime(track.media->duration, track.media->timeScale, movieTimeScale);
}

// The identity transform. The last element is 1.0 in 2.30 fixed point, while the other two ones on
// the diagonal are 16.16, hence the different constant.
void WriteMatrix(ByteWriter& out) {
    const uint32_t matrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
    for (uint32_t v : matrix) out.U32(v);
}

void WriteFtyp(ByteWriter& out) {
    const size_t box = out.BeginBox(Fourcc("ftyp"));
    out.U32(Fourcc("mp42"));
    out.U32(0);
    out.U32(Fourcc("mp42"));
    out.U32(Fourcc("isom"));
    out.EndBox(box);
}

// Version 1 of the box widens the two leading times and the duration to 64 bits, and is chosen
// only when the duration does not fit in 32. The version and the field widths must change together
// or a reader loses its place.
void WriteMvhd(ByteWriter& out, const MP4MovieRecord& movie, uint64_t duration, uint32_t nextTrackID) {
    const bool wide = duration > k32BitLimit;
    const size_t box = out.BeginFullBox(Fourcc("mvhd"), wide ? 1 : 0, 0);
    if (wide) {
        out.U64(0);
        out.U64(0);
        out.U32(movie.timeScale);
        out.U64(duration);
    } else {
        out.U32(0);
        out.U32(0);
        out.U32(movie.timeScale);
        out.U32(static_cast<uint32_t>(duration));
    }
    out.U32(0x00010000);  // rate 1.0
    out.U16(0x0100);      // volume 1.0
    out.Zeros(10);
    WriteMatrix(out);
    out.Zeros(24);
    out.U32(nextTrackID);
    out.EndBox(box);
}

void WriteIods(ByteWriter& out, const MP4MovieRecord& movie) {
    const size_t box = out.BeginFullBox(Fourcc("iods"), 0, 0);
    out.Bytes(BuildInitialObjectDescriptor(movie));
    out.EndBox(box);
}

void WriteTkhd(ByteWriter& out, const MP4TrackRecord& track, uint64_t duration) {
    const bool wide = duration > k32BitLimit;
    // track_in_movie and track_in_preview always; track_enabled as set.
    const uint32_t flags = (track.enabled ? 1u : 0u) | 2u | 4u;
    const size_t box = out.BeginFullBox(Fourcc("tkhd"), wide ? 1 : 0, flags);
    if (wide) {
        out.U64(0);
        out.U64(0);
        out.U32(track.id);
        out.U32(0);
        out.U64(duration);
    } else {
        out.U32(0);
        out.U32(0);
        out.U32(track.id);
        out.U32(0);
        out.U32(static_cast<uint32_t>(duration));
    }
    out.Zeros(8);
    out.U16(0);  // layer
    out.U16(0);  // alternate_group
    // Volume in 8.8 fixed point: 1.0 for sound, 0 for the rest.
    out.U16(track.media->handlerType == Fourcc("soun") ? 0x0100 : 0);
    out.U16(0);
    WriteMatrix(out);
    const bool visual = track.media->handlerType == Fourcc("vide");
    // Sizes are 16.16 fixed point, so a width of 640 is written as 0x02800000. A visual track
    // whose size is unknown gets 0.
    out.U32(visual ? track.width << 16 : 0);
    out.U32(visual ? track.height << 16 : 0);
    out.EndBox(box);
}

// Each reference becomes a child box whose type is the reference type and whose body is the bare
// list of track IDs. A track without references gets no tref at all.
void WriteTref(ByteWriter& out, const MP4TrackRecord& track) {
    if (track.references.empty()) return;
    const size_t box = out.BeginBox(Fourcc("tref"));
    for (const TrackReference& ref : track.references) {
        const size_t type = out.BeginBox(ref.type);
        for (uint32_t id : ref.trackIDs) out.U32(id);
        out.EndBox(type);
    }
    out.EndBox(box);
}

void WriteEdts(ByteWriter& out, const MP4TrackRecord& track) {
    if (track.edits.empty()) return;
    // One version covers the whole list, so a single large edit widens all entries. The -1 of an
    // empty edit does not force this: the casts below turn it into all one bits at either width,
    // which reads back as -1.
    bool wide = false;
    for (const Edit& e : track.edits)
        wide = wide || e.duration > k32BitLimit || e.mediaTime > std::numeric_limits<int32_t>::max();
    const size_t edts = out.BeginBox(Fourcc("edts"));
    const size_t elst = out.BeginFullBox(Fourcc("elst"), wide ? 1 : 0, 0);
    out.U32(static_cast<uint32_t>(track.edits.size()));
    for (const Edit& e : track.edits) {
        if (wide) {
            out.U64(e.duration);
            out.U64(static_cast<uint64_t>(e.mediaTime));
        } else {
            out.U32(static_cast<uint32_t>(e.duration));
            out.U32(static_cast<uint32_t>(e.mediaTime));
        }
        // The playback rate, 1.0, as an integer half and a fraction half.
        out.U16(1);
        out.U16(0);
    }
    out.EndBox(elst);
    out.EndBox(edts);
}

// Carries the media's own duration in the media time scale; edits affect only the track and movie
// headers.
void WriteMdhd(ByteWriter& out, const MP4MediaRecord& media) {
    const bool wide = media.duration > k32BitLimit;
    const size_t box = out.BeginFullBox(Fourcc("mdhd"), wide ? 1 : 0, 0);
    if (wide) {
        out.U64(0);
        out.U64(0);
        out.U32(media.timeScale);
        out.U64(media.duration);
    } else {
        out.U32(0);
        out.U32(0);
        out.U32(media.timeScale);
        out.U32(static_cast<uint32_t>(media.duration));
    }
    // Three letters of five bits each fill the low 15 bits; the top bit is padding and must stay
    // zero.
    out.U16(media.language & 0x7FFF);
    out.U16(0);
    out.EndBox(box);
}

struct HandlerName {
    uint32_t type;
    const char* name;
};
constexpr HandlerName kHandlerNames[] = {
    {Fourcc("vide"), "Video"},          {Fourcc("soun"), "Audio"},         {Fourcc("odsm"), "ObjectDescriptor"},
    {Fourcc("sdsm"), "SceneDescription"}, {Fourcc("hint"), "Hint"},        {Fourcc("crsm"), "ClockReference"},
    {Fourcc("m7sm"), "MPEG7"},          {Fourcc("ocsm"), "ObjectContent"}, {Fourcc("ipsm"), "IPMP"},
    {Fourcc("mjsm"), "MPEGJ"},
};

void WriteHdlr(ByteWriter& out, uint32_t handlerType) {
    // Kept for a handler type that is not in the table.
    const char* name = "Media";
    for (const HandlerName& h : kHandlerNames)
        if (h.type == handlerType) name = h.name;
    const size_t box = out.BeginFullBox(Fourcc("hdlr"), 0, 0);
    out.U32(0);
    out.U32(handlerType);
    out.Zeros(12);
    // The extra byte is the terminating zero, which belongs to the name field.
    out.Bytes(reinterpret_cast<const uint8_t*>(name), std::char_traits<char>::length(name) + 1);
    out.EndBox(box);
}

// Picks the header box by handler type. Types other than video, sound and hint, such as the object
// descriptor and scene streams, share the empty nmhd.
void WriteMediaHeader(ByteWriter& out, uint32_t handlerType) {
    if (handlerType == Fourcc("vide")) {
        const size_t box = out.BeginFullBox(Fourcc("vmhd"), 0, 1);
        out.Zeros(8);  // graphicsmode, opcolor
        out.EndBox(box);
    } else if (handlerType == Fourcc("soun")) {
        const size_t box = out.BeginFullBox(Fourcc("smhd"), 0, 0);
        out.Zeros(4);  // balance, reserved
        out.EndBox(box);
    } else if (handlerType == Fourcc("hint")) {
        const size_t box = out.BeginFullBox(Fourcc("hmhd"), 0, 0);
        out.Zeros(16);
        out.EndBox(box);
    } else {
        const size_t box = out.BeginFullBox(Fourcc("nmhd"), 0, 0);
        out.EndBox(box);
    }
}

void WriteDinf(ByteWriter& out) {
    const size_t dinf = out.BeginBox(Fourcc("dinf"));
    const size_t dref = out.BeginFullBox(Fourcc("dref"), 0, 0);
    out.U32(1);
    const size_t url = out.BeginFullBox(Fourcc("url "), 0, 1);  // the data is in this file
    out.EndBox(url);
    out.EndBox(dref);
    out.EndBox(dinf);
}

// Run-length table of one 32-bit value per sample.
template <class Value>
void WriteRuns(ByteWriter& out, const std::vector<Sample>& samples, Value value) {
    // Pairs of count and value. Durations 10, 10, 10, 20 become (3, 10) and (1, 20); no samples
    // gives a table of zero entries.
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    for (const Sample& s : samples) {
        const uint32_t v = value(s);
        if (!runs.empty() && runs.back().second == v) ++runs.back().first;
        else runs.emplace_back(1, v);
    }
    out.U32(static_cast<uint32_t>(runs.size()));
    for (const auto& [count, v] : runs) {
        out.U32(count);
        out.U32(v);
    }
}

void WriteStbl(ByteWriter& out, const MP4TrackRecord& track, const Layout& layout,
               const std::vector<size_t>& chunks, bool co64) {
    const MP4MediaRecord& media = *track.media;
    const std::vector<Sample>& samples = media.samples;
    const size_t stbl = out.BeginBox(Fourcc("stbl"));

    const size_t stsd = out.BeginFullBox(Fourcc("stsd"), 0, 0);
    // Samples refer to these entries by 1-based position, so they go out in stored order. The
    // track's last made entry stands in only when the media has none of its own.
    if (!media.entries.empty()) {
        out.U32(static_cast<uint32_t>(media.entries.size()));
        for (const auto& entry : media.entries) out.Bytes(entry);
    } else if (!track.lastEntry.empty()) {
        out.U32(1);
        out.Bytes(track.lastEntry);
    } else {
        out.U32(0);
    }
    out.EndBox(stsd);

    const size_t stts = out.BeginFullBox(Fourcc("stts"), 0, 0);
    WriteRuns(out, samples, [](const Sample& s) { return s.duration; });
    out.EndBox(stts);

    // Without a ctts box composition time equals decoding time, so it is left out when every
    // offset is zero.
    const bool hasOffsets =
        std::any_of(samples.begin(), samples.end(), [](const Sample& s) { return s.compositionOffset != 0; });
    if (hasOffsets) {
        const size_t ctts = out.BeginFullBox(Fourcc("ctts"), 0, 0);
        WriteRuns(out, samples, [](const Sample& s) { return s.compositionOffset; });
        out.EndBox(ctts);
    }

    const size_t stsc = out.BeginFullBox(Fourcc("stsc"), 0, 0);
    // Flat triples, so the previous run's sample count is second from the end and its entry index
    // is last. A row is added only when either changes: chunks of 5, 5 and 3 samples with entry 1
    // give (1, 5, 1) and (3, 3, 1). Chunk numbers start at 1 and count within this track, hence k
    // and not the position in the file.
    std::vector<uint32_t> runs;  // first chunk, samples per chunk, description index
    for (size_t k = 0; k < chunks.size(); ++k) {
        const Chunk& c = layout.chunks[chunks[k]];
        const uint32_t entry = samples[c.firstSample].entryIndex;
        if (runs.empty() || runs[runs.size() - 2] != c.sampleCount || runs.back() != entry)
            runs.insert(runs.end(), {static_cast<uint32_t>(k + 1), c.sampleCount, entry});
    }
    out.U32(static_cast<uint32_t>(runs.size() / 3));
    for (uint32_t v : runs) out.U32(v);
    out.EndBox(stsc);

    const size_t stsz = out.BeginFullBox(Fourcc("stsz"), 0, 0);
    // A size shared by all samples is written once and the per-sample list dropped. With mixed
    // sizes the field is 0, which tells a reader that the list follows the count.
    const bool constant = !samples.empty() && std::all_of(samples.begin(), samples.end(), [&](const Sample& s) {
        return s.size == samples.front().size;
    });
    out.U32(constant ? samples.front().size : 0);
    out.U32(static_cast<uint32_t>(samples.size()));
    if (!constant)
        for (const Sample& s : samples) out.U32(s.size);
    out.EndBox(stsz);

    const size_t stco = out.BeginFullBox(co64 ? Fourcc("co64") : Fourcc("stco"), 0, 0);
    out.U32(static_cast<uint32_t>(chunks.size()));
    // The narrowing is sound because WriteMovie asks for co64 once the file passes the limit. In
    // the sizing pass the offsets are still zero, which takes the same room.
    for (size_t c : chunks) {
        if (co64) out.U64(layout.chunks[c].fileOffset);
        else out.U32(static_cast<uint32_t>(layout.chunks[c].fileOffset));
    }
    out.EndBox(stco);

    // A missing stss means that every sample is a sync sample, so the box is written only when
    // some are not. If none are, it is still needed, with a count of 0. An empty track counts as
    // all sync and gets no box.
    const bool allSync = std::all_of(samples.begin(), samples.end(), [](const Sample& s) { return s.sync; });
    if (!allSync) {
        const size_t stss = out.BeginFullBox(Fourcc("stss"), 0, 0);
        uint32_t count = 0;
        for (const Sample& s : samples) count += s.sync ? 1 : 0;
        out.U32(count);
        for (uint32_t i = 0; i < samples.size(); ++i)
            if (samples[i].sync) out.U32(i + 1);
        out.EndBox(stss);
    }
    out.EndBox(stbl);
}

void WriteTrak(ByteWriter& out, const MP4MovieRecord& movie, const MP4TrackRecord& track, const Layout& layout,
               const std::vector<size_t>& chunks, bool co64) {
    const size_t trak = out.BeginBox(Fourcc("trak"));
    WriteTkhd(out, track, TrackDuration(track, movie.timeScale));
    WriteTref(out, track);
    WriteEdts(out, track);
    const size_t mdia = out.BeginBox(Fourcc("mdia"));
    WriteMdhd(out, *track.media);
    WriteHdlr(out, track.media->handlerType);
    const size_t minf = out.BeginBox(Fourcc("minf"));
    WriteMediaHeader(out, track.media->handlerType);
    WriteDinf(out);
    WriteStbl(out, track, layout, chunks, co64);
    out.EndBox(minf);
    out.EndBox(mdia);
    out.EndBox(trak);
}

// Depends only on its arguments and the chunk offsets in the layout, so WriteMovie can call it
// repeatedly, first for the size and then for the final bytes.
std::vector<uint8_t> BuildMoov(const MP4MovieRecord& movie, const Layout& layout, bool co64) {
    uint64_t duration = 0;
    uint32_t nextTrackID = 1;
    for (const auto& track : movie.tracks) {
        // Tracks without media count here although they are not written, so the next ID lies above
        // every ID in the movie: 1, 2 and 5 give 6.
        nextTrackID = std::max(nextTrackID, track->id + 1);
        if (track->media) duration = std::max(duration, TrackDuration(*track, movie.timeScale));
    }
    ByteWriter out;
    const size_t moov = out.BeginBox(Fourcc("moov"));
    WriteMvhd(out, movie, duration, nextTrackID);
    WriteIods(out, movie);
    for (size_t t = 0; t < layout.tracks.size(); ++t)
        WriteTrak(out, movie, *layout.tracks[t], layout, layout.trackChunks[t], co64);
    out.EndBox(moov);
    return out.Take();
}

// Hands bytes to the callback in pieces of at most kOutputPiece.
class Output {
public:
    Output(MP4WriteCallbackFn callback, void* context) : _callback(callback), _context(context) {}

    // A negative return from the callback ends the write at once as an I/O error; any other value
    // counts as the whole piece taken. A count of zero makes no call.
    MP4Result Write(const uint8_t* bytes, uint64_t count) {
        while (count > 0) {
            const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(count, kOutputPiece));
            if (_callback(bytes, static_cast<int32_t>(piece), _context) < 0) return MP4_IO_ERROR;
            bytes += piece;
            count -= piece;
            _written += piece;
        }
        return MP4_OK;
    }
    MP4Result Write(const std::vector<uint8_t>& bytes) { return Write(bytes.data(), bytes.size()); }
    uint64_t Written() const { return _written; }

private:
    MP4WriteCallbackFn _callback;
    void* _context;
    uint64_t _written = 0;
};

// Follows the chunk list exactly as AssignOffsets did. Spool order is the order in which samples
// were added, so with several tracks it usually differs from file order and each range has to be
// read by its offset.
MP4Result WritePayload(const MP4MovieRecord& movie, const Layout& layout, Output& output) {
    std::vector<uint8_t> buffer(kOutputPiece);
    for (const Chunk& c : layout.chunks) {
        const std::vector<Sample>& samples = c.track->media->samples;
        uint32_t i = c.firstSample;
        const uint32_t end = c.firstSample + c.sampleCount;
        while (i < end) {
            // Samples that lie back to back in the spool are read as one range.
            const uint64_t start = samples[i].spoolOffset;
            // The first sample always matches, so each pass makes progress. Samples of 100 and 50
            // bytes at offsets 0 and 100 form one range of 150; a third at offset 400 ends it and
            // starts the next. A range never crosses the end of the chunk.
            uint64_t length = 0;
            while (i < end && samples[i].spoolOffset == start + length) length += samples[i++].size;
            for (uint64_t done = 0; done < length;) {
                // The buffer is as large as an output piece, so each read leads to a single
                // callback call.
                const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(length - done, buffer.size()));
                MP4Result r = movie.spool.Read(start + done, buffer.data(), piece);
                if (r != MP4_OK) return r;
                r = output.Write(buffer.data(), piece);
                if (r != MP4_OK) return r;
                done += piece;
            }
        }
    }
    return MP4_OK;
}

}  // namespace

namespace {
// Files past this size take 64-bit chunk offsets and a 64-bit mdat size; a test
// lowers it so the large-file form can be checked on a small movie.
std::atomic<uint64_t> g_largeFileLimit{k32BitLimit};
}  // namespace

MP4Result WriteMovie(const MP4MovieRecord& movie, MP4WriteCallbackFn callback, void* context) {
    // Read once, so that both size decisions below use the same limit even if it is changed
    // meanwhile.
    const uint64_t limit = g_largeFileLimit.load();
    Layout layout = PlanChunks(movie);
    // The box size includes its own header, hence the 8: a payload of 4294967290 bytes fits in 32
    // bits, but the box around it does not. The wide form also implies co64, since the whole file
    // is larger than its mdat.
    const bool largeMdat = layout.payloadBytes + 8 > limit;
    const uint64_t mdatHeader = largeMdat ? 16 : 8;

    bool co64 = false;
    // A sizing pass with all chunk offsets still zero; its length is what the offsets depend on.
    std::vector<uint8_t> moov = BuildMoov(movie, layout, co64);
    // Tests the whole file's size, which no chunk offset can exceed. Switching to co64 adds 4
    // bytes per chunk, so the moov must be rebuilt before the offsets are assigned from its size.
    if (kFtypSize + moov.size() + mdatHeader + layout.payloadBytes > limit) {
        co64 = true;
        moov = BuildMoov(movie, layout, co64);
    }
    // The offsets do not change the moov's size: build it again with them.
    AssignOffsets(layout, kFtypSize + moov.size() + mdatHeader);
    // The layout now holds the real offsets; sending the earlier build would leave every chunk at
    // offset zero.
    moov = BuildMoov(movie, layout, co64);

    ByteWriter head;
    WriteFtyp(head);
    head.Bytes(moov);
    if (largeMdat) {
        // A 32-bit size of 1 announces that the real size follows the type as 64 bits, which makes
        // the header 16 bytes. This has to agree with mdatHeader, which the offsets already
        // include.
        head.U32(1);
        head.U32(Fourcc("mdat"));
        head.U64(layout.payloadBytes + 16);
    } else {
        head.U32(static_cast<uint32_t>(layout.payloadBytes + 8));
        head.U32(Fourcc("mdat"));
    }
    Output output(callback, context);
    // Everything before the payload goes out first, so a later failure in the spool or the
    // callback leaves a partial file with the caller.
    MP4Result r = output.Write(head.Data());
    if (r != MP4_OK) return r;
    return WritePayload(movie, layout, output);
}

}  // namespace zarv4e::movie

// Takes effect for movies whose writing starts afterwards, across the whole process, until set
// again; 0 restores the 32-bit limit.
ZARV4E_API void zv4e_test_SetLargeFileLimit(uint64_t bytes) {
    zarv4e::movie::g_largeFileLimit = bytes != 0 ? bytes : zarv4e::movie::k32BitLimit;
}

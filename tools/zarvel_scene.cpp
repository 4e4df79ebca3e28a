// zarvel-scene: compiles a scene text into BIFS and object-descriptor access
// units and writes them into an MP4 file (scene track, and an OD track when
// the text has OD commands) and, on request, as raw units.
//
//   zarvel-scene SCENE [--mp4 FILE] [--output-dir DIR] [--names] [--predictive] [--size WxH]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "MP4Sink/MP4ESDescriptor.h"
#include "bifs/BifsStreamEncoder.h"
#include "bifs/ODStreamEncoder.h"
#include "bifs/SceneCompiler.h"
#include "bifs/SceneLexer.h"
#include "engines/zarv4e/Zarv4E_os.h"
#include "od/DescriptorSerializer.h"
#include "od/Descriptors.h"
#include "tools/OutputFiles.h"

using namespace zv::tool;

namespace {

// Neither id may be 0, because TrackRecord reads a dependsOn of 0 as "depends on nothing". The
// scene track names the OD track through this value when there is one.
constexpr std::uint16_t kOdEsId = 1;
constexpr std::uint16_t kSceneEsId = 2;
constexpr std::uint8_t kOdStreamType = 1;
constexpr std::uint8_t kSceneStreamType = 3;
// The movie and the SL time stamps share this resolution, so a unit's time goes into the file
// unscaled and the time_ms column of units.tsv shows the same number.
constexpr std::uint32_t kMillisecondTimescale = 1000;
constexpr std::uint8_t kNoProfile = 0xFF;
constexpr std::uint8_t kUnspecifiedProfile = 0xFE;
constexpr std::uint8_t kIdBits = SceneLexer::kIdBits;  // what the encoder writes
constexpr std::uint8_t kEnabledInIod[2] = {1, 1};
constexpr int kFailure = 1;
constexpr int kUsageError = 2;
// The decoder configuration's pixel sizes are 16-bit fields.
constexpr std::uint32_t kLargestSide = 65535;

// An empty mp4 is filled in by main once the arguments are read. An empty outputDir stays empty
// and means that no raw units are wanted, which the later steps test for.
struct Options {
    std::string scene, mp4, outputDir;
    bool names = false, predictive = false;
    std::uint16_t width = 320, height = 240;
};

// One access unit with its own copy of the bytes and its time in milliseconds.
struct Unit {
    std::uint64_t time;
    std::vector<std::uint8_t> bytes;
};

// The encoder's output end: it keeps what arrives in order of arrival, and that order becomes both
// the sample order in the track and the numbering of the raw files.
class UnitCollector : public SinkInterface {
public:
    // The cast relies on the encoder delivering a MediaBuffer, since a plain Buffer has no
    // composition time. The bytes are copied through the pointer range, so the unit does not
    // depend on the buffer after this call returns.
    Status Receive(const ConnectionRecord* record) override {
        auto* unit = static_cast<MediaBuffer*>(record->buffer);
        units.push_back({unit->_composition_time, {unit->Data(), unit->Data() + unit->Length()}});
        return status::kOk;
    }
    std::vector<Unit> units;
};

constexpr char kUsage[] =
    "usage: zarvel-scene SCENE [--mp4 FILE] [--output-dir DIR] [--names] [--predictive] [--size WxH]\n"
    "  --mp4 FILE        the movie to write (default: SCENE with the extension .mp4)\n"
    "  --output-dir DIR  also write each access unit raw, with units.tsv\n"
    "  --names           code DEF and ROUTE names\n"
    "  --predictive      allow PREDICTIVE value lists (parameters from BASE.prd beside SCENE)\n"
    "  --size WxH        the scene's pixel size in its decoder configuration (default 320x240)\n"
    "\n"
    "Exit status: 0 when every output was written, 1 when the compilation or a write\n"
    "failed, 2 for bad options, a scene that cannot be opened or an output that cannot\n"
    "be written or would replace a file the scene reads, 130 or 143 after SIGINT or\n"
    "SIGTERM (nothing of this run is left). Earlier outputs stay unless all succeed.\n";

// For mistakes in the command line itself: the message is followed by the whole usage text. Refuse
// gives the same exit status without that text, for files that cannot be used.
int Usage(const std::string& message) {
    std::fprintf(stderr, "zarvel-scene: %s\n%s", message.c_str(), kUsage);
    return kUsageError;
}

int Refuse(const std::string& message) {
    std::fprintf(stderr, "zarvel-scene: %s\n", message.c_str());
    return kUsageError;
}

// One side of --size: decimal digits only, 1 to the field's largest value.
bool ParseSide(std::string_view text, std::uint16_t* side) {
    std::uint32_t value = 0;
    const char* end = text.data() + text.size();
    // This test also guards the empty text, whose front() must not be read.
    if (text.empty() || text.front() < '0' || text.front() > '9') return false;
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // Each condition stops something else: error a number too big for 32 bits, stop != end
    // trailing text such as "320px", and the range test 0 and values such as 65536, which fit in
    // value but not in the 16-bit side.
    if (error != std::errc() || stop != end || value == 0 || value > kLargestSide) return false;
    *side = static_cast<std::uint16_t>(value);
    return true;
}

bool ParseSize(std::string_view text, Options& options) {
    // The split is at the first x, so "320x240x2" leaves "240x2" for the height, where parsing
    // stops before the end and fails. When only the height is bad, the width has already been
    // stored, so the options are not to be used after false.
    const std::size_t x = text.find('x');
    return x != std::string_view::npos && ParseSide(text.substr(0, x), &options.width) &&
           ParseSide(text.substr(x + 1), &options.height);
}

std::string DefaultMovieName(const std::string& scene) {
    const std::size_t slash = scene.find_last_of('/');
    const std::size_t dot = scene.find_last_of('.');
    // A dot counts only in the last path component: "a.b/scene" becomes "a.b/scene.mp4", while
    // "a.b/scene.txt" also becomes "a.b/scene.mp4". A scene already named .mp4 yields its own
    // name, which OutputOverAnInput then refuses.
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExtension ? scene.substr(0, dot) : scene) + ".mp4";
}

// Why the scene text cannot be opened ("" when it can): a missing name, a
// folder, a link loop. Other kinds of file are the compiler's to refuse.
std::string SceneOpenProblem(const std::string& scene) {
    // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO.
    const int fd = ::open(scene.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    struct stat st {};
    // Opening a folder read-only succeeds, so it takes fstat to tell one. If fstat itself fails,
    // the scene is let through and the compiler meets the problem.
    const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    ::close(fd);
    return folder ? std::strerror(EISDIR) : "";
}

// ---- the compilation -------------------------------------------------------------------

class Compilation {
public:
    // These references belong to the Compilation and are given back in the destructor, so the
    // collected units stay readable for as long as the object lives, whatever the encoders do with
    // theirs.
    Compilation() {
        bifs_->AddRef();
        od_->AddRef();
    }
    // The encoders were given the collectors as outputs, so they are closed and released first.
    // Either may still be null when Run failed while creating them or was not called.
    ~Compilation() {
        if (encoder_) {
            encoder_->Close();
            encoder_->Release();
        }
        if (odEncoder_) {
            odEncoder_->Close();
            odEncoder_->Release();
        }
        bifs_->Release();
        od_->Release();
    }
    Compilation(const Compilation&) = delete;
    Compilation& operator=(const Compilation&) = delete;

    // "" when the scene compiled, else what to print.
    std::string Run(const Options& options) {
        // Each step runs only if all earlier ones succeeded, so s keeps the first failure for the
        // message at the end. The OD encoder is opened before Process because the request hands it
        // to the scene encoder for use during the compilation.
        Status s = CreateCodec(&encoder_);
        if (Succeeded(s)) s = CreateCodec(&odEncoder_);
        if (Succeeded(s)) s = encoder_->AddOutput(bifs_, nullptr);
        if (Succeeded(s)) s = odEncoder_->AddOutput(od_, nullptr);
        if (Succeeded(s)) s = odEncoder_->Open(nullptr);
        std::uint32_t flags = (options.names ? BifsStreamEncoder::kCodeNames : 0) |
                              (options.predictive ? BifsStreamEncoder::kPredictive : 0);
        Buffer configuration;
        // The buffer is laid over the local flags and copies nothing here, so flags has to stay in
        // scope until Open has returned. The request below is passed to Process in the same way.
        configuration.Set(reinterpret_cast<std::uint8_t*>(&flags), sizeof flags, sizeof flags);
        if (Succeeded(s)) s = encoder_->Open(&configuration);
        // The request borrows the encoder pointer and the characters of options.scene; both
        // outlive the Process call.
        BifsProcessRequest request{odEncoder_, options.scene.c_str()};
        Buffer input;
        input.Set(reinterpret_cast<std::uint8_t*>(&request), sizeof request, sizeof request);
        if (Succeeded(s)) s = encoder_->Process(&input);
        if (Succeeded(s)) return "";
        // encoder_ is null when the very first CreateCodec failed. The encoder's own text is
        // preferred, and the status line below is for failures that left no text.
        const std::string errors = encoder_ ? encoder_->ErrorText() : std::string();
        if (!errors.empty()) return errors;
        char line[64];
        // Going through 16 bits first limits the number to four hex digits; a negative status
        // would otherwise be widened with leading F digits.
        std::snprintf(line, sizeof line, ": compilation failed (status 0x%04X)\n",
                      static_cast<unsigned>(static_cast<std::uint16_t>(s)));
        return options.scene + line;
    }

    // This and FilesRead use encoder_ without a test, so they may be called only after Run has
    // created it. main asks them only after Run returned "".
    bool NeedsVersion2() const { return encoder_->NeedsVersion2(); }
    std::vector<std::string> FilesRead() const { return encoder_->FilesRead(); }
    const std::vector<Unit>& SceneUnits() const { return bifs_->units; }
    const std::vector<Unit>& OdUnits() const { return od_->units; }

private:
    BifsStreamEncoder* encoder_ = nullptr;
    ODStreamEncoder* odEncoder_ = nullptr;
    UnitCollector* bifs_ = new UnitCollector();
    UnitCollector* od_ = new UnitCollector();
};

// ---- raw units -----------------------------------------------------------------------

// What a run may leave in --output-dir: bifs-0001.bin ..., od-0001.bin ...
bool IsUnitFileName(const std::string& name) {
    // A name can begin with only one of the two prefixes, so once one matches, the answer is final
    // and the loop need not go on.
    for (const std::string_view stream : {"bifs-", "od-"}) {
        // The 5 is one digit plus ".bin", the shortest tail allowed. It also keeps the subtraction
        // on the next line from wrapping below zero.
        if (name.rfind(stream, 0) != 0 || name.size() < stream.size() + 5) continue;
        // For "bifs-0001.bin" the size is 13, and 13 - 5 - 4 leaves the four characters "0001".
        // The number of digits is not fixed, because UnitFileName writes more than four from unit
        // 10000 on.
        const std::string_view number(name.data() + stream.size(), name.size() - stream.size() - 4);
        if (name.compare(name.size() - 4, 4, ".bin") != 0) return false;
        for (const char c : number)
            if (c < '0' || c > '9') return false;
        return true;
    }
    return false;
}

constexpr char kUnitTable[] = "units.tsv";

// The units are borrowed from the Compilation, which has to outlive every UnitStream made from it.
struct UnitStream {
    const char* name;
    const std::vector<Unit>* units;
};

std::string UnitFileName(const UnitStream& stream, std::size_t index) {
    char name[32];
    // Index 0 gives "bifs-0001.bin" and index 9999 gives "bifs-10000.bin", as the 4 is only a
    // minimum width. Even a 20-digit number needs 30 bytes with "bifs-", ".bin" and the
    // terminator, so the buffer does not cut a name short.
    std::snprintf(name, sizeof name, "%s-%04zu.bin", stream.name, index + 1);
    return name;
}

// Every file of the folder this run writes, units.tsv last.
std::vector<std::string> UnitFileNames(const std::vector<UnitStream>& streams) {
    // main checks these names before anything is written, so they must be the ones WriteRawUnits
    // adds. Both take them from UnitFileName and kUnitTable; a change to one loop has to be made
    // in the other.
    std::vector<std::string> names;
    for (const UnitStream& stream : streams)
        for (std::size_t i = 0; i < stream.units->size(); ++i) names.push_back(UnitFileName(stream, i));
    names.push_back(kUnitTable);
    return names;
}

// Each unit and units.tsv, under private names until the folder's Commit.
std::string WriteRawUnits(OutputFolder& folder, const std::string& dir, const std::vector<UnitStream>& streams) {
    if (std::string problem = folder.Open(dir); !problem.empty()) return problem;
    // The table grows in memory beside the units and is added last, when every row is known. With
    // no units at all it is still written, holding just this heading.
    std::string table = "stream\tindex\ttime_ms\tbytes\n";
    for (const UnitStream& stream : streams) {
        for (std::size_t i = 0; i < stream.units->size(); ++i) {
            // Signals are only noted at this stage, so the loop has to ask between units;
            // otherwise a long run would finish writing before it reacted.
            if (StopSignal()) return "stopped";
            const Unit& unit = (*stream.units)[i];
            if (std::string problem = folder.Add(UnitFileName(stream, i), unit.bytes.data(), unit.bytes.size());
                !problem.empty())
                return problem;
            // The index counts from 1 to agree with the file name: the third scene unit, at 2000
            // ms with 57 bytes, gives "bifs", 3, 2000 and 57 beside bifs-0003.bin.
            table += std::string(stream.name) + "\t" + std::to_string(i + 1) + "\t" + std::to_string(unit.time) +
                     "\t" + std::to_string(unit.bytes.size()) + "\n";
        }
    }
    return folder.Add(kUnitTable, table.data(), table.size());
}

// ---- the movie -------------------------------------------------------------------------

// An ES_Descriptor record in the engine library's memory, as the movie's tracks own them.
ES_DescriptorRecord* TrackRecord(std::uint16_t esId, std::uint16_t dependsOn, std::uint8_t objectType,
                                 std::uint8_t streamType) {
    auto* record = static_cast<ES_DescriptorRecord*>(os_mem_AllocClear(sizeof(ES_DescriptorRecord)));
    if (!record) return nullptr;
    // A record whose initialisation failed is given back as bare memory. Once this has succeeded,
    // a caller that drops the record must release its contents first, as Build does.
    if (Failed(InitESDescriptorRecord(record))) {
        os_mem_Free(record);
        return nullptr;
    }
    record->ES_ID = esId;
    // The flag and the id are set from the same value so that they cannot disagree: 0 clears both.
    record->streamDependenceFlag = dependsOn ? 1 : 0;
    record->dependsOn_ES_ID = dependsOn;
    record->streamPriority = 1;
    record->decConfigDescr.objectTypeIndication = objectType;
    record->decConfigDescr.streamType = streamType;
    record->slConfigDescr.timeStampResolution = kMillisecondTimescale;
    return record;
}

// The scene stream's decoder configuration as its DecoderSpecificInfo bytes.
MP4Handle SceneConfiguration(const Options& options, bool version2) {
    DescriptorRecord* record = nullptr;
    // The tag follows the same version2 flag as the objectType chosen in Build. The two must
    // change together, or the track would announce one version and carry the other's
    // configuration.
    if (Failed(CreateDescriptorRecord(&record, version2 ? 16 : 15, 1))) return nullptr;
    auto* config = static_cast<BIFSConfigRecord*>(record);
    // This and the id widths describe how the units were coded, so they must match what the
    // encoder was told and what it writes; a player reads the stream by them.
    config->usePredictiveMFField = options.predictive ? 1 : 0;
    config->nodeIDbits = kIdBits;
    config->routeIDbits = kIdBits;
    config->protoIDbits = kIdBits;
    config->isCommandStream = 1;
    config->pixelMetric = 1;
    config->hasSize = 1;
    config->pixelWidth = options.width;
    config->pixelHeight = options.height;
    DescriptorSerializer* serializer = nullptr;
    Buffer* bytes = nullptr;
    MP4Handle handle = nullptr;
    // The steps are chained so that any failure skips the rest and still reaches the releases
    // below. The caller takes a null handle as the failure.
    if (Succeeded(CreateCodec(&serializer)) && Succeeded(serializer->SerializeDescriptorRecord(&bytes, record)) &&
        bytes && MP4NewHandle(static_cast<std::uint32_t>(bytes->Length()), &handle) == MP4_OK)
        std::memcpy(*handle, bytes->Data(), static_cast<std::size_t>(bytes->Length()));
    ReleaseRef(bytes);
    ReleaseRef(serializer);
    DestroyDescriptorRecord(record);
    return handle;
}

constexpr char kSpoolFailure[] = "the temporary folder (TMPDIR) cannot take the spool files";

// "" when every unit went into the track.
std::string AddUnits(MP4ESDescriptor& track, const std::vector<Unit>& units) {
    for (const Unit& unit : units) {
        if (StopSignal()) return "stopped";
        RefPtr<MediaBuffer> buffer = MakeRef<MediaBuffer>(kMediaBufferSync);
        if (!buffer) return std::strerror(ENOMEM);
        // The buffer borrows the unit's bytes instead of copying them, which is why the const has
        // to be cast away.
        buffer->Set(const_cast<std::uint8_t*>(unit.bytes.data()), static_cast<std::int32_t>(unit.bytes.size()),
                    static_cast<std::int32_t>(unit.bytes.size()));
        buffer->SetTimes(unit.time, unit.time);
        const Status s = track.AddAU(buffer.get());
        // The borrowed bytes belong to the vector, so they are detached before the buffer's
        // reference goes. This comes ahead of the status test so that a failed AddAU takes the
        // same path.
        buffer->Set(nullptr, 0, 0);
        if (Failed(s)) return kSpoolFailure;
    }
    const std::uint64_t end = 0;
    return Succeeded(track.Finish(&end)) ? "" : "the samples could not be read back from the spool files";
}

// The movie in memory, its tracks' samples spooled into the temporary folder
// until Dispose.
class Movie {
public:
    Movie() = default;
    // Covers the early returns, where Dispose has not been called explicitly.
    ~Movie() { Dispose(); }
    Movie(const Movie&) = delete;
    Movie& operator=(const Movie&) = delete;

    // Builds the OD track first, if there is one, and then the scene track that depends on it. It
    // is meant to be called once per Movie; after a failure the partly built movie is left for
    // Dispose.
    std::string Build(const Options& options, bool version2, const std::vector<Unit>& bifs, const std::vector<Unit>& od) {
        if (MP4NewMovie(&movie_, 1, kUnspecifiedProfile, kUnspecifiedProfile, kNoProfile, kNoProfile,
                        kUnspecifiedProfile) != MP4_OK ||
            MP4SetMovieTimeScale(movie_, kMillisecondTimescale) != MP4_OK)
            return std::strerror(ENOMEM);
        const std::uint8_t objectType = version2 ? 2 : 1;
        // Without OD units there is no OD track, and the scene's record below is made with
        // dependsOn 0, so it does not point at a missing stream.
        if (!od.empty()) {
            ES_DescriptorRecord* record = TrackRecord(kOdEsId, 0, objectType, kOdStreamType);
            if (!record) return std::strerror(ENOMEM);
            if (Failed(odTrack_.Init(movie_, nullptr, record))) return kSpoolFailure;
            odTrack_.SetFlags(kEnabledInIod);
            if (std::string problem = AddUnits(odTrack_, od); !problem.empty()) return problem;
        }
        ES_DescriptorRecord* record = TrackRecord(kSceneEsId, od.empty() ? 0 : kOdEsId, objectType, kSceneStreamType);
        MP4Handle configuration = record ? SceneConfiguration(options, version2) : nullptr;
        // A null here means that either the record or the configuration failed. Neither has
        // reached a track yet, so the record is still this function's to free: first what it
        // refers to, then the structure itself.
        if (!configuration) {
            if (record) {
                ReleaseDescriptorRecord(record);
                os_mem_Free(record);
            }
            return std::strerror(ENOMEM);
        }
        if (Failed(sceneTrack_.Init(movie_, configuration, record))) return kSpoolFailure;
        sceneTrack_.SetFlags(kEnabledInIod);
        return AddUnits(sceneTrack_, bifs);
    }

    std::string WriteTo(OutputFile& file) {
        // Put can return only a number to the library, so the reason for a failed write travels
        // back in this local.
        Destination destination{&file, ""};
        const MP4Result r = MP4WriteMovieToCB(movie_, &Movie::Put, &destination);
        if (r == MP4_OK) return "";
        // An empty failure means that Put never refused a write, so the error came from the
        // library's own layout work and only its result number can be told.
        return destination.failure.empty() ? "the movie could not be laid out (result " + std::to_string(r) + ")"
                                           : destination.failure;
    }

    // WriteOutputs calls this early and the destructor calls it again, so it has to bear a second
    // run; clearing movie_ keeps the movie from being disposed of twice.
    void Dispose() {
        if (movie_) MP4DisposeMovie(movie_);
        movie_ = nullptr;
        sceneTrack_.Release();
        odTrack_.Release();
    }

private:
    struct Destination {
        OutputFile* file;
        std::string failure;
    };
    static std::int16_t Put(const std::uint8_t* bytes, std::int32_t count, void* context) {
        auto* destination = static_cast<Destination*>(context);
        // The stop test comes before the write, so no further bytes go out once a signal was seen.
        // Any text, "stopped" included, turns into the nonzero result that reports failure to the
        // library.
        destination->failure = StopSignal() ? "stopped" : destination->file->Write(bytes, static_cast<std::size_t>(count));
        return destination->failure.empty() ? 0 : -1;
    }

    MP4Movie movie_ = nullptr;
    MP4ESDescriptor sceneTrack_, odTrack_;
};

// ---- the outputs -----------------------------------------------------------------------

// The output that would replace or take the name of a file the compilation
// read, as the message that refuses it; "" when there is none.
std::string OutputOverAnInput(const Options& options, const std::vector<std::string>& read,
                              const std::vector<std::string>& unitFiles, const std::vector<std::string>& stale) {
    // main asks twice: before the compilation with the scene alone, and afterwards with every file
    // read and the names in the output folder.
    for (const std::string& input : read) {
        const std::string what = input == options.scene ? "the scene text " + input : "a file the scene reads, " + input;
        if (SameFile(options.mp4, input)) return options.mp4 + " is " + what + "; not overwriting it";
        if (options.outputDir.empty()) continue;
        // The stale names are tested too because they are handed to the folder's Commit along with
        // the new files. An input that happens to be called bifs-0009.bin must not be lost when
        // this run makes only three units.
        for (const auto* names : {&unitFiles, &stale})
            for (const std::string& name : *names) {
                const std::string entry = options.outputDir + "/" + name;
                if (EntryIsFile(entry, input)) return entry + " is " + what + "; not overwriting it";
            }
    }
    return "";
}

// Writes the movie (in place, or beside an earlier one), then the raw units
// under private names, and only when all of that succeeded puts the units
// and then the movie in place. "" on success, else the message; after a stop
// signal whatever this run wrote is gone again.
std::string WriteOutputs(const Options& options, const Compilation& compilation,
                         const std::vector<UnitStream>& streams, const std::vector<std::string>& stale) {
    const std::string movieFailure = options.mp4 + ": cannot write the movie: ";
    const std::string unitsFailure = options.outputDir + ": cannot write the access units: ";
    Movie movie;
    OutputFile file;
    // The movie is built before the output is opened, so a failure in memory or in the spool
    // leaves the destination untouched. The steps after it run only while problem is still empty.
    std::string problem = movie.Build(options, compilation.NeedsVersion2(), compilation.SceneUnits(),
                                      compilation.OdUnits());
    if (problem.empty()) problem = file.Open(options.mp4);
    if (problem.empty()) problem = movie.WriteTo(file);
    // Closing before anything is committed lets an error that shows up only at the close still
    // stop the run.
    if (problem.empty()) problem = file.Close();
    // Done ahead of the error test so that both outcomes free the spool space, and ahead of the
    // raw units, which may need it.
    movie.Dispose();  // its spool files go now
    if (!problem.empty()) return movieFailure + problem;
    OutputFolder folder;
    if (!options.outputDir.empty()) {
        problem = WriteRawUnits(folder, options.outputDir, streams);
        if (!problem.empty()) return unitsFailure + problem;
    }
    // The hold comes before the test on purpose. A signal from before it is seen by StopSignal,
    // and a later one waits; with the order reversed, a signal could slip in between and interrupt
    // the two commits halfway.
    StopSignalsHeld held;
    if (StopSignal()) return "stopped";
    if (!options.outputDir.empty() && !(problem = folder.Commit(stale)).empty()) return unitsFailure + problem;
    if (!(problem = file.Commit()).empty()) return movieFailure + problem;
    // Everything is in place: a signal held back ends the tool as it arrives.
    ExitAtOnceOnStop(true);
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    // A write past the file-size limit or into a closed pipe fails with its
    // reason instead of ending the tool.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    InstallStopHandlers();
    ExitAtOnceOnStop(true);  // until the first output file exists

    Options options;
    // An option given twice takes its last value. The word after --mp4, --output-dir or --size is
    // taken as its value even when it begins with a dash.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--names") {
            options.names = true;
        } else if (arg == "--predictive") {
            options.predictive = true;
        } else if (arg == "--mp4" || arg == "--output-dir" || arg == "--size") {
            if (i + 1 >= argc) return Usage(arg + " needs a value");
            const char* v = argv[++i];
            if (arg == "--mp4") options.mp4 = v;
            if (arg == "--output-dir") options.outputDir = v;
            if (arg == "--size" && !ParseSize(v, options))
                return Usage("--size takes WIDTHxHEIGHT, each side a whole number from 1 to " +
                             std::to_string(kLargestSide) + ", not '" + v + "'");
        } else if (!arg.empty() && arg[0] == '-') {
            return Usage("unknown option " + arg);
        } else if (options.scene.empty()) {
            options.scene = arg;
        } else {
            return Usage("one scene text only");
        }
    }
    if (options.scene.empty()) return Usage("no scene text given");
    // Only now, since the scene may come after the options on the command line.
    if (options.mp4.empty()) options.mp4 = DefaultMovieName(options.scene);

    // Nothing is written before every output is known to be writable and no
    // output would replace the scene or a file it reads.
    if (const std::string problem = SceneOpenProblem(options.scene); !problem.empty())
        return Refuse("cannot open " + options.scene + ": " + problem);
    // Only the scene's own name is known yet. Asking now refuses the plain case, such as --mp4
    // naming the scene, before time is spent compiling.
    if (const std::string refused = OutputOverAnInput(options, {options.scene}, {}, {}); !refused.empty())
        return Refuse(refused);
    if (const std::string problem = OutputFile::Problem(options.mp4); !problem.empty())
        return Refuse(options.mp4 + ": cannot write the movie: " + problem);
    if (!options.outputDir.empty())
        if (const std::string problem = OutputFolder::Problem(options.outputDir); !problem.empty())
            return Refuse(options.outputDir + ": cannot write the access units: " + problem);

    RegisterSceneCompiler();
    Compilation compilation;
    if (const std::string errors = compilation.Run(options); !errors.empty()) {
        // The text goes out as it is: Run's messages already carry what they refer to and their
        // line end.
        std::fputs(errors.c_str(), stderr);
        return kFailure;
    }
    // The order here is the order of the rows in units.tsv. The pointers stay valid because
    // compilation is declared earlier and so is destroyed later.
    const std::vector<UnitStream> streams{{"bifs", &compilation.SceneUnits()}, {"od", &compilation.OdUnits()}};
    const std::vector<std::string> unitFiles = options.outputDir.empty() ? std::vector<std::string>() : UnitFileNames(streams);
    const std::vector<std::string> stale = options.outputDir.empty()
                                               ? std::vector<std::string>()
                                               : OutputFolder::StaleNames(options.outputDir, IsUnitFileName, unitFiles);
    // The files a scene pulls in are known only after compiling, so the full check has to wait
    // until here. Still nothing has been written to the outputs.
    if (const std::string refused = OutputOverAnInput(options, compilation.FilesRead(), unitFiles, stale);
        !refused.empty())
        return Refuse(refused);
    if (const std::string problem = OutputFolder::EntriesProblem(options.outputDir, unitFiles); !problem.empty())
        return Refuse(options.outputDir + ": cannot write the access units: " + problem);

    // From here a signal must not end the process on the spot, since the files begun would stay
    // behind. It is polled instead, and WriteOutputs returns through the destructors that clean
    // up.
    ExitAtOnceOnStop(false);
    const std::string failure = WriteOutputs(options, compilation, streams, stale);
    // Tested before failure, because a stop also comes back as the text "stopped" and would
    // otherwise be reported as an ordinary error with status 1.
    if (const int signal = StopSignal()) {
        std::fprintf(stderr, "zarvel-scene: stopped by %s; nothing of this run was kept\n", SignalName(signal));
        // The shell's convention for a death by signal: SIGINT is 2 and gives 130, SIGTERM is 15
        // and gives 143.
        return 128 + signal;
    }
    if (!failure.empty()) {
        std::fprintf(stderr, "zarvel-scene: %s\n", failure.c_str());
        return kFailure;
    }
    return 0;
}

// zarvel-scene: compiles a scene text into BIFS and object-descriptor access
// units and writes them into an MP4 file (scene track, and an OD track when
// the text has OD commands) and, on request, as raw units.
//
//   zarvel-scene SCENE [--mp4 FILE] [--output-dir DIR] [--names] [--predictive] [--size WxH]
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "MP4Sink/MP4ESDescriptor.h"
#include "bifs/BifsStreamEncoder.h"
#include "bifs/ODStreamEncoder.h"
#include "bifs/SceneCompiler.h"
#include "bifs/SceneLexer.h"
#include "engines/zarv4e/Zarv4E_os.h"
#include "od/DescriptorSerializer.h"
#include "od/Descriptors.h"

namespace {

constexpr std::uint16_t kOdEsId = 1;
constexpr std::uint16_t kSceneEsId = 2;
constexpr std::uint8_t kOdStreamType = 1;
constexpr std::uint8_t kSceneStreamType = 3;
constexpr std::uint32_t kMillisecondTimescale = 1000;
constexpr std::uint8_t kNoProfile = 0xFF;
constexpr std::uint8_t kUnspecifiedProfile = 0xFE;
constexpr std::uint8_t kIdBits = SceneLexer::kIdBits;  // what the encoder writes
constexpr std::uint8_t kEnabledInIod[2] = {1, 1};

struct Options {
    std::string scene, mp4, outputDir;
    bool names = false, predictive = false;
    std::uint16_t width = 320, height = 240;
};

struct Unit {
    std::uint64_t time;
    std::vector<std::uint8_t> bytes;
};

class UnitCollector : public SinkInterface {
public:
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
    "  --size WxH        the scene's pixel size in its decoder configuration (default 320x240)\n";

int Usage(const char* message) {
    std::fprintf(stderr, "zarvel-scene: %s\n%s", message, kUsage);
    return 2;
}

bool ParseSize(const char* text, Options& options) {
    unsigned w = 0, h = 0;
    char tail = 0;
    if (std::sscanf(text, "%ux%u%c", &w, &h, &tail) != 2 || w == 0 || h == 0 || w > 65535 || h > 65535) return false;
    options.width = static_cast<std::uint16_t>(w);
    options.height = static_cast<std::uint16_t>(h);
    return true;
}

std::string DefaultMovieName(const std::string& scene) {
    const std::size_t slash = scene.find_last_of('/');
    const std::size_t dot = scene.find_last_of('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExtension ? scene.substr(0, dot) : scene) + ".mp4";
}

// ---- raw units -----------------------------------------------------------------------

bool WriteFile(const std::string& name, const void* bytes, std::size_t n) {
    std::FILE* f = std::fopen(name.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes, 1, n, f) == n;
    return std::fclose(f) == 0 && ok;
}

// bifs-0001.bin ..., od-0001.bin ... and units.tsv; on failure whatever was
// written is removed again.
bool WriteRawUnits(const std::string& dir, const std::vector<Unit>& bifs, const std::vector<Unit>& od) {
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return false;
    std::vector<std::string> written;
    std::string table = "stream\tindex\ttime_ms\tbytes\n";
    bool ok = true;
    for (const auto& [stream, units] : {std::pair{"bifs", &bifs}, std::pair{"od", &od}}) {
        for (std::size_t i = 0; ok && i < units->size(); ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "%s-%04zu.bin", stream, i + 1);
            const Unit& unit = (*units)[i];
            written.push_back(dir + "/" + name);
            ok = WriteFile(written.back(), unit.bytes.data(), unit.bytes.size());
            table += std::string(stream) + "\t" + std::to_string(i + 1) + "\t" + std::to_string(unit.time) + "\t" +
                     std::to_string(unit.bytes.size()) + "\n";
        }
    }
    written.push_back(dir + "/units.tsv");
    ok = ok && WriteFile(written.back(), table.data(), table.size());
    if (!ok)
        for (const std::string& name : written) std::remove(name.c_str());
    return ok;
}

// ---- the movie -------------------------------------------------------------------------

// An ES_Descriptor record in the engine library's memory, as the movie's tracks own them.
ES_DescriptorRecord* TrackRecord(std::uint16_t esId, std::uint16_t dependsOn, std::uint8_t objectType,
                                 std::uint8_t streamType) {
    auto* record = static_cast<ES_DescriptorRecord*>(os_mem_AllocClear(sizeof(ES_DescriptorRecord)));
    if (!record) return nullptr;
    if (Failed(InitESDescriptorRecord(record))) {
        os_mem_Free(record);
        return nullptr;
    }
    record->ES_ID = esId;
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
    if (Failed(CreateDescriptorRecord(&record, version2 ? 16 : 15, 1))) return nullptr;
    auto* config = static_cast<BIFSConfigRecord*>(record);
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
    if (Succeeded(CreateCodec(&serializer)) && Succeeded(serializer->SerializeDescriptorRecord(&bytes, record)) &&
        bytes && MP4NewHandle(static_cast<std::uint32_t>(bytes->Length()), &handle) == MP4_OK)
        std::memcpy(*handle, bytes->Data(), static_cast<std::size_t>(bytes->Length()));
    ReleaseRef(bytes);
    ReleaseRef(serializer);
    DestroyDescriptorRecord(record);
    return handle;
}

bool AddUnits(MP4ESDescriptor& track, const std::vector<Unit>& units) {
    for (const Unit& unit : units) {
        RefPtr<MediaBuffer> buffer = MakeRef<MediaBuffer>(kMediaBufferSync);
        if (!buffer) return false;
        buffer->Set(const_cast<std::uint8_t*>(unit.bytes.data()), static_cast<std::int32_t>(unit.bytes.size()),
                    static_cast<std::int32_t>(unit.bytes.size()));
        buffer->SetTimes(unit.time, unit.time);
        const Status s = track.AddAU(buffer.get());
        buffer->Set(nullptr, 0, 0);
        if (Failed(s)) return false;
    }
    const std::uint64_t end = 0;
    return Succeeded(track.Finish(&end));
}

// Written under a temporary name and renamed, so a failure leaves no file
// that looks complete.
bool WriteMovie(const Options& options, bool version2, const std::vector<Unit>& bifs, const std::vector<Unit>& od) {
    MP4Movie movie = nullptr;
    if (MP4NewMovie(&movie, 1, kUnspecifiedProfile, kUnspecifiedProfile, kNoProfile, kNoProfile, kUnspecifiedProfile) !=
        MP4_OK)
        return false;
    bool ok = MP4SetMovieTimeScale(movie, kMillisecondTimescale) == MP4_OK;
    MP4ESDescriptor sceneTrack, odTrack;
    const std::uint8_t objectType = version2 ? 2 : 1;
    if (ok && !od.empty()) {
        ES_DescriptorRecord* record = TrackRecord(kOdEsId, 0, objectType, kOdStreamType);
        ok = record && Succeeded(odTrack.Init(movie, nullptr, record));
        odTrack.SetFlags(kEnabledInIod);
        ok = ok && AddUnits(odTrack, od);
    }
    if (ok) {
        ES_DescriptorRecord* record = TrackRecord(kSceneEsId, od.empty() ? 0 : kOdEsId, objectType, kSceneStreamType);
        MP4Handle configuration = record ? SceneConfiguration(options, version2) : nullptr;
        ok = configuration && Succeeded(sceneTrack.Init(movie, configuration, record));
        if (!configuration && record) {
            ReleaseDescriptorRecord(record);
            os_mem_Free(record);
        }
        sceneTrack.SetFlags(kEnabledInIod);
        ok = ok && AddUnits(sceneTrack, bifs);
    }
    const std::string temporary = options.mp4 + ".partial";
    ok = ok && MP4WriteMovieToFile(movie, temporary.c_str()) == MP4_OK;
    MP4DisposeMovie(movie);
    sceneTrack.Release();
    odTrack.Release();
    if (ok) ok = std::rename(temporary.c_str(), options.mp4.c_str()) == 0;
    if (!ok) std::remove(temporary.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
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
            if (i + 1 >= argc) return Usage((arg + " needs a value").c_str());
            const char* v = argv[++i];
            if (arg == "--mp4") options.mp4 = v;
            if (arg == "--output-dir") options.outputDir = v;
            if (arg == "--size" && !ParseSize(v, options)) return Usage("--size takes WIDTHxHEIGHT");
        } else if (!arg.empty() && arg[0] == '-') {
            return Usage(("unknown option " + arg).c_str());
        } else if (options.scene.empty()) {
            options.scene = arg;
        } else {
            return Usage("one scene text only");
        }
    }
    if (options.scene.empty()) return Usage("no scene text given");
    if (options.mp4.empty()) options.mp4 = DefaultMovieName(options.scene);

    RegisterSceneCompiler();
    BifsStreamEncoder* encoder = nullptr;
    ODStreamEncoder* od = nullptr;
    auto* bifsUnits = new UnitCollector();
    auto* odUnits = new UnitCollector();
    bifsUnits->AddRef();
    odUnits->AddRef();
    Status s = CreateCodec(&encoder);
    if (Succeeded(s)) s = CreateCodec(&od);
    if (Succeeded(s)) s = encoder->AddOutput(bifsUnits, nullptr);
    if (Succeeded(s)) s = od->AddOutput(odUnits, nullptr);
    if (Succeeded(s)) s = od->Open(nullptr);
    std::uint32_t flags = (options.names ? BifsStreamEncoder::kCodeNames : 0) |
                          (options.predictive ? BifsStreamEncoder::kPredictive : 0);
    Buffer configuration;
    configuration.Set(reinterpret_cast<std::uint8_t*>(&flags), sizeof flags, sizeof flags);
    if (Succeeded(s)) s = encoder->Open(&configuration);
    BifsProcessRequest request{od, options.scene.c_str()};
    Buffer input;
    input.Set(reinterpret_cast<std::uint8_t*>(&request), sizeof request, sizeof request);
    if (Succeeded(s)) s = encoder->Process(&input);

    int exitCode = 0;
    if (Failed(s)) {
        const std::string errors = encoder ? encoder->ErrorText() : std::string();
        if (errors.empty())
            std::fprintf(stderr, "%s: compilation failed (status 0x%04X)\n", options.scene.c_str(),
                         static_cast<unsigned>(static_cast<std::uint16_t>(s)));
        else
            std::fputs(errors.c_str(), stderr);
        exitCode = 1;
    } else {
        const bool version2 = encoder->NeedsVersion2();
        if (!WriteMovie(options, version2, bifsUnits->units, odUnits->units)) {
            std::fprintf(stderr, "%s: cannot write the movie\n", options.mp4.c_str());
            exitCode = 1;
        } else if (!options.outputDir.empty() && !WriteRawUnits(options.outputDir, bifsUnits->units, odUnits->units)) {
            std::fprintf(stderr, "%s: cannot write the access units\n", options.outputDir.c_str());
            std::remove(options.mp4.c_str());
            exitCode = 1;
        }
    }
    if (encoder) {
        encoder->Close();
        encoder->Release();
    }
    if (od) {
        od->Close();
        od->Release();
    }
    bifsUnits->Release();
    odUnits->Release();
    return exitCode;
}

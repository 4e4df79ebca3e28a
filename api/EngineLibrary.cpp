/*
 * Classifies the processor from CPUID, turns that class, the chroma form and the version into a
 * short list of engine files, and loads the first one that opens. LoadForProcessor drives this
 * path, and Load then binds the exports into one set of slots for the whole process. The latest
 * load decides where the slots point, for earlier holders as well. A shared count tracks the
 * holders, and modules are unloaded only when it falls to zero. Slots and count are plain globals,
 * so loads and releases must run one at a time.
 */
#include "api/EngineLibrary.h"

#include <cctype>
#include <string>
#include <vector>

#include "api/ParamsLog.h"
#include "api/convert/InputConverter.h"

namespace zv {

// ---- Processor -----------------------------------------------------------------

namespace {
bool SameNoCase(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
    // The loop ends at the shorter string, so this is true only if both ended together: "AMD"
    // against "AMDx" compares a terminator with 'x' and fails.
    return *a == *b;
}

void CopyVendor(const platform::CpuidRegisters& leaf0, char* vendor) {
    // CPUID spreads the vendor text over EBX, EDX and ECX, in that order and low byte first. EBX
    // 0x756E6547 gives "Genu". The target needs 13 bytes, for 12 characters and the terminator.
    const std::uint32_t words[3] = {leaf0.ebx, leaf0.edx, leaf0.ecx};
    for (int w = 0; w < 3; ++w)
        for (int b = 0; b < 4; ++b) vendor[w * 4 + b] = static_cast<char>((words[w] >> (8 * b)) & 0xFF);
    vendor[12] = '\0';
}

bool Bit(std::uint32_t word, int bit) { return ((word >> bit) & 1u) != 0; }
}  // namespace

std::uint32_t GetProcessorFeatures(ProcessorFeatures* info) {
    // A pointer of -1 is refused like null. The result 0 means no answer at all, since a
    // successful query sets at least kFeatureCpuid.
    if (info == nullptr || reinterpret_cast<std::intptr_t>(info) == -1) return 0;
    info->valid = 0;
    if (!platform::HasCpuid()) return 0;

    const platform::CpuidRegisters leaf0 = platform::Cpuid(0);
    CopyVendor(leaf0, info->vendor);
    std::uint32_t signature = 0, edx = 0;
    // Leaf 1 is read only if leaf 0 reports that it exists; otherwise signature and feature word
    // stay 0.
    if (leaf0.eax >= 1) {
        const platform::CpuidRegisters leaf1 = platform::Cpuid(1);
        signature = leaf1.eax;
        edx = leaf1.edx;
    }
    // A signature of 0x673 splits into type 0, family 6, model 7 and stepping 3. Higher bits of
    // the signature are not used.
    info->type = (signature >> 12) & 0x3;
    info->family = (signature >> 8) & 0xF;
    info->model = (signature >> 4) & 0xF;
    info->stepping = signature & 0xF;
    info->featureWord = edx;
    info->valid = 1;

    const bool mmx = Bit(edx, 23);
    std::uint32_t mask = kFeatureCpuid;
    if (mmx) mask |= kFeatureMmx;
    if (Bit(edx, 15)) mask |= kFeatureCmov;
    if (SameNoCase(info->vendor, "GenuineIntel")) {
        // The features build on one another: SSE counts only with MMX, and SSE2 only with SSE.
        // This branch returns before the extended leaves, so the 3DNow! bits stay clear here.
        const bool sse = mmx && Bit(edx, 25);
        if (sse) mask |= kFeatureSse;
        if (sse && Bit(edx, 26)) mask |= kFeatureSse2;
        return mask | kFeatureIntel;
    }
    std::uint32_t extended = 0;
    // Leaf 0x80000000 returns the highest extended leaf, so 0x80000001 may be read only if the
    // answer is larger.
    if (platform::Cpuid(0x80000000u).eax > 0x80000000u) extended = platform::Cpuid(0x80000001u).edx;
    if (Bit(extended, 31)) mask |= kFeature3DNow;
    if (SameNoCase(info->vendor, "AuthenticAMD")) {
        mask |= kFeatureAmd;
        if (Bit(extended, 22)) mask |= kFeatureMmxExt;
        if (Bit(extended, 30)) mask |= kFeature3DNowExt;
    }
    return mask;
}

// Reduced to exactly 0 or 1 because GetProcessorClass adds it to a class number.
std::int32_t TestSSEOSSupport() { return platform::ProbeSse() != 0 ? 1 : 0; }

namespace {
struct FeatureQuery {
    ProcessorFeatures info;
    std::uint32_t mask = 0;
};
void TakeFeatureMask(void* query) {
    auto* q = static_cast<FeatureQuery*>(query);
    q->mask = GetProcessorFeatures(&q->info);
}
}  // namespace

ProcessorClass GetProcessorClass() {
    FeatureQuery query;
    // The CPUID work runs through a guard, and a failure there yields the undefined class, for
    // which no engine is listed.
    if (!platform::RunGuarded(&TakeFeatureMask, &query)) {
        LogParamsText("CPU Test Failure");
        return kClassUndefined;
    }
    const std::uint32_t mask = query.mask;
    const std::int32_t probe = TestSSEOSSupport();
    if ((mask & kFeatureMmx) == 0) return kClassUndefined;
    std::int32_t cls = kClassPentiumII;
    // The sum picks between neighbouring classes: 2 + 0 is kClassAthlonK7 and 2 + 1 is
    // kClassPentiumIII. The later tests override the earlier ones, so their order matters.
    if (mask & kFeatureSse) cls = 2 + probe;
    if (mask & kFeatureSse2) cls = kClassPentium4;
    if (mask & kFeatureMmxExt) cls = 2 + probe;
    return static_cast<ProcessorClass>(cls);
}

const char* ProcessorClassLabel(std::int32_t processorClass) {
    static const char* const kLabels[] = {"Undefined",   "Pentium II", "Athlon K7",
                                          "Pentium III", "Pentium 4",  "Pentium 4"};
    if (processorClass < 0 || processorClass > 5) return kLabels[0];
    return kLabels[processorClass];
}

// ---- Process-wide slots ----------------------------------------------------------

namespace {
EngineFunctions g_engine;
std::int32_t g_referenceCount = 0;
// Modules of contexts that let go while others still counted: the slots may
// point into any of them, so they are freed with the last reference.
std::vector<platform::LibraryHandle> g_retainedModules;

struct EngineFile {
    const char* fileName;
    const char* description;  // completes "Loaded: " and "Failed to load: "
    bool extended;            // loading it sets the extended-processor flag
};

constexpr EngineFile kZarvP4 {"ZarvP4.dll", "P4 - 4:2:0 DLL", true};
constexpr EngineFile kZarvP3 {"ZarvP3.dll", "P3 - 4:2:0 DLL", true};
constexpr EngineFile kZarvK7 {"ZarvK7.dll", "K7 - 4:2:0 DLL", true};
constexpr EngineFile kZarvP2 {"ZarvP2.dll", "P2 - 4:2:0 DLL", false};
constexpr EngineFile kZarvP3x {"ZarvP3x.dll", "P3 - 4:2:0 Transcode DLL", true};
constexpr EngineFile kZarvK7x {"ZarvK7x.dll", "K7 - 4:2:0 Transcode DLL", true};
constexpr EngineFile kZarvP2x {"ZarvP2x.dll", "P2 - 4:2:0 Transcode DLL", false};
constexpr EngineFile kZvProP4 {"ZvProP4.dll", "P4 - 4:2:2 DLL", true};
constexpr EngineFile kZvProP3 {"ZvProP3.dll", "P3 - 4:2:2 DLL", true};
constexpr EngineFile kZvProK7 {"ZvProK7.dll", "K7 - 4:2:2 DLL", true};

// Candidates in the order they are tried, by chroma form, zv_version and class.
struct EngineChoice {
    std::int32_t chroma422;
    std::int32_t transcode;  // zv_version 0 (4:2:0 only)
    std::int32_t processorClass;
    // Shorter lists leave the remaining entries null, which ends the search in LoadForProcessor.
    const EngineFile* files[3];
};

constexpr EngineChoice kEngineChoices[] = {
    {0, 0, kClassPentium4, {&kZarvP4, &kZarvP3, &kZarvP2}},
    {0, 0, kClassPentiumIII, {&kZarvP3, &kZarvP2}},
    {0, 0, kClassAthlonK7, {&kZarvK7, &kZarvP2}},
    {0, 0, kClassPentiumII, {&kZarvP2}},
    {0, 1, kClassPentium4, {&kZarvP4, &kZarvP3x, &kZarvP2x}},
    {0, 1, kClassPentiumIII, {&kZarvP3x, &kZarvP2x}},
    {0, 1, kClassAthlonK7, {&kZarvK7x, &kZarvP2x}},
    {0, 1, kClassPentiumII, {&kZarvP2x}},
    {1, 0, kClassPentium4, {&kZvProP4, &kZvProP3}},
    {1, 0, kClassPentiumIII, {&kZvProP3}},
    {1, 0, kClassAthlonK7, {&kZvProK7}},
    {1, 1, kClassPentium4, {&kZvProP4, &kZvProP3}},
    {1, 1, kClassPentiumIII, {&kZvProP3}},
    {1, 1, kClassAthlonK7, {&kZvProK7}},
};

const EngineChoice* FindChoice(std::int32_t chroma422, std::int32_t transcode, std::int32_t cls) {
    for (const EngineChoice& choice : kEngineChoices)
        if (choice.chroma422 == chroma422 && choice.transcode == transcode && choice.processorClass == cls)
            return &choice;
    return nullptr;
}
}  // namespace

EngineFunctions& Engine() { return g_engine; }
std::int32_t EngineReferenceCount() { return g_referenceCount; }
std::int32_t ExtendedProcessorFlag() { return convert::ProcessorExtFlag(); }

// ---- EngineLibrary ---------------------------------------------------------------

EngineLibrary::EngineLibrary(const char* folder) : folder_(folder) {}

EngineLibrary::~EngineLibrary() = default;

std::int32_t EngineLibrary::LoadForProcessor(std::int32_t zv_version, std::int32_t chroma422) {
    // Load on an object that still holds a module would only raise the count, so the old module
    // has to go first.
    if (module_ != nullptr) Release();
    const ProcessorClass cls = GetProcessorClass();
    LogParamsString("Processor Type = %s", ProcessorClassLabel(cls));
    const std::int32_t transcode = (chroma422 == 0 && zv_version == 0) ? 1 : 0;
    const EngineChoice* choice = FindChoice(chroma422 != 0 ? 1 : 0, chroma422 != 0 ? 0 : transcode, cls);
    // Reached, for example, for a Pentium II with 4:2:2, which has no row in the table.
    if (choice == nullptr) return 0;
    for (const EngineFile* file : choice->files) {
        if (file == nullptr) break;
        const std::string loaded = std::string(Load(file->fileName) ? "Loaded: " : "Failed to load: ");
        LogParamsString("%s", (loaded + file->description).c_str());
        if (module_ != nullptr) {
            // Depends on the file that loaded, not on the processor: a Pentium 4 that falls back
            // to ZarvP2.dll does not set the flag.
            if (file->extended) convert::SetProcessorExtFlag(1);
            return 1;
        }
    }
    return 0;
}

std::int32_t EngineLibrary::Load(const char* fileName) {
    if (module_ != nullptr) {
        ++g_referenceCount;
        return 1;
    }
    // The parts are joined without a separator, so the folder must bring its own at the end.
    const std::string path = std::string(folder_ != nullptr ? folder_ : "") + fileName;
    platform::LibraryHandle module = platform::LoadLibraryFile(path.c_str());
    if (module != nullptr) platform::RouteCodecDiagnostics(module, &LogCodecDiagnostic);
    if (module == nullptr) return 0;
    module_ = module;
    ++g_referenceCount;
    BindFunctions(module);
    return 1;
}

std::int32_t EngineLibrary::Release() {
    if (g_referenceCount == 0) return 0;
    // An object whose load failed (or that already let go) holds no reference:
    // taking one away would free the library under the contexts that do.
    if (module_ == nullptr) return g_referenceCount;
    --g_referenceCount;
    if (g_referenceCount == 0) {
        // Slots are cleared before the modules go, so that none points into unloaded code.
        ClearEngineFunctions();
        platform::FreeLibraryFile(module_);
        for (platform::LibraryHandle retained : g_retainedModules) platform::FreeLibraryFile(retained);
        g_retainedModules.clear();
        module_ = nullptr;
    } else if (module_ != nullptr) {
        // If A and B both hold modules and A releases, the count drops to 1 and A's module is
        // parked here; B's release then frees both.
        g_retainedModules.push_back(module_);
        module_ = nullptr;
    }
    return g_referenceCount;
}

void EngineLibrary::BindFunctions(platform::LibraryHandle module) {
#define ZV_BIND_SLOT(result, name, params) \
    g_engine.name = reinterpret_cast<name##_fn>(platform::GetLibraryFunction(module, #name));
    QDN_ENGINE_FUNCTIONS(ZV_BIND_SLOT)
#undef ZV_BIND_SLOT
}

void EngineLibrary::ClearEngineFunctions() { g_engine = EngineFunctions {}; }

}  // namespace zv

// Processor identification, the choice of the MPEG-1/2 engine library for a
// job, its loading, and the binding of the engine functions into slots that
// the whole process shares. The library is reference-counted across
// contexts and freed when the last one lets go.
#pragma once

#include <cstdint>
#include <type_traits>

#include "api/EngineInterface.h"
#include "platform/Platform.h"

namespace zv {

// ---- Processor ---------------------------------------------------------------

struct ProcessorFeatures {
    std::uint32_t valid = 0;  // 1 when the processor answered CPUID
    std::uint32_t type = 0;
    std::uint32_t family = 0;
    std::uint32_t model = 0;
    std::uint32_t stepping = 0;
    std::uint32_t featureWord = 0;  // leaf 1, EDX
    char vendor[13] = {};
};

// Bits of the feature mask.
enum FeatureBit : std::uint32_t {
    kFeatureCpuid = 1u << 0,
    kFeatureMmx = 1u << 1,
    kFeatureCmov = 1u << 2,
    kFeatureSse = 1u << 3,
    kFeatureSse2 = 1u << 4,
    kFeatureMmxExt = 1u << 5,
    kFeature3DNow = 1u << 6,
    kFeature3DNowExt = 1u << 7,
    kFeatureIntel = 1u << 8,
    kFeatureAmd = 1u << 9,
};

enum ProcessorClass : std::int32_t {
    kClassUndefined = 0,
    kClassPentiumII = 1,
    kClassAthlonK7 = 2,
    kClassPentiumIII = 3,
    kClassPentium4 = 5,
};

std::uint32_t GetProcessorFeatures(ProcessorFeatures* info);
std::int32_t TestSSEOSSupport();
ProcessorClass GetProcessorClass();
// "Undefined", "Pentium II", ... for classes 0 to 5.
const char* ProcessorClassLabel(std::int32_t processorClass);

// ---- Bound engine functions (process-wide) --------------------------------------

struct EngineFunctions {
#define ZV_ENGINE_SLOT(result, name, params) name##_fn name = nullptr;
    QDN_ENGINE_FUNCTIONS(ZV_ENGINE_SLOT)
#undef ZV_ENGINE_SLOT
};

EngineFunctions& Engine();
std::int32_t EngineReferenceCount();
// Set once a P4, P3 or K7 engine has loaded; never cleared.
std::int32_t ExtendedProcessorFlag();

class EngineLibrary {
public:
    explicit EngineLibrary(const char* folder);
    ~EngineLibrary();
    EngineLibrary(const EngineLibrary&) = delete;
    EngineLibrary& operator=(const EngineLibrary&) = delete;

    // 1 when a library for this processor class and chroma form loaded.
    std::int32_t LoadForProcessor(std::int32_t zv_version, std::int32_t chroma422);
    std::int32_t Load(const char* fileName);
    // The reference count left.
    std::int32_t Release();
    bool HoldsLibrary() const { return module_ != nullptr; }

    static void BindFunctions(platform::LibraryHandle module);
    static void ClearEngineFunctions();

private:
    platform::LibraryHandle module_ = nullptr;
    const char* folder_;
};

// ---- Calling the engine ------------------------------------------------------
// A slot left null by a missing export answers with a failure result
// (a null handle or -1) instead of being called.
namespace eng {
template <class R>
constexpr R MissingResult() {
    if constexpr (std::is_pointer_v<R>)
        return nullptr;
    else
        return R(-1);
}
#define ZV_ENGINE_CALL(result, name, params)                 \
    template <class... A>                                    \
    inline result name(A... args) {                          \
        auto fn = ::zv::Engine().name;                       \
        return fn ? fn(args...) : MissingResult<result>();   \
    }
QDN_ENGINE_FUNCTIONS(ZV_ENGINE_CALL)
#undef ZV_ENGINE_CALL
}  // namespace eng

}  // namespace zv

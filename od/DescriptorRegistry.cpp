/*
 * Keeps a fixed table of registration pointers indexed by class id and makes new syntax objects
 * through them, either directly by id or by trying the filled slots in turn until a name matches.
 * The public functions fill the table from the catalogue before they touch it, so a registration
 * put in by hand comes after the catalogue's and is not overwritten by it.
 */
#include "od/DescriptorRegistry.h"

#include <array>
#include <cstring>
#include <vector>

#include "od/DescriptorCatalogue.h"

namespace {

using Slots = std::array<const DescriptorRegistration*, kDescriptorRegistrySlots>;

Slots& Registry() {
    static Slots slots{};
    return slots;
}

}  // namespace

void RegisterDescriptorClasses() {
    static const bool registered = [] {
        // Never destroyed, so the registry stays valid to the very end of the process.
        static const auto* registrations = new std::vector<CatalogueRegistration>(
            DescriptorCatalogue().begin(), DescriptorCatalogue().end());
        // The vector is complete before addresses of its elements are taken and never grows
        // afterwards, so the stored pointers stay good.
        for (const CatalogueRegistration& r : *registrations) Registry()[r.Entry().classId] = &r;
        return true;
    }();
    (void)registered;
}

Status RegisterDescriptorClass(std::int32_t classId, const DescriptorRegistration* registration) {
    RegisterDescriptorClasses();
    if (classId < 0 || classId >= kDescriptorRegistrySlots) return status::kBadArgument;
    Registry()[classId] = registration;
    return status::kOk;
}

SyntaxPtr CreateDescriptorById(std::int32_t classId) {
    RegisterDescriptorClasses();
    if (classId < 0 || classId >= kDescriptorRegistrySlots) return nullptr;
    const DescriptorRegistration* registration = Registry()[classId];
    return registration ? registration->CreateInstance() : nullptr;
}

SyntaxPtr FindDescriptorClassByName(const char* name) {
    RegisterDescriptorClasses();
    if (!name) return nullptr;
    for (const DescriptorRegistration* registration : Registry()) {
        if (!registration) continue;
        // The name is asked of a real object, so candidates are made and dropped until one
        // matches; with equal names the lowest class id wins.
        SyntaxPtr object = registration->CreateInstance();
        if (object && object->GetClassName() && std::strcmp(object->GetClassName(), name) == 0) return object;
    }
    return nullptr;
}

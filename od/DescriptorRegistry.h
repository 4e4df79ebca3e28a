// The descriptor class registry: one slot per class id (0 to 99), each
// holding the registration that creates objects of that class. The catalogue
// fills it through RegisterDescriptorClasses, which every lookup runs first,
// so the registry is complete before its first use whatever the link order.
#pragma once

#include <cstdint>

#include "FrameworkAPI/Status.h"
#include "od/SyntaxClass.h"

inline constexpr std::int32_t kDescriptorRegistrySlots = 100;

class DescriptorRegistration {
public:
    virtual ~DescriptorRegistration() = default;
    // A new object of the class (the caller owns it), or null when memory runs out.
    virtual SyntaxPtr CreateInstance() const = 0;
};

// The registration of one catalogue class.
class CatalogueRegistration : public DescriptorRegistration {
public:
    explicit CatalogueRegistration(const CatalogueEntry& entry) : entry_(&entry) {}
    SyntaxPtr CreateInstance() const override { return SyntaxClass::Create(*entry_); }
    const CatalogueEntry& Entry() const { return *entry_; }

private:
    const CatalogueEntry* entry_;
};

// Registers every catalogue class once; later calls do nothing.
void RegisterDescriptorClasses();
// Puts a registration in the class id's slot, replacing what was there (the
// registration must outlive its use). 0x8805 for an id outside 0 to 99.
Status RegisterDescriptorClass(std::int32_t classId, const DescriptorRegistration* registration);
// A new object of the class id, or null (no such class, or no memory).
SyntaxPtr CreateDescriptorById(std::int32_t classId);
// The registered class whose name equals name exactly (case counts), as a
// new object; null when none does.
SyntaxPtr FindDescriptorClassByName(const char* name);

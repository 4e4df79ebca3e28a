// The descriptor class catalogue: every syntax class the library can create,
// code and read, with its class id, tag, name and member table. Class ids are
// shared with the record types (a record's type code is its class id + 4).
#pragma once

#include <cstdint>
#include <span>

#include "od/SyntaxClass.h"

// The registered classes, in class-id order.
std::span<const CatalogueEntry> DescriptorCatalogue();
// The catalogue entry of a class id, or null.
const CatalogueEntry* FindCatalogueEntry(std::int32_t classId);
// The syntax class a record of this class id converts to (13, the plain
// decoder-specific info bytes, becomes DecoderSpecificInfoString), or 0.
std::int32_t SyntaxClassOfRecord(std::int32_t recordClassId);

// Element types: what a pointer or array member accepts and creates.
bool ElementAcceptsTag(const ElementType& element, std::int32_t tag);
SyntaxPtr CreateElementByTag(const ElementType& element, std::int32_t tag);
SyntaxPtr CreateElementByName(const ElementType& element, const char* name);

// Over a list of class ids: the first whose tag is tag, or whose class name
// equals name ignoring case; null when none does.
SyntaxPtr CreateDescriptorByTag(std::int32_t tag, std::span<const std::int32_t> classes);
SyntaxPtr CreateDescriptorByName(const char* name, std::span<const std::int32_t> classes);

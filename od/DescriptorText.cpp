// Descriptor text input: every member reads its own value from the token
// source; a descriptor pointer reads a whole nested descriptor. Errors are
// recorded in the source and parsing goes on; the end of the text inside a
// construct leaves as the source's end-of-file exception.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "od/CompareNoCase.h"
#include "od/DescriptorCatalogue.h"
#include "od/DescriptorRegistry.h"
#include "od/SyntaxClass.h"

namespace {

constexpr const char kUnexpectedClass[] = "Unexpected class";
constexpr const char kUnrecognizedClassName[] = "Unrecognized class name";
constexpr const char kUnexpectedSymbol[] = "Unexpected symbol";
constexpr const char kUnrecognizedFieldName[] = "Unrecognized field name";
constexpr const char kTooManyArrayElements[] = "Too many array elements";

const std::uint8_t* TokenBytes(const DescriptorTextInput& in) {
    return reinterpret_cast<const std::uint8_t*>(in.CurrentText());
}

void ThrowOnFailure(Status s) {
    if (Failed(s)) throw std::bad_alloc();
}

// A value from text must fit its field: cut to the low bits it would code
// another value. 32 bits hold any integer the text gives; a 0-bit field
// codes nothing (or takes its width later).
void CheckWidth(DescriptorTextInput& in, std::int32_t value, std::uint32_t bits, const char* name) {
    if (bits == 0 || bits == 32) return;
    if (value >= 0 && (bits > 32 || static_cast<std::uint64_t>(value) < (std::uint64_t{1} << bits))) return;
    in.Error(("Value does not fit the " + std::to_string(bits) + " bits of " + (name ? name : "the field")).c_str());
}

// Whether a class of that name is there to be made, so that a creation that
// gives nothing means memory ran out, not a wrong name.
bool MakesClassNamed(const ElementType* element, const char* name) {
    if (!element) return false;
    if (element->classId != 0) return true;
    for (std::int32_t classId : element->classes) {
        const CatalogueEntry* entry = FindCatalogueEntry(classId);
        if (entry && CompareNoCase(entry->name, name) == 0) return true;
    }
    return false;
}

// A string whose length is coded in one byte: a longer one is reported
// where it stands, not left to fail when the descriptor is written.
void CheckCountedLength(DescriptorTextInput& in, const char* name) {
    if (in.CurrentTextLength() <= SyntaxString::kLongestCounted) return;
    const std::string limit = std::to_string(SyntaxString::kLongestCounted);
    in.Error(("String longer than " + limit + " bytes in " + (name ? name : "a descriptor")).c_str());
}

bool CatalogueHasClassNamed(const char* name) {
    for (const CatalogueEntry& entry : DescriptorCatalogue())
        if (std::strcmp(entry.name, name) == 0) return true;
    return false;
}

}  // namespace

void BitField::ParseText(DescriptorTextInput& in) {
    const std::int32_t value = in.ReadInteger();
    CheckWidth(in, value, bits_, Name());
    value_ = static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
}

void FloatField::ParseText(DescriptorTextInput& in) {
    const double v = in.ReadNumber();
    // Narrowing a value beyond the float range has no defined result.
    if (std::fabs(v) > FLT_MAX) {
        in.Error("Number out of range");
        value_ = 0;
        return;
    }
    value_ = static_cast<float>(v);
}

void DoubleField::ParseText(DescriptorTextInput& in) { value_ = in.ReadNumber(); }

void ListMember::ParseText(DescriptorTextInput& in) {
    if (in.CurrentToken() != DescriptorTextInput::kOpenBracket) {
        ParseElement(in);
        return;
    }
    in.NextToken();
    while (in.CurrentToken() != DescriptorTextInput::kCloseBracket) {
        const std::int64_t before = in.TokenPosition();
        ParseElement(in);
        // An element that took nothing has reported its error; skipping the
        // token keeps the list moving (and ends it at the end of the text).
        if (in.TokenPosition() == before) in.NextToken();
        if (in.CurrentToken() == DescriptorTextInput::kComma) in.NextToken();
    }
    in.NextToken();
}

void IntegerArray::ParseText(DescriptorTextInput& in) {
    if (elementBits_ == 8 && in.CurrentToken() == DescriptorTextInput::kString) {
        const std::uint8_t* bytes = TokenBytes(in);
        for (std::int32_t i = 0; i < in.CurrentTextLength(); ++i) ThrowOnFailure(SetAt(bytes[i], -1));
        in.NextToken();
        return;
    }
    ListMember::ParseText(in);
}

void IntegerArray::ParseElement(DescriptorTextInput& in) {
    const std::int32_t value = in.ReadInteger();
    CheckWidth(in, value, elementBits_, Name());
    ThrowOnFailure(SetAt(static_cast<std::uint32_t>(value), -1));
}

void SyntaxString::ParseText(DescriptorTextInput& in) {
    if (!runCount_) CheckCountedLength(in, Name());
    ThrowOnFailure(Assign(TokenBytes(in), in.CurrentTextLength()));
    in.NextToken();
}

void SyntaxStringArray::ParseElement(DescriptorTextInput& in) {
    CheckCountedLength(in, Name());
    ThrowOnFailure(Append(TokenBytes(in), in.CurrentTextLength()));
    in.NextToken();
}

SyntaxPtr DescriptorPointer::FindClass(const char* name, std::int32_t* classStatus) const {
    *classStatus = 1;
    SyntaxPtr own = CreateByName(name);
    if (!own && MakesClassNamed(Element(), name)) throw std::bad_alloc();
    if (own && CompareNoCase(own->GetClassName(), name) == 0) return own;
    if (SyntaxPtr other = FindDescriptorClassByName(name)) {
        *classStatus = -1;
        return other;
    }
    if (CatalogueHasClassNamed(name)) throw std::bad_alloc();
    *classStatus = -2;
    return own;
}

void DescriptorPointer::ParseText(DescriptorTextInput& in) {
    // Kept or read and dropped, a nested descriptor is one recursion deeper.
    const DescriptorTextInput::Level level(in);
    std::int32_t classStatus = 0;
    SyntaxPtr object = FindClass(std::string(in.CurrentText()).c_str(), &classStatus);
    if (!object) {
        in.Error(in.CurrentToken() == DescriptorTextInput::kIdentifier ? kUnrecognizedClassName : kUnexpectedSymbol);
        in.NextToken();
        return;
    }
    if (classStatus == -1) {
        in.Error(kUnexpectedClass);
        in.NextToken();
    } else if (classStatus == -2) {
        // No class name: the fields follow at once.
        if (in.CurrentToken() != DescriptorTextInput::kOpenBrace) {
            in.Error(kUnexpectedSymbol);
            in.NextToken();
        }
        classStatus = 1;
    } else {
        in.NextToken();
    }
    object->ParseFields(in);
    if (classStatus != 1) return;  // read and dropped
    object->Complete(this);
    SetObject(std::move(object));
}

void DescriptorArray::AppendElement(DescriptorTextInput& in, SyntaxPtr object) {
    if (Count() >= maxCount_) in.Error(kTooManyArrayElements);
    if (!Append(std::move(object))) throw std::bad_alloc();
}

void DescriptorArray::ParseElement(DescriptorTextInput& in) {
    DescriptorPointer element(element_, false, Name());
    element.ParseText(in);
    if (element.Object()) AppendElement(in, element.TakeObject());
}

SyntaxMember* SyntaxClass::FindMemberByName(const char* name) const {
    const auto& table = entry_->members;
    for (std::size_t i = std::min(table.size(), members_.size()); i-- > 0;)
        if (table[i].name && CompareNoCase(table[i].name, name) == 0) return members_[i].get();
    return nullptr;
}

void SyntaxClass::ParseFields(DescriptorTextInput& in) {
    if (in.CurrentToken() != DescriptorTextInput::kOpenBrace) return;
    in.NextToken();
    while (in.CurrentToken() != DescriptorTextInput::kCloseBrace) {
        if (in.CurrentToken() != DescriptorTextInput::kIdentifier) {
            in.Error(kUnexpectedSymbol);
            in.NextToken();
            continue;
        }
        SyntaxMember* member = FindMemberByName(in.CurrentText());
        if (!member) in.Error(kUnrecognizedFieldName);
        in.NextToken();
        if (member) member->ParseText(in);
    }
    in.NextToken();
}

/*
 * Builds a syntax object from a descriptor record by walking the record type's field table and
 * storing each value in the syntax member of the same name. Convert checks the record, creates the
 * object through the registry and passes both to FillFromRecord, which picks a copy routine by
 * field kind; child records lead back into Convert one level deeper. The first failing status ends
 * the walk and is passed up while the partly filled object is dropped, so the caller gets a
 * complete object or null.
 */
#include "od/RecordConversion.h"

#include <cstring>

#include "od/DescriptorCatalogue.h"
#include "od/DescriptorRegistry.h"

namespace {

// Pointer fields may name records that name records again; a chain this
// deep is a loop.
constexpr int kMaxDepth = 32;
constexpr std::int32_t kUnimplementedRecordClass = 36;

Status Convert(SyntaxPtr* out, const DescriptorRecord* record, int depth);

template <class T>
const T& Field(const DescriptorRecord* record, const RecordField& field) {
    // The const is cast away only to locate the field, and the return type puts it back. The cast
    // is unchecked, so T must be the type that belongs to field.kind.
    return *static_cast<const T*>(field.at(const_cast<DescriptorRecord*>(record)));
}

std::uint64_t ScalarValue(const DescriptorRecord* record, const RecordField& field) {
    switch (field.kind) {
        case RecordFieldKind::U8: return Field<std::uint8_t>(record, field);
        case RecordFieldKind::U16: return Field<std::uint16_t>(record, field);
        case RecordFieldKind::U32: return Field<std::uint32_t>(record, field);
        case RecordFieldKind::U64: return Field<std::uint64_t>(record, field);
        // CopyScalar deals with F32 and F64 before it asks for an integer, so they do not end up
        // here as 0.
        default: return 0;
    }
}

const MemberTableEntry* EntryNamed(const SyntaxClass& object, const char* name) {
    for (const MemberTableEntry& e : object.GetMemberTable())
        if (e.name && std::strcmp(e.name, name) == 0) return &e;
    return nullptr;
}

// A scalar into an array coded once per counted element (the creator names'
// language code and flag) is given to every element the count asks for.
Status ScalarIntoArray(const SyntaxClass& object, IntegerArray* array, const char* name, std::uint64_t value) {
    std::uint64_t copies = 1;
    const MemberTableEntry* entry = EntryNamed(object, name);
    if (entry && entry->eachOf) {
        // The counter is read as it stands now, so whatever decides its value must come earlier in
        // the record type's field order. A count of 3 stores the value three times; a count of 0,
        // or no counter, still stores it once.
        if (const auto* counter = object.Member<BitField>(entry->eachOf)) copies = counter->CodedValue();
        if (copies < 1) copies = 1;
    }
    for (std::uint64_t i = 0; i < copies; ++i) {
        const Status s = array->SetAt(static_cast<std::uint32_t>(value), -1);
        if (Failed(s)) return s;
    }
    return status::kOk;
}

// A float or double field needs a member of its own precision; there is no conversion between the
// two. An integer field goes to a bit field or, failing that, to an integer array, and any other
// member gives kBadArgument.
Status CopyScalar(SyntaxClass& object, SyntaxMember* member, const DescriptorRecord* record, const RecordField& field) {
    if (field.kind == RecordFieldKind::F32) {
        auto* f = dynamic_cast<FloatField*>(member);
        if (!f) return status::kBadArgument;
        f->SetValue(Field<float>(record, field));
        return status::kOk;
    }
    if (field.kind == RecordFieldKind::F64) {
        auto* d = dynamic_cast<DoubleField*>(member);
        if (!d) return status::kBadArgument;
        d->SetValue(Field<double>(record, field));
        return status::kOk;
    }
    const std::uint64_t value = ScalarValue(record, field);
    if (auto* bits = dynamic_cast<BitField*>(member)) {
        bits->SetValue(value);
        return status::kOk;
    }
    if (auto* array = dynamic_cast<IntegerArray*>(member)) return ScalarIntoArray(object, array, field.name, value);
    return status::kBadArgument;
}

// A string member takes the bytes whole, while an integer array gets one element per byte, so the
// bytes 7, 8, 9 become three elements. A length of 0 adds nothing to an array.
Status CopyBytes(SyntaxMember* member, const ByteStringField& bytes) {
    if (auto* string = dynamic_cast<SyntaxString*>(member)) return string->Assign(bytes.data, bytes.length);
    auto* array = dynamic_cast<IntegerArray*>(member);
    if (!array) return status::kBadArgument;
    for (std::int32_t i = 0; i < bytes.length; ++i) {
        const Status s = array->SetAt(bytes.data[i], -1);
        if (Failed(s)) return s;
    }
    return status::kOk;
}

Status CopyIntegers(SyntaxMember* member, const IntegerArrayField& integers) {
    auto* array = dynamic_cast<IntegerArray*>(member);
    if (!array) return status::kBadArgument;
    for (std::int32_t i = 0; i < GetIntegerArrayCount(&integers); ++i) {
        std::uint32_t value = 0;
        Status s = GetIntegerArrayElement(&integers, i, &value);
        // The value is stored only if it could be read, so the one check below covers both calls.
        if (Succeeded(s)) s = array->SetAt(value, -1);
        if (Failed(s)) return s;
    }
    return status::kOk;
}

Status CopyStrings(SyntaxMember* member, const StringListField& strings) {
    auto* array = dynamic_cast<SyntaxStringArray*>(member);
    if (!array) return status::kBadArgument;
    for (std::int32_t i = 0; i < GetStringListCount(&strings); ++i) {
        const ByteStringField* string = nullptr;
        Status s = GetStringListElement(&strings, i, &string);
        // The string pointer is followed only after the lookup has succeeded; until then it is
        // null.
        if (Succeeded(s)) s = array->Append(string->data, string->length);
        if (Failed(s)) return s;
    }
    return status::kOk;
}

Status CopyChildren(SyntaxMember* member, const DescriptorListField& list, int depth) {
    auto* array = dynamic_cast<DescriptorArray*>(member);
    if (!array) return status::kBadArgument;
    for (std::int32_t i = 0; i < GetDescriptorListCount(&list); ++i) {
        DescriptorRecord* child = nullptr;
        Status s = GetDescriptorListElement(&list, i, &child);
        SyntaxPtr converted;
        // A null child fails here with kWrongState, because a list entry stands for a descriptor
        // that must exist. CopyChild differs: there a null pointer means the optional descriptor
        // is absent.
        if (Succeeded(s)) s = Convert(&converted, child, depth + 1);
        if (Failed(s)) return s;
        if (!array->Append(std::move(converted))) return status::kNoMemory;
    }
    return status::kOk;
}

Status CopyChild(SyntaxMember* member, const DescriptorRecord* child, const RecordField& field, int depth) {
    auto* pointer = dynamic_cast<DescriptorPointer*>(member);
    if (!pointer) return status::kBadArgument;
    // The member's class is checked first, so a field that maps to the wrong kind of member fails
    // even when the record leaves it null.
    if (!child) return status::kOk;
    const std::int32_t classId = RecordClassId(child);
    // Both ends of the range are allowed: with classLo 5 and classHi 7, a child of class 7 passes
    // and one of class 8 is refused before any of it is converted.
    if (classId < field.classLo || classId > field.classHi) return status::kBadArgument;
    SyntaxPtr converted;
    const Status s = Convert(&converted, child, depth + 1);
    if (Failed(s)) return s;
    pointer->SetObject(std::move(converted));
    return status::kOk;
}

Status FillFromRecord(SyntaxClass& object, const DescriptorRecord* record, const DescriptorClassInfo& type, int depth) {
    for (const RecordField& field : type.fields) {
        // Record fields without a member of their name are not coded.
        SyntaxMember* member = object.FindMember(field.name);
        if (!member) continue;
        Status s = status::kOk;
        switch (field.kind) {
            case RecordFieldKind::Bytes: s = CopyBytes(member, Field<ByteStringField>(record, field)); break;
            case RecordFieldKind::Ints: s = CopyIntegers(member, Field<IntegerArrayField>(record, field)); break;
            case RecordFieldKind::Strings: s = CopyStrings(member, Field<StringListField>(record, field)); break;
            case RecordFieldKind::List: s = CopyChildren(member, Field<DescriptorListField>(record, field), depth); break;
            case RecordFieldKind::Ptr: s = CopyChild(member, Field<DescriptorRecord*>(record, field), field, depth); break;
            // An embedded record lies inside its parent, so its address is passed and is not null.
            // It must therefore have a valid header and a class within the field's range, even if
            // the caller put nothing else in it.
            case RecordFieldKind::Embed: s = CopyChild(member, &Field<DescriptorRecord>(record, field), field, depth); break;
            default: s = CopyScalar(object, member, record, field); break;
        }
        if (Failed(s)) return s;
    }
    return status::kOk;
}

Status Convert(SyntaxPtr* out, const DescriptorRecord* record, int depth) {
    // Cleared before the checks, so each failure below leaves the caller with null, not an earlier
    // object.
    out->reset();
    if (!record) return status::kWrongState;
    // The outermost record has depth 0, so a chain of 33 records converts and a 34th, at depth 33,
    // is refused. Records that point back to each other end here instead of recursing without
    // limit.
    if (depth > kMaxDepth) return status::kBadArgument;
    const std::int32_t classId = RecordClassId(record);
    // Tested before the type lookup, so this class gives kNotImplemented whatever the rest of its
    // header holds.
    if (classId == kUnimplementedRecordClass) return status::kNotImplemented;
    const DescriptorClassInfo* type = FindRecordType(classId);
    // A record whose header disagrees with its type (released, or not made
    // by an initialiser) is not read.
    if (!type || record->info != type || record->byteSize != type->byteSize) return status::kBadArgument;
    // Records and syntax classes are numbered separately, so the id is translated before the
    // registry is asked; 0 means the record class has no syntax class.
    const std::int32_t syntaxClassId = SyntaxClassOfRecord(classId);
    if (syntaxClassId == 0) return status::kBadArgument;
    SyntaxPtr object = CreateDescriptorById(syntaxClassId);
    if (!object) return status::kNoMemory;
    const Status s = FillFromRecord(*object, record, *type, depth);
    if (Failed(s)) return s;
    *out = std::move(object);
    return status::kOk;
}

}  // namespace

Status ConvertRecordToSyntax(SyntaxPtr* out, const DescriptorRecord* record) {
    if (!out) return status::kWrongState;
    return Convert(out, record, 0);
}

/*
 * Creates, initialises, clones and releases records by walking a table of field entries, so no
 * record type needs code of its own. Macros build the tables at compile time, and each entry
 * carries a function giving the address of one member. Initialising zeroes a record, points info
 * at its type and then sets up the fields; cloning and releasing follow info, so a record with
 * null info has no fields to walk. Lists, integer arrays and string lists sit in reference-counted
 * bodies that a clone shares with its original, while byte strings and pointed records are
 * duplicated. An append through either record therefore shows in both.
 */
#include "od/DescriptorRecord.h"

#include <array>
#include <cstring>

#include "od/Memory.h"

namespace {

// Record nesting through pointer fields is bounded, so a record that names
// itself (or an ancestor) is refused rather than followed for ever.
constexpr int kMaxPointerDepth = 32;

// Instantiated once per member, which gives the tables a plain function pointer in place of a
// member pointer whose type would differ from field to field. The cast is unchecked, so an entry
// may only be applied to a record of its own type Rec.
template <class Rec, auto Member>
void* FieldAt(DescriptorRecord* record) {
    return &(static_cast<Rec*>(record)->*Member);
}

// The value is kept in 64 bits whatever the field's size, and WriteScalar narrows it when a record
// is initialised.
constexpr RecordField Scalar(const char* name, RecordFieldKind kind, void* (*at)(DescriptorRecord*),
                             std::uint64_t value) {
    return {name, kind, at, value, 0, 0, 0, 0, 0, 0, 0};
}
// Only integer arrays pass a width, the number of bytes per element; byte strings and string lists
// leave it 0.
constexpr RecordField Container(const char* name, RecordFieldKind kind, void* (*at)(DescriptorRecord*),
                                std::int32_t width = 0) {
    return {name, kind, at, 0, width, 0, 0, 0, 0, 0, 0};
}
// The six bounds are not used on the record itself: InitFields hands them to the list body, and
// AppendToDescriptorList checks the tag and class ranges there.
constexpr RecordField ListEntry(const char* name, void* (*at)(DescriptorRecord*), std::int32_t tagLo,
                                std::int32_t tagHi, std::int32_t minCount, std::int32_t maxCount,
                                std::int32_t classLo, std::int32_t classHi) {
    return {name, RecordFieldKind::List, at, 0, 0, tagLo, tagHi, minCount, maxCount, classLo, classHi};
}
constexpr RecordField PointerEntry(const char* name, void* (*at)(DescriptorRecord*), std::int32_t classLo,
                                   std::int32_t classHi) {
    return {name, RecordFieldKind::Ptr, at, 0, 0, 0, 0, 0, 0, classLo, classHi};
}
// An embedded record has one fixed class, so both ends of the class range hold it; InitFields
// reads classLo to know what to initialise.
constexpr RecordField EmbedEntry(const char* name, void* (*at)(DescriptorRecord*), std::int32_t classId) {
    return {name, RecordFieldKind::Embed, at, 0, 0, 0, 0, 0, 0, classId, classId};
}

// Strips the parentheses from a grouped argument. A pointer field given (5, 6) has OD_UNPACK (5,
// 6) in its entry, which expands to 5, 6 and so fills two parameters of PointerEntry.
#define OD_UNPACK(...) __VA_ARGS__
#define OD_ENTRY_U8(n, at, arg) Scalar(n, RecordFieldKind::U8, at, arg)
#define OD_ENTRY_U16(n, at, arg) Scalar(n, RecordFieldKind::U16, at, arg)
#define OD_ENTRY_U32(n, at, arg) Scalar(n, RecordFieldKind::U32, at, arg)
#define OD_ENTRY_U64(n, at, arg) Scalar(n, RecordFieldKind::U64, at, arg)
#define OD_ENTRY_F32(n, at, arg) Scalar(n, RecordFieldKind::F32, at, arg)
#define OD_ENTRY_F64(n, at, arg) Scalar(n, RecordFieldKind::F64, at, arg)
#define OD_ENTRY_Bytes(n, at, arg) Container(n, RecordFieldKind::Bytes, at)
#define OD_ENTRY_Ints(n, at, arg) Container(n, RecordFieldKind::Ints, at, arg)
#define OD_ENTRY_Strings(n, at, arg) Container(n, RecordFieldKind::Strings, at)
#define OD_ENTRY_List(n, at, arg) ListEntry(n, at, OD_UNPACK arg)
#define OD_ENTRY_Ptr(n, at, arg) PointerEntry(n, at, OD_UNPACK arg)
#define OD_ENTRY_Embed(n, at, arg) EmbedEntry(n, at, arg##Record::kClassId)
// The kind is pasted onto OD_ENTRY_ to choose the macro that builds the entry. The accessor is
// wrapped in parentheses because the comma between its template arguments would otherwise split it
// into two macro arguments. Rec must name the record type wherever this expands.
#define OD_FIELD_ENTRY(kind, name, arg) OD_ENTRY_##kind(#name, (&FieldAt<Rec, &Rec::name>), arg),

template <class Rec>
struct RecordFields;
// Defines one specialisation per record type, holding its field table. The Rec alias is what
// OD_FIELD_ENTRY refers to, so it has to come before the array.
#define OD_RECORD_FIELDS(id, cls, tag)                                           \
    template <>                                                                  \
    struct RecordFields<cls##Record> {                                           \
        using Rec = cls##Record;                                                 \
        static constexpr RecordField fields[] = {OD_FIELDS_##cls(OD_FIELD_ENTRY)}; \
    };
OD_RECORD_TYPES(OD_RECORD_FIELDS)
#undef OD_RECORD_FIELDS

#define OD_RECORD_INFO(id, cls, tag) \
    DescriptorClassInfo{id, #cls, tag, sizeof(cls##Record), RecordFields<cls##Record>::fields},
constexpr DescriptorClassInfo kRecordTypes[] = {OD_RECORD_TYPES(OD_RECORD_INFO)};
#undef OD_RECORD_INFO

// Class id 36 names a record form that does not exist.
constexpr std::int32_t kUnimplementedRecordClass = 36;
// The audio configuration's sub-configurations stay their makers' to end:
// releasing the audio configuration leaves the records it points at alone.
constexpr std::int32_t kAudioSpecificConfigClass = AudioSpecificConfigRecord::kClassId;

// Asked only about records that do not own what they point at; an owning clone destroys its
// pointed records whatever its class.
bool ReleasesPointedRecords(const DescriptorClassInfo& type) { return type.classId != kAudioSpecificConfigClass; }

// Built on the first call and indexed directly by class id. Ids without a record type keep the
// null from the value-initialised array, which FindRecordType passes on as not found. Every id in
// kRecordTypes must lie between 0 and kLastRecordClassId, since the store is not range-checked.
const std::array<const DescriptorClassInfo*, kLastRecordClassId + 1>& RecordTypesById() {
    static const auto table = [] {
        std::array<const DescriptorClassInfo*, kLastRecordClassId + 1> byId{};
        for (const DescriptorClassInfo& type : kRecordTypes) byId[type.classId] = &type;
        return byId;
    }();
    return table;
}

template <class T>
T* FieldPointer(DescriptorRecord* record, const RecordField& field) {
    return static_cast<T*>(field.at(record));
}
template <class T>
const T* FieldPointer(const DescriptorRecord* record, const RecordField& field) {
    // The accessors take a non-const record, so const is cast away for the call and put back on
    // the result; nothing is written through it.
    return static_cast<const T*>(field.at(const_cast<DescriptorRecord*>(record)));
}

// Narrows the default to the field's size by keeping the low bits, so 0x1FF in a U8 field would be
// stored as 0xFF.
void WriteScalar(DescriptorRecord* record, const RecordField& field) {
    void* place = field.at(record);
    switch (field.kind) {
        case RecordFieldKind::U8: *static_cast<std::uint8_t*>(place) = static_cast<std::uint8_t>(field.defaultValue); break;
        case RecordFieldKind::U16: *static_cast<std::uint16_t*>(place) = static_cast<std::uint16_t>(field.defaultValue); break;
        case RecordFieldKind::U32: *static_cast<std::uint32_t*>(place) = static_cast<std::uint32_t>(field.defaultValue); break;
        case RecordFieldKind::U64: *static_cast<std::uint64_t*>(place) = field.defaultValue; break;
        default: break;  // floats default to 0, which the zeroed record holds
    }
}

// ---- Bodies --------------------------------------------------------------------------

void ReleaseListBody(DescriptorListField* field) {
    DescriptorListBody* body = field->body;
    field->body = nullptr;
    // The field has already let go of the body, so a repeated release finds null and stops here.
    // With two holders the count falls from 2 to 1 and the elements stay; the second holder's
    // release brings it to 0 and frees them.
    if (!body || --body->refCount > 0) return;
    // The elements are the clones made by AppendToDescriptorList, so the body owns them and frees
    // their memory as well as their fields.
    for (std::int32_t i = 0; i < body->count; ++i) DestroyDescriptorRecord(body->items[i]);
    od_memory::Free(body->items);
    od_memory::Free(body);
}

void ReleaseIntegerBody(IntegerArrayField* field) {
    IntegerArrayBody* body = field->body;
    field->body = nullptr;
    if (!body || --body->refCount > 0) return;
    od_memory::Free(body->data);
    od_memory::Free(body);
}

void ReleaseStringBody(StringListField* field) {
    StringListBody* body = field->body;
    field->body = nullptr;
    if (!body || --body->refCount > 0) return;
    // The strings sit by value in the items array, so only their bytes are freed one by one; the
    // structures go with the array.
    for (std::int32_t i = 0; i < body->count; ++i) FreeByteStringField(&body->items[i]);
    od_memory::Free(body->items);
    od_memory::Free(body);
}

// Grows an array of elements to hold one more; false when memory runs out.
template <class T>
bool GrowForOne(T*& items, std::int32_t count, std::int32_t& capacity) {
    if (count < capacity) return true;
    // Capacity starts at 4 and then grows by half, giving 4, 6, 9, 13. This keeps repeated appends
    // from resizing each time.
    const std::int32_t wanted = capacity < 4 ? 4 : capacity + capacity / 2;
    void* grown = od_memory::Resize(items, static_cast<std::size_t>(wanted) * sizeof(T));
    // Items and capacity are assigned only after the resize has succeeded, so on failure the
    // caller's list still describes its old array.
    if (!grown) return false;
    items = static_cast<T*>(grown);
    capacity = wanted;
    return true;
}

void ShareBody(auto* body) {
    if (body) ++body->refCount;
}

// ---- Init, release, clone ---------------------------------------------------------

Status InitFields(DescriptorRecord* record, const DescriptorClassInfo& type) {
    // Expects a zeroed record and stops at the first failure. Fields not yet reached are still
    // null, which lets InitDescriptorRecord release a half-built record.
    for (const RecordField& field : type.fields) {
        Status s = status::kOk;
        switch (field.kind) {
            case RecordFieldKind::Ints:
                s = InitIntegerArrayField(FieldPointer<IntegerArrayField>(record, field), field.width);
                break;
            case RecordFieldKind::Strings:
                s = InitStringListField(FieldPointer<StringListField>(record, field));
                break;
            case RecordFieldKind::List:
                s = InitDescriptorList(FieldPointer<DescriptorListField>(record, field), field.tagLo, field.tagHi,
                                       field.minCount, field.maxCount, field.classLo, field.classHi);
                break;
            case RecordFieldKind::Embed:
                s = InitDescriptorRecord(FieldPointer<DescriptorRecord>(record, field), field.classLo);
                break;
            case RecordFieldKind::Bytes:
            case RecordFieldKind::Ptr:
                break;  // empty and null in the zeroed record
            default:
                WriteScalar(record, field);
                break;
        }
        if (Failed(s)) return s;
    }
    return status::kOk;
}

// Forgets everything the copied bytes share with the original, so that a
// clone that fails half-way can be released without touching the original.
void DetachFields(DescriptorRecord* record) {
    // Must run straight after the byte copy and before CopyFields. Until then the clone's pointers
    // are the original's, and InitByteStringField would free the original's bytes when it replaces
    // them.
    if (!record->info) return;
    for (const RecordField& field : record->info->fields) {
        switch (field.kind) {
            case RecordFieldKind::Bytes: *FieldPointer<ByteStringField>(record, field) = {nullptr, 0}; break;
            case RecordFieldKind::Ints: FieldPointer<IntegerArrayField>(record, field)->body = nullptr; break;
            case RecordFieldKind::Strings: FieldPointer<StringListField>(record, field)->body = nullptr; break;
            case RecordFieldKind::List: FieldPointer<DescriptorListField>(record, field)->body = nullptr; break;
            case RecordFieldKind::Ptr: *FieldPointer<DescriptorRecord*>(record, field) = nullptr; break;
            case RecordFieldKind::Embed: DetachFields(FieldPointer<DescriptorRecord>(record, field)); break;
            default: break;
        }
    }
    // The copied flags may say that the original owns its pointed records. The clone points at
    // none yet, and CopyFields sets the bit again once it has stored a copy.
    record->flags = 0;
}

Status CloneRecord(DescriptorRecord** out, const DescriptorRecord* record, int depth);

// Gives a detached clone its own byte strings and pointed records and a
// reference on every body of the original.
Status CopyFields(DescriptorRecord* clone, const DescriptorRecord* original, int depth) {
    if (!original->info) return status::kOk;
    for (const RecordField& field : original->info->fields) {
        Status s = status::kOk;
        switch (field.kind) {
            case RecordFieldKind::Bytes: {
                const ByteStringField* from = FieldPointer<ByteStringField>(original, field);
                s = InitByteStringField(FieldPointer<ByteStringField>(clone, field), from->data, from->length);
                break;
            }
            case RecordFieldKind::Ints:
                // The assignment yields the shared body, whose count is then raised for the clone.
                // Detaching left the clone's pointer null, so no reference is lost by overwriting
                // it.
                ShareBody(FieldPointer<IntegerArrayField>(clone, field)->body =
                              FieldPointer<IntegerArrayField>(original, field)->body);
                break;
            case RecordFieldKind::Strings:
                ShareBody(FieldPointer<StringListField>(clone, field)->body =
                              FieldPointer<StringListField>(original, field)->body);
                break;
            case RecordFieldKind::List:
                ShareBody(FieldPointer<DescriptorListField>(clone, field)->body =
                              FieldPointer<DescriptorListField>(original, field)->body);
                break;
            case RecordFieldKind::Ptr: {
                const DescriptorRecord* pointed = *FieldPointer<DescriptorRecord*>(original, field);
                // The clone's pointer is already null from DetachFields, so there is nothing more
                // to do.
                if (!pointed) break;
                DescriptorRecord* copy = nullptr;
                // Only a step through a pointer field raises the depth; an embedded record is
                // walked at the depth of the record that holds it.
                s = CloneRecord(&copy, pointed, depth + 1);
                if (Succeeded(s)) {
                    *FieldPointer<DescriptorRecord*>(clone, field) = copy;
                    // The copy came from the allocator and has no other holder, so this flag makes
                    // the release destroy it rather than only release its fields. For a pointer
                    // inside an embedded record the flag is set on that embedded record, which is
                    // released by its own flags.
                    clone->flags |= kRecordOwnsPointedRecords;
                }
                break;
            }
            case RecordFieldKind::Embed:
                s = CopyFields(FieldPointer<DescriptorRecord>(clone, field),
                               FieldPointer<DescriptorRecord>(original, field), depth);
                break;
            // Scalars already arrived with the byte copy in CloneRecord.
            default:
                break;
        }
        if (Failed(s)) return s;
    }
    return status::kOk;
}

Status CloneRecord(DescriptorRecord** out, const DescriptorRecord* record, int depth) {
    *out = nullptr;
    // A null record clones to null and counts as success.
    if (!record) return status::kOk;
    // The first record has depth 0, so a chain of 33 records is accepted and the 34th refused. For
    // a record pointing at itself, 33 copies are made before the refusal, and each level then
    // destroys its own on the way back.
    if (depth > kMaxPointerDepth) return status::kBadArgument;
    // The copy is sized by the record but its fields are walked by the type's table, so the two
    // sizes must agree or the walk could leave the allocated block.
    if (record->info && record->info->byteSize != record->byteSize) return status::kBadArgument;
    auto* clone = static_cast<DescriptorRecord*>(od_memory::Allocate(record->byteSize));
    if (!clone) return status::kNoMemory;
    std::memcpy(static_cast<void*>(clone), record, record->byteSize);
    DetachFields(clone);
    const Status s = CopyFields(clone, record, depth);
    if (Failed(s)) {
        // The clone holds only what CopyFields gave it, so destroying it drops those references
        // and copies and leaves the original as it was.
        DestroyDescriptorRecord(clone);
        return s;
    }
    *out = clone;
    return status::kOk;
}

}  // namespace

const DescriptorClassInfo* FindRecordType(std::int32_t classId) {
    // The id is used as an array index, so anything outside the table is turned away first. An id
    // within range may still give null.
    if (classId < 0 || classId > kLastRecordClassId) return nullptr;
    return RecordTypesById()[classId];
}

Status InitDescriptorRecord(DescriptorRecord* memory, std::int32_t classId) {
    if (!memory) return status::kWrongState;
    // Tested before the lookup so that the caller gets kNotImplemented for this id and not the
    // kBadArgument of an unknown one.
    if (classId == kUnimplementedRecordClass) return status::kNotImplemented;
    const DescriptorClassInfo* type = FindRecordType(classId);
    if (!type) return status::kBadArgument;
    // Wipes the memory without releasing anything, so a record already in use must be released
    // first or its contents leak. The memory must hold at least the type's byteSize.
    std::memset(static_cast<void*>(memory), 0, type->byteSize);
    memory->byteSize = type->byteSize;
    memory->typeCode = static_cast<std::uint32_t>(classId + kRecordTypeCodeOffset);
    // Set before the fields are filled in, because ReleaseDescriptorRecord does nothing while info
    // is null and could not undo a partial initialisation.
    memory->info = type;
    memory->tag = type->tag;
    const Status s = InitFields(memory, *type);
    if (Failed(s)) ReleaseDescriptorRecord(memory);
    return s;
}

Status CreateDescriptorRecord(DescriptorRecord** out, std::int32_t classId, std::uint8_t init) {
    if (!out) return status::kWrongState;
    *out = nullptr;
    if (classId == kUnimplementedRecordClass) return status::kNotImplemented;
    const DescriptorClassInfo* type = FindRecordType(classId);
    if (!type) return status::kBadArgument;
    auto* record = static_cast<DescriptorRecord*>(od_memory::AllocateClear(type->byteSize));
    if (!record) return status::kNoMemory;
    // With init 0 the caller gets zeroed memory whose info is null. It needs InitDescriptorRecord
    // before its lists can take elements, though it can be destroyed as it is.
    if (init) {
        const Status s = InitDescriptorRecord(record, classId);
        if (Failed(s)) {
            // InitDescriptorRecord has already released the fields on failure, so only the memory
            // is left to free.
            od_memory::Free(record);
            return s;
        }
    }
    *out = record;
    return status::kOk;
}

Status CreateDescriptorRecordDefault(DescriptorRecord** out, std::int32_t classId) {
    return CreateDescriptorRecord(out, classId, 1);
}

Status CreateDescriptorRecordById(std::int32_t classId, DescriptorRecord** out) {
    return CreateDescriptorRecordDefault(out, classId);
}

// For records whose memory came from od_memory, such as those made by create or clone. Embedded
// records and records in the caller's own storage take ReleaseDescriptorRecord, which leaves the
// memory alone.
void DestroyDescriptorRecord(DescriptorRecord* record) {
    if (!record) return;
    ReleaseDescriptorRecord(record);
    od_memory::Free(record);
}

void ReleaseDescriptorRecord(DescriptorRecord* record) {
    if (!record || !record->info) return;
    // Marked released before the fields go, so a record that names itself
    // through a pointer field stops the walk.
    const DescriptorClassInfo* type = record->info;
    // Read before the flags are cleared, since the pointer fields below depend on it.
    const bool ownsPointed = (record->flags & kRecordOwnsPointedRecords) != 0;
    record->info = nullptr;
    record->flags = 0;
    for (const RecordField& field : type->fields) {
        switch (field.kind) {
            case RecordFieldKind::Bytes: FreeByteStringField(FieldPointer<ByteStringField>(record, field)); break;
            case RecordFieldKind::Ints: ReleaseIntegerBody(FieldPointer<IntegerArrayField>(record, field)); break;
            case RecordFieldKind::Strings: ReleaseStringBody(FieldPointer<StringListField>(record, field)); break;
            case RecordFieldKind::List: ReleaseListBody(FieldPointer<DescriptorListField>(record, field)); break;
            case RecordFieldKind::Embed: ReleaseDescriptorRecord(FieldPointer<DescriptorRecord>(record, field)); break;
            case RecordFieldKind::Ptr: {
                DescriptorRecord*& pointed = *FieldPointer<DescriptorRecord*>(record, field);
                // An owning clone destroys the pointed record, memory included. Otherwise only the
                // pointed record's fields are released and its memory stays with whoever supplied
                // it, except for the audio configuration, whose pointers are neither followed nor
                // cleared.
                if (ownsPointed) {
                    DestroyDescriptorRecord(pointed);
                } else if (ReleasesPointedRecords(*type)) {
                    ReleaseDescriptorRecord(pointed);
                } else {
                    break;  // left as it is
                }
                pointed = nullptr;
                break;
            }
            default: break;
        }
    }
}

Status CloneDescriptorRecord(DescriptorRecord** out, const DescriptorRecord* record) {
    if (!out) return status::kWrongState;
    return CloneRecord(out, record, 0);
}

// ---- Byte strings -----------------------------------------------------------------------

Status InitByteStringField(ByteStringField* field, const std::uint8_t* bytes, std::int32_t n) {
    // The field must be initialised or zeroed beforehand, because its old data is freed. A length
    // of 0 is valid even with null bytes and leaves null data.
    if (!field) return status::kWrongState;
    if (n < 0 || (n > 0 && !bytes)) return status::kBadArgument;
    std::uint8_t* copy = nullptr;
    if (n > 0) {
        copy = static_cast<std::uint8_t*>(od_memory::Allocate(static_cast<std::size_t>(n)));
        if (!copy) return status::kNoMemory;
        std::memcpy(copy, bytes, static_cast<std::size_t>(n));
    }
    // The old bytes go only after the new copy is complete. A failed allocation therefore leaves
    // the field unchanged, and the source may lie within the field's own old bytes.
    od_memory::Free(field->data);
    field->data = copy;
    field->length = n;
    return status::kOk;
}

void FreeByteStringField(ByteStringField* field) {
    if (!field) return;
    od_memory::Free(field->data);
    field->data = nullptr;
    field->length = 0;
}

// ---- Descriptor lists -------------------------------------------------------------------

Status InitDescriptorList(DescriptorListField* field, std::int32_t tagLo, std::int32_t tagHi, std::int32_t minCount,
                          std::int32_t maxCount, std::int32_t classLo, std::int32_t classHi) {
    // Puts a new body with one reference in the field. A body already there is overwritten, not
    // released, so the field must be empty beforehand.
    if (!field) return status::kWrongState;
    auto* body = static_cast<DescriptorListBody*>(od_memory::AllocateClear(sizeof(DescriptorListBody)));
    if (!body) return status::kNoMemory;
    *body = {1, tagLo, tagHi, minCount, maxCount, classLo, classHi, 0, 0, nullptr};
    field->body = body;
    return status::kOk;
}

Status AppendToDescriptorList(DescriptorListField* field, const DescriptorRecord* record) {
    if (!field || !field->body || !record) return status::kWrongState;
    // A record that was never initialised or has been released has null info and cannot be added.
    if (!record->info) return status::kBadArgument;
    DescriptorListBody* body = field->body;
    const auto tag = static_cast<std::int32_t>(record->tag);
    const std::int32_t classId = RecordClassId(record);
    // Both ends of the range are allowed: with tags 5 to 7, a 7 is accepted and an 8 refused. The
    // class range below works the same way and reports the same status.
    if (tag < body->tagLo || tag > body->tagHi) return status::kTagOutOfRange;
    if (classId < body->classLo || classId > body->classHi) return status::kTagOutOfRange;
    DescriptorRecord* copy = nullptr;
    // The list stores a clone, so the caller keeps its record and must still release it.
    const Status s = CloneDescriptorRecord(&copy, record);
    if (Failed(s)) return s;
    if (!GrowForOne(body->items, body->count, body->capacity)) {
        // The clone is not in the list yet, so nothing else would free it.
        DestroyDescriptorRecord(copy);
        return status::kNoMemory;
    }
    body->items[body->count++] = copy;
    return status::kOk;
}

Status GetDescriptorListElement(const DescriptorListField* field, std::int32_t i, DescriptorRecord** out) {
    if (!out) return status::kWrongState;
    *out = nullptr;
    if (!field || !field->body) return status::kWrongState;
    if (i < 0 || i >= field->body->count) return status::kIndexPastEnd;
    *out = field->body->items[i];
    return status::kOk;
}

std::int32_t GetDescriptorListCount(const DescriptorListField* field) {
    return field && field->body ? field->body->count : 0;
}

// ---- Integer arrays ------------------------------------------------------------------------

Status InitIntegerArrayField(IntegerArrayField* field, std::int32_t width) {
    if (!field) return status::kWrongState;
    // Elements are stored in 1, 2 or 4 bytes, so each fits the 32-bit value that the append and
    // get functions exchange.
    if (width != 1 && width != 2 && width != 4) return status::kBadArgument;
    auto* body = static_cast<IntegerArrayBody*>(od_memory::AllocateClear(sizeof(IntegerArrayBody)));
    if (!body) return status::kNoMemory;
    *body = {1, 0, width, nullptr};
    field->body = body;
    return status::kOk;
}

Status AppendToIntegerArray(IntegerArrayField* field, std::uint32_t value) {
    if (!field || !field->body) return status::kWrongState;
    IntegerArrayBody* body = field->body;
    // The array is resized to the exact length on each append; unlike the lists, it keeps no spare
    // capacity.
    const std::size_t bytes = static_cast<std::size_t>(body->count + 1) * static_cast<std::size_t>(body->width);
    void* grown = od_memory::Resize(body->data, bytes);
    if (!grown) return status::kNoMemory;
    body->data = static_cast<std::uint8_t*>(grown);
    std::uint8_t* element = body->data + static_cast<std::size_t>(body->count) * static_cast<std::size_t>(body->width);
    // Stores the value with its most significant byte first, filling from the last byte backwards.
    // With width 2, 0x1234 puts 0x34 in byte 1 and then 0x12 in byte 0. With width 1 only 0x34 is
    // kept and the higher bits are dropped.
    for (std::int32_t b = body->width - 1; b >= 0; --b) {
        element[b] = static_cast<std::uint8_t>(value & 0xFF);
        value >>= 8;
    }
    // Counted only once the element is written, so a failed resize leaves the array's length as it
    // was.
    ++body->count;
    return status::kOk;
}

Status GetIntegerArrayElement(const IntegerArrayField* field, std::int32_t i, std::uint32_t* out) {
    if (!out) return status::kWrongState;
    *out = 0;
    if (!field || !field->body) return status::kWrongState;
    const IntegerArrayBody* body = field->body;
    if (i < 0 || i >= body->count) return status::kIndexPastEnd;
    const std::uint8_t* element = body->data + static_cast<std::size_t>(i) * static_cast<std::size_t>(body->width);
    std::uint32_t value = 0;
    // Reverses the storage order of AppendToIntegerArray: bytes 0x12, 0x34 give 0x12 and then 0x12
    // shifted left by 8 plus 0x34, which is 0x1234.
    for (std::int32_t b = 0; b < body->width; ++b) value = (value << 8) | element[b];
    *out = value;
    return status::kOk;
}

std::int32_t GetIntegerArrayCount(const IntegerArrayField* field) {
    // A field without a body, such as one in a released record, counts as empty.
    return field && field->body ? field->body->count : 0;
}

// ---- String lists ------------------------------------------------------------------------------

Status InitStringListField(StringListField* field) {
    // As with the other bodies, an existing one is overwritten without being released.
    if (!field) return status::kWrongState;
    auto* body = static_cast<StringListBody*>(od_memory::AllocateClear(sizeof(StringListBody)));
    if (!body) return status::kNoMemory;
    *body = {1, 0, 0, nullptr};
    field->body = body;
    return status::kOk;
}

Status AppendToStringList(StringListField* field, const std::uint8_t* bytes, std::int32_t n) {
    if (!field || !field->body) return status::kWrongState;
    StringListBody* body = field->body;
    // Starts out null because InitByteStringField frees whatever data the field already holds.
    ByteStringField copy{nullptr, 0};
    const Status s = InitByteStringField(&copy, bytes, n);
    if (Failed(s)) return s;
    if (!GrowForOne(body->items, body->count, body->capacity)) {
        FreeByteStringField(&copy);
        return status::kNoMemory;
    }
    // Copying the structure hands its bytes to the list, so the local copy must not be freed after
    // this.
    body->items[body->count++] = copy;
    return status::kOk;
}

Status GetStringListElement(const StringListField* field, std::int32_t i, const ByteStringField** out) {
    if (!out) return status::kWrongState;
    *out = nullptr;
    if (!field || !field->body) return status::kWrongState;
    if (i < 0 || i >= field->body->count) return status::kIndexPastEnd;
    *out = &field->body->items[i];
    // The result points into the items array, so a later append that grows the array can leave it
    // dangling. The bytes stay the list's own.
    return status::kOk;
}

std::int32_t GetStringListCount(const StringListField* field) {
    return field && field->body ? field->body->count : 0;
}

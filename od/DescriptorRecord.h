// Descriptor records: the plain data form of the MPEG-4 Systems descriptors
// and object-descriptor commands (ISO/IEC 14496-1). A caller initialises a
// record by class id (or a typed one with its Init...Record function), fills
// its fields directly, appends children with AppendToDescriptorList (which
// stores copies) and byte strings with InitByteStringField, hands it to the
// serializer, and ends it with ReleaseDescriptorRecord.
//
//   ObjectDescriptorRecord od;
//   InitObjectDescriptorRecord(&od);
//   od.ObjectDescriptorID = 5;
//   AppendToDescriptorList(&od.esDescr, &esRecord);
//   AppendToDescriptorList(&update.OD, &od);
//   ReleaseDescriptorRecord(&od);
//
// Every record type is one line of OD_RECORD_TYPES with its fields in
// OD_FIELDS_<class>; the structures, their initialisers and the field table
// that initialising, cloning, releasing and converting walk all come from them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "FrameworkAPI/Status.h"

struct DescriptorClassInfo;

// The header every record type begins with.
struct DescriptorRecord {
    std::uint32_t byteSize;  // size of the record type's structure
    std::uint32_t typeCode;  // class id + 4
    const DescriptorClassInfo* info;  // the record type; null once released
    std::uint32_t flags;     // kRecordOwnsPointedRecords
    std::uint32_t tag;       // ISO/IEC 14496-1 descriptor or command tag
};

// Set in a clone: the records its pointer fields name are its own copies and
// go with it. Records a caller points at stay the caller's memory.
inline constexpr std::uint32_t kRecordOwnsPointedRecords = 1u;

inline constexpr std::int32_t kRecordTypeCodeOffset = 4;

// ---- Field containers -----------------------------------------------------------

// A byte string owned by its field (data null when empty).
struct ByteStringField {
    std::uint8_t* data;
    std::int32_t length;
};

// Children of a record: a list owns copies of the records appended to it.
// Bodies are shared by reference count between a record and its clones.
struct DescriptorListBody {
    std::int32_t refCount;
    std::int32_t tagLo, tagHi;      // accepted tags
    std::int32_t minCount, maxCount;  // checked when coding, not when appending
    std::int32_t classLo, classHi;  // accepted record classes (ids)
    std::int32_t count, capacity;
    DescriptorRecord** items;
};
struct DescriptorListField {
    DescriptorListBody* body;
};

// Integers of 1, 2 or 4 bytes each, stored big-endian.
struct IntegerArrayBody {
    std::int32_t refCount;
    std::int32_t count;
    std::int32_t width;
    std::uint8_t* data;
};
struct IntegerArrayField {
    IntegerArrayBody* body;
};

struct StringListBody {
    std::int32_t refCount;
    std::int32_t count, capacity;
    ByteStringField* items;
};
struct StringListField {
    StringListBody* body;
};

// ---- The record types -------------------------------------------------------------
// T(class id, class, tag). Embedded record types come before the types that
// embed them (DecoderConfigDescriptor and SLConfigDescriptor before
// ES_Descriptor). Ids 5, 36 and 38 have no record type.
#define OD_RECORD_TYPES(T)                                     \
    T(2, ObjectDescriptorUpdate, 1)                            \
    T(3, ObjectDescriptorRemove, 2)                            \
    T(4, ES_DescriptorUpdate, 3)                               \
    T(6, IPMP_DescriptorUpdate, 5)                             \
    T(7, IPMP_DescriptorRemove, 6)                             \
    T(8, ObjectDescriptor, 1)                                  \
    T(9, InitialObjectDescriptor, 2)                           \
    T(11, DecoderConfigDescriptor, 4)                          \
    T(22, SLConfigDescriptor, 6)                               \
    T(10, ES_Descriptor, 3)                                    \
    T(12, profileLevelIndicationIndexDescriptor, 20)           \
    T(13, DecoderSpecificInfo, 5)                              \
    T(14, DecoderSpecificInfoString, 5)                        \
    T(15, BIFSConfig, 5)                                       \
    T(16, BIFSv2Config, 5)                                     \
    T(17, JPEG_DecoderConfig, 5)                               \
    T(18, AudioSpecificConfig, 5)                              \
    T(19, GeneralAudioConfig, 5)                               \
    T(20, StructuredAudioConfig, 5)                            \
    T(21, CELP_DecoderConfig, 5)                               \
    T(23, ContentIdentificationDescriptor, 7)                  \
    T(24, SupplementaryContentIdentificationDescriptor, 8)     \
    T(25, IPI_DescrPointer, 9)                                 \
    T(26, IPMP_DescriptorPointer, 10)                          \
    T(27, IPMP_Descriptor, 11)                                 \
    T(28, QoS_Descriptor, 12)                                  \
    T(29, QoS_Qualifier_MAX_DELAY, 1)                          \
    T(30, QoS_Qualifier_PREF_MAX_DELAY, 2)                     \
    T(31, QoS_Qualifier_LOSS_PROB, 3)                          \
    T(32, QoS_Qualifier_MAX_GAP_LOSS, 4)                       \
    T(33, QoS_Qualifier_MAX_AU_SIZE, 65)                       \
    T(34, QoS_Qualifier_AVG_AU_SIZE, 66)                       \
    T(35, QoS_Qualifier_MAX_AU_RATE, 67)                       \
    T(37, RegistrationDescriptor, 13)                          \
    T(39, ContentClassificationDescriptor, 64)                 \
    T(40, KeyWordDescriptor, 65)                               \
    T(41, RatingDescriptor, 66)                                \
    T(42, LanguageDescriptor, 67)                              \
    T(43, ShortTextualDescriptor, 68)                          \
    T(44, ExpandedTextualDescriptor, 69)                       \
    T(45, ContentCreatorNameDescriptor, 70)                    \
    T(46, ContentCreationDateDescriptor, 71)                   \
    T(47, OCICreatorNameDescriptor, 72)                        \
    T(48, OCICreationDateDescriptor, 73)                       \
    T(49, SmpteCameraPositionDescriptor, 74)                   \
    T(50, SegmentDescriptor, 75)                               \
    T(51, SLPacketHeader, 0)

// F(kind, name, argument), in field order. Every record starts zeroed; the
// argument of a scalar is its default.
//   U8 U16 U32 U64 F32 F64   scalar (argument: default)
//   Bytes                    byte string, empty
//   Ints                     integer array (argument: element width in bytes)
//   Strings                  string list
//   List                     children (argument: tagLo, tagHi, minCount, maxCount,
//                            and the record classes accepted, classLo, classHi)
//   Ptr                      pointer to a record, null (argument: the classes expected)
//   Embed                    an embedded record (argument: its record type)
// Each field is named after the syntax member it feeds.
#define OD_FIELDS_ObjectDescriptorUpdate(F) F(List, OD, (1, 2, 1, 255, 8, 9))
#define OD_FIELDS_ObjectDescriptorRemove(F) F(Ints, objectDescriptorId, 2)
#define OD_FIELDS_ES_DescriptorUpdate(F) \
    F(U16, objectDescriptorId, 1)        \
    F(List, esDescr, (3, 3, 1, 255, 10, 10))
#define OD_FIELDS_IPMP_DescriptorUpdate(F) F(List, d, (11, 11, 1, 255, 27, 27))
#define OD_FIELDS_IPMP_DescriptorRemove(F) F(Ints, IPMP_DescriptorID, 1)
#define OD_FIELDS_ObjectDescriptor(F)                \
    F(U16, ObjectDescriptorID, 1)                    \
    F(U32, URL_Flag, 0)                              \
    F(Bytes, URLstring, 0)                           \
    F(List, esDescr, (3, 3, 1, 255, 10, 10))         \
    F(List, ociDescr, (64, 95, 0, 255, 39, 50))      \
    F(List, ipmpDescrPtr, (10, 10, 0, 255, 26, 26))  \
    F(List, extDescr, (128, 254, 0, 255, 0, -1))
#define OD_FIELDS_InitialObjectDescriptor(F)   \
    OD_FIELDS_ObjectDescriptor(F)              \
    F(U32, includeInlineProfilesFlag, 1)       \
    F(U8, ODProfileLevelIndication, 0xFE)      \
    F(U8, sceneProfileLevelIndication, 0xFE)   \
    F(U8, audioProfileLevelIndication, 0xFE)   \
    F(U8, visualProfileLevelIndication, 0xFE)  \
    F(U8, graphicsProfileLevelIndication, 0xFE)
#define OD_FIELDS_ES_Descriptor(F)                    \
    F(U16, ES_ID, 1)                                  \
    F(U32, streamDependenceFlag, 0)                   \
    F(U32, URL_Flag, 0)                               \
    F(U32, OCRstreamFlag, 0)                          \
    F(U8, streamPriority, 1)                          \
    F(U16, dependsOn_ES_ID, 0)                        \
    F(Bytes, URLstring, 0)                            \
    F(U16, OCR_ES_Id, 0)                              \
    F(Embed, decConfigDescr, DecoderConfigDescriptor) \
    F(Embed, slConfigDescr, SLConfigDescriptor)       \
    F(Ptr, ipiPtr, (25, 25))                          \
    F(List, ipIDS, (7, 8, 0, 255, 23, 24))            \
    F(List, ipmpDescrPtr, (10, 10, 0, 255, 26, 26))   \
    F(List, langDescr, (67, 67, 0, 255, 42, 42))      \
    F(Ptr, qosDescr, (28, 28))                        \
    F(Ptr, regDescr, (37, 37))                        \
    F(List, extDescr, (128, 254, 0, 255, 0, -1))
#define OD_FIELDS_DecoderConfigDescriptor(F) \
    F(U8, objectTypeIndication, 0)           \
    F(U8, streamType, 0)                     \
    F(U32, upStream, 0)                      \
    F(U32, bufferSizeDB, 4096)               \
    F(U32, maxBitrate, 0)                    \
    F(U32, avgBitrate, 0)                    \
    F(Ptr, decSpecificInfo, (13, 21))        \
    F(List, profileLevelIndicationIndexDescr, (20, 20, 0, 255, 12, 12))
#define OD_FIELDS_profileLevelIndicationIndexDescriptor(F) F(U8, profileLevelIndicationIndex, 0)
#define OD_FIELDS_DecoderSpecificInfo(F) F(Bytes, info, 0)
#define OD_FIELDS_DecoderSpecificInfoString(F) F(Bytes, info, 0)
#define OD_FIELDS_BIFSConfig(F)     \
    F(Bytes, info, 0)               \
    F(U32, use3DMeshCoding, 0)      \
    F(U32, usePredictiveMFField, 0) \
    F(U8, nodeIDbits, 0)            \
    F(U8, routeIDbits, 0)           \
    F(U8, protoIDbits, 0)           \
    F(U32, isCommandStream, 0)      \
    F(U32, pixelMetric, 0)          \
    F(U32, hasSize, 0)              \
    F(U16, pixelWidth, 0)           \
    F(U16, pixelHeight, 0)          \
    F(U32, randomAccess, 0)         \
    F(Bytes, animMask, 0)
#define OD_FIELDS_BIFSv2Config(F) OD_FIELDS_BIFSConfig(F)
#define OD_FIELDS_JPEG_DecoderConfig(F) \
    F(Bytes, info, 0)                   \
    F(U16, headerLength, 0)             \
    F(U16, Xdensity, 0)                 \
    F(U16, Ydensity, 0)                 \
    F(U8, numComponents, 0)
#define OD_FIELDS_AudioSpecificConfig(F)   \
    F(Bytes, info, 0)                      \
    F(U8, audioObjectType, 0)              \
    F(U8, samplingFrequencyIndex, 0)       \
    F(U32, samplingFrequency, 0)           \
    F(U8, channelConfiguration, 0)         \
    F(Ptr, GASpecificConfig, (19, 19))     \
    F(Ptr, SASpecificConfig, (20, 20))     \
    F(Ptr, CELPSpecificConfig, (21, 21))
#define OD_FIELDS_GeneralAudioConfig(F) \
    F(Bytes, info, 0)                   \
    F(U32, frameLengthFlag, 0)          \
    F(U32, dependsOnCoreCoder, 0)       \
    F(U16, coreCoderDelay, 0)           \
    F(U32, extensionFlag, 0)
#define OD_FIELDS_StructuredAudioConfig(F) F(Bytes, info, 0)
#define OD_FIELDS_CELP_DecoderConfig(F) F(Bytes, info, 0)
#define OD_FIELDS_SLConfigDescriptor(F)      \
    F(U8, predefined, 2)                     \
    F(U32, useAccessUnitStartFlag, 0)        \
    F(U32, useAccessUnitEndFlag, 0)          \
    F(U32, useRandomAccessPointFlag, 0)      \
    F(U32, hasRandomAccessUnitsOnlyFlag, 0)  \
    F(U32, usePaddingFlag, 0)                \
    F(U32, useTimeStampsFlag, 0)             \
    F(U32, useIdleFlag, 0)                   \
    F(U32, durationFlag, 0)                  \
    F(U32, timeStampResolution, 0)           \
    F(U32, OCRResolution, 0)                 \
    F(U8, timeStampLength, 0)                \
    F(U8, OCRLength, 0)                      \
    F(U8, AU_Length, 0)                      \
    F(U8, instantBitrateLength, 0)           \
    F(U8, degradationPriorityLength, 0)      \
    F(U8, AU_seqNumLength, 0)                \
    F(U8, packetSeqNumLength, 0)             \
    F(U32, timeScale, 0)                     \
    F(U16, accessUnitDuration, 0)            \
    F(U16, compositionUnitDuration, 0)       \
    F(U64, startDecodingTimeStamp, 0)        \
    F(U64, startCompositionTimeStamp, 0)
#define OD_FIELDS_ContentIdentificationDescriptor(F) \
    F(U16, compatibility, 2)                         \
    F(U32, contentTypeFlag, 0)                       \
    F(U32, contentIdentifierFlag, 0)                 \
    F(U32, protectedContent, 0)                      \
    F(U32, contentType, 0)                           \
    F(U32, contentIdentifierType, 0)                 \
    F(Bytes, contentIdentifier, 0)
// "und": the ISO 639-2 code for an undetermined language, in the 24 bits coded.
#define OD_FIELDS_SupplementaryContentIdentificationDescriptor(F) \
    F(U32, languageCode, 0x756E64)                                \
    F(Bytes, supplContentIdentifierTitle, 0)                      \
    F(Bytes, supplContentIdentifierValue, 0)
#define OD_FIELDS_IPI_DescrPointer(F) F(U16, IPI_ES_Id, 0)
#define OD_FIELDS_IPMP_DescriptorPointer(F) F(U8, IPMP_DescriptorID, 0)
#define OD_FIELDS_IPMP_Descriptor(F) \
    F(U8, IPMP_DescriptorID, 0)      \
    F(U16, IPMPS_Type, 0)            \
    F(Bytes, URLString, 0)           \
    F(Bytes, IPMP_data, 0)
#define OD_FIELDS_QoS_Descriptor(F) \
    F(U8, predefined, 0)            \
    F(List, qualifiers, (1, 255, 0, 512, 29, 35))
#define OD_FIELDS_QoS_Qualifier_MAX_DELAY(F) F(U32, MAX_DELAY, 0)
#define OD_FIELDS_QoS_Qualifier_PREF_MAX_DELAY(F) F(U32, PREF_MAX_DELAY, 0)
#define OD_FIELDS_QoS_Qualifier_LOSS_PROB(F) F(F32, LOSS_PROB, 0)
#define OD_FIELDS_QoS_Qualifier_MAX_GAP_LOSS(F) F(U32, MAX_GAP_LOSS, 0)
#define OD_FIELDS_QoS_Qualifier_MAX_AU_SIZE(F) F(U32, MAX_AU_SIZE, 512)
#define OD_FIELDS_QoS_Qualifier_AVG_AU_SIZE(F) F(U32, AVG_AU_SIZE, 512)
#define OD_FIELDS_QoS_Qualifier_MAX_AU_RATE(F) F(U32, MAX_AU_RATE, 0)
#define OD_FIELDS_RegistrationDescriptor(F) \
    F(U32, formatIdentifier, 0)             \
    F(Bytes, additionalIdentificationInfo, 0)
#define OD_FIELDS_ContentClassificationDescriptor(F) \
    F(U32, classificationEntity, 0)                  \
    F(U16, classificationTable, 0)                   \
    F(Bytes, contentClassificationData, 0)
#define OD_FIELDS_KeyWordDescriptor(F) \
    F(U32, languageCode, 0)            \
    F(U32, isUTF8_string, 1)           \
    F(U32, keyWordCount, 0)            \
    F(Strings, keyWord, 0)
#define OD_FIELDS_RatingDescriptor(F) \
    F(U32, ratingEntity, 0)           \
    F(U16, ratingCriteria, 0)         \
    F(Bytes, ratingInfo, 0)
#define OD_FIELDS_LanguageDescriptor(F) F(U32, languageCode, 0)
#define OD_FIELDS_ShortTextualDescriptor(F) \
    F(U32, languageCode, 0)                 \
    F(U32, isUTF8_string, 0)                \
    F(Bytes, eventName, 0)                  \
    F(Bytes, eventText, 0)
#define OD_FIELDS_ExpandedTextualDescriptor(F) \
    F(U32, languageCode, 0)                    \
    F(U32, isUTF8_string, 1)                   \
    F(U32, itemCount, 0)                       \
    F(Strings, itemDescription, 0)             \
    F(Strings, itemText, 0)                    \
    F(Bytes, nonItemText, 0)
#define OD_FIELDS_ContentCreatorNameDescriptor(F) \
    F(U8, contentCreatorCount, 0)                 \
    F(U32, languageCode, 0)                       \
    F(U32, isUTF8_string, 1)                      \
    F(Strings, contentCreatorName, 0)
#define OD_FIELDS_ContentCreationDateDescriptor(F) F(U64, contentCreationDate, 0)
#define OD_FIELDS_OCICreatorNameDescriptor(F) \
    F(U8, OCICreatorCount, 0)                 \
    F(U32, languageCode, 0)                   \
    F(U32, isUTF8_string, 1)                  \
    F(Strings, OCICreatorName, 0)
#define OD_FIELDS_OCICreationDateDescriptor(F) F(U64, OCICreationDate, 0)
#define OD_FIELDS_SmpteCameraPositionDescriptor(F) \
    F(U8, cameraID, 0)                             \
    F(U8, parameterCount, 0)                       \
    F(Ints, parameterID, 1)                        \
    F(Ints, parameter, 4)
#define OD_FIELDS_SegmentDescriptor(F) \
    F(F64, start, 0)                   \
    F(F64, duration, 0)                \
    F(Bytes, segmentName, 0)
// The fields of an SL packet header (no syntax class codes it).
#define OD_FIELDS_SLPacketHeader(F)      \
    F(U32, accessUnitStartFlag, 0)       \
    F(U32, accessUnitEndFlag, 0)         \
    F(U32, OCRflag, 0)                   \
    F(U32, idleFlag, 0)                  \
    F(U32, paddingFlag, 0)               \
    F(U32, paddingBits, 0)               \
    F(U32, packetSequenceNumber, 0)      \
    F(U32, DegPrioflag, 0)               \
    F(U32, degradationPriority, 0)       \
    F(U64, objectClockReference, 0)      \
    F(U32, randomAccessPointFlag, 0)     \
    F(U32, AU_sequenceNumber, 0)         \
    F(U32, decodingTimeStampFlag, 0)     \
    F(U32, compositionTimeStampFlag, 0)  \
    F(U32, instantBitrateFlag, 0)        \
    F(U64, decodingTimeStamp, 0)         \
    F(U64, compositionTimeStamp, 0)      \
    F(U32, accessUnitLength, 0)          \
    F(U32, instantBitrate, 0)

// Field declarations by kind.
#define OD_RECORD_DECL_U8(name, arg) std::uint8_t name;
#define OD_RECORD_DECL_U16(name, arg) std::uint16_t name;
#define OD_RECORD_DECL_U32(name, arg) std::uint32_t name;
#define OD_RECORD_DECL_U64(name, arg) std::uint64_t name;
#define OD_RECORD_DECL_F32(name, arg) float name;
#define OD_RECORD_DECL_F64(name, arg) double name;
#define OD_RECORD_DECL_Bytes(name, arg) ByteStringField name;
#define OD_RECORD_DECL_Ints(name, arg) IntegerArrayField name;
#define OD_RECORD_DECL_Strings(name, arg) StringListField name;
#define OD_RECORD_DECL_List(name, arg) DescriptorListField name;
#define OD_RECORD_DECL_Ptr(name, arg) DescriptorRecord* name;
#define OD_RECORD_DECL_Embed(name, arg) arg##Record name;
#define OD_RECORD_FIELD_DECL(kind, name, arg) OD_RECORD_DECL_##kind(name, arg)

#define OD_RECORD_STRUCT(id, cls, tag)                                  \
    struct cls##Record : DescriptorRecord {                             \
        static constexpr std::int32_t kClassId = id;                    \
        static constexpr std::uint32_t kTag = tag;                      \
        OD_FIELDS_##cls(OD_RECORD_FIELD_DECL)                           \
    };
OD_RECORD_TYPES(OD_RECORD_STRUCT)
#undef OD_RECORD_STRUCT
#undef OD_RECORD_FIELD_DECL
#undef OD_RECORD_DECL_U8
#undef OD_RECORD_DECL_U16
#undef OD_RECORD_DECL_U32
#undef OD_RECORD_DECL_U64
#undef OD_RECORD_DECL_F32
#undef OD_RECORD_DECL_F64
#undef OD_RECORD_DECL_Bytes
#undef OD_RECORD_DECL_Ints
#undef OD_RECORD_DECL_Strings
#undef OD_RECORD_DECL_List
#undef OD_RECORD_DECL_Ptr
#undef OD_RECORD_DECL_Embed

// ---- The record type table ----------------------------------------------------------

enum class RecordFieldKind : std::uint8_t { U8, U16, U32, U64, F32, F64, Bytes, Ints, Strings, List, Ptr, Embed };

struct RecordField {
    const char* name;
    RecordFieldKind kind;
    void* (*at)(DescriptorRecord* record);  // the field inside a record of its type
    std::uint64_t defaultValue;             // scalars
    std::int32_t width;                     // Ints: element width in bytes
    std::int32_t tagLo, tagHi, minCount, maxCount;  // List
    std::int32_t classLo, classHi;          // List, Ptr: accepted classes; Embed: its class
};

// One per record type, shared by every record of the type.
struct DescriptorClassInfo {
    std::int32_t classId;
    const char* name;
    std::uint32_t tag;
    std::uint32_t byteSize;
    std::span<const RecordField> fields;
};

// Class ids 0 .. kLastRecordClassId name record types where the table has one.
#define OD_RECORD_ID(id, cls, tag) id,
inline constexpr std::int32_t kLastRecordClassId = std::max({OD_RECORD_TYPES(OD_RECORD_ID)});
#undef OD_RECORD_ID
// The record type of a class id, or null.
const DescriptorClassInfo* FindRecordType(std::int32_t classId);
// The class id of a record (type code - 4).
inline std::int32_t RecordClassId(const DescriptorRecord* record) {
    return static_cast<std::int32_t>(record->typeCode) - kRecordTypeCodeOffset;
}

// ---- Operations --------------------------------------------------------------------------

// A new record of the class in the engine library's memory, initialised when
// init is nonzero (zeroed otherwise). *out = null first. 0x8805 for a class id
// without a record type, 0x8815 for 36, 0x8008. The caller ends it with
// DestroyDescriptorRecord (or ReleaseDescriptorRecord, then os_mem_Free).
Status CreateDescriptorRecord(DescriptorRecord** out, std::int32_t classId, std::uint8_t init);
Status CreateDescriptorRecordDefault(DescriptorRecord** out, std::int32_t classId);
Status CreateDescriptorRecordById(std::int32_t classId, DescriptorRecord** out);
// ReleaseDescriptorRecord and the memory freed; null allowed.
void DestroyDescriptorRecord(DescriptorRecord* record);

// Makes memory of the record type's size (which the caller provides) a valid
// record of the class: zeroed, header, defaults, containers. 0x8805 for an
// unknown class, 0x8008 (what was made so far is released again).
Status InitDescriptorRecord(DescriptorRecord* memory, std::int32_t classId);

// Typed initialisers: InitObjectDescriptorUpdateRecord(ObjectDescriptorUpdateRecord*),
// InitObjectDescriptorRecord, InitES_DescriptorRecord, InitBIFSConfigRecord, ...
#define OD_RECORD_INIT_DECL(id, cls, tag) \
    inline Status Init##cls##Record(cls##Record* memory) { return InitDescriptorRecord(memory, id); }
OD_RECORD_TYPES(OD_RECORD_INIT_DECL)
#undef OD_RECORD_INIT_DECL
inline Status InitESDescriptorRecord(ES_DescriptorRecord* memory) { return InitES_DescriptorRecord(memory); }

// Frees what the record holds: byte strings, its references on list, array
// and string-list bodies (a body's last reference destroys the children it
// owns), embedded records, and the records its pointer fields name (their
// contents; their memory too when the record owns them). An audio
// configuration leaves the sub-configurations a caller pointed it at alone.
// The record's own memory stays with its owner. A released record (or null)
// is left alone, so releasing twice is harmless.
void ReleaseDescriptorRecord(DescriptorRecord* record);

// A copy in new memory that can be released independently of the original:
// byte strings copied, list and array bodies shared, pointed records copied
// (owned by the clone). *out = null for a null record; 0x8008.
Status CloneDescriptorRecord(DescriptorRecord** out, const DescriptorRecord* record);

// Byte strings: a copy of n bytes (n = 0: empty); the old bytes are freed.
// 0x8805 for n < 0 or null bytes with n > 0, 0x8008.
Status InitByteStringField(ByteStringField* field, const std::uint8_t* bytes, std::int32_t n);
void FreeByteStringField(ByteStringField* field);

// Lists. The new body replaces none: use on zeroed or released fields.
Status InitDescriptorList(DescriptorListField* field, std::int32_t tagLo, std::int32_t tagHi, std::int32_t minCount,
                          std::int32_t maxCount, std::int32_t classLo, std::int32_t classHi);
// Appends a copy of record; the caller keeps its own. 0x881C when the record's
// tag is outside the list's range or its class is not one the list holds,
// 0x8805 for a released record, 0x8804 without a list body, 0x8008.
Status AppendToDescriptorList(DescriptorListField* field, const DescriptorRecord* record);
Status GetDescriptorListElement(const DescriptorListField* field, std::int32_t i, DescriptorRecord** out);  // 0x881B
std::int32_t GetDescriptorListCount(const DescriptorListField* field);

// Integer arrays of width 1, 2 or 4 bytes.
Status InitIntegerArrayField(IntegerArrayField* field, std::int32_t width);
Status AppendToIntegerArray(IntegerArrayField* field, std::uint32_t value);  // low width bytes kept
Status GetIntegerArrayElement(const IntegerArrayField* field, std::int32_t i, std::uint32_t* out);  // 0x881B
std::int32_t GetIntegerArrayCount(const IntegerArrayField* field);

// String lists.
Status InitStringListField(StringListField* field);
Status AppendToStringList(StringListField* field, const std::uint8_t* bytes, std::int32_t n);
Status GetStringListElement(const StringListField* field, std::int32_t i, const ByteStringField** out);  // 0x881B
std::int32_t GetStringListCount(const StringListField* field);

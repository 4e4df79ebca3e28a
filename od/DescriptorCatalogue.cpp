/*
 * Describes the syntax of the MPEG-4 object descriptor classes as constant tables and creates
 * descriptors from them by tag or name. The small builder functions make member entries, the
 * member tables list them in coding order, and kCatalogue ties a class id to its name, tag and
 * table. Element types say which classes a nested member may hold. A static_assert checks the
 * tables while compiling, so the lookups can index by class id without checking the rows again.
 * Object creation itself is left to the descriptor registry.
 */
#include "od/DescriptorCatalogue.h"

#include <array>

#include "od/CompareNoCase.h"
#include "od/DescriptorRegistry.h"

namespace {

// ---- Member notation ------------------------------------------------------------------

constexpr MemberTableEntry Bits(const char* name, std::uint8_t bits, std::uint64_t value = 0) {
    // A width of 0 is allowed: it serves Align, members that take their width from another member,
    // and values that code nothing. For reserved fields the value is all ones, such as 31 for 5
    // bits.
    MemberTableEntry e;
    e.name = name;
    e.kind = MemberKind::Bits;
    e.bits = bits;
    e.defaultValue = value;
    return e;
}
// Used where a field has to start on a byte boundary after a few odd bits, as with the counts that
// follow a 1-bit flag.
constexpr MemberTableEntry AlignedBits(const char* name, std::uint8_t bits) {
    MemberTableEntry e = Bits(name, bits);
    e.byteAligned = true;
    return e;
}
// Zero bits to the next byte boundary.
constexpr MemberTableEntry Align() { return AlignedBits(nullptr, 0); }
constexpr MemberTableEntry Float(const char* name) {
    MemberTableEntry e;
    e.name = name;
    e.kind = MemberKind::Float;
    e.bits = 32;
    return e;
}
constexpr MemberTableEntry Double(const char* name) {
    MemberTableEntry e;
    e.name = name;
    e.kind = MemberKind::Double;
    e.bits = 64;
    return e;
}
// A list of numbers, where bits is the width of one element and not of the whole list.
// TableIsSound accepts widths from 1 to 32.
constexpr MemberTableEntry Integers(const char* name, std::uint8_t elementBits) {
    MemberTableEntry e;
    e.name = name;
    e.kind = MemberKind::Integers;
    e.bits = elementBits;
    return e;
}
constexpr MemberTableEntry String(const char* name) {
    MemberTableEntry e;
    e.name = name;
    e.kind = MemberKind::String;
    return e;
}
// Needs an Each call naming a count member, otherwise TableIsSound fails and the build stops.
constexpr MemberTableEntry Strings(const char* name) {
    MemberTableEntry e;
    e.name = name;
    e.kind = MemberKind::Strings;
    return e;
}
// The entry keeps the address of the element type, so that object needs static storage. The
// address of a temporary would not be a constant expression and the table would not compile.
constexpr MemberTableEntry Pointer(const char* name, const ElementType& element) {
    MemberTableEntry e;
    e.name = name;
    e.kind = MemberKind::Pointer;
    e.element = &element;
    return e;
}
// Marks a nested descriptor that has to be present; ES_Descriptor uses it for its decoder and sync
// layer configurations.
constexpr MemberTableEntry RequiredPointer(const char* name, const ElementType& element) {
    MemberTableEntry e = Pointer(name, element);
    e.required = true;
    return e;
}
constexpr MemberTableEntry Array(const char* name, const ElementType& element, std::int32_t minCount,
                                 std::int32_t maxCount) {
    MemberTableEntry e;
    e.name = name;
    e.kind = MemberKind::Array;
    e.element = &element;
    e.minCount = minCount;
    e.maxCount = maxCount;
    return e;
}

// ---- Element types ---------------------------------------------------------------------

constexpr ElementType Concrete(std::int32_t classId) { return {nullptr, 0, -1, classId, {}}; }

// The numbers passed to Concrete are class ids from kCatalogue, not tags: class 8 is
// ObjectDescriptor, whose tag is 1. A concrete type has the empty tag range 0..-1 and no class
// list, because its tag is looked up in the catalogue row.
constexpr ElementType kObjectDescriptorType = Concrete(8);
constexpr ElementType kES_DescriptorType = Concrete(10);
constexpr ElementType kDecoderConfigDescriptorType = Concrete(11);
constexpr ElementType kSLConfigDescriptorType = Concrete(22);
constexpr ElementType kIPI_DescrPointerType = Concrete(25);
constexpr ElementType kIPMP_DescriptorPointerType = Concrete(26);
constexpr ElementType kIPMP_DescriptorType = Concrete(27);
constexpr ElementType kQoS_DescriptorType = Concrete(28);
constexpr ElementType kRegistrationDescriptorType = Concrete(37);
constexpr ElementType kLanguageDescriptorType = Concrete(42);
// These three classes share tag 5 with the other decoder-specific infos, so a tag can't tell them
// apart. Naming the class id directly lets AudioSpecificConfig pick the right one from its object
// type.
constexpr ElementType kGeneralAudioConfigType = Concrete(19);
constexpr ElementType kStructuredAudioConfigType = Concrete(20);
constexpr ElementType kCELP_DecoderConfigType = Concrete(21);
constexpr ElementType kMuxInfoType = Concrete(55);
constexpr ElementType kMuxCodeSlotType = Concrete(56);
constexpr ElementType kMuxCodeTableElementType = Concrete(57);
constexpr ElementType kMuxCodeTableType = Concrete(58);

// By tag a decoder-specific info is always the plain string (first with tag 5).
constexpr std::int32_t kDecoderSpecificInfoClasses[] = {14, 15, 16, 19, 18};
// Tags 7 and 8 lead to classes 23 and 24 in this order.
constexpr std::int32_t kIP_IdentificationDataSetClasses[] = {23, 24};
// Tags repeat between groups: tag 1 belongs to ObjectDescriptorUpdate, ObjectDescriptor and
// QoS_Qualifier_MAX_DELAY. Searching a class list instead of the whole catalogue keeps a qualifier
// with tag 1 from becoming an object descriptor.
constexpr std::int32_t kQoS_QualifierClasses[] = {29, 30, 31, 32, 33, 34, 35};
// Classes 39 to 50 carry the tags 64 to 75 in the same order.
constexpr std::int32_t kOCI_DescriptorClasses[] = {39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50};

// Class id 0 marks a type that is chosen from its class list. All five classes here have tag 5, so
// those after the first are reached by name: "BIFSConfig" gives class 15, while tag 5 gives class
// 14.
constexpr ElementType kDecoderSpecificInfoType{"DecoderSpecificInfo", 5, 5, 0, kDecoderSpecificInfoClasses};
constexpr ElementType kIP_IdentificationDataSetType{"IP_IdentificationDataSet", 7, 8, 0,
                                                    kIP_IdentificationDataSetClasses};
// The accepted range is wider than the class list. Tag 5 passes ElementAcceptsTag for a qualifier,
// yet CreateElementByTag finds no class and returns null, so callers have to handle both outcomes.
// The same holds for OCI tags 76 to 95.
constexpr ElementType kQoS_QualifierType{"QoS_Qualifier", 1, 255, 0, kQoS_QualifierClasses};
constexpr ElementType kOCI_DescriptorType{"OCI_Descriptor", 64, 95, 0, kOCI_DescriptorClasses};
// No class of the library is an extension descriptor: the tags are accepted, nothing is created.
constexpr ElementType kExtensionDescriptorType{"ExtensionDescriptor", 128, 254, 0, {}};

// ---- The classes ---------------------------------------------------------------------------

constexpr MemberTableEntry kObjectDescriptorUpdate[] = {
    Array("OD", kObjectDescriptorType, 1, 255),
};
// The ids are packed at 10 bits without alignment between them, so four of them take 5 bytes.
constexpr MemberTableEntry kObjectDescriptorRemove[] = {
    Integers("objectDescriptorId", 10),
};
constexpr MemberTableEntry kES_DescriptorUpdate[] = {
    Bits("objectDescriptorId", 10),
    Array("esDescr", kES_DescriptorType, 1, 255),
};
// The 10-bit id is followed by 6 padding bits, which puts the first 16-bit ES_ID at byte 2.
// Without the Align entry the list would begin in the middle of a byte.
constexpr MemberTableEntry kES_DescriptorRemove[] = {
    Bits("objectDescriptorId", 10),
    Align(),
    Integers("ES_ID", 16),
};
constexpr MemberTableEntry kIPMP_DescriptorUpdate[] = {
    Array("d", kIPMP_DescriptorType, 1, 255),
};
constexpr MemberTableEntry kIPMP_DescriptorRemove[] = {
    Integers("IPMP_DescriptorID", 8),
};
// The first three members fill 16 bits. URL_Flag then selects one of two forms: a URL string
// alone, or the stream, OCI and IPMP descriptors in place. Extension descriptors may follow either
// form.
constexpr MemberTableEntry kObjectDescriptor[] = {
    Bits("ObjectDescriptorID", 10),
    Bits("URL_Flag", 1),
    Bits("reserved", 5, 31),
    String("URLstring").If(IfSet("URL_Flag")),
    Array("esDescr", kES_DescriptorType, 1, 255).If(IfClear("URL_Flag")),
    Array("ociDescr", kOCI_DescriptorType, 0, 255).If(IfClear("URL_Flag")),
    Array("ipmpDescrPtr", kIPMP_DescriptorPointerType, 0, 255).If(IfClear("URL_Flag")),
    Array("extDescr", kExtensionDescriptorType, 0, 255),
    String("muxScript").Never(),  // filled by text input, never coded
};
// Always in its own syntax (4 reserved bits), so the tag says how to read it.
constexpr MemberTableEntry kInitialObjectDescriptor[] = {
    Bits("ObjectDescriptorID", 10),
    Bits("URL_Flag", 1),
    Bits("includeInlineProfilesFlag", 1),
    Bits("reserved", 4, 15),
    String("URLstring").If(IfSet("URL_Flag")),
    Bits("ODProfileLevelIndication", 8).If(IfClear("URL_Flag")),
    Bits("sceneProfileLevelIndication", 8).If(IfClear("URL_Flag")),
    Bits("audioProfileLevelIndication", 8).If(IfClear("URL_Flag")),
    Bits("visualProfileLevelIndication", 8).If(IfClear("URL_Flag")),
    Bits("graphicsProfileLevelIndication", 8).If(IfClear("URL_Flag")),
    Array("esDescr", kES_DescriptorType, 1, 255).If(IfClear("URL_Flag")),
    Array("ociDescr", kOCI_DescriptorType, 0, 255).If(IfClear("URL_Flag")),
    Array("ipmpDescrPtr", kIPMP_DescriptorPointerType, 0, 255).If(IfClear("URL_Flag")),
    Array("extDescr", kExtensionDescriptorType, 0, 255),
};
// The id, three flags and the priority fill 3 bytes. The flags then decide which of the two 16-bit
// ids and the URL are present, in the order of the table. The nested descriptors come after these
// fields, so their position depends on the flags.
constexpr MemberTableEntry kES_Descriptor[] = {
    Bits("ES_ID", 16),
    Bits("streamDependenceFlag", 1),
    Bits("URL_Flag", 1),
    Bits("OCRstreamFlag", 1),
    Bits("streamPriority", 5),
    Bits("dependsOn_ES_ID", 16).If(IfSet("streamDependenceFlag")),
    String("URLstring").If(IfSet("URL_Flag")),
    Bits("OCR_ES_Id", 16).If(IfSet("OCRstreamFlag")),
    RequiredPointer("decConfigDescr", kDecoderConfigDescriptorType),
    RequiredPointer("slConfigDescr", kSLConfigDescriptorType),
    Pointer("ipiPtr", kIPI_DescrPointerType),
    Array("ipIDS", kIP_IdentificationDataSetType, 0, 255),
    Array("ipmpDescrPtr", kIPMP_DescriptorPointerType, 0, 255),
    Array("langDescr", kLanguageDescriptorType, 0, 255),
    Pointer("qosDescr", kQoS_DescriptorType),
    Pointer("regDescr", kRegistrationDescriptorType),
    Array("extDescr", kExtensionDescriptorType, 0, 255),
    Pointer("muxInfo", kMuxInfoType).Never(),  // filled by text input, never coded
    Pointer("muxCodeTable", kMuxCodeTableType).Never(),
};
// The fixed fields add up to 104 bits, so the optional decoder-specific info starts 13 bytes into
// the body.
constexpr MemberTableEntry kDecoderConfigDescriptor[] = {
    Bits("objectTypeIndication", 8),
    Bits("streamType", 6),
    Bits("upStream", 1),
    Bits("reserved", 1, 1),
    Bits("bufferSizeDB", 24),
    Bits("maxBitrate", 32),
    Bits("avgBitrate", 32),
    Pointer("decSpecificInfo", kDecoderSpecificInfoType),
};
constexpr MemberTableEntry kProfileLevelIndicationIndexDescriptor[] = {
    Bits("profileLevelIndicationIndex", 8),
};
// Shared by DecoderSpecificInfoString, StructuredAudioConfig and CELP_DecoderConfig, which hold
// plain bytes; a change here changes the syntax of all three.
constexpr MemberTableEntry kInfoBytes[] = {
    Integers("info", 8),
};
// isCommandStream splits the layout in two. A command stream without a size takes 13 bits, and
// with a size 45. The pixel sizes test both flags because hasSize itself is absent from the other
// form and its stored value then means nothing.
constexpr MemberTableEntry kBIFSConfig[] = {
    Bits("nodeIDbits", 5),
    Bits("routeIDbits", 5),
    Bits("isCommandStream", 1),
    Bits("pixelMetric", 1).If(IfSet("isCommandStream")),
    Bits("hasSize", 1).If(IfSet("isCommandStream")),
    Bits("pixelWidth", 16).If(IfSet("isCommandStream")).If(IfSet("hasSize")),
    Bits("pixelHeight", 16).If(IfSet("isCommandStream")).If(IfSet("hasSize")),
    Bits("randomAccess", 1).If(IfClear("isCommandStream")),
    Integers("animMask", 8).If(IfClear("isCommandStream")),
};
// Same split as in BIFSConfig, with two leading flags and protoIDbits added, so a command stream
// without a size takes 20 bits. The changed bit positions are why the two versions can't share a
// table.
constexpr MemberTableEntry kBIFSv2Config[] = {
    Bits("use3DMeshCoding", 1),
    Bits("usePredictiveMFField", 1),
    Bits("nodeIDbits", 5),
    Bits("routeIDbits", 5),
    Bits("protoIDbits", 5),
    Bits("isCommandStream", 1),
    Bits("pixelMetric", 1).If(IfSet("isCommandStream")),
    Bits("hasSize", 1).If(IfSet("isCommandStream")),
    Bits("pixelWidth", 16).If(IfSet("isCommandStream")).If(IfSet("hasSize")),
    Bits("pixelHeight", 16).If(IfSet("isCommandStream")).If(IfSet("hasSize")),
    Bits("randomAccess", 1).If(IfClear("isCommandStream")),
    Integers("animMask", 8).If(IfClear("isCommandStream")),
};
constexpr MemberTableEntry kJPEG_DecoderConfig[] = {
    Bits("headerLength", 16),
    Bits("Xdensity", 16),
    Bits("Ydensity", 16),
    Bits("numComponents", 8),
};
// The sub-configuration is a nested descriptor (tag 5) chosen by the object type.
constexpr MemberTableEntry kAudioSpecificConfig[] = {
    Bits("audioObjectType", 5),
    Bits("samplingFrequencyIndex", 4),
    Bits("samplingFrequency", 24).If(IfOneOf("samplingFrequencyIndex", {15})),
    Bits("channelConfiguration", 4),
    Pointer("GASpecificConfig", kGeneralAudioConfigType).If(IfOneOf("audioObjectType", {1, 2, 3, 4, 6, 7})),
    Pointer("SASpecificConfig", kStructuredAudioConfigType).If(IfOneOf("audioObjectType", {13, 14, 15})),
    Pointer("CELPSpecificConfig", kCELP_DecoderConfigType).If(IfOneOf("audioObjectType", {8})),
};
// Takes 3 bits, or 17 when dependsOnCoreCoder brings in the 14-bit delay. The delay sits before
// extensionFlag, so that flag moves with it.
constexpr MemberTableEntry kGeneralAudioConfig[] = {
    Bits("frameLengthFlag", 1),
    Bits("dependsOnCoreCoder", 1),
    Bits("coreCoderDelay", 14).If(IfSet("dependsOnCoreCoder")),
    Bits("extensionFlag", 1),
};
// A nonzero predefined value ends the descriptor after one byte. With 0 the fixed part is 128
// bits, or 16 bytes, and durationFlag adds 8 more. The two start time stamps have no width of
// their own: each takes timeStampLength bits, so a length of 33 makes them 66 bits together. That
// is why timeStampLength has to stand before them.
constexpr MemberTableEntry kSLConfigDescriptor[] = {
    Bits("predefined", 8),
    Bits("useAccessUnitStartFlag", 1).If(IfClear("predefined")),
    Bits("useAccessUnitEndFlag", 1).If(IfClear("predefined")),
    Bits("useRandomAccessPointFlag", 1).If(IfClear("predefined")),
    Bits("hasRandomAccessUnitsOnlyFlag", 1).If(IfClear("predefined")),
    Bits("usePaddingFlag", 1).If(IfClear("predefined")),
    Bits("useTimeStampsFlag", 1).If(IfClear("predefined")),
    Bits("useIdleFlag", 1).If(IfClear("predefined")),
    Bits("durationFlag", 1).If(IfClear("predefined")),
    Bits("timeStampResolution", 32).If(IfClear("predefined")),
    Bits("OCRResolution", 32).If(IfClear("predefined")),
    Bits("timeStampLength", 8).If(IfClear("predefined")),
    Bits("OCRLength", 8).If(IfClear("predefined")),
    Bits("AU_Length", 8).If(IfClear("predefined")),
    Bits("instantBitrateLength", 8).If(IfClear("predefined")),
    Bits("degradationPriorityLength", 4).If(IfClear("predefined")),
    Bits("AU_seqNumLength", 5).If(IfClear("predefined")),
    Bits("packetSeqNumLength", 5).If(IfClear("predefined")),
    Bits("reserved", 2, 3).If(IfClear("predefined")),
    // A predefined configuration fixes the flags, so its stored ones code nothing.
    Bits("timeScale", 32).If(IfClear("predefined")).If(IfSet("durationFlag")),
    Bits("accessUnitDuration", 16).If(IfClear("predefined")).If(IfSet("durationFlag")),
    Bits("compositionUnitDuration", 16).If(IfClear("predefined")).If(IfSet("durationFlag")),
    Bits("startDecodingTimeStamp", 0).If(IfClear("predefined")).If(IfClear("useTimeStampsFlag"))
        .WidthFrom("timeStampLength"),
    Bits("startCompositionTimeStamp", 0).If(IfClear("predefined")).If(IfClear("useTimeStampsFlag"))
        .WidthFrom("timeStampLength"),
};
// The first five members fill one byte, with the reserved bits all ones. contentIdentifierFlag
// controls both the type and the identifier bytes, so the two appear or vanish together.
constexpr MemberTableEntry kContentIdentificationDescriptor[] = {
    Bits("compatibility", 2),
    Bits("contentTypeFlag", 1),
    Bits("contentIdentifierFlag", 1),
    Bits("protectedContent", 1),
    Bits("reserved", 3, 7),
    Bits("contentType", 8).If(IfSet("contentTypeFlag")),
    Bits("contentIdentifierType", 8).If(IfSet("contentIdentifierFlag")),
    Integers("contentIdentifier", 8).If(IfSet("contentIdentifierFlag")),
};
constexpr MemberTableEntry kSupplementaryContentIdentificationDescriptor[] = {
    Bits("languageCode", 24),
    String("supplContentIdentifierTitle"),
    String("supplContentIdentifierValue"),
};
constexpr MemberTableEntry kIPI_DescrPointer[] = {Bits("IPI_ES_Id", 16)};
constexpr MemberTableEntry kIPMP_DescriptorPointer[] = {Bits("IPMP_DescriptorID", 8)};
// A zero IPMPS_Type means the rest is a URL, any other value means IPMP data. URLString is a list
// of 8-bit integers here, unlike the String members of the other descriptors.
constexpr MemberTableEntry kIPMP_Descriptor[] = {
    Bits("IPMP_DescriptorID", 8),
    Bits("IPMPS_Type", 16),
    Integers("URLString", 8).If(IfClear("IPMPS_Type")),
    Integers("IPMP_data", 8).If(IfSet("IPMPS_Type")),
};
// Qualifiers are present just when predefined is 0; any other value leaves a body of one byte.
constexpr MemberTableEntry kQoS_Descriptor[] = {
    Bits("predefined", 8),
    Array("qualifiers", kQoS_QualifierType, 0, 65535).If(IfClear("predefined")),
};
// The seven qualifier bodies from here on are 32 bits wide. LOSS_PROB is the one stored as a
// float.
constexpr MemberTableEntry kMaxDelay[] = {Bits("MAX_DELAY", 32)};
constexpr MemberTableEntry kPrefMaxDelay[] = {Bits("PREF_MAX_DELAY", 32)};
constexpr MemberTableEntry kLossProb[] = {Float("LOSS_PROB")};
constexpr MemberTableEntry kMaxGapLoss[] = {Bits("MAX_GAP_LOSS", 32)};
constexpr MemberTableEntry kMaxAuSize[] = {Bits("MAX_AU_SIZE", 32)};
constexpr MemberTableEntry kAvgAuSize[] = {Bits("AVG_AU_SIZE", 32)};
constexpr MemberTableEntry kMaxAuRate[] = {Bits("MAX_AU_RATE", 32)};
constexpr MemberTableEntry kRegistrationDescriptor[] = {
    Bits("formatIdentifier", 32),
    Integers("additionalIdentificationInfo", 8),
};
// The entity and table numbers take 6 bytes, and the classification data follows byte aligned.
constexpr MemberTableEntry kContentClassificationDescriptor[] = {
    Bits("classificationEntity", 32),
    Bits("classificationTable", 16),
    Integers("contentClassificationData", 8),
};
// The language code and the flag take 25 bits, so 7 padding bits follow and keyWordCount starts at
// byte 4. The flag stands before the strings because it sets their character width.
constexpr MemberTableEntry kKeyWordDescriptor[] = {
    Bits("languageCode", 24),
    Bits("isUTF8_string", 1),
    AlignedBits("keyWordCount", 8),
    Strings("keyWord").Each("keyWordCount").CharWidthFrom("isUTF8_string"),
};
constexpr MemberTableEntry kRatingDescriptor[] = {
    Bits("ratingEntity", 32),
    Bits("ratingCriteria", 16),
    Integers("ratingInfo", 8),
};
constexpr MemberTableEntry kLanguageDescriptor[] = {Bits("languageCode", 24)};
// No count follows the flag here, so a separate Align entry brings the first string to byte 4.
constexpr MemberTableEntry kShortTextualDescriptor[] = {
    Bits("languageCode", 24),
    Bits("isUTF8_string", 1),
    Align(),
    String("eventName").CharWidthFrom("isUTF8_string"),
    String("eventText").CharWidthFrom("isUTF8_string"),
};
// Both string members name itemCount and stand next to each other, which makes them one group.
// With two items the order is description 0, text 0, description 1, text 1. A member without the
// same Each between them would split the group and change that order.
constexpr MemberTableEntry kExpandedTextualDescriptor[] = {
    Bits("languageCode", 24),
    Bits("isUTF8_string", 1),
    AlignedBits("itemCount", 8),
    Strings("itemDescription").Each("itemCount").CharWidthFrom("isUTF8_string"),
    Strings("itemText").Each("itemCount").CharWidthFrom("isUTF8_string"),
    String("nonItemText").RunCount().CharWidthFrom("isUTF8_string"),
};
// One group per creator: a 24-bit language, a 1-bit flag, 7 padding bits and the name. The flag is
// a list because each name has its own, and Align carries the same Each so that the padding is
// repeated with the group.
constexpr MemberTableEntry kContentCreatorNameDescriptor[] = {
    Bits("contentCreatorCount", 8),
    Integers("languageCode", 24).Each("contentCreatorCount"),
    Integers("isUTF8_string", 1).Each("contentCreatorCount"),
    Align().Each("contentCreatorCount"),
    Strings("contentCreatorName").Each("contentCreatorCount").CharWidthFrom("isUTF8_string"),
};
constexpr MemberTableEntry kContentCreationDateDescriptor[] = {Bits("contentCreationDate", 40)};
// Same group layout as in ContentCreatorNameDescriptor, so a change to one usually calls for a
// look at the other.
constexpr MemberTableEntry kOCICreatorNameDescriptor[] = {
    Bits("OCICreatorCount", 8),
    Integers("languageCode", 24).Each("OCICreatorCount"),
    Integers("isUTF8_string", 1).Each("OCICreatorCount"),
    Align().Each("OCICreatorCount"),
    Strings("OCICreatorName").Each("OCICreatorCount").CharWidthFrom("isUTF8_string"),
};
constexpr MemberTableEntry kOCICreationDateDescriptor[] = {Bits("OCICreationDate", 40)};
// Parameter ids and values alternate as pairs of 40 bits. A count of 3 gives 15 bytes after the 2
// leading ones.
constexpr MemberTableEntry kSmpteCameraPositionDescriptor[] = {
    Bits("cameraID", 8),
    Bits("parameterCount", 8),
    Integers("parameterID", 8).Each("parameterCount"),
    Integers("parameter", 32).Each("parameterCount"),
};
// The two times are 64-bit doubles, so the segment name starts at byte 16.
constexpr MemberTableEntry kSegmentDescriptor[] = {
    Double("start"),
    Double("duration"),
    String("segmentName"),
};
// The fixed part is 80 bits. No element type here refers to this class, so it is not created as a
// nested member through the class lists.
constexpr MemberTableEntry kOCI_Event[] = {
    Bits("eventID", 15),
    Bits("absoluteTimeFlag", 1),
    Bits("startingTime", 32),
    Bits("duration", 32),
    Array("OCI_Descr", kOCI_DescriptorType, 1, 255),
};
// The 0-bit members hold values for the text form and code nothing.
constexpr MemberTableEntry kMuxInfo[] = {
    String("fileName"),
    String("streamFormat"),
    String("streamAttr"),
    Bits("repeatRate", 0),
    Bits("sessionLength", 0),
    Bits("maxAhead", 0),
    Bits("startTime", 0),
    Bits("muxCode", 0, ~std::uint64_t{0}),
    Bits("maxDeltaT", 0),
    Bits("GroupID", 1, 1),
};
// The two counts share the first byte, so slotCount can't go above 31 and repetitionCount can't go
// above 7.
constexpr MemberTableEntry kMuxCodeSlot[] = {
    Bits("slotCount", 5),
    Bits("repetitionCount", 3),
    Integers("flexMuxChannel", 16),
    Integers("numberOfBytes", 8),
};
// The length, the two 4-bit fields and the count take 3 bytes before the slots.
constexpr MemberTableEntry kMuxCodeTableElement[] = {
    Bits("length", 8),
    Bits("muxCode", 4),
    Bits("version", 4),
    Bits("subStrucCount", 8),
    Array("slots", kMuxCodeSlotType, 1, 31),
};
// Sixteen elements match the number of values that a 4-bit muxCode can take.
constexpr MemberTableEntry kMuxCodeTable[] = {
    Array("elements", kMuxCodeTableElementType, 0, 16),
};

// A row holds the class id, the name, the tag and the member table. Rows stay in ascending order
// of id, while gaps such as 13 and 36 are allowed. Id 0 stays free because ElementType uses it for
// a type chosen from a list and SyntaxClassOfRecord returns it for no syntax. A new class also
// needs an entry in the class list of its group, or lookups by tag or name won't find it there.
constexpr CatalogueEntry kCatalogue[] = {
    {2, "ObjectDescriptorUpdate", 1, kObjectDescriptorUpdate},
    {3, "ObjectDescriptorRemove", 2, kObjectDescriptorRemove},
    {4, "ES_DescriptorUpdate", 3, kES_DescriptorUpdate},
    {5, "ES_DescriptorRemove", 4, kES_DescriptorRemove},
    {6, "IPMP_DescriptorUpdate", 5, kIPMP_DescriptorUpdate},
    {7, "IPMP_DescriptorRemove", 6, kIPMP_DescriptorRemove},
    {8, "ObjectDescriptor", 1, kObjectDescriptor},
    {9, "InitialObjectDescriptor", 2, kInitialObjectDescriptor},
    {10, "ES_Descriptor", 3, kES_Descriptor},
    {11, "DecoderConfigDescriptor", 4, kDecoderConfigDescriptor},
    {12, "profileLevelIndicationIndexDescriptor", 20, kProfileLevelIndicationIndexDescriptor},
    {14, "DecoderSpecificInfoString", 5, kInfoBytes},
    {15, "BIFSConfig", 5, kBIFSConfig},
    {16, "BIFSv2Config", 5, kBIFSv2Config},
    {17, "JPEG_DecoderConfig", 5, kJPEG_DecoderConfig},
    {18, "AudioSpecificConfig", 5, kAudioSpecificConfig},
    {19, "GeneralAudioConfig", 5, kGeneralAudioConfig},
    {20, "StructuredAudioConfig", 5, kInfoBytes},
    {21, "CELP_DecoderConfig", 5, kInfoBytes},
    {22, "SLConfigDescriptor", 6, kSLConfigDescriptor},
    {23, "ContentIdentificationDescriptor", 7, kContentIdentificationDescriptor},
    {24, "SupplementaryContentIdentificationDescriptor", 8, kSupplementaryContentIdentificationDescriptor},
    {25, "IPI_DescrPointer", 9, kIPI_DescrPointer},
    {26, "IPMP_DescriptorPointer", 10, kIPMP_DescriptorPointer},
    {27, "IPMP_Descriptor", 11, kIPMP_Descriptor},
    {28, "QoS_Descriptor", 12, kQoS_Descriptor},
    {29, "QoS_Qualifier_MAX_DELAY", 1, kMaxDelay},
    {30, "QoS_Qualifier_PREF_MAX_DELAY", 2, kPrefMaxDelay},
    {31, "QoS_Qualifier_LOSS_PROB", 3, kLossProb},
    {32, "QoS_Qualifier_MAX_GAP_LOSS", 4, kMaxGapLoss},
    {33, "QoS_Qualifier_MAX_AU_SIZE", 65, kMaxAuSize},
    {34, "QoS_Qualifier_AVG_AU_SIZE", 66, kAvgAuSize},
    {35, "QoS_Qualifier_MAX_AU_RATE", 67, kMaxAuRate},
    {37, "RegistrationDescriptor", 13, kRegistrationDescriptor},
    {39, "ContentClassificationDescriptor", 64, kContentClassificationDescriptor},
    {40, "KeyWordDescriptor", 65, kKeyWordDescriptor},
    {41, "RatingDescriptor", 66, kRatingDescriptor},
    {42, "LanguageDescriptor", 67, kLanguageDescriptor},
    {43, "ShortTextualDescriptor", 68, kShortTextualDescriptor},
    {44, "ExpandedTextualDescriptor", 69, kExpandedTextualDescriptor},
    {45, "ContentCreatorNameDescriptor", 70, kContentCreatorNameDescriptor},
    {46, "ContentCreationDateDescriptor", 71, kContentCreationDateDescriptor},
    {47, "OCICreatorNameDescriptor", 72, kOCICreatorNameDescriptor},
    {48, "OCICreationDateDescriptor", 73, kOCICreationDateDescriptor},
    {49, "SmpteCameraPositionDescriptor", 74, kSmpteCameraPositionDescriptor},
    {50, "SegmentDescriptor", 75, kSegmentDescriptor},
    {52, "OCI_Event", 0, kOCI_Event},
    {55, "MuxInfo", 76, kMuxInfo},
    {56, "MuxCodeSlot", 77, kMuxCodeSlot},
    {57, "MuxCodeTableElement", 78, kMuxCodeTableElement},
    {58, "MuxCodeTable", 79, kMuxCodeTable},
};

// ---- Checks of the table, at compile time -----------------------------------------------

constexpr bool SameName(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    // The loop ends at the first difference or at the end of a. "URL" against "URL_Flag" stops
    // with a zero byte against an underscore, so a prefix doesn't count as equal.
    return *a == *b;
}

// A member a condition, width, character width or count refers to comes
// earlier in the table (so reading has its value first) and has the kind the
// reference needs.
constexpr const MemberTableEntry* Earlier(std::span<const MemberTableEntry> members, std::size_t i,
                                          const char* name) {
    // Align entries have a null name and are skipped. If a name occurs twice, the first one is
    // taken.
    for (std::size_t j = 0; j < i; ++j)
        if (members[j].name && SameName(members[j].name, name)) return &members[j];
    return nullptr;
}

// A null name means that the entry makes no such reference, which is valid. Otherwise the target
// has to be a Bits member, because flags, widths and counts are single numbers.
constexpr bool RefersToBits(std::span<const MemberTableEntry> members, std::size_t i, const char* name) {
    if (!name) return true;
    const MemberTableEntry* m = Earlier(members, i, name);
    return m && m->kind == MemberKind::Bits;
}

// Runs while compiling; one false result stops the build through the static_assert below. The
// tests None and Never name no member, so they are left out of the reference check.
constexpr bool TableIsSound(std::span<const MemberTableEntry> members) {
    for (std::size_t i = 0; i < members.size(); ++i) {
        const MemberTableEntry& e = members[i];
        for (const MemberCondition& c : e.when)
            if (c.test != MemberTest::None && c.test != MemberTest::Never && !RefersToBits(members, i, c.member))
                return false;
        if (!RefersToBits(members, i, e.widthFrom) || !RefersToBits(members, i, e.eachOf)) return false;
        if (e.charWidthFrom) {
            const MemberTableEntry* w = Earlier(members, i, e.charWidthFrom);
            // An array of flags gives one per element, so only inside a group.
            if (!w || !(w->kind == MemberKind::Bits || (w->kind == MemberKind::Integers && e.eachOf))) return false;
        }
        // Strings are coded element by element only.
        if (e.kind == MemberKind::Strings && !e.eachOf) return false;
        // A group is one run of members with the same count.
        if (e.eachOf && i > 0 && members[i - 1].eachOf && !SameName(members[i - 1].eachOf, e.eachOf)) return false;
        // A repeated member takes its presence from the count alone and can't have a condition as
        // well.
        if (e.eachOf && (e.when[0].test != MemberTest::None)) return false;
        // Without an element type there would be no way to tell which class to create for the
        // nested descriptor.
        if ((e.kind == MemberKind::Pointer || e.kind == MemberKind::Array) && !e.element) return false;
        if (e.kind == MemberKind::Integers && (e.bits == 0 || e.bits > 32)) return false;
        // Width 0 passes for Bits, unlike for Integers, because Align, WidthFrom members and the
        // text-only values rely on it. The upper limit matches the 64-bit default value.
        if (e.kind == MemberKind::Bits && e.bits > 64) return false;
    }
    return true;
}

constexpr bool CatalogueIsSound() {
    for (std::size_t i = 0; i < std::size(kCatalogue); ++i) {
        const CatalogueEntry& c = kCatalogue[i];
        // SpecsById indexes its array with these ids unchecked and relies on this range.
        if (c.classId < 0 || c.classId >= kDescriptorRegistrySlots) return false;
        if (i > 0 && kCatalogue[i - 1].classId >= c.classId) return false;  // ascending, unique
        // Keeps the tag within one byte.
        if (c.tag < 0 || c.tag > 255) return false;
        if (!TableIsSound(c.members)) return false;
    }
    return true;
}
// Also fires for class ids out of order or out of range and for tags above 255, not just for the
// member references named in the message.
static_assert(CatalogueIsSound(), "descriptor catalogue: a member refers to one that is missing or of the wrong kind");

// Built on the first call and shared afterwards; initialisation of a local static is thread safe
// in C++. Ids without a row stay null, and the pointers remain valid because kCatalogue is static.
const std::array<const CatalogueEntry*, kDescriptorRegistrySlots>& SpecsById() {
    static const auto table = [] {
        std::array<const CatalogueEntry*, kDescriptorRegistrySlots> byId{};
        for (const CatalogueEntry& entry : kCatalogue) byId[entry.classId] = &entry;
        return byId;
    }();
    return table;
}

// Class 13 has no row of its own in the catalogue; its records are coded with the syntax of class
// 14.
constexpr std::int32_t kPlainDecoderSpecificInfoRecord = 13;
constexpr std::int32_t kDecoderSpecificInfoStringClass = 14;

}  // namespace

std::span<const CatalogueEntry> DescriptorCatalogue() { return kCatalogue; }

// Null both for an id outside the table and for a gap in it, so callers need a single check.
const CatalogueEntry* FindCatalogueEntry(std::int32_t classId) {
    if (classId < 0 || classId >= kDescriptorRegistrySlots) return nullptr;
    return SpecsById()[classId];
}

// Record class 13 gives 14. Any other id gives itself when it has a catalogue row and a registered
// record type, and 0 otherwise: 36 has no row and gives 0.
std::int32_t SyntaxClassOfRecord(std::int32_t recordClassId) {
    if (recordClassId == kPlainDecoderSpecificInfoRecord) return kDecoderSpecificInfoStringClass;
    const CatalogueEntry* entry = FindCatalogueEntry(recordClassId);
    return entry && FindRecordType(recordClassId) ? recordClassId : 0;
}

// A concrete type accepts just the tag of its own row: kES_DescriptorType has class 10 and takes
// tag 3. A listed type accepts its whole range with both ends included, which doesn't promise that
// a class exists for the tag.
bool ElementAcceptsTag(const ElementType& element, std::int32_t tag) {
    if (element.classId != 0) {
        const CatalogueEntry* entry = FindCatalogueEntry(element.classId);
        return entry && entry->tag == tag;
    }
    return tag >= element.tagLo && tag <= element.tagHi;
}

// For a concrete type the tag is ignored and its class is created regardless, so callers have to
// ask ElementAcceptsTag first.
SyntaxPtr CreateElementByTag(const ElementType& element, std::int32_t tag) {
    if (element.classId != 0) return CreateDescriptorById(element.classId);
    return CreateDescriptorByTag(tag, element.classes);
}

SyntaxPtr CreateElementByName(const ElementType& element, const char* name) {
    // A concrete type makes its own class whatever the name; the caller compares.
    if (element.classId != 0) return CreateDescriptorById(element.classId);
    // A null name matches nothing, since CompareNoCase sorts null before the catalogue names, and
    // the result is null.
    return CreateDescriptorByName(name, element.classes);
}

// Takes the first class in list order whose tag matches, so the order of a list matters where tags
// repeat. An empty list, as for ExtensionDescriptor, gives null.
SyntaxPtr CreateDescriptorByTag(std::int32_t tag, std::span<const std::int32_t> classes) {
    for (std::int32_t classId : classes) {
        const CatalogueEntry* entry = FindCatalogueEntry(classId);
        if (entry && entry->tag == tag) return CreateDescriptorById(classId);
    }
    return nullptr;
}

// Case is ignored, so "bifsconfig" finds BIFSConfig, provided that class 15 is in the given list.
SyntaxPtr CreateDescriptorByName(const char* name, std::span<const std::int32_t> classes) {
    for (std::int32_t classId : classes) {
        const CatalogueEntry* entry = FindCatalogueEntry(classId);
        if (entry && CompareNoCase(entry->name, name) == 0) return CreateDescriptorById(classId);
    }
    return nullptr;
}

// Descriptor records: creation by class id, defaults, lists, arrays,
// cloning and release.
#include <cstring>

#include "OdTestSupport.h"

namespace {

// Follows a descriptor record through its life: creation by class id, the defaults and containers
// it starts with, filling, cloning, release, and what is left when an allocation fails. Two tables
// list the record types and their fields, and DescribeField turns a new record's memory into the
// text the field table holds. The later tests are about ownership: byte strings are copied, list
// bodies are shared by reference count, pointers name records that belong to others, and a clone
// owns copies of those. Release ends a record's contents but leaves its memory; Destroy is for
// records that creation or cloning allocated.
TEST(DescriptorRecord, ClassIdsWithoutARecordTypeAreRefused) {
    const std::pair<std::int32_t, Status> cases[] = {
        {-1, status::kBadArgument}, {0, status::kBadArgument},  {1, status::kBadArgument},
        {5, status::kBadArgument},  {38, status::kBadArgument}, {52, status::kBadArgument},
        {36, status::kNotImplemented}};
    for (const auto& [id, expected] : cases) {
        // The pointer starts as a non-null dummy so that the check for null shows that a refused
        // creation overwrites it. A caller can then pass the result on without looking at the
        // status.
        DescriptorRecord* record = reinterpret_cast<DescriptorRecord*>(1);
        EXPECT_EQ(CreateDescriptorRecordDefault(&record, id), expected) << id;
        EXPECT_EQ(record, nullptr);
    }
}

TEST(DescriptorRecord, EveryRecordTypeHasItsTypeCodeTagAndSize) {
    // Class id and tag of every record type.
    const std::pair<std::int32_t, std::uint32_t> types[] = {
        {2, 1},   {3, 2},   {4, 3},   {6, 5},   {7, 6},   {8, 1},   {9, 2},   {10, 3},  {11, 4},
        {12, 20}, {13, 5},  {14, 5},  {15, 5},  {16, 5},  {17, 5},  {18, 5},  {19, 5},  {20, 5},
        {21, 5},  {22, 6},  {23, 7},  {24, 8},  {25, 9},  {26, 10}, {27, 11}, {28, 12}, {29, 1},
        {30, 2},  {31, 3},  {32, 4},  {33, 65}, {34, 66}, {35, 67}, {37, 13}, {39, 64}, {40, 65},
        {41, 66}, {42, 67}, {43, 68}, {44, 69}, {45, 70}, {46, 71}, {47, 72}, {48, 73}, {49, 74},
        {50, 75}, {51, 0}};
    LeakCheck leaks;
    int found = 0;
    // Counting the ids that have a type catches one that is missing from the table, while the loop
    // below catches a table entry that has no type.
    for (std::int32_t id = 0; id <= kLastRecordClassId; ++id) found += FindRecordType(id) != nullptr;
    EXPECT_EQ(found, static_cast<int>(std::size(types)));
    for (const auto& [id, tag] : types) {
        DescriptorRecord* record = nullptr;
        ASSERT_EQ(CreateDescriptorRecordDefault(&record, id), status::kOk) << id;
        // The type code is the class id plus 4, so class 2 has code 6 and class 51 has code 55.
        EXPECT_EQ(record->typeCode, static_cast<std::uint32_t>(id + 4));
        // Tags are not unique. Classes 13 to 21 all have tag 5, and 2, 8 and 29 all have tag 1, so
        // a record's class has to be taken from its type code and not from its tag.
        EXPECT_EQ(record->tag, tag) << id;
        EXPECT_EQ(record->byteSize, FindRecordType(id)->byteSize);
        EXPECT_EQ(record->info, FindRecordType(id));
        DestroyDescriptorRecord(record);
    }
}

// Every field of every record type in order, with the value or container a
// new record holds: scalars with their defaults, byte strings, integer arrays
// with their element width, string lists, lists with their tag range and
// counts, pointers (null) and embedded records.
constexpr std::pair<std::int32_t, const char*> kRecordFields[] = {
    {2, "OD list 1..2 1..255"},
    {3, "objectDescriptorId ints 2"},
    {4, "objectDescriptorId u16=1; esDescr list 3..3 1..255"},
    {6, "d list 11..11 1..255"},
    {7, "IPMP_DescriptorID ints 1"},
    {8, "ObjectDescriptorID u16=1; URL_Flag u32=0; URLstring bytes; esDescr list 3..3 1..255; ociDescr list 64..95 "
        "0..255; ipmpDescrPtr list 10..10 0..255; extDescr list 128..254 0..255"},
    {9, "ObjectDescriptorID u16=1; URL_Flag u32=0; URLstring bytes; esDescr list 3..3 1..255; ociDescr list 64..95 "
        "0..255; ipmpDescrPtr list 10..10 0..255; extDescr list 128..254 0..255; includeInlineProfilesFlag u32=1; "
        "ODProfileLevelIndication u8=254; sceneProfileLevelIndication u8=254; audioProfileLevelIndication u8=254; "
        "visualProfileLevelIndication u8=254; graphicsProfileLevelIndication u8=254"},
    {10, "ES_ID u16=1; streamDependenceFlag u32=0; URL_Flag u32=0; OCRstreamFlag u32=0; streamPriority u8=1; "
         "dependsOn_ES_ID u16=0; URLstring bytes; OCR_ES_Id u16=0; decConfigDescr record 11; slConfigDescr record 22; "
         "ipiPtr ptr; ipIDS list 7..8 0..255; ipmpDescrPtr list 10..10 0..255; langDescr list 67..67 0..255; qosDescr "
         "ptr; regDescr ptr; extDescr list 128..254 0..255"},
    {11, "objectTypeIndication u8=0; streamType u8=0; upStream u32=0; bufferSizeDB u32=4096; maxBitrate u32=0; "
         "avgBitrate u32=0; decSpecificInfo ptr; profileLevelIndicationIndexDescr list 20..20 0..255"},
    {12, "profileLevelIndicationIndex u8=0"},
    {13, "info bytes"},
    {14, "info bytes"},
    {15, "info bytes; use3DMeshCoding u32=0; usePredictiveMFField u32=0; nodeIDbits u8=0; routeIDbits u8=0; protoIDbits "
         "u8=0; isCommandStream u32=0; pixelMetric u32=0; hasSize u32=0; pixelWidth u16=0; pixelHeight u16=0; "
         "randomAccess u32=0; animMask bytes"},
    {16, "info bytes; use3DMeshCoding u32=0; usePredictiveMFField u32=0; nodeIDbits u8=0; routeIDbits u8=0; protoIDbits "
         "u8=0; isCommandStream u32=0; pixelMetric u32=0; hasSize u32=0; pixelWidth u16=0; pixelHeight u16=0; "
         "randomAccess u32=0; animMask bytes"},
    {17, "info bytes; headerLength u16=0; Xdensity u16=0; Ydensity u16=0; numComponents u8=0"},
    {18, "info bytes; audioObjectType u8=0; samplingFrequencyIndex u8=0; samplingFrequency u32=0; channelConfiguration "
         "u8=0; GASpecificConfig ptr; SASpecificConfig ptr; CELPSpecificConfig ptr"},
    {19, "info bytes; frameLengthFlag u32=0; dependsOnCoreCoder u32=0; coreCoderDelay u16=0; extensionFlag u32=0"},
    {20, "info bytes"},
    {21, "info bytes"},
    {22, "predefined u8=2; useAccessUnitStartFlag u32=0; useAccessUnitEndFlag u32=0; useRandomAccessPointFlag u32=0; "
         "hasRandomAccessUnitsOnlyFlag u32=0; usePaddingFlag u32=0; useTimeStampsFlag u32=0; useIdleFlag u32=0; "
         "durationFlag u32=0; timeStampResolution u32=0; OCRResolution u32=0; timeStampLength u8=0; OCRLength u8=0; "
         "AU_Length u8=0; instantBitrateLength u8=0; degradationPriorityLength u8=0; AU_seqNumLength u8=0; "
         "packetSeqNumLength u8=0; timeScale u32=0; accessUnitDuration u16=0; compositionUnitDuration u16=0; "
         "startDecodingTimeStamp u64=0; startCompositionTimeStamp u64=0"},
    {23, "compatibility u16=2; contentTypeFlag u32=0; contentIdentifierFlag u32=0; protectedContent u32=0; contentType "
         "u32=0; contentIdentifierType u32=0; contentIdentifier bytes"},
    // "und", the undetermined language, in the 24 bits that are coded.
    {24, "languageCode u32=7695972; supplContentIdentifierTitle bytes; supplContentIdentifierValue bytes"},
    {25, "IPI_ES_Id u16=0"},
    {26, "IPMP_DescriptorID u8=0"},
    {27, "IPMP_DescriptorID u8=0; IPMPS_Type u16=0; URLString bytes; IPMP_data bytes"},
    {28, "predefined u8=0; qualifiers list 1..255 0..512"},
    {29, "MAX_DELAY u32=0"},
    {30, "PREF_MAX_DELAY u32=0"},
    {31, "LOSS_PROB f32=0"},
    {32, "MAX_GAP_LOSS u32=0"},
    {33, "MAX_AU_SIZE u32=512"},
    {34, "AVG_AU_SIZE u32=512"},
    {35, "MAX_AU_RATE u32=0"},
    {37, "formatIdentifier u32=0; additionalIdentificationInfo bytes"},
    {39, "classificationEntity u32=0; classificationTable u16=0; contentClassificationData bytes"},
    {40, "languageCode u32=0; isUTF8_string u32=1; keyWordCount u32=0; keyWord strings"},
    {41, "ratingEntity u32=0; ratingCriteria u16=0; ratingInfo bytes"},
    {42, "languageCode u32=0"},
    {43, "languageCode u32=0; isUTF8_string u32=0; eventName bytes; eventText bytes"},
    {44, "languageCode u32=0; isUTF8_string u32=1; itemCount u32=0; itemDescription strings; itemText strings; "
         "nonItemText bytes"},
    {45, "contentCreatorCount u8=0; languageCode u32=0; isUTF8_string u32=1; contentCreatorName strings"},
    {46, "contentCreationDate u64=0"},
    {47, "OCICreatorCount u8=0; languageCode u32=0; isUTF8_string u32=1; OCICreatorName strings"},
    {48, "OCICreationDate u64=0"},
    {49, "cameraID u8=0; parameterCount u8=0; parameterID ints 1; parameter ints 4"},
    {50, "start f64=0; duration f64=0; segmentName bytes"},
    {51, "accessUnitStartFlag u32=0; accessUnitEndFlag u32=0; OCRflag u32=0; idleFlag u32=0; paddingFlag u32=0; "
         "paddingBits u32=0; packetSequenceNumber u32=0; DegPrioflag u32=0; degradationPriority u32=0; "
         "objectClockReference u64=0; randomAccessPointFlag u32=0; AU_sequenceNumber u32=0; decodingTimeStampFlag "
         "u32=0; compositionTimeStampFlag u32=0; instantBitrateFlag u32=0; decodingTimeStamp u64=0; "
         "compositionTimeStamp u64=0; accessUnitLength u32=0; instantBitrate u32=0"},
};

// One field of a new record, from the record's memory.
std::string DescribeField(DescriptorRecord* record, const RecordField& field) {
    // Reads the field at the address its description gives, so a wrong offset in the description
    // shows up as a wrong value. The casts below rely on kind naming the real type of the field.
    void* at = field.at(record);
    std::string d = std::string(field.name) + " ";
    switch (field.kind) {
        // to_string takes the byte as an int, so 254 is printed as a number and not as a
        // character.
        case RecordFieldKind::U8: return d + "u8=" + std::to_string(*static_cast<std::uint8_t*>(at));
        case RecordFieldKind::U16: return d + "u16=" + std::to_string(*static_cast<std::uint16_t*>(at));
        case RecordFieldKind::U32: return d + "u32=" + std::to_string(*static_cast<std::uint32_t*>(at));
        case RecordFieldKind::U64: return d + "u64=" + std::to_string(*static_cast<std::uint64_t*>(at));
        // The cast to int prints a zero as 0 rather than 0.000000, which keeps the table readable.
        case RecordFieldKind::F32: return d + "f32=" + std::to_string(static_cast<int>(*static_cast<float*>(at)));
        case RecordFieldKind::F64: return d + "f64=" + std::to_string(static_cast<int>(*static_cast<double*>(at)));
        case RecordFieldKind::Bytes: {
            // An empty byte string is a null pointer together with a zero length; either one alone
            // is reported.
            const auto* bytes = static_cast<ByteStringField*>(at);
            return d + (bytes->data || bytes->length ? "bytes (not empty)" : "bytes");
        }
        case RecordFieldKind::Ints: {
            // Unlike a byte string, an empty array already has a body. It is allocated with the
            // record, holds no elements and has a single reference, and its width is fixed before
            // the first append.
            const IntegerArrayBody* body = static_cast<IntegerArrayField*>(at)->body;
            if (!body || body->count || body->refCount != 1) return d + "ints (bad body)";
            return d + "ints " + std::to_string(body->width);
        }
        case RecordFieldKind::Strings: {
            const StringListBody* body = static_cast<StringListField*>(at)->body;
            return d + (body && !body->count && body->refCount == 1 ? "strings" : "strings (bad body)");
        }
        case RecordFieldKind::List: {
            // The body carries the rules for later appends: the range of tags it accepts and the
            // counts it allows. For example, \"list 1..2 1..255\" takes tags 1 and 2 and between 1
            // and 255 elements.
            const DescriptorListBody* body = static_cast<DescriptorListField*>(at)->body;
            if (!body || body->count || body->refCount != 1) return d + "list (bad body)";
            return d + "list " + std::to_string(body->tagLo) + ".." + std::to_string(body->tagHi) + " " +
                   std::to_string(body->minCount) + ".." + std::to_string(body->maxCount);
        }
        case RecordFieldKind::Ptr: return d + (*static_cast<DescriptorRecord**>(at) ? "ptr (not null)" : "ptr");
        case RecordFieldKind::Embed: {
            // An embedded record is part of its parent's memory and has a header of its own. A set
            // info shows that the parent's creation initialised it too.
            const auto* child = static_cast<DescriptorRecord*>(at);
            return d + "record " + std::to_string(RecordClassId(child)) + (child->info ? "" : " (not initialised)");
        }
    }
    // Reached only when kind matches no case above. The text appears in no table entry, so a new
    // kind that is not handled here fails the comparison.
    return d + "(unknown kind)";
}

TEST(DescriptorRecord, EveryRecordTypeHasItsFieldsInOrderWithTheirDefaults) {
    LeakCheck leaks;
    for (const auto& [id, expected] : kRecordFields) {
        DescriptorRecord* record = nullptr;
        ASSERT_EQ(CreateDescriptorRecordDefault(&record, id), status::kOk) << id;
        SCOPED_TRACE(record->info->name);
        std::string fields;
        for (const RecordField& field : record->info->fields) {
            // Fields are joined in the order of the type's description, so swapping two of them
            // fails even when their values are right.
            if (!fields.empty()) fields += "; ";
            fields += DescribeField(record, field);
        }
        EXPECT_EQ(fields, expected);
        DestroyDescriptorRecord(record);
    }
}

TEST(DescriptorRecord, AnObjectDescriptorUpdateListsObjectDescriptors) {
    auto update = NewRecord<ObjectDescriptorUpdateRecord>();
    EXPECT_EQ(update->typeCode, 6u);
    EXPECT_EQ(update->tag, 1u);
    // This goes through the struct member and not through the field description as the table test
    // does, so it shows that both mean the same place. Tags 1 to 2 admit ObjectDescriptor and
    // InitialObjectDescriptor.
    const DescriptorListBody* od = update->OD.body;
    ASSERT_NE(od, nullptr);
    EXPECT_EQ(od->tagLo, 1);
    EXPECT_EQ(od->tagHi, 2);
    EXPECT_EQ(od->minCount, 1);
    EXPECT_EQ(od->maxCount, 255);
}

TEST(DescriptorRecord, AFreshESDescriptorHasItsDefaultsOnAnyMemory) {
    ES_DescriptorRecord es;
    // The fill stands for memory with leftover contents. Init has to set every field without
    // reading what was there; a pointer of ab bytes that it tried to free would be fatal.
    std::memset(static_cast<void*>(&es), 0xAB, sizeof es);
    ASSERT_EQ(InitESDescriptorRecord(&es), status::kOk);
    EXPECT_EQ(es.ES_ID, 1);
    EXPECT_EQ(es.streamPriority, 1);
    EXPECT_EQ(es.decConfigDescr.bufferSizeDB, 4096u);
    EXPECT_EQ(es.slConfigDescr.predefined, 2);
    // Fields the defaults leave alone start zeroed.
    EXPECT_EQ(es.decConfigDescr.objectTypeIndication, 0);
    EXPECT_EQ(es.decConfigDescr.streamType, 0);
    EXPECT_EQ(es.decConfigDescr.upStream, 0u);
    EXPECT_EQ(es.decConfigDescr.decSpecificInfo, nullptr);
    EXPECT_EQ(es.slConfigDescr.timeStampResolution, 0u);
    EXPECT_EQ(es.qosDescr, nullptr);
    Bytes bytes;
    ASSERT_EQ(SerializeRecord(&es, &bytes), status::kOk);
    // The size 15 is 21 bytes: 3 of header, 15 for the decoder configuration and 3 for the SL
    // configuration. The third header byte is 01 because the flags are clear and streamPriority is
    // 1. The null pointers and empty lists add nothing.
    EXPECT_EQ(ToHex(bytes), ToHex(Hex("03 15 00 01 01 04 0d 00 01 00 10 00 00 00 00 00 00 00 00 00 06 01 02")));
    EXPECT_EQ(CheckedTree(bytes), "3(4 6)");
    // Release and not Destroy, because the record is a local variable: its contents have to be
    // freed but its memory does not.
    ReleaseDescriptorRecord(&es);
}

TEST(DescriptorRecord, AListTakesCopiesOfRecordsOfItsKindOnly) {
    LeakCheck leaks;
    auto update = NewRecord<ObjectDescriptorUpdateRecord>();
    auto es = NewRecord<ES_DescriptorRecord>();
    auto command = NewRecord<ObjectDescriptorUpdateRecord>();  // tag 1, but a command
    auto od = NewRecord<ObjectDescriptorRecord>();
    EXPECT_EQ(AppendToDescriptorList(&update->OD, es.get()), status::kTagOutOfRange);
    // The tag lies within the list's range of 1 to 2, so a check of tags alone would accept this
    // record. The list also looks at what kind of record it is given.
    EXPECT_EQ(AppendToDescriptorList(&update->OD, command.get()), status::kTagOutOfRange);
    EXPECT_EQ(AppendToDescriptorList(&update->OD, nullptr), status::kWrongState);
    od->ObjectDescriptorID = 5;
    ASSERT_EQ(AppendToDescriptorList(&update->OD, od.get()), status::kOk);
    // Changed after the append, so reading 5 from the element shows that the copy was made at that
    // moment.
    od->ObjectDescriptorID = 6;
    ASSERT_EQ(GetDescriptorListCount(&update->OD), 1);
    DescriptorRecord* copy = nullptr;
    // The element returned is the list's own and not a new copy, so it is not destroyed here.
    ASSERT_EQ(GetDescriptorListElement(&update->OD, 0, &copy), status::kOk);
    EXPECT_NE(copy, od.get());
    EXPECT_EQ(static_cast<ObjectDescriptorRecord*>(copy)->ObjectDescriptorID, 5);
    EXPECT_EQ(GetDescriptorListElement(&update->OD, 1, &copy), status::kIndexPastEnd);
    // An index past the end also clears the output, so the pointer from the earlier call cannot be
    // used by mistake.
    EXPECT_EQ(copy, nullptr);

    ReleaseDescriptorRecord(od.get());
    EXPECT_EQ(AppendToDescriptorList(&update->OD, od.get()), status::kBadArgument);  // released
}

TEST(DescriptorRecord, IntegerArraysStoreTheirElementsBigEndian) {
    LeakCheck leaks;
    auto remove = NewRecord<ObjectDescriptorRemoveRecord>();  // 2-byte elements
    IntegerArrayField* ids = &remove->objectDescriptorId;
    // Elements are two bytes wide, so the value is cut to its low 16 bits without an error: ab is
    // dropped, and 12 34 is stored with the high byte first.
    ASSERT_EQ(AppendToIntegerArray(ids, 0xAB1234), status::kOk);
    EXPECT_EQ(ids->body->data[0], 0x12);
    EXPECT_EQ(ids->body->data[1], 0x34);
    std::uint32_t value = 0;
    EXPECT_EQ(GetIntegerArrayElement(ids, 0, &value), status::kOk);
    EXPECT_EQ(value, 0x1234u);
    EXPECT_EQ(GetIntegerArrayElement(ids, 1, &value), status::kIndexPastEnd);
    EXPECT_EQ(GetIntegerArrayCount(ids), 1);

    IntegerArrayField odd{};
    // The record types use widths of 1, 2 and 4. A width of 3 is refused before a body is
    // allocated, so the field stays empty.
    EXPECT_EQ(InitIntegerArrayField(&odd, 3), status::kBadArgument);
    EXPECT_EQ(odd.body, nullptr);
}

TEST(DescriptorRecord, StringListsHoldCopiesOfTheirStrings) {
    LeakCheck leaks;
    auto keywords = NewRecord<KeyWordDescriptorRecord>();
    std::uint8_t text[] = {'o', 'n', 'e'};
    ASSERT_EQ(AppendToStringList(&keywords->keyWord, text, 3), status::kOk);
    // A null pointer with length 0 is a valid empty string. It takes a place in the list, which is
    // why the count below is 2.
    ASSERT_EQ(AppendToStringList(&keywords->keyWord, nullptr, 0), status::kOk);
    text[0] = 'x';
    const ByteStringField* first = nullptr;
    ASSERT_EQ(GetStringListElement(&keywords->keyWord, 0, &first), status::kOk);
    // The stored bytes carry their length beside them, so the string is built from both and not
    // from a terminator.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(first->data), first->length), "one");
    EXPECT_EQ(GetStringListCount(&keywords->keyWord), 2);
    EXPECT_EQ(GetStringListElement(&keywords->keyWord, 2, &first), status::kIndexPastEnd);
}

TEST(DescriptorRecord, ByteStringsAreReplacedAndRefuseBadLengths) {
    LeakCheck leaks;
    auto od = NewRecord<ObjectDescriptorRecord>();
    const std::uint8_t url[] = {'a', 'b', 'c'};
    ASSERT_EQ(InitByteStringField(&od->URLstring, url, 3), status::kOk);
    // Init frees what the field held before, so it may be used only on a field that is zeroed or
    // already holds a string.
    ASSERT_EQ(InitByteStringField(&od->URLstring, url, 2), status::kOk);  // the first copy is freed
    EXPECT_EQ(od->URLstring.length, 2);
    EXPECT_EQ(InitByteStringField(&od->URLstring, url, -1), status::kBadArgument);
    EXPECT_EQ(InitByteStringField(&od->URLstring, nullptr, 4), status::kBadArgument);
    // The two refused calls left the earlier string in place: bad arguments are found before
    // anything is freed.
    EXPECT_EQ(od->URLstring.length, 2);
    ASSERT_EQ(InitByteStringField(&od->URLstring, nullptr, 0), status::kOk);
    EXPECT_EQ(od->URLstring.data, nullptr);
}

// ---- Cloning and release ---------------------------------------------------------------------

TEST(DescriptorRecordClone, AClonedURLGoesWithEitherRecordInAnyOrder) {
    LeakCheck leaks;
    // Both orders are needed. If the two records shared the URL bytes, whichever went second would
    // free them again.
    for (bool originalFirst : {true, false}) {
        auto od = NewRecord<ObjectDescriptorRecord>();
        const std::uint8_t url[] = {'a', 'b', 'c'};
        ASSERT_EQ(InitByteStringField(&od->URLstring, url, 3), status::kOk);
        DescriptorRecord* copy = nullptr;
        ASSERT_EQ(CloneDescriptorRecord(&copy, od.get()), status::kOk);
        auto* clone = static_cast<ObjectDescriptorRecord*>(copy);
        EXPECT_NE(clone->URLstring.data, od->URLstring.data);
        EXPECT_EQ(std::memcmp(clone->URLstring.data, "abc", 3), 0);
        // Sharing works by reference count: the body lives until the last record using it is
        // released, whichever that is.
        EXPECT_EQ(clone->esDescr.body, od->esDescr.body);  // lists are shared
        if (originalFirst) {
            od.reset();
            DestroyDescriptorRecord(copy);
        } else {
            DestroyDescriptorRecord(copy);
            od.reset();
        }
    }
}

TEST(DescriptorRecordClone, ACloneOwnsCopiesOfTheRecordsItsPointersName) {
    LeakCheck leaks;
    // qos and dsi are declared before es and so outlive it, because the release of es reaches
    // through its pointers and writes to both.
    auto qos = NewRecord<QoS_DescriptorRecord>();
    auto dsi = NewRecord<DecoderSpecificInfoRecord>();
    const std::uint8_t info[] = {1, 2, 3};
    ASSERT_EQ(InitByteStringField(&dsi->info, info, 3), status::kOk);
    auto es = NewRecord<ES_DescriptorRecord>();
    es->qosDescr = qos.get();
    es->decConfigDescr.decSpecificInfo = dsi.get();

    DescriptorRecord* copy = nullptr;
    ASSERT_EQ(CloneDescriptorRecord(&copy, es.get()), status::kOk);
    auto* clone = static_cast<ES_DescriptorRecord*>(copy);
    ASSERT_NE(clone->qosDescr, nullptr);
    EXPECT_NE(clone->qosDescr, qos.get());
    // This pointer lies inside the embedded decoder configuration, so cloning must descend into
    // embedded records as well as follow the pointers at the top level.
    auto* clonedDsi = static_cast<DecoderSpecificInfoRecord*>(clone->decConfigDescr.decSpecificInfo);
    ASSERT_NE(clonedDsi, nullptr);
    EXPECT_NE(clonedDsi, dsi.get());
    EXPECT_NE(clonedDsi->info.data, dsi->info.data);
    EXPECT_EQ(std::memcmp(clonedDsi->info.data, info, 3), 0);

    // The original's release ends what its pointers name (their memory stays
    // with their makers); the clone frees its own copies.
    es.reset();
    // Reading dsi is still valid here, since only its contents were ended. dsi is released once
    // more at the end of the test, which finds nothing left to free.
    EXPECT_EQ(dsi->info.data, nullptr);
    DestroyDescriptorRecord(copy);
}

TEST(DescriptorRecordClone, ADecoderConfigurationEndsItsDecoderInfoWhateverItsKind) {
    LeakCheck leaks;
    auto bifs = NewRecord<BIFSConfigRecord>();
    const std::uint8_t mask[] = {1, 2};
    ASSERT_EQ(InitByteStringField(&bifs->animMask, mask, 2), status::kOk);
    // Both strings are filled because they are at opposite ends of the field list, info first and
    // animMask last. Handling the record as a plain DecoderSpecificInfo would reach only info.
    ASSERT_EQ(InitByteStringField(&bifs->info, mask, 2), status::kOk);
    auto config = NewRecord<DecoderConfigDescriptorRecord>();
    // decSpecificInfo may name a record of several classes, so clone and release must go by the
    // type of the record found there and not by the type of the pointer.
    config->decSpecificInfo = bifs.get();
    DescriptorRecord* copy = nullptr;
    ASSERT_EQ(CloneDescriptorRecord(&copy, config.get()), status::kOk);
    DestroyDescriptorRecord(copy);  // frees its copy of the BIFS configuration, both byte strings
    config.reset();
    EXPECT_EQ(bifs->animMask.data, nullptr);
    EXPECT_EQ(bifs->info.data, nullptr);
}

TEST(DescriptorRecordClone, AnAudioConfigurationLeavesItsSubConfigurationsToTheirMaker) {
    LeakCheck leaks;
    auto general = NewRecord<GeneralAudioConfigRecord>();
    general->dependsOnCoreCoder = 1;
    const std::uint8_t info[] = {7, 8};
    ASSERT_EQ(InitByteStringField(&general->info, info, 2), status::kOk);
    auto structured = NewRecord<StructuredAudioConfigRecord>();
    ASSERT_EQ(InitByteStringField(&structured->info, info, 2), status::kOk);
    auto audio = NewRecord<AudioSpecificConfigRecord>();
    audio->GASpecificConfig = general.get();
    audio->SASpecificConfig = structured.get();

    // A clone owns copies of them and ends only those.
    DescriptorRecord* copy = nullptr;
    ASSERT_EQ(CloneDescriptorRecord(&copy, audio.get()), status::kOk);
    EXPECT_NE(static_cast<AudioSpecificConfigRecord*>(copy)->GASpecificConfig, general.get());
    // Destroying the clone frees the sub-configurations it copied. The release of an original
    // audio record, further down, does not touch the ones it names, so the two kinds of record
    // have to be told apart.
    DestroyDescriptorRecord(copy);
    EXPECT_NE(general->info.data, nullptr);

    ReleaseDescriptorRecord(audio.get());
    // The pointer is not cleared either, unlike the qosDescr of an ES descriptor, which is null
    // after a release.
    EXPECT_EQ(audio->GASpecificConfig, general.get());
    ASSERT_EQ(general->info.length, 2);
    EXPECT_EQ(std::memcmp(general->info.data, info, 2), 0);
    ASSERT_NE(structured->info.data, nullptr);
    // Still whole: it serializes as before.
    Bytes bytes;
    ASSERT_EQ(SerializeRecord(general.get(), &bytes), status::kOk);
    // The info bytes 7 and 8 are not part of the coding. The body is frameLengthFlag 0,
    // dependsOnCoreCoder 1, 14 bits of delay and extensionFlag 0: 17 bits, padded to three bytes
    // that start with 40.
    EXPECT_EQ(ToHex(bytes), "05 03 40 00 00");
}

TEST(DescriptorRecordClone, ReleasingTwiceIsHarmless) {
    LeakCheck leaks;
    auto od = NewRecord<ObjectDescriptorRecord>();
    auto es = NewRecord<ES_DescriptorRecord>();
    ASSERT_EQ(AppendToDescriptorList(&od->esDescr, es.get()), status::kOk);
    DescriptorRecord* copy = nullptr;
    ASSERT_EQ(CloneDescriptorRecord(&copy, od.get()), status::kOk);
    ReleaseDescriptorRecord(od.get());
    ReleaseDescriptorRecord(od.get());
    // A null info marks a record as released. The second call recognises it and does nothing, as
    // does the release when od goes out of scope.
    EXPECT_EQ(od->info, nullptr);
    // Releasing od twice may give up only one reference to the shared list. Giving up two would
    // free the body that the clone still uses.
    EXPECT_EQ(GetDescriptorListCount(&static_cast<ObjectDescriptorRecord*>(copy)->esDescr), 1);
    DestroyDescriptorRecord(copy);
    ReleaseDescriptorRecord(nullptr);
}

TEST(DescriptorRecordClone, ARecordThatNamesItselfIsRefusedAndReleasedOnce) {
    LeakCheck leaks;
    auto es = NewRecord<ES_DescriptorRecord>();
    // The record's pointer leads back to itself, so a clone or release that simply followed
    // pointers would never end.
    es->qosDescr = es.get();
    DescriptorRecord* copy = reinterpret_cast<DescriptorRecord*>(1);
    EXPECT_EQ(CloneDescriptorRecord(&copy, es.get()), status::kBadArgument);
    EXPECT_EQ(copy, nullptr);
    ReleaseDescriptorRecord(es.get());
    // Release clears the pointer and comes to an end. Since the record counts as released
    // afterwards, its own destruction at the end of the test does not start again.
    EXPECT_EQ(es->qosDescr, nullptr);
}

TEST(DescriptorRecordClone, CloneOfNothingIsNothing) {
    DescriptorRecord* copy = reinterpret_cast<DescriptorRecord*>(1);
    // Cloning null succeeds with a null result, unlike appending or converting null, which gives
    // kWrongState. This lets optional pointers be cloned without a test beforehand.
    EXPECT_EQ(CloneDescriptorRecord(&copy, nullptr), status::kOk);
    EXPECT_EQ(copy, nullptr);
}

// ---- Running out of memory -------------------------------------------------------------------

TEST(DescriptorRecordMemory, EveryAllocationFailureIsReportedAndLeavesNothing) {
    LeakCheck leaks;
    // Creation of a composite record.
    EXPECT_GT(ForEachAllocationFailure([] {
                  DescriptorRecord* record = nullptr;
                  const Status s = CreateDescriptorRecordDefault(&record, 10);
                  // Failure and a null record have to go together, so that a caller never receives
                  // a half-initialised record. The Destroy below accepts the null.
                  EXPECT_EQ(Failed(s), record == nullptr);
                  DestroyDescriptorRecord(record);
                  return s;
              }),
              3);

    // Cloning a record with byte strings, shared lists and pointed records.
    auto es = NewRecord<ES_DescriptorRecord>();
    auto reg = NewRecord<RegistrationDescriptorRecord>();
    const std::uint8_t bytes[] = {'u', 'r', 'l'};
    ASSERT_EQ(InitByteStringField(&es->URLstring, bytes, 3), status::kOk);
    ASSERT_EQ(InitByteStringField(&reg->additionalIdentificationInfo, bytes, 3), status::kOk);
    es->regDescr = reg.get();
    // The source carries a byte string, shared lists and a pointed record with bytes of its own,
    // so a failure can strike after some parts are already copied. Those parts must be given back.
    EXPECT_GT(ForEachAllocationFailure([&] {
                  DescriptorRecord* copy = nullptr;
                  const Status s = CloneDescriptorRecord(&copy, es.get());
                  DestroyDescriptorRecord(copy);
                  return s;
              }),
              2);

    // Appending copies to a list.
    auto od = NewRecord<ObjectDescriptorRecord>();
    EXPECT_GT(ForEachAllocationFailure([&] {
                  // Read afresh on each run, because the one that succeeds adds an element. A
                  // failed append must leave the count as it was.
                  const std::int32_t before = GetDescriptorListCount(&od->esDescr);
                  const Status s = AppendToDescriptorList(&od->esDescr, es.get());
                  EXPECT_EQ(GetDescriptorListCount(&od->esDescr), before + (Succeeded(s) ? 1 : 0));
                  return s;
              }),
              2);
    // reg is declared after es and would be destroyed before it, while es still points at it.
    // Ending es here lets its release reach reg while reg exists.
    es.reset();
}

}  // namespace

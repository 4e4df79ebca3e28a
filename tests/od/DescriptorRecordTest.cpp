// Descriptor records: creation by class id, defaults, lists, arrays,
// cloning and release.
#include <cstring>

#include "OdTestSupport.h"

namespace {

TEST(DescriptorRecord, ClassIdsWithoutARecordTypeAreRefused) {
    const std::pair<std::int32_t, Status> cases[] = {
        {-1, status::kBadArgument}, {0, status::kBadArgument},  {1, status::kBadArgument},
        {5, status::kBadArgument},  {38, status::kBadArgument}, {52, status::kBadArgument},
        {36, status::kNotImplemented}};
    for (const auto& [id, expected] : cases) {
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
    for (std::int32_t id = 0; id <= kLastRecordClassId; ++id) found += FindRecordType(id) != nullptr;
    EXPECT_EQ(found, static_cast<int>(std::size(types)));
    for (const auto& [id, tag] : types) {
        DescriptorRecord* record = nullptr;
        ASSERT_EQ(CreateDescriptorRecordDefault(&record, id), status::kOk) << id;
        EXPECT_EQ(record->typeCode, static_cast<std::uint32_t>(id + 4));
        EXPECT_EQ(record->tag, tag) << id;
        EXPECT_EQ(record->byteSize, FindRecordType(id)->byteSize);
        EXPECT_EQ(record->info, FindRecordType(id));
        DestroyDescriptorRecord(record);
    }
}

TEST(DescriptorRecord, AnObjectDescriptorUpdateListsObjectDescriptors) {
    auto update = NewRecord<ObjectDescriptorUpdateRecord>();
    EXPECT_EQ(update->typeCode, 6u);
    EXPECT_EQ(update->tag, 1u);
    const DescriptorListBody* od = update->OD.body;
    ASSERT_NE(od, nullptr);
    EXPECT_EQ(od->tagLo, 1);
    EXPECT_EQ(od->tagHi, 2);
    EXPECT_EQ(od->minCount, 1);
    EXPECT_EQ(od->maxCount, 255);
}

TEST(DescriptorRecord, AFreshESDescriptorHasItsDefaultsOnAnyMemory) {
    ES_DescriptorRecord es;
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
    EXPECT_EQ(ToHex(bytes), ToHex(Hex("03 15 00 01 01 04 0d 00 01 00 10 00 00 00 00 00 00 00 00 00 06 01 02")));
    EXPECT_EQ(CheckedTree(bytes), "3(4 6)");
    ReleaseDescriptorRecord(&es);
}

TEST(DescriptorRecord, AListTakesCopiesOfRecordsOfItsKindOnly) {
    LeakCheck leaks;
    auto update = NewRecord<ObjectDescriptorUpdateRecord>();
    auto es = NewRecord<ES_DescriptorRecord>();
    auto command = NewRecord<ObjectDescriptorUpdateRecord>();  // tag 1, but a command
    auto od = NewRecord<ObjectDescriptorRecord>();
    EXPECT_EQ(AppendToDescriptorList(&update->OD, es.get()), status::kTagOutOfRange);
    EXPECT_EQ(AppendToDescriptorList(&update->OD, command.get()), status::kTagOutOfRange);
    EXPECT_EQ(AppendToDescriptorList(&update->OD, nullptr), status::kWrongState);
    od->ObjectDescriptorID = 5;
    ASSERT_EQ(AppendToDescriptorList(&update->OD, od.get()), status::kOk);
    od->ObjectDescriptorID = 6;
    ASSERT_EQ(GetDescriptorListCount(&update->OD), 1);
    DescriptorRecord* copy = nullptr;
    ASSERT_EQ(GetDescriptorListElement(&update->OD, 0, &copy), status::kOk);
    EXPECT_NE(copy, od.get());
    EXPECT_EQ(static_cast<ObjectDescriptorRecord*>(copy)->ObjectDescriptorID, 5);
    EXPECT_EQ(GetDescriptorListElement(&update->OD, 1, &copy), status::kIndexPastEnd);
    EXPECT_EQ(copy, nullptr);

    ReleaseDescriptorRecord(od.get());
    EXPECT_EQ(AppendToDescriptorList(&update->OD, od.get()), status::kBadArgument);  // released
}

TEST(DescriptorRecord, IntegerArraysStoreTheirElementsBigEndian) {
    LeakCheck leaks;
    auto remove = NewRecord<ObjectDescriptorRemoveRecord>();  // 2-byte elements
    IntegerArrayField* ids = &remove->objectDescriptorId;
    ASSERT_EQ(AppendToIntegerArray(ids, 0xAB1234), status::kOk);
    EXPECT_EQ(ids->body->data[0], 0x12);
    EXPECT_EQ(ids->body->data[1], 0x34);
    std::uint32_t value = 0;
    EXPECT_EQ(GetIntegerArrayElement(ids, 0, &value), status::kOk);
    EXPECT_EQ(value, 0x1234u);
    EXPECT_EQ(GetIntegerArrayElement(ids, 1, &value), status::kIndexPastEnd);
    EXPECT_EQ(GetIntegerArrayCount(ids), 1);

    IntegerArrayField odd{};
    EXPECT_EQ(InitIntegerArrayField(&odd, 3), status::kBadArgument);
    EXPECT_EQ(odd.body, nullptr);
}

TEST(DescriptorRecord, StringListsHoldCopiesOfTheirStrings) {
    LeakCheck leaks;
    auto keywords = NewRecord<KeyWordDescriptorRecord>();
    std::uint8_t text[] = {'o', 'n', 'e'};
    ASSERT_EQ(AppendToStringList(&keywords->keyWord, text, 3), status::kOk);
    ASSERT_EQ(AppendToStringList(&keywords->keyWord, nullptr, 0), status::kOk);
    text[0] = 'x';
    const ByteStringField* first = nullptr;
    ASSERT_EQ(GetStringListElement(&keywords->keyWord, 0, &first), status::kOk);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(first->data), first->length), "one");
    EXPECT_EQ(GetStringListCount(&keywords->keyWord), 2);
    EXPECT_EQ(GetStringListElement(&keywords->keyWord, 2, &first), status::kIndexPastEnd);
}

TEST(DescriptorRecord, ByteStringsAreReplacedAndRefuseBadLengths) {
    LeakCheck leaks;
    auto od = NewRecord<ObjectDescriptorRecord>();
    const std::uint8_t url[] = {'a', 'b', 'c'};
    ASSERT_EQ(InitByteStringField(&od->URLstring, url, 3), status::kOk);
    ASSERT_EQ(InitByteStringField(&od->URLstring, url, 2), status::kOk);  // the first copy is freed
    EXPECT_EQ(od->URLstring.length, 2);
    EXPECT_EQ(InitByteStringField(&od->URLstring, url, -1), status::kBadArgument);
    EXPECT_EQ(InitByteStringField(&od->URLstring, nullptr, 4), status::kBadArgument);
    EXPECT_EQ(od->URLstring.length, 2);
    ASSERT_EQ(InitByteStringField(&od->URLstring, nullptr, 0), status::kOk);
    EXPECT_EQ(od->URLstring.data, nullptr);
}

// ---- Cloning and release ---------------------------------------------------------------------

TEST(DescriptorRecordClone, AClonedURLGoesWithEitherRecordInAnyOrder) {
    LeakCheck leaks;
    for (bool originalFirst : {true, false}) {
        auto od = NewRecord<ObjectDescriptorRecord>();
        const std::uint8_t url[] = {'a', 'b', 'c'};
        ASSERT_EQ(InitByteStringField(&od->URLstring, url, 3), status::kOk);
        DescriptorRecord* copy = nullptr;
        ASSERT_EQ(CloneDescriptorRecord(&copy, od.get()), status::kOk);
        auto* clone = static_cast<ObjectDescriptorRecord*>(copy);
        EXPECT_NE(clone->URLstring.data, od->URLstring.data);
        EXPECT_EQ(std::memcmp(clone->URLstring.data, "abc", 3), 0);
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
    auto* clonedDsi = static_cast<DecoderSpecificInfoRecord*>(clone->decConfigDescr.decSpecificInfo);
    ASSERT_NE(clonedDsi, nullptr);
    EXPECT_NE(clonedDsi, dsi.get());
    EXPECT_NE(clonedDsi->info.data, dsi->info.data);
    EXPECT_EQ(std::memcmp(clonedDsi->info.data, info, 3), 0);

    // The original's release ends what its pointers name (their memory stays
    // with their makers); the clone frees its own copies.
    es.reset();
    EXPECT_EQ(dsi->info.data, nullptr);
    DestroyDescriptorRecord(copy);
}

TEST(DescriptorRecordClone, ADecoderConfigurationEndsItsDecoderInfoWhateverItsKind) {
    LeakCheck leaks;
    auto bifs = NewRecord<BIFSConfigRecord>();
    const std::uint8_t mask[] = {1, 2};
    ASSERT_EQ(InitByteStringField(&bifs->animMask, mask, 2), status::kOk);
    ASSERT_EQ(InitByteStringField(&bifs->info, mask, 2), status::kOk);
    auto config = NewRecord<DecoderConfigDescriptorRecord>();
    config->decSpecificInfo = bifs.get();
    DescriptorRecord* copy = nullptr;
    ASSERT_EQ(CloneDescriptorRecord(&copy, config.get()), status::kOk);
    DestroyDescriptorRecord(copy);  // frees its copy of the BIFS configuration, both byte strings
    config.reset();
    EXPECT_EQ(bifs->animMask.data, nullptr);
    EXPECT_EQ(bifs->info.data, nullptr);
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
    EXPECT_EQ(od->info, nullptr);
    EXPECT_EQ(GetDescriptorListCount(&static_cast<ObjectDescriptorRecord*>(copy)->esDescr), 1);
    DestroyDescriptorRecord(copy);
    ReleaseDescriptorRecord(nullptr);
}

TEST(DescriptorRecordClone, ARecordThatNamesItselfIsRefusedAndReleasedOnce) {
    LeakCheck leaks;
    auto es = NewRecord<ES_DescriptorRecord>();
    es->qosDescr = es.get();
    DescriptorRecord* copy = reinterpret_cast<DescriptorRecord*>(1);
    EXPECT_EQ(CloneDescriptorRecord(&copy, es.get()), status::kBadArgument);
    EXPECT_EQ(copy, nullptr);
    ReleaseDescriptorRecord(es.get());
    EXPECT_EQ(es->qosDescr, nullptr);
}

TEST(DescriptorRecordClone, CloneOfNothingIsNothing) {
    DescriptorRecord* copy = reinterpret_cast<DescriptorRecord*>(1);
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
                  const std::int32_t before = GetDescriptorListCount(&od->esDescr);
                  const Status s = AppendToDescriptorList(&od->esDescr, es.get());
                  EXPECT_EQ(GetDescriptorListCount(&od->esDescr), before + (Succeeded(s) ? 1 : 0));
                  return s;
              }),
              2);
    es.reset();
}

}  // namespace

// Record-to-syntax conversion.
#include <cstring>
#include <set>
#include <string>

#include "OdTestSupport.h"

namespace {

// Converts the plain records a caller fills in into syntax objects, and checks the result member
// by member or through the bytes it serializes to. Records start with their defaults and are
// linked either by appending to a list, which stores a copy, or by a pointer, which only names the
// other record. A named record must therefore outlive the one that points at it; the tests see to
// this by declaring it first, or clear the pointer. LeakCheck is the first local of each test so
// that it is destroyed last, after the records and objects.
SyntaxPtr Converted(const DescriptorRecord* record) {
    SyntaxPtr object;
    EXPECT_EQ(ConvertRecordToSyntax(&object, record), status::kOk);
    return object;
}

TEST(RecordConversion, AnUpdateConvertsItsObjectDescriptorsInOrder) {
    LeakCheck leaks;
    auto update = NewRecord<ObjectDescriptorUpdateRecord>();
    for (std::uint16_t id : {3, 4}) {
        auto od = NewRecord<ObjectDescriptorRecord>();
        od->ObjectDescriptorID = id;
        // The list keeps a copy, so od can go at the end of each pass and the same variable serves
        // both ids.
        ASSERT_EQ(AppendToDescriptorList(&update->OD, od.get()), status::kOk);
    }
    auto iod = NewRecord<InitialObjectDescriptorRecord>();
    ASSERT_EQ(AppendToDescriptorList(&update->OD, iod.get()), status::kOk);

    SyntaxPtr command = Converted(update.get());
    ASSERT_TRUE(command);
    auto* ods = command->Member<DescriptorArray>("OD");
    ASSERT_EQ(ods->Count(), 3);
    EXPECT_STREQ(ods->At(0)->GetClassName(), "ObjectDescriptor");
    EXPECT_EQ(ods->At(0)->Member<BitField>("ObjectDescriptorID")->Value(), 3u);
    EXPECT_EQ(ods->At(1)->Member<BitField>("ObjectDescriptorID")->Value(), 4u);
    EXPECT_STREQ(ods->At(2)->GetClassName(), "InitialObjectDescriptor");
    // The record has no field for reserved, so 15 is the syntax class's own default. The 1 in
    // includeInlineProfilesFlag, by contrast, is the default of the record.
    EXPECT_EQ(ods->At(2)->Member<BitField>("reserved")->Value(), 15u);
    EXPECT_EQ(ods->At(2)->Member<BitField>("includeInlineProfilesFlag")->Value(), 1u);
}

TEST(RecordConversion, AnESDescriptorAlwaysHasItsTwoConfigurations) {
    LeakCheck leaks;
    auto es = NewRecord<ES_DescriptorRecord>();
    SyntaxPtr object = Converted(es.get());
    ASSERT_TRUE(object);
    for (const char* empty : {"ipiPtr", "qosDescr", "regDescr"})
        EXPECT_EQ(object->Member<DescriptorPointer>(empty)->Object(), nullptr) << empty;
    // These two are embedded in the record and not pointed at, so they exist even when nothing was
    // set, while the three null pointers above stay empty.
    SyntaxClass* dec = object->Member<DescriptorPointer>("decConfigDescr")->Object();
    SyntaxClass* sl = object->Member<DescriptorPointer>("slConfigDescr")->Object();
    ASSERT_TRUE(dec && sl);
    // 4096 and the predefined 2 below come from the record's defaults. The syntax classes
    // themselves start both members at 0, so these values show that the fields were really carried
    // over.
    EXPECT_EQ(dec->Member<BitField>("bufferSizeDB")->Value(), 4096u);
    EXPECT_EQ(dec->Member<BitField>("reserved")->Value(), 1u);  // a member without a record field keeps its default
    EXPECT_EQ(sl->Member<BitField>("predefined")->Value(), 2u);
}

TEST(RecordConversion, BytesAreCopiedAndTheRecordIsLeftAlone) {
    LeakCheck leaks;
    auto od = NewRecord<ObjectDescriptorRecord>();
    const std::uint8_t url[] = {0x61, 0x62, 0x63};
    ASSERT_EQ(InitByteStringField(&od->URLstring, url, 3), status::kOk);
    od->URL_Flag = 1;
    ObjectDescriptorRecord before;
    // The snapshot holds the record's pointers and not the bytes behind them. Comparing it shows
    // that no field changed, and the last check looks at the URL bytes separately.
    std::memcpy(static_cast<void*>(&before), od.get(), sizeof before);

    SyntaxPtr object = Converted(od.get());
    const OdBytes& chars = object->Member<SyntaxString>("URLstring")->Chars();
    EXPECT_EQ(std::string(chars.begin(), chars.end()), "abc");
    EXPECT_EQ(std::memcmp(&before, od.get(), sizeof before), 0);
    EXPECT_EQ(std::memcmp(od->URLstring.data, url, 3), 0);
}

TEST(RecordConversion, ThePlainDecoderSpecificInfoBecomesAString) {
    LeakCheck leaks;
    auto dsi = NewRecord<DecoderSpecificInfoRecord>();
    const std::uint8_t info[] = {0x12, 0x10};
    ASSERT_EQ(InitByteStringField(&dsi->info, info, 2), status::kOk);
    // Declared after dsi so that it is destroyed first: releasing a decoder configuration also
    // releases the record its decSpecificInfo names.
    auto config = NewRecord<DecoderConfigDescriptorRecord>();
    config->objectTypeIndication = 0x40;
    config->streamType = 5;
    config->decSpecificInfo = dsi.get();
    SyntaxPtr object = Converted(config.get());
    EXPECT_STREQ(object->Member<DescriptorPointer>("decSpecificInfo")->Object()->GetClassName(),
                 "DecoderSpecificInfoString");
    Bytes bytes;
    ASSERT_EQ(SerializeRecord(config.get(), &bytes), status::kOk);
    // The size 11 is 17 bytes: 13 of fixed members and 4 for the nested object. 15 is streamType 5
    // in six bits, upStream 0 and a reserved 1, and 00 10 00 is the default buffer size of 4096.
    EXPECT_EQ(ToHex(bytes), ToHex(Hex("04 11 40 15 00 10 00 00 00 00 00 00 00 00 00 05 02 12 10")));
    EXPECT_EQ(CheckedTree(bytes), "4(5)");
}

TEST(RecordConversion, CreatorNamesShareTheRecordsLanguageAndFlag) {
    LeakCheck leaks;
    auto names = NewRecord<ContentCreatorNameDescriptorRecord>();
    // The record has one language and one flag for all names, while the coding repeats them before
    // each name. The conversion has to supply as many copies as there are names: two names give 1
    // + 2 * 7 = 15 bytes, the size 0f below.
    names->languageCode = 0x656E67;
    const std::uint8_t al[] = {'A', 'l'}, bo[] = {'B', 'o'};
    ASSERT_EQ(AppendToStringList(&names->contentCreatorName, al, 2), status::kOk);
    names->contentCreatorCount = 1;
    Bytes bytes;
    ASSERT_EQ(SerializeRecord(names.get(), &bytes), status::kOk);
    EXPECT_EQ(ToHex(bytes), ToHex(Hex("46 08 01 65 6e 67 80 02 41 6c")));

    ASSERT_EQ(AppendToStringList(&names->contentCreatorName, bo, 2), status::kOk);
    names->contentCreatorCount = 2;
    ASSERT_EQ(SerializeRecord(names.get(), &bytes), status::kOk);
    EXPECT_EQ(ToHex(bytes), ToHex(Hex("46 0f 02 65 6e 67 80 02 41 6c 65 6e 67 80 02 42 6f")));
}

TEST(RecordConversion, RecordsOfNoClassOrOfTheWrongClassAreRefused) {
    LeakCheck leaks;
    auto es = NewRecord<ES_DescriptorRecord>();
    auto language = NewRecord<LanguageDescriptorRecord>();
    es->qosDescr = language.get();
    SyntaxPtr object;
    EXPECT_EQ(ConvertRecordToSyntax(&object, es.get()), status::kBadArgument);
    EXPECT_FALSE(object);
    // language is declared after es and so is destroyed before it. With the pointer still set, the
    // release of es would follow it into freed memory.
    es->qosDescr = nullptr;

    auto slHeader = NewRecord<SLPacketHeaderRecord>();
    // This record type exists but has no syntax class to become, which is why the loop over all
    // types below passes over id 51.
    EXPECT_EQ(ConvertRecordToSyntax(&object, slHeader.get()), status::kBadArgument);

    // Headers of record types that do not exist (classes 5, 38 and 36).
    for (const auto& [typeCode, expected] : {std::pair<std::uint32_t, Status>{9, status::kBadArgument},
                                             {42, status::kBadArgument},
                                             {40, status::kNotImplemented},
                                             {3, status::kBadArgument},
                                             {60, status::kBadArgument}}) {
        // A type code is the class id plus 4, so 40 stands for class 36, the one id answered with
        // kNotImplemented. 3 falls below class 0, and 60 means class 56, past the last record
        // type.
        DescriptorRecord header{sizeof(DescriptorRecord), typeCode, nullptr, 0, 1};
        EXPECT_EQ(ConvertRecordToSyntax(&object, &header), expected) << typeCode;
        EXPECT_FALSE(object);
    }

    ReleaseDescriptorRecord(language.get());
    // A released record is refused as a bad argument, whereas a null one is a wrong state.
    // language is released again when it goes out of scope, which is harmless.
    EXPECT_EQ(ConvertRecordToSyntax(&object, language.get()), status::kBadArgument);  // released
    EXPECT_EQ(ConvertRecordToSyntax(&object, nullptr), status::kWrongState);
}

// Every record field feeds the member of its name, except these.
const std::set<std::string> kUnconvertedFields = {
    "DecoderConfigDescriptor.profileLevelIndicationIndexDescr",
    "BIFSConfig.info", "BIFSConfig.use3DMeshCoding", "BIFSConfig.usePredictiveMFField", "BIFSConfig.protoIDbits",
    "BIFSv2Config.info", "JPEG_DecoderConfig.info", "AudioSpecificConfig.info", "GeneralAudioConfig.info",
};

TEST(RecordConversion, EveryRecordFieldHasAMemberOfItsNameAndKind) {
    LeakCheck leaks;
    for (std::int32_t id = 0; id <= kLastRecordClassId; ++id) {
        const DescriptorClassInfo* type = FindRecordType(id);
        if (!type || id == 51) continue;
        SCOPED_TRACE(type->name);
        DescriptorRecord* record = nullptr;
        ASSERT_EQ(CreateDescriptorRecordDefault(&record, id), status::kOk);
        SyntaxPtr object = Converted(record);
        ASSERT_TRUE(object);
        for (const RecordField& field : type->fields) {
            SyntaxMember* member = object->FindMember(field.name);
            const bool unconverted = kUnconvertedFields.count(std::string(type->name) + "." + field.name) > 0;
            // This works in both directions: a field without a member fails unless it is listed,
            // and a listed field fails once a member of its name appears.
            EXPECT_EQ(member == nullptr, unconverted) << field.name;
            if (!member) continue;
            switch (field.kind) {
                case RecordFieldKind::Ptr:
                case RecordFieldKind::Embed:
                    EXPECT_NE(dynamic_cast<DescriptorPointer*>(member), nullptr) << field.name;
                    break;
                case RecordFieldKind::List:
                    EXPECT_NE(dynamic_cast<DescriptorArray*>(member), nullptr) << field.name;
                    break;
                default:
                    break;  // scalars, bytes and strings are checked by the conversion itself
            }
        }
        Bytes bytes;
        // Lists are empty in a default record, even those with a minimum count of 1 such as OD,
        // and serializing still succeeds. The minimum is not enforced here.
        EXPECT_EQ(SerializeRecord(record, &bytes), status::kOk);
        DestroyDescriptorRecord(record);
    }
}

TEST(RecordConversion, RunningOutOfMemoryKeepsNothing) {
    LeakCheck leaks;
    auto update = NewRecord<ObjectDescriptorUpdateRecord>();
    for (std::uint16_t id : {5, 6}) {
        auto dsi = NewRecord<DecoderSpecificInfoRecord>();  // outlives the record pointing at it
        const std::uint8_t info[] = {0, 0, 1, 0xB0};
        ASSERT_EQ(InitByteStringField(&dsi->info, info, 4), status::kOk);
        auto es = NewRecord<ES_DescriptorRecord>();
        es->ES_ID = id;
        // The pointer sits in the embedded configuration, two levels below the update. Appending
        // copies what it names too, so dsi may go at the end of the pass.
        es->decConfigDescr.decSpecificInfo = dsi.get();
        auto od = NewRecord<ObjectDescriptorRecord>();
        od->ObjectDescriptorID = id;
        ASSERT_EQ(AppendToDescriptorList(&od->esDescr, es.get()), status::kOk);
        ASSERT_EQ(AppendToDescriptorList(&update->OD, od.get()), status::kOk);
    }
    EXPECT_GT(ForEachAllocationFailure([&] {
                  SyntaxPtr object;
                  const Status s = ConvertRecordToSyntax(&object, update.get());
                  // A failed conversion must leave the caller's pointer empty and a successful one
                  // must fill it; a partly built object may not get out.
                  EXPECT_EQ(Failed(s), !object);
                  return s;
              }),
              10);
}

}  // namespace

// The descriptor class catalogue and registry: every registered class with
// its name, tag, member table and the bytes a new object codes to.
#include <map>

#include "OdTestSupport.h"

namespace {

// One expected row per registered class. The rows are found by id, not by position, so their order
// does not matter, but each class needs exactly one row because the first test compares the
// table's length with the catalogue's.
struct ClassCase {
    // The key given to CreateDescriptorById. Ids have gaps: 13, 36, 38, 51, 53 and 54 belong to no
    // class and are checked in the registry tests below.
    std::int32_t id;
    const char* name;
    // Not a unique key. Tag 5 is shared by class 6 and by classes 14 to 21, and tag 1 by classes
    // 2, 8 and 29, so a tag means something only together with the place where it is read.
    std::int32_t tag;
    const char* members;  // in table order; "-" for an unnamed (alignment) member
    // Tag byte, length byte, then the body. For ObjectDescriptor the body is a 10 bit id of 0, a 1
    // bit flag of 0 and 5 reserved bits holding 31, which makes the 16 bits 00 1f and the whole
    // text "01 02 00 1f". A changed default or width in the catalogue shows up here.
    const char* defaultBytes;
};

// A new object of every class, coded as a top-level descriptor.
constexpr ClassCase kClasses[] = {
    {2, "ObjectDescriptorUpdate", 1, "OD", "01 00"},
    {3, "ObjectDescriptorRemove", 2, "objectDescriptorId", "02 00"},
    {4, "ES_DescriptorUpdate", 3, "objectDescriptorId esDescr", "03 02 00 00"},
    {5, "ES_DescriptorRemove", 4, "objectDescriptorId - ES_ID", "04 02 00 00"},
    {6, "IPMP_DescriptorUpdate", 5, "d", "05 00"},
    {7, "IPMP_DescriptorRemove", 6, "IPMP_DescriptorID", "06 00"},
    {8, "ObjectDescriptor", 1,
     "ObjectDescriptorID URL_Flag reserved URLstring esDescr ociDescr ipmpDescrPtr extDescr muxScript",
     "01 02 00 1f"},
    {9, "InitialObjectDescriptor", 2,
     "ObjectDescriptorID URL_Flag includeInlineProfilesFlag reserved URLstring ODProfileLevelIndication "
     "sceneProfileLevelIndication audioProfileLevelIndication visualProfileLevelIndication "
     "graphicsProfileLevelIndication esDescr ociDescr ipmpDescrPtr extDescr",
     "02 07 00 0f 00 00 00 00 00"},
    {10, "ES_Descriptor", 3,
     "ES_ID streamDependenceFlag URL_Flag OCRstreamFlag streamPriority dependsOn_ES_ID URLstring OCR_ES_Id "
     "decConfigDescr slConfigDescr ipiPtr ipIDS ipmpDescrPtr langDescr qosDescr regDescr extDescr muxInfo "
     "muxCodeTable",
     "03 03 00 00 00"},
    {11, "DecoderConfigDescriptor", 4,
     "objectTypeIndication streamType upStream reserved bufferSizeDB maxBitrate avgBitrate decSpecificInfo",
     "04 0d 00 01 00 00 00 00 00 00 00 00 00 00 00"},
    {12, "profileLevelIndicationIndexDescriptor", 20, "profileLevelIndicationIndex", "14 01 00"},
    {14, "DecoderSpecificInfoString", 5, "info", "05 00"},
    {15, "BIFSConfig", 5,
     "nodeIDbits routeIDbits isCommandStream pixelMetric hasSize pixelWidth pixelHeight randomAccess animMask",
     "05 02 00 00"},
    {16, "BIFSv2Config", 5,
     "use3DMeshCoding usePredictiveMFField nodeIDbits routeIDbits protoIDbits isCommandStream pixelMetric hasSize "
     "pixelWidth pixelHeight randomAccess animMask",
     "05 03 00 00 00"},
    {17, "JPEG_DecoderConfig", 5, "headerLength Xdensity Ydensity numComponents", "05 07 00 00 00 00 00 00 00"},
    {18, "AudioSpecificConfig", 5,
     "audioObjectType samplingFrequencyIndex samplingFrequency channelConfiguration GASpecificConfig "
     "SASpecificConfig CELPSpecificConfig",
     "05 02 00 00"},
    {19, "GeneralAudioConfig", 5, "frameLengthFlag dependsOnCoreCoder coreCoderDelay extensionFlag", "05 01 00"},
    {20, "StructuredAudioConfig", 5, "info", "05 00"},
    {21, "CELP_DecoderConfig", 5, "info", "05 00"},
    {22, "SLConfigDescriptor", 6,
     "predefined useAccessUnitStartFlag useAccessUnitEndFlag useRandomAccessPointFlag hasRandomAccessUnitsOnlyFlag "
     "usePaddingFlag useTimeStampsFlag useIdleFlag durationFlag timeStampResolution OCRResolution timeStampLength "
     "OCRLength AU_Length instantBitrateLength degradationPriorityLength AU_seqNumLength packetSeqNumLength "
     "reserved timeScale accessUnitDuration compositionUnitDuration startDecodingTimeStamp "
     "startCompositionTimeStamp",
     "06 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 03"},
    {23, "ContentIdentificationDescriptor", 7,
     "compatibility contentTypeFlag contentIdentifierFlag protectedContent reserved contentType "
     "contentIdentifierType contentIdentifier",
     "07 01 07"},
    {24, "SupplementaryContentIdentificationDescriptor", 8,
     "languageCode supplContentIdentifierTitle supplContentIdentifierValue", "08 05 00 00 00 00 00"},
    {25, "IPI_DescrPointer", 9, "IPI_ES_Id", "09 02 00 00"},
    {26, "IPMP_DescriptorPointer", 10, "IPMP_DescriptorID", "0a 01 00"},
    {27, "IPMP_Descriptor", 11, "IPMP_DescriptorID IPMPS_Type URLString IPMP_data", "0b 03 00 00 00"},
    {28, "QoS_Descriptor", 12, "predefined qualifiers", "0c 01 00"},
    {29, "QoS_Qualifier_MAX_DELAY", 1, "MAX_DELAY", "01 04 00 00 00 00"},
    {30, "QoS_Qualifier_PREF_MAX_DELAY", 2, "PREF_MAX_DELAY", "02 04 00 00 00 00"},
    {31, "QoS_Qualifier_LOSS_PROB", 3, "LOSS_PROB", "03 04 00 00 00 00"},
    {32, "QoS_Qualifier_MAX_GAP_LOSS", 4, "MAX_GAP_LOSS", "04 04 00 00 00 00"},
    {33, "QoS_Qualifier_MAX_AU_SIZE", 65, "MAX_AU_SIZE", "41 04 00 00 00 00"},
    {34, "QoS_Qualifier_AVG_AU_SIZE", 66, "AVG_AU_SIZE", "42 04 00 00 00 00"},
    {35, "QoS_Qualifier_MAX_AU_RATE", 67, "MAX_AU_RATE", "43 04 00 00 00 00"},
    {37, "RegistrationDescriptor", 13, "formatIdentifier additionalIdentificationInfo", "0d 04 00 00 00 00"},
    {39, "ContentClassificationDescriptor", 64,
     "classificationEntity classificationTable contentClassificationData", "40 06 00 00 00 00 00 00"},
    {40, "KeyWordDescriptor", 65, "languageCode isUTF8_string keyWordCount keyWord", "41 05 00 00 00 00 00"},
    {41, "RatingDescriptor", 66, "ratingEntity ratingCriteria ratingInfo", "42 06 00 00 00 00 00 00"},
    {42, "LanguageDescriptor", 67, "languageCode", "43 03 00 00 00"},
    {43, "ShortTextualDescriptor", 68, "languageCode isUTF8_string - eventName eventText", "44 06 00 00 00 00 00 00"},
    {44, "ExpandedTextualDescriptor", 69,
     "languageCode isUTF8_string itemCount itemDescription itemText nonItemText", "45 06 00 00 00 00 00 00"},
    {45, "ContentCreatorNameDescriptor", 70, "contentCreatorCount languageCode isUTF8_string - contentCreatorName",
     "46 01 00"},
    {46, "ContentCreationDateDescriptor", 71, "contentCreationDate", "47 05 00 00 00 00 00"},
    {47, "OCICreatorNameDescriptor", 72, "OCICreatorCount languageCode isUTF8_string - OCICreatorName", "48 01 00"},
    {48, "OCICreationDateDescriptor", 73, "OCICreationDate", "49 05 00 00 00 00 00"},
    {49, "SmpteCameraPositionDescriptor", 74, "cameraID parameterCount parameterID parameter", "4a 02 00 00"},
    {50, "SegmentDescriptor", 75, "start duration segmentName",
     "4b 11 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
    {52, "OCI_Event", 0, "eventID absoluteTimeFlag startingTime duration OCI_Descr",
     "00 0a 00 00 00 00 00 00 00 00 00 00"},
    {55, "MuxInfo", 76,
     "fileName streamFormat streamAttr repeatRate sessionLength maxAhead startTime muxCode maxDeltaT GroupID",
     "4c 04 00 00 00 80"},
    {56, "MuxCodeSlot", 77, "slotCount repetitionCount flexMuxChannel numberOfBytes", "4d 01 00"},
    {57, "MuxCodeTableElement", 78, "length muxCode version subStrucCount slots", "4e 03 00 00 00"},
    {58, "MuxCodeTable", 79, "elements", "4f 00"},
};

// Joins the member names in table order with single spaces, so that one string comparison checks
// names, count and order together. Class 5 gives "objectDescriptorId - ES_ID".
std::string MemberNames(const SyntaxClass& object) {
    std::string names;
    for (const MemberTableEntry& e : object.GetMemberTable()) {
        if (!names.empty()) names += ' ';
        // An alignment member has a null name. Writing a dash keeps its position visible; leaving
        // it out would let a lost or moved alignment member pass unnoticed.
        names += e.name ? e.name : "-";
    }
    return names;
}

// Takes each class through creation, its metadata, encoding and decoding. The object is never
// modified before it is encoded, so the bytes show the defaults alone.
TEST(DescriptorCatalogue, EveryRegisteredClassHasItsNameTagMembersAndDefaultBytes) {
    // The loop walks the expected rows, not the catalogue, so a class added only to the catalogue
    // would go untested without this count. Whoever adds a class must extend both this table and
    // kMemberTables.
    ASSERT_EQ(DescriptorCatalogue().size(), std::size(kClasses));
    for (const ClassCase& c : kClasses) {
        SCOPED_TRACE(c.name);
        SyntaxPtr object = CreateDescriptorById(c.id);
        // Fatal, because the checks that follow dereference the object. A failure here ends the
        // whole test, so the later rows are not reached.
        ASSERT_TRUE(object);
        EXPECT_EQ(object->GetClassId(), c.id);
        // Both sides are C strings, so the contents must be compared; EXPECT_EQ would compare the
        // two addresses.
        EXPECT_STREQ(object->GetClassName(), c.name);
        EXPECT_EQ(object->GetTag(), c.tag);
        EXPECT_EQ(MemberNames(*object), c.members);
        // The object's own count must agree with the table, since other tests use one index for
        // both GetMember and GetMemberTable.
        EXPECT_EQ(object->GetMemberCount(), static_cast<std::int32_t>(object->GetMemberTable().size()));
        const Bytes bytes = Encode(*object);
        // The expected text is turned into bytes and back, so both sides have the formatting of
        // ToHex and the spacing used in the table has no effect on the result.
        EXPECT_EQ(ToHex(bytes), ToHex(Hex(c.defaultBytes)));
        // A default object codes no child descriptors, so the expected tree is just its own tag,
        // for example "1" for class 8. The context comes from the class id because the first byte
        // alone does not settle the class: 05 begins the bytes of both class 14 and class 15.
        EXPECT_EQ(CheckedTree(bytes, ContextOfClass(c.id)), std::to_string(c.tag));

        // Read back and written again, the bytes do not change.
        Status read = status::kOk, reported = status::kOk;
        // The class id is passed along with the bytes because the tag may be shared by several
        // classes.
        SyntaxPtr copy = DecodeObject(bytes, c.id, &read, &reported);
        EXPECT_TRUE(Succeeded(read));
        // Compared with the first encoding, not with the table row, so this checks that decoding
        // loses nothing even when the defaults themselves have changed.
        EXPECT_EQ(ToHex(Encode(*copy)), ToHex(bytes));
    }
}

// Looks each member up by name and by index and expects the same pointer. This also keeps names
// unique within a class: with two members of one name, FindMember could return only one of them
// and the other index would fail.
TEST(DescriptorCatalogue, EveryNamedMemberIsFoundByItsExactName) {
    for (const CatalogueEntry& entry : DescriptorCatalogue()) {
        SyntaxPtr object = CreateDescriptorById(entry.classId);
        ASSERT_TRUE(object);
        for (std::int32_t i = 0; i < object->GetMemberCount(); ++i) {
            const char* name = object->GetMemberTable()[i].name;
            // Alignment members have no name to search for and can be reached by index only, such
            // as index 1 of class 5.
            if (name) {
                EXPECT_EQ(object->FindMember(name), object->GetMember(i)) << entry.name << "." << name;
            }
        }
    }
}

// Every member of every class as the catalogue writes it: name, kind, width,
// byte alignment, default, counts, required mark and element type, read from
// the member objects of a new instance.
constexpr std::pair<std::int32_t, const char*> kMemberTables[] = {
    {2, "OD ObjectDescriptor 1..255"},
    {3, "objectDescriptorId integers of 10 bits"},
    {4, "objectDescriptorId bits 10; esDescr ES_Descriptor 1..255"},
    {5, "objectDescriptorId bits 10; align bits 0, aligned; ES_ID integers of 16 bits"},
    {6, "d IPMP_Descriptor 1..255"},
    {7, "IPMP_DescriptorID integers of 8 bits"},
    {8, "ObjectDescriptorID bits 10; URL_Flag bits 1; reserved bits 5 = 31; URLstring string; esDescr ES_Descriptor "
        "1..255; ociDescr OCI_Descriptor 0..255; ipmpDescrPtr IPMP_DescriptorPointer 0..255; extDescr "
        "ExtensionDescriptor 0..255; muxScript string"},
    // reserved is coded in 4 bits whatever it holds, so it is 4 bits wide from the start.
    {9, "ObjectDescriptorID bits 10; URL_Flag bits 1; includeInlineProfilesFlag bits 1; reserved bits 4 = 15; "
        "URLstring string; ODProfileLevelIndication bits 8; sceneProfileLevelIndication bits 8; "
        "audioProfileLevelIndication bits 8; visualProfileLevelIndication bits 8; graphicsProfileLevelIndication bits "
        "8; esDescr ES_Descriptor 1..255; ociDescr OCI_Descriptor 0..255; ipmpDescrPtr IPMP_DescriptorPointer 0..255; "
        "extDescr ExtensionDescriptor 0..255"},
    {10, "ES_ID bits 16; streamDependenceFlag bits 1; URL_Flag bits 1; OCRstreamFlag bits 1; streamPriority bits 5; "
         "dependsOn_ES_ID bits 16; URLstring string; OCR_ES_Id bits 16; decConfigDescr DecoderConfigDescriptor, "
         "required; slConfigDescr SLConfigDescriptor, required; ipiPtr IPI_DescrPointer; ipIDS "
         "IP_IdentificationDataSet 0..255; ipmpDescrPtr IPMP_DescriptorPointer 0..255; langDescr LanguageDescriptor "
         "0..255; qosDescr QoS_Descriptor; regDescr RegistrationDescriptor; extDescr ExtensionDescriptor 0..255; "
         "muxInfo MuxInfo; muxCodeTable MuxCodeTable"},
    {11, "objectTypeIndication bits 8; streamType bits 6; upStream bits 1; reserved bits 1 = 1; bufferSizeDB bits 24; "
         "maxBitrate bits 32; avgBitrate bits 32; decSpecificInfo DecoderSpecificInfo"},
    {12, "profileLevelIndicationIndex bits 8"},
    {14, "info integers of 8 bits"},
    {15, "nodeIDbits bits 5; routeIDbits bits 5; isCommandStream bits 1; pixelMetric bits 1; hasSize bits 1; "
         "pixelWidth bits 16; pixelHeight bits 16; randomAccess bits 1; animMask integers of 8 bits"},
    {16, "use3DMeshCoding bits 1; usePredictiveMFField bits 1; nodeIDbits bits 5; routeIDbits bits 5; protoIDbits "
         "bits 5; isCommandStream bits 1; pixelMetric bits 1; hasSize bits 1; pixelWidth bits 16; pixelHeight bits "
         "16; randomAccess bits 1; animMask integers of 8 bits"},
    {17, "headerLength bits 16; Xdensity bits 16; Ydensity bits 16; numComponents bits 8"},
    {18, "audioObjectType bits 5; samplingFrequencyIndex bits 4; samplingFrequency bits 24; channelConfiguration bits "
         "4; GASpecificConfig GeneralAudioConfig; SASpecificConfig StructuredAudioConfig; CELPSpecificConfig "
         "CELP_DecoderConfig"},
    {19, "frameLengthFlag bits 1; dependsOnCoreCoder bits 1; coreCoderDelay bits 14; extensionFlag bits 1"},
    {20, "info integers of 8 bits"},
    {21, "info integers of 8 bits"},
    {22, "predefined bits 8; useAccessUnitStartFlag bits 1; useAccessUnitEndFlag bits 1; useRandomAccessPointFlag bits "
         "1; hasRandomAccessUnitsOnlyFlag bits 1; usePaddingFlag bits 1; useTimeStampsFlag bits 1; useIdleFlag bits 1; "
         "durationFlag bits 1; timeStampResolution bits 32; OCRResolution bits 32; timeStampLength bits 8; OCRLength "
         "bits 8; AU_Length bits 8; instantBitrateLength bits 8; degradationPriorityLength bits 4; AU_seqNumLength "
         "bits 5; packetSeqNumLength bits 5; reserved bits 2 = 3; timeScale bits 32; accessUnitDuration bits 16; "
         "compositionUnitDuration bits 16; startDecodingTimeStamp bits 0; startCompositionTimeStamp bits 0"},
    {23, "compatibility bits 2; contentTypeFlag bits 1; contentIdentifierFlag bits 1; protectedContent bits 1; "
         "reserved bits 3 = 7; contentType bits 8; contentIdentifierType bits 8; contentIdentifier integers of 8 "
         "bits"},
    {24, "languageCode bits 24; supplContentIdentifierTitle string; supplContentIdentifierValue string"},
    {25, "IPI_ES_Id bits 16"},
    {26, "IPMP_DescriptorID bits 8"},
    {27, "IPMP_DescriptorID bits 8; IPMPS_Type bits 16; URLString integers of 8 bits; IPMP_data integers of 8 bits"},
    {28, "predefined bits 8; qualifiers QoS_Qualifier 0..65535"},
    {29, "MAX_DELAY bits 32"},
    {30, "PREF_MAX_DELAY bits 32"},
    {31, "LOSS_PROB float"},
    {32, "MAX_GAP_LOSS bits 32"},
    {33, "MAX_AU_SIZE bits 32"},
    {34, "AVG_AU_SIZE bits 32"},
    {35, "MAX_AU_RATE bits 32"},
    {37, "formatIdentifier bits 32; additionalIdentificationInfo integers of 8 bits"},
    {39, "classificationEntity bits 32; classificationTable bits 16; contentClassificationData integers of 8 bits"},
    {40, "languageCode bits 24; isUTF8_string bits 1; keyWordCount bits 8, aligned; keyWord strings"},
    {41, "ratingEntity bits 32; ratingCriteria bits 16; ratingInfo integers of 8 bits"},
    {42, "languageCode bits 24"},
    {43, "languageCode bits 24; isUTF8_string bits 1; align bits 0, aligned; eventName string; eventText string"},
    {44, "languageCode bits 24; isUTF8_string bits 1; itemCount bits 8, aligned; itemDescription strings; itemText "
         "strings; nonItemText string"},
    {45, "contentCreatorCount bits 8; languageCode integers of 24 bits; isUTF8_string integers of 1 bit; align bits 0, "
         "aligned; contentCreatorName strings"},
    {46, "contentCreationDate bits 40"},
    {47, "OCICreatorCount bits 8; languageCode integers of 24 bits; isUTF8_string integers of 1 bit; align bits 0, "
         "aligned; OCICreatorName strings"},
    {48, "OCICreationDate bits 40"},
    {49, "cameraID bits 8; parameterCount bits 8; parameterID integers of 8 bits; parameter integers of 32 bits"},
    {50, "start double; duration double; segmentName string"},
    {52, "eventID bits 15; absoluteTimeFlag bits 1; startingTime bits 32; duration bits 32; OCI_Descr OCI_Descriptor "
         "1..255"},
    {55, "fileName string; streamFormat string; streamAttr string; repeatRate bits 0; sessionLength bits 0; maxAhead "
         "bits 0; startTime bits 0; muxCode bits 0 = all ones; maxDeltaT bits 0; GroupID bits 1 = 1"},
    {56, "slotCount bits 5; repetitionCount bits 3; flexMuxChannel integers of 16 bits; numberOfBytes integers of 8 "
         "bits"},
    {57, "length bits 8; muxCode bits 4; version bits 4; subStrucCount bits 8; slots MuxCodeSlot 1..31"},
    {58, "elements MuxCodeTableElement 0..16"},
};

// Gives an element type the name used in the expected tables. Its own name comes first, and
// otherwise the name of the catalogue class it refers to. The two failure cases return text in
// parentheses, which matches no expected row and so shows up in the failure message.
std::string ElementName(const ElementType* element) {
    if (!element) return "(no element type)";
    if (element->name) return element->name;
    const CatalogueEntry* entry = FindCatalogueEntry(element->classId);
    return entry ? entry->name : "(class " + std::to_string(element->classId) + ")";
}

// One member in the catalogue's notation, from the member object itself.
std::string DescribeMember(const char* name, SyntaxMember* member) {
    // An unnamed member is written as "align" here, while MemberNames writes a dash, so the two
    // expected tables spell the same member differently.
    std::string d = std::string(name ? name : "align") + " ";
    // The kind is found from the member object's dynamic type, not from the catalogue's
    // description of it, so the test sees what the factory really built.
    if (auto* bits = dynamic_cast<BitField*>(member)) {
        d += "bits " + std::to_string(bits->Bits());
        // Width and alignment are separate properties. A pure alignment member reads "bits 0,
        // aligned", while keyWordCount of class 40 is a real field that starts on a byte boundary
        // and reads "bits 8, aligned".
        if (bits->ByteAligned()) d += ", aligned";
        // Must come before the general nonzero case, which would otherwise print
        // 18446744073709551615. It applies to muxCode of class 55, giving "bits 0 = all ones". A
        // value of zero adds nothing, so a row without an equals sign asserts a default of 0.
        if (bits->Value() == ~std::uint64_t{0}) {
            d += " = all ones";
        } else if (bits->Value() != 0) {
            d += " = " + std::to_string(bits->Value());
        }
    } else if (dynamic_cast<FloatField*>(member)) {
        d += "float";
    } else if (dynamic_cast<DoubleField*>(member)) {
        d += "double";
    } else if (dynamic_cast<SyntaxString*>(member)) {
        d += "string";
    } else if (auto* integers = dynamic_cast<IntegerArray*>(member)) {
        // Only a width of exactly 1 takes the singular, as in "integers of 1 bit" for
        // isUTF8_string of class 45; its languageCode reads "integers of 24 bits".
        d += "integers of " + std::to_string(integers->ElementBits()) + (integers->ElementBits() == 1 ? " bit" : " bits");
    } else if (dynamic_cast<SyntaxStringArray*>(member)) {
        d += "strings";
    } else if (auto* pointer = dynamic_cast<DescriptorPointer*>(member)) {
        d += ElementName(pointer->Element());
        // A pointer holds at most one descriptor, so it is written without a count range, and only
        // the required mark is added. In the expected table decConfigDescr and slConfigDescr of
        // class 10 carry it.
        if (pointer->Required()) d += ", required";
    } else if (auto* array = dynamic_cast<DescriptorArray*>(member)) {
        // The lower bound tells whether the array may stay empty: esDescr of class 8 reads
        // "ES_Descriptor 1..255" and its ociDescr "OCI_Descriptor 0..255".
        d += ElementName(array->Element()) + " " + std::to_string(array->MinCount()) + ".." +
             std::to_string(array->MaxCount());
    } else {
        // Reached by a member kind this function does not know, and by a null member, since a
        // dynamic_cast of null gives null. Neither matches an expected row, so a new kind has to
        // be added to the chain above before its class can pass.
        d += "(unknown kind)";
    }
    return d;
}

TEST(DescriptorCatalogue, EveryMemberHasItsKindWidthDefaultAndElementType) {
    // As in the first test, the loop walks the expected rows, so the count is what reveals a
    // catalogue class without a row.
    ASSERT_EQ(std::size(kMemberTables), DescriptorCatalogue().size());
    for (const auto& [id, expected] : kMemberTables) {
        SyntaxPtr object = CreateDescriptorById(id);
        // The id is printed here because the trace on the next line takes its text from the object
        // and cannot be set up before the object is known to exist.
        ASSERT_TRUE(object) << id;
        SCOPED_TRACE(object->GetClassName());
        std::string members;
        for (std::int32_t i = 0; i < object->GetMemberCount(); ++i) {
            if (i) members += "; ";
            // Name and member object are taken at the same index and joined with "; ". Class 5
            // becomes "objectDescriptorId bits 10; align bits 0, aligned; ES_ID integers of 16
            // bits".
            members += DescribeMember(object->GetMemberTable()[static_cast<std::size_t>(i)].name, object->GetMember(i));
        }
        EXPECT_EQ(members, expected);
    }
}

// The tags each element type accepts and the class it creates for each tag.
TEST(DescriptorCatalogue, EveryElementTypeAcceptsItsTagsAndCreatesItsClasses) {
    struct TypeCase {
        const char* type;
        // Both bounds are inclusive. A type that stands for one class has equal bounds, and a
        // family covers a range, such as 64 to 95 for OCI_Descriptor.
        std::int32_t tagLo, tagHi;
        const char* created;  // "tag:class id" for every accepted tag that creates something
    };
    const TypeCase cases[] = {
        {"ObjectDescriptor", 1, 1, "1:8"},
        {"ES_Descriptor", 3, 3, "3:10"},
        {"DecoderConfigDescriptor", 4, 4, "4:11"},
        {"SLConfigDescriptor", 6, 6, "6:22"},
        {"IPI_DescrPointer", 9, 9, "9:25"},
        {"IPMP_DescriptorPointer", 10, 10, "10:26"},
        {"IPMP_Descriptor", 11, 11, "11:27"},
        {"QoS_Descriptor", 12, 12, "12:28"},
        {"RegistrationDescriptor", 13, 13, "13:37"},
        {"LanguageDescriptor", 67, 67, "67:42"},
        {"GeneralAudioConfig", 5, 5, "5:19"},
        {"StructuredAudioConfig", 5, 5, "5:20"},
        {"CELP_DecoderConfig", 5, 5, "5:21"},
        {"MuxInfo", 76, 76, "76:55"},
        {"MuxCodeSlot", 77, 77, "77:56"},
        {"MuxCodeTableElement", 78, 78, "78:57"},
        {"MuxCodeTable", 79, 79, "79:58"},
        {"DecoderSpecificInfo", 5, 5, "5:14"},
        {"IP_IdentificationDataSet", 7, 8, "7:23 8:24"},
        {"QoS_Qualifier", 1, 255, "1:29 2:30 3:31 4:32 65:33 66:34 67:35"},
        {"OCI_Descriptor", 64, 95, "64:39 65:40 66:41 67:42 68:43 69:44 70:45 71:46 72:47 73:48 74:49 75:50"},
        {"ExtensionDescriptor", 128, 254, ""},
    };
    // The element types as the members hold them.
    std::map<std::string, const ElementType*> types;
    // Element types are collected from the members that use them, so a type that no member refers
    // to would not appear. Types used in several places, such as ES_Descriptor in classes 4, 8 and
    // 9, share one map entry, and the last one met is kept.
    for (const CatalogueEntry& entry : DescriptorCatalogue()) {
        SyntaxPtr object = CreateDescriptorById(entry.classId);
        for (std::int32_t i = 0; i < object->GetMemberCount(); ++i) {
            const ElementType* element = nullptr;
            // Only pointer and array members have an element type. For the other kinds both casts
            // give null and the member is skipped.
            if (auto* p = dynamic_cast<DescriptorPointer*>(object->GetMember(i))) element = p->Element();
            if (auto* a = dynamic_cast<DescriptorArray*>(object->GetMember(i))) element = a->Element();
            // The map keeps these pointers after the object of this round is gone, which relies on
            // element types belonging to the catalogue and not to the object.
            if (element) types[ElementName(element)] = element;
        }
    }
    // Equal sizes, together with the lookup of each expected name below, mean that the two sets
    // are the same, so a new element type cannot go unlisted.
    EXPECT_EQ(types.size(), std::size(cases));
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.type);
        // Has to come before the subscript below, which would insert a null pointer for a missing
        // name and then dereference it.
        ASSERT_TRUE(types.count(c.type));
        const ElementType& element = *types[c.type];
        std::string created;
        // Runs over all byte values and one step beyond each end, so both the accepted range and
        // the refusal of the tags around it are checked.
        for (std::int32_t tag = -1; tag <= 256; ++tag) {
            const bool accepted = tag >= c.tagLo && tag <= c.tagHi;
            EXPECT_EQ(ElementAcceptsTag(element, tag), accepted) << tag;
            if (!accepted) continue;
            // Creating nothing is not a failure here, because a range may accept tags that have no
            // class. IP_IdentificationDataSet yields "7:23 8:24", while ExtensionDescriptor
            // accepts 128 to 254 and leaves the text empty.
            if (SyntaxPtr object = CreateElementByTag(element, tag)) {
                if (!created.empty()) created += ' ';
                created += std::to_string(tag) + ":" + std::to_string(object->GetClassId());
            }
        }
        EXPECT_EQ(created, c.created);
    }
}

// ---- Registry ---------------------------------------------------------------------------

TEST(DescriptorRegistry, IdsWithoutARegisteredClassCreateNothing) {
    // Covers a negative id, the ids below the first class, the gaps inside the catalogue, 59 just
    // above the last class, and 100, which registration refuses as well.
    for (std::int32_t id : {-1, 0, 1, 13, 36, 38, 51, 53, 54, 59, 99, 100}) EXPECT_FALSE(CreateDescriptorById(id)) << id;
}

TEST(DescriptorRegistry, EachCreationIsANewObject) {
    // Both objects are held at once; if the first were released earlier, the second could be given
    // the same address and the comparison would prove nothing.
    SyntaxPtr a = CreateDescriptorById(8), b = CreateDescriptorById(8);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());
    EXPECT_STREQ(a->GetClassName(), "ObjectDescriptor");
}

TEST(DescriptorRegistry, ClassNamesAreFoundWithTheirExactCase) {
    SyntaxPtr found = FindDescriptorClassByName("ObjectDescriptor");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->GetClassId(), 8);
    // Class lookup respects case, unlike CreateElementByName, where "bifsconfig" finds BIFSConfig.
    EXPECT_FALSE(FindDescriptorClassByName("objectdescriptor"));
    EXPECT_FALSE(FindDescriptorClassByName("NoSuchDescriptor"));
    EXPECT_FALSE(FindDescriptorClassByName(nullptr));
}

// Changes slot 8 of a registry shared by the whole process, so the original has to be put back at
// the end: other tests expect id 8 to create an ObjectDescriptor.
TEST(DescriptorRegistry, RegistrationReplacesASlotAndRefusesIdsOutsideTheRegistry) {
    class LanguageAsClass8 : public DescriptorRegistration {
    public:
        // Ignores the slot it is registered under and builds class 42, so the class name alone
        // shows whether the replacement is in use.
        SyntaxPtr CreateInstance() const override { return SyntaxClass::Create(*FindCatalogueEntry(42)); }
    };
    // Static, because the registry is given only an address, which has to stay valid after this
    // test body has ended.
    static const LanguageAsClass8 replacement;
    // An id outside the registry is reported through the status. The valid case below uses ASSERT
    // because the name checks mean nothing if the replacement was not accepted.
    EXPECT_EQ(RegisterDescriptorClass(100, &replacement), status::kBadArgument);
    EXPECT_EQ(RegisterDescriptorClass(-1, &replacement), status::kBadArgument);
    ASSERT_EQ(RegisterDescriptorClass(8, &replacement), status::kOk);
    EXPECT_STREQ(CreateDescriptorById(8)->GetClassName(), "LanguageDescriptor");
    // Registering the catalogue again (as any first use does) keeps the replacement.
    RegisterDescriptorClasses();
    EXPECT_STREQ(CreateDescriptorById(8)->GetClassName(), "LanguageDescriptor");

    // Restores the catalogue's own behaviour for id 8. RegisterDescriptorClasses cannot do this,
    // as shown just above, so an explicit registration is needed. The checks in between are
    // EXPECTs, which let the test run on to this point after a failure.
    static const CatalogueRegistration original(*FindCatalogueEntry(8));
    ASSERT_EQ(RegisterDescriptorClass(8, &original), status::kOk);
    EXPECT_STREQ(CreateDescriptorById(8)->GetClassName(), "ObjectDescriptor");
}

TEST(DescriptorRegistry, ClassesWithoutARecordFormRefuseToMakeOne) {
    for (std::int32_t id : {5, 52, 55, 56, 57, 58}) {
        // A marker that is never dereferenced. Starting from a value other than null makes the
        // null check below prove that CreateBinary cleared the output on refusal.
        DescriptorRecord* record = reinterpret_cast<DescriptorRecord*>(1);
        EXPECT_EQ(CreateDescriptorById(id)->CreateBinary(&record), status::kBadArgument) << id;
        EXPECT_EQ(record, nullptr);
    }
    DescriptorRecord* record = nullptr;
    ASSERT_EQ(CreateDescriptorById(8)->CreateBinary(&record), status::kOk);
    // A record's type code is a numbering of its own: class 8 has tag 1 but type code 12.
    EXPECT_EQ(record->typeCode, 12u);
    // On success the caller owns the record and has to release it with this function.
    DestroyDescriptorRecord(record);
}

// ---- Element types ---------------------------------------------------------------------

// The element types live in the catalogue, so they outlive the object asked.
const ElementType& ElementOf(std::int32_t classId, const char* member) {
    SyntaxPtr object = CreateDescriptorById(classId);
    const ElementType* element = nullptr;
    if (auto* p = object->Member<DescriptorPointer>(member)) element = p->Element();
    if (auto* a = object->Member<DescriptorArray>(member)) element = a->Element();
    // ASSERT_NE cannot be used here, because the fatal assertions of GoogleTest work only in
    // functions that return void.
    EXPECT_NE(element, nullptr);
    return *element;
}

// Turns a null object into text, so that refusals and created classes can be compared in the same
// way and stand in one table.
std::string ClassNameOf(const SyntaxPtr& object) { return object ? object->GetClassName() : "(nothing)"; }

// Classes 14 to 21 all carry tag 5, so the tag cannot choose between them and yields the plain
// string class. A name can choose, ignoring case, but only among the configurations this type
// lists: the JPEG and CELP classes exist in the catalogue and still give nothing here.
TEST(DescriptorElementTypes, DecoderSpecificInfoIsAStringByTagAndAnyListedConfigurationByName) {
    const ElementType& dsi = ElementOf(11, "decSpecificInfo");
    EXPECT_TRUE(ElementAcceptsTag(dsi, 5));
    EXPECT_FALSE(ElementAcceptsTag(dsi, 6));
    EXPECT_EQ(ClassNameOf(CreateElementByTag(dsi, 5)), "DecoderSpecificInfoString");
    const std::pair<const char*, const char*> byName[] = {
        {"bifsconfig", "BIFSConfig"},
        {"BIFSv2Config", "BIFSv2Config"},
        {"GENERALAUDIOCONFIG", "GeneralAudioConfig"},
        {"AudioSpecificConfig", "AudioSpecificConfig"},
        {"DecoderSpecificInfoString", "DecoderSpecificInfoString"},
        {"JPEG_DecoderConfig", "(nothing)"},
        {"CELP_DecoderConfig", "(nothing)"},
    };
    for (const auto& [name, created] : byName) EXPECT_EQ(ClassNameOf(CreateElementByName(dsi, name)), created) << name;
}

// Accepting a tag and having a class for it are separate questions. A caller must therefore expect
// a null object even after ElementAcceptsTag has returned true.
TEST(DescriptorElementTypes, AcceptedTagsWithoutAClassCreateNothing) {
    const ElementType& qualifier = ElementOf(28, "qualifiers");
    EXPECT_TRUE(ElementAcceptsTag(qualifier, 5));
    EXPECT_FALSE(CreateElementByTag(qualifier, 5));
    EXPECT_EQ(ClassNameOf(CreateElementByTag(qualifier, 65)), "QoS_Qualifier_MAX_AU_SIZE");

    const ElementType& oci = ElementOf(8, "ociDescr");
    // 76 lies inside the range 64 to 95. MuxInfo has that tag too, but it does not belong to this
    // family, so nothing is created.
    EXPECT_TRUE(ElementAcceptsTag(oci, 76));
    EXPECT_FALSE(CreateElementByTag(oci, 76));
    EXPECT_EQ(ClassNameOf(CreateElementByTag(oci, 67)), "LanguageDescriptor");

    const ElementType& extension = ElementOf(10, "extDescr");
    EXPECT_TRUE(ElementAcceptsTag(extension, 128));
    EXPECT_FALSE(CreateElementByTag(extension, 128));
    EXPECT_FALSE(CreateElementByName(extension, "ExtensionDescriptor"));
}

// With a single class there is nothing to choose, so the name is ignored. This differs from the
// DecoderSpecificInfo type above, where an unlisted name gives nothing.
TEST(DescriptorElementTypes, AConcreteTypeAcceptsItsOwnTagAndMakesItsClassWhateverTheName) {
    const ElementType& es = ElementOf(8, "esDescr");
    EXPECT_TRUE(ElementAcceptsTag(es, 3));
    EXPECT_FALSE(ElementAcceptsTag(es, 4));
    EXPECT_EQ(ClassNameOf(CreateElementByName(es, "Anything")), "ES_Descriptor");
    EXPECT_EQ(ClassNameOf(CreateElementByTag(es, 3)), "ES_Descriptor");
}

TEST(CompareNoCase, OrdersTextsIgnoringCaseWithNullFirst) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    const Case cases[] = {{"abc", "ABC", 0}, {"abc", "abd", -1}, {"ab", "abc", -1}, {"abc", "ab", 1},
                          {nullptr, nullptr, 0}, {nullptr, "a", -1}, {"a", nullptr, 1}, {"ES_ID", "es_id", 0}};
    for (const Case& c : cases) {
        const int r = CompareNoCase(c.a, c.b);
        // Reduces the result to -1, 0 or 1, so the rows fix only the order: a result of -5 gives 0
        // - 1 = -1.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << (c.a ? c.a : "null") << " / " << (c.b ? c.b : "null");
    }
    // Stricter than the loop: when one text is the beginning of the other, the result must be
    // exactly -1 or 1, not merely have the right sign.
    EXPECT_EQ(CompareNoCase("ab", "abc"), -1);
    EXPECT_EQ(CompareNoCase("abc", "ab"), 1);
}

}  // namespace

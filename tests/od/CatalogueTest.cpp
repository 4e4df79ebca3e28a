// The descriptor class catalogue and registry: every registered class with
// its name, tag, member table and the bytes a new object codes to.
#include "OdTestSupport.h"

namespace {

struct ClassCase {
    std::int32_t id;
    const char* name;
    std::int32_t tag;
    const char* members;  // in table order; "-" for an unnamed (alignment) member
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

std::string MemberNames(const SyntaxClass& object) {
    std::string names;
    for (const MemberTableEntry& e : object.GetMemberTable()) {
        if (!names.empty()) names += ' ';
        names += e.name ? e.name : "-";
    }
    return names;
}

TEST(DescriptorCatalogue, EveryRegisteredClassHasItsNameTagMembersAndDefaultBytes) {
    ASSERT_EQ(DescriptorCatalogue().size(), std::size(kClasses));
    for (const ClassCase& c : kClasses) {
        SCOPED_TRACE(c.name);
        SyntaxPtr object = CreateDescriptorById(c.id);
        ASSERT_TRUE(object);
        EXPECT_EQ(object->GetClassId(), c.id);
        EXPECT_STREQ(object->GetClassName(), c.name);
        EXPECT_EQ(object->GetTag(), c.tag);
        EXPECT_EQ(MemberNames(*object), c.members);
        EXPECT_EQ(object->GetMemberCount(), static_cast<std::int32_t>(object->GetMemberTable().size()));
        const Bytes bytes = Encode(*object);
        EXPECT_EQ(ToHex(bytes), ToHex(Hex(c.defaultBytes)));
        EXPECT_EQ(CheckedTree(bytes, ContextOfClass(c.id)), std::to_string(c.tag));

        // Read back and written again, the bytes do not change.
        Status read = status::kOk, reported = status::kOk;
        SyntaxPtr copy = DecodeObject(bytes, c.id, &read, &reported);
        EXPECT_TRUE(Succeeded(read));
        EXPECT_EQ(ToHex(Encode(*copy)), ToHex(bytes));
    }
}

TEST(DescriptorCatalogue, EveryNamedMemberIsFoundByItsExactName) {
    for (const CatalogueEntry& entry : DescriptorCatalogue()) {
        SyntaxPtr object = CreateDescriptorById(entry.classId);
        ASSERT_TRUE(object);
        for (std::int32_t i = 0; i < object->GetMemberCount(); ++i) {
            const char* name = object->GetMemberTable()[i].name;
            if (name) {
                EXPECT_EQ(object->FindMember(name), object->GetMember(i)) << entry.name << "." << name;
            }
        }
    }
}

// ---- Registry ---------------------------------------------------------------------------

TEST(DescriptorRegistry, IdsWithoutARegisteredClassCreateNothing) {
    for (std::int32_t id : {-1, 0, 1, 13, 36, 38, 51, 53, 54, 59, 99, 100}) EXPECT_FALSE(CreateDescriptorById(id)) << id;
}

TEST(DescriptorRegistry, EachCreationIsANewObject) {
    SyntaxPtr a = CreateDescriptorById(8), b = CreateDescriptorById(8);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());
    EXPECT_STREQ(a->GetClassName(), "ObjectDescriptor");
}

TEST(DescriptorRegistry, ClassNamesAreFoundWithTheirExactCase) {
    SyntaxPtr found = FindDescriptorClassByName("ObjectDescriptor");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->GetClassId(), 8);
    EXPECT_FALSE(FindDescriptorClassByName("objectdescriptor"));
    EXPECT_FALSE(FindDescriptorClassByName("NoSuchDescriptor"));
    EXPECT_FALSE(FindDescriptorClassByName(nullptr));
}

TEST(DescriptorRegistry, RegistrationReplacesASlotAndRefusesIdsOutsideTheRegistry) {
    class LanguageAsClass8 : public DescriptorRegistration {
    public:
        SyntaxPtr CreateInstance() const override { return SyntaxClass::Create(*FindCatalogueEntry(42)); }
    };
    static const LanguageAsClass8 replacement;
    EXPECT_EQ(RegisterDescriptorClass(100, &replacement), status::kBadArgument);
    EXPECT_EQ(RegisterDescriptorClass(-1, &replacement), status::kBadArgument);
    ASSERT_EQ(RegisterDescriptorClass(8, &replacement), status::kOk);
    EXPECT_STREQ(CreateDescriptorById(8)->GetClassName(), "LanguageDescriptor");
    // Registering the catalogue again (as any first use does) keeps the replacement.
    RegisterDescriptorClasses();
    EXPECT_STREQ(CreateDescriptorById(8)->GetClassName(), "LanguageDescriptor");

    static const CatalogueRegistration original(*FindCatalogueEntry(8));
    ASSERT_EQ(RegisterDescriptorClass(8, &original), status::kOk);
    EXPECT_STREQ(CreateDescriptorById(8)->GetClassName(), "ObjectDescriptor");
}

TEST(DescriptorRegistry, ClassesWithoutARecordFormRefuseToMakeOne) {
    for (std::int32_t id : {5, 52, 55, 56, 57, 58}) {
        DescriptorRecord* record = reinterpret_cast<DescriptorRecord*>(1);
        EXPECT_EQ(CreateDescriptorById(id)->CreateBinary(&record), status::kBadArgument) << id;
        EXPECT_EQ(record, nullptr);
    }
    DescriptorRecord* record = nullptr;
    ASSERT_EQ(CreateDescriptorById(8)->CreateBinary(&record), status::kOk);
    EXPECT_EQ(record->typeCode, 12u);
    DestroyDescriptorRecord(record);
}

// ---- Element types ---------------------------------------------------------------------

// The element types live in the catalogue, so they outlive the object asked.
const ElementType& ElementOf(std::int32_t classId, const char* member) {
    SyntaxPtr object = CreateDescriptorById(classId);
    const ElementType* element = nullptr;
    if (auto* p = object->Member<DescriptorPointer>(member)) element = p->Element();
    if (auto* a = object->Member<DescriptorArray>(member)) element = a->Element();
    EXPECT_NE(element, nullptr);
    return *element;
}

std::string ClassNameOf(const SyntaxPtr& object) { return object ? object->GetClassName() : "(nothing)"; }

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

TEST(DescriptorElementTypes, AcceptedTagsWithoutAClassCreateNothing) {
    const ElementType& qualifier = ElementOf(28, "qualifiers");
    EXPECT_TRUE(ElementAcceptsTag(qualifier, 5));
    EXPECT_FALSE(CreateElementByTag(qualifier, 5));
    EXPECT_EQ(ClassNameOf(CreateElementByTag(qualifier, 65)), "QoS_Qualifier_MAX_AU_SIZE");

    const ElementType& oci = ElementOf(8, "ociDescr");
    EXPECT_TRUE(ElementAcceptsTag(oci, 76));
    EXPECT_FALSE(CreateElementByTag(oci, 76));
    EXPECT_EQ(ClassNameOf(CreateElementByTag(oci, 67)), "LanguageDescriptor");

    const ElementType& extension = ElementOf(10, "extDescr");
    EXPECT_TRUE(ElementAcceptsTag(extension, 128));
    EXPECT_FALSE(CreateElementByTag(extension, 128));
    EXPECT_FALSE(CreateElementByName(extension, "ExtensionDescriptor"));
}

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
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << (c.a ? c.a : "null") << " / " << (c.b ? c.b : "null");
    }
    EXPECT_EQ(CompareNoCase("ab", "abc"), -1);
    EXPECT_EQ(CompareNoCase("abc", "ab"), 1);
}

}  // namespace

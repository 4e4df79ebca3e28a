// The classes whose coding skips members by flags, takes a width from
// another member or codes arrays element by element against a count.
#include "OdTestSupport.h"

namespace {

// Checks, mostly through a table of cases, which members a descriptor object writes when its
// flags, widths and counts hold given values. A case starts from a default object made by class
// id, changes it in a setup function and encodes it; the bytes must match a literal, or the
// encoder must refuse the object. What was written is then decoded as the same class and encoded
// again, which holds the reader to the same conditions as the writer. Two helpers hang child
// objects in arrays and pointers, and two separate tests cover long run counts and repeated
// encoding.
SyntaxClass& AddChild(SyntaxClass& parent, const char* array, std::int32_t classId) {
    SyntaxClass* child = parent.Member<DescriptorArray>(array)->Append(CreateDescriptorById(classId));
    EXPECT_NE(child, nullptr);
    return *child;
}

// Fills a member that holds one object, where AddChild appends to an array. The child is read back
// through the member after it was handed over, so the reference names the object the parent holds
// and a case can go on setting its members, as the GASpecificConfig case does.
SyntaxClass& SetChild(SyntaxClass& parent, const char* pointer, std::int32_t classId) {
    auto* member = parent.Member<DescriptorPointer>(pointer);
    member->SetObject(CreateDescriptorById(classId));
    return *member->Object();
}

// setup is a plain function pointer, so a case's lambda cannot capture anything. Null bytes mean
// that encoding has to fail with kBadArgument; the loop then skips the tree and the reading back.
struct Case {
    const char* what;
    std::int32_t classId;
    void (*setup)(SyntaxClass&);
    const char* bytes;  // expected bytes, or null when the coding is refused
    const char* tree = nullptr;  // the ISO reader's tag tree, when it has children
};

// The number after a description is a class id, not a tag: class 8 is written with tag 01 and
// class 10 with tag 03. A literal starts with the tag and the size of the body, so a member that
// gains a byte also changes the size of the object and of its parents.
const Case kCases[] = {
    {"ObjectDescriptor with a URL writes the URL and not its ES descriptors", 8,
     [](SyntaxClass& o) {
         SetBits(o, "ObjectDescriptorID", 1);
         SetBits(o, "URL_Flag", 1);
         AssignString(o, "URLstring", "ab");
         // If it were coded, this child would add 03 03 00 00 00. The header is ten bits of
         // ObjectDescriptorID, the flag and five one bits, so ID 1 gives 00 7f with the flag set
         // and 00 5f in the next case, where it is clear.
         AddChild(o, "esDescr", 10);
     },
     "01 05 00 7f 02 61 62"},
    {"ObjectDescriptor without a URL writes its ES descriptors", 8,
     [](SyntaxClass& o) {
         SetBits(o, "ObjectDescriptorID", 1);
         AddChild(o, "esDescr", 10);
     },
     "01 07 00 5f 03 03 00 00 00", "1(3)"},
    {"ObjectDescriptor never codes muxScript", 8, [](SyntaxClass& o) { AssignString(o, "muxScript", "abc"); },
     "01 02 00 1f"},
    {"InitialObjectDescriptor whose reserved holds 7 keeps its own syntax", 9,
     [](SyntaxClass& o) { SetBits(o, "reserved", 7); }, "02 07 00 07 00 00 00 00 00"},
    {"InitialObjectDescriptor with a URL writes it in place of the profiles", 9,
     [](SyntaxClass& o) {
         SetBits(o, "URL_Flag", 1);
         AssignString(o, "URLstring", "x");
         SetBits(o, "ODProfileLevelIndication", 0xFF);
     },
     "02 04 00 2f 01 78"},
    {"ES_Descriptor with the flags clear writes three header bytes, then its configuration", 10,
     [](SyntaxClass& o) {
         SetBits(o, "ES_ID", 1);
         // A value behind a clear flag stays in the object and is not coded, so neither 9 appears
         // in the bytes. slConfigDescr is left empty and is skipped as well, which is why the tree
         // shows only a 4 under the 3.
         SetBits(o, "dependsOn_ES_ID", 9);
         SetBits(o, "OCR_ES_Id", 9);
         SetChild(o, "decConfigDescr", 11);
     },
     "03 12 00 01 00 04 0d 00 01 00 00 00 00 00 00 00 00 00 00 00", "3(4)"},
    {"ES_Descriptor with every flag writes the dependency, the URL and the OCR stream", 10,
     [](SyntaxClass& o) {
         SetBits(o, "ES_ID", 2);
         SetBits(o, "streamDependenceFlag", 1);
         SetBits(o, "URL_Flag", 1);
         SetBits(o, "OCRstreamFlag", 1);
         // The three flags and the five bits of streamPriority share one byte: 111 followed by
         // 00011 is e3.
         SetBits(o, "streamPriority", 3);
         SetBits(o, "dependsOn_ES_ID", 5);
         AssignString(o, "URLstring", "u");
         SetBits(o, "OCR_ES_Id", 7);
     },
     "03 09 00 02 e3 00 05 01 75 00 07"},
    {"a flag holding 2 codes a one bit, so the member it guards follows it", 10,
     [](SyntaxClass& o) {
         // The lowest bit of 2 is zero, so simply cutting the value to one bit would write a clear
         // flag and still let dependsOn_ES_ID follow. A reader would then take 00 05 for something
         // else. The flag is written as 80 instead.
         SetBits(o, "streamDependenceFlag", 2);
         SetBits(o, "dependsOn_ES_ID", 5);
     },
     "03 05 00 00 80 00 05"},
    {"SLConfigDescriptor writes its start time stamps in timeStampLength bits", 22,
     [](SyntaxClass& o) {
         // Two 33-bit stamps take 66 bits, so the body grows from 16 bytes to 25, with six zero
         // bits of padding. The second stamp starts inside a byte: 32 zeros and the final 1 of the
         // first stamp run straight into 33 ones, giving 00 00 00 00 ff ff ff ff c0.
         SetBits(o, "timeStampLength", 33);
         SetBits(o, "startDecodingTimeStamp", 1);
         SetBits(o, "startCompositionTimeStamp", 0x1FFFFFFFF);
     },
     "06 19 00 00 00 00 00 00 00 00 00 00 21 00 00 00 00 03 00 00 00 00 ff ff ff ff c0"},
    {"SLConfigDescriptor with timeStampLength 0 writes no time stamps", 22,
     [](SyntaxClass& o) { SetBits(o, "startDecodingTimeStamp", 1); },
     "06 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 03"},
    {"SLConfigDescriptor refuses time stamps wider than 64 bits", 22,
     [](SyntaxClass& o) { SetBits(o, "timeStampLength", 65); }, nullptr},
    {"SLConfigDescriptor with a duration writes the time scale and durations", 22,
     [](SyntaxClass& o) {
         // useTimeStampsFlag is the sixth of the eight flag bits and durationFlag the last, so the
         // flags byte is 05. The duration members add eight bytes at the end: 1000 in 32 bits, 40
         // in 16 bits and the unset compositionUnitDuration in 16 bits.
         SetBits(o, "durationFlag", 1);
         SetBits(o, "useTimeStampsFlag", 1);
         SetBits(o, "timeScale", 1000);
         SetBits(o, "accessUnitDuration", 40);
     },
     "06 18 00 05 00 00 00 00 00 00 00 00 00 00 00 00 00 03 00 00 03 e8 00 28 00 00"},
    {"a predefined SLConfigDescriptor writes predefined alone, whatever flags it holds", 22,
     [](SyntaxClass& o) {
         SetBits(o, "predefined", 2);
         SetBits(o, "durationFlag", 1);
         SetBits(o, "timeScale", 1000);
         SetBits(o, "timeStampLength", 32);
     },
     "06 01 02"},
    {"AudioSpecificConfig with frequency index 15 writes the frequency and a nested configuration", 18,
     [](SyntaxClass& o) {
         // Five bits of 2, four of 15, 24 of 44100 (00 ac 44) and four of 2 make 37 bits, padded
         // with zeros to 17 80 56 22 10. The nested configuration starts on that byte boundary
         // with its own tag and size.
         SetBits(o, "audioObjectType", 2);
         SetBits(o, "samplingFrequencyIndex", 15);
         SetBits(o, "samplingFrequency", 44100);
         SetBits(o, "channelConfiguration", 2);
         SetBits(SetChild(o, "GASpecificConfig", 19), "dependsOnCoreCoder", 1);
     },
     "05 0a 17 80 56 22 10 05 03 40 00 00"},
    {"AudioSpecificConfig of object type 5 writes no sub-configuration", 18,
     [](SyntaxClass& o) {
         SetBits(o, "audioObjectType", 5);
         SetBits(o, "samplingFrequencyIndex", 3);
         SetBits(o, "channelConfiguration", 1);
         // Holding a sub-configuration is not enough to have it coded; the object type decides.
         // Here 00101, 0011 and 0001 fill 13 bits, which pad to 29 88.
         SetChild(o, "GASpecificConfig", 19);
     },
     "05 02 29 88"},
    {"GeneralAudioConfig without a core coder writes no delay", 19,
     [](SyntaxClass& o) {
         SetBits(o, "frameLengthFlag", 1);
         SetBits(o, "coreCoderDelay", 100);
         SetBits(o, "extensionFlag", 1);
     },
     "05 01 a0"},
    {"BIFSConfig of a scene stream writes randomAccess and the animation mask", 15,
     [](SyntaxClass& o) {
         SetBits(o, "nodeIDbits", 10);
         SetBits(o, "routeIDbits", 10);
         SetBits(o, "randomAccess", 1);
         // The mask is not aligned to a byte. It follows 5 + 5 + 1 + 1 = 12 bits, so AB is split
         // into the low half of 9a and the high half of b0.
         AppendIntegers(o, "animMask", {0xAB});
         SetBits(o, "pixelWidth", 320);
     },
     "05 03 52 9a b0"},
    {"BIFSConfig of a command stream without a size writes no size", 15,
     [](SyntaxClass& o) {
         SetBits(o, "nodeIDbits", 10);
         SetBits(o, "routeIDbits", 10);
         SetBits(o, "isCommandStream", 1);
         SetBits(o, "pixelMetric", 1);
         SetBits(o, "pixelWidth", 320);
     },
     "05 02 52 b0"},
    {"ContentIdentificationDescriptor writes the type and identifier its flags announce", 23,
     [](SyntaxClass& o) {
         SetBits(o, "contentTypeFlag", 1);
         SetBits(o, "contentType", 5);
         SetBits(o, "contentIdentifierFlag", 1);
         SetBits(o, "contentIdentifierType", 2);
         AppendIntegers(o, "contentIdentifier", {0xAB});
     },
     "07 04 37 05 02 ab"},
    {"IPMP_Descriptor of type 0 writes its URL", 27,
     [](SyntaxClass& o) {
         SetBits(o, "IPMP_DescriptorID", 1);
         AppendIntegers(o, "URLString", {0x75});
         AppendIntegers(o, "IPMP_data", {0xAA});
     },
     "0b 04 01 00 00 75"},
    {"IPMP_Descriptor of another type writes its data", 27,
     [](SyntaxClass& o) {
         SetBits(o, "IPMP_DescriptorID", 1);
         SetBits(o, "IPMPS_Type", 3);
         AppendIntegers(o, "URLString", {0x75});
         AppendIntegers(o, "IPMP_data", {0xAA});
     },
     "0b 04 01 00 03 aa"},
    {"QoS_Descriptor with a predefined set writes no qualifiers", 28,
     [](SyntaxClass& o) {
         SetBits(o, "predefined", 1);
         AddChild(o, "qualifiers", 29);
     },
     "0c 01 01"},
    {"a tested member is tested as it is coded, in its low bits", 28,
     [](SyntaxClass& o) {
         // The low eight bits of 0x100 are zero, so predefined is coded as 00. Testing the whole
         // value would drop the qualifiers after a 00 that tells the reader to expect them.
         SetBits(o, "predefined", 0x100);
         AddChild(o, "qualifiers", 30);
     },
     "0c 07 00 02 04 00 00 00 00", "12(2)"},
    {"QoS_Descriptor without a predefined set writes its qualifiers", 28,
     [](SyntaxClass& o) { SetBits(AddChild(o, "qualifiers", 29), "MAX_DELAY", 1000); },
     "0c 07 00 01 04 00 00 03 e8", "12(1)"},
    {"KeyWordDescriptor writes as many keywords as its count says, the missing ones empty", 40,
     [](SyntaxClass& o) {
         SetBits(o, "languageCode", 0x656E67);
         SetBits(o, "isUTF8_string", 1);
         // Only one keyword is held for a count of 2, so the second is written as a zero length.
         // Integer arrays are not filled up this way: the creator name and camera cases further
         // down refuse a count larger than the integers they hold.
         SetBits(o, "keyWordCount", 2);
         AppendString(o, "keyWord", "ab");
     },
     "41 09 65 6e 67 80 02 02 61 62 00"},
    {"KeyWordDescriptor with isUTF8_string 0 writes 16-bit characters", 40,
     [](SyntaxClass& o) {
         SetBits(o, "languageCode", 0x656E67);
         SetBits(o, "keyWordCount", 1);
         // The length byte counts characters, not bytes: 02 is followed by the four bytes 00 61 00
         // 62.
         AppendString(o, "keyWord", "ab");
     },
     "41 0a 65 6e 67 00 01 02 00 61 00 62"},
    {"KeyWordDescriptor refuses a count its 8 bits cannot hold", 40,
     [](SyntaxClass& o) { SetBits(o, "keyWordCount", 300); }, nullptr},
    {"ShortTextualDescriptor with isUTF8_string 1 writes one byte per character", 43,
     [](SyntaxClass& o) {
         SetBits(o, "isUTF8_string", 1);
         AssignString(o, "eventName", "hi");
     },
     "44 08 00 00 00 80 02 68 69 00"},
    {"ExpandedTextualDescriptor writes description and text of each item in turn", 44,
     [](SyntaxClass& o) {
         SetBits(o, "isUTF8_string", 1);
         // The first item is 01 61 01 62. The second has a text but no description, so it is 00 01
         // 63, and the closing 00 is the empty nonItemText.
         SetBits(o, "itemCount", 2);
         AppendString(o, "itemDescription", "a");
         AppendString(o, "itemText", "b");
         AppendString(o, "itemText", "c");
     },
     "45 0d 00 00 00 80 02 01 61 01 62 00 01 63 00"},
    {"ContentCreatorNameDescriptor writes each name after its language and flag", 45,
     [](SyntaxClass& o) {
         SetBits(o, "contentCreatorCount", 1);
         AppendIntegers(o, "languageCode", {0x656E67});
         AppendIntegers(o, "isUTF8_string", {1});
         AppendString(o, "contentCreatorName", "Al");
     },
     "46 08 01 65 6e 67 80 02 41 6c"},
    {"ContentCreatorNameDescriptor refuses a count above the languages it holds", 45,
     [](SyntaxClass& o) {
         SetBits(o, "contentCreatorCount", 2);
         AppendIntegers(o, "languageCode", {0x656E67});
         AppendIntegers(o, "isUTF8_string", {1});
     },
     nullptr},
    {"SmpteCameraPositionDescriptor writes each parameter after its id", 49,
     [](SyntaxClass& o) {
         SetBits(o, "parameterCount", 2);
         AppendIntegers(o, "parameterID", {1, 2});
         AppendIntegers(o, "parameter", {10, 20});
     },
     "4a 0c 00 02 01 00 00 00 0a 02 00 00 00 14"},
    {"SmpteCameraPositionDescriptor refuses a count above the parameters it holds", 49,
     [](SyntaxClass& o) {
         SetBits(o, "parameterCount", 3);
         AppendIntegers(o, "parameterID", {1, 2});
         AppendIntegers(o, "parameter", {10, 20});
     },
     nullptr},
    {"a string longer than its 8-bit count can say is refused", 50,
     [](SyntaxClass& o) { AssignString(o, "segmentName", std::string(256, 's')); }, nullptr},
    {"a nested descriptor that cannot be coded fails its parent", 8,
     [](SyntaxClass& o) {
         // 300 characters do not fit the 8-bit length of URLstring. The refusal arises in the
         // child and has to reach the caller, rather than leave a parent without its ES
         // descriptor.
         SyntaxClass& es = AddChild(o, "esDescr", 10);
         SetBits(es, "URL_Flag", 1);
         AssignString(es, "URLstring", std::string(300, 'u'));
     },
     nullptr},
};

TEST(ConditionalSyntax, EachClassCodesTheMembersItsFlagsAndCountsSelect) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        SyntaxPtr object = CreateDescriptorById(c.classId);
        ASSERT_TRUE(object);
        c.setup(*object);
        Bytes bytes;
        const Status s = EncodeObject(*object, &bytes);
        if (!c.bytes) {
            EXPECT_EQ(s, status::kBadArgument);
            continue;
        }
        ASSERT_EQ(s, status::kOk);
        EXPECT_EQ(ToHex(bytes), ToHex(Hex(c.bytes)));
        const std::string tree = CheckedTree(bytes);
        if (c.tree) {
            EXPECT_EQ(tree, c.tree);
        }

        // What was written reads back into an object that writes the same bytes.
        Status read = status::kOk, reported = status::kOk;
        // The class id must be passed because a tag does not identify one class:
        // AudioSpecificConfig, GeneralAudioConfig and BIFSConfig are all written with tag 05.
        SyntaxPtr copy = DecodeObject(bytes, c.classId, &read, &reported);
        EXPECT_TRUE(Succeeded(read));
        // The comparison is by bytes because members that were not coded, such as an OCR_ES_Id
        // behind a clear flag, cannot come back in the copy.
        EXPECT_EQ(ToHex(Encode(*copy)), ToHex(bytes));
    }
}

TEST(ConditionalSyntax, ARunCountCodesEveryWhole255AndTheRemainder) {
    SyntaxPtr object = NewObject(44);
    SetBits(*object, "isUTF8_string", 1);
    AssignString(*object, "nonItemText", std::string(510, 'x'));
    // 510 is 255 twice with nothing left over. An ff says that another count byte follows, so the
    // count still needs its closing 00. The body is 8 bytes and 510 characters, 518 in all, and
    // the size is coded in groups of seven bits as 84 06, that is 4 * 128 + 6.
    Bytes expected = Hex("45 84 06 00 00 00 80 00 ff ff 00");
    expected.insert(expected.end(), 510, 'x');
    const Bytes bytes = Encode(*object);
    EXPECT_EQ(ToHex(bytes), ToHex(expected));
    CheckedTree(bytes);
    Status read = status::kOk, reported = status::kOk;
    SyntaxPtr copy = DecodeObject(bytes, 44, &read, &reported);
    EXPECT_EQ(copy->Member<SyntaxString>("nonItemText")->Length(), 510);
}

TEST(ConditionalSyntax, CodingLeavesTheValuesAsTheyWere) {
    SyntaxPtr object = NewObject(43);
    AssignString(*object, "eventName", "abc");  // isUTF8_string 0: two bytes a character
    const Bytes first = Encode(*object);
    EXPECT_EQ(ToHex(first), ToHex(Hex("44 0c 00 00 00 00 03 00 61 00 62 00 63 00")));
    // Widening to two bytes a character has to happen on the way out. If it changed the stored
    // string, the length would be 6 here and the second encoding would differ from the first.
    EXPECT_EQ(object->Member<SyntaxString>("eventName")->Length(), 3);
    EXPECT_EQ(ToHex(Encode(*object)), ToHex(first));
}

}  // namespace

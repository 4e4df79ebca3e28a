// Scene texts compiled to BIFS access units: exact bytes, and every unit read
// back to its last bit by the tests' own reader of the bit syntax.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FrameworkAPI/Status.h"
#include "bifs/BifsStreamEncoder.h"
#include "bifs/CompilerHooks.h"
#include "bifs/ODStreamEncoder.h"
#include "tests/bifs/support/BifsReader.h"
#include "tests/bifs/support/SceneCompile.h"

namespace {

// One scene text with what it must compile to. Two views check the same unit: hex pins the exact
// bits, decoded pins what they mean to an independent reader, so an encoder change that still
// reads back correctly shows up in the rows that give hex.
struct SceneCase {
    // Becomes the last part of the gtest name through the lambda at the instantiation, so it must
    // be unique in the table and made of letters and digits.
    const char* name;
    const char* text;
    std::uint32_t flags;
    // Null skips the byte check and leaves the row to the reader. Otherwise the string has to
    // match HexBytes character for character: lower-case byte pairs with single spaces.
    const char* hex;      // the first access unit
    // Nodes and routes appear by number. The two are counted apart, so NamedRoutes has both a node
    // 0 (T) and a route 0 (R1).
    const char* decoded;  // what the reader makes of it
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of SceneCase.
// Without it a failing row would be printed as the raw bytes of the struct, which are mostly
// pointer values.
void PrintTo(const SceneCase& c, std::ostream* os) { *os << c.name; }

class SceneCoding : public testing::TestWithParam<SceneCase> {};

TEST_P(SceneCoding, BytesAndReading) {
    const SceneCase& c = GetParam();
    const CompiledScene scene = CompileScene(c.text, c.flags);
    // The size checks assert rather than expect because bifs[0] is indexed below; the compiler's
    // error text is streamed so that a failing row explains itself.
    ASSERT_EQ(scene.status, status::kOk) << scene.errors;
    ASSERT_EQ(scene.bifs.size(), 1u);
    if (c.hex) {
        EXPECT_EQ(HexBytes(scene.bifs[0].bytes), c.hex);
    }
    BifsReader reader;
    EXPECT_EQ(reader.ReadAccessUnit(scene.bifs[0].bytes), c.decoded);
    // Object descriptor commands go to a separate stream, and no row holds one. The Urls row names
    // descriptor 3 inside a url field, which is field data and yields no OD unit.
    EXPECT_TRUE(scene.od.empty());
}

// IDs follow the order in which DEFs open, not close: in DefAndUse, A gets 0 before its inner B
// gets 1. A name of the form id_12 sets the ID itself, here 12. Node names are matched without
// regard to case in TypedFields, where "box" reads back as Box. In NamesFlag only the ninth bit
// differs from EmptyGroup: 04 becomes 84.
const SceneCase kScenes[] = {
    {"EmptyGroup", "Group {}", 0, "c0 04 80 00", "SCENE Group{}"},
    {"GroupWithoutBraces", "Group", 0, "c0 04 80 00", "SCENE Group{}"},
    {"NamesFlag", "Group {}", BifsStreamEncoder::kCodeNames, "c0 84 80 00", "SCENE Group{}"},
    // Shape (38 of 61 in the 3D children: 6 bits), Box 2 of 17 geometry nodes
    // in 5 bits, Box's one DEF field in 0 bits.
    {"TypedFields",
     "Group { children [ Shape { appearance Appearance { material Material { transparency 0.5 } } "
     "geometry box { size 1 2 3 } } ] }",
     0, nullptr,
     "SCENE Group{children [Shape{appearance Appearance{material Material{transparency 0.5}} "
     "geometry Box{size 1 2 3}}]}"},
    {"DefAndUse",
     "Group { children [ DEF A Transform { children [ DEF B Shape { geometry Sphere { radius 2 } } ] } "
     "Transform { children [ USE B ] } USE A ] }",
     0, nullptr,
     "SCENE Group{children [DEF 0 Transform{children [DEF 1 Shape{geometry Sphere{radius 2}}]}, "
     "Transform{children [USE 1]}, USE 0]}"},
    {"DefWithFixedId", "Group { children [ DEF id_12 Transform {} ] }", 0, nullptr,
     "SCENE Group{children [DEF 12 Transform{}]}"},
    {"DefNamesCoded", "DEF Top Group {}", BifsStreamEncoder::kCodeNames, nullptr, "SCENE DEF 0 'Top' Group{}"},
    {"RouteBetweenDefs",
     "Group { children [ DEF T TimeSensor { loop TRUE } DEF P PositionInterpolator { key [0 1] } ] }\n"
     "ROUTE T.fraction_changed TO P.set_fraction",
     0, nullptr,
     "SCENE Group{children [DEF 0 TimeSensor{loop TRUE}, DEF 1 PositionInterpolator{key [0, 1]}]} "
     "ROUTE 0.fraction_changed TO 1.set_fraction"},
    {"NamedRoutes",
     "Group { children [ DEF T TimeSensor {} DEF P PositionInterpolator {} ] }\n"
     "ROUTE DEF R1 T.fraction_changed TO P.set_fraction ROUTE DEF R2 ROUTE T.fraction_changed TO P.set_fraction",
     BifsStreamEncoder::kCodeNames, nullptr,
     "SCENE Group{children [DEF 0 'T' TimeSensor{}, DEF 1 'P' PositionInterpolator{}]} "
     "ROUTE DEF 0 'R1' 0.fraction_changed TO 1.set_fraction ROUTE DEF 1 'R2' 0.fraction_changed TO 1.set_fraction"},
    {"Strings", "Group { children [ WorldInfo { title \"hello\" info [\"\" \"a b\", \"c\"] } ] }", 0, nullptr,
     "SCENE Group{children [WorldInfo{title \"hello\" info [\"\", \"a b\", \"c\"]}]}"},
    {"BareWordString", "Group { children [ WorldInfo { title http://x/y.mp4 } ] }", 0, nullptr,
     "SCENE Group{children [WorldInfo{title \"http://x/y.mp4\"}]}"},
    {"OneElementWithoutBrackets", "Group { children [ WorldInfo { info \"x\" } ] }", 0, nullptr,
     "SCENE Group{children [WorldInfo{info [\"x\"]}]}"},
    {"Urls", "Group { children [ Inline { url [3 \"a.mp4\"] } ] }", 0, nullptr,
     "SCENE Group{children [Inline{url [OD:3, \"a.mp4\"]}]}"},
    {"ImageFromIntegers",
     "Group { children [ Shape { appearance Appearance { texture PixelTexture { image 2 1 3 0xFF0000 0x00FF00 } } } ] }",
     0, nullptr,
     "SCENE Group{children [Shape{appearance Appearance{texture PixelTexture{image 2 1 3 0xFF0000 0x00FF00}}}]}"},
    {"EmptyImage", "Group { children [ Shape { appearance Appearance { texture PixelTexture { image 0 0 1 repeatS FALSE } } } ] }",
     0, nullptr,
     "SCENE Group{children [Shape{appearance Appearance{texture PixelTexture{image 0 0 1 repeatS FALSE}}}]}"},
    {"CommandBuffer",
     "Group { children [ DEF G Group {} Conditional { buffer { REPLACE SCENE BY Group {} } } ] }", 0, nullptr,
     "SCENE Group{children [DEF 0 Group{}, Conditional{buffer {SCENE Group{}}}]}"},
    {"EmptyList", "Group { children [ PositionInterpolator { key [] } ] }", 0, nullptr,
     "SCENE Group{children [PositionInterpolator{key []}]}"},
    // Body: set 2, index 54 of the 3D children: 0 in 6 bits, then 54 - 52 + 1
    // in 3 bits; TemporalGroup: set 3, 0, 0 in 3 bits, then 2 in 2 bits.
    {"SecondAndThirdNodeSets", "Group { children [ Body {} TemporalGroup {} ] }", 0, nullptr,
     "SCENE Group{children [Body{}, TemporalGroup{}]}"},
    {"TimeValues", "Group { children [ TimeSensor { cycleInterval 2.5 startTime -1 } ] }", 0, nullptr,
     "SCENE Group{children [TimeSensor{cycleInterval 2.5 startTime -1}]}"},
};

// The generator takes the row's name in place of gtest's running index, so a row keeps its test
// name when others are inserted before it.
INSTANTIATE_TEST_SUITE_P(Scenes, SceneCoding, testing::ValuesIn(kScenes),
                         [](const auto& info) { return std::string(info.param.name); });

// Bits beside the reader: the widths the node data types give.
TEST(SceneCodingBits, NodeTypesInTheirWidths) {
    // Group as top node: 1 in 3 bits; Shape in the 3D children: 38 in 6 bits;
    // Box in the geometry type: 2 in 5 bits.
    const CompiledScene scene = CompileScene("Group { children [ Shape { geometry Box {} } ] }");
    // The bits traced below number 45, which pad to 48 and give six bytes; the expected string has
    // one more zero byte after them. The empty Group follows the same pattern: 19 bits, three
    // bytes c0 04 80, then 00.
    ASSERT_EQ(scene.status, status::kOk) << scene.errors;
    // 11 000000 0 0 | 0 001 0 0 | 0 (endFlag; fieldRef in 0 bits: Group has one
    // DEF field) 0 1 (reserved, list) 0 (endFlag) 0 100110 0 0 (Shape) 0 1
    // (geometry) 0 00010 0 0 1 (Box, empty body) 1 (Shape) 1 (list) 1 (Group)
    // 0 (hasRoutes) 0 (continue)
    EXPECT_EQ(HexBytes(scene.bifs[0].bytes), "c0 04 24 c2 11 e0 00");
}

// A scene without AT is a frame at time 0, and each later AT with a new time opens its own unit,
// stamped in milliseconds.
TEST(SceneCodingBits, SecondFrameReplacesTheScene) {
    const CompiledScene scene = CompileScene("Group {}\nAT 1000 REPLACE SCENE BY Group { children [ Shape {} ] }");
    ASSERT_EQ(scene.status, status::kOk) << scene.errors;
    ASSERT_EQ(scene.bifs.size(), 2u);
    EXPECT_EQ(scene.bifs[0].time, 0u);
    EXPECT_EQ(scene.bifs[1].time, 1000u);
    // One reader takes both units in stream order, as a decoder would, so anything the first unit
    // sets up is in place for the second.
    BifsReader reader;
    EXPECT_EQ(reader.ReadAccessUnit(scene.bifs[0].bytes), "SCENE Group{}");
    EXPECT_EQ(reader.ReadAccessUnit(scene.bifs[1].bytes), "SCENE Group{children [Shape{}]}");
}

// Frames at one time are one access unit, their commands in text order: the
// same units as one braced frame holding them all.
TEST(SceneCodingBits, FramesAtOneTimeShareAUnit) {
    // Four frames follow the scene, but at two times only: 0, already used by the scene itself,
    // and 500. Object descriptor commands are mixed in to show that joining works for both streams
    // at once.
    const CompiledScene frames = CompileScene(
        "Group {}\nAT 0 REMOVE OD [3]\nAT 500 REPLACE SCENE BY Group {}\n"
        "AT 500 { REMOVE OD [4] REPLACE SCENE BY Group { children [ Shape {} ] } }\nAT 500 REMOVE OD [5]");
    // The same commands in the same order, with one brace pair for each time. This text is the
    // reference that the joined frames must match byte for byte.
    const CompiledScene braced = CompileScene(
        "{ Group {} REMOVE OD [3] }\nAT 500 { REPLACE SCENE BY Group {} REMOVE OD [4] "
        "REPLACE SCENE BY Group { children [ Shape {} ] } REMOVE OD [5] }");
    ASSERT_EQ(frames.status, status::kOk) << frames.errors;
    ASSERT_EQ(braced.status, status::kOk) << braced.errors;
    // Puts time and bytes into one string per unit, so a single vector comparison covers the
    // number of units, their times and their contents, and a mismatch prints readably.
    const auto timesAndBytes = [](const std::vector<CompiledUnit>& units) {
        std::vector<std::string> out;
        for (const CompiledUnit& u : units) out.push_back(std::to_string(u.time) + ": " + HexBytes(u.bytes));
        return out;
    };
    // Needed before indexing [0] and [1] below. The braced result needs no such check, since the
    // vector comparison fails if its count differs.
    ASSERT_EQ(frames.bifs.size(), 2u);
    EXPECT_EQ(timesAndBytes(frames.bifs), timesAndBytes(braced.bifs));
    EXPECT_EQ(timesAndBytes(frames.od), timesAndBytes(braced.od));
    // One OD unit at 0 holds the removal of 3 and one at 500 holds those of 4 and 5, even though a
    // scene command stands between those two in the text.
    EXPECT_EQ(frames.od.size(), 2u);
    BifsReader reader;
    EXPECT_EQ(reader.ReadAccessUnit(frames.bifs[0].bytes), "SCENE Group{}");
    // Both scene replacements at 500 survive in text order; the later one does not swallow the
    // earlier. The reader joins the commands of a unit with "; ".
    EXPECT_EQ(reader.ReadAccessUnit(frames.bifs[1].bytes), "SCENE Group{}; SCENE Group{children [Shape{}]}");
}

// A frame earlier than the one before is refused; the units before it stand.
TEST(SceneFailures, FrameEarlierThanTheOneBefore) {
    // The times run 0, 1000, 500, so the third frame goes back by 500 ms. Equal times would be
    // joined instead, so the refusal is for strictly earlier ones.
    const CompiledScene scene = CompileScene("Group {}\nAT 1000 REPLACE SCENE BY Group {}\nAT 500 REPLACE SCENE BY Group {}");
    EXPECT_EQ(scene.status, status::kCommandSyntax);
    EXPECT_NE(scene.errors.find("scene.txt:3: Frame time 500 ms is earlier than the frame before it at 1000 ms"),
              std::string::npos)
        << scene.errors;
    // The count shows that the refused frame added no unit of its own, and the times below that
    // the two earlier units kept theirs.
    ASSERT_EQ(scene.bifs.size(), 2u);
    EXPECT_EQ(scene.bifs[0].time, 0u);
    EXPECT_EQ(scene.bifs[1].time, 1000u);
}

// Commas count as white space. The two results are compared with each other rather than with a
// fixed string, so this test holds even if the coding of key itself changes.
TEST(SceneCodingBits, CommasChangeNothing) {
    const CompiledScene with = CompileScene("Group { children [ PositionInterpolator { key [0, 0.5, 1] } ] }");
    const CompiledScene without = CompileScene("Group { children [ PositionInterpolator { key [0 0.5 1] } ] }");
    ASSERT_EQ(with.status, status::kOk) << with.errors;
    ASSERT_EQ(without.status, status::kOk) << without.errors;
    EXPECT_EQ(with.bifs[0].bytes, without.bifs[0].bytes);
}

TEST(SceneCodingBits, EscapedNodeTypes) {
    const CompiledScene scene = CompileScene("Group { children [ TemporalTransform {} ] }");
    ASSERT_EQ(scene.status, status::kOk) << scene.errors;
    // 11 000000 | 0 0 0 001 0 0 | 0 0 1 (endFlag, reserved, list) 0 0 (endFlag,
    // isReused) 000000 000 01 (TemporalTransform: 1 of set 3 in 2 bits) 0 0 1
    // (empty body) 1 1 0 0
    EXPECT_EQ(HexBytes(scene.bifs[0].bytes), "c0 04 20 01 38 00");
    EXPECT_EQ(BifsReader().ReadAccessUnit(scene.bifs[0].bytes), "SCENE Group{children [TemporalTransform{}]}");
}

// A QuantizationParameter DEF'd in one unit and used in a later one stays alive.
TEST(SceneCodingBits, QuantizationParameterUsedLater) {
    // The second frame replaces the whole scene yet still says USE Q, so the name and its node
    // must outlive the scene that defined them.
    const CompiledScene scene = CompileScene(
        "Group { children [ DEF Q QuantizationParameter {} ] }\n"
        "AT 40 REPLACE SCENE BY Group { children [ USE Q Shape { geometry Box { size 1 2 3 } } ] }");
    ASSERT_EQ(scene.status, status::kOk) << scene.errors;  // Q switches no quantization on
    ASSERT_EQ(scene.bifs.size(), 2u);
    // The second unit carries just the number 0 for Q, whose DEF is in the first, so both units go
    // through the same reader in order.
    BifsReader reader;
    EXPECT_EQ(reader.ReadAccessUnit(scene.bifs[0].bytes), "SCENE Group{children [DEF 0 QuantizationParameter{}]}");
    EXPECT_EQ(reader.ReadAccessUnit(scene.bifs[1].bytes), "SCENE Group{children [USE 0, Shape{geometry Box{size 1 2 3}}]}");
}

TEST(SceneCodingBits, ObjectDescriptorCommandsLeaveTheBifsUnit) {
    // The braced frame holds only an OD command: no BIFS unit, one OD unit.
    const CompiledScene scene = CompileScene("Group {}\nAT 500 { REMOVE OD [3 4] }\n"
                                             "AT 600 { REPLACE SCENE BY Group {} REMOVE OD [5] REPLACE SCENE BY Group {} }");
    ASSERT_EQ(scene.status, status::kOk) << scene.errors;
    // Three frame times, 0, 500 and 600, give two BIFS units, because the frame at 500 has no
    // scene command. The OD stream likewise has two, at 500 and 600, because the frame at 0 has no
    // descriptor command.
    ASSERT_EQ(scene.bifs.size(), 2u);
    ASSERT_EQ(scene.od.size(), 2u);
    EXPECT_EQ(scene.od[0].time, 500u);
    EXPECT_EQ(scene.od[1].time, 600u);
    EXPECT_EQ(scene.bifs[1].time, 600u);
    // "continue" 1 between the two scene commands, 0 after the last.
    EXPECT_EQ(BifsReader().ReadAccessUnit(scene.bifs[1].bytes), "SCENE Group{}; SCENE Group{}");
}

TEST(SceneCodingBits, ImagePixelsFromASource) {
    // A file name in place of the pixel integers makes the compiler read raw bytes. The field
    // after it, repeatS, shows that parsing of the text goes on where the name ended.
    const std::string text =
        "Group { children [ Shape { appearance Appearance { texture PixelTexture { image 2 1 3 pixels.raw "
        "repeatS FALSE } } } ] }";
    // Exactly width x height x components bytes are read; the rest stays unread.
    const CompiledScene scene = CompileScene(text, 0, {{"pixels.raw", std::string("\x11\x22\x33\x44\x55\x66\x77", 7)}});
    ASSERT_EQ(scene.status, status::kOk) << scene.errors;
    EXPECT_EQ(BifsReader().ReadAccessUnit(scene.bifs[0].bytes),
              "SCENE Group{children [Shape{appearance Appearance{texture PixelTexture{image 2 1 3 0x112233 0x445566 "
              "repeatS FALSE}}}]}");
    // The image needs 2 x 1 x 3 = 6 bytes and this source has 2. The seven-byte source above is
    // accepted, so a longer source is fine but a shorter one is a syntax error.
    const CompiledScene shortSource = CompileScene(text, 0, {{"pixels.raw", "\x11\x22"}});
    EXPECT_EQ(shortSource.status, status::kCommandSyntax);
    EXPECT_NE(shortSource.errors.find("Pixel source shorter than the image"), std::string::npos) << shortSource.errors;
    // The image is part of the first frame, so its failure leaves no unit at all.
    EXPECT_TRUE(shortSource.bifs.empty());
}

// ---- refusals and the status table ----------------------------------------------

struct FailureCase {
    const char* name;
    const char* text;
    // The value is 0 throughout the table, and PredictiveNotEnabled depends on that: with
    // kPredictive set, the refusal would not come from the missing flag.
    std::uint32_t flags;
    // Tells kinds of failure apart: text that stops too soon gives kSceneEnded, text that is wrong
    // gives kCommandSyntax, and the FILE word gives kUnmappedResult.
    Status status;
    // Searched for as a substring, so a row may include the "scene.txt:2:" prefix to pin the
    // reported line or leave it out to check the wording alone.
    const char* message;  // a line of the error text
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// The rows run as Texts/SceneFailures, a suite apart from the plain TESTs called SceneFailures.
// That prefix matters, because gtest refuses two fixture classes in one suite.
class SceneFailures : public testing::TestWithParam<FailureCase> {};

TEST_P(SceneFailures, StatusMessageAndNoUnit) {
    const FailureCase& c = GetParam();
    const CompiledScene scene = CompileScene(c.text, c.flags);
    EXPECT_EQ(scene.status, c.status);
    EXPECT_NE(scene.errors.find(c.message), std::string::npos) << scene.errors;
    // A failed frame delivers nothing; frames before it stand.
    for (const CompiledUnit& unit : scene.bifs) EXPECT_EQ(BifsReader().ReadAccessUnit(unit.bytes).rfind("ERROR", 0), std::string::npos);
}

const FailureCase kFailures[] = {
    {"BadAt", "AT x Group {}", 0, status::kCommandSyntax, "scene.txt:1: Time (in milliseconds) expected"},
    {"NegativeAt", "AT -5 Group {}", 0, status::kCommandSyntax, "Time (in milliseconds) expected"},
    {"FileCommand", "FILE", 0, status::kUnmappedResult, "scene.txt:1: FILE is not a command"},
    {"EndInsideString", "Group { children [ WorldInfo { title \"abc", 0, status::kSceneEnded, "Unexpected end of file"},
    {"EndInsideNode", "Group { children [ Shape {", 0, status::kSceneEnded, "Unexpected end of file"},
    {"EndBeforeTheTopNode", "Group {}\nAT 100", 0, status::kSceneEnded, "scene.txt:2: Unexpected end of file"},
    {"EndAfterReplaceScene", "REPLACE SCENE BY", 0, status::kSceneEnded, "Unexpected end of file"},
    {"NodeOutsideItsType", "Group { children [ Shape { geometry Transform {} } ] }", 0, status::kCommandSyntax,
     "scene.txt:1: Unexpected node type"},
    {"UnknownNode", "Group { children [ Nothing {} ] }", 0, status::kCommandSyntax, "Unrecognized node name"},
    {"UnknownField", "Group { nothing 1 }", 0, status::kCommandSyntax, "Unrecognized field name"},
    {"EventInInBody", "Group { addChildren [] }", 0, status::kCommandSyntax, "Not a 'def' field"},
    {"UseUndefined", "Group { children [ USE X ] }", 0, status::kCommandSyntax, "Name not found"},
    {"DefTwice", "Group { children [ DEF A Group {} DEF A Group {} ] }", 0, status::kCommandSyntax,
     "Name already defined"},
    {"RouteWithoutTo", "Group { children [ DEF T TimeSensor {} ] } ROUTE T.isActive T.enabled", 0,
     status::kCommandSyntax, "TO expected"},
    {"RouteToOutField", "Group { children [ DEF T TimeSensor {} ] } ROUTE T.isActive TO T.time", 0,
     status::kCommandSyntax, "Not an 'in' field"},
    {"OdInCommandBuffer", "Group { children [ Conditional { buffer { REMOVE OD [3] } } ] }", 0,
     status::kCommandSyntax, "Object descriptor commands are not allowed in a command buffer"},
    {"PredictiveNotEnabled", "Group { children [ PositionInterpolator { key PREDICTIVE side } ] }", 0,
     status::kCommandSyntax, "Predictive coding is not enabled"},
    // A reused node is held to the field's type as a new one is.
    {"UseOutsideItsType", "Group { children [ DEF A Shape { geometry USE A } ] }", 0, status::kCommandSyntax,
     "scene.txt:1: Unexpected node type"},
    {"UseOutsideItsTypeLater", "Group { children [ DEF A Shape {} ] }\nAT 10 REPLACE A.geometry BY USE A", 0,
     status::kCommandSyntax, "scene.txt:2: Unexpected node type"},
    {"UseInsertedOutsideTheChildrenType",
     "Group { children [ DEF T Transform {} Shape { geometry DEF B Box {} } ] }\nAT 10 INSERT AT T.children[0] USE B", 0,
     status::kCommandSyntax, "scene.txt:2: Unexpected node type"},
    {"TopNodeOutsideItsType", "WorldInfo { title \"abcde\" }", 0, status::kCommandSyntax,
     "scene.txt:1: Unexpected node type"},
    {"ImageTooWide", "Group { children [ Shape { appearance Appearance { texture PixelTexture { image 4096 1 1 0 } } } ] }", 0, status::kCommandSyntax, "Image size out of range"},
    {"OdIdTooLarge", "Group { children [ Inline { url 1024 } ] }", 0, status::kCommandSyntax,
     "Object descriptor id out of range"},
    // A reading error that leaves its token in place: the list moves past it.
    {"WordInANumberList", "Group { children [ PositionInterpolator { key [0 Shape 1] } ] }", 0,
     status::kCommandSyntax, "Number expected"},
    {"WordInAnImage", "Group { children [ Shape { appearance Appearance { texture PixelTexture { image 1 1 1 [ ] } } } ] }",
     0, status::kCommandSyntax, "Integer number expected"},
    {"SecondFrameFails", "Group {}\nAT 10 Group { children [ Nothing {} ] }", 0, status::kCommandSyntax,
     "scene.txt:2: Unrecognized node name"},
};

INSTANTIATE_TEST_SUITE_P(Texts, SceneFailures, testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// Without the Script encoder's registration a Script node is refused, never
// coded as an ordinary node.
TEST(SceneFailures, ScriptWithoutItsEncoder) {
    // The registrations are process-wide. Were this call missing and the test run alone, the hook
    // saved next could still be null, and the restore would put null back.
    CompileScene("Group {}");  // registers everything once
    const NodeRegistration* script = GetScriptNodeRegistration();
    SetScriptNodeRegistration(nullptr);
    const CompiledScene scene = CompileScene("Group { children [ Script {} ] }");
    // Restored straight after the compile and before the checks, with no ASSERT in between that
    // could return early; otherwise later tests in the process would run without the Script
    // encoder.
    SetScriptNodeRegistration(script);
    // The text itself is valid, so the status is kNotImplemented rather than the kCommandSyntax of
    // a wrong text.
    EXPECT_EQ(scene.status, status::kNotImplemented);
    EXPECT_NE(scene.errors.find("scene.txt:1: Script nodes are not supported"), std::string::npos) << scene.errors;
    EXPECT_TRUE(scene.bifs.empty());
}

// Without the predictive coder a PREDICTIVE field is refused before its flag bit.
TEST(SceneFailures, PredictiveWithoutItsCoder) {
    CompileScene("Group {}");
    const PredictiveFieldEncoder coder = GetPredictiveFieldEncoder();
    SetPredictiveFieldEncoder(nullptr);
    // The flag has to be set here. Without it the compiler stops earlier with "Predictive coding
    // is not enabled" and kCommandSyntax, and the absent coder is not what the test sees.
    const CompiledScene scene = CompileScene("Group { children [ PositionInterpolator { key PREDICTIVE side } ] }",
                                             BifsStreamEncoder::kPredictive);
    // Put back before any check, for the same reason as the Script registration above.
    SetPredictiveFieldEncoder(coder);
    EXPECT_EQ(scene.status, status::kNotImplemented);
    EXPECT_NE(scene.errors.find("scene.txt:1: Predictive coding of MF fields is not supported"), std::string::npos)
        << scene.errors;
    EXPECT_TRUE(scene.bifs.empty());
}

// With predictive coding allowed every MF field carries its flag bit.
TEST(SceneCodingBits, PredictiveFlagBits) {
    const CompiledScene scene = CompileScene("Group { children [ PositionInterpolator { key [0 1] } ] }",
                                             BifsStreamEncoder::kPredictive);
    ASSERT_EQ(scene.status, status::kOk) << scene.errors;
    BifsReaderConfig config;
    // The access unit does not say whether flag bits are present, so the reader has to be told.
    // The key here is not coded predictively; it carries the bit all the same.
    config.predictive = true;
    EXPECT_EQ(BifsReader(config).ReadAccessUnit(scene.bifs[0].bytes),
              "SCENE Group{children [PositionInterpolator{key [0, 1]}]}");
    // rfind with start 0 finds "ERROR" only at the very beginning, so a result other than npos
    // means the read failed. A reader that does not expect the flag bit loses its place, which
    // proves that the bit is really there.
    EXPECT_NE(BifsReader().ReadAccessUnit(scene.bifs[0].bytes).rfind("ERROR", 0), std::string::npos);
}

TEST(SceneFailures, SecondFrameFailsFirstStands) {
    const CompiledScene scene = CompileScene("Group {}\nAT 10 Group { children [ Nothing {} ] }");
    // The table row SecondFrameFails checks status and message; this test adds that the first unit
    // is whole, with the same bytes as EmptyGroup.
    ASSERT_EQ(scene.bifs.size(), 1u);
    EXPECT_EQ(HexBytes(scene.bifs[0].bytes), "c0 04 80 00");
}

TEST(SceneProcess, EmptyTextCompilesToNothing) {
    // A text with no command is a success with no units, unlike "AT 100" with nothing after it,
    // which promises a command and ends in kSceneEnded.
    const CompiledScene scene = CompileScene("  # nothing here\n");
    EXPECT_EQ(scene.status, status::kOk) << scene.errors;
    EXPECT_TRUE(scene.bifs.empty());
    EXPECT_TRUE(scene.od.empty());
}

TEST(SceneProcess, RequestsAndConfigurations) {
    BifsStreamEncoder* encoder = nullptr;
    ASSERT_EQ(CreateCodec(&encoder), status::kOk);
    std::uint32_t flags = 0;
    Buffer config;
    // Storage of four bytes with a length of three: one byte short of the 32-bit flags that Open
    // expects. SetLength(4) below makes the same buffer acceptable.
    config.Set(reinterpret_cast<std::uint8_t*>(&flags), 4, 3);
    EXPECT_EQ(encoder->Open(&config), status::kBadArgument);
    EXPECT_EQ(encoder->Open(nullptr), status::kBadArgument);
    config.SetLength(4);
    EXPECT_EQ(encoder->Open(&config), status::kOk);

    ODStreamEncoder* od = nullptr;
    ASSERT_EQ(CreateCodec(&od), status::kOk);
    // Starts without an OD stream encoder. The fields are then filled in one at a time, so each
    // Process call below gets past the previous obstacle and meets the next.
    BifsProcessRequest request{nullptr, "scene.txt"};
    Buffer in;
    in.Set(reinterpret_cast<std::uint8_t*>(&request), sizeof request, sizeof request - 1);
    EXPECT_EQ(encoder->Process(&in), status::kBadArgument);
    EXPECT_EQ(encoder->Process(nullptr), status::kBadArgument);
    // From here the length is right, so the refusals that follow come from the request's contents.
    // The buffer is not Set again: it refers to request, and changes made there are seen by the
    // next call.
    in.SetLength(sizeof request);
    EXPECT_EQ(encoder->Process(&in), status::kBadArgument);  // no OD stream encoder
    request = {od, nullptr};
    EXPECT_EQ(encoder->Process(&in), status::kBadArgument);  // no file name
    request.sceneFile = "";
    // An empty name and a null one are told apart: null is a bad argument, empty gets its own
    // status.
    EXPECT_EQ(encoder->Process(&in), status::kNoFileName);
    request.sceneFile = "/nonexistent/scene.txt";
    EXPECT_EQ(encoder->Process(&in), status::kFileNotOpen);
    // Balances the two CreateCodec calls at the top of the test.
    encoder->Release();
    od->Release();
}

}  // namespace

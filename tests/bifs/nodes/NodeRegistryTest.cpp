// The registry as the catalogue fills it, the Script class as a base whose
// slot the Script encoder takes over, and the typed reading of a
// QuantizationParameter node.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <stdexcept>
#include <string>

#include "bifs/BifsNode.h"
#include "bifs/NodeDataTypes.h"
#include "bifs/nodes/NodeCatalogue.h"
#include "bifs/nodes/QuantizationParameter.h"
#include "bifs/nodes/Script.h"

namespace {

// Takes a plain function pointer, so only lambdas without captures can be passed. Whatever the
// call prints goes into the returned string instead of the test log. GoogleTest allows one stdout
// capture at a time, so this can't be called while another capture is open.
std::string StdoutOf(void (*run)()) {
    testing::internal::CaptureStdout();
    run();
    return testing::internal::GetCapturedStdout();
}

// A null result comes in two kinds. Codes 115, 117, 120 and 129 give null silently, while 130 and
// 1000 give null and print a message. The rows 129 and 130 pin the edge between them. A negative
// code is silent too, so -1 must not fall into the branch that prints.
TEST(NodeRegistry, LookupsByCodeAndTheirMessages) {
    struct {
        std::int32_t code;
        const char* name;  // null: no node
        const char* printed;
    } const rows[] = {
        {-1, nullptr, ""},
        {0, "Anchor", ""},
        {114, "ServerCommand", ""},
        {115, nullptr, ""},  // the set-4 nodes not built
        {117, nullptr, ""},
        {118, "MediaControl", ""},
        {119, "MediaSensor", ""},
        {120, nullptr, ""},
        {129, nullptr, ""},
        {130, nullptr, "Invalid node code encountered\n"},
        {1000, nullptr, "Invalid node code encountered\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        // The capture is opened and closed around the one lookup, so the text belongs to this row
        // alone, and it is already closed when the ASSERT below could leave the test early.
        testing::internal::CaptureStdout();
        NodePtr node = CreateNodeByCode(row.code);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), row.printed);
        if (row.name) {
            ASSERT_NE(node, nullptr);
            EXPECT_STREQ(node->GetNodeName(), row.name);
        } else {
            EXPECT_EQ(node, nullptr);
        }
    }
}

// The name lookup reaches fewer nodes than the lookup by code: MediaControl is built for code 118
// in the test above, yet its name finds nothing here. Hierarchical3DMesh at 109 is the last code
// in reach. The match covers the whole string, so a trailing space is enough to miss.
TEST(NodeRegistry, UntypedLookupByNameIsExactCaseOverCodesBelow110) {
    struct {
        const char* name;
        std::int32_t code;  // -1: not found
    } const rows[] = {
        {"Anchor", 0},
        {"anchor", -1},
        {"ANCHOR", -1},
        {"Transform", 93},
        {"WorldInfo", 99},
        {"BAP", 103},
        {"Hierarchical3DMesh", 109},
        {"MaterialKey", -1},
        {"PerceptualParameters", -1},
        {"TemporalTransform", -1},
        {"MediaControl", -1},
        {"Anchor ", -1},
        {"", -1},
        {"NoSuchNode", -1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // -7 is neither a code in the table nor the table's own -1 mark, so a failed lookup that
        // wrote anything to the output, even -1, would show up below.
        std::int32_t code = -7;
        NodePtr node = CreateNodeByName(row.name, &code);
        if (row.code < 0) {
            EXPECT_EQ(node, nullptr);
            EXPECT_EQ(code, -7);
        } else {
            ASSERT_NE(node, nullptr);
            EXPECT_EQ(code, row.code);
            EXPECT_EQ(node->GetNodeCode(), row.code);
        }
    }
    // A null name is answered with null, and the code pointer may be null when the caller doesn't
    // want the number.
    EXPECT_EQ(CreateNodeByName(nullptr, nullptr), nullptr);
    // A miss by name prints nothing, unlike a miss by code at 130 and above.
    EXPECT_EQ(StdoutOf([] { CreateNodeByName("anchor", nullptr); }), "");
}

TEST(NodeRegistry, RegistrationIsIdempotentAndAnswersWithoutBuilding) {
    RegisterNodeCatalogue();
    RegisterNodeCatalogue();
    // One capture spans the whole loop, so a message from any class lookup or factory call in it
    // would fail the empty-string check after the loop.
    testing::internal::CaptureStdout();
    for (std::int32_t code = 0; code < kNodeCodeCount; ++code) {
        const NodeClass* nodeClass = FindNodeClass(code);
        if (code >= 115 && code <= 117) {
            EXPECT_EQ(nodeClass, nullptr);
            continue;
        }
        ASSERT_NE(nodeClass, nullptr);
        EXPECT_EQ(nodeClass->NodeCode(), code);
        // Asking twice must give the same class object. The registry hands out its entry, not a
        // new one for each call.
        EXPECT_EQ(FindNodeClass(code), nodeClass);
        NodePtr a = nodeClass->CreateInstance();
        NodePtr b = CreateNodeByCode(code);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        // These compare pointers: two creations from the same class must give two separate nodes,
        // so a change to one node can't reach another.
        EXPECT_NE(a, b);
        EXPECT_STREQ(a->GetNodeName(), b->GetNodeName());
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // factories print nothing
    // The class passed is a valid one, found in the loop above, so only the code can be the reason
    // for the refusal. 130 and -1 are the nearest codes outside the accepted range on either side.
    EXPECT_FALSE(RegisterNode(130, FindNodeClass(0)));
    EXPECT_FALSE(RegisterNode(-1, FindNodeClass(0)));
    // Refused registrations leave the registry as it was.
    NodePtr anchor = CreateNodeByCode(0);
    ASSERT_NE(anchor, nullptr);
    EXPECT_STREQ(anchor->GetNodeName(), "Anchor");
}

// The Script encoder's node: the catalogue's Script with its own body coding.
class TestScriptNode : public Script {
public:
    // Nothing in these tests encodes a body, so the result doesn't matter. The override only makes
    // a distinct type that dynamic_cast can tell from Script, and the rest is inherited.
    bool EncodeBody(BifsStreamEncoder&) override { return false; }
};

// Stands in the registry for the node type above. It reports the same name and code as the
// catalogue's Script, so lookups by either key still match and only the type of the created node
// differs.
class TestScriptRegistration : public NodeRegistration {
public:
    NodePtr CreateInstance() const override { return std::make_shared<TestScriptNode>(); }
    const char* NodeName() const override { return "Script"; }
    std::int32_t NodeCode() const override { return kScriptNodeCode; }
};

// The order matters: the first node must be made before the slot is replaced, since it serves as
// the reference for the comparisons that follow. The replacement is not undone at the end, so
// later Script lookups in the same process get the test's class.
TEST(NodeRegistry, ScriptIsABaseWhoseSlotIsReplaced) {
    NodePtr before = CreateNodeByCode(kScriptNodeCode);
    ASSERT_NE(before, nullptr);
    auto* script = dynamic_cast<Script*>(before.get());
    ASSERT_NE(script, nullptr);
    // Shows that the slot still holds another class at this point. Without it, the cast after the
    // replacement would not prove that anything had changed.
    EXPECT_EQ(dynamic_cast<TestScriptNode*>(before.get()), nullptr);
    EXPECT_EQ(script->Url().GetCount(), 0);
    EXPECT_FALSE(script->DirectOutput().Value());
    EXPECT_FALSE(script->MustEvaluate().Value());

    // Static, because the registry is given its address and nothing here takes it back, so the
    // object has to outlive this function.
    static const TestScriptRegistration replacement;
    ASSERT_TRUE(ReplaceNodeRegistration(kScriptNodeCode, &replacement));
    NodePtr after = CreateNodeByCode(kScriptNodeCode);
    ASSERT_NE(after, nullptr);
    ASSERT_NE(dynamic_cast<TestScriptNode*>(after.get()), nullptr);
    EXPECT_STREQ(after->GetNodeName(), "Script");
    EXPECT_EQ(after->GetNodeCode(), 79);
    EXPECT_EQ(after->GetFieldCount(), 3);
    // Compares addresses, not contents: a derived node must use the very same field table and
    // coding info as its base, not an equal copy.
    EXPECT_EQ(after->GetFieldTable(), before->GetFieldTable());
    EXPECT_EQ(&after->GetFieldCodingInfo(), &before->GetFieldCodingInfo());
    EXPECT_EQ(after->GetChildrenFieldOffset(), -1);
    std::int32_t code = -1;
    NodePtr byName = CreateNodeByName("Script", &code);
    EXPECT_NE(dynamic_cast<TestScriptNode*>(byName.get()), nullptr);
    EXPECT_EQ(code, 79);
    // The catalogue keeps its own class; registering again changes nothing.
    RegisterNodeCatalogue();
    // The temporary NodePtr lives until the end of the full expression, so the raw pointer from
    // get() stays valid during the cast.
    EXPECT_NE(dynamic_cast<TestScriptNode*>(CreateNodeByCode(kScriptNodeCode).get()), nullptr);
    EXPECT_NE(dynamic_cast<Script*>(FindNodeClass(kScriptNodeCode)->CreateInstance().get()), nullptr);
}

TEST(QuantizationParameterView, DefaultInstanceByIndex) {
    NodePtr node = CreateNodeByCode(kQuantizationParameterCode);
    ASSERT_NE(node, nullptr);
    // The view is built from a raw pointer, which carries no ownership, so the local NodePtr has
    // to stay alive as long as the view is used.
    QuantizationParameterView qp(node.get());
    struct {
        QPField field;
        bool flag;
    } const flags[] = {
        {QPField::isLocal, false}, {QPField::position3DQuant, false}, {QPField::position2DQuant, false},
        {QPField::drawOrderQuant, false}, {QPField::colorQuant, true}, {QPField::textureCoordinateQuant, true},
        {QPField::angleQuant, true}, {QPField::scaleQuant, false}, {QPField::keyQuant, true},
        {QPField::normalQuant, true}, {QPField::sizeQuant, false}, {QPField::useEfficientCoding, false},
    };
    // The streamed index identifies the failing row, since the loop sets no trace.
    for (const auto& row : flags) EXPECT_EQ(qp.Flag(row.field), row.flag) << static_cast<int>(row.field);
    struct {
        QPField field;
        std::int32_t value;
    } const ints[] = {
        {QPField::position3DNbBits, 16}, {QPField::position2DNbBits, 16}, {QPField::drawOrderNbBits, 8},
        {QPField::colorNbBits, 8}, {QPField::textureCoordinateNbBits, 16}, {QPField::angleNbBits, 16},
        {QPField::scaleNbBits, 8}, {QPField::keyNbBits, 8}, {QPField::normalNbBits, 8}, {QPField::sizeNbBits, 8},
    };
    for (const auto& row : ints) EXPECT_EQ(qp.Int(row.field), row.value) << static_cast<int>(row.field);
    struct {
        QPField field;
        float value;
    } const floats[] = {
        {QPField::drawOrderMin, -FLT_MAX}, {QPField::drawOrderMax, FLT_MAX}, {QPField::colorMin, 0.0f},
        {QPField::colorMax, 1.0f}, {QPField::textureCoordinateMin, 0.0f}, {QPField::textureCoordinateMax, 1.0f},
        {QPField::angleMin, 0.0f}, {QPField::angleMax, 6.2831855f}, {QPField::scaleMin, 0.0f},
        {QPField::scaleMax, FLT_MAX}, {QPField::keyMin, 0.0f}, {QPField::keyMax, 1.0f}, {QPField::sizeMin, 0.0f},
        {QPField::sizeMax, FLT_MAX},
    };
    // Exact comparison is intended, because these are stored defaults and not computed results. No
    // tolerance is allowed, even for 6.2831855f.
    for (const auto& row : floats) EXPECT_EQ(qp.Float(row.field), row.value) << static_cast<int>(row.field);
    Vec3Value min3 = qp.position3DMin(), max3 = qp.position3DMax();
    EXPECT_EQ(min3.x, -FLT_MAX);
    EXPECT_EQ(min3.z, -FLT_MAX);
    EXPECT_EQ(max3.y, FLT_MAX);
    Vec2Value min2 = qp.position2DMin(), max2 = qp.position2DMax();
    EXPECT_EQ(min2.y, -FLT_MAX);
    EXPECT_EQ(max2.x, FLT_MAX);
    // The named accessors must agree with the reads by index above: isLocal is false, colorQuant
    // true and angleNbBits 16 in both.
    EXPECT_FALSE(qp.isLocal());
    EXPECT_TRUE(qp.colorQuant());
    EXPECT_EQ(qp.angleNbBits(), 16);
}

// The position in this list is the field's index, and other checks rely on it. For example,
// colorQuant is 13, followed by colorMin 14, colorMax 15 and colorNbBits 16, while normalQuant at
// 33 is followed directly by normalNbBits at 34. Inserting or moving a field shifts the indices
// after it.
TEST(QuantizationParameterView, FieldOrderIsTheTablesOrder) {
    NodePtr node = CreateNodeByCode(kQuantizationParameterCode);
    ASSERT_EQ(node->GetFieldCount(), kQuantizationParameterFieldCount);
    const char* const names[] = {
        "isLocal", "position3DQuant", "position3DMin", "position3DMax", "position3DNbBits", "position2DQuant",
        "position2DMin", "position2DMax", "position2DNbBits", "drawOrderQuant", "drawOrderMin", "drawOrderMax",
        "drawOrderNbBits", "colorQuant", "colorMin", "colorMax", "colorNbBits", "textureCoordinateQuant",
        "textureCoordinateMin", "textureCoordinateMax", "textureCoordinateNbBits", "angleQuant", "angleMin",
        "angleMax", "angleNbBits", "scaleQuant", "scaleMin", "scaleMax", "scaleNbBits", "keyQuant", "keyMin",
        "keyMax", "keyNbBits", "normalQuant", "normalNbBits", "sizeQuant", "sizeMin", "sizeMax", "sizeNbBits",
        "useEfficientCoding",
    };
    // Keeps the literal 40 in the loop within the list. A lost comma would join two names into one
    // string and show up here as 39.
    ASSERT_EQ(std::size(names), 40u);
    for (std::int32_t i = 0; i < 40; ++i) EXPECT_STREQ(node->GetFieldTable()[i].name, names[i]) << i;
}

// The predicate answers false for a wrong or null node, while the constructor throws for the same
// input, so a caller that is unsure of a node can ask first.
TEST(QuantizationParameterView, RefusesOtherNodesAndMisreadFields) {
    NodePtr transform = CreateNodeByCode(93);
    EXPECT_FALSE(QuantizationParameterView::IsQuantizationParameter(transform.get()));
    EXPECT_FALSE(QuantizationParameterView::IsQuantizationParameter(nullptr));
    EXPECT_THROW(QuantizationParameterView{transform.get()}, std::invalid_argument);
    EXPECT_THROW(QuantizationParameterView{nullptr}, std::invalid_argument);

    NodePtr node = CreateNodeByCode(kQuantizationParameterCode);
    QuantizationParameterView qp(node.get());
    // Each of these reads names an existing field but asks for the wrong type, such as a float
    // read as a flag or a 2D vector read as a 3D one. It must throw, not reinterpret the stored
    // value.
    EXPECT_THROW(qp.Flag(QPField::colorMin), std::invalid_argument);
    EXPECT_THROW(qp.Float(QPField::colorQuant), std::invalid_argument);
    EXPECT_THROW(qp.Vec3(QPField::position2DMin), std::invalid_argument);
    EXPECT_THROW(qp.Vec2(QPField::position3DMax), std::invalid_argument);
    EXPECT_THROW(qp.Int(QPField::sizeMax), std::invalid_argument);
    // Valid indices run from 0 to the count minus one. The count itself and -1 are the nearest
    // values outside, and both must be refused before they are used to index the table.
    EXPECT_THROW(qp.Int(static_cast<QPField>(kQuantizationParameterFieldCount)), std::invalid_argument);
    EXPECT_THROW(qp.Flag(static_cast<QPField>(-1)), std::invalid_argument);
}

// Twelve categories share ten groups: 9 and 10 both use the normal fields, 11 and 12 both use the
// size fields. The normal group is the one without a range, as the node has no minimum or maximum
// field for it.
TEST(QuantizationParameterView, GroupsOfTheCategories) {
    struct {
        std::int32_t category;
        QPField quant, nbBits;
        bool hasRange;
    } const rows[] = {
        {1, QPField::position3DQuant, QPField::position3DNbBits, true},
        {2, QPField::position2DQuant, QPField::position2DNbBits, true},
        {3, QPField::drawOrderQuant, QPField::drawOrderNbBits, true},
        {4, QPField::colorQuant, QPField::colorNbBits, true},
        {5, QPField::textureCoordinateQuant, QPField::textureCoordinateNbBits, true},
        {6, QPField::angleQuant, QPField::angleNbBits, true},
        {7, QPField::scaleQuant, QPField::scaleNbBits, true},
        {8, QPField::keyQuant, QPField::keyNbBits, true},
        {9, QPField::normalQuant, QPField::normalNbBits, false},
        {10, QPField::normalQuant, QPField::normalNbBits, false},
        {11, QPField::sizeQuant, QPField::sizeNbBits, true},
        {12, QPField::sizeQuant, QPField::sizeNbBits, true},
    };
    for (const auto& row : rows) {
        const QPGroup* group = QuantizationParameterGroup(row.category);
        ASSERT_NE(group, nullptr) << row.category;
        EXPECT_EQ(group->quant, row.quant);
        EXPECT_EQ(group->nbBits, row.nbBits);
        EXPECT_EQ(group->hasRange, row.hasRange);
        // Where there is a range, its two fields directly follow the switch: category 4 has
        // colorQuant at 13, so min is 14 and max is 15. For the normal group the next index is
        // already normalNbBits, so the same sum would name the wrong field.
        if (row.hasRange) {
            EXPECT_EQ(static_cast<int>(group->min), static_cast<int>(row.quant) + 1);
            EXPECT_EQ(static_cast<int>(group->max), static_cast<int>(row.quant) + 2);
        }
    }
    // Values on both sides of 1 to 12 give null, so callers have to check the pointer before using
    // the group.
    for (std::int32_t category : {-1, 0, 13, 14, 15, 255}) EXPECT_EQ(QuantizationParameterGroup(category), nullptr);
}

}  // namespace

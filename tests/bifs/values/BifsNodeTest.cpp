// Node base classes, field tables, coding summaries and the node registry,
// over small node classes of this test (no catalogue needed).
#include <gtest/gtest.h>

#include <cfloat>
#include <string>

#include "bifs/BifsNode.h"

namespace {

constexpr std::uint8_t kNA = 255;

// An index of -1 says the field has no place in that numbering. A children field gets kNA in both
// category places where a plain field gets 0, and the bounds span the whole float range, so no
// field of these tables carries a real limit.
FieldDefinition Field(std::int16_t slot, const char* name, std::int16_t def, std::int16_t in, std::int16_t out,
                      std::uint8_t children = 0) {
    std::uint8_t cat = children ? kNA : 0;
    return {slot, 0, children, def, in, out, -1, cat, kNA, cat, 0, {-FLT_MAX, 0, 0}, {FLT_MAX, 0, 0}, name};
}

// The shape of an anchor: two eventIns, a children field, three exposedFields.
const FieldDefinition kAnchorLike[] = {
    Field(1, "addChildren", -1, 0, -1),   Field(2, "removeChildren", -1, 1, -1),
    Field(3, "children", 0, 2, 0, 1),     Field(4, "description", 1, 3, 1),
    Field(5, "parameter", 2, 4, 2),       Field(6, "url", 3, 5, 3),
};
// Both summaries read their table while being constructed, and the tables are filled by calls to
// Field. Each summary must therefore stay below its table, or it could count entries that are not
// yet set.
const FieldCodingInfo kAnchorInfo(kAnchorLike, 6);
const FieldDefinition kOneField[] = {Field(1, "size", 0, 0, 0)};
const FieldCodingInfo kOneInfo(kOneField, 1);

int gBuilt[2];  // instances built per test class

// One template yields two node shapes: Which 0 has six fields including children and url, Which 1
// has a single vector field. Every override switches on Which, so a changed field has to be
// followed through the table, the count and the constructor together.
template <int Which>
class TestNode : public BifsUrlNode {
public:
    static constexpr const char* kNames[2] = {"TestAnchor", "TestBox"};
    TestNode() {
        ++gBuilt[Which];
        if (Which == 0) {
            // Order matters here: slot n of the field table is served by values[n - 1]. The two
            // eventIns take storage as well, which puts children (slot 3) at values[2] and url
            // (slot 6) at values[5].
            values.push_back(CreateFieldValue(FieldClass::Children3DMFNode));
            values.push_back(CreateFieldValue(FieldClass::Children3DMFNode));
            values.push_back(CreateFieldValue(FieldClass::Children3DMFNode));
            values.push_back(CreateFieldValue(FieldClass::SFString));
            values.push_back(CreateFieldValue(FieldClass::MFString));
            values.push_back(CreateFieldValue(FieldClass::MFURL));
        } else {
            values.push_back(CreateFieldValue(FieldClass::SFVec3f));
        }
    }
    const FieldCodingInfo& GetFieldCodingInfo() const override { return Which == 0 ? kAnchorInfo : kOneInfo; }
    std::int32_t GetChildrenFieldOffset() const override {
        return Which == 0 ? FindChildrenFieldOffset(kAnchorLike, 6) : FindChildrenFieldOffset(kOneField, 1);
    }
    std::int32_t GetFieldCount() const override { return Which == 0 ? 6 : 1; }
    const FieldDefinition* GetFieldTable() const override { return Which == 0 ? kAnchorLike : kOneField; }
    const char* GetNodeName() const override { return kNames[Which]; }
    std::int32_t GetNodeCode() const override { return Which == 0 ? 3 : 7; }
};

// Name and code are answered without building a node, which lets a name search compare first and
// construct later. The codes repeat those of TestNode::GetNodeCode and must be changed in both
// places.
template <int Which>
class TestRegistration : public NodeRegistration {
public:
    NodePtr CreateInstance() const override { return std::make_shared<TestNode<Which>>(); }
    const char* NodeName() const override { return TestNode<Which>::kNames[Which]; }
    std::int32_t NodeCode() const override { return Which == 0 ? 3 : 7; }
};
// The registry is handed the addresses of these objects, so they live at namespace scope and not
// inside a test.
const TestRegistration<0> kAnchorRegistration;
const TestRegistration<1> kBoxRegistration;

// A PROTO-like node whose fields are interface fields.
class InterfaceNode : public BifsTopNode {
public:
    // The fields are kept in own instead of values and are reached through GetInterfaceField.
    // Table slots 0 and -1 lead to own[0] and own[1], so the slot is the negated interface field
    // number.
    InterfaceNode() { own.push_back(CreateFieldValueByType(kSFFloat)), own.push_back(CreateFieldValueByType(kMFNode)); }
    const FieldCodingInfo& GetFieldCodingInfo() const override { return info; }
    std::int32_t GetChildrenFieldOffset() const override { return -1; }
    std::int32_t GetFieldCount() const override { return 2; }
    const FieldDefinition* GetFieldTable() const override { return table; }
    std::int32_t GetNodeCode() const override { return -2; }
    FieldValue* GetInterfaceField(std::int32_t n) override {
        return n >= 0 && n < static_cast<std::int32_t>(own.size()) ? own[static_cast<std::size_t>(n)].get() : nullptr;
    }
    FieldDefinition table[2] = {Field(0, "speed", 0, -1, -1), Field(-1, "body", 1, -1, -1)};
    // Members are initialised in the order of declaration, so info has to follow table, which its
    // constructor reads.
    FieldCodingInfo info{table, 2};
    std::vector<std::unique_ptr<FieldValue>> own;
};

// Taking the function as a pointer keeps the call strictly between the start and the end of the
// capture. The node comes back through result because the return value is the printed text.
std::string CaptureStdout(NodePtr (*call)(std::int32_t), std::int32_t code, NodePtr& result) {
    testing::internal::CaptureStdout();
    result = call(code);
    return testing::internal::GetCapturedStdout();
}

// The registry is shared by all tests of the process, and some of them empty or refill slots. Each
// registry test calls this first to put codes 3 and 7 back. A failing ASSERT leaves only this
// helper, not the test that called it.
void RegisterTestNodes() {
    RegisterNodeCatalogue();  // so a linked catalogue cannot overwrite the test classes later
    ASSERT_TRUE(RegisterNode(3, &kAnchorRegistration));
    ASSERT_TRUE(RegisterNode(7, &kBoxRegistration));
}

}  // namespace

TEST(FieldCodingInfo, CountsAndWidths) {
    const FieldCodingInfo& a = kAnchorInfo;
    // Counting the entries of kAnchorLike that are not -1 gives 4 for def, 6 for in and 4 for out.
    // Index widths follow: four choices need 2 bits, six need 3 and none needs 0.
    EXPECT_EQ((std::vector<std::int32_t>{a.nDEF, a.nIN, a.nOUT, a.nDYN, a.nAll}),
              (std::vector<std::int32_t>{4, 6, 4, 0, 6}));
    EXPECT_EQ((std::vector<std::int32_t>{a.bitsDEF, a.bitsIN, a.bitsOUT, a.bitsDYN, a.bitsAll}),
              (std::vector<std::int32_t>{2, 3, 2, 0, 3}));
    const FieldCodingInfo& one = kOneInfo;
    // A node with one field spends no bits on an index, as there is nothing to choose between.
    EXPECT_EQ(one.bitsDEF + one.bitsIN + one.bitsOUT + one.bitsDYN + one.bitsAll, 0);
    FieldCodingInfo grown;  // as a Script adds its fields
    // Counts are written directly here, so ComputeBits has to run before the widths are read. For
    // 296 fields 8 bits reach only 256 choices, hence 9.
    grown.nDEF = 3;
    grown.nAll = 296;
    grown.ComputeBits();
    EXPECT_EQ(grown.bitsDEF, 2);
    EXPECT_EQ(grown.bitsAll, 9);
    EXPECT_EQ(FieldCodingInfo(nullptr, 0).nAll, 0);
}

TEST(FieldTables, ChildrenOffsetAndLookup) {
    // The result is the slot number 3, not the table index 2 at which children stands. With a
    // count of 2 the search ends before that entry, and a negative count behaves like an empty
    // table.
    EXPECT_EQ(FindChildrenFieldOffset(kAnchorLike, 6), 3);
    EXPECT_EQ(FindChildrenFieldOffset(kAnchorLike, 2), -1);
    EXPECT_EQ(FindChildrenFieldOffset(kAnchorLike, 0), -1);
    EXPECT_EQ(FindChildrenFieldOffset(kAnchorLike, -3), -1);
    EXPECT_EQ(FindChildrenFieldOffset(kOneField, 1), -1);

    TestNode<0> node;
    EXPECT_EQ(node.GetChildrenFieldOffset(), 3);
    const struct { const char* name; std::int32_t index; } cases[] = {
        {"url", 5}, {"URL", 5}, {"Children", 2}, {"addchildren", 0}, {"DESCRIPTION", 3},
        {"child", -1}, {"", -1}, {nullptr, -1},
    };
    for (const auto& c : cases) {
        // The odd start value shows that a failed lookup leaves the caller's index untouched.
        // Names match without regard to case but only as a whole, so "child" does not find
        // children.
        std::int32_t index = -7;
        const FieldDefinition* field = node.FindFieldDefinition(c.name, &index);
        if (c.index < 0) {
            EXPECT_EQ(field, nullptr) << (c.name ? c.name : "null");
            EXPECT_EQ(index, -7);
        } else {
            ASSERT_NE(field, nullptr) << c.name;
            EXPECT_EQ(index, c.index);
            EXPECT_EQ(field, &kAnchorLike[c.index]);
        }
    }
    EXPECT_NE(node.FindFieldDefinition("parameter"), nullptr);  // index may be null
}

TEST(FieldStorage, SlotsAndInterfaceFields) {
    TestNode<0> node;
    EXPECT_EQ(node.GetFieldStorageByIndex(3)->TypeCode(), kSFString);
    EXPECT_EQ(node.GetFieldStorageByIndex(5)->TypeCode(), kMFURL);
    // Slot 3 of the record leads to values[2], while the ByIndex form takes the position in the
    // field table and answers null on either side of 0 to 5.
    EXPECT_EQ(node.GetFieldStorage(kAnchorLike[2]), node.values[2].get());
    EXPECT_EQ(node.GetFieldStorageByIndex(6), nullptr);
    EXPECT_EQ(node.GetFieldStorageByIndex(-1), nullptr);
    EXPECT_EQ(&node.Url(), node.values[5].get());
    EXPECT_EQ(node.GetNode(), &node);
    EXPECT_EQ(node.nodeID, -1);
    EXPECT_EQ(node.defName.Length(), 0);

    // A record whose slot lies beyond the node's values leads nowhere.
    FieldDefinition stray = Field(40, "stray", 0, -1, -1);
    EXPECT_EQ(node.GetFieldStorage(stray), nullptr);
    // A class whose url is no list of URLs.
    TestNode<1> box;
    EXPECT_THROW(box.Url(), std::logic_error);

    InterfaceNode proto;
    EXPECT_EQ(proto.GetFieldStorageByIndex(0), proto.own[0].get());
    EXPECT_EQ(proto.GetFieldStorageByIndex(1)->TypeCode(), kMFNode);
    EXPECT_EQ(proto.WorldInfo().DataType(), NodeDataType::WorldInfo);
    EXPECT_EQ(proto.WorldInfo().Node(), nullptr);
    EXPECT_EQ(node.GetInterfaceField(0), nullptr);
    EXPECT_EQ(static_cast<const BifsNode&>(node).GetNodeName(), std::string("TestAnchor"));
}

TEST(NodeHolders, ClearDropsOnlyTheFieldsReference) {
    auto proto = std::make_shared<InterfaceNode>();
    auto plain = std::make_shared<TestNode<1>>();
    std::weak_ptr<BifsNode> plainWatch = plain;
    MFNode list(NodeDataType::AllNodes);
    list.AppendNode(proto);
    list.AppendNode(nullptr);  // a USE
    // The move leaves the list as sole owner, so Clear must destroy this node and expire
    // plainWatch. The PROTO was passed as a copy and survives with the test's own reference.
    list.AppendNode(std::move(plain));
    ASSERT_EQ(list.GetCount(), 3);
    EXPECT_EQ(list.At(1), nullptr);
    list.Clear();
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_TRUE(plainWatch.expired());      // the field owned it
    EXPECT_EQ(proto.use_count(), 1);        // the PROTO table's reference remains

    SFNode field(NodeDataType::Top);
    field.SetNode(proto);
    EXPECT_EQ(field.Node(), proto);
    // TakeNode hands the reference over and empties the field in one step.
    NodePtr taken = field.TakeNode();
    EXPECT_EQ(field.Node(), nullptr);
    EXPECT_EQ(taken, proto);
}

TEST(NodeRegistry, RefusesCodesOutsideTheRegistry) {
    RegisterTestNodes();
    // Accepted codes run from 0 to 129: the tests below try -1 and 130 as the nearest refused ones
    // and 129 as the last that works.
    EXPECT_FALSE(RegisterNode(-1, &kAnchorRegistration));
    EXPECT_FALSE(RegisterNode(130, &kAnchorRegistration));
    EXPECT_FALSE(RegisterNode(1000000, &kAnchorRegistration));
    EXPECT_TRUE(RegisterNode(129, &kBoxRegistration));
    EXPECT_FALSE(ReplaceNodeRegistration(130, &kBoxRegistration));
    NodePtr node;
    EXPECT_EQ(CaptureStdout(&CreateNodeByCode, 129, node), "");
    ASSERT_NE(node, nullptr);
    EXPECT_STREQ(node->GetNodeName(), "TestBox");
    // A null registration empties the slot, after which creating by that code gives null. This
    // also keeps code 129 from staying filled for later tests.
    EXPECT_TRUE(ReplaceNodeRegistration(129, nullptr));
    EXPECT_EQ(CreateNodeByCode(129), nullptr);
}

TEST(NodeRegistry, CreateByCodeMessagesAndNulls) {
    RegisterTestNodes();
    RegisterNode(120, nullptr);
    const struct { std::int32_t code; const char* out; const char* name; } cases[] = {
        {3, "", "TestAnchor"},
        {7, "", "TestBox"},
        {120, "", nullptr},  // an empty slot
        {-1, "", nullptr},
        {-2, "", nullptr},
        {130, "Invalid node code encountered\n", nullptr},
        {0x7fffffff, "Invalid node code encountered\n", nullptr},
    };
    // Null comes back in three ways: an empty slot and a negative code stay silent, while a code
    // of 130 or more also prints the message.
    for (const auto& c : cases) {
        NodePtr node;
        EXPECT_EQ(CaptureStdout(&CreateNodeByCode, c.code, node), c.out) << c.code;
        if (c.name) {
            ASSERT_NE(node, nullptr) << c.code;
            EXPECT_STREQ(node->GetNodeName(), c.name);
        } else {
            EXPECT_EQ(node, nullptr) << c.code;
        }
    }
}

TEST(NodeRegistry, CreateByNameComparesBeforeBuilding) {
    RegisterTestNodes();
    gBuilt[0] = gBuilt[1] = 0;
    const struct { const char* name; std::int32_t code; int built0, built1; } cases[] = {
        {"TestBox", 7, 0, 1},
        {"TestAnchor", 3, 1, 0},
        {"testbox", -5, 0, 0},  // exact case only
        {"TESTANCHOR", -5, 0, 0},
        {"TestBo", -5, 0, 0},
        {"", -5, 0, 0},
        {nullptr, -5, 0, 0},
    };
    for (const auto& c : cases) {
        // The counters are cleared for each row, since a lookup that built nodes just to ask their
        // names would show up here as extra instances. A match builds exactly one node, a miss
        // none.
        gBuilt[0] = gBuilt[1] = 0;
        std::int32_t code = -5;
        NodePtr node = CreateNodeByName(c.name, &code);
        EXPECT_EQ(code, c.code) << (c.name ? c.name : "null");
        EXPECT_EQ(node != nullptr, c.code >= 0);
        EXPECT_EQ(gBuilt[0], c.built0) << (c.name ? c.name : "null");
        EXPECT_EQ(gBuilt[1], c.built1) << (c.name ? c.name : "null");
    }
    EXPECT_NE(CreateNodeByName("TestBox", nullptr), nullptr);  // code may be null
}

TEST(NodeRegistry, NameLookupStopsBeforeCode110) {
    RegisterTestNodes();
    RegisterNode(109, &kBoxRegistration);
    // Code 7 is emptied so that it cannot answer for TestBox. The hit at 109 and the miss at 110
    // then mark the end of the range that the name search covers.
    RegisterNode(7, nullptr);
    std::int32_t code = -1;
    ASSERT_NE(CreateNodeByName("TestBox", &code), nullptr);
    EXPECT_EQ(code, 109);
    RegisterNode(109, nullptr);
    RegisterNode(110, &kBoxRegistration);
    code = -1;
    EXPECT_EQ(CreateNodeByName("TestBox", &code), nullptr);
    EXPECT_EQ(code, -1);
    ASSERT_NE(CreateNodeByCode(110), nullptr);  // still reachable by code
}

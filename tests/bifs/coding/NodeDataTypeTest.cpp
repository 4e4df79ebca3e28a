// Node data types: counts per node set and the widths they give, lookups by
// name and index, membership.
#include <gtest/gtest.h>

#include "bifs/BifsNode.h"
#include "bifs/NodeDataTypes.h"
#include "bifs/SceneCompiler.h"

namespace {

// Checks how node codes, places within a node data type and bit widths fit together, against
// tables of expected numbers. SetUp() registers the scene compiler before a test body runs. Places
// count on through sets 1 to 4 of a type: Children3D has 52, 3, 3 and 5 nodes there, so its set 4
// begins at place 59. CreateByName() reports such a place and CreateByIndex() takes one, so both
// tests depend on the counts of the first.
class NodeDataTypes : public testing::Test {
protected:
    void SetUp() override { RegisterSceneCompiler(); }
};

// The widths follow from the counts: set 2 needs two codes beyond its nodes and the other sets
// one. Children3D has 3 nodes in set 2 and in set 3, which makes 5 codes in 3 bits and 4 codes in
// 2 bits. So an empty set 2 still takes 1 bit, where the other empty sets take none.
TEST_F(NodeDataTypes, CountsAndWidths) {
    struct {
        NodeDataType type;
        int count, perSet[4], bits[4];
    } const cases[] = {
        {NodeDataType::AllNodes, 120, {100, 12, 3, 5}, {7, 4, 2, 3}},
        {NodeDataType::Children3D, 63, {52, 3, 3, 5}, {6, 3, 2, 3}},
        {NodeDataType::Children2D, 41, {31, 2, 3, 5}, {5, 2, 2, 3}},
        {NodeDataType::Temporal, 2, {0, 0, 2, 0}, {0, 1, 2, 0}},
        {NodeDataType::Geometry, 18, {17, 1, 0, 0}, {5, 2, 0, 0}},
        {NodeDataType::Material, 4, {2, 2, 0, 0}, {2, 2, 0, 0}},
        {NodeDataType::Top, 4, {4, 0, 0, 0}, {3, 1, 0, 0}},
        {NodeDataType::Audio, 7, {7, 0, 0, 0}, {3, 1, 0, 0}},
        {NodeDataType::Texture, 5, {5, 0, 0, 0}, {3, 1, 0, 0}},
        {NodeDataType::Viewport, 1, {1, 0, 0, 0}, {1, 1, 0, 0}},
        {NodeDataType::Appearance, 1, {1, 0, 0, 0}, {1, 1, 0, 0}},
        {NodeDataType::BAP, 1, {1, 0, 0, 0}, {1, 1, 0, 0}},  // a one-node type codes 1 in set 1
        {NodeDataType::Untyped, 110, {110, 0, 0, 0}, {7, 1, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(NodeDataTypeName(c.type));
        EXPECT_EQ(GetNodeCount(c.type), c.count);
        for (int set = 1; set <= 4; ++set) {
            SCOPED_TRACE(set);
            EXPECT_EQ(GetNodeCountInSet(c.type, set), c.perSet[set - 1]);
            EXPECT_EQ(NodeTypeBits(c.type, set), c.bits[set - 1]);
        }
        // Without a set the width is that of set 1.
        EXPECT_EQ(NodeTypeBits(c.type), c.bits[0]);
        EXPECT_EQ(GetNodeCountInSet(c.type, 5), 0);
    }
}

// A positive index is the place within the type: Body is 33 in Children2D, the second node of set
// 2 after the 31 of set 1.
TEST_F(NodeDataTypes, CreateByName) {
    struct {
        NodeDataType type;
        const char* name;
        int index;  // -3: no node
        int code;
    } const cases[] = {
        {NodeDataType::Geometry, "box", 2, 14},          // the type's own members ignore case
        {NodeDataType::Untyped, "box", -3, 0},           // the untyped lookup does not
        {NodeDataType::Geometry, "Transform", -1, 93},   // outside the type, by exact name
        {NodeDataType::Geometry, "transform", -3, 0},
        {NodeDataType::Children3D, "TemporalGroup", 57, 113},
        {NodeDataType::Children3D, "MediaSensor", 63, 119},   // set 4, after the three not built
        {NodeDataType::Children2D, "MediaControl", 40, 118},
        {NodeDataType::Children3D, "MediaBuffer", -3, 0},     // not built
        {NodeDataType::Temporal, "TemporalTransform", 1, 112},
        {NodeDataType::Temporal, "Group", -1, 45},
        {NodeDataType::Geometry, "Hierarchical3DMesh", 18, 109},
        {NodeDataType::Children3D, "Hierarchical3DMesh", -1, 109},
        {NodeDataType::Children2D, "Body", 33, 105},
        {NodeDataType::Appearance, "Appearance", 1, 2},
        {NodeDataType::Appearance, "{", -2, 2},          // the one node, its name left out
        {NodeDataType::Appearance, "Box", -1, 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int index = 0;
        const NodePtr node = CreateByName(c.type, c.name, &index);
        // -3 is this table's own mark for a null result; what the call leaves in index is not
        // compared then.
        if (c.index == -3) {
            EXPECT_EQ(node, nullptr);
            continue;
        }
        // ASSERT ends the test here, before a null node is dereferenced below.
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(index, c.index);
        EXPECT_EQ(node->GetNodeCode(), c.code);
    }
}

// Material has 4 nodes, so 0 and 5 lie just outside its places and give null.
TEST_F(NodeDataTypes, CreateByIndexAndContains) {
    EXPECT_EQ(CreateByIndex(NodeDataType::Material, 5), nullptr);
    EXPECT_EQ(CreateByIndex(NodeDataType::Material, 0), nullptr);
    EXPECT_EQ(CreateByIndex(NodeDataType::Material, 4)->GetNodeCode(), 110);
    EXPECT_EQ(NodeCodeAtIndex(NodeDataType::Children3D, 59), 115);  // InputSensor keeps its place
    EXPECT_EQ(CreateByIndex(NodeDataType::Children3D, 59), nullptr);
    EXPECT_EQ(CreateByIndex(NodeDataType::Children3D, 62)->GetNodeCode(), 118);
    // A type of one node throws for a place past it, where Material above returns null.
    EXPECT_THROW(CreateByIndex(NodeDataType::Appearance, 2), BifsException);
    EXPECT_EQ(CreateByIndex(NodeDataType::Appearance, 1)->GetNodeCode(), 2);
    const NodePtr transform = CreateNodeByCode(93);
    EXPECT_FALSE(NodeDataTypeContains(NodeDataType::Children2D, *transform));
    EXPECT_TRUE(NodeDataTypeContains(NodeDataType::Children3D, *transform));
    EXPECT_TRUE(NodeDataTypeContains(NodeDataType::AllNodes, *transform));
    EXPECT_FALSE(NodeDataTypeContains(NodeDataType::Appearance, *transform));
}

}  // namespace

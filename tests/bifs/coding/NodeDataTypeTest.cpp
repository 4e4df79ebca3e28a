// Node data types: counts per node set and the widths they give, lookups by
// name and index, membership.
#include <gtest/gtest.h>

#include "bifs/BifsNode.h"
#include "bifs/NodeDataTypes.h"
#include "bifs/SceneCompiler.h"

namespace {

class NodeDataTypes : public testing::Test {
protected:
    void SetUp() override { RegisterSceneCompiler(); }
};

TEST_F(NodeDataTypes, CountsAndWidths) {
    struct {
        NodeDataType type;
        int count, v2, v3, bits, bitsV2, bitsV3;
    } const cases[] = {
        {NodeDataType::AllNodes, 117, 12, 5, 7, 4, 3}, {NodeDataType::Children3D, 61, 4, 5, 6, 3, 3},
        {NodeDataType::Children2D, 38, 2, 5, 5, 2, 3},  {NodeDataType::Material, 4, 2, 0, 2, 2, 0},
        {NodeDataType::Top, 4, 0, 0, 3, 1, 0},          {NodeDataType::Audio, 7, 0, 0, 3, 1, 0},
        {NodeDataType::Geometry, 17, 0, 0, 5, 1, 0},    {NodeDataType::Texture, 5, 0, 0, 3, 1, 0},
        {NodeDataType::Viewport, 1, 0, 0, 1, 1, 0},     {NodeDataType::Appearance, 1, 0, 0, 1, 1, 0},
        {NodeDataType::Untyped, 110, 0, 0, 7, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(NodeDataTypeName(c.type));
        EXPECT_EQ(GetNodeCount(c.type), c.count);
        EXPECT_EQ(GetNodeCountV2(c.type), c.v2);
        EXPECT_EQ(GetNodeCountV3(c.type), c.v3);
        EXPECT_EQ(NodeTypeBits(c.type), c.bits);
        EXPECT_EQ(NodeTypeV2Bits(c.type), c.bitsV2);
        EXPECT_EQ(NodeTypeV3Bits(c.type), c.bitsV3);
    }
}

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
        {NodeDataType::Children3D, "TemporalGroup", 58, 113},
        {NodeDataType::Children2D, "Body", 33, 105},
        {NodeDataType::Appearance, "Appearance", 1, 2},
        {NodeDataType::Appearance, "{", -2, 2},          // the one node, its name left out
        {NodeDataType::Appearance, "Box", -1, 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int index = 0;
        const NodePtr node = CreateByName(c.type, c.name, &index);
        if (c.index == -3) {
            EXPECT_EQ(node, nullptr);
            continue;
        }
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(index, c.index);
        EXPECT_EQ(node->GetNodeCode(), c.code);
    }
}

TEST_F(NodeDataTypes, CreateByIndexAndContains) {
    EXPECT_EQ(CreateByIndex(NodeDataType::Material, 5), nullptr);
    EXPECT_EQ(CreateByIndex(NodeDataType::Material, 0), nullptr);
    EXPECT_EQ(CreateByIndex(NodeDataType::Material, 4)->GetNodeCode(), 110);
    EXPECT_THROW(CreateByIndex(NodeDataType::Appearance, 2), BifsException);
    EXPECT_EQ(CreateByIndex(NodeDataType::Appearance, 1)->GetNodeCode(), 2);
    const NodePtr transform = CreateNodeByCode(93);
    EXPECT_FALSE(NodeDataTypeContains(NodeDataType::Children2D, *transform));
    EXPECT_TRUE(NodeDataTypeContains(NodeDataType::Children3D, *transform));
    EXPECT_TRUE(NodeDataTypeContains(NodeDataType::AllNodes, *transform));
    EXPECT_FALSE(NodeDataTypeContains(NodeDataType::Appearance, *transform));
}

}  // namespace

// The node index, the totals of the tables, the record rules every field
// record obeys and the coding summaries, each checked against values read
// off the node tables rather than against the catalogue's own rows.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <map>
#include <string>

#include "bifs/BifsNode.h"
#include "bifs/NodeDataTypes.h"
#include "bifs/nodes/NodeCatalogue.h"

namespace {

// Builds nodes through the catalogue and compares what they report with constant tables held here.
// One table lists the expected identity of each node class, and two more list the expected id
// counts and bit widths. The first test looks nodes up by code and by name, the next two walk the
// whole code range and examine the field records themselves, and the last two send summary rows
// through a shared helper. The tests change no common state, so they can run in any order. Scoped
// traces put the node name, and in the record test the field name, into a failure message.
enum IndexBase { kPlain, kUrl, kTop };

// One expected row of the index. The name serves both as the expected result of a lookup by code
// and as the key for the lookup by name, so its spelling and case must match the class exactly.
struct IndexRow {
    std::int32_t code;
    const char* name;
    std::int32_t nodeSet;
    // Checked against the dynamic type of the built node, not against anything the node says about
    // itself.
    IndexBase base;
    // Stands for two things that must agree: the number of records in the field table and the
    // number of entries in the node's values.
    std::int32_t fieldCount;
    // Null when the node has no children field; the node must then report a children offset of -1.
    const char* childrenField;
};

// code, node, set, base, fields, children field
const IndexRow kNodeIndex[] = {
    {0, "Anchor", 1, kUrl, 7, "children"},
    {1, "AnimationStream", 1, kUrl, 7, nullptr},
    {2, "Appearance", 1, kPlain, 3, nullptr},
    {3, "AudioBuffer", 1, kPlain, 10, "children"},
    {4, "AudioClip", 1, kUrl, 8, nullptr},
    {5, "AudioDelay", 1, kPlain, 6, "children"},
    {6, "AudioFX", 1, kPlain, 8, "children"},
    {7, "AudioMix", 1, kPlain, 7, "children"},
    {8, "AudioSource", 1, kUrl, 10, "children"},
    {9, "AudioSwitch", 1, kPlain, 6, "children"},
    {10, "Background", 1, kPlain, 12, nullptr},
    {11, "Background2D", 1, kUrl, 4, nullptr},
    {12, "Billboard", 1, kPlain, 4, "children"},
    {13, "Bitmap", 1, kPlain, 1, nullptr},
    {14, "Box", 1, kPlain, 1, nullptr},
    {15, "Circle", 1, kPlain, 1, nullptr},
    {16, "Collision", 1, kPlain, 6, "children"},
    {17, "Color", 1, kPlain, 1, nullptr},
    {18, "ColorInterpolator", 1, kPlain, 4, nullptr},
    {19, "CompositeTexture2D", 1, kPlain, 8, "children"},
    {20, "CompositeTexture3D", 1, kPlain, 11, "children"},
    {21, "Conditional", 1, kPlain, 4, nullptr},
    {22, "Cone", 1, kPlain, 4, nullptr},
    {23, "Coordinate", 1, kPlain, 1, nullptr},
    {24, "Coordinate2D", 1, kPlain, 1, nullptr},
    {25, "CoordinateInterpolator", 1, kPlain, 4, nullptr},
    {26, "CoordinateInterpolator2D", 1, kPlain, 4, nullptr},
    {27, "Curve2D", 1, kPlain, 3, nullptr},
    {28, "Cylinder", 1, kPlain, 5, nullptr},
    {29, "CylinderSensor", 1, kPlain, 9, nullptr},
    {30, "DirectionalLight", 1, kPlain, 5, nullptr},
    {31, "DiscSensor", 1, kPlain, 8, nullptr},
    {32, "ElevationGrid", 1, kPlain, 14, nullptr},
    {33, "Expression", 1, kPlain, 6, nullptr},
    {34, "Extrusion", 1, kPlain, 14, nullptr},
    {35, "Face", 1, kPlain, 5, nullptr},
    {36, "FaceDefMesh", 1, kPlain, 4, nullptr},
    {37, "FaceDefTables", 1, kPlain, 4, nullptr},
    {38, "FaceDefTransform", 1, kPlain, 5, nullptr},
    {39, "FAP", 1, kPlain, 68, nullptr},
    {40, "FDP", 1, kPlain, 5, nullptr},
    {41, "FIT", 1, kPlain, 9, nullptr},
    {42, "Fog", 1, kPlain, 5, nullptr},
    {43, "FontStyle", 1, kPlain, 9, nullptr},
    {44, "Form", 1, kPlain, 7, "children"},
    {45, "Group", 1, kTop, 3, "children"},
    {46, "ImageTexture", 1, kUrl, 3, nullptr},
    {47, "IndexedFaceSet", 1, kPlain, 18, nullptr},
    {48, "IndexedFaceSet2D", 1, kPlain, 11, nullptr},
    {49, "IndexedLineSet", 1, kPlain, 7, nullptr},
    {50, "IndexedLineSet2D", 1, kPlain, 7, nullptr},
    {51, "Inline", 1, kUrl, 1, nullptr},
    {52, "LOD", 1, kPlain, 3, nullptr},
    {53, "Layer2D", 1, kTop, 6, "children"},
    {54, "Layer3D", 1, kTop, 8, "children"},
    {55, "Layout", 1, kPlain, 15, "children"},
    {56, "LineProperties", 1, kPlain, 3, nullptr},
    {57, "ListeningPoint", 1, kPlain, 7, nullptr},
    {58, "Material", 1, kPlain, 6, nullptr},
    {59, "Material2D", 1, kPlain, 4, nullptr},
    {60, "MovieTexture", 1, kUrl, 9, nullptr},
    {61, "NavigationInfo", 1, kPlain, 7, nullptr},
    {62, "Normal", 1, kPlain, 1, nullptr},
    {63, "NormalInterpolator", 1, kPlain, 4, nullptr},
    {64, "OrderedGroup", 1, kTop, 4, "children"},
    {65, "OrientationInterpolator", 1, kPlain, 4, nullptr},
    {66, "PixelTexture", 1, kPlain, 3, nullptr},
    {67, "PlaneSensor", 1, kPlain, 8, nullptr},
    {68, "PlaneSensor2D", 1, kPlain, 8, nullptr},
    {69, "PointLight", 1, kPlain, 7, nullptr},
    {70, "PointSet", 1, kPlain, 2, nullptr},
    {71, "PointSet2D", 1, kPlain, 2, nullptr},
    {72, "PositionInterpolator", 1, kPlain, 4, nullptr},
    {73, "PositionInterpolator2D", 1, kPlain, 4, nullptr},
    {74, "ProximitySensor2D", 1, kPlain, 8, nullptr},
    {75, "ProximitySensor", 1, kPlain, 8, nullptr},
    {76, "QuantizationParameter", 1, kPlain, 40, nullptr},
    {77, "Rectangle", 1, kPlain, 1, nullptr},
    {78, "ScalarInterpolator", 1, kPlain, 4, nullptr},
    {79, "Script", 1, kPlain, 3, nullptr},
    {80, "Shape", 1, kPlain, 2, nullptr},
    {81, "Sound", 1, kPlain, 10, nullptr},
    {82, "Sound2D", 1, kPlain, 4, nullptr},
    {83, "Sphere", 1, kPlain, 1, nullptr},
    {84, "SphereSensor", 1, kPlain, 6, nullptr},
    {85, "SpotLight", 1, kPlain, 10, nullptr},
    {86, "Switch", 1, kPlain, 2, nullptr},
    {87, "TermCap", 1, kPlain, 3, nullptr},
    {88, "Text", 1, kPlain, 4, nullptr},
    {89, "TextureCoordinate", 1, kPlain, 1, nullptr},
    {90, "TextureTransform", 1, kPlain, 4, nullptr},
    {91, "TimeSensor", 1, kPlain, 9, nullptr},
    {92, "TouchSensor", 1, kPlain, 7, nullptr},
    {93, "Transform", 1, kPlain, 8, "children"},
    {94, "Transform2D", 1, kPlain, 8, "children"},
    {95, "Valuator", 1, kPlain, 41, nullptr},
    {96, "Viewpoint", 1, kPlain, 8, nullptr},
    {97, "VisibilitySensor", 1, kPlain, 6, nullptr},
    {98, "Viseme", 1, kPlain, 4, nullptr},
    {99, "WorldInfo", 1, kPlain, 2, nullptr},
    {100, "AcousticMaterial", 2, kPlain, 10, nullptr},
    {101, "AcousticScene", 2, kPlain, 6, nullptr},
    {102, "ApplicationWindow", 2, kUrl, 7, nullptr},
    {103, "BAP", 2, kPlain, 296, nullptr},
    {104, "BDP", 2, kPlain, 2, nullptr},
    {105, "Body", 2, kPlain, 3, nullptr},
    {106, "BodyDefTable", 2, kPlain, 6, nullptr},
    {107, "BodySegmentConnectionHint", 2, kPlain, 4, nullptr},
    {108, "DirectiveSound", 2, kPlain, 13, nullptr},
    {109, "Hierarchical3DMesh", 2, kUrl, 4, nullptr},
    {110, "MaterialKey", 2, kPlain, 6, nullptr},
    {111, "PerceptualParameters", 2, kPlain, 19, nullptr},
    {112, "TemporalTransform", 3, kUrl, 13, "children"},
    {113, "TemporalGroup", 3, kPlain, 9, "children"},
    {114, "ServerCommand", 3, kUrl, 4, nullptr},
    {118, "MediaControl", 4, kUrl, 9, nullptr},
    {119, "MediaSensor", 4, kUrl, 6, nullptr},
};

// Finds the base by run-time casts, so the answer comes from the real inheritance of the object.
// Whatever matches neither base is reported as plain, which means a class that loses its url or
// top base shows up as a mismatch with its row.
IndexBase BaseOf(BifsNode& node) {
    if (dynamic_cast<BifsUrlNode*>(&node)) return kUrl;
    if (dynamic_cast<BifsTopNode*>(&node)) return kTop;
    return kPlain;
}

// Returns the raw bit pattern, so that float bounds can be compared exactly. A float comparison
// would accept -0.0 for 0.0, while their patterns 0x80000000 and 0 differ. memcpy is used because
// reading a float through an integer pointer breaks the aliasing rules.
std::uint32_t Bits(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

TEST(NodeIndex, EveryCodeBuildsItsNodeByCodeAndByName) {
    // Guards the table itself: codes 0 to 114 give 115 rows, and 118 and 119 make 117. A class
    // added to the catalogue needs a row here and a new count.
    ASSERT_EQ(std::size(kNodeIndex), 117u);
    for (const IndexRow& row : kNodeIndex) {
        SCOPED_TRACE(row.name);
        NodePtr node = CreateNodeByCode(row.code);
        // A fatal check, since the lines below dereference the node. It ends the whole test, so
        // rows after a failing one are not examined.
        ASSERT_NE(node, nullptr);
        EXPECT_STREQ(node->GetNodeName(), row.name);
        EXPECT_EQ(node->GetNodeCode(), row.code);
        EXPECT_EQ(node->GetFieldCount(), row.fieldCount);
        EXPECT_EQ(BaseOf(*node), row.base);
        EXPECT_EQ(node->values.size(), static_cast<std::size_t>(row.fieldCount));
        // The class object is fetched separately from the node, so that the name given by the
        // class and the name given by its instance are both held to the same row.
        const NodeClass* nodeClass = FindNodeClass(row.code);
        ASSERT_NE(nodeClass, nullptr);
        EXPECT_EQ(nodeClass->NodeSet(), row.nodeSet);
        EXPECT_STREQ(nodeClass->NodeName(), row.name);

        std::int32_t index = -1;
        // The index output is required by this call form but not examined here; the record test
        // checks that it matches the position in the table.
        const FieldDefinition* children = row.childrenField ? node->FindFieldDefinition(row.childrenField, &index) : nullptr;
        // The offset the node reports must equal the one stored in the named record. If a row
        // names a field that the table lacks, the expected value falls back to -1 and the mismatch
        // appears here.
        EXPECT_EQ(node->GetChildrenFieldOffset(), children ? children->valueOffset : -1);
        if (children) {
            EXPECT_EQ(children->isChildren, 1);
            EXPECT_NE(node->GetFieldStorage(*children), nullptr);
        }

        if (row.base == kUrl) {
            // The url base's member is the value object of the record named "url".
            const FieldDefinition* url = node->FindFieldDefinition("url");
            ASSERT_NE(url, nullptr);
            // Compares addresses, not contents: the url reached through the base class and the url
            // reached through the field table must be one object. Otherwise a value written
            // through the table would not be seen by code that uses the base. The reference cast
            // throws if the node lacks the url base.
            EXPECT_EQ(&dynamic_cast<BifsUrlNode&>(*node).Url(), node->GetFieldStorage(*url));
        }

        // Starts at -1 so that the failing branch below can tell that a lookup by name without a
        // result leaves no code behind.
        std::int32_t code = -1;
        NodePtr byName = CreateNodeByName(row.name, &code);
        // Lookup by name covers codes 0 to 109 only. From 110 on a node can be built by its code,
        // but its name must give null: Hierarchical3DMesh at 109 is found, MaterialKey at 110 is
        // not.
        if (row.code < 110) {
            ASSERT_NE(byName, nullptr);
            EXPECT_EQ(code, row.code);
            EXPECT_STREQ(byName->GetNodeName(), row.name);
            // Both nodes are alive at this point, so different pointers show that each call
            // creates a new instance rather than handing out a shared one.
            EXPECT_NE(byName, node);
        } else {
            EXPECT_EQ(byName, nullptr);
            EXPECT_EQ(code, -1);
        }
    }
}

// The codes of the set-4 nodes not built: their slots stay empty.
bool NotBuilt(std::int32_t code) { return code >= 115 && code <= 117; }

TEST(NodeIndex, TotalsOfTheTables) {
    // The five slots let set numbers 1 to 4 index the array directly.
    std::int32_t records = 0, perSet[5] = {}, withChildren = 0;
    std::int32_t exposedFields = 0, fields = 0, eventIns = 0, eventOuts = 0;
    // Walks the code range instead of the index table, so a class registered at a code without a
    // row would still count. An empty slot other than the three exempted ones stops the test at
    // the null check.
    for (std::int32_t code = 0; code < kNodeCodeCount; ++code) {
        if (NotBuilt(code)) {
            EXPECT_EQ(FindNodeClass(code), nullptr);
            EXPECT_EQ(CreateNodeByCode(code), nullptr);
            continue;
        }
        NodePtr node = CreateNodeByCode(code);
        ASSERT_NE(node, nullptr);
        const FieldDefinition* table = node->GetFieldTable();
        for (std::int32_t i = 0; i < node->GetFieldCount(); ++i) {
            // The kind of a record follows from which ids it has: all three make an exposed field,
            // and a single one makes a field, an eventIn or an eventOut. Each bool expression adds
            // 0 or 1 to its total, and a record with any other mix adds to none of them.
            bool def = table[i].defId >= 0, in = table[i].inId >= 0, out = table[i].outId >= 0;
            exposedFields += def && in && out;
            fields += def && !in && !out;
            eventIns += !def && in && !out;
            eventOuts += !def && !in && out;
        }
        records += node->GetFieldCount();
        perSet[FindNodeClass(code)->NodeSet()] += node->GetFieldCount();
        withChildren += node->GetChildrenFieldOffset() != -1;
    }
    // The totals support each other: the four kinds, 783 + 152 + 92 + 91, and the four sets, 701 +
    // 376 + 26 + 15, both come to 1118. A record of a mixed kind or a class outside sets 1 to 4
    // would break one of these sums, so a table change has to be carried through all of them.
    EXPECT_EQ(records, 1118);
    EXPECT_EQ(exposedFields, 783);
    EXPECT_EQ(fields, 152);
    EXPECT_EQ(eventIns, 92);
    EXPECT_EQ(eventOuts, 91);
    EXPECT_EQ(perSet[1], 701);
    EXPECT_EQ(perSet[2], 376);
    EXPECT_EQ(perSet[3], 26);
    EXPECT_EQ(perSet[4], 15);
    EXPECT_EQ(withChildren, 21);
    // The codes just outside the range on either side must give null rather than read past the
    // table.
    EXPECT_EQ(FindNodeClass(-1), nullptr);
    EXPECT_EQ(FindNodeClass(120), nullptr);
}

// Gives the bits needed to tell n values apart, by counting how often n - 1 can be halved before
// it reaches zero. For n = 5 the steps are 4, 2, 1, so 3 bits; 8 also needs 3, and 9 needs 4. One
// value or fewer needs 0 bits. The 64-bit argument leaves room for a span between bounds that does
// not fit in 32 bits.
std::int32_t BitsFor(std::int64_t n) {
    std::int32_t bits = 0;
    for (std::int64_t v = n - 1; n > 1 && v > 0; v >>= 1) ++bits;
    return bits;
}

// The record rules: ids by kind and numbered per space in table order, a DYN
// id exactly for animated fields, 255 only on the children field, the
// unbounded records at -FLT_MAX and FLT_MAX, category 13's bits from its
// bounds, zeros where the record has nothing to say.
TEST(NodeIndex, EveryRecordObeysTheRecordRules) {
    for (std::int32_t code = 0; code < kNodeCodeCount; ++code) {
        if (NotBuilt(code)) continue;
        NodePtr node = CreateNodeByCode(code);
        ASSERT_NE(node, nullptr);
        SCOPED_TRACE(node->GetNodeName());
        const FieldDefinition* table = node->GetFieldTable();
        // Holds the next expected id for the DEF, IN, OUT and DYN spaces, in the order of the ids
        // array below. It is declared inside the node loop because numbering restarts at 0 for
        // each node.
        std::int16_t next[4] = {};
        std::int32_t childrenRecords = 0;
        for (std::int32_t i = 0; i < node->GetFieldCount(); ++i) {
            const FieldDefinition& r = table[i];
            SCOPED_TRACE(r.name);
            const std::int16_t ids[4] = {r.defId, r.inId, r.outId, r.dynId};
            for (int space = 0; space < 4; ++space) {
                // An id must equal the counter of its space, which then moves on, so gaps, repeats
                // and reordering all fail. If an eventIn comes first and an exposed field second,
                // the eventIn has IN 0, and the exposed field has DEF 0, IN 1 and OUT 0. A space
                // the record does not take part in must hold exactly -1 and leaves the counter
                // alone.
                if (ids[space] >= 0) EXPECT_EQ(ids[space], next[space]++);
                else EXPECT_EQ(ids[space], -1);
            }
            // At least one id must exist, and the next three checks rule out each combination of
            // exactly two. What remains is all three or a single one, the same four kinds that the
            // totals test counts.
            EXPECT_TRUE(r.defId >= 0 || r.inId >= 0 || r.outId >= 0);
            EXPECT_FALSE(r.defId >= 0 && r.inId >= 0 && r.outId < 0);
            EXPECT_FALSE(r.defId >= 0 && r.outId >= 0 && r.inId < 0);
            EXPECT_FALSE(r.defId < 0 && r.inId >= 0 && r.outId >= 0);
            // Holds in both directions. Category 0 and the 255 of a children field mean no DYN id,
            // and every other category must have one.
            EXPECT_EQ(r.dynId >= 0, r.animCategory != 0 && r.animCategory != 255);
            EXPECT_GT(r.valueOffset, 0);
            EXPECT_NE(node->GetFieldStorage(r), nullptr);
            EXPECT_EQ(r.reserved, 0u);
            // The children record carries 255 in its category and bit fields, while the other
            // branch caps the categories at 14 and 12. A reader of the table can therefore rely on
            // a category of 255 to mean the children field.
            if (r.isChildren) {
                ++childrenRecords;
                EXPECT_EQ(r.isChildren, 1);
                EXPECT_EQ(r.quantCategory, 255);
                EXPECT_EQ(r.animCategory, 255);
                EXPECT_EQ(r.nbBits, 255);
            } else {
                EXPECT_LE(r.quantCategory, 14);
                EXPECT_LE(r.animCategory, 12);
            }
            if (r.quantCategory == 13) {
                // The bit count is derived from the bounds, so a record of this category must have
                // them.
                EXPECT_EQ(r.hasBounds, 1);
                // Both ends of the range count as values, hence the + 1: bounds of 0 and 4 would
                // give 5 values and 3 bits. Changing a bound in a table may therefore require a
                // new bit count as well.
                EXPECT_EQ(r.nbBits, BitsFor(static_cast<std::int64_t>(r.maxValue[0]) -
                                            static_cast<std::int64_t>(r.minValue[0]) + 1));
            } else {
                // For any other category, 255 stands for no bit count of its own; the children
                // record also passes through here.
                EXPECT_EQ(r.nbBits, 255);
            }
            EXPECT_LE(r.hasBounds, 1);
            if (!r.hasBounds) {
                // The two patterns are -FLT_MAX and FLT_MAX. Only the first element carries them.
                EXPECT_EQ(Bits(r.minValue[0]), 0xFF7FFFFFu);
                EXPECT_EQ(Bits(r.maxValue[0]), 0x7F7FFFFFu);
            }
            // Applies to bounded and unbounded records alike: the second and third elements are
            // unused and must be positive zero, bit for bit.
            for (int k = 1; k < 3; ++k) {
                EXPECT_EQ(Bits(r.minValue[k]), 0u);
                EXPECT_EQ(Bits(r.maxValue[k]), 0u);
            }
            std::int32_t found = -1;
            // The lookup must return this very record, not an equal copy. It also proves names
            // unique within a node, since two records with the same name could not both be the one
            // found.
            EXPECT_EQ(node->FindFieldDefinition(r.name, &found), &r);
            EXPECT_EQ(found, i);
        }
        EXPECT_LE(childrenRecords, 1);
    }
}

// Expected id counts for the four spaces and for all records, followed by the width of an id in
// each. Group reads 1, 3, 1, 0, 3: one exposed field, which has all three ids, and two eventIns,
// so three records in all. Its 3 IN ids need 2 bits, and its single DEF id needs 0. The
// initialisers are positional, so the order of these members must not change.
struct SummaryRow {
    const char* node;
    std::int32_t nDEF, nIN, nOUT, nDYN, nAll, bitsDEF, bitsIN, bitsOUT, bitsDYN, bitsAll;
};

// The summaries printed beside the tables.
const SummaryRow kPrintedSummaries[] = {
    {"Anchor", 4, 7, 4, 0, 7, 2, 3, 2, 0, 3},
    {"AnimationStream", 5, 5, 7, 1, 7, 3, 3, 3, 0, 3},
    {"Appearance", 3, 3, 3, 0, 3, 2, 2, 2, 0, 2},
    {"AudioBuffer", 8, 8, 10, 1, 10, 3, 3, 4, 0, 4},
    {"AudioClip", 6, 6, 8, 1, 8, 3, 3, 3, 0, 3},
    {"AudioDelay", 4, 4, 2, 0, 6, 2, 2, 1, 0, 3},
    {"AudioFX", 6, 6, 4, 1, 8, 3, 3, 2, 0, 3},
    {"AudioMix", 5, 5, 3, 1, 7, 3, 3, 2, 0, 3},
    {"AudioSource", 8, 8, 6, 2, 10, 3, 3, 3, 1, 4},
    {"AudioSwitch", 4, 4, 2, 0, 6, 2, 2, 1, 0, 3},
    {"Background", 10, 11, 11, 4, 12, 4, 4, 4, 2, 4},
    {"Background2D", 2, 3, 3, 1, 4, 1, 2, 2, 0, 2},
    {"Billboard", 2, 4, 2, 1, 4, 1, 2, 1, 0, 2},
    {"Bitmap", 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
    {"Box", 1, 0, 0, 0, 1, 0, 0, 0, 0, 0},
    {"Circle", 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
    {"Collision", 3, 4, 3, 0, 6, 2, 2, 2, 0, 3},
    {"Color", 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
    {"ColorInterpolator", 2, 3, 3, 0, 4, 1, 2, 2, 0, 2},
    {"CompositeTexture2D", 6, 7, 5, 0, 8, 3, 3, 3, 0, 3},
    {"CompositeTexture3D", 9, 9, 7, 0, 11, 4, 4, 3, 0, 4},
    {"Conditional", 1, 3, 2, 0, 4, 0, 2, 1, 0, 2},
    {"Cone", 4, 0, 0, 0, 4, 2, 0, 0, 0, 2},
    {"Coordinate", 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
    {"Coordinate2D", 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
    {"CoordinateInterpolator", 2, 3, 3, 0, 4, 1, 2, 2, 0, 2},
    {"CoordinateInterpolator2D", 2, 3, 3, 0, 4, 1, 2, 2, 0, 2},
    {"Curve2D", 3, 3, 3, 1, 3, 2, 2, 2, 0, 2},
    {"Cylinder", 5, 0, 0, 0, 5, 3, 0, 0, 0, 3},
    {"CylinderSensor", 6, 6, 9, 0, 9, 3, 3, 4, 0, 4},
    {"DirectionalLight", 5, 5, 5, 4, 5, 3, 3, 3, 2, 3},
    {"DiscSensor", 5, 5, 8, 0, 8, 3, 3, 3, 0, 3},
    {"ElevationGrid", 13, 4, 3, 1, 14, 4, 2, 2, 0, 4},
    {"Expression", 6, 6, 6, 0, 6, 3, 3, 3, 0, 3},
    {"Extrusion", 10, 4, 0, 0, 14, 4, 2, 0, 0, 4},
    {"Face", 5, 5, 5, 0, 5, 3, 3, 3, 0, 3},
    {"FaceDefMesh", 4, 0, 0, 0, 4, 2, 0, 0, 0, 2},
    {"FaceDefTables", 4, 2, 2, 0, 4, 2, 1, 1, 0, 2},
    {"FaceDefTransform", 5, 0, 0, 0, 5, 3, 0, 0, 0, 3},
    {"FDP", 5, 4, 4, 0, 5, 3, 2, 2, 0, 3},
    {"FIT", 9, 9, 9, 0, 9, 4, 4, 4, 0, 4},
    {"Fog", 3, 4, 4, 2, 5, 2, 2, 2, 1, 3},
    {"FontStyle", 9, 9, 9, 0, 9, 4, 4, 4, 0, 4},
    {"Form", 5, 7, 5, 1, 7, 3, 3, 3, 0, 3},
    {"Group", 1, 3, 1, 0, 3, 0, 2, 0, 0, 2},
    {"ImageTexture", 3, 1, 1, 0, 3, 2, 0, 0, 0, 2},
    {"IndexedFaceSet", 14, 8, 4, 0, 18, 4, 3, 2, 0, 5},
    {"IndexedFaceSet2D", 8, 6, 3, 0, 11, 3, 3, 2, 0, 4},
    {"IndexedLineSet", 5, 4, 2, 0, 7, 3, 2, 1, 0, 3},
    {"IndexedLineSet2D", 5, 4, 2, 0, 7, 3, 2, 1, 0, 3},
    {"Inline", 1, 1, 1, 0, 1, 0, 0, 0, 0, 0},
    {"LOD", 3, 1, 1, 0, 3, 2, 0, 0, 0, 2},
    {"Layer2D", 4, 6, 4, 1, 6, 2, 3, 2, 0, 3},
    {"Layer3D", 6, 8, 6, 1, 8, 3, 3, 3, 0, 3},
    {"Layout", 13, 15, 13, 3, 15, 4, 4, 4, 2, 4},
    {"LineProperties", 3, 3, 3, 2, 3, 2, 2, 2, 1, 2},
    {"ListeningPoint", 4, 4, 5, 2, 7, 2, 2, 3, 1, 3},
    {"Material", 6, 6, 6, 6, 6, 3, 3, 3, 3, 3},
    {"Material2D", 4, 4, 4, 2, 4, 2, 2, 2, 1, 2},
    {"MovieTexture", 7, 5, 7, 1, 9, 3, 3, 3, 0, 4},
    {"NavigationInfo", 5, 6, 6, 1, 7, 3, 3, 3, 0, 3},
    {"Normal", 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
    {"NormalInterpolator", 2, 3, 3, 0, 4, 1, 2, 2, 0, 2},
    {"OrderedGroup", 2, 4, 2, 0, 4, 1, 2, 1, 0, 2},
    {"OrientationInterpolator", 2, 3, 3, 0, 4, 1, 2, 2, 0, 2},
    {"PixelTexture", 3, 1, 1, 0, 3, 2, 0, 0, 0, 2},
    {"AcousticMaterial", 10, 6, 6, 6, 10, 4, 3, 3, 3, 4},
    {"AcousticScene", 6, 2, 2, 1, 6, 3, 1, 1, 0, 3},
    {"ApplicationWindow", 7, 7, 7, 1, 7, 3, 3, 3, 0, 3},
    {"BDP", 2, 2, 2, 0, 2, 1, 1, 1, 0, 1},
    {"Body", 3, 3, 3, 0, 3, 2, 2, 2, 0, 2},
    {"BodyDefTable", 6, 6, 6, 0, 6, 3, 3, 3, 0, 3},
    {"BodySegmentConnectionHint", 4, 4, 4, 0, 4, 2, 2, 2, 0, 2},
    {"DirectiveSound", 13, 7, 7, 3, 13, 4, 3, 3, 2, 4},
    {"Hierarchical3DMesh", 2, 2, 2, 0, 4, 1, 1, 1, 0, 2},
    {"MaterialKey", 6, 6, 6, 4, 6, 3, 3, 3, 2, 3},
    {"PerceptualParameters", 19, 19, 19, 15, 19, 5, 5, 5, 4, 5},
    {"FAP", 68, 68, 68, 0, 68, 7, 7, 7, 0, 7},
    {"QuantizationParameter", 40, 0, 0, 0, 40, 6, 0, 0, 0, 6},
    {"BAP", 296, 296, 296, 0, 296, 9, 9, 9, 0, 9},
    {"MediaSensor", 1, 1, 6, 0, 6, 0, 0, 3, 0, 3},
    {"ServerCommand", 3, 4, 3, 0, 4, 2, 2, 2, 0, 2},
};

// The classes whose tables come without a summary: counted by hand from
// their field tables (ids by kind, DYN for animated fields).
const SummaryRow kCountedSummaries[] = {
    {"PlaneSensor", 5, 5, 8, 0, 8, 3, 3, 3, 0, 3},
    {"PlaneSensor2D", 5, 5, 8, 0, 8, 3, 3, 3, 0, 3},
    {"PointLight", 7, 7, 7, 6, 7, 3, 3, 3, 3, 3},
    {"PointSet", 2, 2, 2, 0, 2, 1, 1, 1, 0, 1},
    {"PointSet2D", 2, 2, 2, 0, 2, 1, 1, 1, 0, 1},
    {"PositionInterpolator", 2, 3, 3, 0, 4, 1, 2, 2, 0, 2},
    {"PositionInterpolator2D", 2, 3, 3, 0, 4, 1, 2, 2, 0, 2},
    {"ProximitySensor2D", 3, 3, 8, 0, 8, 2, 2, 3, 0, 3},
    {"ProximitySensor", 3, 3, 8, 0, 8, 2, 2, 3, 0, 3},
    {"Rectangle", 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
    {"ScalarInterpolator", 2, 3, 3, 0, 4, 1, 2, 2, 0, 2},
    {"Script", 3, 1, 1, 0, 3, 2, 0, 0, 0, 2},
    {"Shape", 2, 2, 2, 0, 2, 1, 1, 1, 0, 1},
    {"Sound", 10, 9, 9, 6, 10, 4, 4, 4, 3, 4},
    {"Sound2D", 4, 3, 3, 2, 4, 2, 2, 2, 1, 2},
    {"Sphere", 1, 0, 0, 0, 1, 0, 0, 0, 0, 0},
    {"SphereSensor", 3, 3, 6, 0, 6, 2, 2, 3, 0, 3},
    {"SpotLight", 10, 10, 10, 9, 10, 4, 4, 4, 4, 4},
    {"Switch", 2, 2, 2, 0, 2, 1, 1, 1, 0, 1},
    {"TermCap", 1, 2, 2, 0, 3, 0, 1, 1, 0, 2},
    {"Text", 4, 4, 4, 2, 4, 2, 2, 2, 1, 2},
    {"TextureCoordinate", 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
    {"TextureTransform", 4, 4, 4, 4, 4, 2, 2, 2, 2, 2},
    {"TimeSensor", 5, 5, 9, 0, 9, 3, 3, 4, 0, 4},
    {"TouchSensor", 1, 1, 7, 0, 7, 0, 0, 3, 0, 3},
    {"Transform", 6, 8, 6, 5, 8, 3, 3, 3, 3, 3},
    {"Transform2D", 6, 8, 6, 5, 8, 3, 3, 3, 3, 3},
    {"Valuator", 9, 25, 25, 0, 41, 4, 5, 5, 0, 6},
    {"Viewpoint", 5, 5, 6, 3, 8, 3, 3, 3, 2, 3},
    {"VisibilitySensor", 3, 3, 6, 2, 6, 2, 2, 3, 1, 3},
    {"Viseme", 4, 4, 4, 0, 4, 2, 2, 2, 0, 2},
    {"WorldInfo", 2, 0, 0, 0, 2, 1, 0, 0, 0, 1},
    {"TemporalTransform", 10, 12, 11, 2, 13, 4, 4, 4, 1, 4},
    {"TemporalGroup", 5, 4, 4, 0, 9, 3, 2, 2, 0, 4},
    {"MediaControl", 8, 8, 9, 0, 9, 3, 3, 4, 0, 4},
};

// Scans the codes instead of looking the node up by name, because the summary tables include
// classes from code 110 on, which the lookup by name does not find. Empty slots give null and are
// skipped. The result is null when no class has the name.
const NodeClass* ClassNamed(const char* name) {
    for (std::int32_t code = 0; code < kNodeCodeCount; ++code) {
        const NodeClass* nodeClass = FindNodeClass(code);
        if (nodeClass && std::strcmp(nodeClass->NodeName(), name) == 0) return nodeClass;
    }
    return nullptr;
}

// Checks one row against a freshly created node. A failed fatal check returns from this function
// only, so the calling loop goes on with the next row; such checks also require the function to
// return void.
void ExpectSummary(const SummaryRow& row) {
    SCOPED_TRACE(row.node);
    const NodeClass* nodeClass = ClassNamed(row.node);
    ASSERT_NE(nodeClass, nullptr);
    NodePtr node = nodeClass->CreateInstance();
    ASSERT_NE(node, nullptr);
    // The summary is taken by reference, so the node is kept in a local variable until the last
    // comparison is done.
    const FieldCodingInfo& info = node->GetFieldCodingInfo();
    EXPECT_EQ(info.nDEF, row.nDEF);
    EXPECT_EQ(info.nIN, row.nIN);
    EXPECT_EQ(info.nOUT, row.nOUT);
    EXPECT_EQ(info.nDYN, row.nDYN);
    EXPECT_EQ(info.nAll, row.nAll);
    EXPECT_EQ(info.bitsDEF, row.bitsDEF);
    EXPECT_EQ(info.bitsIN, row.bitsIN);
    EXPECT_EQ(info.bitsOUT, row.bitsOUT);
    EXPECT_EQ(info.bitsDYN, row.bitsDYN);
    EXPECT_EQ(info.bitsAll, row.bitsAll);
}

TEST(NodeIndex, CodingSummariesAsPrinted) {
    for (const SummaryRow& row : kPrintedSummaries) ExpectSummary(row);
}

TEST(NodeIndex, CodingSummariesCountedFromTheTables) {
    for (const SummaryRow& row : kCountedSummaries) ExpectSummary(row);
    // Collects the names of both tables to show that together they cover the catalogue. A repeated
    // name does not raise the size, so one missing class makes it fall below 117. A misspelt name
    // would fill the gap here but fails earlier, when its class is not found.
    std::map<std::string, int> seen;
    for (const SummaryRow& row : kPrintedSummaries) ++seen[row.node];
    for (const SummaryRow& row : kCountedSummaries) ++seen[row.node];
    EXPECT_EQ(seen.size(), 117u);
}

}  // namespace

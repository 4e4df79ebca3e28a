// The value classes a field can hold, named once: the node catalogue's tables
// name a field's class by this id and the core builds the value object from
// it. The node-typed classes are one SFNode or MFNode class bound to a node
// data type, so the catalogue never depends on how node data types are coded.
#pragma once

#include <cstdint>

// Node data types: a table of node codes, or a single node.
#define ZV_TABLE_NODE_DATA_TYPES(X) \
    X(AllNodes) X(Top) X(Children3D) X(Children2D) X(Audio) X(Geometry) X(Material) X(Texture) X(Viewport) X(Temporal)
#define ZV_ONE_NODE_DATA_TYPES(X)                                                                  \
    X(Appearance, 2) X(Background, 10) X(Background2D, 11) X(Color, 17) X(Coordinate, 23)         \
    X(Coordinate2D, 24) X(Expression, 33) X(FaceDefMesh, 36) X(FaceDefTables, 37)                  \
    X(FaceDefTransform, 38) X(FAP, 39) X(FDP, 40) X(FIT, 41) X(Fog, 42) X(FontStyle, 43)           \
    X(LineProperties, 56) X(NavigationInfo, 61) X(Normal, 62) X(TextureCoordinate, 89)             \
    X(TextureTransform, 90) X(Viewpoint, 96) X(Viseme, 98) X(WorldInfo, 99) X(BAP, 103) X(BDP, 104) \
    X(BodyDefTable, 106) X(PerceptualParameters, 111)

enum class NodeDataType : std::int32_t {
    Untyped = -1,  // the plain SFNode / MFNode: any node of codes 0 to 109, exact case
#define ZV_NDT_TABLE(name) name,
#define ZV_NDT_ONE(name, code) name,
    ZV_TABLE_NODE_DATA_TYPES(ZV_NDT_TABLE) ZV_ONE_NODE_DATA_TYPES(ZV_NDT_ONE)
#undef ZV_NDT_TABLE
#undef ZV_NDT_ONE
    Count
};

// Every value class of a field: the plain value classes, then the SFNode
// and MFNode classes of each node data type that a field can use.
#define ZV_VALUE_FIELD_CLASSES(X)                                                          \
    X(SFBool) X(SFBool2) X(SFBool3) X(SFFloat) X(SFTime) X(SFInt32) X(SFVec2f) X(SFVec3f) \
    X(SFColor) X(SFRotation) X(SFString) X(SFCommandBuffer) X(SFImage) X(SFURL)            \
    X(MFBool) X(MFFloat) X(MFTime) X(MFInt32) X(MFVec2f) X(MFVec3f) X(MFColor)              \
    X(MFRotation) X(MFString) X(MFImage) X(MFURL)
// (class name, node data type)
#define ZV_NODE_FIELD_CLASSES(X)                                                                  \
    X(AllNodesSFNode, AllNodes) X(TopSFNode, Top) X(Children3DSFNode, Children3D)                 \
    X(Children2DSFNode, Children2D) X(AudioSFNode, Audio) X(GeometrySFNode, Geometry)             \
    X(MaterialSFNode, Material) X(TextureSFNode, Texture) X(ViewportSFNode, Viewport)             \
    X(AppearanceSFNode, Appearance) X(BackgroundSFNode, Background)                               \
    X(Background2DSFNode, Background2D) X(ColorSFNode, Color) X(CoordinateSFNode, Coordinate)     \
    X(Coordinate2DSFNode, Coordinate2D) X(ExpressionSFNode, Expression)                           \
    X(FaceDefMeshSFNode, FaceDefMesh) X(FaceDefTablesSFNode, FaceDefTables)                       \
    X(FaceDefTransformSFNode, FaceDefTransform) X(FAPSFNode, FAP) X(FDPSFNode, FDP)               \
    X(FITSFNode, FIT) X(FogSFNode, Fog) X(FontStyleSFNode, FontStyle)                             \
    X(LinePropertiesSFNode, LineProperties) X(NavigationInfoSFNode, NavigationInfo)               \
    X(NormalSFNode, Normal) X(TextureCoordinateSFNode, TextureCoordinate)                         \
    X(TextureTransformSFNode, TextureTransform) X(ViewpointSFNode, Viewpoint)                     \
    X(VisemeSFNode, Viseme) X(WorldInfoSFNode, WorldInfo) X(BAPSFNode, BAP) X(BDPSFNode, BDP)     \
    X(BodyDefTableSFNode, BodyDefTable) X(PerceptualParametersSFNode, PerceptualParameters)
// (class name, node data type of the elements)
#define ZV_NODE_LIST_FIELD_CLASSES(X)                                                    \
    X(AllNodesMFNode, AllNodes) X(Children3DMFNode, Children3D)                          \
    X(Children2DMFNode, Children2D) X(AudioMFNode, Audio) X(FaceDefMeshMFNode, FaceDefMesh) \
    X(FaceDefTransformMFNode, FaceDefTransform) X(FaceDefTablesMFNode, FaceDefTables)    \
    X(BodyDefTableMFNode, BodyDefTable) X(TemporalMFNode, Temporal)

enum class FieldClass : std::uint8_t {
#define ZV_FC_VALUE(name) name,
#define ZV_FC_NODE(name, type) name,
    ZV_VALUE_FIELD_CLASSES(ZV_FC_VALUE) ZV_NODE_FIELD_CLASSES(ZV_FC_NODE) ZV_NODE_LIST_FIELD_CLASSES(ZV_FC_NODE)
#undef ZV_FC_VALUE
#undef ZV_FC_NODE
    Count
};

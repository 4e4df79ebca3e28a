/*
 * Holds the field and node tables of set 1 as compile-time data. Each field row gives name, value
 * class, kind, default text, quantizer category with bit width, animation category and bounds; a
 * node row ties a name and code to a base class and one field array. The catalogue reads the rows
 * through NodeSet1 and numbers them by position: each id space counts only the rows that belong to
 * it. Reordering, inserting or removing a row therefore renumbers the ones after it. Default texts
 * are parsed only when the catalogue is built, so a bad one compiles and fails at run time.
 */
#include "bifs/nodes/NodeTables.h"

#include <array>
#include <iterator>

namespace {

using enum FieldClass;
using enum FieldKind;
using enum NodeBase;

// Traced through the id numbering: addChildren and removeChildren take inId 0 and 1, so children
// gets defId 0, inId 2 and outId 0. The three rows after it follow in step, url reaching defId 3
// and inId 5, and activate has only inId 6. No row gets a dynId: the category is 0, or 255 for
// children.
constexpr FieldEntry kAnchor[] = {
    {"addChildren", Children3DMFNode, eventIn, "", Q(0), 0, kNoBounds},
    {"removeChildren", Children3DMFNode, eventIn, "", Q(0), 0, kNoBounds},
    {"children", Children3DMFNode, exposedField, "", kChildren, 255, kNoBounds},
    {"description", SFString, exposedField, "", Q(0), 0, kNoBounds},
    {"parameter", MFString, exposedField, "", Q(0), 0, kNoBounds},
    {"url", MFURL, exposedField, "", Q(0), 0, kNoBounds},
    {"activate", SFBool, eventIn, "FALSE", Q(0), 0, kNoBounds},
};

// Category 7 makes speed the only animated row, with dynId 0 although its defId is 1. In(-FLT_MAX,
// FLT_MAX) is not the same as kNoBounds: it sets hasBounds in the record even though it spans all
// finite floats.
constexpr FieldEntry kAnimationStream[] = {
    {"loop", SFBool, exposedField, "FALSE", Q(0), 0, kNoBounds},
    {"speed", SFFloat, exposedField, "1", Q(0), 7, In(-FLT_MAX, FLT_MAX)},
    {"startTime", SFTime, exposedField, "0", Q(0), 0, In(-FLT_MAX, FLT_MAX)},
    {"stopTime", SFTime, exposedField, "0", Q(0), 0, In(-FLT_MAX, FLT_MAX)},
    {"url", MFURL, exposedField, "", Q(0), 0, kNoBounds},
    {"duration_changed", SFTime, eventOut, "0", Q(0), 0, kNoBounds},
    {"isActive", SFBool, eventOut, "FALSE", Q(0), 0, kNoBounds},
};

// Node-valued rows must keep "" as default: the reader has no case for node classes, so a written
// value would make building the catalogue throw. All three rows are exposed and have the ids 0 to
// 2 in every space but the dynamic one.
constexpr FieldEntry kAppearance[] = {
    {"material", MaterialSFNode, exposedField, "", Q(0), 0, kNoBounds},
    {"texture", TextureSFNode, exposedField, "", Q(0), 0, kNoBounds},
    {"textureTransform", TextureTransformSFNode, exposedField, "", Q(0), 0, kNoBounds},
};

// There are no addChildren and removeChildren rows here, so children stands in value slot 4 with
// inId 4. The phaseGroup default is a list with the single element 1. Q13(8) fits numChan: 0 to
// 255 are 256 values, which 8 bits tell apart.
constexpr FieldEntry kAudioBuffer[] = {
    {"loop", SFBool, exposedField, "FALSE", Q(0), 0, kNoBounds},
    {"pitch", SFFloat, exposedField, "1", Q(0), 7, In(0, FLT_MAX)},
    {"startTime", SFTime, exposedField, "0", Q(0), 0, In(0, FLT_MAX)},
    {"stopTime", SFTime, exposedField, "0", Q(0), 0, In(0, FLT_MAX)},
    {"children", AudioMFNode, exposedField, "", kChildren, 255, kNoBounds},
    {"numChan", SFInt32, exposedField, "1", Q13(8), 0, In(0, 255)},
    {"phaseGroup", MFInt32, exposedField, "[1]", Q(0), 0, kNoBounds},
    {"length", SFFloat, exposedField, "0", Q(0), 0, In(0, FLT_MAX)},
    {"duration_changed", SFTime, eventOut, "0", Q(0), 0, kNoBounds},
    {"isActive", SFBool, eventOut, "FALSE", Q(0), 0, kNoBounds},
};

// With description in front, loop has defId 1 here but 0 in kAnimationStream. An id follows from
// the row's position and means nothing without the node it belongs to.
constexpr FieldEntry kAudioClip[] = {
    {"description", SFString, exposedField, "", Q(0), 0, kNoBounds},
    {"loop", SFBool, exposedField, "FALSE", Q(0), 0, kNoBounds},
    {"pitch", SFFloat, exposedField, "1", Q(0), 7, In(0, FLT_MAX)},
    {"startTime", SFTime, exposedField, "0", Q(0), 0, In(-FLT_MAX, FLT_MAX)},
    {"stopTime", SFTime, exposedField, "0", Q(0), 0, In(-FLT_MAX, FLT_MAX)},
    {"url", MFURL, exposedField, "", Q(0), 0, kNoBounds},
    {"duration_changed", SFTime, eventOut, "0", Q(0), 0, kNoBounds},
    {"isActive", SFBool, eventOut, "FALSE", Q(0), 0, kNoBounds},
};

// The last two rows are of kind field, so they have a defId (2 and 3) but neither inId nor outId.
// Unlike in kAudioBuffer, phaseGroup starts as an empty list and its elements carry an 8-bit width
// and bounds.
constexpr FieldEntry kAudioDelay[] = {
    {"addChildren", AudioMFNode, eventIn, "", Q(0), 0, kNoBounds},
    {"removeChildren", AudioMFNode, eventIn, "", Q(0), 0, kNoBounds},
    {"children", AudioMFNode, exposedField, "", kChildren, 255, kNoBounds},
    {"delay", SFTime, exposedField, "0", Q(0), 0, In(0, FLT_MAX)},
    {"numChan", SFInt32, field, "1", Q13(8), 0, In(0, 255)},
    {"phaseGroup", MFInt32, field, "", Q13(8), 0, In(0, 255)},
};

// The empty defaults of orch and score need no quotes, because an empty text returns before the
// string reader runs; any other default would need quotes inside the text. The list params is
// animated as a whole and has dynId 0.
constexpr FieldEntry kAudioFX[] = {
    {"addChildren", AudioMFNode, eventIn, "", Q(0), 0, kNoBounds},
    {"removeChildren", AudioMFNode, eventIn, "", Q(0), 0, kNoBounds},
    {"children", AudioMFNode, exposedField, "", kChildren, 255, kNoBounds},
    {"orch", SFString, exposedField, "", Q(0), 0, kNoBounds},
    {"score", SFString, exposedField, "", Q(0), 0, kNoBounds},
    {"params", MFFloat, exposedField, "", Q(0), 7, In(-FLT_MAX, FLT_MAX)},
    {"numChan", SFInt32, field, "1", Q13(8), 0, In(0, 255)},
    {"phaseGroup", MFInt32, field, "", Q13(8), 0, In(0, 255)},
};

// The lower bound of numInputs is 1, which leaves 255 values; they still need 8 bits. The bounds
// of matrix, 0 to 1, are one pair for the whole list.
constexpr FieldEntry kAudioMix[] = {
    {"addChildren", AudioMFNode, eventIn, "", Q(0), 0, kNoBounds},
    {"removeChildren", AudioMFNode, eventIn, "", Q(0), 0, kNoBounds},
    {"children", AudioMFNode, exposedField, "", kChildren, 255, kNoBounds},
    {"numInputs", SFInt32, exposedField, "1", Q13(8), 0, In(1, 255)},
    {"matrix", MFFloat, exposedField, "", Q(0), 7, In(0, 1)},
    {"numChan", SFInt32, field, "1", Q13(8), 0, In(0, 255)},
    {"phaseGroup", MFInt32, field, "", Q13(8), 0, In(0, 255)},
};

// Two animated rows: pitch has dynId 0 and speed dynId 1, while their defIds are 2 and 3. The
// start and stop times have no bounds here, so hasBounds is 0, unlike the same names in
// kAudioClip.
constexpr FieldEntry kAudioSource[] = {
    {"addChildren", AudioMFNode, eventIn, "", Q(0), 0, kNoBounds},
    {"removeChildren", AudioMFNode, eventIn, "", Q(0), 0, kNoBounds},
    {"children", AudioMFNode, exposedField, "", kChildren, 255, kNoBounds},
    {"url", MFURL, exposedField, "", Q(0), 0, kNoBounds},
    {"pitch", SFFloat, exposedField, "1", Q(0), 7, In(0, FLT_MAX)},
    {"speed", SFFloat, exposedField, "1", Q(0), 7, In(0, FLT_MAX)},
    {"startTime", SFTime, exposedField, "0", Q(0), 0, kNoBounds},
    {"stopTime", SFTime, exposedField, "0", Q(0), 0, kNoBounds},
    {"numChan", SFInt32, field, "1", Q13(8), 0, In(0, 255)},
    {"phaseGroup", MFInt32, field, "", Q13(8), 0, In(0, 255)},
};

// Here whichChoice is a list of 0 or 1 elements, one bit each; the row of that name in kSwitch is
// a single index. The bit width therefore applies to an element, not to the list.
constexpr FieldEntry kAudioSwitch[] = {
    {"addChildren", AudioMFNode, eventIn, "", Q(0), 0, kNoBounds},
    {"removeChildren", AudioMFNode, eventIn, "", Q(0), 0, kNoBounds},
    {"children", AudioMFNode, exposedField, "", kChildren, 255, kNoBounds},
    {"whichChoice", MFInt32, exposedField, "", Q13(1), 0, In(0, 1)},
    {"numChan", SFInt32, field, "1", Q13(8), 0, In(0, 255)},
    {"phaseGroup", MFInt32, field, "", Q13(8), 0, In(0, 255)},
};

// The default "[0 0 0]" gives skyColor one colour, since three numbers make one element;
// groundColor starts with none. Angle and colour rows are animated in table order: groundAngle,
// groundColor, skyAngle and skyColor get dynId 0 to 3. The ten exposed rows leave outId 10 for
// isBound.
constexpr FieldEntry kBackground[] = {
    {"set_bind", SFBool, eventIn, "FALSE", Q(0), 0, kNoBounds},
    {"groundAngle", MFFloat, exposedField, "", Q(6), 8, In(0, 1.5707963f)},
    {"groundColor", MFColor, exposedField, "", Q(4), 4, In(0, 1)},
    {"backUrl", MFURL, exposedField, "", Q(0), 0, kNoBounds},
    {"bottomUrl", MFURL, exposedField, "", Q(0), 0, kNoBounds},
    {"frontUrl", MFURL, exposedField, "", Q(0), 0, kNoBounds},
    {"leftUrl", MFURL, exposedField, "", Q(0), 0, kNoBounds},
    {"rightUrl", MFURL, exposedField, "", Q(0), 0, kNoBounds},
    {"topUrl", MFURL, exposedField, "", Q(0), 0, kNoBounds},
    {"skyAngle", MFFloat, exposedField, "", Q(6), 8, In(0, 3.1415927f)},
    {"skyColor", MFColor, exposedField, "[0 0 0]", Q(4), 4, In(0, 1)},
    {"isBound", SFBool, eventOut, "FALSE", Q(0), 0, kNoBounds},
};

// backColor is a single colour, so its three numbers stand without brackets; brackets would raise
// the token count to five and be refused. As set_bind takes inId 0, backColor has inId 1 but defId
// 0 and outId 0.
constexpr FieldEntry kBackground2D[] = {
    {"set_bind", SFBool, eventIn, "FALSE", Q(0), 0, kNoBounds},
    {"backColor", SFColor, exposedField, "0 0 0", Q(4), 4, In(0, 1)},
    {"url", MFURL, exposedField, "", Q(0), 0, kNoBounds},
    {"isBound", SFBool, eventOut, "FALSE", Q(0), 0, kNoBounds},
};

// The kGroup rows with one animated vector added: axisOfRotation has defId 1, inId 3, outId 1 and
// dynId 0. It has no bounds, so minValue and maxValue in its record are not to be used.
constexpr FieldEntry kBillboard[] = {
    {"addChildren", Children3DMFNode, eventIn, "", Q(0), 0, kNoBounds},
    {"removeChildren", Children3DMFNode, eventIn, "", Q(0), 0, kNoBounds},
    {"children", Children3DMFNode, exposedField, "", kChildren, 255, kNoBounds},
    {"axisOfRotation", SFVec3f, exposedField, "0 1 0", Q(9), 9, kNoBounds},
};

// The lower bound is -1 rather than 0 so that the default of -1 in both components lies inside the
// range. As the sole row, exposed and animated, it has id 0 in all four spaces.
constexpr FieldEntry kBitmap[] = {
    {"scale", SFVec2f, exposedField, "-1 -1", Q(12), 12, In(-1, FLT_MAX)},
};

// Of kind field and with category 0, size has defId 0 and -1 for the other three ids: it can be
// given with the node but has no event id. Compare kRectangle, whose size is exposed.
constexpr FieldEntry kBox[] = {
    {"size", SFVec3f, field, "2 2 2", Q(11), 0, In(0, FLT_MAX)},
};

// An exposed and animated radius, so all four ids are 0. The radius of kSphere has the same
// default and bounds but only a defId.
constexpr FieldEntry kCircle[] = {
    {"radius", SFFloat, exposedField, "1", Q(12), 7, In(0, FLT_MAX)},
};

// proxy is a single node outside the children list: it carries Q(0), not kChildren. Being a field
// it has defId 2 and no event ids, so collideTime directly follows collide in the output space
// with outId 2.
constexpr FieldEntry kCollision[] = {
    {"addChildren", Children3DMFNode, eventIn, "", Q(0), 0, kNoBounds},
    {"removeChildren", Children3DMFNode, eventIn, "", Q(0), 0, kNoBounds},
    {"children", Children3DMFNode, exposedField, "", kChildren, 255, kNoBounds},
    {"collide", SFBool, exposedField, "TRUE", Q(0), 0, kNoBounds},
    {"proxy", Children3DSFNode, field, "", Q(0), 0, kNoBounds},
    {"collideTime", SFTime, eventOut, "0", Q(0), 0, kNoBounds},
};

// The record keeps one pair of bounds, so 0 and 1 hold for each component of every colour rather
// than per channel. A new node has an empty colour list.
constexpr FieldEntry kColor[] = {
    {"color", MFColor, exposedField, "", Q(4), 4, In(0, 1)},
};

// The pattern of the interpolator tables: set_fraction takes inId 0, so key and keyValue have inId
// 1 and 2 but defId 0 and 1, and value_changed has outId 2. The output is a single colour while
// keyValue is a list of them. No row is animated.
constexpr FieldEntry kColorInterpolator[] = {
    {"set_fraction", SFFloat, eventIn, "0", Q(0), 0, kNoBounds},
    {"key", MFFloat, exposedField, "", Q(8), 0, In(0, 1)},
    {"keyValue", MFColor, exposedField, "", Q(4), 0, In(0, 1)},
    {"value_changed", SFColor, eventOut, "0 0 0", Q(0), 0, kNoBounds},
};

// The pixel sizes use 16 bits, enough for 0 to 65535. One 2-bit number, repeatSandT, with the
// values 0 to 3, stands where kCompositeTexture3D has two flags; its default 3 is the top of the
// range.
constexpr FieldEntry kCompositeTexture2D[] = {
    {"addChildren", Children2DMFNode, eventIn, "", Q(0), 0, kNoBounds},
    {"removeChildren", Children2DMFNode, eventIn, "", Q(0), 0, kNoBounds},
    {"children", Children2DMFNode, exposedField, "", kChildren, 255, kNoBounds},
    {"pixelWidth", SFInt32, exposedField, "-1", Q13(16), 0, In(0, 65535)},
    {"pixelHeight", SFInt32, exposedField, "-1", Q13(16), 0, In(0, 65535)},
    {"background", Background2DSFNode, exposedField, "", Q(0), 0, kNoBounds},
    {"viewport", ViewportSFNode, exposedField, "", Q(0), 0, kNoBounds},
    {"repeatSandT", SFInt32, field, "3", Q13(2), 0, In(0, 3)},
};

// Starts with the same five names as the 2D table, but the node classes of children and background
// differ. Seven exposed rows take defId 0 to 6, so repeatS and repeatT get 7 and 8 and have no
// event ids.
constexpr FieldEntry kCompositeTexture3D[] = {
    {"addChildren", Children3DMFNode, eventIn, "", Q(0), 0, kNoBounds},
    {"removeChildren", Children3DMFNode, eventIn, "", Q(0), 0, kNoBounds},
    {"children", Children3DMFNode, exposedField, "", kChildren, 255, kNoBounds},
    {"pixelWidth", SFInt32, exposedField, "-1", Q13(16), 0, In(0, 65535)},
    {"pixelHeight", SFInt32, exposedField, "-1", Q13(16), 0, In(0, 65535)},
    {"background", BackgroundSFNode, exposedField, "", Q(0), 0, kNoBounds},
    {"fog", FogSFNode, exposedField, "", Q(0), 0, kNoBounds},
    {"navigationInfo", NavigationInfoSFNode, exposedField, "", Q(0), 0, kNoBounds},
    {"viewpoint", ViewpointSFNode, exposedField, "", Q(0), 0, kNoBounds},
    {"repeatS", SFBool, field, "TRUE", Q(0), 0, kNoBounds},
    {"repeatT", SFBool, field, "TRUE", Q(0), 0, kNoBounds},
};

// The class SFCommandBuffer is read by the same branch as SFString, so a default other than ""
// would have to be a quoted string. Both activation rows are inputs, which puts buffer at inId 2
// with defId 0.
constexpr FieldEntry kConditional[] = {
    {"activate", SFBool, eventIn, "FALSE", Q(0), 0, kNoBounds},
    {"reverseActivate", SFBool, eventIn, "FALSE", Q(0), 0, kNoBounds},
    {"buffer", SFCommandBuffer, exposedField, "", Q(0), 0, kNoBounds},
    {"isActive", SFBool, eventOut, "FALSE", Q(0), 0, kNoBounds},
};

// Every row is of kind field, so the node has defId 0 to 3 and no event or dynamic ids at all.
constexpr FieldEntry kCone[] = {
    {"bottomRadius", SFFloat, field, "1", Q(11), 0, In(0, FLT_MAX)},
    {"height", SFFloat, field, "2", Q(11), 0, In(0, FLT_MAX)},
    {"side", SFBool, field, "TRUE", Q(0), 0, kNoBounds},
    {"bottom", SFBool, field, "TRUE", Q(0), 0, kNoBounds},
};

// A list of three-component points, empty at first. The 1 in Q(1) and the 1 after it are separate
// settings, stored as quantCategory and animCategory; kTextureCoordinate shows them with different
// values.
constexpr FieldEntry kCoordinate[] = {
    {"point", MFVec3f, exposedField, "", Q(1), 1, In(-FLT_MAX, FLT_MAX)},
};

// The two-component counterpart of kCoordinate. A default here would have to hold an even count of
// numbers, or the reader refuses the list as cut short.
constexpr FieldEntry kCoordinate2D[] = {
    {"point", MFVec2f, exposedField, "", Q(2), 2, In(-FLT_MAX, FLT_MAX)},
};

// Unlike in kPositionInterpolator, value_changed is a list of vectors, not a single one, so its
// default is the empty text and not "0 0 0".
constexpr FieldEntry kCoordinateInterpolator[] = {
    {"set_fraction", SFFloat, eventIn, "0", Q(0), 0, kNoBounds},
    {"key", MFFloat, exposedField, "", Q(8), 0, In(0, 1)},
    {"keyValue", MFVec3f, exposedField, "", Q(1), 0, In(-FLT_MAX, FLT_MAX)},
    {"value_changed", MFVec3f, eventOut, "", Q(0), 0, kNoBounds},
};

// The same rows as kCoordinateInterpolator with two-component vectors; the category of keyValue
// changes with them, from 1 to 2, as between kCoordinate and kCoordinate2D.
constexpr FieldEntry kCoordinateInterpolator2D[] = {
    {"set_fraction", SFFloat, eventIn, "0", Q(0), 0, kNoBounds},
    {"key", MFFloat, exposedField, "", Q(8), 0, In(0, 1)},
    {"keyValue", MFVec2f, exposedField, "", Q(2), 0, In(-FLT_MAX, FLT_MAX)},
    {"value_changed", MFVec2f, eventOut, "", Q(0), 0, kNoBounds},
};

// point refers to a Coordinate2D node here, whereas in kCoordinate2D a row of the same name holds
// the values themselves. The list type has elements 0 to 3 in 2 bits, and fineness is the only
// animated row.
constexpr FieldEntry kCurve2D[] = {
    {"point", Coordinate2DSFNode, exposedField, "", Q(0), 0, kNoBounds},
    {"fineness", SFFloat, exposedField, "0.5", Q(0), 7, In(0, 1)},
    {"type", MFInt32, exposedField, "", Q13(2), 0, In(0, 3)},
};

// The row order differs from kCone: bottom has defId 0 here and 3 there, and side has 3 here and 2
// there. Code that works with ids must not carry them over between similar shapes.
constexpr FieldEntry kCylinder[] = {
    {"bottom", SFBool, field, "TRUE", Q(0), 0, kNoBounds},
    {"height", SFFloat, field, "2", Q(11), 0, In(0, FLT_MAX)},
    {"radius", SFFloat, field, "1", Q(11), 0, In(0, FLT_MAX)},
    {"side", SFBool, field, "TRUE", Q(0), 0, kNoBounds},
    {"top", SFBool, field, "TRUE", Q(0), 0, kNoBounds},
};

// The six exposed rows have ids 0 to 5 in the three static spaces, and the outputs continue with
// outId 6 to 8. The default maxAngle of -1 lies below minAngle, which in VRML means that the
// rotation is not limited. The angle bounds are a quarter turn for diskAngle and a full turn for
// the others.
constexpr FieldEntry kCylinderSensor[] = {
    {"autoOffset", SFBool, exposedField, "TRUE", Q(0), 0, kNoBounds},
    {"diskAngle", SFFloat, exposedField, "0.262", Q(6), 0, In(0, 1.5707964f)},
    {"enabled", SFBool, exposedField, "TRUE", Q(0), 0, kNoBounds},
    {"maxAngle", SFFloat, exposedField, "-1", Q(6), 0, In(-6.2831855f, 6.2831855f)},
    {"minAngle", SFFloat, exposedField, "0", Q(6), 0, In(-6.2831855f, 6.2831855f)},
    {"offset", SFFloat, exposedField, "0", Q(6), 0, In(0, 6.2831855f)},
    {"isActive", SFBool, eventOut, "FALSE", Q(0), 0, kNoBounds},
    {"rotation_changed", SFRotation, eventOut, "0 0 0 0", Q(0), 0, kNoBounds},
    {"trackPoint_changed", SFVec3f, eventOut, "0 0 0", Q(0), 0, kNoBounds},
};

// All rows but on are animated: ambientIntensity, color, direction and intensity take dynId 0 to
// 3. Flags such as on have category 0. direction is the only numeric row without bounds.
constexpr FieldEntry kDirectionalLight[] = {
    {"ambientIntensity", SFFloat, exposedField, "0", Q(4), 8, In(0, 1)},
    {"color", SFColor, exposedField, "1 1 1", Q(4), 4, In(0, 1)},
    {"direction", SFVec3f, exposedField, "0 0 -1", Q(9), 9, kNoBounds},
    {"intensity", SFFloat, exposedField, "1", Q(4), 8, In(0, 1)},
    {"on", SFBool, exposedField, "TRUE", Q(0), 0, kNoBounds},
};

// The flat counterpart of kCylinderSensor: rotation_changed is a single angle and
// trackPoint_changed has two components. Without a diskAngle row the exposed ids end at 4, so the
// outputs start at outId 5.
constexpr FieldEntry kDiscSensor[] = {
    {"autoOffset", SFBool, exposedField, "TRUE", Q(0), 0, kNoBounds},
    {"enabled", SFBool, exposedField, "TRUE", Q(0), 0, kNoBounds},
    {"maxAngle", SFFloat, exposedField, "-1", Q(6), 0, In(-6.2831855f, 6.2831855f)},
    {"minAngle", SFFloat, exposedField, "-1", Q(6), 0, In(-6.2831855f, 6.2831855f)},
    {"offset", SFFloat, exposedField, "0", Q(6), 0, In(0, 6.2831855f)},
    {"isActive", SFBool, eventOut, "FALSE", Q(0), 0, kNoBounds},
    {"rotation_changed", SFFloat, eventOut, "0", Q(0), 0, kNoBounds},
    {"trackPoint_changed", SFVec2f, eventOut, "0 0", Q(0), 0, kNoBounds},
};

// height is a field and cannot receive events, so set_height stands beside it as a separate input
// with inId 0; the two are different records with different value slots. height has defId 3 and,
// as the only animated row, dynId 0. The dimension rows are integers, so a default such as "0.0"
// would be refused.
constexpr FieldEntry kElevationGrid[] = {
    {"set_height", MFFloat, eventIn, "", Q(0), 0, kNoBounds},
    {"color", ColorSFNode, exposedField, "", Q(0), 0, kNoBounds},
    {"normal", NormalSFNode, exposedField, "", Q(0), 0, kNoBounds},
    {"texCoord", TextureCoordinateSFNode, exposedField, "", Q(0), 0, kNoBounds},
    {"height", MFFloat, field, "", Q(11), 7, In(-FLT_MAX, FLT_MAX)},
    {"ccw", SFBool, field, "TRUE", Q(0), 0, kNoBounds},
    {"colorPerVertex", SFBool, field, "TRUE", Q(0), 0, kNoBounds},
    {"creaseAngle", SFFloat, field, "0", Q(6), 0, In(0, 6.2831855f)},
    {"normalPerVertex", SFBool, field, "TRUE", Q(0), 0, kNoBounds},
    {"solid", SFBool, field, "TRUE", Q(0), 0, kNoBounds},
    {"xDimension", SFInt32, field, "0", Q(11), 0, In(0, FLT_MAX)},
    {"xSpacing", SFFloat, field, "1", Q(11), 0, In(0, FLT_MAX)},
    {"zDimension", SFInt32, field, "0", Q(11), 0, In(0, FLT_MAX)},
    {"zSpacing", SFFloat, field, "1", Q(11), 0, In(0, FLT_MAX)},
};

// The widths match the ranges: 0 to 31 are 32 values in 5 bits, 0 to 63 are 64 values in 6 bits.
// The pairs are interleaved, so the second select has id 2 and the second intensity id 3.
constexpr FieldEntry kExpression[] = {
    {"expression_select1", SFInt32, exposedField, "0", Q13(5), 0, In(0, 31)},
    {"expression_intensity1", SFInt32, exposedField, "0", Q13(6), 0, In(0, 63)},
    {"expression_select2", SFInt32, exposedField, "0", Q13(5), 0, In(0, 31)},
    {"expression_intensity2", SFInt32, exposedField, "0", Q13(6), 0, In(0, 63)},
    {"init_face", SFBool, exposedField, "FALSE", Q(0), 0, kNoBounds},
    {"expression_def", SFBool, exposedField, "FALSE", Q(0), 0, kNoBounds},
};

// Extrusion starts as a unit square swept along a unit spine.
constexpr FieldEntry kExtrusion[] = {
    {"set_crossSection", MFVec2f, eventIn, "", Q(0), 0, kNoBounds},
    {"set_orientation", MFRotation, eventIn, "", Q(0), 0, kNoBounds},
    {"set_scale", MFVec2f, eventIn, "", Q(0), 0, kNoBounds},
    {"set_spine", MFVec3f, eventIn, "", Q(0), 0, kNoBounds},
    {"beginCap", SFBool, field, "TRUE", Q(0), 0, kNoBounds},
    {"ccw", SFBool, field, "TRUE", Q(0), 0, kNoBounds},
    {"convex", SFBool, field, "TRUE", Q(0), 0, kNoBounds},
    {"creaseAngle", SFFloat, field, "0", Q(6), 0, In(0, 6.2831855f)},
    {"crossSection", MFVec2f, field, "[1 1, 1 -1, -1 -1, -1 1, 1 1]", Q(2), 0, In(-FLT_MAX, FLT_MAX)},
    {"endCap", SFBool, field, "TRUE", Q(0), 0, kNoBounds},
    {"orientation", MFRotation, field, "[0 0 1 0]", Q(10), 0, In(-FLT_MAX, FLT_MAX)},
    {"scale", MFVec2f, field, "[1 1]", Q(7), 0, In(0, FLT_MAX)},
    {"solid", SFBool, field, "TRUE", Q(0), 0, kNoBounds},
    {"spine", MFVec3f, field, "[0 0 0, 0 1 0]", Q(1), 0, In(-FLT_MAX, FLT_MAX)},
};

// renderedFace is a list of nodes but is not marked with kChildren; the mark, not the value class,
// makes a children field. The five rows are exposed and share the ids 0 to 4 across the three
// static spaces.
constexpr FieldEntry kFace[] = {
    {"fap", FAPSFNode, exposedField, "", Q(0), 0, kNoBounds},
    {"fdp", FDPSFNode, exposedField, "", Q(0), 0, kNoBounds},
    {"fit", FITSFNode, exposedField, "", Q(0), 0, kNoBounds},
    {"ttsSource", AudioSFNode, exposedField, "", Q(0), 0, kNoBounds},
    {"renderedFace", Children3DMFNode, exposedField, "", Q(0), 0, kNoBounds},
};

// Four rows of kind field, thus defId 0 to 3 and no events. The integer lists carry neither a bit
// width nor bounds, unlike the index lists of the kIndexed tables with their lower bound of -1.
constexpr FieldEntry kFaceDefMesh[] = {
    {"faceSceneGraphNode", Children3DSFNode, field, "", Q(0), 0, kNoBounds},
    {"intervalBorders", MFInt32, field, "", Q(0), 0, kNoBounds},
    {"coordIndex", MFInt32, field, "", Q(0), 0, kNoBounds},
    {"displacements", MFVec3f, field, "", Q(0), 0, kNoBounds},
};

// highLevelSelect fits in 6 bits only when counted from its lower bound: 1 to 64 are 64 values,
// though 64 itself needs 7 bits. fapID has 68 values, as many as kFAP has rows. The two exposed
// lists have defId 2 and 3 but inId and outId 0 and 1.
constexpr FieldEntry kFaceDefTables[] = {
    {"fapID", SFInt32, field, "1", Q13(7), 0, In(1, 68)},
    {"highLevelSelect", SFInt32, field, "1", Q13(6), 0, In(1, 64)},
    {"faceDefMesh", FaceDefMeshMFNode, exposedField, "", Q(0), 0, kNoBounds},
    {"faceDefTransform", FaceDefTransformMFNode, exposedField, "", Q(0), 0, kNoBounds},
};

// The defaults describe a transform that changes nothing: no turn about the z axis, scale 1 and no
// shift. All rows are of kind field, with defId 0 to 4 in table order.
constexpr FieldEntry kFaceDefTransform[] = {
    {"faceSceneGraphNode", Children3DSFNode, field, "", Q(0), 0, kNoBounds},
    {"fieldId", SFInt32, field, "1", Q(0), 0, kNoBounds},
    {"rotationDef", SFRotation, field, "0 0 1 0", Q(10), 0, In(-FLT_MAX, FLT_MAX)},
    {"scaleDef", SFVec3f, field, "1 1 1", Q(7), 0, kNoBounds},
    {"translationDef", SFVec3f, field, "0 0 0", Q(1), 0, kNoBounds},
};

// The two node-valued rows that MakeFapFields puts in front of the generated ones. They have to
// stay first: a row added here moves the id of every facial parameter up by one.
constexpr FieldEntry kFAPNodeFields[] = {
    {"viseme", VisemeSFNode, exposedField, "", Q(0), 0, kNoBounds},
    {"expression", ExpressionSFNode, exposedField, "", Q(0), 0, kNoBounds},
};

// FAP: viseme and expression, then the 66 facial animation parameters in
// parameter order; five of them never go below 0.
struct FapParameter {
    // Goes unchanged into the field row as its name, so it is also the text a lookup by field name
    // has to match, ignoring case.
    const char* name;
    // Chooses the lower bound of the generated row: 0 when true, -FLT_MAX when false. The upper
    // bound is FLT_MAX in both cases.
    bool nonNegative;
};

// The order is the numbering. Parameter i becomes row i + 2 of kFAP, so open_jaw has id 2 and
// pull_r_ear, the last of the 66, id 67. Names must stay distinct, since a lookup finds only the
// first record of a name.
constexpr FapParameter kFapParameters[] = {
    {"open_jaw", true},
    {"lower_t_midlip", false},
    {"raise_b_midlip", false},
    {"stretch_l_corner", false},
    {"stretch_r_corner", false},
    {"lower_t_lip_lm", false},
    {"lower_t_lip_rm", false},
    {"lower_b_lip_lm", false},
    {"lower_b_lip_rm", false},
    {"raise_l_cornerlip", false},
    {"raise_r_cornerlip", false},
    {"thrust_jaw", true},
    {"shift_jaw", false},
    {"push_b_lip", false},
    {"push_t_lip", false},
    {"depress_chin", false},
    {"close_t_l_eyelid", false},
    {"close_t_r_eyelid", false},
    {"close_b_l_eyelid", false},
    {"close_b_r_eyelid", false},
    {"yaw_l_eyeball", false},
    {"yaw_r_eyeball", false},
    {"pitch_l_eyeball", false},
    {"pitch_r_eyeball", false},
    {"thrust_l_eyeball", false},
    {"thrust_r_eyeball", false},
    {"dilate_l_pupil", false},
    {"dilate_r_pupil", false},
    {"raise_l_i_eyebrow", false},
    {"raise_r_i_eyebrow", false},
    {"raise_l_m_eyebrow", false},
    {"raise_r_m_eyebrow", false},
    {"raise_l_o_eyebrow", false},
    {"raise_r_o_eyebrow", false},
    {"squeeze_l_eyebrow", false},
    {"squeeze_r_eyebrow", false},
    {"puff_l_cheek", false},
    {"puff_r_cheek", false},
    {"lift_l_cheek", true},
    {"lift_r_cheek", true},
    {"shift_tongue_tip", false},
    {"raise_tongue_tip", false},
    {"thrust_tongue_tip", false},
    {"raise_tongue", false},
    {"tongue_roll", true},
    {"head_pitch", false},
    {"head_yaw", false},
    {"head_roll", false},
    {"lower_t_midlip_o", false},
    {"raise_b_midlip_o", false},
    {"stretch_l_cornerlip", false},
    {"stretch_r_cornerlip", false},
    {"lower_t_lip_lm_o", false},
    {"lower_t_lip_rm_o", false},
    {"raise_b_lip_lm_o", false},
    {"raise_b_lip_rm_o", false},
    {"raise_l_cornerlip_o", false},
    {"raise_r_cornerlip_o", false},
    {"stretch_l_nose", false},
    {"stretch_r_nose", false},
    {"raise_nose", false},
    {"bend_nose", false},
    {"raise_l_ear", false},
    {"raise_r_ear", false},
    {"pull_l_ear", false},
    {"pull_r_ear", false},
};

// Builds the rows at compile time from the two arrays. The size is computed from them, 2 + 66 =
// 68, so a parameter added to kFapParameters needs no change here.
constexpr auto MakeFapFields() {
    // The braces initialise every element, so the array holds valid rows before the loops
    // overwrite them.
    std::array<FieldEntry, std::size(kFAPNodeFields) + std::size(kFapParameters)> fields{};
    // One index runs through both loops, so the parameters continue right behind the node rows and
    // the array is filled exactly.
    std::size_t i = 0;
    for (const FieldEntry& f : kFAPNodeFields) fields[i++] = f;
    // The rows differ only in name and lower bound; each is an exposed integer with default 0,
    // without bit width and without animation.
    for (const FapParameter& p : kFapParameters)
        fields[i++] = {p.name, SFInt32, exposedField, "0", Q(0), 0, In(p.nonNegative ? 0.0f : -FLT_MAX, FLT_MAX)};
    return fields;
}

// Evaluated once by the compiler and kept in static storage, which the span in the node row needs.
// It is a std::array rather than a plain array like the others, and it converts to the same span
// type.
constexpr auto kFAP = MakeFapFields();


// Four exposed node rows, then the flag useOrthoTexture as a field: it has defId 4 but no event
// ids, so the input and output spaces end at 3. The second and fourth names look alike to kFace's,
// but the ids belong to this table.
constexpr FieldEntry kFDP[] = {
    {"featurePointsCoord", CoordinateSFNode, exposedField, "", Q(0), 0, kNoBounds},
    {"textureCoord", TextureCoordinateSFNode, exposedField, "", Q(0), 0, kNoBounds},
    {"faceDefTables", FaceDefTablesMFNode, exposedField, "", Q(0), 0, kNoBounds},
    {"faceSceneGraph", Children3DMFNode, exposedField, "", Q(0), 0, kNoBounds},
    {"useOrthoTexture", SFBool, field, "FALSE", Q(0), 0, kNoBounds},
};

// FAPs allows -1 as well as 0 to 68, which makes 70 values and still fits in 7 bits. The term
// lists run from 0 to 10: 11 values need 4 bits, as 3 would give only 8. The coefficient lists are
// floats with category 0 and no width.
constexpr FieldEntry kFIT[] = {
    {"FAPs", MFInt32, exposedField, "", Q13(7), 0, In(-1, 68)},
    {"Graph", MFInt32, exposedField, "", Q13(7), 0, In(0, 68)},
    {"numeratorExp", MFInt32, exposedField, "", Q13(4), 0, In(0, 15)},
    {"denominatorExp", MFInt32, exposedField, "", Q13(4), 0, In(0, 15)},
    {"numeratorImpulse", MFInt32, exposedField, "", Q13(10), 0, In(0, 1023)},
    {"numeratorTerms", MFInt32, exposedField, "", Q13(4), 0, In(0, 10)},
    {"denominatorTerms", MFInt32, exposedField, "", Q13(4), 0, In(0, 10)},
    {"numeratorCoefs", MFFloat, exposedField, "", Q(0), 0, In(-FLT_MAX, FLT_MAX)},
    {"denominatorCoefs", MFFloat, exposedField, "", Q(0), 0, In(-FLT_MAX, FLT_MAX)},
};

// set_bind is the fourth row here, not the first as in kBackground, so color has inId 0 and
// set_bind inId 3. The raw literal of fogType holds the quotes that the string reader demands; a
// bare LINEAR would be refused.
constexpr FieldEntry kFog[] = {
    {"color", SFColor, exposedField, "1 1 1", Q(4), 4, In(0, 1)},
    {"fogType", SFString, exposedField, R"("LINEAR")", Q(0), 0, kNoBounds},
    {"visibilityRange", SFFloat, exposedField, "0", Q(11), 7, In(0, FLT_MAX)},
    {"set_bind", SFBool, eventIn, "FALSE", Q(0), 0, kNoBounds},
    {"isBound", SFBool, eventOut, "FALSE", Q(0), 0, kNoBounds},
};

// family and justify are lists with one string, hence brackets around the quoted text, while style
// is a single string with quotes only. language stays empty. No row is animated, size and spacing
// included.
constexpr FieldEntry kFontStyle[] = {
    {"family", MFString, exposedField, R"(["SERIF"])", Q(0), 0, kNoBounds},
    {"horizontal", SFBool, exposedField, "TRUE", Q(0), 0, kNoBounds},
    {"justify", MFString, exposedField, R"(["BEGIN"])", Q(0), 0, kNoBounds},
    {"language", SFString, exposedField, "", Q(0), 0, kNoBounds},
    {"leftToRight", SFBool, exposedField, "TRUE", Q(0), 0, kNoBounds},
    {"size", SFFloat, exposedField, "1", Q(11), 0, In(0, FLT_MAX)},
    {"spacing", SFFloat, exposedField, "1", Q(11), 0, In(0, FLT_MAX)},
    {"style", SFString, exposedField, R"("PLAIN")", Q(0), 0, kNoBounds},
    {"topToBottom", SFBool, exposedField, "TRUE", Q(0), 0, kNoBounds},
};

// The index lists run from -1 to 1022, exactly 1024 values for 10 bits; the place taken by -1 is
// why the top is 1022 and not 1023. size is the only animated row and has dynId 0 with defId 1.
constexpr FieldEntry kForm[] = {
    {"addChildren", Children2DMFNode, eventIn, "", Q(0), 0, kNoBounds},
    {"removeChildren", Children2DMFNode, eventIn, "", Q(0), 0, kNoBounds},
    {"children", Children2DMFNode, exposedField, "", kChildren, 255, kNoBounds},
    {"size", SFVec2f, exposedField, "-1 -1", Q(12), 12, In(0, FLT_MAX)},
    {"groups", MFInt32, exposedField, "", Q13(10), 0, In(-1, 1022)},
    {"constraints", MFString, exposedField, "", Q(0), 0, kNoBounds},
    {"groupsIndex", MFInt32, exposedField, "", Q13(10), 0, In(-1, 1022)},
};

// The plain grouping rows, which several other tables repeat before adding their own. The two
// inputs come first, so children has inId 2 beside defId 0 and outId 0.
constexpr FieldEntry kGroup[] = {
    {"addChildren", Children3DMFNode, eventIn, "", Q(0), 0, kNoBounds},
    {"removeChildren", Children3DMFNode, eventIn, "", Q(0), 0, kNoBounds},
    {"children", Children3DMFNode, exposedField, "", kChildren, 255, kNoBounds},
};

// Only url is exposed and can change by event; the repeat flags are fields with defId 1 and 2.
constexpr FieldEntry kImageTexture[] = {
    {"url", MFURL, exposedField, "", Q(0), 0, kNoBounds},
    {"repeatS", SFBool, field, "TRUE", Q(0), 0, kNoBounds},
    {"repeatT", SFBool, field, "TRUE", Q(0), 0, kNoBounds},
};

// Each index list is a field and is paired with an input set_..., since it has no inId itself. The
// four inputs come first, so color has inId 4 but defId 0. The indices start at -1, the mark that
// ends a face in VRML. Fourteen rows have a defId; coordIndex has 8.
constexpr FieldEntry kIndexedFaceSet[] = {
    {"set_colorIndex", MFInt32, eventIn, "", Q(0), 0, kNoBounds},
    {"set_coordIndex", MFInt32, eventIn, "", Q(0), 0, kNoBounds},
    {"set_normalIndex", MFInt32, eventIn, "", Q(0), 0, kNoBounds},
    {"set_texCoordIndex", MFInt32, eventIn, "", Q(0), 0, kNoBounds},
    {"color", ColorSFNode, exposedField, "", Q(0), 0, kNoBounds},
    {"coord", CoordinateSFNode, exposedField, "", Q(0), 0, kNoBounds},
    {"normal", NormalSFNode, exposedField, "", Q(0), 0, kNoBounds},
    {"texCoord", TextureCoordinateSFNode, exposedField, "", Q(0), 0, kNoBounds},
    {"ccw", SFBool, field, "TRUE", Q(0), 0, kNoBounds},
    {"colorIndex", MFInt32, field, "", Q(14), 0, In(-1, FLT_MAX)},
    {"colorPerVertex", SFBool, field, "TRUE", Q(0), 0, kNoBounds},
    {"convex", SFBool, field, "TRUE", Q(0), 0, kNoBounds},
    {"coordIndex", MFInt32, field, "", Q(14), 0, In(-1, FLT_MAX)},
    {"creaseAngle", SFFloat, field, "0", Q(6), 0, In(0, 6.2831855f)},
    {"normalIndex", MFInt32, field, "", Q(14), 0, In(-1, FLT_MAX)},
    {"normalPerVertex", SFBool, field, "TRUE", Q(0), 0, kNoBounds},
    {"solid", SFBool, field, "TRUE", Q(0), 0, kNoBounds},
    {"texCoordIndex", MFInt32, field, "", Q(14), 0, In(-1, FLT_MAX)},
};

// The face set without the rows for normals, ccw, creaseAngle and solid, and with coord pointing
// to a Coordinate2D node. The shorter table moves the ids: coordIndex has defId 6 here and 8 in
// kIndexedFaceSet.
constexpr FieldEntry kIndexedFaceSet2D[] = {
    {"set_colorIndex", MFInt32, eventIn, "", Q(0), 0, kNoBounds},
    {"set_coordIndex", MFInt32, eventIn, "", Q(0), 0, kNoBounds},
    {"set_texCoordIndex", MFInt32, eventIn, "", Q(0), 0, kNoBounds},
    {"color", ColorSFNode, exposedField, "", Q(0), 0, kNoBounds},
    {"coord", Coordinate2DSFNode, exposedField, "", Q(0), 0, kNoBounds},
    {"texCoord", TextureCoordinateSFNode, exposedField, "", Q(0), 0, kNoBounds},
    {"colorIndex", MFInt32, field, "", Q(14), 0, In(-1, FLT_MAX)},
    {"colorPerVertex", SFBool, field, "TRUE", Q(0), 0, kNoBounds},
    {"convex", SFBool, field, "TRUE", Q(0), 0, kNoBounds},
    {"coordIndex", MFInt32, field, "", Q(14), 0, In(-1, FLT_MAX)},
    {"texCoordIndex", MFInt32, field, "", Q(14), 0, In(-1, FLT_MAX)},
};

// Two index lists with their two inputs, so color and coord have inId 2 and 3. coordIndex is last
// with defId 4. As in the face sets, -1 is the lowest index allowed.
constexpr FieldEntry kIndexedLineSet[] = {
    {"set_colorIndex", MFInt32, eventIn, "", Q(0), 0, kNoBounds},
    {"set_coordIndex", MFInt32, eventIn, "", Q(0), 0, kNoBounds},
    {"color", ColorSFNode, exposedField, "", Q(0), 0, kNoBounds},
    {"coord", CoordinateSFNode, exposedField, "", Q(0), 0, kNoBounds},
    {"colorIndex", MFInt32, field, "", Q(14), 0, In(-1, FLT_MAX)},
    {"colorPerVertex", SFBool, field, "TRUE", Q(0), 0, kNoBounds},
    {"coordIndex", MFInt32, field, "", Q(14), 0, In(-1, FLT_MAX)},
};

// Row for row the same as kIndexedLineSet except for the node class of coord, so both tables yield
// the same ids; a change to one should be weighed for the other.
constexpr FieldEntry kIndexedLineSet2D[] = {
    {"set_colorIndex", MFInt32, eventIn, "", Q(0), 0, kNoBounds},
    {"set_coordIndex", MFInt32, eventIn, "", Q(0), 0, kNoBounds},
    {"color", ColorSFNode, exposedField, "", Q(0), 0, kNoBounds},
    {"coord", Coordinate2DSFNode, exposedField, "", Q(0), 0, kNoBounds},
    {"colorIndex", MFInt32, field, "", Q(14), 0, In(-1, FLT_MAX)},
    {"colorPerVertex", SFBool, field, "TRUE", Q(0), 0, kNoBounds},
    {"coordIndex", MFInt32, field, "", Q(14), 0, In(-1, FLT_MAX)},
};

// A single row of class MFURL with id 0 in the three static spaces. The url row of kScript looks
// the same but is of class MFString.
constexpr FieldEntry kInline[] = {
    {"url", MFURL, exposedField, "", Q(0), 0, kNoBounds},
};

// level holds nodes but does not carry the kChildren mark. It is the only exposed row, so the
// input and output spaces each have just id 0, while center and range add defId 1 and 2.
constexpr FieldEntry kLOD[] = {
    {"level", Children3DMFNode, exposedField, "", Q(0), 0, kNoBounds},
    {"center", SFVec3f, field, "0 0 0", Q(1), 0, In(-FLT_MAX, FLT_MAX)},
    {"range", MFFloat, field, "", Q(11), 0, In(0, FLT_MAX)},
};

// Negative sizes lie inside the bounds, so the default of -1 in both components is a legal value.
// size has defId 1 and dynId 0; background and viewport take defId 2 and 3.
constexpr FieldEntry kLayer2D[] = {
    {"addChildren", Children2DMFNode, eventIn, "", Q(0), 0, kNoBounds},
    {"removeChildren", Children2DMFNode, eventIn, "", Q(0), 0, kNoBounds},
    {"children", Children2DMFNode, exposedField, "", kChildren, 255, kNoBounds},
    {"size", SFVec2f, exposedField, "-1 -1", Q(12), 12, In(-FLT_MAX, FLT_MAX)},
    {"background", Background2DSFNode, exposedField, "", Q(0), 0, kNoBounds},
    {"viewport", ViewportSFNode, exposedField, "", Q(0), 0, kNoBounds},
};

// The first five names are those of kLayer2D, in the same order, so size keeps defId 1 and dynId
// 0. From defId 3 on the tables part: fog stands where the 2D layer has viewport.
constexpr FieldEntry kLayer3D[] = {
    {"addChildren", Children3DMFNode, eventIn, "", Q(0), 0, kNoBounds},
    {"removeChildren", Children3DMFNode, eventIn, "", Q(0), 0, kNoBounds},
    {"children", Children3DMFNode, exposedField, "", kChildren, 255, kNoBounds},
    {"size", SFVec2f, exposedField, "-1 -1", Q(12), 12, In(-FLT_MAX, FLT_MAX)},
    {"background", BackgroundSFNode, exposedField, "", Q(0), 0, kNoBounds},
    {"fog", FogSFNode, exposedField, "", Q(0), 0, kNoBounds},
    {"navigationInfo", NavigationInfoSFNode, exposedField, "", Q(0), 0, kNoBounds},
    {"viewpoint", ViewpointSFNode, exposedField, "", Q(0), 0, kNoBounds},
};

// Three of the thirteen exposed rows are animated: size, spacing and scrollRate with dynId 0 to 2,
// though their defIds are 2, 7 and 11. scrollMode has the three values -1, 0 and 1 and so needs 2
// bits.
constexpr FieldEntry kLayout[] = {
    {"addChildren", Children2DMFNode, eventIn, "", Q(0), 0, kNoBounds},
    {"removeChildren", Children2DMFNode, eventIn, "", Q(0), 0, kNoBounds},
    {"children", Children2DMFNode, exposedField, "", kChildren, 255, kNoBounds},
    {"wrap", SFBool, exposedField, "FALSE", Q(0), 0, kNoBounds},
    {"size", SFVec2f, exposedField, "-1 -1", Q(12), 12, In(0, FLT_MAX)},
    {"horizontal", SFBool, exposedField, "TRUE", Q(0), 0, kNoBounds},
    {"justify", MFString, exposedField, R"(["BEGIN"])", Q(0), 0, kNoBounds},
    {"leftToRight", SFBool, exposedField, "TRUE", Q(0), 0, kNoBounds},
    {"topToBottom", SFBool, exposedField, "TRUE", Q(0), 0, kNoBounds},
    {"spacing", SFFloat, exposedField, "1", Q(0), 7, In(0, FLT_MAX)},
    {"smoothScroll", SFBool, exposedField, "FALSE", Q(0), 0, kNoBounds},
    {"loop", SFBool, exposedField, "FALSE", Q(0), 0, kNoBounds},
    {"scrollVertical", SFBool, exposedField, "TRUE", Q(0), 0, kNoBounds},
    {"scrollRate", SFFloat, exposedField, "0", Q(0), 7, In(-FLT_MAX, FLT_MAX)},
    {"scrollMode", SFInt32, exposedField, "0", Q13(2), 0, In(-1, 1)},
};

// lineStyle has the six values 0 to 5, for which 3 bits are needed. It is not animated, so width
// follows lineColor in the dynamic space: defId 2 but dynId 1.
constexpr FieldEntry kLineProperties[] = {
    {"lineColor", SFColor, exposedField, "0 0 0", Q(4), 4, In(0, 1)},
    {"lineStyle", SFInt32, exposedField, "0", Q13(3), 0, In(0, 5)},
    {"width", SFFloat, exposedField, "1", Q(12), 7, In(0, FLT_MAX)},
};

// description is a field between exposed rows and outputs: it takes defId 3 and is skipped in the
// output space, where bindTime has outId 3 and isBound 4. orientation and position have dynId 0
// and 1.
constexpr FieldEntry kListeningPoint[] = {
    {"set_bind", SFBool, eventIn, "FALSE", Q(0), 0, kNoBounds},
    {"jump", SFBool, exposedField, "TRUE", Q(0), 0, kNoBounds},
    {"orientation", SFRotation, exposedField, "0 0 1 0", Q(10), 10, kNoBounds},
    {"position", SFVec3f, exposedField, "0 0 10", Q(1), 1, In(-FLT_MAX, FLT_MAX)},
    {"description", SFString, field, "", Q(0), 0, kNoBounds},
    {"bindTime", SFTime, eventOut, "0", Q(0), 0, kNoBounds},
    {"isBound", SFBool, eventOut, "FALSE", Q(0), 0, kNoBounds},
};

// Every row is exposed and animated, so each has the same number in all four spaces, 0 for
// ambientIntensity to 5 for transparency. A row that breaks this pattern would shift only some of
// the spaces.
constexpr FieldEntry kMaterial[] = {
    {"ambientIntensity", SFFloat, exposedField, "0.2", Q(4), 8, In(0, 1)},
    {"diffuseColor", SFColor, exposedField, "0.8 0.8 0.8", Q(4), 4, In(0, 1)},
    {"emissiveColor", SFColor, exposedField, "0 0 0", Q(4), 4, In(0, 1)},
    {"shininess", SFFloat, exposedField, "0.2", Q(4), 8, In(0, 1)},
    {"specularColor", SFColor, exposedField, "0 0 0", Q(4), 4, In(0, 1)},
    {"transparency", SFFloat, exposedField, "0", Q(4), 8, In(0, 1)},
};

// transparency shows how the spaces drift apart: defId 3 but dynId 1, because filled and lineProps
// are not animated. emissiveColor starts at 0.8 grey here and at black in kMaterial.
constexpr FieldEntry kMaterial2D[] = {
    {"emissiveColor", SFColor, exposedField, "0.8 0.8 0.8", Q(4), 4, In(0, 1)},
    {"filled", SFBool, exposedField, "FALSE", Q(0), 0, kNoBounds},
    {"lineProps", LinePropertiesSFNode, exposedField, "", Q(0), 0, kNoBounds},
    {"transparency", SFFloat, exposedField, "0", Q(4), 8, In(0, 1)},
};

// The numbers 5 and 6 occur twice with different meanings: repeatS and repeatT have them as defId,
// duration_changed and isActive as outId. An id is therefore useful only together with its space.
constexpr FieldEntry kMovieTexture[] = {
    {"loop", SFBool, exposedField, "FALSE", Q(0), 0, kNoBounds},
    {"speed", SFFloat, exposedField, "1", Q(0), 7, In(-FLT_MAX, FLT_MAX)},
    {"startTime", SFTime, exposedField, "0", Q(0), 0, In(-FLT_MAX, FLT_MAX)},
    {"stopTime", SFTime, exposedField, "0", Q(0), 0, In(-FLT_MAX, FLT_MAX)},
    {"url", MFURL, exposedField, "", Q(0), 0, kNoBounds},
    {"repeatS", SFBool, field, "TRUE", Q(0), 0, kNoBounds},
    {"repeatT", SFBool, field, "TRUE", Q(0), 0, kNoBounds},
    {"duration_changed", SFTime, eventOut, "0", Q(0), 0, kNoBounds},
    {"isActive", SFBool, eventOut, "FALSE", Q(0), 0, kNoBounds},
};

// avatarSize and type are lists with one element by default, a number and a quoted string. Only
// visibilityLimit is animated, with dynId 0; speed is not, although the row of that name in
// kAnimationStream is.
constexpr FieldEntry kNavigationInfo[] = {
    {"set_bind", SFBool, eventIn, "FALSE", Q(0), 0, kNoBounds},
    {"avatarSize", MFFloat, exposedField, "[0.25]", Q(11), 0, In(0, FLT_MAX)},
    {"headlight", SFBool, exposedField, "TRUE", Q(0), 0, kNoBounds},
    {"speed", SFFloat, exposedField, "1", Q(0), 0, In(0, FLT_MAX)},
    {"type", MFString, exposedField, R"(["WALK"])", Q(0), 0, kNoBounds},
    {"visibilityLimit", SFFloat, exposedField, "0", Q(11), 7, In(0, FLT_MAX)},
    {"isBound", SFBool, eventOut, "FALSE", Q(0), 0, kNoBounds},
};

// vector has no bounds, in contrast to the points of kCoordinate, and uses category 9 for both
// quantizer and animation, as the direction of kDirectionalLight does.
constexpr FieldEntry kNormal[] = {
    {"vector", MFVec3f, exposedField, "", Q(9), 9, kNoBounds},
};

// keyValue shares the quantizer category 9 with the vector list of kNormal, yet it is given bounds
// and is not animated. The output is a list, as in kCoordinateInterpolator.
constexpr FieldEntry kNormalInterpolator[] = {
    {"set_fraction", SFFloat, eventIn, "0", Q(0), 0, kNoBounds},
    {"key", MFFloat, exposedField, "", Q(8), 0, In(0, 1)},
    {"keyValue", MFVec3f, exposedField, "", Q(9), 0, In(-FLT_MAX, FLT_MAX)},
    {"value_changed", MFVec3f, eventOut, "", Q(0), 0, kNoBounds},
};

// The rows of kGroup plus order, a list of floats and not of integers. It is not negative, not
// animated, and has defId 1 and inId 3.
constexpr FieldEntry kOrderedGroup[] = {
    {"addChildren", Children3DMFNode, eventIn, "", Q(0), 0, kNoBounds},
    {"removeChildren", Children3DMFNode, eventIn, "", Q(0), 0, kNoBounds},
    {"children", Children3DMFNode, exposedField, "", kChildren, 255, kNoBounds},
    {"order", MFFloat, exposedField, "", Q(3), 0, In(0, FLT_MAX)},
};

// The output default needs all four numbers of a rotation; three would be refused. keyValue
// likewise takes its numbers in groups of four.
constexpr FieldEntry kOrientationInterpolator[] = {
    {"set_fraction", SFFloat, eventIn, "0", Q(0), 0, kNoBounds},
    {"key", MFFloat, exposedField, "", Q(8), 0, In(0, 1)},
    {"keyValue", MFRotation, exposedField, "", Q(10), 0, In(-FLT_MAX, FLT_MAX)},
    {"value_changed", SFRotation, eventOut, "0 0 0 0", Q(0), 0, kNoBounds},
};

// The three numbers are width, height and component count, all zero for an empty image. The reader
// accepts exactly these three, so a default cannot carry pixels.
constexpr FieldEntry kPixelTexture[] = {
    {"image", SFImage, exposedField, "0 0 0", Q(0), 0, kNoBounds},
    {"repeatS", SFBool, field, "TRUE", Q(0), 0, kNoBounds},
    {"repeatT", SFBool, field, "TRUE", Q(0), 0, kNoBounds},
};

// The limits are two-component vectors, while offset and both outputs have three. By default the
// maximum lies below the minimum on both axes, which in VRML means that movement is not limited.
// The outputs start at outId 5, after the five exposed rows.
constexpr FieldEntry kPlaneSensor[] = {
    {"autoOffset", SFBool, exposedField, "TRUE", Q(0), 0, kNoBounds},
    {"enabled", SFBool, exposedField, "TRUE", Q(0), 0, kNoBounds},
    {"maxPosition", SFVec2f, exposedField, "-1 -1", Q(2), 0, In(-FLT_MAX, FLT_MAX)},
    {"minPosition", SFVec2f, exposedField, "0 0", Q(2), 0, In(-FLT_MAX, FLT_MAX)},
    {"offset", SFVec3f, exposedField, "0 0 0", Q(1), 0, In(-FLT_MAX, FLT_MAX)},
    {"isActive", SFBool, eventOut, "FALSE", Q(0), 0, kNoBounds},
    {"trackPoint_changed", SFVec3f, eventOut, "0 0 0", Q(0), 0, kNoBounds},
    {"translation_changed", SFVec3f, eventOut, "0 0 0", Q(0), 0, kNoBounds},
};

// The names and their order are those of kPlaneSensor, so the ids agree. The differences are in
// the values: offset and the outputs have two components, and maxPosition starts at 0 0.
constexpr FieldEntry kPlaneSensor2D[] = {
    {"autoOffset", SFBool, exposedField, "TRUE", Q(0), 0, kNoBounds},
    {"enabled", SFBool, exposedField, "TRUE", Q(0), 0, kNoBounds},
    {"maxPosition", SFVec2f, exposedField, "0 0", Q(2), 0, In(-FLT_MAX, FLT_MAX)},
    {"minPosition", SFVec2f, exposedField, "0 0", Q(2), 0, In(-FLT_MAX, FLT_MAX)},
    {"offset", SFVec2f, exposedField, "0 0", Q(12), 0, In(-FLT_MAX, FLT_MAX)},
    {"isActive", SFBool, eventOut, "FALSE", Q(0), 0, kNoBounds},
    {"trackPoint_changed", SFVec2f, eventOut, "0 0", Q(0), 0, kNoBounds},
    {"translation_changed", SFVec2f, eventOut, "0 0", Q(0), 0, kNoBounds},
};

// on is not animated and stands before radius, so radius has defId 6 but dynId 5; the five rows
// before on have equal numbers in both spaces. The attenuation default keeps the constant term at
// 1 and the distance terms at 0, so the light does not weaken within its radius.
constexpr FieldEntry kPointLight[] = {
    {"ambientIntensity", SFFloat, exposedField, "0", Q(4), 8, In(0, 1)},
    {"attenuation", SFVec3f, exposedField, "1 0 0", Q(11), 1, In(0, FLT_MAX)},
    {"color", SFColor, exposedField, "1 1 1", Q(4), 4, In(0, 1)},
    {"intensity", SFFloat, exposedField, "1", Q(4), 8, In(0, 1)},
    {"location", SFVec3f, exposedField, "0 0 0", Q(1), 1, In(-FLT_MAX, FLT_MAX)},
    {"on", SFBool, exposedField, "TRUE", Q(0), 0, kNoBounds},
    {"radius", SFFloat, exposedField, "100", Q(11), 7, In(0, FLT_MAX)},
};

// Two exposed node references with ids 0 and 1; colours and points live in the nodes they refer
// to.
constexpr FieldEntry kPointSet[] = {
    {"color", ColorSFNode, exposedField, "", Q(0), 0, kNoBounds},
    {"coord", CoordinateSFNode, exposedField, "", Q(0), 0, kNoBounds},
};

// Differs from kPointSet only in the class of coord, which must be a two-dimensional coordinate
// node.
constexpr FieldEntry kPointSet2D[] = {
    {"color", ColorSFNode, exposedField, "", Q(0), 0, kNoBounds},
    {"coord", Coordinate2DSFNode, exposedField, "", Q(0), 0, kNoBounds},
};

// Takes a list of vectors and puts out a single one, so value_changed has the default "0 0 0"
// where the coordinate interpolators have an empty list.
constexpr FieldEntry kPositionInterpolator[] = {
    {"set_fraction", SFFloat, eventIn, "0", Q(0), 0, kNoBounds},
    {"key", MFFloat, exposedField, "", Q(8), 0, In(0, 1)},
    {"keyValue", MFVec3f, exposedField, "", Q(1), 0, In(-FLT_MAX, FLT_MAX)},
    {"value_changed", SFVec3f, eventOut, "0 0 0", Q(0), 0, kNoBounds},
};

// As kPositionInterpolator with two-component vectors; the default of value_changed has to shrink
// to two numbers with the class, or its count is refused.
constexpr FieldEntry kPositionInterpolator2D[] = {
    {"set_fraction", SFFloat, eventIn, "0", Q(0), 0, kNoBounds},
    {"key", MFFloat, exposedField, "", Q(8), 0, In(0, 1)},
    {"keyValue", MFVec2f, exposedField, "", Q(2), 0, In(-FLT_MAX, FLT_MAX)},
    {"value_changed", SFVec2f, eventOut, "0 0", Q(0), 0, kNoBounds},
};

// Three exposed rows, then five outputs with outId 3 to 7. orientation_changed is a single angle
// here, in contrast to the rotation that kProximitySensor reports. The node of this table has the
// lower code of the two, 74.
constexpr FieldEntry kProximitySensor2D[] = {
    {"center", SFVec2f, exposedField, "0 0", Q(2), 0, In(-1, FLT_MAX)},
    {"size", SFVec2f, exposedField, "0 0", Q(12), 0, In(0, FLT_MAX)},
    {"enabled", SFBool, exposedField, "TRUE", Q(0), 0, kNoBounds},
    {"isActive", SFBool, eventOut, "FALSE", Q(0), 0, kNoBounds},
    {"position_changed", SFVec2f, eventOut, "0 0", Q(0), 0, kNoBounds},
    {"orientation_changed", SFFloat, eventOut, "0", Q(0), 0, kNoBounds},
    {"enterTime", SFTime, eventOut, "0", Q(0), 0, kNoBounds},
    {"exitTime", SFTime, eventOut, "0", Q(0), 0, kNoBounds},
};

// The same names and order as the 2D sensor, so the same ids. Neither center nor size is animated,
// whereas in kVisibilitySensor both are.
constexpr FieldEntry kProximitySensor[] = {
    {"center", SFVec3f, exposedField, "0 0 0", Q(1), 0, In(-FLT_MAX, FLT_MAX)},
    {"size", SFVec3f, exposedField, "0 0 0", Q(11), 0, In(0, FLT_MAX)},
    {"enabled", SFBool, exposedField, "TRUE", Q(0), 0, kNoBounds},
    {"isActive", SFBool, eventOut, "FALSE", Q(0), 0, kNoBounds},
    {"position_changed", SFVec3f, eventOut, "0 0 0", Q(0), 0, kNoBounds},
    {"orientation_changed", SFRotation, eventOut, "0 0 0 0", Q(0), 0, kNoBounds},
    {"enterTime", SFTime, eventOut, "0", Q(0), 0, kNoBounds},
    {"exitTime", SFTime, eventOut, "0", Q(0), 0, kNoBounds},
};

// The field order of QuantizationParameter is read by index by the quantizer
// and the predictive coder (QPField); 3.4028235e38 is FLT_MAX.
constexpr FieldEntry kQuantizationParameter[] = {
    {"isLocal", SFBool, field, "FALSE", Q(0), 0, kNoBounds},
    {"position3DQuant", SFBool, field, "FALSE", Q(0), 0, kNoBounds},
    {"position3DMin", SFVec3f, field, "-3.4028235e38 -3.4028235e38 -3.4028235e38", Q(0), 0, In(-FLT_MAX, FLT_MAX)},
    {"position3DMax", SFVec3f, field, "3.4028235e38 3.4028235e38 3.4028235e38", Q(0), 0, In(-FLT_MAX, FLT_MAX)},
    {"position3DNbBits", SFInt32, field, "16", Q13(5), 0, In(0, 31)},
    {"position2DQuant", SFBool, field, "FALSE", Q(0), 0, kNoBounds},
    {"position2DMin", SFVec2f, field, "-3.4028235e38 -3.4028235e38", Q(0), 0, In(-FLT_MAX, FLT_MAX)},
    {"position2DMax", SFVec2f, field, "3.4028235e38 3.4028235e38", Q(0), 0, In(-FLT_MAX, FLT_MAX)},
    {"position2DNbBits", SFInt32, field, "16", Q13(5), 0, In(0, 31)},
    {"drawOrderQuant", SFBool, field, "FALSE", Q(0), 0, kNoBounds},
    {"drawOrderMin", SFFloat, field, "-3.4028235e38", Q(0), 0, In(-FLT_MAX, FLT_MAX)},
    {"drawOrderMax", SFFloat, field, "3.4028235e38", Q(0), 0, In(-FLT_MAX, FLT_MAX)},
    {"drawOrderNbBits", SFInt32, field, "8", Q13(5), 0, In(0, 31)},
    {"colorQuant", SFBool, field, "TRUE", Q(0), 0, kNoBounds},
    {"colorMin", SFFloat, field, "0", Q(0), 0, In(0, 1)},
    {"colorMax", SFFloat, field, "1", Q(0), 0, In(0, 1)},
    {"colorNbBits", SFInt32, field, "8", Q13(5), 0, In(0, 31)},
    {"textureCoordinateQuant", SFBool3, field, "TRUE", Q(0), 0, kNoBounds},
    {"textureCoordinateMin", SFFloat, field, "0", Q(0), 0, In(0, 1)},
    {"textureCoordinateMax", SFFloat, field, "1", Q(0), 0, In(0, 1)},
    {"textureCoordinateNbBits", SFInt32, field, "16", Q13(5), 0, In(0, 31)},
    {"angleQuant", SFBool3, field, "TRUE", Q(0), 0, kNoBounds},
    {"angleMin", SFFloat, field, "0", Q(0), 0, In(0, 6.2831855f)},
    {"angleMax", SFFloat, field, "6.2831855", Q(0), 0, In(0, 6.2831855f)},
    {"angleNbBits", SFInt32, field, "16", Q13(5), 0, In(0, 31)},
    {"scaleQuant", SFBool3, field, "FALSE", Q(0), 0, kNoBounds},
    {"scaleMin", SFFloat, field, "0", Q(0), 0, In(0, FLT_MAX)},
    {"scaleMax", SFFloat, field, "3.4028235e38", Q(0), 0, In(0, FLT_MAX)},
    {"scaleNbBits", SFInt32, field, "8", Q13(5), 0, In(0, 31)},
    {"keyQuant", SFBool3, field, "TRUE", Q(0), 0, kNoBounds},
    {"keyMin", SFFloat, field, "0", Q(0), 0, In(-FLT_MAX, FLT_MAX)},
    {"keyMax", SFFloat, field, "1", Q(0), 0, In(-FLT_MAX, FLT_MAX)},
    {"keyNbBits", SFInt32, field, "8", Q13(5), 0, In(0, 31)},
    {"normalQuant", SFBool3, field, "TRUE", Q(0), 0, kNoBounds},
    {"normalNbBits", SFInt32, field, "8", Q13(5), 0, In(0, 31)},
    {"sizeQuant", SFBool3, field, "FALSE", Q(0), 0, kNoBounds},
    {"sizeMin", SFFloat, field, "0", Q(0), 0, In(-FLT_MAX, FLT_MAX)},
    {"sizeMax", SFFloat, field, "3.4028235e38", Q(0), 0, In(-FLT_MAX, FLT_MAX)},
    {"sizeNbBits", SFInt32, field, "8", Q13(5), 0, In(0, 31)},
    {"useEfficientCoding", SFBool3, field, "FALSE", Q(0), 0, kNoBounds},
};

// Exposed and animated, so size has id 0 in all four spaces. Its two categories differ: 12 for the
// quantizer and 2 for animation.
constexpr FieldEntry kRectangle[] = {
    {"size", SFVec2f, exposedField, "2 2", Q(12), 2, In(0, FLT_MAX)},
};

// Both keyValue and the output are plain floats. keyValue has the quantizer category 0, unlike in
// the other interpolators of this set, but it does have bounds.
constexpr FieldEntry kScalarInterpolator[] = {
    {"set_fraction", SFFloat, eventIn, "0", Q(0), 0, kNoBounds},
    {"key", MFFloat, exposedField, "", Q(8), 0, In(0, 1)},
    {"keyValue", MFFloat, exposedField, "", Q(0), 0, In(-FLT_MAX, FLT_MAX)},
    {"value_changed", SFFloat, eventOut, "0", Q(0), 0, kNoBounds},
};

// Script: url is a list of strings (the program text), not of urls.
constexpr FieldEntry kScript[] = {
    {"url", MFString, exposedField, "", Q(0), 0, kNoBounds},
    {"directOutput", SFBool, field, "FALSE", Q(0), 0, kNoBounds},
    {"mustEvaluate", SFBool, field, "FALSE", Q(0), 0, kNoBounds},
};

// Two exposed node references; a new shape starts with neither appearance nor geometry, as node
// rows have no default text.
constexpr FieldEntry kShape[] = {
    {"appearance", AppearanceSFNode, exposedField, "", Q(0), 0, kNoBounds},
    {"geometry", GeometrySFNode, exposedField, "", Q(0), 0, kNoBounds},
};

// Six rows are animated: intensity, location and the four range rows take dynId 0 to 5. direction
// and priority are not, so each of the six has a dynId one below its defId. spatialize is a field
// with defId 9 and no event ids.
constexpr FieldEntry kSound[] = {
    {"direction", SFVec3f, exposedField, "0 0 1", Q(9), 0, In(-FLT_MAX, FLT_MAX)},
    {"intensity", SFFloat, exposedField, "1", Q(4), 7, In(0, 1)},
    {"location", SFVec3f, exposedField, "0 0 0", Q(1), 1, In(-FLT_MAX, FLT_MAX)},
    {"maxBack", SFFloat, exposedField, "10", Q(11), 7, In(0, FLT_MAX)},
    {"maxFront", SFFloat, exposedField, "10", Q(11), 7, In(0, FLT_MAX)},
    {"minBack", SFFloat, exposedField, "1", Q(11), 7, In(0, FLT_MAX)},
    {"minFront", SFFloat, exposedField, "1", Q(11), 7, In(0, FLT_MAX)},
    {"priority", SFFloat, exposedField, "0", Q(4), 0, In(0, 1)},
    {"source", AudioSFNode, exposedField, "", Q(0), 0, kNoBounds},
    {"spatialize", SFBool, field, "TRUE", Q(0), 0, kNoBounds},
};

// Without direction in front, intensity and location have the same number, 0 and 1, as defId and
// dynId. location has two components, and the four range rows of kSound have no counterpart.
constexpr FieldEntry kSound2D[] = {
    {"intensity", SFFloat, exposedField, "1", Q(4), 7, In(0, 1)},
    {"location", SFVec2f, exposedField, "0 0", Q(2), 2, In(-FLT_MAX, FLT_MAX)},
    {"source", AudioSFNode, exposedField, "", Q(0), 0, kNoBounds},
    {"spatialize", SFBool, field, "TRUE", Q(0), 0, kNoBounds},
};

// Of kind field like the size of kBox: radius has a defId only and can be neither routed nor
// animated, unlike the radius of kCircle.
constexpr FieldEntry kSphere[] = {
    {"radius", SFFloat, field, "1", Q(11), 0, In(0, FLT_MAX)},
};

// offset is a rotation here, not an angle or a vector as in the other drag sensors; its default is
// no turn about the y axis. The outputs follow the three exposed rows with outId 3 to 5.
constexpr FieldEntry kSphereSensor[] = {
    {"autoOffset", SFBool, exposedField, "TRUE", Q(0), 0, kNoBounds},
    {"enabled", SFBool, exposedField, "TRUE", Q(0), 0, kNoBounds},
    {"offset", SFRotation, exposedField, "0 1 0 0", Q(10), 0, In(-FLT_MAX, FLT_MAX)},
    {"isActive", SFBool, eventOut, "FALSE", Q(0), 0, kNoBounds},
    {"rotation_changed", SFRotation, eventOut, "0 0 0 0", Q(0), 0, kNoBounds},
    {"trackPoint_changed", SFVec3f, eventOut, "0 0 0", Q(0), 0, kNoBounds},
};

// Nine of the ten rows are animated. on is the exception, with defId 8, so radius has defId 9 but
// dynId 8. The beamWidth default 1.570796 is written slightly below the upper bound 1.5707963 and
// therefore lies inside it.
constexpr FieldEntry kSpotLight[] = {
    {"ambientIntensity", SFFloat, exposedField, "0", Q(4), 8, In(0, 1)},
    {"attenuation", SFVec3f, exposedField, "1 0 0", Q(11), 1, In(0, FLT_MAX)},
    {"beamWidth", SFFloat, exposedField, "1.570796", Q(6), 8, In(0, 1.5707963f)},
    {"color", SFColor, exposedField, "1 1 1", Q(4), 4, In(0, 1)},
    {"cutOffAngle", SFFloat, exposedField, "0.785398", Q(6), 8, In(0, 1.5707963f)},
    {"direction", SFVec3f, exposedField, "0 0 -1", Q(9), 9, In(-FLT_MAX, FLT_MAX)},
    {"intensity", SFFloat, exposedField, "1", Q(4), 8, In(0, 1)},
    {"location", SFVec3f, exposedField, "0 0 0", Q(1), 1, In(-FLT_MAX, FLT_MAX)},
    {"on", SFBool, exposedField, "TRUE", Q(0), 0, kNoBounds},
    {"radius", SFFloat, exposedField, "100", Q(11), 7, In(0, FLT_MAX)},
};

// The range -1 to 1022 fills 10 bits exactly, with 1024 values. -1 is the default and selects none
// of the choices, as in VRML. choice holds nodes without the kChildren mark.
constexpr FieldEntry kSwitch[] = {
    {"choice", Children3DMFNode, exposedField, "", Q(0), 0, kNoBounds},
    {"whichChoice", SFInt32, exposedField, "-1", Q13(10), 0, In(-1, 1022)},
};

// An input, an exposed row and an output, so the input and output spaces have two ids each and the
// definition space one. value has a 3-bit width and the bounds 0 to 7 although it is an output.
constexpr FieldEntry kTermCap[] = {
    {"evaluate", SFTime, eventIn, "0", Q(0), 0, kNoBounds},
    {"capability", SFInt32, exposedField, "0", Q13(7), 0, In(0, 127)},
    {"value", SFInt32, eventOut, "0", Q13(3), 0, In(0, 7)},
};

// length is a list and maxExtent a single number; both are animated, with dynId 0 and 1 beside
// defId 1 and 3. string starts as an empty list, not as a list with one empty string.
constexpr FieldEntry kText[] = {
    {"string", MFString, exposedField, "", Q(0), 0, kNoBounds},
    {"length", MFFloat, exposedField, "", Q(11), 7, In(0, FLT_MAX)},
    {"fontStyle", FontStyleSFNode, exposedField, "", Q(0), 0, kNoBounds},
    {"maxExtent", SFFloat, exposedField, "0", Q(11), 7, In(0, FLT_MAX)},
};

// Like kCoordinate2D except for the quantizer category, 5 in place of 2; the animation category is
// 2 in both tables.
constexpr FieldEntry kTextureCoordinate[] = {
    {"point", MFVec2f, exposedField, "", Q(5), 2, In(-FLT_MAX, FLT_MAX)},
};

// The defaults leave texture coordinates as they are: no shift, no turn and scale 1. All four rows
// are animated, so defId and dynId agree.
constexpr FieldEntry kTextureTransform[] = {
    {"center", SFVec2f, exposedField, "0 0", Q(2), 2, In(-FLT_MAX, FLT_MAX)},
    {"rotation", SFFloat, exposedField, "0", Q(6), 6, In(0, 6.2831855f)},
    {"scale", SFVec2f, exposedField, "1 1", Q(7), 12, In(-FLT_MAX, FLT_MAX)},
    {"translation", SFVec2f, exposedField, "0 0", Q(2), 2, In(-FLT_MAX, FLT_MAX)},
};

// cycleInterval starts at 1 and may not be negative, while the start and stop times may. The five
// exposed rows are followed by four outputs with outId 5 to 8; nothing here is animated.
constexpr FieldEntry kTimeSensor[] = {
    {"cycleInterval", SFTime, exposedField, "1", Q(0), 0, In(0, FLT_MAX)},
    {"enabled", SFBool, exposedField, "TRUE", Q(0), 0, kNoBounds},
    {"loop", SFBool, exposedField, "FALSE", Q(0), 0, kNoBounds},
    {"startTime", SFTime, exposedField, "0", Q(0), 0, In(-FLT_MAX, FLT_MAX)},
    {"stopTime", SFTime, exposedField, "0", Q(0), 0, In(-FLT_MAX, FLT_MAX)},
    {"cycleTime", SFTime, eventOut, "0", Q(0), 0, kNoBounds},
    {"fraction_changed", SFFloat, eventOut, "0", Q(0), 0, kNoBounds},
    {"isActive", SFBool, eventOut, "FALSE", Q(0), 0, kNoBounds},
    {"time", SFTime, eventOut, "0", Q(0), 0, kNoBounds},
};

// enabled is the only exposed row, so the definition and input spaces hold a single id, while the
// output space runs to 6 for touchTime.
constexpr FieldEntry kTouchSensor[] = {
    {"enabled", SFBool, exposedField, "TRUE", Q(0), 0, kNoBounds},
    {"hitNormal_changed", SFVec3f, eventOut, "0 0 0", Q(0), 0, kNoBounds},
    {"hitPoint_changed", SFVec3f, eventOut, "0 0 0", Q(0), 0, kNoBounds},
    {"hitTexCoord_changed", SFVec2f, eventOut, "0 0", Q(0), 0, kNoBounds},
    {"isActive", SFBool, eventOut, "FALSE", Q(0), 0, kNoBounds},
    {"isOver", SFBool, eventOut, "FALSE", Q(0), 0, kNoBounds},
    {"touchTime", SFTime, eventOut, "0", Q(0), 0, kNoBounds},
};

// center stands before children, so children is in value slot 3 with defId 1, not in slot 2 with
// defId 0 as in kGroup; code must use the children offset and not a fixed position. Skipping
// children, the animated rows take dynId 0 to 4, from center to translation.
constexpr FieldEntry kTransform[] = {
    {"addChildren", Children3DMFNode, eventIn, "", Q(0), 0, kNoBounds},
    {"removeChildren", Children3DMFNode, eventIn, "", Q(0), 0, kNoBounds},
    {"center", SFVec3f, exposedField, "0 0 0", Q(1), 1, In(-FLT_MAX, FLT_MAX)},
    {"children", Children3DMFNode, exposedField, "", kChildren, 255, kNoBounds},
    {"rotation", SFRotation, exposedField, "0 0 1 0", Q(10), 10, kNoBounds},
    {"scale", SFVec3f, exposedField, "1 1 1", Q(7), 11, In(0, FLT_MAX)},
    {"scaleOrientation", SFRotation, exposedField, "0 0 1 0", Q(10), 10, kNoBounds},
    {"translation", SFVec3f, exposedField, "0 0 0", Q(1), 1, In(-FLT_MAX, FLT_MAX)},
};

// Here children precedes center, the reverse of kTransform, so center has defId 1 and children
// defId 0. The dynamic ids still run from center to translation as 0 to 4. Both turns are plain
// angles, and the first is named rotationAngle.
constexpr FieldEntry kTransform2D[] = {
    {"addChildren", Children2DMFNode, eventIn, "", Q(0), 0, kNoBounds},
    {"removeChildren", Children2DMFNode, eventIn, "", Q(0), 0, kNoBounds},
    {"children", Children2DMFNode, exposedField, "", kChildren, 255, kNoBounds},
    {"center", SFVec2f, exposedField, "0 0", Q(2), 2, In(-FLT_MAX, FLT_MAX)},
    {"rotationAngle", SFFloat, exposedField, "0", Q(6), 6, In(0, 6.2831855f)},
    {"scale", SFVec2f, exposedField, "1 1", Q(7), 12, In(-FLT_MAX, FLT_MAX)},
    {"scaleOrientation", SFFloat, exposedField, "0", Q(6), 6, In(0, 6.2831855f)},
    {"translation", SFVec2f, exposedField, "0 0", Q(2), 2, In(-FLT_MAX, FLT_MAX)},
};

// Sixteen inputs and sixteen outputs list the same value classes in the same order, so an input
// and its output share their number: inSFFloat has inId 3 and outSFFloat outId 3. The nine exposed
// rows come after them: Factor1 sits in value slot 32 with defId 0 but inId and outId 16, and Sum
// ends at defId 8.
constexpr FieldEntry kValuator[] = {
    {"inSFBool", SFBool, eventIn, "FALSE", Q(0), 0, kNoBounds},
    {"inSFColor", SFColor, eventIn, "0 0 0", Q(0), 0, kNoBounds},
    {"inMFColor", MFColor, eventIn, "", Q(0), 0, kNoBounds},
    {"inSFFloat", SFFloat, eventIn, "0", Q(0), 0, kNoBounds},
    {"inMFFloat", MFFloat, eventIn, "", Q(0), 0, kNoBounds},
    {"inSFInt32", SFInt32, eventIn, "0", Q(0), 0, kNoBounds},
    {"inMFInt32", MFInt32, eventIn, "", Q(0), 0, kNoBounds},
    {"inSFRotation", SFRotation, eventIn, "0 0 0 0", Q(0), 0, kNoBounds},
    {"inMFRotation", MFRotation, eventIn, "", Q(0), 0, kNoBounds},
    {"inSFString", SFString, eventIn, "", Q(0), 0, kNoBounds},
    {"inMFString", MFString, eventIn, "", Q(0), 0, kNoBounds},
    {"inSFTime", SFTime, eventIn, "0", Q(0), 0, kNoBounds},
    {"inSFVec2f", SFVec2f, eventIn, "0 0", Q(0), 0, kNoBounds},
    {"inMFVec2f", MFVec2f, eventIn, "", Q(0), 0, kNoBounds},
    {"inSFVec3f", SFVec3f, eventIn, "0 0 0", Q(0), 0, kNoBounds},
    {"inMFVec3f", MFVec3f, eventIn, "", Q(0), 0, kNoBounds},
    {"outSFBool", SFBool, eventOut, "FALSE", Q(0), 0, kNoBounds},
    {"outSFColor", SFColor, eventOut, "0 0 0", Q(0), 0, kNoBounds},
    {"outMFColor", MFColor, eventOut, "", Q(0), 0, kNoBounds},
    {"outSFFloat", SFFloat, eventOut, "0", Q(0), 0, kNoBounds},
    {"outMFFloat", MFFloat, eventOut, "", Q(0), 0, kNoBounds},
    {"outSFInt32", SFInt32, eventOut, "0", Q(0), 0, kNoBounds},
    {"outMFInt32", MFInt32, eventOut, "", Q(0), 0, kNoBounds},
    {"outSFRotation", SFRotation, eventOut, "0 0 0 0", Q(0), 0, kNoBounds},
    {"outMFRotation", MFRotation, eventOut, "", Q(0), 0, kNoBounds},
    {"outSFString", SFString, eventOut, "", Q(0), 0, kNoBounds},
    {"outMFString", MFString, eventOut, "", Q(0), 0, kNoBounds},
    {"outSFTime", SFTime, eventOut, "0", Q(0), 0, kNoBounds},
    {"outSFVec2f", SFVec2f, eventOut, "0 0", Q(0), 0, kNoBounds},
    {"outMFVec2f", MFVec2f, eventOut, "", Q(0), 0, kNoBounds},
    {"outSFVec3f", SFVec3f, eventOut, "0 0 0", Q(0), 0, kNoBounds},
    {"outMFVec3f", MFVec3f, eventOut, "", Q(0), 0, kNoBounds},
    {"Factor1", SFFloat, exposedField, "1", Q(0), 0, In(-FLT_MAX, FLT_MAX)},
    {"Factor2", SFFloat, exposedField, "1", Q(0), 0, In(-FLT_MAX, FLT_MAX)},
    {"Factor3", SFFloat, exposedField, "1", Q(0), 0, In(-FLT_MAX, FLT_MAX)},
    {"Factor4", SFFloat, exposedField, "1", Q(0), 0, In(-FLT_MAX, FLT_MAX)},
    {"Offset1", SFFloat, exposedField, "0", Q(0), 0, In(-FLT_MAX, FLT_MAX)},
    {"Offset2", SFFloat, exposedField, "0", Q(0), 0, In(-FLT_MAX, FLT_MAX)},
    {"Offset3", SFFloat, exposedField, "0", Q(0), 0, In(-FLT_MAX, FLT_MAX)},
    {"Offset4", SFFloat, exposedField, "0", Q(0), 0, In(-FLT_MAX, FLT_MAX)},
    {"Sum", SFBool3, exposedField, "FALSE", Q(0), 0, kNoBounds},
};

// jump is of class SFBool3, which the default reader treats like SFBool. fieldOfView, orientation
// and position have dynId 0 to 2. description has defId 4, the same number that bindTime has as
// outId.
constexpr FieldEntry kViewpoint[] = {
    {"set_bind", SFBool, eventIn, "FALSE", Q(0), 0, kNoBounds},
    {"fieldOfView", SFFloat, exposedField, "0.785398", Q(6), 8, In(0, 3.1415927f)},
    {"jump", SFBool3, exposedField, "TRUE", Q(0), 0, kNoBounds},
    {"orientation", SFRotation, exposedField, "0 0 1 0", Q(10), 10, kNoBounds},
    {"position", SFVec3f, exposedField, "0 0 10", Q(1), 1, In(-FLT_MAX, FLT_MAX)},
    {"description", SFString, field, "", Q(0), 0, kNoBounds},
    {"bindTime", SFTime, eventOut, "0", Q(0), 0, kNoBounds},
    {"isBound", SFBool, eventOut, "FALSE", Q(0), 0, kNoBounds},
};

// center and size are animated with dynId 0 and 1, although enabled stands between them and gives
// size defId 2. The three outputs continue at outId 3.
constexpr FieldEntry kVisibilitySensor[] = {
    {"center", SFVec3f, exposedField, "0 0 0", Q(1), 1, In(-FLT_MAX, FLT_MAX)},
    {"enabled", SFBool, exposedField, "TRUE", Q(0), 0, kNoBounds},
    {"size", SFVec3f, exposedField, "0 0 0", Q(11), 11, In(0, FLT_MAX)},
    {"enterTime", SFTime, eventOut, "0", Q(0), 0, kNoBounds},
    {"exitTime", SFTime, eventOut, "0", Q(0), 0, kNoBounds},
    {"isActive", SFBool, eventOut, "FALSE", Q(0), 0, kNoBounds},
};

// Both selectors have 5 bits for 0 to 31 and the blend has 6 bits for 0 to 63. They come in the
// order select, select, blend, unlike the interleaved pairs of kExpression.
constexpr FieldEntry kViseme[] = {
    {"viseme_select1", SFInt32, exposedField, "0", Q13(5), 0, In(0, 31)},
    {"viseme_select2", SFInt32, exposedField, "0", Q13(5), 0, In(0, 31)},
    {"viseme_blend", SFInt32, exposedField, "0", Q13(6), 0, In(0, 63)},
    {"viseme_def", SFBool, exposedField, "FALSE", Q(0), 0, kNoBounds},
};

// Both rows are of kind field: defId 0 and 1, no events. info is a list of strings and title a
// single one, and both start empty.
constexpr FieldEntry kWorldInfo[] = {
    {"info", MFString, field, "", Q(0), 0, kNoBounds},
    {"title", SFString, field, "", Q(0), 0, kNoBounds},
};

// The rows must stay in ascending code order, or building the catalogue throws; removing one makes
// its total count wrong. The third column picks the base class: Url or Top where written, Plain
// otherwise. Having a url field does not decide it: Background has several and is Plain. For
// Script the factory is chosen by code, so its base is not consulted.
constexpr NodeEntry kNodeSet1[] = {
    {"Anchor", 0, Url, kAnchor},
    {"AnimationStream", 1, Url, kAnimationStream},
    {"Appearance", 2, Plain, kAppearance},
    {"AudioBuffer", 3, Plain, kAudioBuffer},
    {"AudioClip", 4, Url, kAudioClip},
    {"AudioDelay", 5, Plain, kAudioDelay},
    {"AudioFX", 6, Plain, kAudioFX},
    {"AudioMix", 7, Plain, kAudioMix},
    {"AudioSource", 8, Url, kAudioSource},
    {"AudioSwitch", 9, Plain, kAudioSwitch},
    {"Background", 10, Plain, kBackground},
    {"Background2D", 11, Url, kBackground2D},
    {"Billboard", 12, Plain, kBillboard},
    {"Bitmap", 13, Plain, kBitmap},
    {"Box", 14, Plain, kBox},
    {"Circle", 15, Plain, kCircle},
    {"Collision", 16, Plain, kCollision},
    {"Color", 17, Plain, kColor},
    {"ColorInterpolator", 18, Plain, kColorInterpolator},
    {"CompositeTexture2D", 19, Plain, kCompositeTexture2D},
    {"CompositeTexture3D", 20, Plain, kCompositeTexture3D},
    {"Conditional", 21, Plain, kConditional},
    {"Cone", 22, Plain, kCone},
    {"Coordinate", 23, Plain, kCoordinate},
    {"Coordinate2D", 24, Plain, kCoordinate2D},
    {"CoordinateInterpolator", 25, Plain, kCoordinateInterpolator},
    {"CoordinateInterpolator2D", 26, Plain, kCoordinateInterpolator2D},
    {"Curve2D", 27, Plain, kCurve2D},
    {"Cylinder", 28, Plain, kCylinder},
    {"CylinderSensor", 29, Plain, kCylinderSensor},
    {"DirectionalLight", 30, Plain, kDirectionalLight},
    {"DiscSensor", 31, Plain, kDiscSensor},
    {"ElevationGrid", 32, Plain, kElevationGrid},
    {"Expression", 33, Plain, kExpression},
    {"Extrusion", 34, Plain, kExtrusion},
    {"Face", 35, Plain, kFace},
    {"FaceDefMesh", 36, Plain, kFaceDefMesh},
    {"FaceDefTables", 37, Plain, kFaceDefTables},
    {"FaceDefTransform", 38, Plain, kFaceDefTransform},
    {"FAP", 39, Plain, kFAP},
    {"FDP", 40, Plain, kFDP},
    {"FIT", 41, Plain, kFIT},
    {"Fog", 42, Plain, kFog},
    {"FontStyle", 43, Plain, kFontStyle},
    {"Form", 44, Plain, kForm},
    {"Group", 45, Top, kGroup},
    {"ImageTexture", 46, Url, kImageTexture},
    {"IndexedFaceSet", 47, Plain, kIndexedFaceSet},
    {"IndexedFaceSet2D", 48, Plain, kIndexedFaceSet2D},
    {"IndexedLineSet", 49, Plain, kIndexedLineSet},
    {"IndexedLineSet2D", 50, Plain, kIndexedLineSet2D},
    {"Inline", 51, Url, kInline},
    {"LOD", 52, Plain, kLOD},
    {"Layer2D", 53, Top, kLayer2D},
    {"Layer3D", 54, Top, kLayer3D},
    {"Layout", 55, Plain, kLayout},
    {"LineProperties", 56, Plain, kLineProperties},
    {"ListeningPoint", 57, Plain, kListeningPoint},
    {"Material", 58, Plain, kMaterial},
    {"Material2D", 59, Plain, kMaterial2D},
    {"MovieTexture", 60, Url, kMovieTexture},
    {"NavigationInfo", 61, Plain, kNavigationInfo},
    {"Normal", 62, Plain, kNormal},
    {"NormalInterpolator", 63, Plain, kNormalInterpolator},
    {"OrderedGroup", 64, Top, kOrderedGroup},
    {"OrientationInterpolator", 65, Plain, kOrientationInterpolator},
    {"PixelTexture", 66, Plain, kPixelTexture},
    {"PlaneSensor", 67, Plain, kPlaneSensor},
    {"PlaneSensor2D", 68, Plain, kPlaneSensor2D},
    {"PointLight", 69, Plain, kPointLight},
    {"PointSet", 70, Plain, kPointSet},
    {"PointSet2D", 71, Plain, kPointSet2D},
    {"PositionInterpolator", 72, Plain, kPositionInterpolator},
    {"PositionInterpolator2D", 73, Plain, kPositionInterpolator2D},
    {"ProximitySensor2D", 74, Plain, kProximitySensor2D},
    {"ProximitySensor", 75, Plain, kProximitySensor},
    {"QuantizationParameter", 76, Plain, kQuantizationParameter},
    {"Rectangle", 77, Plain, kRectangle},
    {"ScalarInterpolator", 78, Plain, kScalarInterpolator},
    {"Script", 79, Plain, kScript},
    {"Shape", 80, Plain, kShape},
    {"Sound", 81, Plain, kSound},
    {"Sound2D", 82, Plain, kSound2D},
    {"Sphere", 83, Plain, kSphere},
    {"SphereSensor", 84, Plain, kSphereSensor},
    {"SpotLight", 85, Plain, kSpotLight},
    {"Switch", 86, Plain, kSwitch},
    {"TermCap", 87, Plain, kTermCap},
    {"Text", 88, Plain, kText},
    {"TextureCoordinate", 89, Plain, kTextureCoordinate},
    {"TextureTransform", 90, Plain, kTextureTransform},
    {"TimeSensor", 91, Plain, kTimeSensor},
    {"TouchSensor", 92, Plain, kTouchSensor},
    {"Transform", 93, Plain, kTransform},
    {"Transform2D", 94, Plain, kTransform2D},
    {"Valuator", 95, Plain, kValuator},
    {"Viewpoint", 96, Plain, kViewpoint},
    {"VisibilitySensor", 97, Plain, kVisibilitySensor},
    {"Viseme", 98, Plain, kViseme},
    {"WorldInfo", 99, Plain, kWorldInfo},
};

}  // namespace

// Returns a view, not a copy. Each NodeClass keeps a reference to its row, so the table has to
// live as long as the catalogue, which its static storage ensures.
std::span<const NodeEntry> NodeSet1() { return kNodeSet1; }

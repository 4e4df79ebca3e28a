// The values a new node holds and the bounds its records carry, read off the
// node tables and their notes. Expected numbers are read here with strtof and
// strtod in the C locale and compared bit for bit.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "bifs/BifsNode.h"
#include "bifs/NodeDataTypes.h"
#include "bifs/nodes/NodeCatalogue.h"

namespace {

// Finds the class by trying each node code from 0 up to kNodeCodeCount and comparing names
// exactly, case included. The first match is created anew on each call, so two calls with one name
// ask for two separate nodes. A name that no class bears gives nullptr, which callers must check
// before they use the node.
NodePtr NodeNamed(const char* name) {
    for (std::int32_t code = 0; code < kNodeCodeCount; ++code) {
        // Not every code need have a class: a null result is passed over, and the search goes on
        // with the next code.
        const NodeClass* nodeClass = FindNodeClass(code);
        if (nodeClass && std::strcmp(nodeClass->NodeName(), name) == 0) return CreateNodeByCode(code);
    }
    return nullptr;
}

// A new node of the named class and the record of its named field (exact
// name), traced; null members when either is missing.
struct NodeField {
    // Held beside value, which points at storage got from this node: use value only while the node
    // is held here.
    NodePtr node;
    // The table record for the field, which carries its name, bounds and coding categories. It
    // stays null if the name is not matched exactly.
    const FieldDefinition* field = nullptr;
    // What the node holds in that field. It is set last, so a non-null value means that node and
    // field were found too, and a test need check no more than this one.
    const FieldValue* value = nullptr;
};

// Each step runs only if the one before it succeeded: class name to node, node to record, record
// to storage. A misspelt row therefore ends in null members and not in a crash, and ZV_LOOKUP
// turns that into a failure naming the row.
NodeField Lookup(const char* nodeName, const char* fieldName) {
    NodeField found{NodeNamed(nodeName)};
    if (found.node) found.field = found.node->FindFieldDefinition(fieldName);
    // Whatever name FindFieldDefinition accepts, the record counts only if its own name is spelt
    // exactly as in the row. This also makes each row a check of the field's name.
    if (found.field && std::strcmp(found.field->name, fieldName) != 0) found.field = nullptr;
    if (found.field) found.value = found.node->GetFieldStorage(*found.field);
    return found;
}

// A macro and not a function, because all three statements must act in the caller: the trace lasts
// to the end of the caller's block, found is declared there, and ASSERT_NE returns from the test
// itself. Use it once per block, in a function returning void, with a row that has node and field.
// A failed lookup ends the whole test, so the rows after it are not tried.
#define ZV_LOOKUP(found, row)                                          \
    SCOPED_TRACE(std::string(row.node) + "." + row.field);             \
    NodeField found = Lookup(row.node, row.field);                     \
    ASSERT_NE(found.value, nullptr)

// The bytes of v as an integer, so that values compare by pattern: 0 and -0 differ here although
// == calls them equal. T may be at most 8 bytes wide, or the copy would run past u. For a float
// the other four bytes stay zero, and on a little-endian machine Bits(1.0f) is 0x3F800000, the
// form in which the tables below write their numbers.
template <class T>
std::uint64_t Bits(T v) {
    std::uint64_t u = 0;
    // Copying the bytes is the defined way to see a value's pattern; reading it through a cast
    // pointer would break the aliasing rules.
    std::memcpy(&u, &v, sizeof v);
    return u;
}

// Expected values as the scene text writes them: words, quoted strings, [ ].
std::vector<std::string> Words(const char* text) {
    std::vector<std::string> words;
    // The loop has no step of its own: every branch below must move p forward, or it would never
    // end.
    for (const char* p = text; *p;) {
        if (*p == ' ' || *p == ',') {
            ++p;
        } else if (*p == '[' || *p == ']') {
            // A bracket is a word by itself even when it touches its neighbour, so "[0 0 0]" gives
            // five words: the two brackets and three zeros.
            words.emplace_back(1, *p++);
        } else if (*p == '"') {
            // The quotes stay part of the word, so an empty string is still a word of two
            // characters and can be told from no word at all. Spaces and commas inside are kept.
            // The string must be closed, and since there are no escapes the next quote ends it.
            const char* end = std::strchr(p + 1, '"');
            words.emplace_back(p, end + 1);
            p = end + 1;
        } else {
            // A closing bracket ends a word without a space before it, so "[1]" splits into "[",
            // "1" and "]". The first character is none of the stopping ones, as the branches above
            // have taken those, so at least one character is consumed.
            const char* start = p;
            while (*p && *p != ' ' && *p != ',' && *p != ']') ++p;
            words.emplace_back(start, p);
        }
    }
    return words;
}

// The words between the outer brackets: "[1, 1, 1]" gives three, and "[]" gives an empty vector,
// which stands for an empty list. The size is tested first, so front and back are not called on an
// empty vector. Text without brackets comes back as the single word "<not a list>".
std::vector<std::string> Elements(const char* text) {
    std::vector<std::string> words = Words(text);
    if (words.size() < 2 || words.front() != "[" || words.back() != "]") return {"<not a list>"};
    return {words.begin() + 1, words.end() - 1};
}

// Reads straight to float. Going through double and then narrowing would round twice and could end
// one step away from the nearest float, which a comparison of bits would report.
float F(const std::string& s) { return std::strtof(s.c_str(), nullptr); }
// For SFTime and MFTime, which hold doubles: 0.02 read here keeps its full 53-bit precision, where
// the float nearest to 0.02 would have another pattern once widened.
double D(const std::string& s) { return std::strtod(s.c_str(), nullptr); }
// Puts a held string into the form that Words leaves it in, quotes included, so that the two can
// be compared directly.
std::string Quoted(const std::string& s) { return '"' + s + '"'; }
// Seventeen significant digits tell any two different doubles apart, so a value one step off is
// not printed like the expected one: the float 0.2 shows as 0.20000000298023224. The longest such
// text has 24 characters, which fits the buffer with its end mark.
std::string Show(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// Empty when value holds expected, else what it holds instead.
template <class List, class Read>
std::string CompareList(const List& list, const std::vector<std::string>& e, std::size_t arity, Read same) {
    // The arity is the number of words that write one element. A colour list expected as "[0 0 0]"
    // has three words at arity 3, so it must hold exactly one element. This test comes first
    // because it keeps the indexing below inside e.
    if (static_cast<std::size_t>(list.GetCount()) * arity != e.size())
        return "count " + std::to_string(list.GetCount());
    for (std::int32_t i = 0; i < list.GetCount(); ++i) {
        // The callback gets a pointer to the first word of its element and may read arity words
        // from there: for rotations, at arity 4, element 1 starts at word 4. The first element
        // that differs ends the comparison and is the one reported.
        if (!same(list.At(i), &e[static_cast<std::size_t>(i) * arity])) return "element " + std::to_string(i);
    }
    return "";
}

// No tolerance: the expected text has to read as the very same float. It need not give all digits,
// only enough to round to it, so "3.4028235e38" matches the largest float, 0x7F7FFFFF.
bool SameFloat(float a, const std::string& e) { return Bits(a) == Bits(F(e)); }

// Picks the comparison by the value's own type code, not by the form of the expected text. The
// casts are to references, so a class that does not agree with its type code throws std::bad_cast
// and fails the test instead of being misread.
std::string Compare(const FieldValue& value, const char* expected) {
    std::vector<std::string> w = Words(expected);
    // Checks the word count. Each case calls it before it indexes w, and && stops there if the
    // count is wrong, so a row with too few words is reported as a mismatch and nothing is read
    // past the end.
    auto one = [&](std::size_t n) { return w.size() == n; };
    switch (value.TypeCode()) {
    case kSFBool: {
        bool b = dynamic_cast<const SFBool&>(value).Value();
        return one(1) && w[0] == (b ? "TRUE" : "FALSE") ? "" : (b ? "TRUE" : "FALSE");
    }
    case kSFFloat: {
        float v = dynamic_cast<const SFFloat&>(value).Value();
        return one(1) && SameFloat(v, w[0]) ? "" : Show(v);
    }
    case kSFTime: {
        double v = dynamic_cast<const SFTime&>(value).Value();
        // Compared as a 64-bit double, not through SameFloat, so a default that had passed through
        // a float on its way into the table would show up.
        return one(1) && Bits(v) == Bits(D(w[0])) ? "" : Show(v);
    }
    case kSFInt32: {
        std::int32_t v = dynamic_cast<const SFInt32&>(value).Value();
        return one(1) && v == std::strtol(w[0].c_str(), nullptr, 10) ? "" : std::to_string(v);
    }
    case kSFVec2f: {
        Vec2Value v = dynamic_cast<const SFVec2f&>(value).Value();
        return one(2) && SameFloat(v.x, w[0]) && SameFloat(v.y, w[1]) ? "" : "another vector";
    }
    case kSFVec3f:
    case kSFColor: {
        // Both type codes are read through the common base SFVec3Base, so one case serves vectors
        // and colours alike.
        Vec3Value v = dynamic_cast<const SFVec3Base&>(value).Value();
        return one(3) && SameFloat(v.x, w[0]) && SameFloat(v.y, w[1]) && SameFloat(v.z, w[2]) ? "" : "another vector";
    }
    case kSFRotation: {
        Vec4Value v = dynamic_cast<const SFRotation&>(value).Value();
        return one(4) && SameFloat(v.x, w[0]) && SameFloat(v.y, w[1]) && SameFloat(v.z, w[2]) &&
                       SameFloat(v.angle, w[3])
                   ? ""
                   : "another rotation";
    }
    case kSFString: {
        // The text is copied into a std::string, since it is needed twice: for the comparison and,
        // quoted, for the report.
        std::string s = dynamic_cast<const SFString&>(value).Value().c_str();
        return one(1) && w[0] == Quoted(s) ? "" : Quoted(s);
    }
    case kSFImage: {
        // An image is written as the word "image" and its width, height and component count, hence
        // four words. The pixel pointer must be null as well: a new node has the sizes but no
        // pixels.
        const PixelBuffer& p = dynamic_cast<const SFImage&>(value).Value();
        return one(4) && w[0] == "image" && p.width == std::atoi(w[1].c_str()) &&
                       p.height == std::atoi(w[2].c_str()) && p.components == std::atoi(w[3].c_str()) &&
                       p.data == nullptr
                   ? ""
                   : "another image";
    }
    case kSFNode: return one(1) && w[0] == "NULL" && !dynamic_cast<const SFNode&>(value).Node() ? "" : "a node";
    // The two words are the brackets of "[]". A row has no way to write a node, so for node lists
    // the one thing tested is that they are empty.
    case kMFNode: return one(2) && dynamic_cast<const MFNode&>(value).GetCount() == 0 ? "" : "nodes";
    case kMFFloat:
        // The list cases split the text again through Elements, which drops the brackets. The
        // words in w, which still contain them, are not used from here on.
        return CompareList(dynamic_cast<const MFFloat&>(value), Elements(expected), 1,
                           [](float v, const std::string* e) { return SameFloat(v, e[0]); });
    case kMFTime:
        return CompareList(dynamic_cast<const MFTime&>(value), Elements(expected), 1,
                           [](double v, const std::string* e) { return Bits(v) == Bits(D(e[0])); });
    case kMFInt32:
        return CompareList(dynamic_cast<const MFInt32&>(value), Elements(expected), 1,
                           [](std::int32_t v, const std::string* e) { return v == std::atoi(e[0].c_str()); });
    case kMFVec2f:
        return CompareList(dynamic_cast<const MFVec2f&>(value), Elements(expected), 2,
                           [](Vec2Value v, const std::string* e) { return SameFloat(v.x, e[0]) && SameFloat(v.y, e[1]); });
    case kMFVec3f:
    case kMFColor: {
        // One callback for both list classes, whose elements are both Vec3Value. The lists
        // themselves are cast separately below, each to its own class.
        auto same = [](Vec3Value v, const std::string* e) {
            return SameFloat(v.x, e[0]) && SameFloat(v.y, e[1]) && SameFloat(v.z, e[2]);
        };
        if (value.TypeCode() == kMFColor)
            return CompareList(dynamic_cast<const MFColor&>(value), Elements(expected), 3, same);
        return CompareList(dynamic_cast<const MFVec3f&>(value), Elements(expected), 3, same);
    }
    case kMFRotation:
        return CompareList(dynamic_cast<const MFRotation&>(value), Elements(expected), 4,
                           [](Vec4Value v, const std::string* e) {
                               // The angle is the fourth word and is compared like the axis, so a
                               // rotation with the right axis but another angle does not pass.
                               return SameFloat(v.x, e[0]) && SameFloat(v.y, e[1]) && SameFloat(v.z, e[2]) &&
                                      SameFloat(v.angle, e[3]);
                           });
    case kMFString:
        return CompareList(dynamic_cast<const MFString&>(value), Elements(expected), 1,
                           [](const TextString& v, const std::string* e) { return Quoted(v.c_str()) == e[0]; });
    case kMFURL:
        // Of each entry only the text of its url member is compared, in quotes as the row writes
        // it.
        return CompareList(dynamic_cast<const MFURL&>(value), Elements(expected), 1,
                           [](const UrlEntry& v, const std::string* e) { return Quoted(v.url.Value().c_str()) == e[0]; });
    // Any text but the empty one counts as a mismatch, so a field whose type code has no case
    // above fails its row and is not silently accepted.
    default: return "unexpected value class";
    }
}

// One expectation of NewNodesHoldTheTablesDefaults. Both names must be spelt exactly as in the
// node tables, because Lookup refuses anything else.
struct DefaultRow {
    const char* node;
    const char* field;
    const char* value;  // as the scene text writes it; [] an empty list
};

const DefaultRow kDefaults[] = {
    {"Anchor", "children", "[]"},
    {"Anchor", "description", "\"\""},
    {"Anchor", "url", "[]"},
    {"AnimationStream", "speed", "1"},
    {"AnimationStream", "loop", "FALSE"},
    {"AudioBuffer", "pitch", "1"},
    {"AudioBuffer", "numChan", "1"},
    {"AudioBuffer", "phaseGroup", "[1]"},
    {"AudioDelay", "numChan", "1"},
    {"AudioDelay", "phaseGroup", "[]"},
    {"AudioMix", "numInputs", "1"},
    {"AudioSource", "speed", "1"},
    {"Background", "skyColor", "[0 0 0]"},
    {"Background", "groundColor", "[]"},
    {"Background", "groundAngle", "[]"},
    {"Background", "topUrl", "[]"},
    {"Background2D", "backColor", "0 0 0"},
    {"Billboard", "axisOfRotation", "0 1 0"},
    {"Bitmap", "scale", "-1 -1"},
    {"Box", "size", "2 2 2"},
    {"Circle", "radius", "1"},
    {"Collision", "collide", "TRUE"},
    {"Collision", "proxy", "NULL"},
    {"ColorInterpolator", "value_changed", "0 0 0"},
    {"CompositeTexture2D", "pixelWidth", "-1"},
    {"CompositeTexture2D", "pixelHeight", "-1"},
    {"CompositeTexture2D", "repeatSandT", "3"},
    {"CompositeTexture3D", "pixelWidth", "-1"},
    {"CompositeTexture3D", "repeatS", "TRUE"},
    {"CompositeTexture3D", "repeatT", "TRUE"},
    {"Conditional", "buffer", "\"\""},
    {"Cone", "bottomRadius", "1"},
    {"Cone", "height", "2"},
    {"Cone", "bottom", "TRUE"},
    {"Curve2D", "fineness", "0.5"},
    {"Cylinder", "top", "TRUE"},
    {"CylinderSensor", "diskAngle", "0.262"},
    {"CylinderSensor", "minAngle", "0"},
    {"CylinderSensor", "maxAngle", "-1"},
    {"CylinderSensor", "rotation_changed", "0 0 0 0"},
    {"DirectionalLight", "direction", "0 0 -1"},
    {"DirectionalLight", "color", "1 1 1"},
    {"DirectionalLight", "ambientIntensity", "0"},
    {"DiscSensor", "minAngle", "-1"},
    {"DiscSensor", "maxAngle", "-1"},
    {"DiscSensor", "trackPoint_changed", "0 0"},
    {"ElevationGrid", "xDimension", "0"},
    {"ElevationGrid", "zDimension", "0"},
    {"ElevationGrid", "xSpacing", "1"},
    {"ElevationGrid", "zSpacing", "1"},
    {"ElevationGrid", "solid", "TRUE"},
    {"Extrusion", "set_crossSection", "[]"},
    {"Extrusion", "set_orientation", "[]"},
    {"Extrusion", "set_scale", "[]"},
    {"Extrusion", "set_spine", "[]"},
    {"Extrusion", "beginCap", "TRUE"},
    {"Extrusion", "ccw", "TRUE"},
    {"Extrusion", "convex", "TRUE"},
    {"Extrusion", "endCap", "TRUE"},
    {"Extrusion", "solid", "TRUE"},
    {"Extrusion", "creaseAngle", "0"},
    {"FaceDefTables", "fapID", "1"},
    {"FaceDefTables", "highLevelSelect", "1"},
    {"FaceDefTransform", "fieldId", "1"},
    {"FaceDefTransform", "rotationDef", "0 0 1 0"},
    {"FaceDefTransform", "scaleDef", "1 1 1"},
    {"FAP", "viseme", "NULL"},
    {"FAP", "expression", "NULL"},
    {"Fog", "color", "1 1 1"},
    {"Fog", "fogType", "\"LINEAR\""},
    {"Fog", "visibilityRange", "0"},
    {"FontStyle", "family", "[\"SERIF\"]"},
    {"FontStyle", "horizontal", "TRUE"},
    {"FontStyle", "justify", "[\"BEGIN\"]"},
    {"FontStyle", "language", "\"\""},
    {"FontStyle", "leftToRight", "TRUE"},
    {"FontStyle", "size", "1"},
    {"FontStyle", "spacing", "1"},
    {"FontStyle", "style", "\"PLAIN\""},
    {"FontStyle", "topToBottom", "TRUE"},
    {"Form", "size", "-1 -1"},
    {"IndexedFaceSet", "creaseAngle", "0"},
    {"IndexedFaceSet", "ccw", "TRUE"},
    {"IndexedFaceSet", "colorPerVertex", "TRUE"},
    {"IndexedFaceSet", "convex", "TRUE"},
    {"IndexedFaceSet", "normalPerVertex", "TRUE"},
    {"IndexedFaceSet", "coordIndex", "[]"},
    {"ImageTexture", "repeatS", "TRUE"},
    {"Layer2D", "size", "-1 -1"},
    {"Layer3D", "size", "-1 -1"},
    {"Layout", "size", "-1 -1"},
    {"Layout", "justify", "[\"BEGIN\"]"},
    {"Layout", "spacing", "1"},
    {"Layout", "scrollVertical", "TRUE"},
    {"Layout", "wrap", "FALSE"},
    {"Layout", "scrollMode", "0"},
    {"LineProperties", "width", "1"},
    {"ListeningPoint", "jump", "TRUE"},
    {"ListeningPoint", "orientation", "0 0 1 0"},
    {"ListeningPoint", "position", "0 0 10"},
    {"ListeningPoint", "description", "\"\""},
    {"ListeningPoint", "bindTime", "0"},
    {"Material", "ambientIntensity", "0.2"},
    {"Material", "diffuseColor", "0.8 0.8 0.8"},
    {"Material", "emissiveColor", "0 0 0"},
    {"Material", "shininess", "0.2"},
    {"Material", "specularColor", "0 0 0"},
    {"Material", "transparency", "0"},
    {"Material2D", "emissiveColor", "0.8 0.8 0.8"},
    {"Material2D", "filled", "FALSE"},
    {"MovieTexture", "repeatT", "TRUE"},
    {"NavigationInfo", "avatarSize", "[0.25]"},
    {"NavigationInfo", "type", "[\"WALK\"]"},
    {"NavigationInfo", "headlight", "TRUE"},
    {"NavigationInfo", "speed", "1"},
    {"OrientationInterpolator", "value_changed", "0 0 0 0"},
    {"PixelTexture", "image", "image 0 0 0"},
    {"PixelTexture", "repeatS", "TRUE"},
    {"PixelTexture", "repeatT", "TRUE"},
    {"PlaneSensor", "maxPosition", "-1 -1"},
    {"PlaneSensor", "minPosition", "0 0"},
    {"PlaneSensor2D", "maxPosition", "0 0"},
    {"PlaneSensor2D", "minPosition", "0 0"},
    {"PointLight", "attenuation", "1 0 0"},
    {"PointLight", "color", "1 1 1"},
    {"PointLight", "intensity", "1"},
    {"PointLight", "radius", "100"},
    {"PointLight", "on", "TRUE"},
    {"PointSet", "color", "NULL"},
    {"PointSet", "coord", "NULL"},
    {"ProximitySensor", "orientation_changed", "0 0 0 0"},
    {"QuantizationParameter", "position3DMin", "-3.4028235e38 -3.4028235e38 -3.4028235e38"},
    {"QuantizationParameter", "position3DMax", "3.4028235e38 3.4028235e38 3.4028235e38"},
    {"QuantizationParameter", "position2DMin", "-3.4028235e38 -3.4028235e38"},
    {"QuantizationParameter", "drawOrderMin", "-3.4028235e38"},
    {"QuantizationParameter", "angleMax", "6.2831855"},
    {"QuantizationParameter", "scaleMax", "3.4028235e38"},
    {"QuantizationParameter", "sizeMax", "3.4028235e38"},
    {"Rectangle", "size", "2 2"},
    {"Script", "url", "[]"},
    {"Script", "directOutput", "FALSE"},
    {"Script", "mustEvaluate", "FALSE"},
    {"Shape", "geometry", "NULL"},
    {"Sound", "direction", "0 0 1"},
    {"Sound", "maxBack", "10"},
    {"Sound", "maxFront", "10"},
    {"Sound", "minBack", "1"},
    {"Sound", "minFront", "1"},
    {"Sound", "priority", "0"},
    {"Sound", "spatialize", "TRUE"},
    {"Sound2D", "intensity", "1"},
    {"Sphere", "radius", "1"},
    {"SphereSensor", "offset", "0 1 0 0"},
    {"SphereSensor", "rotation_changed", "0 0 0 0"},
    {"SpotLight", "beamWidth", "1.570796"},
    {"SpotLight", "cutOffAngle", "0.785398"},
    {"SpotLight", "direction", "0 0 -1"},
    {"SpotLight", "radius", "100"},
    {"Switch", "choice", "[]"},
    {"Switch", "whichChoice", "-1"},
    {"TextureTransform", "scale", "1 1"},
    {"TimeSensor", "cycleInterval", "1"},
    {"TimeSensor", "enabled", "TRUE"},
    {"TimeSensor", "loop", "FALSE"},
    {"TimeSensor", "startTime", "0"},
    {"TimeSensor", "stopTime", "0"},
    {"TouchSensor", "enabled", "TRUE"},
    {"TouchSensor", "hitNormal_changed", "0 0 0"},
    {"TouchSensor", "isOver", "FALSE"},
    {"Transform", "rotation", "0 0 1 0"},
    {"Transform", "scaleOrientation", "0 0 1 0"},
    {"Transform", "scale", "1 1 1"},
    {"Transform2D", "scale", "1 1"},
    {"Transform2D", "rotationAngle", "0"},
    {"Transform2D", "scaleOrientation", "0"},
    {"Valuator", "Factor1", "1"},
    {"Valuator", "Factor4", "1"},
    {"Valuator", "Offset1", "0"},
    {"Valuator", "Offset4", "0"},
    {"Valuator", "Sum", "FALSE"},
    {"Valuator", "inMFString", "[]"},
    {"Viewpoint", "fieldOfView", "0.785398"},
    {"Viewpoint", "jump", "TRUE"},
    {"Viewpoint", "orientation", "0 0 1 0"},
    {"Viewpoint", "position", "0 0 10"},
    {"VisibilitySensor", "enabled", "TRUE"},
    {"WorldInfo", "info", "[]"},
    {"WorldInfo", "title", "\"\""},
    {"AcousticMaterial", "ambientIntensity", "0.2"},
    {"AcousticMaterial", "diffuseColor", "0.8 0.8 0.8"},
    {"AcousticMaterial", "shininess", "0.2"},
    {"AcousticMaterial", "reffunc", "[0]"},
    {"AcousticMaterial", "transfunc", "[1]"},
    {"AcousticMaterial", "refFrequency", "[0]"},
    {"AcousticMaterial", "transFrequency", "[0]"},
    {"AcousticScene", "Size", "-1 -1 -1"},
    {"AcousticScene", "reverbTime", "[0]"},
    {"AcousticScene", "reverbFreq", "[1000]"},
    {"AcousticScene", "reverbLevel", "0.4"},
    {"AcousticScene", "reverbDelay", "0.5"},
    {"ApplicationWindow", "parameter", "[\"\"]"},
    {"ApplicationWindow", "url", "[]"},
    {"ApplicationWindow", "description", "\"\""},
    {"BodyDefTable", "numInterpolateKeys", "2"},
    {"BodyDefTable", "bapIDs", "[]"},
    {"BodyDefTable", "displacements", "[]"},
    {"BodySegmentConnectionHint", "firstVertexIdList", "[0]"},
    {"BodySegmentConnectionHint", "secondVertexIdList", "[0]"},
    {"DirectiveSound", "direction", "0 0 -1"},
    {"DirectiveSound", "intensity", "1"},
    {"DirectiveSound", "spatialize", "TRUE"},
    {"DirectiveSound", "roomEffect", "FALSE"},
    {"DirectiveSound", "directivity", "[1]"},
    {"DirectiveSound", "angles", "[1]"},
    {"DirectiveSound", "frequency", "[]"},
    {"DirectiveSound", "speedOfSound", "340"},
    {"DirectiveSound", "distance", "100"},
    {"Hierarchical3DMesh", "triangleBudget", "1000"},
    {"Hierarchical3DMesh", "level", "1"},
    {"MaterialKey", "isKeyed", "TRUE"},
    {"MaterialKey", "isRGB", "TRUE"},
    {"PerceptualParameters", "sourcePresence", "1"},
    {"PerceptualParameters", "envelopment", "0"},
    {"PerceptualParameters", "liveness", "1"},
    {"PerceptualParameters", "refDistance", "1"},
    {"PerceptualParameters", "omniDirectivity", "[1]"},
    {"PerceptualParameters", "directFilterGains", "[1, 1, 1]"},
    {"PerceptualParameters", "inputFilterGains", "[1, 1, 1]"},
    {"PerceptualParameters", "freqLow", "250"},
    {"PerceptualParameters", "freqHigh", "4000"},
    {"PerceptualParameters", "timeLimit1", "0.02"},
    {"PerceptualParameters", "timeLimit2", "0.04"},
    {"PerceptualParameters", "timeLimit3", "0.1"},
    {"PerceptualParameters", "modalDensity", "0.8"},
    {"TemporalTransform", "startTime", "-1"},
    {"TemporalTransform", "optimalDuration", "-1"},
    {"TemporalTransform", "speed", "1"},
    {"TemporalTransform", "scalability", "1 1"},
    {"TemporalTransform", "stretchMode", "[0]"},
    {"TemporalTransform", "shrinkMode", "[0]"},
    {"TemporalGroup", "costart", "TRUE"},
    {"TemporalGroup", "coend", "FALSE"},
    {"TemporalGroup", "meet", "FALSE"},
    {"TemporalGroup", "priority", "[]"},
    {"MediaSensor", "url", "[]"},
    {"MediaSensor", "info", "[]"},
    {"ServerCommand", "command", "\"\""},
    {"MediaControl", "url", "[]"},
    {"MediaControl", "mediaStartTime", "-1"},
    {"MediaControl", "mediaSpeed", "1"},
    {"MediaControl", "loop", "FALSE"},
    {"MediaControl", "preRoll", "TRUE"},
    {"MediaControl", "mute", "FALSE"},
    {"MediaControl", "enabled", "TRUE"},
};

// A wrong default is reported and the loop goes on, so one run shows all of them; a name that is
// not found stops the test in ZV_LOOKUP.
TEST(NodeDefaults, NewNodesHoldTheTablesDefaults) {
    for (const DefaultRow& row : kDefaults) {
        ZV_LOOKUP(found, row);
        // Compare gives an empty string on a match. On a mismatch its text appears in the failure
        // as what the field really holds, beside the expected text added here.
        EXPECT_EQ(Compare(*found.value, row.value), "") << "expected " << row.value;
    }
}

// Covers the two classes with too many parameters to list in kDefaults. A loop checks the values,
// and a few names at the ends of the runs check the order: an entry missing or added in the middle
// would shift the names after it.
TEST(NodeDefaults, LongRunsOfLikeParameters) {
    NodePtr fap = NodeNamed("FAP");
    ASSERT_NE(fap, nullptr);
    // Starts at index 2, where open_jaw stands, and ends with pull_r_ear at 67, which makes 66
    // parameters. The viseme and expression fields hold nodes and have their own rows in
    // kDefaults.
    for (std::int32_t i = 2; i < 68; ++i) EXPECT_EQ(Compare(*fap->GetFieldStorageByIndex(i), "0"), "") << i;
    NodePtr bap = NodeNamed("BAP");
    ASSERT_NE(bap, nullptr);
    // An assertion and not an expectation, because the loop and the table accesses up to index 295
    // below rely on this count.
    ASSERT_EQ(bap->GetFieldCount(), 296);
    // Here the default is not zero but 2147483647, the largest signed 32-bit integer.
    for (std::int32_t i = 0; i < 296; ++i) EXPECT_EQ(Compare(*bap->GetFieldStorageByIndex(i), "2147483647"), "") << i;
    EXPECT_STREQ(bap->GetFieldTable()[0].name, "sacroiliac_tilt");
    EXPECT_STREQ(bap->GetFieldTable()[185].name, "HumanoidRoot_rt_body_tilt");
    // The numbers in these names count from 1 while the table counts from 0: extensionBap187
    // stands at index 186, and extensionBap296 at 295, the last.
    EXPECT_STREQ(bap->GetFieldTable()[186].name, "extensionBap187");
    EXPECT_STREQ(bap->GetFieldTable()[295].name, "extensionBap296");
    EXPECT_EQ(bap->GetFieldTable()[295].defId, 295);
    EXPECT_STREQ(fap->GetFieldTable()[2].name, "open_jaw");
    EXPECT_STREQ(fap->GetFieldTable()[67].name, "pull_r_ear");
}

// One value given by its pattern, so that the expectation does not pass through strtof or strtod
// at all.
struct BitsRow {
    const char* node;
    const char* field;
    // Which number of a vector is meant, counted from 0. Rows for single values write 0, and
    // ValueBits ignores it for them.
    int component;
    std::uint64_t bits;  // a float's 32 bits, or an SFTime's 64
};

// The values whose bit patterns the tables spell out.
const BitsRow kDefaultBits[] = {
    {"Viewpoint", "fieldOfView", 0, 0x3F490FD8},
    {"SpotLight", "beamWidth", 0, 0x3FC90FD8},
    {"SpotLight", "cutOffAngle", 0, 0x3F490FD8},
    {"QuantizationParameter", "angleMax", 0, 0x40C90FDB},
    {"QuantizationParameter", "position3DMin", 2, 0xFF7FFFFF},
    {"QuantizationParameter", "position2DMax", 1, 0x7F7FFFFF},
    {"PerceptualParameters", "timeLimit1", 0, 0x3F947AE147AE147B},
    {"PerceptualParameters", "modalDensity", 0, 0x3FE999999999999A},
    {"MediaControl", "mediaStopTime", 0, 0x47EFFFFFE0000000},  // the largest float
};

// Picks one number out of a value and returns its pattern. In a vector any component other than
// those tested for falls to the last one, so rows must keep to 0 and 1 for SFVec2f and 0 to 2 for
// SFVec3f.
std::uint64_t ValueBits(const FieldValue& value, int component) {
    switch (value.TypeCode()) {
    case kSFFloat: return Bits(dynamic_cast<const SFFloat&>(value).Value());
    case kSFTime: return Bits(dynamic_cast<const SFTime&>(value).Value());
    case kSFVec2f: {
        Vec2Value v = dynamic_cast<const SFVec2f&>(value).Value();
        return Bits(component == 0 ? v.x : v.y);
    }
    case kSFVec3f: {
        Vec3Value v = dynamic_cast<const SFVec3f&>(value).Value();
        return Bits(component == 0 ? v.x : component == 1 ? v.y : v.z);
    }
    // All ones is a pattern that no row expects, so a field of any other type fails its row.
    default: return ~0ull;
    }
}

// Pins the defaults where a rounded literal in the tables would be easy to miss. The width matters
// too: PerceptualParameters.timeLimit1 expects the 64 bits of a double, 0x3F947AE147AE147B, so the
// field must be an SFTime and not a float.
TEST(NodeDefaults, DefaultsBitForBit) {
    for (const BitsRow& row : kDefaultBits) {
        ZV_LOOKUP(found, row);
        EXPECT_EQ(ValueBits(*found.value, row.component), row.bits);
    }
}

// The expected coding data of one field record. Unlike the rows above, it describes the table
// entry and not what the node holds.
struct BoundsRow {
    const char* node;
    const char* field;
    // Checked apart from the bounds because they do not imply it: AnimationStream.startTime and
    // AudioSource.startTime carry the same widest float range, yet only the first has the flag
    // set.
    std::uint8_t hasBounds;
    // Float patterns, even where the field holds integers: 0x447FC000 is 1023 and 0xBF800000 is
    // -1. For vectors they stand for the first component.
    std::uint32_t minBits, maxBits;
    std::uint8_t quantCategory, nbBits, animCategory;
};

// In the rows with quantCategory 13, nbBits is the smallest width that can number every integer
// from the lower to the upper bound. FIT.FAPs runs from -1 to 68, which is 70 values and needs 7
// bits; Switch.whichChoice runs from -1 to 1022, 1024 values and 10 bits. Change bounds and width
// together. The other rows all have 255 there.
const BoundsRow kBounds[] = {
    {"Background", "groundAngle", 1, 0x00000000, 0x3FC90FDA, 6, 255, 8},
    {"Background", "skyAngle", 1, 0x00000000, 0x40490FDB, 6, 255, 8},
    {"Anchor", "children", 0, 0xFF7FFFFF, 0x7F7FFFFF, 255, 255, 255},
    {"Anchor", "addChildren", 0, 0xFF7FFFFF, 0x7F7FFFFF, 0, 255, 0},
    {"AnimationStream", "startTime", 1, 0xFF7FFFFF, 0x7F7FFFFF, 0, 255, 0},
    {"AudioSource", "startTime", 0, 0xFF7FFFFF, 0x7F7FFFFF, 0, 255, 0},
    {"AudioBuffer", "numChan", 1, 0x00000000, 0x437F0000, 13, 8, 0},
    {"AudioSwitch", "whichChoice", 1, 0x00000000, 0x3F800000, 13, 1, 0},
    {"CylinderSensor", "diskAngle", 1, 0x00000000, 0x3FC90FDB, 6, 255, 0},
    {"CylinderSensor", "minAngle", 1, 0xC0C90FDB, 0x40C90FDB, 6, 255, 0},
    {"CylinderSensor", "maxAngle", 1, 0xC0C90FDB, 0x40C90FDB, 6, 255, 0},
    {"CompositeTexture2D", "repeatSandT", 1, 0x00000000, 0x40400000, 13, 2, 0},
    {"Fog", "visibilityRange", 1, 0x00000000, 0x7F7FFFFF, 11, 255, 7},
    {"Layout", "scrollMode", 1, 0xBF800000, 0x3F800000, 13, 2, 0},
    {"DiscSensor", "maxAngle", 1, 0xC0C90FDB, 0x40C90FDB, 6, 255, 0},
    {"DirectionalLight", "direction", 0, 0xFF7FFFFF, 0x7F7FFFFF, 9, 255, 9},
    {"ElevationGrid", "height", 1, 0xFF7FFFFF, 0x7F7FFFFF, 11, 255, 7},
    {"FAP", "viseme", 0, 0xFF7FFFFF, 0x7F7FFFFF, 0, 255, 0},
    {"FAP", "open_jaw", 1, 0x00000000, 0x7F7FFFFF, 0, 255, 0},
    {"FAP", "lower_t_midlip", 1, 0xFF7FFFFF, 0x7F7FFFFF, 0, 255, 0},
    {"FAP", "tongue_roll", 1, 0x00000000, 0x7F7FFFFF, 0, 255, 0},
    {"FIT", "numeratorImpulse", 1, 0x00000000, 0x447FC000, 13, 10, 0},
    {"FIT", "FAPs", 1, 0xBF800000, 0x42880000, 13, 7, 0},
    {"Form", "groups", 1, 0xBF800000, 0x447F8000, 13, 10, 0},
    {"IndexedFaceSet", "coordIndex", 1, 0xBF800000, 0x7F7FFFFF, 14, 255, 0},
    {"IndexedFaceSet2D", "coordIndex", 1, 0xBF800000, 0x7F7FFFFF, 14, 255, 0},
    {"IndexedFaceSet2D", "texCoordIndex", 1, 0xBF800000, 0x7F7FFFFF, 14, 255, 0},
    {"IndexedLineSet2D", "colorIndex", 1, 0xBF800000, 0x7F7FFFFF, 14, 255, 0},
    {"IndexedFaceSet", "creaseAngle", 1, 0x00000000, 0x40C90FDB, 6, 255, 0},
    {"LineProperties", "lineStyle", 1, 0x00000000, 0x40A00000, 13, 3, 0},
    {"NavigationInfo", "speed", 1, 0x00000000, 0x7F7FFFFF, 0, 255, 0},
    {"ProximitySensor2D", "center", 1, 0xBF800000, 0x7F7FFFFF, 2, 255, 0},
    {"ProximitySensor", "center", 1, 0xFF7FFFFF, 0x7F7FFFFF, 1, 255, 0},
    {"QuantizationParameter", "position3DNbBits", 1, 0x00000000, 0x41F80000, 13, 5, 0},
    {"QuantizationParameter", "angleMin", 1, 0x00000000, 0x40C90FDB, 0, 255, 0},
    {"SpotLight", "beamWidth", 1, 0x00000000, 0x3FC90FDA, 6, 255, 8},
    {"Switch", "whichChoice", 1, 0xBF800000, 0x447F8000, 13, 10, 0},
    {"TermCap", "capability", 1, 0x00000000, 0x42FE0000, 13, 7, 0},
    {"TermCap", "value", 1, 0x00000000, 0x40E00000, 13, 3, 0},
    {"Transform", "rotation", 0, 0xFF7FFFFF, 0x7F7FFFFF, 10, 255, 10},
    {"Transform", "children", 0, 0xFF7FFFFF, 0x7F7FFFFF, 255, 255, 255},
    {"Transform2D", "scale", 1, 0xFF7FFFFF, 0x7F7FFFFF, 7, 255, 12},
    {"VisibilitySensor", "center", 1, 0xFF7FFFFF, 0x7F7FFFFF, 1, 255, 1},
    {"VisibilitySensor", "size", 1, 0x00000000, 0x7F7FFFFF, 11, 255, 11},
    {"Viewpoint", "fieldOfView", 1, 0x00000000, 0x40490FDB, 6, 255, 8},
    {"BAP", "sacroiliac_tilt", 1, 0xCF000000, 0x4F000000, 0, 255, 0},
    {"BAP", "extensionBap296", 1, 0xCF000000, 0x4F000000, 0, 255, 0},
    {"BodyDefTable", "bapIDs", 1, 0x3F800000, 0x43940000, 13, 9, 0},
    {"BodyDefTable", "numInterpolateKeys", 1, 0x40000000, 0x4F000000, 0, 255, 0},
    {"DirectiveSound", "angles", 1, 0x00000000, 0x40490FDB, 6, 255, 0},
    {"AcousticMaterial", "diffuseColor", 1, 0x00000000, 0x3F800000, 4, 255, 8},
    {"MaterialKey", "keyColor", 1, 0x00000000, 0x3F800000, 4, 255, 4},
    {"TemporalTransform", "children", 0, 0xFF7FFFFF, 0x7F7FFFFF, 255, 255, 255},
    {"TemporalTransform", "shrinkMode", 1, 0x00000000, 0x3F800000, 13, 1, 0},
    {"TemporalGroup", "children", 0, 0xFF7FFFFF, 0x7F7FFFFF, 255, 255, 255},
};

TEST(NodeDefaults, RecordCategoriesAndBoundsBitForBit) {
    for (const BoundsRow& row : kBounds) {
        ZV_LOOKUP(found, row);
        const FieldDefinition* field = found.field;
        EXPECT_EQ(field->hasBounds, row.hasBounds);
        // Only element 0 of each bound array is compared, so a difference in a later component of
        // a vector's bounds does not show here.
        EXPECT_EQ(Bits(field->minValue[0]), row.minBits);
        EXPECT_EQ(Bits(field->maxValue[0]), row.maxBits);
        EXPECT_EQ(field->quantCategory, row.quantCategory);
        EXPECT_EQ(field->nbBits, row.nbBits);
        EXPECT_EQ(field->animCategory, row.animCategory);
    }
}

// The value classes the notes single out: the third flag class, the command
// buffer, the list value_changed of the normal interpolator.
TEST(NodeDefaults, ValueClassesTheNotesName) {
    // These rows test the C++ class or the type code, which the default values cannot tell apart:
    // a flag reads TRUE or FALSE whichever flag class holds it.
    struct {
        const char* node;
        const char* field;
        // Takes a pointer so that dynamic_cast answers null for another class instead of throwing.
        // The lambdas capture nothing, which is what lets them convert to a plain function
        // pointer. The colorQuant row asks for SFBool and also rules out SFBool3; the second test
        // alone would let a class derived from SFBool through.
        bool (*is)(const FieldValue*);
    } const rows[] = {
        {"QuantizationParameter", "colorQuant", [](const FieldValue* v) { return !dynamic_cast<const SFBool3*>(v) && dynamic_cast<const SFBool*>(v); }},
        {"QuantizationParameter", "textureCoordinateQuant", [](const FieldValue* v) { return dynamic_cast<const SFBool3*>(v) != nullptr; }},
        {"QuantizationParameter", "useEfficientCoding", [](const FieldValue* v) { return dynamic_cast<const SFBool3*>(v) != nullptr; }},
        {"Valuator", "Sum", [](const FieldValue* v) { return dynamic_cast<const SFBool3*>(v) != nullptr; }},
        {"DirectiveSound", "useAirabs", [](const FieldValue* v) { return dynamic_cast<const SFBool3*>(v) != nullptr; }},
        {"Viewpoint", "jump", [](const FieldValue* v) { return dynamic_cast<const SFBool3*>(v) != nullptr; }},
        {"Conditional", "buffer", [](const FieldValue* v) { return dynamic_cast<const SFCommandBuffer*>(v) != nullptr; }},
        {"NormalInterpolator", "value_changed", [](const FieldValue* v) { return v->TypeCode() == kMFVec3f; }},
        {"DiscSensor", "rotation_changed", [](const FieldValue* v) { return v->TypeCode() == kSFFloat; }},
        {"Script", "url", [](const FieldValue* v) { return v->TypeCode() == kMFString; }},
        {"TemporalGroup", "children", [](const FieldValue* v) {
             // The cast is tested before DataType is called, so a field of another class gives
             // false and not a null access. The data type has to be checked too:
             // TemporalGroup.children and Anchor.children are both MFNode and differ here only in
             // it.
             auto* nodes = dynamic_cast<const MFNode*>(v);
             return nodes && nodes->DataType() == NodeDataType::Temporal;
         }},
        {"Shape", "geometry", [](const FieldValue* v) {
             auto* node = dynamic_cast<const SFNode*>(v);
             return node && node->DataType() == NodeDataType::Geometry;
         }},
        {"Anchor", "children", [](const FieldValue* v) {
             auto* nodes = dynamic_cast<const MFNode*>(v);
             return nodes && nodes->DataType() == NodeDataType::Children3D;
         }},
    };
    for (const auto& row : rows) {
        ZV_LOOKUP(found, row);
        // The value is not null at this point, as ZV_LOOKUP has ended the test otherwise, so the
        // rows that call TypeCode directly may do so.
        EXPECT_TRUE(row.is(found.value));
    }
}

// A factory builds only its instance: what one node's values become never
// reaches the next node of the class.
TEST(NodeDefaults, InstancesShareNoValues) {
    // The order is the point of the test: the first node is changed before the second is created,
    // and stays alive meanwhile. Defaults kept in storage common to the class would then reach the
    // second node with the changes in them.
    NodePtr first = NodeNamed("FontStyle");
    ASSERT_NE(first, nullptr);
    auto& family = dynamic_cast<MFString&>(*first->GetFieldStorageByIndex(0));
    // The list now holds an element besides "SERIF", so a list shared with the next node would be
    // reported below as "count 2".
    family.Append("SANS");
    // Any number other than the default 1 would do; were it shared, the check on the second node
    // would report 7.
    dynamic_cast<SFFloat&>(*first->GetFieldStorageByIndex(5)).Set(7);
    NodePtr appearance = NodeNamed("Appearance");
    // The same question for a field that holds a node: a shared one would no longer be NULL in the
    // next Appearance.
    dynamic_cast<SFNode&>(*appearance->GetFieldStorageByIndex(0)).SetNode(NodeNamed("Material"));

    NodePtr second = NodeNamed("FontStyle");
    EXPECT_EQ(Compare(*second->GetFieldStorageByIndex(0), "[\"SERIF\"]"), "");
    EXPECT_EQ(Compare(*second->GetFieldStorageByIndex(5), "1"), "");
    // The unnamed node lives until the end of the full expression, long enough for Compare to read
    // its storage, and what Compare returns is a string of its own.
    EXPECT_EQ(Compare(*NodeNamed("Appearance")->GetFieldStorageByIndex(0), "NULL"), "");
}

}  // namespace

/*
 * Decodes BIFS access units into readable text, with node tables of its own, so that tests can
 * compare what was coded with what was meant. ReadAccessUnit starts a BifsReaderWalk on the unit;
 * the walk goes down from commands through scenes, PROTOs and nodes to field values and scripts,
 * each step returning the text of what it consumed. Node ids, PROTO interfaces, Script field
 * tables and the QuantizationParameter in force stay in the BifsReader, so units have to be read
 * in stream order with one reader. Input that breaks the syntax raises a ReadFault, which comes
 * back as ERROR text.
 */
#include "tests/bifs/support/BifsReader.h"

#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "tests/bifs/script/ScriptReader.h"

namespace {

// A type of its own, so that ScriptValue can let these pass unchanged while it rewords other
// exceptions.
struct ReadFault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Five values give 3 bits, since the largest code is 4; one value or none gives 0, and the callers
// then read code 0 without using up a bit.
int BitsFor(int n) {  // bits to code n values
    int bits = 0;
    for (int v = n - 1; v > 0; v >>= 1) ++bits;
    return bits;
}

// ---- the reader's own tables ------------------------------------------------------

// Node data types: members in coding order, per node set. The sets beyond
// the second carry the nodes the encoder does not build too, so the others
// keep their numbers.
struct NdtSpec {
    const char* name;
    // A member's place in its set is its code, so inserting a name renumbers those after it and
    // can widen the code. An empty set 2 still takes one bit, for the PROTO announcement, while an
    // empty set 3 or 4 takes none.
    std::vector<std::string> set1, set2, set3, set4;
};

const std::vector<std::string> kChildrenSet3 = {"TemporalTransform", "TemporalGroup", "ServerCommand"};
const std::vector<std::string> kChildrenSet4 = {"InputSensor", "MatteTexture", "MediaBuffer", "MediaControl",
                                                "MediaSensor"};

const std::vector<NdtSpec>& Ndts() {
    static const std::vector<NdtSpec> ndts = {
        {"Top", {"Group", "Layer2D", "Layer3D", "OrderedGroup"}, {}, {}, {}},
        {"Temporal", {}, {}, {"TemporalTransform", "TemporalGroup"}, {}},
        {"3D",
         {"Anchor", "AnimationStream", "Background", "Background2D", "Billboard", "Collision",
          "ColorInterpolator", "Conditional", "CoordinateInterpolator", "CoordinateInterpolator2D",
          "CylinderSensor", "DirectionalLight", "DiscSensor", "Face", "Fog", "Form", "Group", "Inline", "LOD",
          "Layer2D", "Layer3D", "Layout", "ListeningPoint", "NavigationInfo", "NormalInterpolator",
          "OrderedGroup", "OrientationInterpolator", "PlaneSensor", "PlaneSensor2D", "PointLight",
          "PositionInterpolator", "PositionInterpolator2D", "ProximitySensor2D", "ProximitySensor",
          "QuantizationParameter", "ScalarInterpolator", "Script", "Shape", "Sound", "Sound2D", "SphereSensor",
          "SpotLight", "Switch", "TermCap", "TimeSensor", "TouchSensor", "Transform", "Transform2D", "Valuator",
          "Viewpoint", "VisibilitySensor", "WorldInfo"},
         {"AcousticScene", "Body", "DirectiveSound"},
         kChildrenSet3,
         kChildrenSet4},
        {"2D",
         {"Anchor", "AnimationStream", "Background2D", "ColorInterpolator", "Conditional",
          "CoordinateInterpolator2D", "DiscSensor", "Face", "Form", "Group", "Inline", "LOD", "Layer2D", "Layer3D",
          "Layout", "OrderedGroup", "PlaneSensor2D", "PositionInterpolator2D", "ProximitySensor2D",
          "QuantizationParameter", "ScalarInterpolator", "Script", "Shape", "Sound2D", "Switch", "TermCap",
          "TimeSensor", "TouchSensor", "Transform2D", "Valuator", "WorldInfo"},
         {"ApplicationWindow", "Body"},
         kChildrenSet3,
         kChildrenSet4},
        {"Geometry",
         {"Bitmap", "Box", "Circle", "Cone", "Curve2D", "Cylinder", "ElevationGrid", "Extrusion",
          "IndexedFaceSet", "IndexedFaceSet2D", "IndexedLineSet", "IndexedLineSet2D", "PointSet", "PointSet2D",
          "Rectangle", "Sphere", "Text"},
         {"Hierarchical3DMesh"},
         {},
         {}},
        {"Material", {"Material", "Material2D"}, {"AcousticMaterial", "MaterialKey"}, {}, {}},
        {"Texture", {"CompositeTexture2D", "CompositeTexture3D", "ImageTexture", "MovieTexture", "PixelTexture"}, {}, {}, {}},
        {"Appearance", {"Appearance"}, {}, {}, {}},
        {"TextureTransform", {"TextureTransform"}, {}, {}, {}},
        {"Coordinate", {"Coordinate"}, {}, {}, {}},
        {"World",
         {"Anchor", "AnimationStream", "Appearance", "AudioBuffer", "AudioClip", "AudioDelay", "AudioFX", "AudioMix",
          "AudioSource", "AudioSwitch", "Background", "Background2D", "Billboard", "Bitmap", "Box", "Circle",
          "Collision", "Color", "ColorInterpolator", "CompositeTexture2D", "CompositeTexture3D", "Conditional",
          "Cone", "Coordinate", "Coordinate2D", "CoordinateInterpolator", "CoordinateInterpolator2D", "Curve2D",
          "Cylinder", "CylinderSensor", "DirectionalLight", "DiscSensor", "ElevationGrid", "Expression",
          "Extrusion", "Face", "FaceDefMesh", "FaceDefTables", "FaceDefTransform", "FAP", "FDP", "FIT", "Fog",
          "FontStyle", "Form", "Group", "ImageTexture", "IndexedFaceSet", "IndexedFaceSet2D", "IndexedLineSet",
          "IndexedLineSet2D", "Inline", "LOD", "Layer2D", "Layer3D", "Layout", "LineProperties", "ListeningPoint",
          "Material", "Material2D", "MovieTexture", "NavigationInfo", "Normal", "NormalInterpolator",
          "OrderedGroup", "OrientationInterpolator", "PixelTexture", "PlaneSensor", "PlaneSensor2D", "PointLight",
          "PointSet", "PointSet2D", "PositionInterpolator", "PositionInterpolator2D", "ProximitySensor2D",
          "ProximitySensor", "QuantizationParameter", "Rectangle", "ScalarInterpolator", "Script", "Shape",
          "Sound", "Sound2D", "Sphere", "SphereSensor", "SpotLight", "Switch", "TermCap", "Text",
          "TextureCoordinate", "TextureTransform", "TimeSensor", "TouchSensor", "Transform", "Transform2D",
          "Valuator", "Viewpoint", "VisibilitySensor", "Viseme", "WorldInfo"},
         {"AcousticMaterial", "AcousticScene", "ApplicationWindow", "BAP", "BDP", "Body", "BodyDefTable",
          "BodySegmentConnectionHint", "DirectiveSound", "Hierarchical3DMesh", "MaterialKey",
          "PerceptualParameters"},
         kChildrenSet3,
         kChildrenSet4},
    };
    return ndts;
}

// Reached only for a node coded in full, since Node deals with USE and NULL first. A field whose
// type has no entry here, such as N:Color, can therefore be read as a reference or NULL, and a new
// node in it raises this fault.
const NdtSpec& FindNdt(const std::string& name) {
    for (const NdtSpec& n : Ndts())
        if (name == n.name) return n;
    throw ReadFault("reader has no node data type " + name);
}

// Node fields: kind (f field, e exposedField, i eventIn, o eventOut), type
// (SFxxx, MFxxx, or N:<type> / M:<type> for node fields), name.
struct NodeSpec {
    const char* name;
    // Entries are separated by semicolons and their order fixes the field ids. As an example, e
    // SFInt32 scrollMode q13/2 -1,1 is an exposedField in category 13, coded in 2 bits, with
    // bounds -1 and 1; max stands for kMax.
    const char* fields;
};

// After the name: "q<category>" (and "/<bits>" for category 13) and the
// bounds "<min>,<max>" the category codes within.
const NodeSpec kNodes[] = {
    {"Group", "i M:3D addChildren; i M:3D removeChildren; e M:3D children"},
    {"OrderedGroup", "i M:3D addChildren; i M:3D removeChildren; e M:3D children; e MFFloat order q3 0,max"},
    {"Transform",
     "i M:3D addChildren; i M:3D removeChildren; e SFVec3f center q1; e M:3D children; e SFRotation rotation q10; "
     "e SFVec3f scale q7 0,max; e SFRotation scaleOrientation q10; e SFVec3f translation q1"},
    {"Transform2D",
     "i M:2D addChildren; i M:2D removeChildren; e M:2D children; e SFVec2f center q2; "
     "e SFFloat rotationAngle q6 0,6.2831855; e SFVec2f scale q7; e SFFloat scaleOrientation q6 0,6.2831855; "
     "e SFVec2f translation q2"},
    {"Shape", "e N:Appearance appearance; e N:Geometry geometry"},
    {"Appearance", "e N:Material material; e N:Texture texture; e N:TextureTransform textureTransform"},
    {"Material",
     "e SFFloat ambientIntensity q4 0,1; e SFColor diffuseColor q4 0,1; e SFColor emissiveColor q4 0,1; "
     "e SFFloat shininess q4 0,1; e SFColor specularColor q4 0,1; e SFFloat transparency q4 0,1"},
    {"Box", "f SFVec3f size q11 0,max"},
    {"Sphere", "f SFFloat radius q11 0,max"},
    {"TimeSensor",
     "e SFTime cycleInterval; e SFBool enabled; e SFBool loop; e SFTime startTime; e SFTime stopTime; "
     "o SFTime cycleTime; o SFFloat fraction_changed; o SFBool isActive; o SFTime time"},
    {"PositionInterpolator",
     "i SFFloat set_fraction; e MFFloat key q8 0,1; e MFVec3f keyValue q1; o SFVec3f value_changed"},
    {"NormalInterpolator", "i SFFloat set_fraction; e MFFloat key q8 0,1; e MFVec3f keyValue q9; o MFVec3f value_changed"},
    {"WorldInfo", "f MFString info; f SFString title"},
    {"PixelTexture", "e SFImage image; f SFBool repeatS; f SFBool repeatT"},
    {"Inline", "e MFURL url"},
    {"Script", "e MFScript url; f SFBool directOutput; f SFBool mustEvaluate"},
    {"Conditional", "i SFBool activate; i SFBool reverseActivate; e SFCommandBuffer buffer; o SFBool isActive"},
    {"Coordinate", "e MFVec3f point q1"},
    {"IndexedFaceSet",
     "i MFInt32 set_colorIndex; i MFInt32 set_coordIndex; i MFInt32 set_normalIndex; i MFInt32 set_texCoordIndex; "
     "e N:Color color; e N:Coordinate coord; e N:Normal normal; e N:TextureCoordinate texCoord; f SFBool ccw; "
     "f MFInt32 colorIndex q14 -1,max; f SFBool colorPerVertex; f SFBool convex; f MFInt32 coordIndex q14 -1,max; "
     "f SFFloat creaseAngle q6 0,6.2831855; f MFInt32 normalIndex q14 -1,max; f SFBool normalPerVertex; "
     "f SFBool solid; f MFInt32 texCoordIndex q14 -1,max"},
    {"Anchor",
     "i M:3D addChildren; i M:3D removeChildren; e M:3D children; e SFString description; e MFString parameter; "
     "e MFURL url; i SFBool activate"},
    {"Layout",
     "i M:2D addChildren; i M:2D removeChildren; e M:2D children; e SFBool wrap; e SFVec2f size q12 0,max; "
     "e SFBool horizontal; e MFString justify; e SFBool leftToRight; e SFBool topToBottom; e SFFloat spacing 0,max; "
     "e SFBool smoothScroll; e SFBool loop; e SFBool scrollVertical; e SFFloat scrollRate; "
     "e SFInt32 scrollMode q13/2 -1,1"},
    {"CompositeTexture3D",
     "i M:3D addChildren; i M:3D removeChildren; e M:3D children; e SFInt32 pixelWidth q13/16 0,65535; "
     "e SFInt32 pixelHeight q13/16 0,65535; e N:Background background; e N:Fog fog; "
     "e N:NavigationInfo navigationInfo; e N:Viewpoint viewpoint; f SFBool repeatS; f SFBool repeatT"},
    {"TemporalTransform",
     "i M:3D addChildren; i M:3D removeChildren; e M:3D children; e MFURL url; e SFTime startTime; "
     "e SFTime optimalDuration; e SFBool active; e SFFloat speed; e SFVec2f scalability q12 -1,max; "
     "e MFInt32 stretchMode q13/2 0,2; e MFInt32 shrinkMode q13/1 0,1; e SFTime maxDelay; o SFTime actualDuration"},
    {"TemporalGroup",
     "i M:Temporal addChildren; i M:Temporal removeChildren; e M:Temporal children; f SFBool costart; "
     "f SFBool coend; f SFBool meet; e MFFloat priority q3 0,max; o SFBool isActive; o SFInt32 activeChild"},
    {"ServerCommand", "i SFBool trigger; e SFBool enable; e MFURL url; e SFString command"},
    {"MediaControl",
     "e MFURL url; e SFTime mediaStartTime; e SFTime mediaStopTime; e SFFloat mediaSpeed; e SFBool loop; "
     "e SFBool preRoll; e SFBool mute; e SFBool enabled; o SFBool isPreRolled"},
    {"MediaSensor",
     "e MFURL url; o SFTime mediaCurrentTime; o SFTime streamObjectStartTime; o SFTime mediaDuration; "
     "o SFBool isActive; o MFString info"},
    {"QuantizationParameter",
     "f SFBool isLocal; f SFBool position3DQuant; f SFVec3f position3DMin; f SFVec3f position3DMax; "
     "f SFInt32 position3DNbBits q13/5 0,31; f SFBool position2DQuant; f SFVec2f position2DMin; "
     "f SFVec2f position2DMax; f SFInt32 position2DNbBits q13/5 0,31; f SFBool drawOrderQuant; "
     "f SFFloat drawOrderMin; f SFFloat drawOrderMax; f SFInt32 drawOrderNbBits q13/5 0,31; f SFBool colorQuant; "
     "f SFFloat colorMin; f SFFloat colorMax; f SFInt32 colorNbBits q13/5 0,31; f SFBool textureCoordinateQuant; "
     "f SFFloat textureCoordinateMin; f SFFloat textureCoordinateMax; f SFInt32 textureCoordinateNbBits q13/5 0,31; "
     "f SFBool angleQuant; f SFFloat angleMin; f SFFloat angleMax; f SFInt32 angleNbBits q13/5 0,31; "
     "f SFBool scaleQuant; f SFFloat scaleMin; f SFFloat scaleMax; f SFInt32 scaleNbBits q13/5 0,31; "
     "f SFBool keyQuant; f SFFloat keyMin; f SFFloat keyMax; f SFInt32 keyNbBits q13/5 0,31; "
     "f SFBool normalQuant; f SFInt32 normalNbBits q13/5 0,31; f SFBool sizeQuant; f SFFloat sizeMin; "
     "f SFFloat sizeMax; f SFInt32 sizeNbBits q13/5 0,31; f SFBool useEfficientCoding"},
};

// The QuantizationParameter defaults in field order (flags as 0 and 1).
constexpr float kMax = 3.4028235e38f;
// The position is the field number in the QuantizationParameter row of kNodes, forty in total, and
// the quantized forms below address the entries by number: 0 is isLocal, 1 to 32 are eight groups
// of four, 33 and 34 serve normals, 35 to 38 sizes and 39 is useEfficientCoding. Adding or moving
// a field means changing those numbers too.
const std::vector<std::vector<double>> kQPDefaults = {
    {0}, {0}, {-kMax, -kMax, -kMax}, {kMax, kMax, kMax}, {16}, {0}, {-kMax, -kMax}, {kMax, kMax}, {16},
    {0}, {-kMax}, {kMax}, {8}, {1}, {0}, {1}, {8}, {1}, {0}, {1}, {16}, {1}, {0}, {6.2831855f}, {16},
    {0}, {0}, {kMax}, {8}, {1}, {0}, {1}, {8}, {1}, {8}, {0}, {0}, {kMax}, {8}, {0}};

// Category 0 stands for no quantization group. PROTO and Script fields are built without a
// category, so their numbers are read raw or in the efficient form.
struct FieldSpec {
    char kind;
    std::string type, name;
    int category = 0, nbBits = 0;
    bool hasBounds = false;
    double min = -kMax, max = kMax;
};

struct NodeFields {
    std::vector<FieldSpec> all;
    // For Group, with two eventIns and then the exposedField children, def is {2}, in is {0, 1, 2}
    // and out is {2}: children is id 0 as a DEF field, 2 as an in field and 0 as an out field. The
    // size of each vector sets the width of its ids.
    std::vector<int> def, in, out;  // id -> index into all

    // Appends a field and numbers it in each id space its kind has.
    void Add(const FieldSpec& f) {
        const int index = static_cast<int>(all.size());
        if (f.kind == 'f' || f.kind == 'e') def.push_back(index);
        if (f.kind == 'i' || f.kind == 'e') in.push_back(index);
        if (f.kind == 'o' || f.kind == 'e') out.push_back(index);
        all.push_back(f);
    }
};

// A field type by name in the tables' form: node fields hold nodes of any type.
std::string TableType(const std::string& type) {
    return type == "SFNode" ? "N:World" : type == "MFNode" ? "M:World" : type;
}

// Parses the table text anew on each call and returns a copy. A node may be listed in the node
// data types and still have no row in kNodes, as with Fog; its type code can be read, but asking
// for its fields throws.
NodeFields BuiltInFieldsOf(const std::string& node) {
    for (const NodeSpec& spec : kNodes) {
        if (node != spec.name) continue;
        NodeFields fields;
        std::istringstream list(spec.fields);
        std::string entry;
        while (std::getline(list, entry, ';')) {
            std::istringstream words(entry);
            std::string kind;
            FieldSpec f;
            words >> kind >> f.type >> f.name;
            f.kind = kind[0];
            for (std::string word; words >> word;) {
                if (word[0] == 'q') {
                    // q13/5 fills both numbers, while q3 matches just the first and leaves nbBits
                    // at 0.
                    std::sscanf(word.c_str(), "q%d/%d", &f.category, &f.nbBits);
                } else {
                    const std::size_t comma = word.find(',');
                    const std::string low = word.substr(0, comma), high = word.substr(comma + 1);
                    f.hasBounds = true;
                    f.min = low == "max" ? kMax : std::atof(low.c_str());
                    f.max = high == "max" ? kMax : std::atof(high.c_str());
                }
            }
            fields.Add(f);
        }
        return fields;
    }
    throw ReadFault("reader has no fields for node " + node);
}

// %g keeps six significant digits, so 6.2831855f prints as 6.28319 and two floats that differ
// beyond that look the same in the text.
std::string Float(float v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
    return text;
}

}  // namespace

// ---- the walk -----------------------------------------------------------------------

struct BifsReaderWalk {
    BifsReaderWalk(BifsReader& r, const std::vector<std::uint8_t>& b) : reader(r), bytes(b) {}
    BifsReader& reader;
    const std::vector<std::uint8_t>& bytes;
    std::size_t pos = 0;  // in bits
    // SFValue clears this on entry, and Value replaces it with the element count after a list.
    // Node relies on both: it copies the components of a QuantizationParameter field from here and
    // takes the number of points of a Coordinate from numbers[0].
    std::vector<double> numbers;  // of the last single value read
    // The innermost body is at the back. While this is not empty, Node reads an extra bit per
    // listed field that tells a binding to the PROTO from a value.
    std::vector<const NodeFields*> protoBodies;  // the PROTOs whose bodies are being read
    // The declarations of the first SFScript of the Script whose body is being read.
    std::optional<std::vector<script_test::Declared>> scriptDeclarations;

    // A PROTO's interface (type "PROTO<id>") or a node of the reader's tables.
    NodeFields FieldsOf(const std::string& type) const {
        // PROTO types carry their id in the name, so PROTO12 looks up id 12. The cast relies on
        // ProtoDeclaration storing a NodeFields under the id.
        if (type.rfind("PROTO", 0) == 0) {
            const auto it = reader.protos_.find(std::atoi(type.c_str() + 5));
            if (it == reader.protos_.end()) throw ReadFault("undeclared " + type);
            return *static_cast<const NodeFields*>(it->second.get());
        }
        return BuiltInFieldsOf(type);
    }
    // The fields of a DEF'd node. A Script's table is its own three fields,
    // then its declarations in their order; each id space numbers the fields
    // that have it in that order.
    NodeFields FieldsOfNode(std::uint64_t id) {
        // Asked before the type table because two Scripts can declare different fields. Of the
        // three built-in ones just url has an in id, so a single declared eventIn becomes in id 1
        // of two, coded in one bit.
        const auto script = reader.defScripts_.find(static_cast<std::uint32_t>(id));
        if (script != reader.defScripts_.end()) return *static_cast<const NodeFields*>(script->second.get());
        return FieldsOf(TypeOf(id));
    }
    static NodeFields ScriptFields(const std::vector<script_test::Declared>& declarations) {
        NodeFields fields = BuiltInFieldsOf("Script");
        for (const script_test::Declared& d : declarations) {
            FieldSpec f;
            f.kind = d.kind;
            f.type = TableType(d.type);
            f.name = d.name;
            fields.Add(f);
        }
        return fields;
    }
    int coordCount = -1;          // points of the last Coordinate read

    // Most significant bit first: at pos 10 the bit comes from byte 1, shifted down by 7 - 2 = 5.
    // The length is checked before anything is taken, so a fault leaves pos at the start of the
    // element that did not fit. A width of 0 returns 0.
    std::uint64_t R(int n) {
        if (n < 0 || n > 64) throw ReadFault("bad width");
        if (pos + static_cast<std::size_t>(n) > bytes.size() * 8)
            throw ReadFault("unit ends inside a syntax element at bit " + std::to_string(pos));
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i, ++pos) v = (v << 1) | ((bytes[pos / 8] >> (7 - pos % 8)) & 1);
        return v;
    }
    float F() {
        const auto bits = static_cast<std::uint32_t>(R(32));
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }

    // Five bits give the width of the length, then come the length and the bytes: three characters
    // can take 00010, 11 and 24 bits. With no terminator the content may include zero bytes, which
    // the command buffers read through here need.
    std::string String() {
        const int lengthBits = static_cast<int>(R(5));
        const auto length = R(lengthBits);
        std::string s;
        for (std::uint64_t i = 0; i < length; ++i) s += static_cast<char>(R(8));
        return s;
    }
    std::string Name() {  // zero-terminated
        std::string s;
        for (char c; (c = static_cast<char>(R(8))) != 0;) s += c;
        return s;
    }

    std::string CommandFrame() {
        std::string out;
        for (;;) {
            out += Command();
            if (!R(1)) break;
            out += "; ";
        }
        return out;
    }

    // Two bits choose the command, 0 insertion, 1 deletion, 2 replacement and 3 a scene, and for
    // the first three another two bits choose the target. default is reached by 2 alone, since
    // R(2) yields 0 to 3.
    std::string Command() {
        const int nodeIdBits = reader.config_.nodeIdBits;
        switch (R(2)) {
        case 3: return "SCENE " + Scene();
        case 0: {
            const int kind = static_cast<int>(R(2));
            if (kind == 3) return "INSERT " + Route();
            const auto id = R(nodeIdBits);
            if (kind == 0) {
                const int where = static_cast<int>(R(2));
                // The position gets a statement of its own because the operands of + may be
                // evaluated in any order, and both this and Node take bits from the stream. An
                // index has 8 bits here but 16 when a field element is addressed.
                std::string at = where == 0 ? std::to_string(R(8)) : where == 2 ? "first" : where == 3 ? "last" : "?";
                return "INSERT NODE " + std::to_string(id) + " " + at + " " + Node(ChildrenTypeOf(id));
            }
            if (kind == 2) {
                const FieldSpec f = InField(id);
                const int where = static_cast<int>(R(2));
                std::string at = where == 0 ? std::to_string(R(16)) : where == 2 ? "first" : "last";
                return "INSERT " + std::to_string(id) + "." + f.name + " " + at + " " + SFValue(f.type, &f);
            }
            throw ReadFault("reserved insertion kind");
        }
        case 1: {
            const int kind = static_cast<int>(R(2));
            if (kind == 3) return "DELETE ROUTE " + std::to_string(R(reader.config_.routeIdBits));
            const auto id = R(nodeIdBits);
            if (kind == 0) return "DELETE NODE " + std::to_string(id);
            if (kind == 2) {
                const FieldSpec f = InField(id);
                const int where = static_cast<int>(R(2));
                std::string at = where == 0 ? std::to_string(R(16)) : where == 2 ? "first" : "last";
                return "DELETE " + std::to_string(id) + "." + f.name + " " + at;
            }
            throw ReadFault("reserved deletion kind");
        }
        default: {
            const int kind = static_cast<int>(R(2));
            if (kind == 3) {
                const auto route = R(reader.config_.routeIdBits);
                return "REPLACE ROUTE " + std::to_string(route) + " BY " + Route(false);
            }
            const auto id = R(nodeIdBits);
            // A replacement node is coded in the World type, whatever field holds the node it
            // replaces; an insertion uses the parent's children type.
            if (kind == 0) return "REPLACE NODE " + std::to_string(id) + " " + Node("World");
            const FieldSpec f = InField(id);
            if (kind == 1) return "REPLACE " + std::to_string(id) + "." + f.name + " " + Value(f.type, &f);
            const int where = static_cast<int>(R(2));
            std::string at = where == 0 ? std::to_string(R(16)) : where == 2 ? "first" : "last";
            return "REPLACE " + std::to_string(id) + "." + f.name + " " + at + " " + SFValue(f.type, &f);
        }
        }
    }

    const std::string& TypeOf(std::uint64_t id) {
        auto it = reader.defNodes_.find(static_cast<std::uint32_t>(id));
        if (it == reader.defNodes_.end()) throw ReadFault("node id " + std::to_string(id) + " was never defined");
        return it->second;
    }
    // The node data type of a node's children field, which an inserted node is coded in.
    std::string ChildrenTypeOf(std::uint64_t id) {
        // For a Transform2D the field type M:2D yields 2D, for an OrderedGroup M:3D yields 3D. The
        // parent thus decides the child's code: a Group is nodeType 10 in the first and 17 in the
        // second.
        for (const FieldSpec& f : FieldsOfNode(id).all)
            if (f.name == "children" && f.type.rfind("M:", 0) == 0) return f.type.substr(2);
        throw ReadFault("node " + std::to_string(id) + " has no children field");
    }
    FieldSpec InField(std::uint64_t id) {
        const NodeFields fields = FieldsOfNode(id);
        const auto ref = R(BitsFor(static_cast<int>(fields.in.size())));
        // The width rounds up to a power of two, so unused codes exist: Group has three in fields
        // in 2 bits, and code 3 names none.
        if (ref >= fields.in.size()) throw ReadFault("in field id out of range");
        return fields.all[fields.in[ref]];
    }

    std::string Scene() {
        if (R(6) != 0) throw ReadFault("scene reserved bits not 0");
        // Kept in the reader, so the setting also governs the DEFs and ROUTEs of later units until
        // another scene is read.
        reader.config_.useNames = R(1) != 0;
        std::string out = Protos();
        out += Node("Top");
        if (R(1)) out += " " + Routes();
        return out;
    }

    // "morePROTOs" and the declarations it announces.
    std::string Protos() {
        std::string out;
        while (R(1)) out += ProtoDeclaration() + " ";
        return out;
    }

    // Reads the interface, then either a url list or a body of nested PROTOs, nodes and routes.
    // The interface is built as a NodeFields, the same form as a built-in node's, so instances and
    // routes treat both alike.
    std::string ProtoDeclaration() {
        static const char* const kTypes[] = {"Bool", "Float", "Time", "Int32", "String", "Vec3f",
                                             "Vec2f", "Color", "Rotation", "Image", "Node"};
        static const char* const kKinds[] = {"field", "exposedField", "eventIn", "eventOut"};
        const int id = static_cast<int>(R(reader.config_.protoIdBits));
        std::string out = "PROTO " + std::to_string(id) + " ";
        if (reader.config_.useNames) out += "'" + Name() + "' ";
        auto fields = std::make_shared<NodeFields>();
        out += "[";
        while (R(1)) {
            // eventType(2), then fieldType(6): the SF code, plus 32 for an MF type.
            const int kind = static_cast<int>(R(2));
            const auto fieldType = R(6);
            const bool isSF = (fieldType & 32) == 0;
            const auto type = fieldType & 31;
            if (type > 10) throw ReadFault("PROTO field type out of range");
            FieldSpec f;
            // kKinds and this string share one order, so kind 2 is eventIn in the text and i in
            // the table; change them together.
            f.kind = "feio"[kind];
            f.type = type == 10 ? (isSF ? "N:World" : "M:World") : std::string(isSF ? "SF" : "MF") + kTypes[type];
            f.name = reader.config_.useNames ? Name() : "f" + std::to_string(fields->all.size());
            out += (fields->all.empty() ? "" : ", ") + std::string(kKinds[kind]) + " " + f.type + " " + f.name;
            // Just the kinds that hold a value carry a default. With no spec passed, a numeric
            // default is read raw even under a QuantizationParameter.
            if (f.kind == 'f' || f.kind == 'e') out += " " + Value(f.type, nullptr);
            fields->Add(f);
        }
        out += "] ";
        // Stored before the body is read, so an instance of this id inside the body finds its
        // interface. Nested PROTOs go into the same map and stay known after the outer body ends.
        reader.protos_[id] = fields;
        if (R(1)) {
            out += "EXTERN " + Value("MFURL", nullptr);
        } else {
            out += "{" + Protos();
            // Pushed after the nested declarations, which bind to their own interfaces, and popped
            // once the routes are read. The pointer stays valid because fields still owns the
            // object.
            protoBodies.push_back(fields.get());
            for (bool first = true;; first = false) {
                out += (first ? "" : " ") + Node("World");
                if (!R(1)) break;
            }
            if (R(1)) out += " " + Routes();
            protoBodies.pop_back();
            out += "}";
        }
        if (R(1) || R(1)) throw ReadFault("reader does not read PROTO quantization or animation");
        return out;
    }

    std::string Routes() {
        std::string out;
        // A 1 selects the list form, where a bit after each route announces the next; a 0 the
        // count form, with a 5-bit width and then the count. The list form has at least one route,
        // the count form may have none.
        if (R(1)) {
            for (;;) {
                out += Route();
                if (!R(1)) break;
                out += " ";
            }
        } else {
            const int bits = static_cast<int>(R(5));
            const auto n = R(bits);
            for (std::uint64_t i = 0; i < n; ++i) out += (i ? " " : "") + Route();
        }
        return out;
    }

    // A ROUTE of a scene or an insertion starts with "isUpdateable"; the route
    // of a replacement names only its two ends.
    std::string Route(bool updateable = true) {
        std::string out = updateable ? "ROUTE " : "";
        if (updateable && R(1)) {
            out += "DEF " + std::to_string(R(reader.config_.routeIdBits)) + " ";
            if (reader.config_.useNames) out += "'" + Name() + "' ";
        }
        // Each field id can be read only once its node is known, because the node's fields set the
        // width. A TimeSensor has nine out fields, so fraction_changed is 0110; a
        // PositionInterpolator has three in fields, so set_fraction is 00.
        const auto outNode = R(reader.config_.nodeIdBits);
        const NodeFields outFields = FieldsOfNode(outNode);
        const auto outRef = R(BitsFor(static_cast<int>(outFields.out.size())));
        if (outRef >= outFields.out.size()) throw ReadFault("out field id out of range");
        const auto inNode = R(reader.config_.nodeIdBits);
        const NodeFields inFields = FieldsOfNode(inNode);
        const auto inRef = R(BitsFor(static_cast<int>(inFields.in.size())));
        if (inRef >= inFields.in.size()) throw ReadFault("in field id out of range");
        return out + std::to_string(outNode) + "." + outFields.all[outFields.out[outRef]].name + " TO " +
               std::to_string(inNode) + "." + inFields.all[inFields.in[inRef]].name;
    }

    // "nodeType" of set 1; 0 escapes to set 2, where 1 announces a PROTO and
    // the members start at 2; in the later sets 0 escapes to the next one.
    std::string NodeType(const NdtSpec& ndt) {
        // In 3D the first set has 52 members, so its code takes 6 bits with 0 as the escape.
        // ServerCommand is then 000000, 000 in set 2 and 11 in set 3; MediaControl goes one set
        // further, with 00 in set 3 and 100 in set 4.
        const int c1 = static_cast<int>(ndt.set1.size());
        if (const auto t1 = R(BitsFor(c1 + 1)); t1 != 0) {
            if (t1 > static_cast<std::uint64_t>(c1)) throw ReadFault("nodeType past the type's list");
            return ndt.set1[t1 - 1];
        }
        const auto t2 = R(BitsFor(static_cast<int>(ndt.set2.size()) + 2));
        if (t2 == 1) return "PROTO" + std::to_string(R(reader.config_.protoIdBits));
        if (t2 >= 2) {
            if (t2 - 2 >= ndt.set2.size()) throw ReadFault("nodeType of set 2 past the list");
            return ndt.set2[t2 - 2];
        }
        for (const std::vector<std::string>* set : {&ndt.set3, &ndt.set4}) {
            const auto t = R(BitsFor(static_cast<int>(set->size()) + 1));
            if (t == 0) continue;
            if (t > set->size()) throw ReadFault("nodeType past the set's list");
            return (*set)[t - 1];
        }
        throw ReadFault("nodeType escapes past the last node set");
    }

    std::string Node(const std::string& ndtName) {
        if (R(1)) {
            const auto id = static_cast<std::uint32_t>(R(reader.config_.nodeIdBits));
            // With 10 id bits, 1023 means NULL, so that value is not available as a node id.
            if (id == (1u << reader.config_.nodeIdBits) - 1) return "NULL";  // every bit set
            // Using a QuantizationParameter again puts it in force just as defining it does.
            if (reader.defQPs_.count(id)) reader.qp_ = reader.defQPs_[id];
            return "USE " + std::to_string(id);
        }
        const std::string type = NodeType(FindNdt(ndtName));
        std::string out;
        long long defId = -1;
        if (R(1)) {
            const auto id = R(reader.config_.nodeIdBits);
            defId = static_cast<long long>(id);
            out = "DEF " + std::to_string(id) + " ";
            if (reader.config_.useNames) out += "'" + Name() + "' ";
            // Recorded before the fields are read, so commands nested in this node can already
            // name it. An id defined again may have been a Script's, and its old field table would
            // hide the new type, hence the erase.
            reader.defNodes_[static_cast<std::uint32_t>(id)] = type;
            reader.defScripts_.erase(static_cast<std::uint32_t>(id));
        }
        // A Script's declarations come with its url; a Script in one of its
        // node values has its own.
        const auto outerScript = std::exchange(scriptDeclarations, std::nullopt);
        const bool isQP = type == "QuantizationParameter";
        // Starting from the defaults gives the fields the stream leaves out their values.
        BifsReader::QPValues qpValues = kQPDefaults;
        out += type + "{";
        bool first = true;
        // Shared by both descriptions. For a QuantizationParameter it files the components just
        // read under the field's number, found by name, and for a Coordinate it keeps the point
        // count for the index fields that follow.
        auto field = [&](const FieldSpec& f) {
            out += (first ? "" : " ") + f.name + " " + Value(f.type, &f);
            first = false;
            if (isQP) {
                const NodeFields all = FieldsOf(type);
                for (std::size_t i = 0; i < all.all.size(); ++i)
                    if (all.all[i].name == f.name) qpValues[i] = numbers;
            }
            if (type == "Coordinate" && f.name == "point") coordCount = static_cast<int>(numbers[0]);
        };
        // The field table is needed only once a field is read.
        if (R(1)) {  // mask description
            const NodeFields fields = FieldsOf(type);
            // One bit per DEF field, with the value directly after each 1, so mask bits and values
            // are interleaved rather than the whole mask coming first.
            for (int index : fields.def)
                if (R(1)) field(fields.all[index]);
        } else {
            while (!R(1)) {
                const NodeFields fields = FieldsOf(type);
                // Inside a PROTO body a field may be bound to the PROTO's own.
                if (!protoBodies.empty() && R(1)) {
                    // A binding numbers the node's field among all its fields, events included,
                    // not among the DEF fields, since an event can be bound as well.
                    const auto ref = R(BitsFor(static_cast<int>(fields.all.size())));
                    const NodeFields& proto = *protoBodies.back();
                    const auto protoRef = R(BitsFor(static_cast<int>(proto.all.size())));
                    if (ref >= fields.all.size() || protoRef >= proto.all.size()) throw ReadFault("IS past the fields");
                    out += (first ? "" : " ") + fields.all[ref].name + " IS " + proto.all[protoRef].name;
                    first = false;
                    continue;
                }
                const auto ref = R(BitsFor(static_cast<int>(fields.def.size())));
                if (ref >= fields.def.size()) throw ReadFault(type + ": fieldRef past the DEF fields");
                field(fields.all[fields.def[ref]]);
            }
        }
        // Has to wait for the end of the body, which supplies the declarations; a Script read
        // without any gets a table of just the three built-in fields.
        if (type == "Script" && defId >= 0)
            reader.defScripts_[static_cast<std::uint32_t>(defId)] =
                std::make_shared<const NodeFields>(ScriptFields(scriptDeclarations.value_or(std::vector<script_test::Declared>{})));
        scriptDeclarations = outerScript;
        if (isQP) {
            auto values = std::make_shared<const BifsReader::QPValues>(qpValues);
            // Takes effect after the node is complete, so its own fields were still read under the
            // one before it.
            reader.qp_ = values;
            if (defId >= 0) reader.defQPs_[static_cast<std::uint32_t>(defId)] = values;
        }
        return out + "}";
    }

    std::string Value(const std::string& type, const FieldSpec* spec) {
        if (type[0] == 'S' || type[0] == 'N') return SFValue(type, spec);
        // This bit is in the stream only when the configuration allows predictive coding; reading
        // it without that would shift everything after it.
        if (reader.config_.predictive && R(1)) throw ReadFault("reader does not read predictive MF fields");
        if (R(1)) throw ReadFault("MF reserved bit set");
        const std::string element = ElementType(type);
        std::string out = "[";
        int count = 0;
        // A QuantizationParameter in a list holds for the rest of it (a local
        // one for the next element only); the list's own one returns after it.
        const auto before = reader.qp_;
        std::shared_ptr<const BifsReader::QPValues> restoreAfterNext;
        bool localPending = false;
        // After a local QuantizationParameter one more element is read under it. For [local, A,
        // B], reading the first sets localPending, A is read with the new values and then the old
        // ones come back, so B sees what was in force before the local one.
        auto one = [&]() {
            const auto inForce = reader.qp_;
            out += (count++ ? ", " : "") + SFValue(element, spec);
            if (localPending) {
                reader.qp_ = restoreAfterNext;
                localPending = false;
            } else if (reader.qp_ != inForce && (*reader.qp_)[0][0] != 0) {
                restoreAfterNext = inForce;
                localPending = true;
            }
        };
        // In the list form a bit before each element says whether to stop, so an empty list is the
        // single bit 1 here; in the count form an empty list can be a width of 0.
        if (R(1)) {
            while (!R(1)) one();
        } else {
            const int bits = static_cast<int>(R(5));
            const auto n = R(bits);
            for (std::uint64_t i = 0; i < n; ++i) one();
        }
        reader.qp_ = before;
        numbers.assign(1, count);
        return out + "]";
    }

    // ---- quantized forms, under the QuantizationParameter in force ----

    double QP(int field, int component = 0) const {
        const std::vector<double>& v = (*reader.qp_)[static_cast<std::size_t>(field)];
        return v[static_cast<std::size_t>(component) < v.size() ? static_cast<std::size_t>(component) : 0];
    }
    // Categories 1 to 8 have four fields each, a flag, two bounds and a bit count, so category 4
    // starts at 1 + 4 * 3 = 13, colorQuant. 9 and 10 share the normal group, 11 and 12 the size
    // group; -1 covers the categories without a flag.
    static int GroupStart(int category) {  // the category's "Quant" field
        if (category >= 1 && category <= 8) return 1 + 4 * (category - 1);
        return category == 9 || category == 10 ? 33 : category == 11 || category == 12 ? 35 : -1;
    }
    bool IsQuantized(const FieldSpec* spec) const {
        if (!spec || !reader.qp_) return false;
        if (spec->category == 13 || spec->category == 14) return true;
        const int start = GroupStart(spec->category);
        return start >= 0 && QP(start) != 0;
    }
    bool Efficient(const FieldSpec* spec) const { return spec && reader.qp_ && QP(39) != 0; }
    // The bit count is the group's fourth field, number 38 for category 12, except that the normal
    // group has just a flag and a count. Category 14 must not come here, as its width depends on
    // the number of points.
    int GroupBits(const FieldSpec* spec) const {
        if (spec->category == 13) return spec->nbBits;
        if (spec->category == 9 || spec->category == 10) return static_cast<int>(QP(34));
        return static_cast<int>(QP(GroupStart(spec->category) + 3));
    }
    // The codes are shown as integers without being scaled back to values, so a test can check the
    // exact quantized numbers.
    std::string Codes(const FieldSpec* spec, int n) {
        const int bits = GroupBits(spec);
        std::string out = "q:";
        for (int i = 0; i < n; ++i) out += (i ? " " : "") + std::to_string(R(bits));
        return out;
    }
    // mantissaLength(4) (0: the value 0), exponentLength(3), mantissaSign(1),
    // the mantissa in mantissaLength - 1 bits (the fraction's bits 22..9),
    // then with an exponent exponentSign(1) and the exponent in
    // exponentLength - 1 bits: the biased exponent is 127 plus or minus
    // 2^(exponentLength - 1) + exponent.
    std::string EfficientFloat() {
        const int mantissaLength = static_cast<int>(R(4));
        float f = 0;
        if (mantissaLength != 0) {
            const int exponentLength = static_cast<int>(R(3));
            const auto sign = static_cast<std::uint32_t>(R(1));
            const auto mantissa = static_cast<std::uint32_t>(R(mantissaLength - 1));
            int biased = 127;
            // Without an exponent the magnitude lies from 1 up to, but not including, 2. For 2.0
            // both lengths are 1 and the exponent has no bits: 127 + 1 = 128. For 0.25 the
            // exponent length is 2 and its sign bit 1: 127 - (2 + 0) = 125.
            if (exponentLength) {
                const int s = R(1) ? -1 : 1;
                biased += s * ((1 << (exponentLength - 1)) + static_cast<int>(R(exponentLength - 1)));
            }
            if (biased < 0 || biased > 254) throw ReadFault("efficient float exponent out of range");
            // The mantissa's lowest bit lands on bit 9 of the word, so 1.5 takes the full 14
            // mantissa bits, 10000000000000, while 1.0 takes none.
            const std::uint32_t word = sign << 31 | static_cast<std::uint32_t>(biased) << 23 | mantissa << 9;
            std::memcpy(&f, &word, 4);
        }
        numbers.push_back(f);
        return "e:" + Float(f);
    }

    // The single type of an MF field's elements (an SF type stays itself).
    static std::string ElementType(const std::string& type) {
        if (type[0] != 'M') return type;
        return type[1] == ':' ? "N" + type.substr(1) : "SF" + type.substr(2);
    }

    std::string SFValue(const std::string& fieldType, const FieldSpec* spec) {
        const std::string type = ElementType(fieldType);
        numbers.clear();
        // Flags and times have no short form. Quantized returns false without having read a bit
        // when it does not handle the type, so the raw branches below start at the same place. The
        // test for S keeps node types out of the efficient case.
        if (type != "SFBool" && type != "SFTime" && (IsQuantized(spec) || (Efficient(spec) && type[0] == 'S')))
            if (std::string coded; Quantized(type, spec, coded)) return coded;
        if (type.rfind("N:", 0) == 0) return Node(type.substr(2));
        if (type == "SFBool") {
            numbers.push_back(static_cast<double>(R(1)));
            return numbers[0] ? "TRUE" : "FALSE";
        }
        if (type == "SFInt32") {
            numbers.push_back(static_cast<std::int32_t>(R(32)));
            return std::to_string(static_cast<std::int32_t>(numbers[0]));
        }
        if (type == "SFFloat") {
            numbers.push_back(F());
            return Float(static_cast<float>(numbers[0]));
        }
        if (type == "SFTime") {
            const std::uint64_t bits = R(64);
            double d;
            std::memcpy(&d, &bits, 8);
            char text[32];
            std::snprintf(text, sizeof text, "%g", d);
            return text;
        }
        int components = type == "SFVec2f" ? 2 : type == "SFVec3f" || type == "SFColor" ? 3 : type == "SFRotation" ? 4 : 0;
        if (components) {
            std::string out;
            for (int i = 0; i < components; ++i) {
                numbers.push_back(F());
                out += (i ? " " : "") + Float(static_cast<float>(numbers.back()));
            }
            return out;
        }
        if (type == "SFString") return "\"" + String() + "\"";
        if (type == "SFURL") return R(1) ? "OD:" + std::to_string(R(10)) : "\"" + String() + "\"";
        if (type == "SFImage") {
            // Two bits hold the component count less one, and a pixel takes one byte per
            // component: with three components a pixel is 24 bits, printed as six hex digits.
            const auto w = R(12), h = R(12);
            const int n = static_cast<int>(R(2)) + 1;
            std::string out = std::to_string(w) + " " + std::to_string(h) + " " + std::to_string(n);
            for (std::uint64_t p = 0; p < w * h; ++p) {
                char text[16];
                std::snprintf(text, sizeof text, " 0x%0*llX", 2 * n, static_cast<unsigned long long>(R(8 * n)));
                out += text;
            }
            return out;
        }
        if (type == "SFScript") return "{" + ScriptValue() + "}";
        if (type == "SFCommandBuffer") {
            // The buffer is a string whose bytes are a command frame. It is read by a second walk
            // with its own position and PROTO bodies but the same reader, so DEFs are shared both
            // ways. An empty buffer is answered first because a frame needs at least one command.
            const std::string body = String();
            if (body.empty()) return "{}";
            const std::vector<std::uint8_t> inner(body.begin(), body.end());
            BifsReaderWalk nested{reader, inner};
            std::string frame = nested.CommandFrame();
            nested.CheckPadding();
            return "{" + frame + "}";
        }
        throw ReadFault("reader has no field type " + type);
    }

    // An SFScript, read by the Script reader; its initial values come back
    // here, node values as nodes of any type.
    std::string ScriptValue() {
        script_test::ScriptContext context;
        context.value = [this](const std::string& type) { return Value(TableType(type), nullptr); };
        context.inProto = !protoBodies.empty();
        if (context.inProto)
            for (const FieldSpec& f : protoBodies.back()->all) context.protoFields.push_back(f.name);
        // The Script reader gets its bits one at a time from R, and its context calls back into
        // Value for initial values, so both move the same pos and no position has to be handed
        // over.
        script_test::ProgramReader script([this] { return static_cast<unsigned>(R(1)); }, std::move(context));
        try {
            std::string text = script.ReadScript();
            if (!scriptDeclarations) scriptDeclarations = script.Declarations();
            return text;
        } catch (const ReadFault&) {
            // A fault raised in a callback is already complete; without this clause the next one
            // would add the Script prefix to it.
            throw;
        } catch (const std::exception& e) {
            throw ReadFault(std::string("Script: ") + e.what());
        }
    }

    // The quantized or efficient form of a single value; false for a type the
    // form leaves raw (integers without bounds).
    bool Quantized(const std::string& type, const FieldSpec* spec, std::string& out) {
        // Called when a quantizer or the efficient form applies, so quantized being false further
        // down means the efficient form. The paths that return false must not have read a bit.
        const bool quantized = IsQuantized(spec);
        const int components = type == "SFVec2f" ? 2 : type == "SFVec3f" || type == "SFColor" ? 3
                               : type == "SFRotation" ? 4 : type == "SFFloat" ? 1 : 0;
        // Integers change only in the categories that code them: an index is
        // its value minus the minimum -1 in ceil(log2(coordinates + 1))
        // bits, a category-13 value its value minus the field's minimum in
        // the field's bits.
        if (type == "SFInt32") {
            if (quantized && spec->category == 3) {
                out = "q:" + std::to_string(R(GroupBits(spec)));
            } else if (quantized && spec->category == 14) {
                // Eight points plus the value -1 make nine codes, ceil(log2(9)) = 4 bits; code 0
                // then reads as -1 and code 5 as index 4.
                const int bits = static_cast<int>(std::ceil(std::log2(coordCount + 1.0)));
                out = "i:" + std::to_string(static_cast<long long>(R(bits)) - 1);
            } else if (quantized && spec->category == 13) {
                // scrollMode, with minimum -1 in 2 bits, reads code 2 as 1. The value is kept in
                // numbers because a QuantizationParameter's own bit counts are category 13 and
                // arrive here when another one is in force.
                const long long v = static_cast<long long>(R(spec->nbBits)) + static_cast<long long>(spec->min);
                numbers.push_back(static_cast<double>(v));
                out = "b:" + std::to_string(v);
            } else {
                return false;
            }
            return true;
        }
        if (components == 0) return false;
        if (!quantized) {
            for (int i = 0; i < components; ++i) out += (i ? " " : "") + EfficientFloat();
            return true;
        }
        if (type == "SFRotation") {
            // Three codes follow the 2-bit field, in the width set for normals: with 8 bits a
            // rotation takes 2 + 3 * 8 = 26 bits.
            const int bits = static_cast<int>(QP(34));
            out = "r:" + std::to_string(R(2));
            for (int i = 0; i < 3; ++i) out += " " + std::to_string(R(bits));
            return true;
        }
        if (spec->category == 9) {
            // One code fewer than a rotation and one more bit in front: 1 + 2 + 2 * 8 = 19 bits at
            // a width of 8.
            const int bits = static_cast<int>(QP(34));
            out = "n:" + std::to_string(R(1));
            out += " " + std::to_string(R(2));
            for (int i = 0; i < 2; ++i) out += " " + std::to_string(R(bits));
            return true;
        }
        out = Codes(spec, components);
        return true;
    }

    // An access unit's padded commands are followed by exactly one zero byte.
    void CheckTerminator() {
        // Commands of 13 bits need three zero bits and a zero byte, three bytes in all; commands
        // that end on a byte boundary get the zero byte without padding.
        while (pos % 8 != 0)
            if (R(1)) throw ReadFault("padding bits not zero");
        if (bytes.size() * 8 - pos != 8) throw ReadFault("the unit does not end in one zero byte after its commands");
        if (R(8)) throw ReadFault("the unit's last byte is not zero");
    }

    // A command buffer has its length from the string around it and no closing byte, so at most 7
    // zero bits may remain.
    void CheckPadding() {
        const std::size_t total = bytes.size() * 8;
        if (total - pos >= 8) throw ReadFault(std::to_string(total - pos) + " bits left after the frame");
        while (pos < total)
            if (R(1)) throw ReadFault("padding bits not zero");
    }
};

// Each unit starts at bit 0 with a new walk. What the commands defined before a fault stays in the
// reader, so units read after an ERROR result build on a partly applied one.
std::string BifsReader::ReadAccessUnit(const std::vector<std::uint8_t>& unit) {
    BifsReaderWalk walk{*this, unit};
    try {
        std::string text = walk.CommandFrame();
        walk.CheckTerminator();
        return text;
    } catch (const ReadFault& fault) {
        return std::string("ERROR: ") + fault.what();
    }
}

// Bytes 0x0A and 0xFF give 0a ff; text has room for two digits and the closing zero.
std::string HexBytes(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    char text[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(text, sizeof text, "%02x", bytes[i]);
        out += (i ? " " : "") + std::string(text);
    }
    return out;
}

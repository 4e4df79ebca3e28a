/*
 * Supplies the field rows and node entries for codes 118 and 119, in the same form as the other
 * node sets. Both nodes carry a url field and use the Url base.
 */
#include "bifs/nodes/NodeTables.h"

namespace {

using enum FieldClass;
using enum FieldKind;
using enum NodeBase;

// The default mediaStopTime is FLT_MAX written out as text, a finite number and not an infinity.
constexpr FieldEntry kMediaControl[] = {
    {"url", MFURL, exposedField, "", Q(0), 0, kNoBounds},
    {"mediaStartTime", SFTime, exposedField, "-1", Q(0), 0, kNoBounds},
    {"mediaStopTime", SFTime, exposedField, "3.4028234663852886e38", Q(0), 0, kNoBounds},
    {"mediaSpeed", SFFloat, exposedField, "1", Q(0), 0, kNoBounds},
    {"loop", SFBool, exposedField, "FALSE", Q(0), 0, kNoBounds},
    {"preRoll", SFBool, exposedField, "TRUE", Q(0), 0, kNoBounds},
    {"mute", SFBool, exposedField, "FALSE", Q(0), 0, kNoBounds},
    {"enabled", SFBool, exposedField, "TRUE", Q(0), 0, kNoBounds},
    {"isPreRolled", SFBool, eventOut, "FALSE", Q(0), 0, kNoBounds},
};

// Apart from url, every row is an eventOut.
constexpr FieldEntry kMediaSensor[] = {
    {"url", MFURL, exposedField, "", Q(0), 0, kNoBounds},
    {"mediaCurrentTime", SFTime, eventOut, "0", Q(0), 0, kNoBounds},
    {"streamObjectStartTime", SFTime, eventOut, "0", Q(0), 0, kNoBounds},
    {"mediaDuration", SFTime, eventOut, "0", Q(0), 0, kNoBounds},
    {"isActive", SFBool, eventOut, "FALSE", Q(0), 0, kNoBounds},
    {"info", MFString, eventOut, "", Q(0), 0, kNoBounds},
};

// Codes 115 to 117 (InputSensor, MatteTexture, MediaBuffer) keep their places
// in the set but are not built.
constexpr NodeEntry kNodeSet4[] = {
    {"MediaControl", 118, Url, kMediaControl},
    {"MediaSensor", 119, Url, kMediaSensor},
};

}  // namespace

// Code 118 sits at position 0, so find an entry by its code, not by its offset from 115.
std::span<const NodeEntry> NodeSet4() { return kNodeSet4; }

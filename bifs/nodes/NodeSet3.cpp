/*
 * Supplies the constant rows for node codes 112 to 114, one table of fields per node, gathered
 * into a set that the function at the end hands out as a read-only span. No row carries a field
 * id. Ids and counts are derived from the rows at registration, so adding, dropping or moving a
 * row changes what a coder reads.
 */
#include "bifs/nodes/NodeTables.h"

namespace {

using enum FieldClass;
using enum FieldKind;
using enum NodeBase;

// Quantisation and animation are set separately: speed has category 0 but animation category 7.
// The category 13 widths must cover their bounds: stretchMode runs 0 to 2 and needs 2 bits,
// shrinkMode 0 to 1 and needs 1.
constexpr FieldEntry kTemporalTransform[] = {
    {"addChildren", Children3DMFNode, eventIn, "", Q(0), 0, kNoBounds},
    {"removeChildren", Children3DMFNode, eventIn, "", Q(0), 0, kNoBounds},
    {"children", Children3DMFNode, exposedField, "", kChildren, 255, kNoBounds},
    {"url", MFURL, exposedField, "", Q(0), 0, kNoBounds},
    {"startTime", SFTime, exposedField, "-1", Q(0), 0, kNoBounds},
    {"optimalDuration", SFTime, exposedField, "-1", Q(0), 0, kNoBounds},
    {"active", SFBool, exposedField, "FALSE", Q(0), 0, kNoBounds},
    {"speed", SFFloat, exposedField, "1", Q(0), 7, In(-FLT_MAX, FLT_MAX)},
    {"scalability", SFVec2f, exposedField, "1 1", Q(12), 12, In(-1, FLT_MAX)},
    {"stretchMode", MFInt32, exposedField, "[0]", Q13(2), 0, In(0, 2)},
    {"shrinkMode", MFInt32, exposedField, "[0]", Q13(1), 0, In(0, 1)},
    {"maxDelay", SFTime, exposedField, "0", Q(0), 0, kNoBounds},
    {"actualDuration", SFTime, eventOut, "0", Q(0), 0, kNoBounds},
};

// Only priority is quantised here, and its animation category stays 0.
constexpr FieldEntry kTemporalGroup[] = {
    {"addChildren", TemporalMFNode, eventIn, "", Q(0), 0, kNoBounds},
    {"removeChildren", TemporalMFNode, eventIn, "", Q(0), 0, kNoBounds},
    {"children", TemporalMFNode, exposedField, "", kChildren, 255, kNoBounds},
    {"costart", SFBool, field, "TRUE", Q(0), 0, kNoBounds},
    {"coend", SFBool, field, "FALSE", Q(0), 0, kNoBounds},
    {"meet", SFBool, field, "FALSE", Q(0), 0, kNoBounds},
    {"priority", MFFloat, exposedField, "", Q(3), 0, In(0, FLT_MAX)},
    {"isActive", SFBool, eventOut, "FALSE", Q(0), 0, kNoBounds},
    {"activeChild", SFInt32, eventOut, "0", Q(0), 0, kNoBounds},
};

constexpr FieldEntry kServerCommand[] = {
    {"trigger", SFBool, eventIn, "FALSE", Q(0), 0, kNoBounds},
    {"enable", SFBool, exposedField, "FALSE", Q(0), 0, kNoBounds},
    {"url", MFURL, exposedField, "", Q(0), 0, kNoBounds},
    {"command", SFString, exposedField, "", Q(0), 0, kNoBounds},
};

constexpr NodeEntry kNodeSet3[] = {
    {"TemporalTransform", 112, Url, kTemporalTransform},
    {"TemporalGroup", 113, Plain, kTemporalGroup},
    {"ServerCommand", 114, Url, kServerCommand},
};

}  // namespace

// The span points at a table with static storage, so it stays valid after the call.
std::span<const NodeEntry> NodeSet3() { return kNodeSet3; }

// The catalogue's source data: one row per field as the node tables give it.
// Everything a coder reads of a node class (ids, counts, widths, children
// offset, default value objects) is derived from these rows when the
// catalogue is registered; nothing derived is typed here.
#pragma once

#include "bifs/FieldClass.h"

#include <cfloat>
#include <cstdint>
#include <span>

enum class FieldKind : std::uint8_t { exposedField, field, eventIn, eventOut };

// The base class a node's instance is built on.
enum class NodeBase : std::uint8_t { Plain, Url, Top };

struct QuantEntry {
    std::uint8_t category = 0;  // 0 none, 1 to 14; 255 marks the children field
    std::uint8_t nbBits = 255;  // category 13 only
};

struct BoundsEntry {
    bool has = false;
    float minValue = -FLT_MAX;
    float maxValue = FLT_MAX;
};

struct FieldEntry {
    const char* name = nullptr;
    FieldClass valueClass = FieldClass::SFBool;
    FieldKind kind = FieldKind::field;
    // The default as the scene text writes it ("" leaves the class's zero
    // state); read once, locale-free, when the catalogue is registered.
    const char* defaultText = "";
    QuantEntry quant;
    std::uint8_t animCategory = 0;  // 0 none, 1 to 12; 255 for the children field
    BoundsEntry bounds;
};

struct NodeEntry {
    const char* name;
    std::int32_t code;
    NodeBase base;
    std::span<const FieldEntry> fields;
};

// Row helpers of the tables.
constexpr QuantEntry Q(std::uint8_t category) { return {category, 255}; }
constexpr QuantEntry Q13(std::uint8_t nbBits) { return {13, nbBits}; }
inline constexpr QuantEntry kChildren{255, 255};
inline constexpr BoundsEntry kNoBounds{};
constexpr BoundsEntry In(float minValue, float maxValue) { return {true, minValue, maxValue}; }

// The node sets in code order: codes 0 to 99, 100 to 111, 112 to 114, and of
// 115 to 119 the built ones.
std::span<const NodeEntry> NodeSet1();
std::span<const NodeEntry> NodeSet2();
std::span<const NodeEntry> NodeSet3();
std::span<const NodeEntry> NodeSet4();

// The scene commands at the current token (the keyword): insertion,
// deletion, replacement of nodes, field values, indexed values and ROUTEs,
// the append form, and the scene body of a scene replacement.
#pragma once

#include <cstdint>

#include "FrameworkAPI/Status.h"

class BifsNode;
class BifsStreamEncoder;
struct FieldDefinition;

Status EncodeInsert(BifsStreamEncoder& encoder);
Status EncodeAppend(BifsStreamEncoder& encoder);
Status EncodeDelete(BifsStreamEncoder& encoder);
Status EncodeReplace(BifsStreamEncoder& encoder);
// Reserved bits, names flag, PROTOs, the top node and its ROUTEs.
Status EncodeSceneBody(BifsStreamEncoder& encoder);
// A ROUTE name as its 10-bit id. defining (a ROUTE's DEF) enters a new name
// and adds the name bytes when the encoder codes names; otherwise a name that
// no ROUTE defined is an error.
Status EncodeRouteId(BifsStreamEncoder& encoder, bool defining);
// "." field ["[" index "]"]: the field's record and the index (-1 when none,
// and never read with end set); null when there is no such field.
const FieldDefinition* ParseFieldTarget(BifsNode& node, bool end, std::int32_t* index);

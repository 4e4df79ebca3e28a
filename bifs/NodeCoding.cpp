// Node coding: the SFNode value syntax (USE, DEF, node type), node bodies of
// field values, and the field references of ROUTEs and commands.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "bifs/BifsNode.h"
#include "bifs/BifsStreamEncoder.h"
#include "bifs/CompilerHooks.h"
#include "bifs/NodeDataTypes.h"
#include "bifs/ProtoDeclaration.h"
#include "bifs/Quantizer.h"
#include "bifs/SceneLexer.h"

namespace {

constexpr std::int32_t kIdBits = SceneLexer::kIdBits;
// The node ID with every bit set is the empty node (NULL), never a DEF'd one.
constexpr std::int32_t kNullNodeId = (1 << kIdBits) - 1;
constexpr std::int32_t kCoordinateCode = 23;
constexpr std::int32_t kCoordinate2DCode = 24;
// Nodes whose field values index a coordinate list.
constexpr std::int32_t kIndexedNodeCodes[] = {27, 47, 48, 49, 50, 70, 71};

bool IndexesCoordinates(std::int32_t code) {
    for (const std::int32_t c : kIndexedNodeCodes)
        if (c == code) return true;
    return false;
}

// A node field and the interface field it is bound to (IS) hold values of
// one type; a URL field takes a string one, the interface's nearest type.
FieldTypeCode BoundType(FieldTypeCode code) {
    return code == kSFURL ? kSFString : code == kMFURL ? kMFString : code;
}
bool SameValueType(const FieldValue* field, const FieldValue* bound) {
    return field && bound && BoundType(field->TypeCode()) == BoundType(bound->TypeCode());
}

Status SyntaxError(const char* message) {
    TheSceneLexer().Error(message);
    return status::kCommandSyntax;
}

// "nodeType": the index within the node's set, after a 0 in the width of each
// set before it; a PROTO escapes from set 1 and takes value 1 of set 2.
Status PutNodeType(BifsStreamEncoder& encoder, NodeDataType type, std::int32_t index, std::int32_t protoIndex) {
    std::int32_t set = 1;
    if (protoIndex >= 0) {
        set = 2;
    } else {
        while (set < kNodeSetCount && index > GetNodeCountInSet(type, set)) index -= GetNodeCountInSet(type, set++);
        // A node refused by the type (index -1, reported already) writes 0.
        if (set == 1) return encoder.PutBits(static_cast<std::uint32_t>(std::max(index, 0)), NodeTypeBits(type), "nodeType");
    }
    Status s = encoder.PutBits(0, NodeTypeBits(type), "nodeType");
    encoder.MarkVersion2();
    for (std::int32_t escaped = 2; escaped < set && Succeeded(s); ++escaped)
        s = encoder.PutBits(0, NodeTypeBits(type, escaped), "nodeTypeEscape");
    if (Failed(s)) return s;
    if (protoIndex >= 0) {
        s = encoder.PutBits(1, NodeTypeBits(type, 2), "nodeTypeV2");
        return Failed(s) ? s : encoder.PutBits(static_cast<std::uint32_t>(protoIndex), kIdBits, "PROTOnodeType");
    }
    // Set 2 counts its members from 2: its value 1 is the PROTO.
    return encoder.PutBits(static_cast<std::uint32_t>(set == 2 ? index + 1 : index), NodeTypeBits(type, set), "nodeType");
}

// USE name: the DEF'd node's ID; it may bring a QuantizationParameter node or
// a coordinate count with it.
bool EncodeUse(BifsStreamEncoder& encoder, NodeDataType type) {
    SceneLexer& lexer = TheSceneLexer();
    if (Failed(encoder.PutBits(1, 1, "isReused"))) return false;
    lexer.NextToken();
    if (lexer.token != kTokenIdentifier) {
        lexer.Error("Unexpected symbol");
        lexer.NextToken();
        return false;
    }
    const std::int32_t id = lexer.FindDefName();
    if (id < 0) {
        lexer.Error("Name not found");
    } else {
        if (Failed(encoder.PutBits(static_cast<std::uint32_t>(id), kIdBits, "nodeID"))) return false;
        const DefNameEntry& entry = lexer.DefEntry(id);
        // A reused node must fit the field as a new one would: a decoder takes
        // it as a node of the field's type. The entry's code is the catalogue
        // code even where the entry leads to a Script instance; PROTO entries
        // carry none to check.
        if (entry.code >= 0 && entry.node && !NodeDataTypeContainsCode(type, entry.code)) {
            lexer.Error("Unexpected node type");
            lexer.NextToken();
            return false;
        }
        if (entry.code == kQuantizationParameterCode && entry.node) encoder.SetCurrentQuantizationParameter(entry.node);
        if (encoder.CoordCapturePending()) {
            encoder.UseMappedCoordCount(id);
            std::printf("[QP14] Getting length from keyID=%d\n", id);
        }
    }
    lexer.NextToken();
    return true;
}

// NULL, the empty node, where a node value stands (a PROTO may not take the name).
bool IsNullNode(const SceneLexer& lexer) {
    return lexer.token == kTokenIdentifier && std::strcmp(lexer.TokenText(), "NULL") == 0 && lexer.FindProtoName() < 0;
}

// A decoder reads the empty node as a reused node whose ID has every bit set.
bool EncodeNull(BifsStreamEncoder& encoder) {
    if (Failed(encoder.PutBits(1, 1, "isReused")) ||
        Failed(encoder.PutBits(kNullNodeId, kIdBits, "nodeID")))
        return false;
    TheSceneLexer().NextToken();
    return true;
}

struct DefName {
    bool given = false;
    std::int32_t id = -1;
    TextString name;
};

DefName ReadDefName() {
    SceneLexer& lexer = TheSceneLexer();
    DefName def;
    if (lexer.token != kTokenDEF) return def;
    def.given = true;
    lexer.NextToken();
    if (lexer.token != kTokenIdentifier) {
        lexer.Error("Unexpected symbol");
        return def;
    }
    def.name = lexer.Text();
    if (lexer.FindDefName() >= 0) {
        lexer.Error("Name already defined");
    } else {
        const std::int64_t errors = lexer.ErrorCount();
        def.id = lexer.DefineName();
        // -1 without a report of its own: the explicit id_<n> is taken.
        if (def.id < 0 && lexer.ErrorCount() == errors) lexer.Error("Name already defined");
        if (def.id == kNullNodeId) {
            lexer.Error("Too many DEF names: the last node ID stands for NULL");
            def.id = -1;
        }
    }
    lexer.NextToken();
    return def;
}

}  // namespace

bool SFNode::Encode(BifsStreamEncoder& encoder, Quantizer*) {
    SceneLexer& lexer = TheSceneLexer();
    if (lexer.token == kTokenUSE) return EncodeUse(encoder, dataType_);
    if (IsNullNode(lexer)) return EncodeNull(encoder);
    const SceneLexer::NestingLevel level(lexer);  // nodes in nodes recurse
    const DefName def = ReadDefName();

    std::int32_t index = 0;
    std::shared_ptr<ProtoDeclaration> proto;
    const std::int32_t protoIndex = lexer.FindProtoName(&proto);
    const bool identifier = lexer.token == kTokenIdentifier;
    NodePtr node = protoIndex >= 0 ? NodePtr(proto) : CreateByName(dataType_, lexer.TokenText(), &index);
    if (!node) {
        lexer.Error(identifier ? "Unrecognized node name" : "Unexpected symbol");
        lexer.NextToken();
        return false;
    }
    if (node->GetNodeCode() == kScriptNodeCode && !GetScriptNodeRegistration())
        encoder.Fail(status::kNotImplemented, "Script nodes are not supported");
    if (index == -1) {
        lexer.Error("Unexpected node type");
        lexer.NextToken();
    } else if (index == -2) {
        index = 1;
        if (lexer.token != kTokenOpenBrace) {
            lexer.Error("Unexpected symbol");
            lexer.NextToken();
        }
    } else {
        lexer.NextToken();
    }

    if (Failed(encoder.PutBits(0, 1, "isReused")) || Failed(PutNodeType(encoder, dataType_, index, protoIndex)) ||
        Failed(encoder.PutBits(def.given ? 1 : 0, 1, "isUpdateable")))
        return false;
    if (def.given) {
        if (Failed(encoder.PutBits(static_cast<std::uint32_t>(def.id), kIdBits, "nodeID"))) return false;
        if (encoder.CodesNames() && Failed(encoder.EncodeNameBytes(def.name.c_str()))) return false;
        if (def.id >= 0) {
            DefNameEntry& entry = lexer.DefEntry(def.id);
            entry.code = node->GetNodeCode();
            entry.node = node;
            node->nodeID = def.id;
            node->defName = def.name;
        }
    }
    const std::int32_t code = node->GetNodeCode();
    const bool indexed = IndexesCoordinates(code);
    if (indexed) encoder.SetCoordCountValid();
    const bool ok = node->EncodeBody(encoder);

    if (code == kQuantizationParameterCode) encoder.SetCurrentQuantizationParameter(node);
    if ((code == kCoordinateCode || code == kCoordinate2DCode) && def.id >= 0 && encoder.CoordCountValid())
        encoder.MapCoordCount(def.id, encoder.GetCoordCount());
    if (indexed) encoder.ResetCoordCount();
    if (index == -1) return false;
    // PROTO and Script instances (negative codes) live in the lexer's tables;
    // a field that held one could hold the declaration holding the field.
    if (code >= 0) SetNode(std::move(node));
    return ok;
}

bool MFNode::EncodeElement(BifsStreamEncoder& encoder, Quantizer* quantizer) {
    SFNode element(dataType_);
    if (!element.Encode(encoder, quantizer)) return false;
    // Only a DEF'd node can be named again (USE, ROUTEs, commands), and the
    // DEF table keeps it; any other coded node is released here, so a scene
    // never holds more than its open nodes and its DEF'd ones. The list keeps
    // its place (null, as for a USE). SFNode::Encode keeps no PROTO or Script
    // instance.
    NodePtr node = element.TakeNode();
    AppendNode(node && node->nodeID >= 0 ? std::move(node) : nullptr);
    return true;
}

bool BifsNode::EncodeBody(BifsStreamEncoder& encoder) {
    SceneLexer& lexer = TheSceneLexer();
    if (Failed(encoder.PutBits(0, 1, "maskAccess"))) return false;
    bool failed = false;
    if (lexer.token == kTokenOpenBrace) {
        lexer.NextToken();
        while (lexer.token != kTokenCloseBrace) {
            if (lexer.token == kTokenEnd) throw ExceptionEndOfFile("end of text inside a node", lexer.TokenLine());
            const std::int64_t before = lexer.TokenPosition();
            if (Failed(EncodeField(encoder))) {
                failed = true;
                break;
            }
            BifsStreamEncoder::SkipIfStuck(before);
        }
        lexer.NextToken();
    }
    if (failed) return false;
    return Succeeded(encoder.PutBits(1, 1, "endFlag"));
}

Status BifsNode::EncodeField(BifsStreamEncoder& encoder) {
    SceneLexer& lexer = TheSceneLexer();
    Status s = encoder.PutBits(0, 1, "endFlag");
    if (Failed(s)) return s;
    if (lexer.token != kTokenIdentifier) return SyntaxError("Unexpected symbol");
    if (std::strcmp(lexer.TokenText(), "coord") == 0) encoder.ArmCoordCapture();
    std::int32_t fieldIndex = -1;
    const FieldDefinition* field = FindFieldDefinition(lexer.TokenText(), &fieldIndex);
    if (!field) {
        lexer.Error("Unrecognized field name");
        lexer.NextToken();
        return status::kCommandSyntax;
    }
    const FieldCodingInfo& info = GetFieldCodingInfo();
    if (BifsNode* proto = encoder.CurrentProto()) {
        lexer.NextToken();
        const bool ised = lexer.token == kTokenIS;
        s = encoder.PutBits(ised ? 1 : 0, 1, "isedField");
        if (Failed(s)) return s;
        if (ised) {
            s = encoder.PutBits(static_cast<std::uint32_t>(fieldIndex), info.bitsAll, "fieldRef");
            if (Failed(s)) return s;
            lexer.NextToken();
            if (lexer.token != kTokenIdentifier) return SyntaxError("Unexpected symbol");
            std::int32_t protoIndex = -1;
            const FieldDefinition* protoField = proto->FindFieldDefinition(lexer.TokenText(), &protoIndex);
            if (!protoField) return SyntaxError("Unrecognized field name");
            // A mismatch is reported and the binding read on: the rest of the node stays in step.
            if (!SameValueType(GetFieldStorage(*field), proto->GetFieldStorage(*protoField)))
                lexer.Error((std::string("Field ") + field->name + " cannot be bound to " + lexer.TokenText() +
                             ", a field of another type")
                                .c_str());
            s = encoder.PutBits(static_cast<std::uint32_t>(protoIndex), proto->GetFieldCodingInfo().bitsAll, "protoField");
            lexer.NextToken();
            return Failed(s) ? s : status::kOk;
        }
        if (field->defId < 0) return SyntaxError("Not a 'def' field");
    } else {
        if (field->defId < 0) return SyntaxError("Not a 'def' field");
        lexer.NextToken();
    }
    s = encoder.PutBits(static_cast<std::uint32_t>(field->defId), info.bitsDEF, "fieldRef");
    if (Failed(s)) return s;
    EncodeFieldValue(encoder, field);
    return status::kOk;
}

namespace {

Quantizer MakeQuantizer(const FieldDefinition& field, BifsStreamEncoder& encoder, bool withNode) {
    Quantizer q;
    q.minimum = &field.minValue[0];
    q.maximum = &field.maxValue[0];
    q.hasBounds = field.hasBounds;
    q.category = field.quantCategory == 255 ? -1 : field.quantCategory;
    q.nbBits = field.nbBits;
    if (withNode) q.qpNode = encoder.CurrentQuantizationParameter();
    if (q.category == 14) {
        // Index bits follow from the coordinate count of the node in coding;
        // without one the field has no valid width (refused where a value is coded).
        q.nbBits = -1;
        if (encoder.HasCoordCount() && encoder.GetCoordCount() > 0) {
            q.indexCount = encoder.GetCoordCount();
            q.nbBits = static_cast<std::int32_t>(std::ceil(std::log(q.indexCount + 1.0) / std::log(2.0)));
        }
    }
    return q;
}

}  // namespace

bool BifsNode::EncodeFieldValue(BifsStreamEncoder& encoder, const FieldDefinition* field) {
    if (!field) return false;
    FieldValue* value = GetFieldStorage(*field);
    if (!value) return false;
    Quantizer q = MakeQuantizer(*field, encoder, true);
    return value->Encode(encoder, &q);
}

bool BifsNode::EncodeFieldElement(BifsStreamEncoder& encoder, const FieldDefinition* field) {
    if (!field) return false;
    FieldValue* value = GetFieldStorage(*field);
    if (!value) return false;
    Quantizer q = MakeQuantizer(*field, encoder, false);
    return value->EncodeElement(encoder, &q);
}

Status BifsNode::EncodeFieldReference(BifsStreamEncoder& encoder, bool in) {
    SceneLexer& lexer = TheSceneLexer();
    Status s = encoder.PutBits(static_cast<std::uint32_t>(nodeID), kIdBits, "NodeID");
    if (Failed(s)) return s;
    if (lexer.token != kTokenPeriod) return SyntaxError(". expected");
    lexer.NextToken();
    if (lexer.token != kTokenIdentifier) return SyntaxError("Unexpected symbol");
    const FieldDefinition* field = FindFieldDefinition(lexer.TokenText());
    if (!field) return SyntaxError("Unrecognized field name");
    const FieldCodingInfo& info = GetFieldCodingInfo();
    if (in) {
        if (field->inId < 0) return SyntaxError("Not an 'in' field");
        s = encoder.PutBits(static_cast<std::uint32_t>(field->inId), info.bitsIN, "inFieldRefernce");
    } else {
        if (field->outId < 0) return SyntaxError("Not an 'out' field");
        s = encoder.PutBits(static_cast<std::uint32_t>(field->outId), info.bitsOUT, "outFieldReference");
    }
    lexer.NextToken();
    return s;
}

/*
 * Translates scene commands from text straight into bits, with no tree of the command in between.
 * An entry point for a command starts with its keyword as the current token, steps past it, then
 * alternates between reading tokens and writing codes, ids, positions and values. The lexer is one
 * shared object and its current token is the parse state, so the order of NextToken and PutBits
 * calls is both the grammar and the bit layout. Messages collect in the lexer while a Status
 * travels up to the caller. Some faults are reported and parsing still goes on, so a good Status
 * does not prove that the error list is empty.
 */
#include "bifs/SceneCommands.h"

#include <string>

#include "bifs/BifsNode.h"
#include "bifs/BifsStreamEncoder.h"
#include "bifs/NodeDataTypes.h"
#include "bifs/ProtoDeclaration.h"
#include "bifs/SceneLexer.h"

namespace {

constexpr std::int32_t kIdBits = SceneLexer::kIdBits;

// Lets a caller report and leave in one statement. The lexer stamps the message with the line of
// the current token, so call this before moving on.
Status SyntaxError(const char* message) {
    TheSceneLexer().Error(message);
    return status::kCommandSyntax;
}

Status PutNodeId(BifsStreamEncoder& encoder, const BifsNode& node) {
    return encoder.PutBits(static_cast<std::uint32_t>(node.nodeID), kIdBits, "NodeID");
}

// The id's width comes from the node, not from a constant. A negative inId marks a field that
// cannot be a target; cast to unsigned it would become a huge value.
Status PutInFieldId(BifsStreamEncoder& encoder, BifsNode& node, const FieldDefinition& field) {
    if (field.inId < 0) return SyntaxError("Not an 'in' field");
    return encoder.PutBits(static_cast<std::uint32_t>(field.inId), node.GetFieldCodingInfo().bitsIN, "fieldID");
}

// Position codes: 0 an index > 0 (then the index), 2 the first element, 3 the end.
Status PutPosition(BifsStreamEncoder& encoder, const char* name, bool end, std::int32_t index, std::int32_t bits) {
    // The end is tested first because index is still -1 in that case. Without end, callers must
    // have ruled out a negative index.
    if (end) return encoder.PutBits(3, 2, name);
    if (index == 0) return encoder.PutBits(2, 2, name);
    // With 8 bits, 255 is the highest index that fits and 256 is refused. Index 5 is written as
    // code 0 in 2 bits, then 5 in 8 bits.
    if (index >= (1 << bits)) return SyntaxError("Position does not fit its field");
    const Status s = encoder.PutBits(0, 2, name);
    return Failed(s) ? s : encoder.PutBits(static_cast<std::uint32_t>(index), bits, "position");
}

// INSERT AT / APPEND TO: node "." field ["[" i "]"] value.
Status EncodeInsertAt(BifsStreamEncoder& encoder, bool end) {
    NodePtr node = encoder.ResolveNodeReference();
    if (!node) return status::kCommandSyntax;
    std::int32_t index = -1;
    const FieldDefinition* field = ParseFieldTarget(*node, end, &index);
    if (!field) return status::kCommandSyntax;
    // Covers a missing bracket as well as an index that ParseFieldTarget has already reported as
    // bad, since both leave a negative value.
    if (!end && index < 0) return SyntaxError("[ exptected");
    Status s;
    // Insertion into a children field has its own short form: no field id is written, and the
    // position takes 8 bits instead of 16.
    if (field->isChildren) {
        s = encoder.PutBits(0, 2, "NodeInsertion");
        if (Succeeded(s)) s = PutNodeId(encoder, *node);
        if (Succeeded(s)) s = PutPosition(encoder, "insertionPosition", end, index, 8);
        if (Failed(s)) return s;
        // A decoder reads the inserted node in the children field's own node
        // data type, as every node inside a field value; that type also
        // decides what the field accepts (PROTO instances escape to their id).
        const auto* list = dynamic_cast<const MFNode*>(node->GetFieldStorage(*field));
        SFNode value(list ? list->DataType() : NodeDataType::AllNodes);
        return value.Encode(encoder, nullptr) ? status::kOk : status::kCommandSyntax;
    }
    // Tested ahead of PutInFieldId's own check so that the kind and node id are not written for a
    // field that cannot be coded.
    if (field->inId < 0) return SyntaxError("Not an 'in' field");
    s = encoder.PutBits(2, 2, "IndexedValueInsertion");
    if (Succeeded(s)) s = PutNodeId(encoder, *node);
    if (Succeeded(s)) s = PutInFieldId(encoder, *node, *field);
    if (Succeeded(s)) s = PutPosition(encoder, "insertionPosition", end, index, 16);
    if (Failed(s)) return s;
    return node->EncodeFieldElement(encoder, field) ? status::kOk : status::kCommandSyntax;
}

// The route of a REPLACE ROUTE: node.field TO node.field.
Status EncodeRouteBody(BifsStreamEncoder& encoder) {
    SceneLexer& lexer = TheSceneLexer();
    NodePtr from = encoder.ResolveNodeReference();
    if (!from) return status::kCommandSyntax;
    Status s = from->EncodeFieldReference(encoder, false);
    if (Failed(s)) return s;
    if (lexer.token != kTokenTO) return SyntaxError("TO expected");
    lexer.NextToken();
    NodePtr to = encoder.ResolveNodeReference();
    if (!to) return status::kCommandSyntax;
    return to->EncodeFieldReference(encoder, true);
}

}  // namespace

// Returns null when the name is not an identifier or the node has no such field. A missing period,
// a bad index or a missing closing bracket is reported, but the field is still returned, so
// callers must judge the index themselves.
const FieldDefinition* ParseFieldTarget(BifsNode& node, bool end, std::int32_t* index) {
    SceneLexer& lexer = TheSceneLexer();
    *index = -1;
    if (lexer.token != kTokenPeriod)
        lexer.Error(". expected");
    else
        lexer.NextToken();
    if (lexer.token != kTokenIdentifier) {
        lexer.Error("Unexpected symbol");
        lexer.NextToken();
        return nullptr;
    }
    const FieldDefinition* field = node.FindFieldDefinition(lexer.TokenText());
    if (!field) {
        lexer.Error("Unrecognized field name");
        return nullptr;
    }
    lexer.NextToken();
    // With end set, an open bracket stays the current token, left for whatever the caller reads
    // next.
    if (end || lexer.token != kTokenOpenBracket) return field;
    lexer.NextToken();
    // ReadInteger would also accept TRUE as 1 and FALSE as 0, so the token is checked first.
    if (lexer.token != kTokenInteger) {
        lexer.Error("Integer index value expected");
    } else {
        *index = lexer.ReadInteger();
        // Integers are read as 32-bit patterns, so 0xFFFFFFFF arrives here as -1 and is reported
        // like a written minus sign.
        if (*index < 0) lexer.Error("Integer index value expected");
    }
    if (lexer.token != kTokenCloseBracket)
        lexer.Error("] expected");
    else
        lexer.NextToken();
    return field;
}

// The name must stay the current token until its id is found or added and its bytes are written,
// because the lexer takes the name from that token. Defining a name that already exists reuses its
// id.
Status EncodeRouteId(BifsStreamEncoder& encoder, bool defining) {
    SceneLexer& lexer = TheSceneLexer();
    if (lexer.token != kTokenIdentifier) return SyntaxError("Unexpected symbol");
    std::int32_t id = lexer.FindRouteName();
    // Only a ROUTE's DEF enters a name; a command can name only what exists.
    if (id < 0 && !defining) {
        // The message is built before NextToken, which replaces the token text and may move the
        // line.
        const Status s = SyntaxError((std::string("Undefined ROUTE name ") + lexer.TokenText()).c_str());
        lexer.NextToken();
        return s;
    }
    if (id < 0) id = lexer.AddRouteName();
    if (id < 0) return status::kCommandSyntax;
    Status s = encoder.PutBits(static_cast<std::uint32_t>(id), kIdBits, "RouteID");
    if (Succeeded(s) && defining && encoder.CodesNames()) s = encoder.EncodeNameBytes(lexer.TokenText());
    lexer.NextToken();
    return s;
}

Status EncodeSceneBody(BifsStreamEncoder& encoder) {
    SceneLexer& lexer = TheSceneLexer();
    Status s = encoder.PutBits(0, 6, "reserved");
    if (Succeeded(s)) s = encoder.PutBits(encoder.CodesNames() ? 1 : 0, 1, "CODENAMES");
    if (Failed(s)) return s;
    s = EncodeProtoList(encoder);
    if (Failed(s)) return s;
    // A scene needs its top node: a text that ends here ends inside the scene.
    if (lexer.token == kTokenEnd) throw ExceptionEndOfFile("end of text before the top node", lexer.TokenLine());
    SFNode top(NodeDataType::Top);
    top.Encode(encoder, nullptr);
    // The top node has been read by now, so the current token tells whether routes follow. The
    // flag has to precede the list, and EncodeRouteList starts with ROUTE still current.
    const bool hasRoutes = lexer.token == kTokenROUTE;
    s = encoder.PutBits(hasRoutes ? 1 : 0, 1, "hasRoutes");
    if (Succeeded(s) && hasRoutes) s = encoder.EncodeRouteList();
    return s;
}

Status EncodeInsert(BifsStreamEncoder& encoder) {
    SceneLexer& lexer = TheSceneLexer();
    lexer.NextToken();
    Status s = encoder.PutBits(0, 2, "InsertionCommand");
    if (Failed(s)) return s;
    if (lexer.token == kTokenROUTE) {
        s = encoder.PutBits(3, 2, "RouteInsertion");
        // ROUTE is left as the current token for EncodeRoute, whereas the deletion and replacement
        // paths step past it themselves.
        return Failed(s) ? s : encoder.EncodeRoute();
    }
    if (lexer.token != kTokenAT) return SyntaxError("Unexpected symbol");
    lexer.NextToken();
    return EncodeInsertAt(encoder, false);
}

// Shares the insertion command code; what sets it apart in the bits is position code 3. A missing
// TO is reported and parsing goes on, while a missing AT ends an INSERT.
Status EncodeAppend(BifsStreamEncoder& encoder) {
    SceneLexer& lexer = TheSceneLexer();
    lexer.NextToken();
    const Status s = encoder.PutBits(0, 2, "InsertionCommand");
    if (Failed(s)) return s;
    if (lexer.token != kTokenTO)
        lexer.Error("TO expected");
    else
        lexer.NextToken();
    return EncodeInsertAt(encoder, true);
}

Status EncodeDelete(BifsStreamEncoder& encoder) {
    SceneLexer& lexer = TheSceneLexer();
    lexer.NextToken();
    Status s = encoder.PutBits(1, 2, "DeletionCommand");
    if (Failed(s)) return s;
    if (lexer.token == kTokenROUTE) {
        lexer.NextToken();
        s = encoder.PutBits(3, 2, "RouteDeletion");
        return Failed(s) ? s : EncodeRouteId(encoder, false);
    }
    const bool last = lexer.token == kTokenLAST;
    if (last) lexer.NextToken();
    NodePtr node = encoder.ResolveNodeReference();
    if (!node) return status::kCommandSyntax;
    // Without a period after the node reference, the node itself is the target.
    if (lexer.token != kTokenPeriod) {
        s = encoder.PutBits(0, 2, "NodeDeletion");
        return Failed(s) ? s : PutNodeId(encoder, *node);
    }
    std::int32_t index = -1;
    const FieldDefinition* field = ParseFieldTarget(*node, last, &index);
    if (!field) return status::kCommandSyntax;
    if (!last && index < 0) return SyntaxError("[ exptected");
    if (field->inId < 0) return SyntaxError("Not an 'in' field");
    // Children fields get no special form here: their elements are deleted by field id and a
    // position of up to 16 bits, like those of other fields.
    s = encoder.PutBits(2, 2, "IndexedValueDeletion");
    if (Succeeded(s)) s = PutNodeId(encoder, *node);
    if (Succeeded(s)) s = PutInFieldId(encoder, *node, *field);
    if (Succeeded(s)) s = PutPosition(encoder, "deletionPosition", last, index, 16);
    return s;
}

Status EncodeReplace(BifsStreamEncoder& encoder) {
    SceneLexer& lexer = TheSceneLexer();
    lexer.NextToken();
    // Handled before any bits are put, since EncodeSceneReplace takes over the whole command from
    // the token after BY.
    if (lexer.token == kTokenSCENE) {
        lexer.NextToken();
        if (lexer.token != kTokenBY) return SyntaxError("BY expected");
        lexer.NextToken();
        return encoder.EncodeSceneReplace();
    }
    Status s = encoder.PutBits(2, 2, "ReplacementCommand");
    if (Failed(s)) return s;
    if (lexer.token == kTokenROUTE) {
        lexer.NextToken();
        s = encoder.PutBits(3, 2, "RouteReplacement");
        if (Succeeded(s)) s = EncodeRouteId(encoder, false);
        if (Failed(s)) return s;
        if (lexer.token != kTokenBY) return SyntaxError("BY expected");
        lexer.NextToken();
        return EncodeRouteBody(encoder);
    }
    const bool last = lexer.token == kTokenLAST;
    if (last) lexer.NextToken();
    NodePtr node = encoder.ResolveNodeReference();
    if (!node) return status::kCommandSyntax;
    // BY directly after the node reference replaces the whole node. With LAST a field is required,
    // so that case falls through and ParseFieldTarget reports the missing period.
    if (lexer.token == kTokenBY && !last) {
        s = encoder.PutBits(0, 2, "NodeReplacement");
        if (Succeeded(s)) s = PutNodeId(encoder, *node);
        if (Failed(s)) return s;
        lexer.NextToken();
        SFNode value(NodeDataType::AllNodes);
        return value.Encode(encoder, nullptr) ? status::kOk : status::kCommandSyntax;
    }
    std::int32_t index = -1;
    const FieldDefinition* field = ParseFieldTarget(*node, last, &index);
    if (!field) return status::kCommandSyntax;
    if (lexer.token != kTokenBY) return SyntaxError("BY expected");
    lexer.NextToken();
    if (field->inId < 0) return SyntaxError("Not an 'in' field");
    // Neither an index nor LAST means the whole field value, kind 1, which carries no position.
    // For field[4], kind 2 is followed by the ids, position code 0, 4 in 16 bits, and one element;
    // field[0] needs just code 2, and LAST just code 3.
    const bool whole = index < 0 && !last;
    s = encoder.PutBits(whole ? 1 : 2, 2, whole ? "FieldReplacement" : "IndexedValueReplacement");
    if (Succeeded(s)) s = PutNodeId(encoder, *node);
    if (Succeeded(s)) s = PutInFieldId(encoder, *node, *field);
    if (Failed(s)) return s;
    if (whole) return node->EncodeFieldValue(encoder, field) ? status::kOk : status::kCommandSyntax;
    s = PutPosition(encoder, "replacementPosition", last, index, 16);
    if (Failed(s)) return s;
    return node->EncodeFieldElement(encoder, field) ? status::kOk : status::kCommandSyntax;
}

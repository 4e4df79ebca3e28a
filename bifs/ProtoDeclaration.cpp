/*
 * Reads PROTO and EXTERNPROTO declarations from the shared scene lexer and writes their coded form
 * in the same pass. EncodeProtoList loops over the declarations, EncodeProtoDeclaration takes one
 * through its name, interface and body, and EncodeProtoBody calls EncodeProtoList again for nested
 * ones. Interface fields of a coded type become a record and a value object in the
 * ProtoDeclaration, whose coding info is completed before the body's nodes are coded against it.
 * Reading and writing are interleaved, so the order of NextToken and Put calls is the order of the
 * stream.
 */
#include "bifs/ProtoDeclaration.h"

#include <cfloat>
#include <limits>
#include <string>

#include "bifs/BifsStreamEncoder.h"
#include "bifs/SceneLexer.h"
#include "od/CompareNoCase.h"

namespace {

constexpr std::int32_t kIdBits = SceneLexer::kIdBits;

// (SF, MF) type codes in the order of the type keywords, which is the stream's.
constexpr FieldTypeCode kTypeCodes[][2] = {
    {kSFBool, kMFBool},       {kSFFloat, kMFFloat}, {kSFTime, kMFTime},   {kSFInt32, kMFInt32},
    {kSFString, kMFString},   {kSFVec3f, kMFVec3f}, {kSFVec2f, kMFVec2f}, {kSFColor, kMFColor},
    {kSFRotation, kMFRotation}, {kSFImage, kMFImage}, {kSFNode, kMFNode},
};

// Field types that scene text names but an interface cannot code.
struct UncodedType {
    const char* name;
    FieldTypeCode code;
};
constexpr UncodedType kUncodedTypes[] = {{"SFURL", kSFURL}, {"MFURL", kMFURL}};

bool IsProtoToken(std::int32_t token) { return token == kTokenPROTO || token == kTokenEXTERNPROTO; }

// The field type named at the current token (keywords in the order of the
// stream's codes); false when the token names no field type.
bool FieldTypeOfToken(const SceneLexer& lexer, FieldTypeCode* code) {
    const std::int32_t token = lexer.token;
    // The row is the token's distance from the first keyword of its run, so both runs must stay
    // contiguous and match kTypeCodes row for row: two past kTokenSFBOOL gives kSFTime, two past
    // kTokenMFBOOL gives kMFTime.
    if (token >= kTokenSFBOOL && token <= kTokenSFNODE) {
        *code = kTypeCodes[token - kTokenSFBOOL][0];
        return true;
    }
    if (token >= kTokenMFBOOL && token <= kTokenMFNODE) {
        *code = kTypeCodes[token - kTokenMFBOOL][1];
        return true;
    }
    if (token != kTokenIdentifier) return false;
    for (const UncodedType& t : kUncodedTypes) {
        if (CompareNoCase(lexer.TokenText(), t.name) == 0) {
            *code = t.code;
            return true;
        }
    }
    return false;
}

bool EventKindOfToken(std::int32_t token, ProtoDeclaration::EventKind* kind) {
    switch (token) {
    case kTokenFIELD: *kind = ProtoDeclaration::kField; return true;
    case kTokenEXPOSEDFIELD: *kind = ProtoDeclaration::kExposedField; return true;
    case kTokenEVENTIN: *kind = ProtoDeclaration::kEventIn; return true;
    case kTokenEVENTOUT: *kind = ProtoDeclaration::kEventOut; return true;
    default: return false;
    }
}

// Turns a failed write into an exception, which is why callers here can ignore the returned status
// and write bit after bit.
Status Put(BifsStreamEncoder& encoder, std::uint64_t value, std::int32_t bits, const char* name) {
    const Status s = encoder.PutBits(value, bits, name);
    if (Failed(s)) throw BifsCompileError{s};
    return s;
}

std::string TextWithName(const char* message, const char* name) { return std::string(message) + " " + name; }

// One interface field after its event kind: "moreFields", "eventType" and the
// stream's 6-bit "fieldType" (32 plus the SF code for an MF type), the name
// bytes and, for a field or exposedField, the default value. A faulty field
// is reported and still read to its end, so the next one is read in step.
void EncodeInterfaceField(ProtoDeclaration& proto, ProtoDeclaration::EventKind kind, BifsStreamEncoder& encoder) {
    SceneLexer& lexer = TheSceneLexer();
    FieldTypeCode type = kSFBool;
    if (!FieldTypeOfToken(lexer, &type)) {
        // Nothing has been written for this field yet, so it can be dropped whole; taking one
        // token keeps the caller's loop moving.
        lexer.Error("Unexpected symbol");
        lexer.NextToken();
        return;
    }
    const std::int32_t streamType = StreamFieldType(type);
    if (streamType < 0)
        lexer.Error(TextWithName("PROTO interface field of a type without a stream code:", lexer.TokenText()).c_str());
    Put(encoder, 1, 1, "moreFields");
    Put(encoder, static_cast<std::uint32_t>(kind), 2, "eventType");
    Put(encoder, static_cast<std::uint32_t>(streamType < 0 ? 0 : streamType), 6, "fieldType");
    lexer.NextToken();
    const char* name = "";
    if (lexer.token == kTokenIdentifier) {
        // This is the lexer's own pointer to the current token, so the lookup, the copy made by
        // AddInterfaceField and the name bytes all come before NextToken.
        name = lexer.TokenText();
        if (proto.FindFieldDefinition(name)) lexer.Error(TextWithName("PROTO interface field declared twice:", name).c_str());
    } else {
        lexer.Error("Missing field name");
    }
    // A field without a stream code gets a temporary value object that never enters the
    // declaration. It exists so that its default value can still be read from the text below.
    std::unique_ptr<FieldValue> uncoded = streamType < 0 ? CreateFieldValueByType(type) : nullptr;
    FieldValue* value = uncoded ? uncoded.get() : proto.AddInterfaceField(kind, type, name);
    if (lexer.token == kTokenIdentifier) {
        if (encoder.CodesNames() && Failed(encoder.EncodeNameBytes(name))) throw BifsCompileError{status::kNoMemory};
        lexer.NextToken();
    }
    // Events carry no default value, so for eventIn and eventOut nothing follows the name.
    if (value && (kind == ProtoDeclaration::kField || kind == ProtoDeclaration::kExposedField))
        value->Encode(encoder, nullptr);
}

}  // namespace

ProtoDeclaration::ProtoDeclaration() = default;

ProtoDeclaration::~ProtoDeclaration() { DeleteFieldValues(); }

// Null for a number out of range, which covers every number once DeleteFieldValues has run.
FieldValue* ProtoDeclaration::GetInterfaceField(std::int32_t n) {
    return n >= 0 && n < static_cast<std::int32_t>(values_.size()) ? values_[static_cast<std::size_t>(n)].get()
                                                                    : nullptr;
}

// Ignores case, as fieldIndex_ does, and leaves index untouched when nothing is found. The result
// points into table_, so a later AddInterfaceField may move the record away from under it.
const FieldDefinition* ProtoDeclaration::FindFieldDefinition(const char* name, std::int32_t* index) const {
    const std::int32_t i = name ? FindName(fieldIndex_, std::string_view(name), std::int32_t{-1}) : -1;
    if (i < 0) return nullptr;
    if (index) *index = i;
    return &table_[static_cast<std::size_t>(i)];
}

// Drops the value objects only: the records, names and field count stay.
void ProtoDeclaration::DeleteFieldValues() { values_.clear(); }

FieldValue* ProtoDeclaration::AddInterfaceField(EventKind kind, FieldTypeCode type, const char* name) {
    if (StreamFieldType(type) < 0) return nullptr;
    std::unique_ptr<FieldValue> value = CreateFieldValueByType(type);
    if (!value) return nullptr;
    // Checked before any container changes, so the throw leaves the declaration as it was. With
    // 32767 values present the next field still gets number 32767, whose negative also fits 16
    // bits.
    if (values_.size() > static_cast<std::size_t>(std::numeric_limits<std::int16_t>::max()))
        throw ExceptionInputLimit("PROTO with more than 32768 interface fields");
    const auto number = static_cast<std::int16_t>(values_.size());
    names_.emplace_back(name ? name : "");
    FieldDefinition record{};
    // The offset holds the negated field number (field 3 has -3), since the values live in values_
    // rather than at an offset inside a node object.
    record.valueOffset = static_cast<std::int16_t>(-number);
    record.defId = record.inId = record.outId = record.dynId = -1;
    // Each id counts only the fields of its own kind, and an exposedField takes one of all three.
    // With counters at zero, a field, an exposedField and an eventIn get DEF ids 0 and 1 and IN
    // ids 0 and 1, while the exposedField alone has an OUT id, 0. The -1 set above marks the ids a
    // field lacks.
    if (kind == kField || kind == kExposedField) record.defId = static_cast<std::int16_t>(codingInfo_.nDEF++);
    if (kind == kEventIn || kind == kExposedField) record.inId = static_cast<std::int16_t>(codingInfo_.nIN++);
    if (kind == kEventOut || kind == kExposedField) record.outId = static_cast<std::int16_t>(codingInfo_.nOUT++);
    ++codingInfo_.nAll;
    record.quantCategory = 0xFF;
    record.nbBits = 0xFF;
    record.animCategory = 0xFF;
    record.hasBounds = 0;
    // The full float range stands for no bound; IsNoBound in the quantizer reads these same limits
    // that way.
    for (std::int32_t i = 0; i < 3; ++i) {
        record.minValue[i] = -FLT_MAX;
        record.maxValue[i] = FLT_MAX;
    }
    // Must point at the copy in names_, not at the argument: a deque does not move its strings
    // when it grows at the end.
    record.name = names_.back().c_str();
    table_.push_back(record);
    values_.push_back(std::move(value));
    fieldIndex_.Emplace(names_.back(), static_cast<std::int32_t>(table_.size() - 1));
    return values_.back().get();
}

Status EncodeProtoList(BifsStreamEncoder& encoder) {
    SceneLexer& lexer = TheSceneLexer();
    bool more = IsProtoToken(lexer.token);
    // A flag precedes each declaration and a zero ends the list, so two declarations are coded as
    // 1, first, 1, second, 0, and none as a single 0.
    Put(encoder, more ? 1 : 0, 1, "morePROTOs");
    while (more) {
        auto proto = std::make_shared<ProtoDeclaration>();
        EncodeProtoDeclaration(proto, encoder);  // a declaration without a name is dropped
        more = IsProtoToken(lexer.token);
        Put(encoder, more ? 1 : 0, 1, "morePROTOs");
    }
    return status::kOk;
}

bool EncodeProtoDeclaration(const std::shared_ptr<ProtoDeclaration>& proto, BifsStreamEncoder& encoder) {
    SceneLexer& lexer = TheSceneLexer();
    const SceneLexer::NestingLevel level(lexer);  // PROTOs in PROTO bodies recurse
    encoder.MarkVersion2();
    const bool isExtern = lexer.token == kTokenEXTERNPROTO;
    lexer.NextToken();
    if (lexer.token != kTokenIdentifier) {
        lexer.Error("Unexpected symbol");
        lexer.NextToken();
        return false;
    }
    // A repeated name is reported, but the declaration is still entered and coded so that the text
    // after it is read in step.
    if (lexer.FindProtoName() >= 0) lexer.Error("Name already defined");
    // Entered while the name is still the current token and before the interface and body are
    // read.
    const std::int32_t id = lexer.AddProtoName(proto);
    if (id < 0) throw BifsCompileError{status::kCommandSyntax};
    Put(encoder, static_cast<std::uint32_t>(id), kIdBits, "id");
    if (encoder.CodesNames() && Failed(encoder.EncodeNameBytes(lexer.TokenText())))
        throw BifsCompileError{status::kNoMemory};
    lexer.NextToken();

    if (lexer.token == kTokenOpenBracket) {
        lexer.NextToken();
        while (lexer.token != kTokenCloseBracket) {
            // Without this check an interface that is never closed would loop at the end of the
            // text.
            if (lexer.token == kTokenEnd) throw ExceptionEndOfFile("end of text inside a PROTO interface", lexer.TokenLine());
            ProtoDeclaration::EventKind kind;
            if (!EventKindOfToken(lexer.token, &kind)) {
                lexer.Error("Event type expected");
                lexer.NextToken();
                continue;
            }
            lexer.NextToken();
            EncodeInterfaceField(*proto, kind, encoder);
        }
        lexer.NextToken();
    }
    // Ends the field list, and is the whole list when the declaration has no bracketed interface.
    Put(encoder, 0, 1, "moreFields");
    // Needs the final field counts, so it follows the last interface field and precedes the body.
    proto->ComputeBits();
    Put(encoder, isExtern ? 1 : 0, 1, "isExtern");
    if (isExtern) {
        // An EXTERNPROTO has URLs in place of a body; they are read and coded here and not kept in
        // the declaration.
        MFURL urls;
        urls.Encode(encoder, nullptr);
    } else {
        EncodeProtoBody(*proto, encoder);
    }
    encoder.SetCurrentProto(nullptr);
    Put(encoder, 0, 1, "useQuant");
    Put(encoder, 0, 1, "useAnim");
    return true;
}

Status EncodeProtoBody(ProtoDeclaration& proto, BifsStreamEncoder& encoder) {
    SceneLexer& lexer = TheSceneLexer();
    if (lexer.token != kTokenOpenBrace)
        lexer.Error("{ expected");
    else
        lexer.NextToken();
    EncodeProtoList(encoder);
    // Set only after the nested PROTOs, because each of them resets the current PROTO to null when
    // it ends.
    encoder.SetCurrentProto(&proto);
    // The first node is coded with no flag before it, so a body holds at least one; moreNodes
    // follows each node. Two nodes give node, 1, node, 0.
    for (bool more = true; more;) {
        SFNode node(NodeDataType::AllNodes);
        const std::int64_t before = lexer.TokenPosition();
        node.Encode(encoder, nullptr);
        BifsStreamEncoder::SkipIfStuck(before);
        more = lexer.token == kTokenIdentifier || lexer.token == kTokenDEF || lexer.token == kTokenUSE;
        Put(encoder, more ? 1 : 0, 1, "moreNodes");
    }
    const bool hasRoutes = lexer.token == kTokenROUTE;
    Put(encoder, hasRoutes ? 1 : 0, 1, "hasRoutes");
    if (hasRoutes) {
        const Status s = encoder.EncodeRouteList();
        if (Failed(s)) return s;
    }
    if (lexer.token != kTokenCloseBrace) {
        lexer.Error("} expected");
        return status::kCommandSyntax;
    }
    lexer.NextToken();
    return status::kOk;
}

#include "bifs/script/ScriptNode.h"

#include <cfloat>
#include <cstdio>

#include "bifs/BifsStreamEncoder.h"
#include "bifs/CompilerHooks.h"
#include "bifs/Quantizer.h"
#include "bifs/SceneLexer.h"
#include "bifs/script/ScriptError.h"
#include "od/CompareNoCase.h"

namespace {

constexpr std::int32_t kNodeIdBits = SceneLexer::kIdBits;

void Put(BifsStreamEncoder& encoder, std::uint64_t value, std::int32_t n, const char* name) {
    if (Failed(encoder.PutBits(value, n, name))) encoder.Fail(status::kNoMemory, "Script bits cannot be written");
}

// The type keywords a declaration accepts; MFNODE is not among them.
struct TypeKeyword {
    TokenCode token;
    FieldTypeCode code;
};
constexpr TypeKeyword kTypeKeywords[] = {
    {kTokenSFBOOL, kSFBool}, {kTokenMFBOOL, kMFBool}, {kTokenSFFLOAT, kSFFloat},
    {kTokenMFFLOAT, kMFFloat}, {kTokenSFTIME, kSFTime}, {kTokenMFTIME, kMFTime},
    {kTokenSFINT32, kSFInt32}, {kTokenMFINT32, kMFInt32}, {kTokenSFSTRING, kSFString},
    {kTokenMFSTRING, kMFString}, {kTokenSFVEC3F, kSFVec3f}, {kTokenMFVEC3F, kMFVec3f},
    {kTokenSFVEC2F, kSFVec2f}, {kTokenMFVEC2F, kMFVec2f}, {kTokenSFCOLOR, kSFColor},
    {kTokenMFCOLOR, kMFColor}, {kTokenSFROTATION, kSFRotation}, {kTokenMFROTATION, kMFRotation},
    {kTokenSFIMAGE, kSFImage}, {kTokenMFIMAGE, kMFImage}, {kTokenSFNODE, kSFNode},
};

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::int32_t ParseScriptEventType() {
    switch (TheSceneLexer().token) {
    case kTokenEVENTIN: return 0;
    case kTokenEVENTOUT: return 1;
    case kTokenFIELD: return 2;
    default: return 3;
    }
}

std::string ScanUrlScheme(const TextString& text, std::int32_t* end) {
    const char* s = text.c_str();
    std::int32_t begin = 0;
    while (s[begin] == ' ' || s[begin] == '\n' || s[begin] == '\t') ++begin;
    std::int32_t i = begin;
    for (std::int32_t n = 0; n < 15 && s[i] != '\0'; ++n) {
        if (!IsAsciiLetter(s[i++])) break;
    }
    if (end) *end = i;
    return std::string(s + begin, static_cast<std::size_t>(i - begin));
}

// ---- declarations ----

bool VSNodeField::Encode(BifsStreamEncoder& encoder) {
    SceneLexer& lexer = TheSceneLexer();
    Put(encoder, static_cast<std::uint64_t>(eventType), 2, "Event type");
    fieldType = kUnsetFieldType;
    for (const TypeKeyword& k : kTypeKeywords)
        if (lexer.token == k.token) fieldType = k.code;
    if (fieldType == kUnsetFieldType) {
        lexer.Error("Unexpected symbol");
        std::fputs("[VSNodeField::Encode] Error :Unexpected symbol\n", stdout);
        lexer.Error("Unrecognized Field type");
    }
    Put(encoder, static_cast<std::uint64_t>(fieldType), 6, "Field type");
    lexer.NextToken();
    // A word that is no name stays: it may be the body's closing brace.
    if (lexer.token != kTokenIdentifier) {
        lexer.Error("Not a valid name");
        std::fputs("[VSNodeField::Encode] Error :Not a valid name\n", stdout);
        return true;
    }
    name = lexer.TokenText();
    hasName = true;
    lexer.NextToken();
    return true;
}

bool VSValueField::Encode(BifsStreamEncoder& encoder) {
    VSNodeField::Encode(encoder);
    EncodeDefault(encoder);
    return true;
}

void VSValueField::EncodeDefault(BifsStreamEncoder& encoder) {
    SceneLexer& lexer = TheSceneLexer();
    const TokenCode t = lexer.token;
    hasDefault = t == kTokenInteger || t == kTokenReal || t == kTokenString || t == kTokenOpenBracket ||
                 t == kTokenTRUE || t == kTokenFALSE || t == kTokenUSE;
    Put(encoder, hasDefault ? 1 : 0, 1, "hasDefault");
    if (!hasDefault) return;
    if (t == kTokenUSE) {
        lexer.NextToken();
        if (lexer.token != kTokenIdentifier) {
            lexer.Error("Unexpected symbol");
            return;
        }
        const std::int32_t id = lexer.FindDefName();
        if (id >= 0) {
            Put(encoder, static_cast<std::uint64_t>(id), kNodeIdBits, "nodeID");
            defaultNodeCode = lexer.DefEntry(id).code;
        } else {
            lexer.Error("Name not found");
        }
        lexer.NextToken();
        return;
    }
    // A node is given only by USE: an inline value would not be a node.
    defaultValue = fieldType == kSFNode ? nullptr : CreateFieldValueByType(fieldType);
    if (!defaultValue) encoder.Fail(status::kCommandSyntax, "No initial value for a field of this type");
    static const float kSmallestNormal = FLT_MIN;
    static const float kLargest = FLT_MAX;
    Quantizer quantizer;
    quantizer.minimum = &kSmallestNormal;
    quantizer.maximum = &kLargest;
    quantizer.hasBounds = 1;
    quantizer.category = 0;
    defaultValue->Encode(encoder, &quantizer);
}

// ---- the instance ----

bool ScriptInstance::BuildFieldTable(const std::vector<const VSNodeField*>& declarations) {
    for (const VSNodeField* d : declarations) AddField(d->eventType, d->fieldType, d->name.c_str());
    AddField(2, kSFBool, "directOutput");
    AddField(2, kSFBool, "mustEvaluate");
    AddField(3, kMFString, "url");
    ComputeBits();
    return true;
}

FieldValue* ScriptInstance::AddField(std::int32_t kind, FieldTypeCode typeCode, const char* fieldName) {
    // A PROTO interface names a type by its place in the keyword list and
    // whether it is single-valued; by FieldTypeCode / 2 (URLs have none).
    static constexpr std::int32_t kProtoFieldTypes[] = {10, 0, 2, 7, 1, 3, 8, 4, 6, 5, -1, 9};
    static constexpr ProtoDeclaration::EventKind kKinds[] = {
        ProtoDeclaration::kEventIn, ProtoDeclaration::kEventOut, ProtoDeclaration::kField,
        ProtoDeclaration::kExposedField};
    if (kind < 0 || kind > 3 || typeCode < 0 || typeCode >= kUnsetFieldType) return nullptr;
    return AddInterfaceField(kKinds[kind], kProtoFieldTypes[typeCode / 2], typeCode % 2 == 0, fieldName);
}

// ---- the body ----

bool ScriptNode::EncodeBody(BifsStreamEncoder& encoder) {
    SceneLexer& lexer = TheSceneLexer();
    // A body that does not begin, or a line that is no declaration, ends the
    // compilation: what follows cannot be read as the text meant, and no
    // ROUTE may reach a Script whose field table was never built. Other
    // faults are recorded and the body goes on.
    if (lexer.token != kTokenOpenBrace) encoder.Fail(status::kCommandSyntax, "Left brace { is expected!");
    lexer.NextToken();
    std::vector<const VSNodeField*> all;
    while (lexer.token != kTokenCloseBrace) {
        const char* word = lexer.TokenText();
        if (CompareNoCase(word, "url") == 0) EncodeUrlLine();
        else if (CompareNoCase(word, "directOutput") == 0) EncodeFlagLine(DirectOutput());
        else if (CompareNoCase(word, "mustEvaluate") == 0) EncodeFlagLine(MustEvaluate());
        else EncodeDeclaration(encoder, all);
    }
    Put(encoder, 0, 1, "endFlag");
    Put(encoder, DirectOutput().Value() ? 1 : 0, 1, "directOutput");
    Put(encoder, MustEvaluate().Value() ? 1 : 0, 1, "mustEvaluate");
    Put(encoder, _scriptUrl ? 1 : 0, 1, "Encode URL string");
    std::printf("[Nom :: %s %s]\n", defName.c_str(), GetNodeName());

    auto instance = std::make_shared<ScriptInstance>(defName.c_str());
    instance->BuildFieldTable(all);
    if (_scriptUrl) EncodeProgram(encoder, all);
    else EncodeUrlValue(encoder);
    // Only a body coded to its end leaves an instance for ROUTEs and commands;
    // the node's DEF entry then leads to it too.
    if (nodeID >= 0 && nodeID < lexer.DefCount()) lexer.DefEntry(nodeID).node = instance;
    lexer.AddScriptInstance(defName, std::move(instance));
    lexer.NextToken();
    return true;
}

void ScriptNode::EncodeUrlLine() {
    SceneLexer& lexer = TheSceneLexer();
    lexer.NextToken();
    if (lexer.token != kTokenString) lexer.Error("Not a url string");
    TextString copy(lexer.ReadWord());
    std::int32_t end = 0;
    if (CompareNoCase(ScanUrlScheme(copy, &end).c_str(), "javascript:") == 0) {
        if (!_scriptUrl) _programString = Url().GetCount();
        _scriptUrl = true;
        copy.Erase(0, end);
    }
    Url().Append(copy);
    lexer.NextToken();
}

void ScriptNode::EncodeFlagLine(SFBool& flag) {
    SceneLexer& lexer = TheSceneLexer();
    lexer.NextToken();
    if (lexer.token == kTokenTRUE) flag.Set(true);
    else if (lexer.token == kTokenFALSE) flag.Set(false);
    else lexer.Error("Unrecognized boolean value");
    lexer.NextToken();
}

void ScriptNode::EncodeDeclaration(BifsStreamEncoder& encoder, std::vector<const VSNodeField*>& all) {
    Put(encoder, 1, 1, "list description");
    VSNodeField* field = nullptr;
    switch (ParseScriptEventType()) {
    case 0: field = _eventIns.emplace_back(std::make_unique<VSEventInField>()).get(); break;
    case 1: field = _eventOuts.emplace_back(std::make_unique<VSEventOutField>()).get(); break;
    case 2: field = _fields.emplace_back(std::make_unique<VSValueField>()).get(); break;
    default:
        std::fputs("[Script] Error bad fieldtype \n", stdout);
        encoder.Fail(status::kCommandSyntax, "Unrecognized event type");
    }
    all.push_back(field);
    TheSceneLexer().NextToken();
    field->Encode(encoder);
}

// Without a program the url strings follow as an MFString value in the
// list form, as the field coder writes one.
void ScriptNode::EncodeUrlValue(BifsStreamEncoder& encoder) {
    if (encoder.PredictiveAllowed()) Put(encoder, 0, 1, "usePredictiveMFField");
    Put(encoder, 0, 1, "reserved");
    Put(encoder, 1, 1, "isListDescription");
    MFString& url = Url();
    for (std::int32_t i = 0; i < url.GetCount(); ++i) {
        Put(encoder, 0, 1, "endFlag");
        const TextString& s = url.At(i);
        if (Failed(encoder.EncodeString(s.c_str(), s.Length())))
            encoder.Fail(status::kNoMemory, "Script bits cannot be written");
    }
    Put(encoder, 1, 1, "endFlag");
}

void ScriptNode::EncodeProgram(BifsStreamEncoder& encoder, const std::vector<const VSNodeField*>& all) {
    ACString program;
    Url().At(_programString).ToACString(program);
    try {
        CParser parser(program.CStr(), *this);
        for (const VSNodeField* d : all) parser.AddName(d->name.c_str());
        parser.EncodeFunctions(encoder);
    } catch (const ScriptError& error) {
        encoder.Fail(status::kCommandSyntax, error.what());
    }
}

std::int32_t ScriptNode::FieldNodeCode(const char* name) const {
    for (const auto& field : _fields)
        if (field->hasName && field->name == name) return field->defaultNodeCode;
    return -1;
}

std::int32_t ScriptNode::MemberDefId(std::int32_t code, const char* member) const {
    const NodePtr node = CreateNodeByCode(code);
    const FieldDefinition* field = node ? node->FindFieldDefinition(member) : nullptr;
    return field ? field->defId : -2;
}

void ScriptNode::Report(const char* message) { TheSceneLexer().Error(message); }

NodePtr ScriptNodeRegistration::CreateInstance() const { return std::make_shared<ScriptNode>(); }

void RegisterScriptEncoder() {
    static const ScriptNodeRegistration registration;
    SetScriptNodeRegistration(&registration);
}

#include "bifs/script/ScriptNode.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "bifs/BifsStreamEncoder.h"
#include "bifs/CompilerHooks.h"
#include "bifs/Quantizer.h"
#include "bifs/SceneLexer.h"
#include "bifs/script/ScriptError.h"
#include "bifs/script/ScriptParser.h"
#include "od/CompareNoCase.h"

namespace {

constexpr std::int32_t kNodeIdBits = SceneLexer::kIdBits;

void Put(BifsStreamEncoder& encoder, std::uint64_t value, std::int32_t n, const char* name) {
    if (Failed(encoder.PutBits(value, n, name))) encoder.Fail(status::kNoMemory, "Script bits cannot be written");
}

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
    {kTokenSFIMAGE, kSFImage}, {kTokenMFIMAGE, kMFImage}, {kTokenSFNODE, kSFNode}, {kTokenMFNODE, kMFNode},
};

// The stream's event codes, by the scene keyword's kind (eventIn, eventOut, field).
constexpr std::uint64_t kStreamEventType[] = {1, 2, 0};

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool IsBodyWord(const char* word) {
    return CompareNoCase(word, "url") == 0 || CompareNoCase(word, "directOutput") == 0 ||
           CompareNoCase(word, "mustEvaluate") == 0;
}

// Whether the current token begins an initial value of a field of that type:
// a node field's value is a node (a name that is no body word), USE or NULL.
bool InitialValueFollows(FieldTypeCode type) {
    SceneLexer& lexer = TheSceneLexer();
    const TokenCode t = lexer.token;
    if (type == kSFNode || type == kMFNode)
        return t == kTokenUSE || t == kTokenDEF || (type == kMFNode && t == kTokenOpenBracket) ||
               (t == kTokenIdentifier && !IsBodyWord(lexer.TokenText())) || std::strcmp(lexer.TokenText(), "NULL") == 0;
    return t == kTokenInteger || t == kTokenReal || t == kTokenString || t == kTokenOpenBracket || t == kTokenTRUE ||
           t == kTokenFALSE;
}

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

// ---- the instance ----

// A decoder numbers the node's own fields first, as the body codes them, and
// the declarations after them in text order; every id space follows.
ScriptInstance::ScriptInstance(const char* name) : name(name ? name : "") {
    AddField(3, kMFString, "url");
    AddField(2, kSFBool, "directOutput");
    AddField(2, kSFBool, "mustEvaluate");
}

FieldValue* ScriptInstance::GetInterfaceField(std::int32_t n) {
    return n == kUrlField ? &_url : ProtoDeclaration::GetInterfaceField(n);
}

// A command's url value would be read as MFScript, programs with the node's
// declarations; the text gives addresses or programs as strings, which
// cannot stand for it.
bool ScriptInstance::UncodedUrl::Encode(BifsStreamEncoder& encoder, Quantizer*) {
    encoder.Fail(status::kCommandSyntax, "A Script url is coded with its node only, not by a command");
}

bool ScriptInstance::UncodedUrl::EncodeElement(BifsStreamEncoder& encoder, Quantizer* quantizer) {
    return Encode(encoder, quantizer);
}

FieldValue* ScriptInstance::AddField(std::int32_t kind, FieldTypeCode typeCode, const char* fieldName) {
    static constexpr ProtoDeclaration::EventKind kKinds[] = {
        ProtoDeclaration::kEventIn, ProtoDeclaration::kEventOut, ProtoDeclaration::kField,
        ProtoDeclaration::kExposedField};
    if (kind < 0 || kind > 3) return nullptr;
    return AddInterfaceField(kKinds[kind], typeCode, fieldName);
}

// ---- capturing the declarations ----

// Sends the encoder's bits into a buffer of their own for its lifetime.
class ScriptNode::Capture {
public:
    explicit Capture(BifsStreamEncoder& encoder) : _encoder(encoder), _saved(encoder.GetBitBuffer()) {
        if (_saved) _saved->AddRef();
        if (Failed(encoder.CreateBitBuffer())) {
            Restore();
            throw std::bad_alloc();
        }
    }
    ~Capture() { Restore(); }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    // The bits written since the capture began.
    CapturedBits Bits() const {
        CapturedBits bits;
        if (const BitBuffer* b = _encoder.GetBitBuffer()) {
            if (b->BytesWritten() > 0)
                bits.bytes.assign(reinterpret_cast<const char*>(b->Bytes()), static_cast<std::size_t>(b->BytesWritten()));
            bits.pendingCount = b->PendingBits();
            bits.pendingValue = b->CurrentByte();
        }
        return bits;
    }

private:
    void Restore() {
        _encoder.SetBitBuffer(_saved);
        if (_saved) _saved->Release();
        _saved = nullptr;
    }
    BifsStreamEncoder& _encoder;
    BitBuffer* _saved;
};

// ---- the body ----

bool ScriptNode::EncodeBody(BifsStreamEncoder& encoder) {
    SceneLexer& lexer = TheSceneLexer();
    // A body that does not begin, or a line that is no declaration, ends the
    // compilation: what follows cannot be read as the text meant, and no
    // ROUTE may reach a Script whose field table was never built. Other
    // faults are recorded and the body goes on.
    if (lexer.token != kTokenOpenBrace) encoder.Fail(status::kCommandSyntax, "Left brace { is expected!");
    lexer.NextToken();
    auto instance = std::make_shared<ScriptInstance>(defName.c_str());
    CapturedBits declarations;
    {
        const Capture capture(encoder);
        while (lexer.token != kTokenCloseBrace) {
            if (lexer.token == kTokenEnd) throw ExceptionEndOfFile("end of text inside a node", lexer.TokenLine());
            const std::int64_t before = lexer.TokenPosition();
            const char* word = lexer.TokenText();
            if (CompareNoCase(word, "url") == 0) ReadUrl(encoder);
            else if (CompareNoCase(word, "directOutput") == 0) ReadFlag(_directOutput);
            else if (CompareNoCase(word, "mustEvaluate") == 0) ReadFlag(_mustEvaluate);
            else EncodeDeclaration(encoder, *instance);
            BifsStreamEncoder::SkipIfStuck(before);
        }
        declarations = capture.Bits();
    }
    std::printf("[Nom :: %s %s]\n", defName.c_str(), GetNodeName());

    instance->ComputeBits();
    WriteFields(encoder, declarations);
    // Only a body coded to its end leaves an instance for ROUTEs and commands;
    // the node's DEF entry then leads to it too.
    if (nodeID >= 0 && nodeID < lexer.DefCount()) lexer.DefEntry(nodeID).node = instance;
    lexer.AddScriptInstance(defName, std::move(instance));
    lexer.NextToken();
    return true;
}

// url "javascript:..." or url [ "javascript:...", ... ]
void ScriptNode::ReadUrl(BifsStreamEncoder& encoder) {
    SceneLexer& lexer = TheSceneLexer();
    lexer.NextToken();
    if (lexer.token != kTokenOpenBracket) {
        ReadUrlString(encoder);
        return;
    }
    lexer.NextToken();
    while (lexer.token != kTokenCloseBracket) {
        if (lexer.token == kTokenEnd) throw ExceptionEndOfFile("end of text inside a list", lexer.TokenLine());
        const std::int64_t before = lexer.TokenPosition();
        if (lexer.token == kTokenComma) lexer.NextToken();
        else ReadUrlString(encoder);
        BifsStreamEncoder::SkipIfStuck(before);
    }
    lexer.NextToken();
}

// Only a program given in the text can be coded: a decoder reads the url of
// a Script as programs, never as addresses.
void ScriptNode::ReadUrlString(BifsStreamEncoder& encoder) {
    SceneLexer& lexer = TheSceneLexer();
    if (lexer.token != kTokenString) {
        lexer.Error("Not a url string");
        lexer.NextToken();
        return;
    }
    const TextString& text = lexer.Text();
    std::int32_t end = 0;
    if (CompareNoCase(ScanUrlScheme(text, &end).c_str(), "javascript:") != 0)
        encoder.Fail(status::kCommandSyntax, "Script url is not a \"javascript:\" program (only programs given in the text can be coded)");
    if (std::strlen(text.c_str()) != static_cast<std::size_t>(text.Length()))
        encoder.Fail(status::kCommandSyntax, "NUL byte inside a Script program");
    _programs.emplace_back(text.c_str() + end, static_cast<std::size_t>(text.Length() - end));
    lexer.NextToken();
}

void ScriptNode::ReadFlag(std::optional<bool>& flag) {
    SceneLexer& lexer = TheSceneLexer();
    lexer.NextToken();
    if (lexer.token == kTokenTRUE) flag = true;
    else if (lexer.token == kTokenFALSE) flag = false;
    else lexer.Error("Unrecognized boolean value");
    lexer.NextToken();
}

// eventType, fieldType, the name; in a PROTO body the IS binding; for a
// field its initial value.
void ScriptNode::EncodeDeclaration(BifsStreamEncoder& encoder, ScriptInstance& instance) {
    SceneLexer& lexer = TheSceneLexer();
    const std::int32_t kind = ParseScriptEventType();
    if (kind == 3) encoder.Fail(status::kCommandSyntax, "Unrecognized event type");
    ScriptDeclaration& d = _declarations.emplace_back(ScriptDeclaration{kind, kUnsetFieldType, {}});
    lexer.NextToken();
    for (const TypeKeyword& k : kTypeKeywords)
        if (lexer.token == k.token) d.fieldType = k.code;
    if (d.fieldType == kUnsetFieldType) encoder.Fail(status::kCommandSyntax, "Unrecognized Field type");
    Put(encoder, 0, 1, "endFlag");
    Put(encoder, kStreamEventType[kind], 2, "eventType");
    Put(encoder, static_cast<std::uint64_t>(StreamFieldType(d.fieldType)), 6, "fieldType");
    lexer.NextToken();
    if (lexer.token != kTokenIdentifier) encoder.Fail(status::kCommandSyntax, "Not a valid name");
    d.name = lexer.TokenText();
    // Fields are found by name, the first of a name winning: a second field of
    // the name (the node's own come first) could never be reached.
    if (instance.FindFieldDefinition(d.name.c_str())) lexer.Error(("Script field declared twice: " + d.name).c_str());
    instance.AddField(kind, d.fieldType, d.name.c_str());
    if (Failed(encoder.EncodeNameBytes(d.name.c_str()))) encoder.Fail(status::kNoMemory, "Script bits cannot be written");
    lexer.NextToken();
    BifsNode* proto = encoder.CurrentProto();
    if (!proto && lexer.token == kTokenIS) encoder.Fail(status::kCommandSyntax, "IS outside a PROTO body");
    if (proto) {
        const bool bound = lexer.token == kTokenIS;
        Put(encoder, bound ? 1 : 0, 1, "isedField");
        if (bound) {
            EncodeInterfaceBinding(encoder, *proto, d);
            return;
        }
    }
    if (kind == 2) EncodeInitialValue(encoder, d);
}

// IS name: the PROTO field's index; the field must be of the declared type.
void ScriptNode::EncodeInterfaceBinding(BifsStreamEncoder& encoder, BifsNode& proto, const ScriptDeclaration& d) {
    SceneLexer& lexer = TheSceneLexer();
    lexer.NextToken();
    if (lexer.token != kTokenIdentifier) encoder.Fail(status::kCommandSyntax, "Unexpected symbol");
    std::int32_t index = -1;
    if (!proto.FindFieldDefinition(lexer.TokenText(), &index)) encoder.Fail(status::kCommandSyntax, "Unrecognized field name");
    const FieldValue* bound = proto.GetInterfaceField(index);
    if (!bound || bound->TypeCode() != d.fieldType)
        encoder.Fail(status::kCommandSyntax, "IS binds a field of another type");
    Put(encoder, static_cast<std::uint64_t>(index), proto.GetFieldCodingInfo().bitsAll, "protoField");
    lexer.NextToken();
}

// hasInitialValue, then the value as the field coding writes it; a node
// value is a node of any type, and NULL the reused node whose ID has every bit set.
void ScriptNode::EncodeInitialValue(BifsStreamEncoder& encoder, const ScriptDeclaration& d) {
    SceneLexer& lexer = TheSceneLexer();
    const bool given = InitialValueFollows(d.fieldType);
    Put(encoder, given ? 1 : 0, 1, "hasInitialValue");
    if (!given) return;
    if (d.fieldType == kSFNode && std::strcmp(lexer.TokenText(), "NULL") == 0) {
        Put(encoder, 1, 1, "isReused");
        Put(encoder, (1u << kNodeIdBits) - 1, kNodeIdBits, "nodeID");
        lexer.NextToken();
        return;
    }
    const std::unique_ptr<FieldValue> value = CreateFieldValueByType(d.fieldType);
    if (!value) encoder.Fail(status::kCommandSyntax, "No initial value for a field of this type");
    Quantizer none;
    none.category = -1;
    value->Encode(encoder, &none);
}

// The list form: url (the MFScript) when there is a program or a
// declaration, then the flags the text gave.
void ScriptNode::WriteFields(BifsStreamEncoder& encoder, const CapturedBits& declarations) {
    const bool inProto = encoder.CurrentProto() != nullptr;
    const std::int32_t bits = GetFieldCodingInfo().bitsDEF;
    const auto entry = [&](const char* field) {
        Put(encoder, 0, 1, "endFlag");
        if (inProto) Put(encoder, 0, 1, "isedField");
        Put(encoder, static_cast<std::uint64_t>(FindFieldDefinition(field)->defId), bits, "fieldRef");
    };
    Put(encoder, 0, 1, "maskAccess");
    if (!_programs.empty() || !_declarations.empty()) {
        entry("url");
        if (encoder.PredictiveAllowed()) Put(encoder, 0, 1, "usePredictiveMFField");
        Put(encoder, 0, 1, "reserved");
        Put(encoder, 1, 1, "isListDescription");
        if (_programs.empty()) _programs.emplace_back();
        for (const std::string& program : _programs) {
            Put(encoder, 0, 1, "endFlag");
            WriteScript(encoder, declarations, program);
        }
        Put(encoder, 1, 1, "endFlag");
    }
    const std::pair<const std::optional<bool>*, const char*> flags[] = {{&_directOutput, "directOutput"},
                                                                        {&_mustEvaluate, "mustEvaluate"}};
    for (const auto& [flag, field] : flags) {
        if (!flag->has_value()) continue;
        entry(field);
        Put(encoder, **flag ? 1 : 0, 1, field);
    }
    Put(encoder, 1, 1, "endFlag");
}

// One SFScript: the declarations in the list form, the reserved bit, the
// functions; its names start with the declared ones.
void ScriptNode::WriteScript(BifsStreamEncoder& encoder, const CapturedBits& declarations, const std::string& program) {
    Put(encoder, 1, 1, "isListDescription");
    for (const char byte : declarations.bytes) Put(encoder, static_cast<std::uint8_t>(byte), 8, "declarations");
    Put(encoder, static_cast<std::uint64_t>(declarations.pendingValue), declarations.pendingCount, "declarations");
    Put(encoder, 1, 1, "endFlag");
    Put(encoder, 1, 1, "reserved");
    try {
        CParser parser(program);
        for (const ScriptDeclaration& d : _declarations) parser.AddName(d.name);
        parser.EncodeFunctions(encoder);
    } catch (const ScriptError& error) {
        encoder.Fail(status::kCommandSyntax, error.what());
    }
}

NodePtr ScriptNodeRegistration::CreateInstance() const { return std::make_shared<ScriptNode>(); }

void RegisterScriptEncoder() {
    static const ScriptNodeRegistration registration;
    SetScriptNodeRegistration(&registration);
}

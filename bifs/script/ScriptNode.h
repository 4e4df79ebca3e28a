// The Script node as the scene compiler codes it. Its body text declares the
// script's interface fields, may set directOutput and mustEvaluate and gives
// the url, whose "javascript:" programs are coded in the program's own bit
// syntax. It is written like every node body, in the list form over the
// node's fields url, directOutput and mustEvaluate; the url is an MFScript
// of one SFScript per program, each holding the declarations and the
// program. Each coded body leaves a ScriptInstance in the scene lexer, so
// that later ROUTEs and commands address the declared fields by the node's
// DEF name.
//
// RegisterScriptEncoder() (bifs/CompilerHooks.h) hands the registration to
// the core, which puts it into node slot 79 on its first compilation.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bifs/BifsNode.h"
#include "bifs/ProtoDeclaration.h"
#include "bifs/nodes/Script.h"

// One declared interface field.
struct ScriptDeclaration {
    std::int32_t kind;  // 0 eventIn, 1 eventOut, 2 field, as the scene keywords order them
    FieldTypeCode fieldType = kUnsetFieldType;
    std::string name;  // empty when the declaration had no valid name
};

// The field table of a coded Script node, for ROUTEs and commands that name
// it: url, directOutput and mustEvaluate, then each declaration. It is a
// PROTO declaration's interface without a body.
class ScriptInstance : public ProtoDeclaration {
public:
    // The table holds the node's own fields; the declarations are added to it.
    explicit ScriptInstance(const char* name);

    // kind 0 eventIn, 1 eventOut, 2 field, 3 exposedField; null (and no
    // field) for a type without value class.
    FieldValue* AddField(std::int32_t kind, FieldTypeCode typeCode, const char* fieldName);
    // The url's value refuses to be coded: ROUTEs reach the url, commands
    // cannot replace it.
    FieldValue* GetInterfaceField(std::int32_t n) override;

    const std::string name;

private:
    static constexpr std::int32_t kUrlField = 0;
    class UncodedUrl : public MFString {
    public:
        [[noreturn]] bool Encode(BifsStreamEncoder& encoder, Quantizer* quantizer) override;
        bool EncodeElement(BifsStreamEncoder& encoder, Quantizer* quantizer) override;
    };
    UncodedUrl _url;
};

class ScriptNode : public Script {
public:
    ScriptNode() = default;
    bool EncodeBody(BifsStreamEncoder& encoder) override;

private:
    void ReadUrl(BifsStreamEncoder& encoder);
    void ReadUrlString(BifsStreamEncoder& encoder);
    void ReadFlag(std::optional<bool>& flag);
    void EncodeDeclaration(BifsStreamEncoder& encoder, ScriptInstance& instance);
    void EncodeInterfaceBinding(BifsStreamEncoder& encoder, BifsNode& proto, const ScriptDeclaration& declaration);
    void EncodeInitialValue(BifsStreamEncoder& encoder, const ScriptDeclaration& declaration);
    // The declarations' bits, coded once and written into every SFScript.
    struct CapturedBits {
        std::string bytes;
        std::int32_t pendingCount = 0, pendingValue = 0;
    };
    class Capture;
    void WriteFields(BifsStreamEncoder& encoder, const CapturedBits& declarations);
    void WriteScript(BifsStreamEncoder& encoder, const CapturedBits& declarations, const std::string& program);

    std::vector<ScriptDeclaration> _declarations;
    std::vector<std::string> _programs;  // each url program, after its scheme
    std::optional<bool> _directOutput, _mustEvaluate;  // as the text gives them
};

class ScriptNodeRegistration : public NodeRegistration {
public:
    NodePtr CreateInstance() const override;
    const char* NodeName() const override { return "Script"; }
    std::int32_t NodeCode() const override { return kScriptNodeCode; }
};

// The kind of the current scene token: 0 EVENTIN, 1 EVENTOUT, 2 FIELD, 3 any other.
std::int32_t ParseScriptEventType();
// The scheme at the start of a url: blanks skipped, then letters up to and
// including the character that ends them, at most 15 characters; *end gets
// the index just past it.
std::string ScanUrlScheme(const TextString& text, std::int32_t* end);

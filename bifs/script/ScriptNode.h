// The Script node as the scene compiler codes it: its body declares the
// script's interface fields, sets directOutput and mustEvaluate and gives
// the url that holds the program, which is coded in the program's own bit
// syntax. Each coded body leaves a ScriptInstance in the scene lexer, so that
// later ROUTEs and commands address the declared fields by the node's DEF name.
//
// RegisterScriptEncoder() (bifs/CompilerHooks.h) hands the registration to
// the core, which puts it into node slot 79 on its first compilation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bifs/BifsNode.h"
#include "bifs/ProtoDeclaration.h"
#include "bifs/nodes/Script.h"
#include "bifs/script/ScriptParser.h"

// One declared interface field, read from the lexer standing on its type.
class VSNodeField {
public:
    VSNodeField(std::int32_t eventType, FieldTypeCode fieldType = kUnsetFieldType)
        : fieldType(fieldType), eventType(eventType) {}
    virtual ~VSNodeField() = default;
    // Writes the event type and the field type and reads the name.
    virtual bool Encode(BifsStreamEncoder& encoder);

    std::string name;    // empty when the declaration had no valid name
    bool hasName = false;
    std::int32_t defaultNodeCode = -1;  // code of the node given by USE
    FieldTypeCode fieldType;
    std::int32_t eventType;  // 0 eventIn, 1 eventOut, 2 field, 3 unset
    std::unique_ptr<FieldValue> defaultValue;
};

class VSEventInField : public VSNodeField {
public:
    VSEventInField() : VSNodeField(0) {}
};

class VSEventOutField : public VSNodeField {
public:
    VSEventOutField() : VSNodeField(1) {}
};

class VSValueField : public VSNodeField {
public:
    VSValueField() : VSNodeField(2) {}
    bool Encode(BifsStreamEncoder& encoder) override;
    void EncodeDefault(BifsStreamEncoder& encoder);

    bool hasDefault = false;
};

// The field table of a coded Script node, for ROUTEs and commands that name
// it: each declaration, then directOutput, mustEvaluate and url. It is a
// PROTO declaration's interface without a body.
class ScriptInstance : public ProtoDeclaration {
public:
    explicit ScriptInstance(const char* name) : name(name ? name : "") {}

    bool BuildFieldTable(const std::vector<const VSNodeField*>& declarations);
    // kind 0 eventIn, 1 eventOut, 2 field, 3 exposedField; null (and no
    // field) for a type without value class.
    FieldValue* AddField(std::int32_t kind, FieldTypeCode typeCode, const char* fieldName);

    const std::string name;
};

class ScriptNode : public Script, private ScriptProgramHost {
public:
    ScriptNode() = default;
    bool EncodeBody(BifsStreamEncoder& encoder) override;

    const std::vector<std::unique_ptr<VSValueField>>& FieldDeclarations() const { return _fields; }
    bool ScriptUrl() const { return _scriptUrl; }

private:
    void EncodeUrlLine();
    void EncodeFlagLine(SFBool& flag);
    void EncodeDeclaration(BifsStreamEncoder& encoder, std::vector<const VSNodeField*>& all);
    void EncodeUrlValue(BifsStreamEncoder& encoder);
    void EncodeProgram(BifsStreamEncoder& encoder, const std::vector<const VSNodeField*>& all);

    std::int32_t FieldNodeCode(const char* name) const override;
    std::int32_t MemberDefId(std::int32_t code, const char* member) const override;
    void Report(const char* message) override;

    std::vector<std::unique_ptr<VSValueField>> _fields;
    std::vector<std::unique_ptr<VSEventInField>> _eventIns;
    std::vector<std::unique_ptr<VSEventOutField>> _eventOuts;
    bool _scriptUrl = false;
    std::int32_t _programString = -1;  // the url string that carried the program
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

// A PROTO declaration: a node type defined in the scene text, with an
// interface of typed fields held as a field table of its own, so that node
// coding treats its instances like any node class. An instance in the scene
// is the declaration itself (the lexer's PROTO table owns it).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "FrameworkAPI/Status.h"
#include "bifs/BifsNode.h"

class ProtoDeclaration : public BifsTopNode {
public:
    // Event kinds, in the order of their keywords and as coded.
    enum EventKind : std::int32_t { kField = 0, kExposedField = 1, kEventIn = 2, kEventOut = 3 };

    ProtoDeclaration();
    ~ProtoDeclaration() override;

    const FieldCodingInfo& GetFieldCodingInfo() const override { return codingInfo_; }
    std::int32_t GetChildrenFieldOffset() const override { return -1; }
    std::int32_t GetFieldCount() const override { return static_cast<std::int32_t>(table_.size()); }
    const FieldDefinition* GetFieldTable() const override { return table_.data(); }
    std::int32_t GetNodeCode() const override { return -2; }
    FieldValue* GetInterfaceField(std::int32_t n) override;
    const FieldDefinition* FindFieldDefinition(const char* name, std::int32_t* index = nullptr) const override;

    // One interface field of a type the stream codes (not the URL types), its
    // value object with the empty default; null for any other type. The
    // records hold field numbers in 16 bits: a field beyond 32768 throws
    // ExceptionInputLimit. A name given twice is kept, and looked up as its
    // first field.
    FieldValue* AddInterfaceField(EventKind kind, FieldTypeCode type, const char* name);
    void DeleteFieldValues();
    void ComputeBits() { codingInfo_.ComputeBits(); }

private:
    std::vector<std::unique_ptr<FieldValue>> values_;
    std::deque<std::string> names_;  // stable: the records point into it
    std::vector<FieldDefinition> table_;
    FieldCodingInfo codingInfo_;
    NameMap<std::int32_t, NameCase::Ignore> fieldIndex_;  // the first field of each name
};

// "PROTO" or "EXTERNPROTO" at the current token: the declaration, entered in
// the lexer's PROTO table. False when no name follows the keyword.
bool EncodeProtoDeclaration(const std::shared_ptr<ProtoDeclaration>& proto, BifsStreamEncoder& encoder);
// The braced body: nested PROTOs, nodes, ROUTEs.
Status EncodeProtoBody(ProtoDeclaration& proto, BifsStreamEncoder& encoder);
// "morePROTOs" and every declaration at the current token (scene and PROTO bodies).
Status EncodeProtoList(BifsStreamEncoder& encoder);

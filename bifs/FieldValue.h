// The field value classes: one object per field of a node, a PROTO interface
// or a Script instance, holding the field's value and knowing its type. The
// node catalogue builds them from a FieldClass and installs defaults through
// the setters; the coding members (Encode, EncodeElement, Write) live with
// the field coding.
#pragma once

#include <cstdint>
#include <memory>

#include "bifs/FieldClass.h"
#include "bifs/TextString.h"

class BifsNode;
class BifsStreamEncoder;
struct Quantizer;

using NodePtr = std::shared_ptr<BifsNode>;

enum FieldTypeCode : std::int32_t {
    kSFNode = 0, kMFNode = 1, kSFBool = 2, kMFBool = 3, kSFTime = 4, kMFTime = 5, kSFColor = 6,
    kMFColor = 7, kSFFloat = 8, kMFFloat = 9, kSFInt32 = 10, kMFInt32 = 11, kSFRotation = 12,
    kMFRotation = 13, kSFString = 14, kMFString = 15, kSFVec2f = 16, kMFVec2f = 17, kSFVec3f = 18,
    kMFVec3f = 19, kSFURL = 20, kMFURL = 21, kSFImage = 22, kMFImage = 23,
    kUnsetFieldType = 24  // a Script field whose type is not known yet
};

struct Vec2Value {
    float x = 0, y = 0;
};
struct Vec3Value {
    float x = 0, y = 0, z = 0;
};
struct Vec4Value {
    float x = 0, y = 0, z = 0, angle = 0;
};

// The value of an SFImage: three numbers and pixel data shared by count.
// Copies share data and count; the last holder released frees both. Data and
// count come from malloc.
class PixelBuffer {
public:
    PixelBuffer() = default;
    PixelBuffer(std::int32_t width, std::int32_t height, std::int32_t components);
    // Shares data and count (one reference more when count is not null).
    PixelBuffer(std::int32_t width, std::int32_t height, std::int32_t components, std::uint8_t* data,
                std::int32_t* refCount);
    // width x height x components zeroed bytes with a count of 1.
    static PixelBuffer WithData(std::int32_t width, std::int32_t height, std::int32_t components);
    PixelBuffer(const PixelBuffer& other);
    PixelBuffer& operator=(const PixelBuffer& other);  // Assign
    ~PixelBuffer();

    void Assign(const PixelBuffer& other);
    void Release();  // one reference less; the last frees data and count; all five words 0
    void Clear();    // all five words 0 without releasing

    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t components = 0;
    std::uint8_t* data = nullptr;
    std::int32_t* refCount = nullptr;
};

class FieldValue {
public:
    explicit FieldValue(FieldTypeCode code) : typeCode_(code) {}
    virtual ~FieldValue();
    FieldValue& operator=(const FieldValue&) = delete;

    FieldTypeCode TypeCode() const { return typeCode_; }
    virtual void Clear();
    // Reads one whole value from the scene text at the current token and
    // codes it as it is read. A single value keeps what it read (an image its
    // three numbers, never pixels); a list keeps nothing, so its elements stay
    // the defaults. False from the first reading error on, which ends a value
    // list or an image.
    virtual bool Encode(BifsStreamEncoder& encoder, Quantizer* quantizer) = 0;
    // One element of a multiple-value field; single values refuse.
    virtual bool EncodeElement(BifsStreamEncoder& encoder, Quantizer* quantizer);
    // A deep copy (node holders share their nodes).
    virtual std::unique_ptr<FieldValue> Clone() const = 0;

protected:
    FieldValue(const FieldValue&) = default;

private:
    FieldTypeCode typeCode_;
};

// ---- single values ----

class SFBool : public FieldValue {
public:
    SFBool() : FieldValue(kSFBool) {}
    bool Set(bool b) { value_ = b; return value_; }
    bool Value() const { return value_; }
    bool Encode(BifsStreamEncoder& encoder, Quantizer* quantizer) override;
    std::unique_ptr<FieldValue> Clone() const override;

private:
    bool value_ = false;
};
// Second and third flag classes: exactly SFBool.
class SFBool2 : public SFBool {
public:
    std::unique_ptr<FieldValue> Clone() const override;
};
class SFBool3 : public SFBool {
public:
    std::unique_ptr<FieldValue> Clone() const override;
};
// PROTO and Script defaults: b into the field and into out.
void SetBoolValue(SFBool& field, bool& out, bool b);

class SFFloat : public FieldValue {
public:
    SFFloat() : FieldValue(kSFFloat) {}
    float Set(float v) { value_ = v; return value_; }
    float Value() const { return value_; }
    bool Encode(BifsStreamEncoder& encoder, Quantizer* quantizer) override;
    std::unique_ptr<FieldValue> Clone() const override;

private:
    float value_ = 0;
};

class SFTime : public FieldValue {
public:
    SFTime() : FieldValue(kSFTime) {}
    double Set(double v) { value_ = v; return value_; }
    double Value() const { return value_; }
    bool Encode(BifsStreamEncoder& encoder, Quantizer* quantizer) override;
    std::unique_ptr<FieldValue> Clone() const override;

private:
    double value_ = 0;
};

class SFInt32 : public FieldValue {
public:
    SFInt32() : FieldValue(kSFInt32) {}
    std::int32_t Set(std::int32_t v) { value_ = v; return value_; }
    std::int32_t Value() const { return value_; }
    bool Encode(BifsStreamEncoder& encoder, Quantizer* quantizer) override;
    std::unique_ptr<FieldValue> Clone() const override;

private:
    std::int32_t value_ = 0;
};

class SFVec2f : public FieldValue {
public:
    SFVec2f() : FieldValue(kSFVec2f) {}
    Vec2Value Set(float x, float y) { value_ = {x, y}; return value_; }
    Vec2Value Value() const { return value_; }
    bool Encode(BifsStreamEncoder& encoder, Quantizer* quantizer) override;
    std::unique_ptr<FieldValue> Clone() const override;

private:
    Vec2Value value_;
};

// SFVec3f and SFColor share one value layout and setter.
class SFVec3Base : public FieldValue {
public:
    Vec3Value Set(float x, float y, float z) { value_ = {x, y, z}; return value_; }
    Vec3Value Value() const { return value_; }

protected:
    explicit SFVec3Base(FieldTypeCode code) : FieldValue(code) {}
    Vec3Value value_;
};
class SFVec3f : public SFVec3Base {
public:
    SFVec3f() : SFVec3Base(kSFVec3f) {}
    bool Encode(BifsStreamEncoder& encoder, Quantizer* quantizer) override;
    std::unique_ptr<FieldValue> Clone() const override;
};
class SFColor : public SFVec3Base {
public:
    SFColor() : SFVec3Base(kSFColor) {}
    bool Encode(BifsStreamEncoder& encoder, Quantizer* quantizer) override;
    std::unique_ptr<FieldValue> Clone() const override;
};

class SFRotation : public FieldValue {
public:
    SFRotation() : FieldValue(kSFRotation) {}
    Vec4Value Set(float x, float y, float z, float angle) { value_ = {x, y, z, angle}; return value_; }
    Vec4Value Value() const { return value_; }
    bool Encode(BifsStreamEncoder& encoder, Quantizer* quantizer) override;
    std::unique_ptr<FieldValue> Clone() const override;

private:
    Vec4Value value_;
};

class SFString : public FieldValue {
public:
    SFString() : FieldValue(kSFString) {}
    SFString(const SFString&) = default;
    TextString Set(const TextString& text) { return Assign(text); }
    TextString Set(const char* text) { return Assign(TextString(text)); }
    TextString Assign(TextString text);
    const TextString& Value() const { return value_; }
    TextString& Value() { return value_; }
    bool Encode(BifsStreamEncoder& encoder, Quantizer* quantizer) override;
    // Writes the held string with the string coding.
    bool Write(BifsStreamEncoder& encoder) const;
    std::unique_ptr<FieldValue> Clone() const override;

private:
    TextString value_;
};

// Conditional.buffer: a string-like value that holds compiled commands.
class SFCommandBuffer : public SFString {
public:
    bool Encode(BifsStreamEncoder& encoder, Quantizer* quantizer) override;
    std::unique_ptr<FieldValue> Clone() const override;
};

class SFImage : public FieldValue {
public:
    SFImage() : FieldValue(kSFImage) {}
    // The value gives up its old buffer and shares the new one.
    PixelBuffer Set(PixelBuffer pixels);
    PixelBuffer Set(std::int32_t width, std::int32_t height, std::int32_t components) {
        return Set(PixelBuffer(width, height, components));
    }
    const PixelBuffer& Value() const { return value_; }
    bool Encode(BifsStreamEncoder& encoder, Quantizer* quantizer) override;
    std::unique_ptr<FieldValue> Clone() const override;

private:
    PixelBuffer value_;
};

class SFURL : public FieldValue {
public:
    SFURL() : FieldValue(kSFURL) {}
    SFURL(const SFURL&) = default;
    void Set(std::int32_t id) { odId = id; url.Value().Free(); }
    void Set(const char* text) { odId = -1; url.Set(text); }  // a URL written as text
    bool Encode(BifsStreamEncoder& encoder, Quantizer* quantizer) override;
    std::unique_ptr<FieldValue> Clone() const override;

    std::int32_t odId = 0;  // -1 once a URL is given as text
    SFString url;
};

// ---- multiple values ----

class MFField : public FieldValue {
public:
    // The list syntax, predictive hand-off and one EncodeElement per element.
    bool Encode(BifsStreamEncoder& encoder, Quantizer* quantizer) override;
    bool EncodeElement(BifsStreamEncoder& encoder, Quantizer* quantizer) override = 0;
    virtual std::int32_t GetCount() const = 0;

protected:
    explicit MFField(FieldTypeCode code) : FieldValue(code) {}
    MFField(const MFField&) = default;
};

// The numeric lists: plain elements in a TextArray.
template <class T, FieldTypeCode Code>
class MFPlain : public MFField {
public:
    MFPlain() : MFField(Code), elements_(static_cast<std::int32_t>(sizeof(T))) {}
    MFPlain(const MFPlain& other) : MFField(other), elements_(static_cast<std::int32_t>(sizeof(T))) {
        elements_.CopyFrom(other.elements_);
    }
    void Clear() override { elements_.Clear(); }
    std::int32_t GetCount() const override { return elements_.Count(); }
    T At(std::int32_t i) const { return elements_.Element<T>(i); }
    const TextArray& Elements() const { return elements_; }

protected:
    T* AppendValue(const T& v) {
        T* slot = static_cast<T*>(elements_.InsertAt(elements_.Count()));
        *slot = v;
        return slot;
    }
    TextArray elements_;
};

class MFBool : public MFPlain<std::uint8_t, kMFBool> {
public:
    std::uint8_t* Append(bool b) { return AppendValue(b ? 1 : 0); }
    bool At(std::int32_t i) const { return elements_.Element<std::uint8_t>(i) != 0; }
    bool EncodeElement(BifsStreamEncoder& encoder, Quantizer* quantizer) override;
    std::unique_ptr<FieldValue> Clone() const override;
};
class MFFloat : public MFPlain<float, kMFFloat> {
public:
    float* Append(float v) { return AppendValue(v); }
    bool EncodeElement(BifsStreamEncoder& encoder, Quantizer* quantizer) override;
    std::unique_ptr<FieldValue> Clone() const override;
};
class MFTime : public MFPlain<double, kMFTime> {
public:
    double* Append(double v) { return AppendValue(v); }
    bool EncodeElement(BifsStreamEncoder& encoder, Quantizer* quantizer) override;
    std::unique_ptr<FieldValue> Clone() const override;
};
class MFInt32 : public MFPlain<std::int32_t, kMFInt32> {
public:
    std::int32_t* Append(std::int32_t v) { return AppendValue(v); }
    bool EncodeElement(BifsStreamEncoder& encoder, Quantizer* quantizer) override;
    std::unique_ptr<FieldValue> Clone() const override;
};
class MFVec2f : public MFPlain<Vec2Value, kMFVec2f> {
public:
    Vec2Value* Append(float x, float y) { return AppendValue({x, y}); }
    Vec2Value* Append(const Vec2Value& v) { return AppendValue(v); }
    bool EncodeElement(BifsStreamEncoder& encoder, Quantizer* quantizer) override;
    std::unique_ptr<FieldValue> Clone() const override;
};
class MFVec3f : public MFPlain<Vec3Value, kMFVec3f> {
public:
    Vec3Value* Append(float x, float y, float z) { return AppendValue({x, y, z}); }
    Vec3Value* Append(const Vec3Value& v) { return AppendValue(v); }
    bool EncodeElement(BifsStreamEncoder& encoder, Quantizer* quantizer) override;
    std::unique_ptr<FieldValue> Clone() const override;
};
class MFColor : public MFPlain<Vec3Value, kMFColor> {
public:
    Vec3Value* Append(float r, float g, float b) { return AppendValue({r, g, b}); }
    Vec3Value* Append(const Vec3Value& v) { return AppendValue(v); }
    bool EncodeElement(BifsStreamEncoder& encoder, Quantizer* quantizer) override;
    std::unique_ptr<FieldValue> Clone() const override;
};
class MFRotation : public MFPlain<Vec4Value, kMFRotation> {
public:
    Vec4Value* Append(float x, float y, float z, float angle) { return AppendValue({x, y, z, angle}); }
    Vec4Value* Append(const Vec4Value& v) { return AppendValue(v); }
    bool EncodeElement(BifsStreamEncoder& encoder, Quantizer* quantizer) override;
    std::unique_ptr<FieldValue> Clone() const override;
};

class MFString : public MFField {
public:
    MFString() : MFField(kMFString) {}
    MFString(const MFString&) = default;
    // A copy of text as the new last element (an empty text too); returns a copy.
    TextString Append(const TextString& text);
    TextString Append(const char* text) { return Append(TextString(text)); }
    void Clear() override { elements_.Clear(); }
    std::int32_t GetCount() const override { return elements_.Count(); }
    const TextString& At(std::int32_t i) const { return elements_[i]; }
    const ElementList<TextString>& Elements() const { return elements_; }
    bool EncodeElement(BifsStreamEncoder& encoder, Quantizer* quantizer) override;
    std::unique_ptr<FieldValue> Clone() const override;

private:
    ElementList<TextString> elements_;
};

class MFImage : public MFField {
public:
    MFImage() : MFField(kMFImage) {}
    MFImage(const MFImage&) = default;
    PixelBuffer* Append(const PixelBuffer& pixels);  // shares the data
    void Clear() override { elements_.Clear(); }
    std::int32_t GetCount() const override { return elements_.Count(); }
    const PixelBuffer& At(std::int32_t i) const { return elements_[i]; }
    bool EncodeElement(BifsStreamEncoder& encoder, Quantizer* quantizer) override;
    std::unique_ptr<FieldValue> Clone() const override;

private:
    ElementList<PixelBuffer> elements_;
};

// One URL of a list: an object descriptor id or a URL text, as SFURL holds it.
struct UrlEntry {
    std::int32_t odId = 0;
    SFString url;
};

class MFURL : public MFField {
public:
    MFURL() : MFField(kMFURL) {}
    MFURL(const MFURL&) = default;
    UrlEntry* Append(std::int32_t odId);
    UrlEntry* Append(const char* url);  // odId -1, as for a URL given as text
    void Clear() override { elements_.Clear(); }
    std::int32_t GetCount() const override { return elements_.Count(); }
    const UrlEntry& At(std::int32_t i) const { return elements_[i]; }
    bool EncodeElement(BifsStreamEncoder& encoder, Quantizer* quantizer) override;
    std::unique_ptr<FieldValue> Clone() const override;

private:
    ElementList<UrlEntry> elements_;
};

// ---- node holders ----

// A field holding one node, bound to the node data type it accepts. Clear
// drops the reference: PROTO declarations and Script instances (negative node
// codes) stay alive in the lexer's tables that also hold them.
class SFNode : public FieldValue {
public:
    explicit SFNode(NodeDataType type = NodeDataType::Untyped);
    SFNode(const SFNode&) = default;
    ~SFNode() override;
    NodeDataType DataType() const { return dataType_; }
    const NodePtr& Node() const { return node_; }
    void SetNode(NodePtr node);
    NodePtr TakeNode();  // the held node; the field is left empty
    void Clear() override;
    bool Encode(BifsStreamEncoder& encoder, Quantizer* quantizer) override;
    std::unique_ptr<FieldValue> Clone() const override;  // shares the node

private:
    NodeDataType dataType_;
    NodePtr node_;
};

// A list of nodes of one node data type, in text order; a USE leaves a null
// entry, and so does a coded node that is not DEF'd (nothing can name it
// again). Clear drops the elements from the last to the first.
class MFNode : public MFField {
public:
    explicit MFNode(NodeDataType type = NodeDataType::Untyped);
    MFNode(const MFNode&) = default;
    ~MFNode() override;
    NodeDataType DataType() const { return dataType_; }
    const NodePtr& At(std::int32_t i) const { return elements_[i]; }
    void AppendNode(NodePtr node);
    void Clear() override;
    std::int32_t GetCount() const override { return elements_.Count(); }
    bool EncodeElement(BifsStreamEncoder& encoder, Quantizer* quantizer) override;
    std::unique_ptr<FieldValue> Clone() const override;  // shares the nodes

private:
    NodeDataType dataType_;
    ElementList<NodePtr> elements_;
};

// ---- building values from the catalogue's ids ----

FieldTypeCode FieldClassTypeCode(FieldClass fieldClass);
// The node data type of a node-typed class; Untyped for the value classes.
NodeDataType FieldClassNodeDataType(FieldClass fieldClass);
// The value object of a catalogue field class, with its zero value; null for
// an id outside the classes.
std::unique_ptr<FieldValue> CreateFieldValue(FieldClass fieldClass);
// The value object of a PROTO or Script interface field: node codes give the
// any-node holders; null for kUnsetFieldType and codes outside 0..23.
std::unique_ptr<FieldValue> CreateFieldValueByType(FieldTypeCode code);

// The 6-bit field type of PROTO interface and Script declarations in the
// stream: Bool 0, Float 1, Time 2, Int32 3, String 4, Vec3f 5, Vec2f 6,
// Color 7, Rotation 8, Image 9, Node 10, and 32 plus that for an MF type;
// -1 for a type the stream has no code for (the URL types).
std::int32_t StreamFieldType(FieldTypeCode code);

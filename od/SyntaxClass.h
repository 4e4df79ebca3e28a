// Self-coding syntax objects of the object-descriptor library. A syntax
// class is one entry of the descriptor catalogue: its members, their kinds,
// widths, defaults and coding conditions are a table (MemberTableEntry), and
// one routine, SyntaxClass::Code, walks that table to count, write or read
// the payload. Nested descriptors are ISO/IEC 14496-1 expandable classes: an
// 8-bit tag, a size field of 1 to 4 bytes and the byte-aligned payload.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>

#include "FrameworkAPI/ACBaseCodecs.h"
#include "FrameworkAPI/RefObject.h"
#include "FrameworkAPI/Status.h"
#include "od/DescriptorRecord.h"
#include "od/DescriptorText.h"
#include "od/Memory.h"

enum class CodeMode : std::int32_t {
    Read = 0,   // from the context's input
    Write = 1,  // to the context's output
    Count = 2,  // the size pass: count the bits that Write will write
};

// The input or output of one coding run (a reference held on each).
class CodingContext : public RefObject {
public:
    CodingContext() = default;
    ~CodingContext() override;

    void SetOutput(BitstreamCodec* codec) { ReplaceRef(output_, codec); }
    void SetInput(BitReader* reader) { ReplaceRef(input_, reader); }
    BitstreamCodec* Output() const { return output_; }
    BitReader* Input() const { return input_; }

private:
    BitReader* input_ = nullptr;
    BitstreamCodec* output_ = nullptr;
};

class SyntaxClass;
class SyntaxMember;

// ---- The catalogue's vocabulary ----------------------------------------------------

enum class MemberKind : std::uint8_t {
    Bits,      // BitField (width 0 to 64, optionally byte-aligned first)
    Float,     // FloatField
    Double,    // DoubleField
    Integers,  // IntegerArray: every element, no count
    String,    // SyntaxString: 8-bit count, then the characters
    Strings,   // SyntaxStringArray: coded only element by element (Each)
    Pointer,   // DescriptorPointer: one nested descriptor or nothing
    Array,     // DescriptorArray: nested descriptors
};

// The classes a pointer or array member accepts: one concrete class, or an
// abstract type with a tag range and the classes it creates, first match by
// tag (TagClassTable) or by name ignoring case.
struct ElementType {
    const char* name;  // null for a concrete class (its class name)
    std::int32_t tagLo, tagHi;
    std::int32_t classId;  // concrete class, or 0
    std::span<const std::int32_t> classes;
};

enum class MemberTest : std::uint8_t { None, Never, Set, Clear, OneOf };

// A member is coded only when the named member's coded value passes the test
// (OneOf: the value is one of the set, given as a bit mask of values < 64).
struct MemberCondition {
    MemberTest test = MemberTest::None;
    const char* member = nullptr;
    std::uint64_t values = 0;
};
constexpr MemberCondition IfSet(const char* member) { return {MemberTest::Set, member, 0}; }
constexpr MemberCondition IfClear(const char* member) { return {MemberTest::Clear, member, 0}; }
constexpr MemberCondition IfOneOf(const char* member, std::initializer_list<int> values) {
    std::uint64_t mask = 0;
    for (int v : values) mask |= std::uint64_t{1} << v;
    return {MemberTest::OneOf, member, mask};
}

// One member of a class: kind, width, default and how the class's Code treats it.
struct MemberTableEntry {
    const char* name = nullptr;  // null: no name in the text form (alignment)
    MemberKind kind = MemberKind::Bits;
    std::uint8_t bits = 0;       // field width, or element width of Integers
    bool byteAligned = false;
    std::uint64_t defaultValue = 0;
    const ElementType* element = nullptr;  // Pointer, Array
    std::int32_t minCount = 0, maxCount = 0;  // Array
    bool required = false;                // Pointer
    MemberCondition when[2] = {};         // all must hold
    const char* widthFrom = nullptr;      // Bits: coded in the width this member holds
    const char* charWidthFrom = nullptr;  // String(s): isUTF8_string member (element i for an array)
    const char* eachOf = nullptr;         // coded element by element, count from this member
    bool runCount = false;                // String: length coded as a run of 255s

    constexpr MemberTableEntry If(MemberCondition c) const {
        MemberTableEntry e = *this;
        (e.when[0].test == MemberTest::None ? e.when[0] : e.when[1]) = c;
        return e;
    }
    constexpr MemberTableEntry Never() const { return If({MemberTest::Never, nullptr, 0}); }
    constexpr MemberTableEntry WidthFrom(const char* member) const {
        MemberTableEntry e = *this;
        e.widthFrom = member;
        return e;
    }
    constexpr MemberTableEntry CharWidthFrom(const char* member) const {
        MemberTableEntry e = *this;
        e.charWidthFrom = member;
        return e;
    }
    constexpr MemberTableEntry Each(const char* countMember) const {
        MemberTableEntry e = *this;
        e.eachOf = countMember;
        return e;
    }
    constexpr MemberTableEntry RunCount() const {
        MemberTableEntry e = *this;
        e.runCount = true;
        return e;
    }
};

struct CatalogueEntry {
    std::int32_t classId;
    const char* name;
    std::int32_t tag;
    std::span<const MemberTableEntry> members;
};

// ---- Ownership of syntax objects ------------------------------------------------------

// Holders delete their objects unless the object is marked notOwned.
struct SyntaxClassDeleter {
    void operator()(SyntaxClass* object) const noexcept;
};
using SyntaxPtr = std::unique_ptr<SyntaxClass, SyntaxClassDeleter>;

// ---- Members ------------------------------------------------------------------------------

class SyntaxMember : public od_memory::Object {
public:
    explicit SyntaxMember(const char* name) : name_(name) {}
    SyntaxMember(const SyntaxMember&) = delete;
    SyntaxMember& operator=(const SyntaxMember&) = delete;
    virtual ~SyntaxMember() = default;

    // parent: the object whose member this is (its sizeBits is counted or
    // consumed). Write-mode results are the bit writer's.
    virtual Status Code(CodingContext* ctx, SyntaxClass* parent, CodeMode mode) = 0;
    // Reads the member's value from descriptor text at the current token.
    // Errors are recorded in the input; a failed allocation throws.
    virtual void ParseText(DescriptorTextInput& in) = 0;
    const char* Name() const { return name_; }

private:
    const char* name_;  // also the trace name of the bits
};

class BitField : public SyntaxMember {
public:
    BitField(std::uint32_t bits, bool byteAligned, std::uint64_t value, const char* name = nullptr)
        : SyntaxMember(name), bits_(bits), value_(value), byteAligned_(byteAligned) {}
    Status Code(CodingContext* ctx, SyntaxClass* parent, CodeMode mode) override;
    // Sets the width for good, then codes the field (nothing for width 0).
    // 0x8805 for a width above 64.
    Status CodeWithBits(CodingContext* ctx, SyntaxClass* parent, CodeMode mode, std::uint32_t bits);
    // An integer (TRUE and FALSE as 1 and 0), sign-extended.
    void ParseText(DescriptorTextInput& in) override;

    std::uint64_t Value() const { return value_; }
    void SetValue(std::uint64_t value) { value_ = value; }
    std::uint32_t Bits() const { return bits_; }
    bool ByteAligned() const { return byteAligned_; }
    // What Code writes and what conditions test: the low bits of the value,
    // and for a 1-bit flag 1 whenever the value is nonzero.
    std::uint64_t CodedValue() const;
    // The value fits the width without loss.
    bool Fits() const;

private:
    std::uint32_t bits_;
    std::uint64_t value_;
    bool byteAligned_;
};

class FloatField : public SyntaxMember {
public:
    explicit FloatField(float value = 0, const char* name = nullptr) : SyntaxMember(name), value_(value) {}
    Status Code(CodingContext* ctx, SyntaxClass* parent, CodeMode mode) override;
    void ParseText(DescriptorTextInput& in) override;
    float Value() const { return value_; }
    void SetValue(float value) { value_ = value; }

private:
    float value_;
};

class DoubleField : public SyntaxMember {
public:
    explicit DoubleField(double value = 0, const char* name = nullptr) : SyntaxMember(name), value_(value) {}
    Status Code(CodingContext* ctx, SyntaxClass* parent, CodeMode mode) override;
    void ParseText(DescriptorTextInput& in) override;
    double Value() const { return value_; }
    void SetValue(double value) { value_ = value; }

private:
    double value_;
};

// Members holding several elements (the text form parses them as lists).
class ListMember : public SyntaxMember {
public:
    using SyntaxMember::SyntaxMember;
    // One element, or "[" elements "]" with optional commas between them.
    void ParseText(DescriptorTextInput& in) override;
    virtual void ParseElement(DescriptorTextInput& in) = 0;
};

class IntegerArray : public ListMember {
public:
    explicit IntegerArray(std::uint32_t elementBits, const char* name = nullptr);
    // Every element in elementBits bits; in read mode as many as the parent's
    // remaining payload holds.
    Status Code(CodingContext* ctx, SyntaxClass* parent, CodeMode mode) override;
    // Element index alone; 0x8805 for an element that is not there (in read
    // mode it is appended).
    Status CodeElement(CodingContext* ctx, SyntaxClass* parent, CodeMode mode, std::int32_t index);
    // An array of 8-bit elements also takes a string's bytes.
    void ParseText(DescriptorTextInput& in) override;
    void ParseElement(DescriptorTextInput& in) override;

    std::uint32_t ElementBits() const { return elementBits_; }
    std::uint32_t ElementBytes() const { return elementBytes_; }
    std::int32_t Count() const { return static_cast<std::int32_t>(elements_.size()); }
    // Element i as an unsigned value of ElementBytes(); 0 past the end.
    std::uint32_t GetAt(std::int32_t i) const;
    // Inserts value at index (later elements move up); a negative index or one
    // past the end appends. 0x8008.
    Status SetAt(std::uint32_t value, std::int32_t index);
    // What coding writes for element i (a 1-bit element holding any set value codes 1).
    std::uint32_t CodedAt(std::int32_t i) const;
    void Clear() { elements_.clear(); }

private:
    std::uint32_t elementBits_;
    std::uint32_t elementBytes_;
    OdVector<std::uint32_t> elements_;
};

// One string: an 8-bit count, then its characters. With the width flag 1 a
// character takes 16 bits (high byte 0, the stored byte low), as ISO/IEC
// 14496-1 codes text whose isUTF8_string is 0.
class SyntaxString : public SyntaxMember {
public:
    // The longest string one count byte holds.
    static constexpr std::int32_t kLongestCounted = 255;
    // runCount: the length is coded as a run of 255s, so it has no bound.
    explicit SyntaxString(const char* name = nullptr, bool runCount = false) : SyntaxMember(name), runCount_(runCount) {}
    Status Code(CodingContext* ctx, SyntaxClass* parent, CodeMode mode) override {
        return CodeWide(ctx, parent, mode, 0);
    }
    // 0x8805 for a string longer than 255 characters, which the count cannot hold.
    Status CodeWide(CodingContext* ctx, SyntaxClass* parent, CodeMode mode, int widthFlag);
    // The length as a run: a byte 255 per whole 255, then the remainder.
    Status CodeRunCount(CodingContext* ctx, SyntaxClass* parent, CodeMode mode, int widthFlag);
    // The current token's text, whatever the token is.
    void ParseText(DescriptorTextInput& in) override;

    std::int32_t Length() const { return static_cast<std::int32_t>(chars_.size()); }
    const OdBytes& Chars() const { return chars_; }
    Status Assign(const std::uint8_t* bytes, std::int32_t n);
    Status Append(const std::uint8_t* bytes, std::int32_t n);

private:
    OdBytes chars_;
    bool runCount_ = false;
};

// Strings coded only by a class's Code, element by element against a count.
class SyntaxStringArray : public ListMember {
public:
    explicit SyntaxStringArray(const char* name = nullptr) : ListMember(name) {}
    Status Code(CodingContext*, SyntaxClass*, CodeMode) override { return status::kOk; }
    // String index as SyntaxString::CodeWide; a string not held codes as an
    // empty one (in read mode the strings up to index are added).
    Status CodeString(CodingContext* ctx, SyntaxClass* parent, CodeMode mode, std::int32_t index, int widthFlag);
    Status CodeAll(CodingContext* ctx, SyntaxClass* parent, CodeMode mode, std::int32_t count, int widthFlag);
    void ParseElement(DescriptorTextInput& in) override;

    std::int32_t Count() const { return static_cast<std::int32_t>(strings_.size()); }
    const OdBytes* At(std::int32_t i) const;
    Status Append(const std::uint8_t* bytes, std::int32_t n);

private:
    OdVector<OdBytes> strings_;
};

class DescriptorPointer : public SyntaxMember {
public:
    DescriptorPointer(const ElementType* element, bool required, const char* name = nullptr)
        : SyntaxMember(name), element_(element), required_(required) {}
    // The child as a nested descriptor; nothing when empty.
    Status Code(CodingContext* ctx, SyntaxClass* parent, CodeMode mode) override;
    // Reads one child when the next tag is one this member accepts (otherwise
    // the tag is left pending in the parent). *consumed tells whether a
    // descriptor was taken from the input (also one skipped as unknown).
    Status Read(CodingContext* ctx, SyntaxClass* parent, bool* consumed);
    // A class name and its fields; the name may be left out where the
    // member takes one concrete class.
    void ParseText(DescriptorTextInput& in) override;
    // The object for a class name written in text: *classStatus 1 when this
    // member makes it, -1 when the class exists but this member does not take
    // it, -2 when the name is no class (the result is then the member's own
    // object, or null).
    SyntaxPtr FindClass(const char* name, std::int32_t* classStatus) const;

    bool AcceptsTag(std::int32_t tag) const;
    SyntaxPtr CreateByTag(std::int32_t tag) const;
    SyntaxPtr CreateByName(const char* name) const;

    SyntaxClass* Object() const { return object_.get(); }
    void SetObject(SyntaxPtr object) { object_ = std::move(object); }
    SyntaxPtr TakeObject() { return std::move(object_); }
    bool Required() const { return required_; }
    const ElementType* Element() const { return element_; }

private:
    SyntaxPtr object_;
    const ElementType* element_;
    bool required_;
};

class DescriptorArray : public ListMember {
public:
    DescriptorArray(const ElementType* element, std::int32_t minCount, std::int32_t maxCount,
                    const char* name = nullptr)
        : ListMember(name), element_(element), minCount_(minCount), maxCount_(maxCount) {}
    // Each child as a nested descriptor; in read mode children are read until
    // one of another kind (or the payload's end) comes, and too many or too few
    // are reported to the reader (0x0805, 0x0806).
    Status Code(CodingContext* ctx, SyntaxClass* parent, CodeMode mode) override;
    // Appends without a check and returns the object; null (and the object
    // deleted) when memory runs out.
    SyntaxClass* Append(SyntaxPtr object);
    // One child read through a pointer of this array's element type.
    SyntaxPtr ReadElement(CodingContext* ctx, SyntaxClass* parent, Status* result, bool* consumed);
    // One descriptor parsed through a pointer of this array's element type.
    void ParseElement(DescriptorTextInput& in) override;
    // Appends the object, reporting "Too many array elements" beyond maxCount.
    void AppendElement(DescriptorTextInput& in, SyntaxPtr object);

    std::int32_t Count() const { return static_cast<std::int32_t>(elements_.size()); }
    SyntaxClass* At(std::int32_t i) const;
    std::int32_t MinCount() const { return minCount_; }
    std::int32_t MaxCount() const { return maxCount_; }
    const ElementType* Element() const { return element_; }

private:
    OdVector<SyntaxPtr> elements_;
    const ElementType* element_;
    std::int32_t minCount_, maxCount_;
};

// ---- Syntax objects ---------------------------------------------------------------------

class SyntaxClass : public od_memory::Object {
public:
    // A new object of the class with its members at their widths and
    // defaults; null when memory runs out.
    static SyntaxPtr Create(const CatalogueEntry& entry);

    SyntaxClass(const SyntaxClass&) = delete;
    SyntaxClass& operator=(const SyntaxClass&) = delete;
    virtual ~SyntaxClass();

    // Codes the payload: the members in table order, each when its
    // conditions hold. The first failure ends the walk and is returned.
    virtual Status Code(CodingContext* ctx, CodeMode mode);
    // After a text parse, with the member that holds the object.
    virtual void Complete(SyntaxMember* holder);

    const char* GetClassName() const { return entry_->name; }
    std::int32_t GetClassId() const { return entry_->classId; }
    std::int32_t GetTag() const { return entry_->tag; }
    std::int32_t GetMemberCount() const { return static_cast<std::int32_t>(entry_->members.size()); }
    std::span<const MemberTableEntry> GetMemberTable() const { return entry_->members; }
    const CatalogueEntry& Entry() const { return *entry_; }
    // The class's record form (a new record the caller destroys).
    Status CreateBinary(DescriptorRecord** out) const;

    SyntaxMember* GetMember(std::int32_t i) const;
    // The member of that exact name, or null.
    SyntaxMember* FindMember(const char* name) const;
    // The member whose name equals name ignoring case, the last one first; null when none.
    SyntaxMember* FindMemberByName(const char* name) const;
    // "{" then member names each followed by its value, in any order, then
    // "}"; nothing when the current token is not "{".
    void ParseFields(DescriptorTextInput& in);
    template <class M>
    M* Member(const char* name) const {
        return dynamic_cast<M*>(FindMember(name));
    }

    // The object as an expandable descriptor: tag, size field, payload. A
    // top-level object takes a Count pass, then a Write pass, without parent;
    // a child counts itself into its parent. 0x8805 for a class without a tag
    // and for a payload of 2^28 bytes or more.
    Status ExpandableCode(CodingContext* ctx, CodeMode mode, SyntaxClass* parent);
    // Bits of the size field for the current sizeBits: 8, 16, 24 or 32.
    std::int32_t GetSizeFieldBits() const;

    // Payload size in bits (Count pass), or the bits still to read (Read).
    std::int64_t sizeBits = 0;
    // A tag read but not yet taken by any member, or -1.
    std::int32_t pendingTag = -1;
    // Holders do not delete the object.
    std::uint8_t notOwned = 0;

protected:
    explicit SyntaxClass(const CatalogueEntry& entry) : entry_(&entry) {}
    // Builds the members from the table; false when memory runs out.
    bool BuildMembers();

private:
    Status CodeEntry(CodingContext* ctx, CodeMode mode, std::size_t i, std::int32_t element);
    Status CodeGroup(CodingContext* ctx, CodeMode mode, std::size_t first, std::size_t end);
    bool ConditionsHold(const MemberTableEntry& entry) const;
    std::uint64_t CodedValueOf(const char* member, std::int32_t element) const;
    int CharWidthFlag(const MemberTableEntry& entry, std::int32_t element) const;

    const CatalogueEntry* entry_;
    OdVector<std::unique_ptr<SyntaxMember>> members_;
};

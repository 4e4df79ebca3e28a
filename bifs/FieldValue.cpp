/*
 * Builds, copies and clears the values that node, PROTO and Script fields hold, apart from reading
 * and coding them. A catalogue id leads through one static table to a type code, a node data type
 * and a factory, while an interface field goes from its type code straight to an object. Clones
 * run through one copying template, so what a clone shares depends on the copy constructors of its
 * members. Pixel blocks are shared through a hand-kept count, and each PixelBuffer that carries
 * the count must give up its reference exactly once.
 */
#include "bifs/FieldValue.h"

#include <cstdlib>
#include <iterator>
#include <limits>

#include "bifs/BifsNode.h"

// ---- PixelBuffer ----

PixelBuffer::PixelBuffer(std::int32_t w, std::int32_t h, std::int32_t c) : width(w), height(h), components(c) {}

// With a null count the data is only borrowed: Release then forgets the pointer without freeing
// it.
PixelBuffer::PixelBuffer(std::int32_t w, std::int32_t h, std::int32_t c, std::uint8_t* d, std::int32_t* count)
    : width(w), height(h), components(c), data(d), refCount(count) {
    if (refCount) ++*refCount;
}

// Throws bad_alloc for a negative size as well as for a failed allocation, so a caller never
// receives a buffer without data.
PixelBuffer PixelBuffer::WithData(std::int32_t w, std::int32_t h, std::int32_t c) {
    if (w < 0 || h < 0 || c < 0) throw std::bad_alloc();
    // Multiplied in 64 bits: 65536 x 65536 x 1 gives 4294967296 and is refused below, where 32
    // bits would wrap to 0.
    std::uint64_t bytes = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) * static_cast<std::uint64_t>(c);
    if (bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) throw std::bad_alloc();
    // An empty image still asks for one byte, because calloc(0) may return null and would look
    // like a failed allocation.
    auto* pixels = static_cast<std::uint8_t*>(std::calloc(bytes ? bytes : 1, 1));
    auto* count = static_cast<std::int32_t*>(std::malloc(sizeof(std::int32_t)));
    // Either allocation may have succeeded alone; free accepts null, so both can be passed to it.
    if (!pixels || !count) {
        std::free(pixels);
        std::free(count);
        throw std::bad_alloc();
    }
    *count = 0;
    // The count goes in as 0 and the sharing constructor raises it to 1; starting at 1 would leave
    // a reference that nobody gives up.
    return PixelBuffer(w, h, c, pixels, count);
}

// Also serves where a move is asked for, since declaring the copy members suppresses the implicit
// move: the count rises, and falls again when the source is destroyed.
PixelBuffer::PixelBuffer(const PixelBuffer& other)
    : width(other.width), height(other.height), components(other.components), data(other.data),
      refCount(other.refCount) {
    if (refCount) ++*refCount;
}

PixelBuffer& PixelBuffer::operator=(const PixelBuffer& other) {
    Assign(other);
    return *this;
}

PixelBuffer::~PixelBuffer() { Release(); }

void PixelBuffer::Assign(const PixelBuffer& other) {
    // Needed because Release ends by zeroing the fields, which here would be the very ones copied
    // afterwards.
    if (this == &other) return;
    // Take the new reference first: other may share this buffer's data.
    if (other.refCount) ++*other.refCount;
    // If both sides share a block with count 2, it has just become 3 and drops back to 2 here, so
    // the block survives.
    Release();
    width = other.width;
    height = other.height;
    components = other.components;
    data = other.data;
    refCount = other.refCount;
}

void PixelBuffer::Release() {
    // The count is a plain integer, not atomic: holders of one block must not be copied or
    // released on two threads at once.
    if (refCount && --*refCount == 0) {
        std::free(data);
        std::free(refCount);
    }
    // Runs even while other holders remain, so a second Release on this object finds a null count
    // and does nothing.
    Clear();
}

// Meant for after the reference is given up; on a live holder it would leave the count one too
// high and the block would never be freed.
void PixelBuffer::Clear() {
    width = height = components = 0;
    data = nullptr;
    refCount = nullptr;
}

// ---- FieldValue ----

FieldValue::~FieldValue() = default;

// Classes that do not override this, such as SFFloat and SFString, keep their value through a
// Clear; the lists and node holders do override it.
void FieldValue::Clear() {}

void SetBoolValue(SFBool& field, bool& out, bool b) { out = field.Set(b); }

namespace {

// T is the static type of the calling object, so a concrete class needs its own Clone even when it
// adds no data. If SFCommandBuffer inherited the one of SFString, its copy would be a plain
// SFString and would encode text instead of commands.
template <class T>
std::unique_ptr<FieldValue> CopyOf(const T& value) {
    return std::make_unique<T>(value);
}

}  // namespace

std::unique_ptr<FieldValue> SFBool::Clone() const { return CopyOf(*this); }
std::unique_ptr<FieldValue> SFBool2::Clone() const { return CopyOf(*this); }
std::unique_ptr<FieldValue> SFBool3::Clone() const { return CopyOf(*this); }
std::unique_ptr<FieldValue> SFFloat::Clone() const { return CopyOf(*this); }
std::unique_ptr<FieldValue> SFTime::Clone() const { return CopyOf(*this); }
std::unique_ptr<FieldValue> SFInt32::Clone() const { return CopyOf(*this); }
std::unique_ptr<FieldValue> SFVec2f::Clone() const { return CopyOf(*this); }
std::unique_ptr<FieldValue> SFVec3f::Clone() const { return CopyOf(*this); }
std::unique_ptr<FieldValue> SFColor::Clone() const { return CopyOf(*this); }
std::unique_ptr<FieldValue> SFRotation::Clone() const { return CopyOf(*this); }
std::unique_ptr<FieldValue> SFString::Clone() const { return CopyOf(*this); }
std::unique_ptr<FieldValue> SFCommandBuffer::Clone() const { return CopyOf(*this); }
// The copy shares the pixel block through the count, so bytes changed through one are seen by the
// other.
std::unique_ptr<FieldValue> SFImage::Clone() const { return CopyOf(*this); }
std::unique_ptr<FieldValue> SFURL::Clone() const { return CopyOf(*this); }
std::unique_ptr<FieldValue> MFBool::Clone() const { return CopyOf(*this); }
std::unique_ptr<FieldValue> MFFloat::Clone() const { return CopyOf(*this); }
std::unique_ptr<FieldValue> MFTime::Clone() const { return CopyOf(*this); }
std::unique_ptr<FieldValue> MFInt32::Clone() const { return CopyOf(*this); }
std::unique_ptr<FieldValue> MFVec2f::Clone() const { return CopyOf(*this); }
std::unique_ptr<FieldValue> MFVec3f::Clone() const { return CopyOf(*this); }
std::unique_ptr<FieldValue> MFColor::Clone() const { return CopyOf(*this); }
std::unique_ptr<FieldValue> MFRotation::Clone() const { return CopyOf(*this); }
std::unique_ptr<FieldValue> MFString::Clone() const { return CopyOf(*this); }
std::unique_ptr<FieldValue> MFImage::Clone() const { return CopyOf(*this); }
std::unique_ptr<FieldValue> MFURL::Clone() const { return CopyOf(*this); }
std::unique_ptr<FieldValue> SFNode::Clone() const { return CopyOf(*this); }
std::unique_ptr<FieldValue> MFNode::Clone() const { return CopyOf(*this); }

// ---- setters and appenders ----

TextString SFString::Assign(TextString text) {
    value_.Assign(text);
    return value_;
}

// The parameter, the field and the result each hold a reference. Passing a fresh WithData buffer
// directly takes the count from 1 to 3, and it is back at 1 once the temporaries are gone.
PixelBuffer SFImage::Set(PixelBuffer pixels) {
    value_.Assign(pixels);
    return value_;
}

TextString MFString::Append(const TextString& text) { return elements_.Append(text); }

PixelBuffer* MFImage::Append(const PixelBuffer& pixels) { return &elements_.Append(pixels); }

UrlEntry* MFURL::Append(std::int32_t odId) {
    UrlEntry entry;
    entry.odId = odId;
    return &elements_.Append(std::move(entry));
}

UrlEntry* MFURL::Append(const char* url) {
    UrlEntry entry;
    // Must be set explicitly: the default 0 is itself a valid object descriptor id.
    entry.odId = -1;
    entry.url.Set(url);
    return &elements_.Append(std::move(entry));
}

// ---- node holders ----

SFNode::SFNode(NodeDataType type) : FieldValue(kSFNode), dataType_(type) {}
SFNode::~SFNode() = default;
void SFNode::SetNode(NodePtr node) { node_ = std::move(node); }
// A moved-from shared_ptr is guaranteed to be null, which is what empties the field.
NodePtr SFNode::TakeNode() { return std::move(node_); }
void SFNode::Clear() { node_.reset(); }

MFNode::MFNode(NodeDataType type) : MFField(kMFNode), dataType_(type) {}
MFNode::~MFNode() = default;
void MFNode::AppendNode(NodePtr node) { elements_.Append(std::move(node)); }
void MFNode::Clear() { elements_.Clear(); }

// ---- building values from the catalogue's ids ----

namespace {

// One table row for each FieldClass id.
struct FieldClassInfo {
    FieldTypeCode code;
    NodeDataType nodeType;
    std::unique_ptr<FieldValue> (*create)();
};

template <class T>
std::unique_ptr<FieldValue> MakeValue() {
    return std::make_unique<T>();
}

// The data type is a template argument so that each instance is a function without parameters and
// fits the create pointer.
template <NodeDataType Type>
std::unique_ptr<FieldValue> MakeSFNode() {
    return std::make_unique<SFNode>(Type);
}

template <NodeDataType Type>
std::unique_ptr<FieldValue> MakeMFNode() {
    return std::make_unique<MFNode>(Type);
}

// Built on first use, so no other start-up code can see it unbuilt.
const FieldClassInfo* InfoOf(FieldClass fieldClass) {
    // Rows expand from the same lists in the same order as the FieldClass enum, so an id is its
    // row index: SFBool is 0, SFTime 4, AllNodesSFNode 25. A value row asks a temporary object for
    // its code, so SFCommandBuffer is listed as kSFString.
    static const FieldClassInfo kFieldClasses[] = {
#define ZV_FC_VALUE(name) {name().TypeCode(), NodeDataType::Untyped, &MakeValue<name>},
#define ZV_FC_SFNODE(name, type) {kSFNode, NodeDataType::type, &MakeSFNode<NodeDataType::type>},
#define ZV_FC_MFNODE(name, type) {kMFNode, NodeDataType::type, &MakeMFNode<NodeDataType::type>},
    ZV_VALUE_FIELD_CLASSES(ZV_FC_VALUE) ZV_NODE_FIELD_CLASSES(ZV_FC_SFNODE) ZV_NODE_LIST_FIELD_CLASSES(ZV_FC_MFNODE)
#undef ZV_FC_VALUE
#undef ZV_FC_SFNODE
#undef ZV_FC_MFNODE
    };
    // Compares only the number of rows; lists expanded in a different order from the enum would
    // still pass.
    static_assert(std::size(kFieldClasses) == static_cast<std::size_t>(FieldClass::Count));
    auto i = static_cast<std::size_t>(fieldClass);
    return i < std::size(kFieldClasses) ? &kFieldClasses[i] : nullptr;
}

}  // namespace

std::int32_t StreamFieldType(FieldTypeCode code) {
    // Indexed by half the type code, since each SF type is even and its MF type is the next odd
    // number. kMFColor is 7: 7 / 2 = 3 selects 7, and the odd code makes it 32 + 7 = 39.
    static constexpr std::int32_t kSFCodes[] = {
        10 /* Node */, 0 /* Bool */, 2 /* Time */, 7 /* Color */, 1 /* Float */, 3 /* Int32 */,
        8 /* Rotation */, 4 /* String */, 6 /* Vec2f */, 5 /* Vec3f */, -1 /* URL */, 9 /* Image */};
    // Also turns away kUnsetFieldType: 24 / 2 = 12 would read past the twelve entries.
    if (code < kSFNode || code > kMFImage) return -1;
    const std::int32_t sf = kSFCodes[code / 2];
    // Must come before the MF offset, or kMFURL would come out as 32 - 1 = 31 instead of -1.
    if (sf < 0) return -1;
    return code % 2 ? 32 + sf : sf;
}

FieldTypeCode FieldClassTypeCode(FieldClass fieldClass) {
    const FieldClassInfo* info = InfoOf(fieldClass);
    return info ? info->code : kUnsetFieldType;
}

// An id outside the table also gives Untyped; FieldClassTypeCode tells the cases apart by
// returning kUnsetFieldType.
NodeDataType FieldClassNodeDataType(FieldClass fieldClass) {
    const FieldClassInfo* info = InfoOf(fieldClass);
    return info ? info->nodeType : NodeDataType::Untyped;
}

std::unique_ptr<FieldValue> CreateFieldValue(FieldClass fieldClass) {
    const FieldClassInfo* info = InfoOf(fieldClass);
    return info ? info->create() : nullptr;
}

// Several classes can share a type code, and this picks the plain one: kSFString gives SFString
// and not SFCommandBuffer, so a clone must come from Clone and not from the code.
std::unique_ptr<FieldValue> CreateFieldValueByType(FieldTypeCode code) {
    switch (code) {
    // AllNodes is passed explicitly because the default argument of the holder is Untyped, a
    // different data type.
    case kSFNode: return std::make_unique<SFNode>(NodeDataType::AllNodes);
    case kMFNode: return std::make_unique<MFNode>(NodeDataType::AllNodes);
    case kSFBool: return std::make_unique<SFBool>();
    case kMFBool: return std::make_unique<MFBool>();
    case kSFTime: return std::make_unique<SFTime>();
    case kMFTime: return std::make_unique<MFTime>();
    case kSFColor: return std::make_unique<SFColor>();
    case kMFColor: return std::make_unique<MFColor>();
    case kSFFloat: return std::make_unique<SFFloat>();
    case kMFFloat: return std::make_unique<MFFloat>();
    case kSFInt32: return std::make_unique<SFInt32>();
    case kMFInt32: return std::make_unique<MFInt32>();
    case kSFRotation: return std::make_unique<SFRotation>();
    case kMFRotation: return std::make_unique<MFRotation>();
    case kSFString: return std::make_unique<SFString>();
    case kMFString: return std::make_unique<MFString>();
    case kSFVec2f: return std::make_unique<SFVec2f>();
    case kMFVec2f: return std::make_unique<MFVec2f>();
    case kSFVec3f: return std::make_unique<SFVec3f>();
    case kMFVec3f: return std::make_unique<MFVec3f>();
    case kSFURL: return std::make_unique<SFURL>();
    case kMFURL: return std::make_unique<MFURL>();
    case kSFImage: return std::make_unique<SFImage>();
    case kMFImage: return std::make_unique<MFImage>();
    default: return nullptr;
    }
}

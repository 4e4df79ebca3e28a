/*
 * Codes descriptor objects to and from a bitstream by walking each class's member table in one of
 * three modes. Count adds up sizes, Write puts the bits, and Read fills the members. The shared
 * state is sizeBits: Count builds it up from 0, Write puts it in the size field, and Read counts
 * it down as the payload left, so a Count pass must come before Write on an unchanged object.
 * ExpandableCode handles the tag and size framing and calls Code, whose pointer and array members
 * call ExpandableCode on their children. A tag that one member reads but does not accept waits in
 * the parent's pendingTag for the next.
 */
#include "od/SyntaxClass.h"

#include <cstring>

#include "od/DescriptorCatalogue.h"
#include "od/DescriptorRegistry.h"

namespace {

// Gives the next multiple of 8 and leaves exact multiples alone: 8 stays 8, 9 becomes 16.
constexpr std::int64_t RoundUpToByte(std::int64_t bits) { return (bits + 7) / 8 * 8; }
// A size field holds at most 28 bits of byte count.
constexpr std::int64_t kLargestPayloadBits = ((std::int64_t{1} << 28) - 1) * 8;
constexpr std::uint32_t kLargestFieldBits = 64;
constexpr std::int32_t kLongestCountedString = SyntaxString::kLongestCounted;

std::uint64_t LowBits(std::uint64_t value, std::uint32_t bits) {
    // Shifting a 64-bit value by 64 is undefined, so full-width fields return before the mask is
    // built. A width of 0 gives a mask of 0 and so the value 0.
    if (bits >= 64) return value;
    return value & ((std::uint64_t{1} << bits) - 1);
}

// A 1-bit flag codes 1 for any value that counts as set.
std::uint64_t CodedBits(std::uint64_t value, std::uint32_t bits) {
    if (bits == 1) return value != 0 ? 1 : 0;
    return LowBits(value, bits);
}

// The flag is used in arithmetic as w + 1 bytes per character, so any nonzero value has to become
// exactly 1.
int NormalizeWidthFlag(int widthFlag) { return widthFlag ? 1 : 0; }

// ---- Strings: an 8-bit count (or a run of counts), then 1 or 2 bytes per character.

void CountString(SyntaxClass* parent, std::int64_t length, int w, bool runCount) {
    // A run of counts ends with one below kLongestCountedString, so a length equal to it takes two
    // count bytes, the full one and a closing 0. This must match the bytes WriteString puts, or
    // the size field will be wrong. Three characters at w = 1 with a plain count add (1 + 2 * 3) *
    // 8 = 56 bits.
    const std::int64_t countBytes = runCount ? length / kLongestCountedString + 1 : 1;
    parent->sizeBits += (countBytes + (w + 1) * length) * 8;
}

Status WriteCharacters(BitstreamCodec* out, const OdBytes& chars, int w, const char* name) {
    for (std::uint8_t c : chars) {
        // Members hold one byte per character, so the two-byte form puts a zero high byte first:
        // 0x41 goes out as 00 41.
        if (w) {
            const Status s = out->PutBits(0, 8, name);
            if (Failed(s)) return s;
        }
        const Status s = out->PutBits(c, 8, name);
        if (Failed(s)) return s;
    }
    return status::kOk;
}

Status WriteString(CodingContext* ctx, const OdBytes& chars, int w, bool runCount, const char* name) {
    BitstreamCodec* out = ctx->Output();
    if (!out) return status::kWrongState;
    std::int64_t length = static_cast<std::int64_t>(chars.size());
    if (runCount) {
        // The test is >= and not >, so an exact multiple of the longest count is still followed by
        // a count of 0. Without it the reader would take the first character as another count.
        for (; length >= kLongestCountedString; length -= kLongestCountedString) {
            const Status s = out->PutBits(kLongestCountedString, 8, "string-size");
            if (Failed(s)) return s;
        }
    }
    const Status s = out->PutBits(static_cast<std::uint64_t>(length), 8, "string-size");
    if (Failed(s)) return s;
    return WriteCharacters(out, chars, w, name);
}

// Characters beyond the 8 bits a string member holds read as '?'; a count
// beyond the payload reads only what the payload holds.
Status ReadString(CodingContext* ctx, SyntaxClass* parent, int w, bool runCount, OdBytes* chars,
                  const char* name) {
    BitReader* in = ctx->Input();
    if (!in) return status::kWrongState;
    std::int64_t count = 0;
    for (;;) {
        const std::uint32_t part = in->GetBits(8, "string-size");
        parent->sizeBits -= 8;
        count += part;
        // A full count says that another follows, in the run form only. The check on sizeBits
        // stops the run at the end of the payload even if the last count was full.
        if (!runCount || part != kLongestCountedString || parent->sizeBits <= 0) break;
    }
    const std::int64_t bitsPerChar = 8 * (w + 1);
    // This comes before reserve, so a large count in the stream cannot ask for more memory than
    // the payload could fill. With 60 bits left and two-byte characters, a count of 10 needs 160
    // bits and is cut to 60 / 16 = 3. The counts themselves may have taken sizeBits below 0, which
    // gives no characters.
    if (count * bitsPerChar > parent->sizeBits) count = parent->sizeBits > 0 ? parent->sizeBits / bitsPerChar : 0;
    try {
        chars->clear();
        chars->reserve(static_cast<std::size_t>(count));
        for (std::int64_t i = 0; i < count; ++i) {
            const std::uint32_t c = in->GetBits(static_cast<std::int32_t>(bitsPerChar), name);
            chars->push_back(c > 0xFF ? '?' : static_cast<std::uint8_t>(c));
            parent->sizeBits -= bitsPerChar;
        }
    } catch (const std::bad_alloc&) {
        return status::kNoMemory;
    }
    return status::kOk;
}

Status CodeStringBytes(CodingContext* ctx, SyntaxClass* parent, CodeMode mode, OdBytes* chars, int w,
                       bool runCount, const char* name) {
    if (!ctx || !parent) return status::kWrongState;
    w = NormalizeWidthFlag(w);
    // One 8-bit count cannot hold a longer string, so it is refused before anything is counted or
    // written. Read is exempt because the present characters are about to be replaced.
    if (!runCount && mode != CodeMode::Read && static_cast<std::int64_t>(chars->size()) > kLongestCountedString)
        return status::kBadArgument;
    switch (mode) {
        case CodeMode::Count: CountString(parent, static_cast<std::int64_t>(chars->size()), w, runCount); return status::kOk;
        case CodeMode::Write: return WriteString(ctx, *chars, w, runCount, name);
        case CodeMode::Read: return ReadString(ctx, parent, w, runCount, chars, name);
    }
    return status::kBadArgument;
}

// Two null names do not match, so a table entry without a name or a counter is not taken for a
// partner of another one.
bool SameName(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

}  // namespace

CodingContext::~CodingContext() {
    ReleaseRef(input_);
    ReleaseRef(output_);
}

void SyntaxClassDeleter::operator()(SyntaxClass* object) const noexcept {
    // A SyntaxPtr may hold an object that belongs to someone else; notOwned marks it, and the
    // pointer then lets go without deleting.
    if (object && !object->notOwned) delete object;
}

// ---- BitField, FloatField, DoubleField -----------------------------------------------------

std::uint64_t BitField::CodedValue() const { return CodedBits(value_, bits_); }

// Tests the stored value, not the coded one. A 3-bit field holding 9 does not fit, since it would
// be coded as 9 & 7 = 1. CodeGroup uses this to refuse a counter that would lose its high bits.
bool BitField::Fits() const { return bits_ >= 64 || value_ <= LowBits(~std::uint64_t{0}, bits_); }

Status BitField::Code(CodingContext* ctx, SyntaxClass* parent, CodeMode mode) {
    if (!ctx || !parent) return status::kWrongState;
    if (bits_ > kLargestFieldBits) return status::kBadArgument;
    switch (mode) {
        case CodeMode::Count:
            // A payload starts on a byte boundary with sizeBits 0, so rounding here counts the
            // padding that Write flushes and Read aligns past. After 13 bits, an aligned field
            // starts at 16.
            if (byteAligned_) parent->sizeBits = RoundUpToByte(parent->sizeBits);
            parent->sizeBits += bits_;
            return status::kOk;
        case CodeMode::Write: {
            BitstreamCodec* out = ctx->Output();
            if (!out) return status::kWrongState;
            if (byteAligned_) {
                const Status s = out->FlushBits();
                if (Failed(s)) return s;
            }
            return out->PutBits(CodedValue(), static_cast<std::int32_t>(bits_), Name());
        }
        case CodeMode::Read: {
            BitReader* in = ctx->Input();
            if (!in) return status::kWrongState;
            if (byteAligned_) parent->sizeBits -= in->Align();
            // A field of width 0 keeps the value it had, since nothing in the stream replaces it.
            if (bits_ > 0) value_ = in->GetBits64(static_cast<std::int32_t>(bits_), Name());
            parent->sizeBits -= bits_;
            return status::kOk;
        }
    }
    return status::kBadArgument;
}

Status BitField::CodeWithBits(CodingContext* ctx, SyntaxClass* parent, CodeMode mode, std::uint32_t bits) {
    if (bits > kLargestFieldBits) return status::kBadArgument;
    // The width is stored even when it is 0, because CodedValue masks with it later. A zero width
    // then returns before Code, so even a byte-aligned field adds no padding.
    bits_ = bits;
    if (bits == 0) return status::kOk;
    return Code(ctx, parent, mode);
}

Status FloatField::Code(CodingContext* ctx, SyntaxClass* parent, CodeMode mode) {
    if (!ctx || !parent) return status::kWrongState;
    switch (mode) {
        case CodeMode::Count: parent->sizeBits += 32; return status::kOk;
        case CodeMode::Write: return ctx->Output() ? ctx->Output()->PutFloat(value_, Name()) : status::kWrongState;
        case CodeMode::Read:
            if (!ctx->Input()) return status::kWrongState;
            value_ = ctx->Input()->GetFloat(Name());
            parent->sizeBits -= 32;
            return status::kOk;
    }
    return status::kBadArgument;
}

Status DoubleField::Code(CodingContext* ctx, SyntaxClass* parent, CodeMode mode) {
    if (!ctx || !parent) return status::kWrongState;
    switch (mode) {
        case CodeMode::Count: parent->sizeBits += 64; return status::kOk;
        case CodeMode::Write: return ctx->Output() ? ctx->Output()->PutDouble(value_, Name()) : status::kWrongState;
        case CodeMode::Read:
            if (!ctx->Input()) return status::kWrongState;
            value_ = ctx->Input()->GetDouble(Name());
            parent->sizeBits -= 64;
            return status::kOk;
    }
    return status::kBadArgument;
}

// ---- IntegerArray ----------------------------------------------------------------------------

IntegerArray::IntegerArray(std::uint32_t elementBits, const char* name)
    : ListMember(name),
      elementBits_(elementBits),
      elementBytes_(elementBits <= 8 ? 1 : elementBits <= 16 ? 2 : 4) {}

// An index outside the array reads as 0, so callers that must tell a missing element from a zero
// one check Count first, as CodeElement does.
std::uint32_t IntegerArray::GetAt(std::int32_t i) const {
    return i >= 0 && i < Count() ? elements_[static_cast<std::size_t>(i)] : 0;
}

std::uint32_t IntegerArray::CodedAt(std::int32_t i) const {
    return static_cast<std::uint32_t>(CodedBits(GetAt(i), elementBits_));
}

// An index inside the array inserts and moves the later elements up; it does not overwrite. Any
// other index, such as the -1 used by the readers, appends. The value is cut to the storage size,
// not the coded width: a 10-bit element keeps 16 bits here and is cut to 10 by CodedAt when
// written.
Status IntegerArray::SetAt(std::uint32_t value, std::int32_t index) {
    const auto stored = static_cast<std::uint32_t>(LowBits(value, elementBytes_ * 8));
    try {
        if (index < 0 || index >= Count()) {
            elements_.push_back(stored);
        } else {
            elements_.insert(elements_.begin() + index, stored);
        }
    } catch (const std::bad_alloc&) {
        return status::kNoMemory;
    }
    return status::kOk;
}

Status IntegerArray::Code(CodingContext* ctx, SyntaxClass* parent, CodeMode mode) {
    if (!ctx || !parent) return status::kWrongState;
    switch (mode) {
        case CodeMode::Count:
            parent->sizeBits += static_cast<std::int64_t>(elementBits_) * Count();
            return status::kOk;
        case CodeMode::Write: {
            BitstreamCodec* out = ctx->Output();
            if (!out) return status::kWrongState;
            for (std::int32_t i = 0; i < Count(); ++i) {
                const Status s = out->PutBits(CodedAt(i), static_cast<std::int32_t>(elementBits_), Name());
                if (Failed(s)) return s;
            }
            return status::kOk;
        }
        case CodeMode::Read: {
            BitReader* in = ctx->Input();
            if (!in) return status::kWrongState;
            // This form has no count, so it takes elements until less than one is left of the
            // payload: 20 bits of 8-bit elements give two and leave 4 bits. A member that follows
            // it in the table finds almost nothing to read.
            while (parent->sizeBits >= static_cast<std::int64_t>(elementBits_)) {
                const Status s = SetAt(in->GetBits(static_cast<std::int32_t>(elementBits_), Name()), -1);
                if (Failed(s)) return s;
                parent->sizeBits -= elementBits_;
            }
            return status::kOk;
        }
    }
    return status::kBadArgument;
}

// Codes the one element that belongs to a group round of CodeGroup. Count and Write refuse an
// index past the end, so a counter larger than the array fails instead of coding made-up values.
Status IntegerArray::CodeElement(CodingContext* ctx, SyntaxClass* parent, CodeMode mode, std::int32_t index) {
    if (!ctx || !parent) return status::kWrongState;
    if (index < 0) return status::kBadArgument;
    switch (mode) {
        case CodeMode::Count:
            if (index >= Count()) return status::kBadArgument;
            parent->sizeBits += elementBits_;
            return status::kOk;
        case CodeMode::Write:
            if (index >= Count()) return status::kBadArgument;
            if (!ctx->Output()) return status::kWrongState;
            return ctx->Output()->PutBits(CodedAt(index), static_cast<std::int32_t>(elementBits_), Name());
        case CodeMode::Read: {
            BitReader* in = ctx->Input();
            if (!in) return status::kWrongState;
            const std::uint32_t value = in->GetBits(static_cast<std::int32_t>(elementBits_), Name());
            parent->sizeBits -= elementBits_;
            // Reading into an object that already has elements replaces them in place, unlike
            // SetAt, which would insert. An index past the end appends, whatever its distance from
            // the end.
            if (index < Count()) {
                elements_[static_cast<std::size_t>(index)] = static_cast<std::uint32_t>(LowBits(value, elementBytes_ * 8));
                return status::kOk;
            }
            return SetAt(value, -1);
        }
    }
    return status::kBadArgument;
}

// ---- Strings -----------------------------------------------------------------------------------

Status SyntaxString::CodeWide(CodingContext* ctx, SyntaxClass* parent, CodeMode mode, int widthFlag) {
    return CodeStringBytes(ctx, parent, mode, &chars_, widthFlag, false, Name());
}

Status SyntaxString::CodeRunCount(CodingContext* ctx, SyntaxClass* parent, CodeMode mode, int widthFlag) {
    return CodeStringBytes(ctx, parent, mode, &chars_, widthFlag, true, Name());
}

Status SyntaxString::Assign(const std::uint8_t* bytes, std::int32_t n) {
    // The old characters go before the arguments are checked, so a failed Assign leaves the string
    // empty. The bytes passed in must not lie inside this string.
    chars_.clear();
    return Append(bytes, n);
}

Status SyntaxString::Append(const std::uint8_t* bytes, std::int32_t n) {
    // A null pointer is accepted with a length of 0, which adds nothing.
    if (n < 0 || (n > 0 && !bytes)) return status::kBadArgument;
    try {
        chars_.insert(chars_.end(), bytes, bytes + n);
    } catch (const std::bad_alloc&) {
        return status::kNoMemory;
    }
    return status::kOk;
}

const OdBytes* SyntaxStringArray::At(std::int32_t i) const {
    return i >= 0 && i < Count() ? &strings_[static_cast<std::size_t>(i)] : nullptr;
}

Status SyntaxStringArray::Append(const std::uint8_t* bytes, std::int32_t n) {
    if (n < 0 || (n > 0 && !bytes)) return status::kBadArgument;
    try {
        strings_.emplace_back(bytes, bytes + n);
    } catch (const std::bad_alloc&) {
        return status::kNoMemory;
    }
    return status::kOk;
}

Status SyntaxStringArray::CodeString(CodingContext* ctx, SyntaxClass* parent, CodeMode mode, std::int32_t index,
                                     int widthFlag) {
    // Strings need an element index, so a table entry of this kind works only inside an eachOf
    // group; outside one CodeEntry passes -1 and gets this error.
    if (index < 0) return status::kBadArgument;
    if (mode == CodeMode::Read) {
        try {
            while (Count() <= index) strings_.emplace_back();
        } catch (const std::bad_alloc&) {
            return status::kNoMemory;
        }
    }
    // Count and Write code a missing string as an empty one, a single 0 count byte, so the array
    // may be shorter than the group's counter says. Read does not get here with a missing string,
    // because the array has just been grown to hold the index.
    OdBytes empty;
    OdBytes* chars = index < Count() ? &strings_[static_cast<std::size_t>(index)] : &empty;
    return CodeStringBytes(ctx, parent, mode, chars, widthFlag, false, Name());
}

Status SyntaxStringArray::CodeAll(CodingContext* ctx, SyntaxClass* parent, CodeMode mode, std::int32_t count,
                                  int widthFlag) {
    for (std::int32_t i = 0; i < count; ++i) {
        const Status s = CodeString(ctx, parent, mode, i, widthFlag);
        if (Failed(s)) return s;
    }
    return status::kOk;
}

// ---- Descriptor pointers and arrays ---------------------------------------------------------

bool DescriptorPointer::AcceptsTag(std::int32_t tag) const { return element_ && ElementAcceptsTag(*element_, tag); }

SyntaxPtr DescriptorPointer::CreateByTag(std::int32_t tag) const {
    return element_ ? CreateElementByTag(*element_, tag) : nullptr;
}

SyntaxPtr DescriptorPointer::CreateByName(const char* name) const {
    return element_ ? CreateElementByName(*element_, name) : nullptr;
}

Status DescriptorPointer::Code(CodingContext* ctx, SyntaxClass* parent, CodeMode mode) {
    if (!ctx || !parent) return status::kWrongState;
    if (mode != CodeMode::Read) return object_ ? object_->ExpandableCode(ctx, mode, parent) : status::kOk;
    bool consumed = false;
    const Status s = Read(ctx, parent, &consumed);
    if (Failed(s)) return s;
    // Read fails when there is no input, so Input() is not null here. A descriptor that was
    // skipped because no class serves its tag also leaves object_ null and counts as missing.
    if (!object_ && required_) return ctx->Input()->ReportError(status::kArrayTooShort);
    return s;
}

// Takes one descriptor if the next tag is accepted. A tag left by an earlier member is used before
// a new one is read, and -1 means that there is none. *consumed tells a caller that gets no object
// whether a descriptor was skipped or nothing was taken.
Status DescriptorPointer::Read(CodingContext* ctx, SyntaxClass* parent, bool* consumed) {
    *consumed = false;
    BitReader* in = ctx ? ctx->Input() : nullptr;
    if (!in || !parent) return status::kWrongState;
    std::int32_t tag = parent->pendingTag;
    if (tag == -1 && parent->sizeBits > 0) {
        parent->sizeBits -= in->Align();
        tag = static_cast<std::int32_t>(in->GetBits(8, "tag"));
        parent->sizeBits -= 8;
    }
    if (tag == -1 || !AcceptsTag(tag)) {
        parent->pendingTag = tag;  // the next member may take it
        return status::kOk;
    }
    // Once taken, the tag must be cleared, or the next pointer or array member would use it again
    // and read other bits as its descriptor.
    parent->pendingTag = -1;
    *consumed = true;
    SyntaxPtr object = CreateByTag(tag);
    if (!object) {
        // A descriptor of an accepted tag that no class serves: skipped whole,
        // so the members after it still read their own bits.
        std::int32_t fieldBits = 0;
        const std::int32_t payloadBits = in->ReadExpandableSize(&fieldBits);
        // The tag's 8 bits are already off, so this takes the size field and the payload: 3 bytes
        // with a one-byte size field cost 24 + 8 = 32 bits.
        parent->sizeBits -= payloadBits + fieldBits;
        in->SkipBytes(payloadBits / 8);
        return status::kOk;
    }
    const Status s = object->ExpandableCode(ctx, CodeMode::Read, parent);
    // The object is kept even when its read failed, so whoever holds the pointer owns the partly
    // read child and deletes it.
    object_ = std::move(object);
    return s;
}

SyntaxClass* DescriptorArray::At(std::int32_t i) const {
    return i >= 0 && i < Count() ? elements_[static_cast<std::size_t>(i)].get() : nullptr;
}

SyntaxClass* DescriptorArray::Append(SyntaxPtr object) {
    if (!object) return nullptr;
    try {
        elements_.push_back(std::move(object));
    } catch (const std::bad_alloc&) {
        return nullptr;  // object still owned here, deleted on return
    }
    return elements_.back().get();
}

SyntaxPtr DescriptorArray::ReadElement(CodingContext* ctx, SyntaxClass* parent, Status* result, bool* consumed) {
    // A temporary pointer member does the reading, so arrays and pointers share one set of tag
    // rules. Its required flag has no effect here, since Code checks it and Read does not.
    DescriptorPointer reader(element_, true, Name());
    *result = reader.Read(ctx, parent, consumed);
    return reader.TakeObject();
}

Status DescriptorArray::Code(CodingContext* ctx, SyntaxClass* parent, CodeMode mode) {
    if (!ctx || !parent) return status::kWrongState;
    if (mode != CodeMode::Read) {
        for (const SyntaxPtr& element : elements_) {
            const Status s = element->ExpandableCode(ctx, mode, parent);
            if (Failed(s)) return s;
        }
        return status::kOk;
    }
    BitReader* in = ctx->Input();
    if (!in) return status::kWrongState;
    // Ends when the payload runs out or a tag comes that this array does not accept; that tag
    // stays in parent->pendingTag for the next member. Two arrays in a row can thus split one run
    // of descriptors by tag.
    for (;;) {
        Status s = status::kOk;
        bool consumed = false;
        SyntaxPtr object = ReadElement(ctx, parent, &s, &consumed);
        if (Failed(s)) return s;
        if (!object) {
            if (consumed) continue;  // an unknown descriptor was skipped
            break;
        }
        // ReportError decides whether an element too many is fatal. If it returns a status that is
        // not a failure, the element is appended and reading goes on.
        if (Count() >= maxCount_) {
            s = in->ReportError(status::kArrayTooLong);
            if (Failed(s)) return s;
        }
        if (!Append(std::move(object))) return status::kNoMemory;
    }
    if (Count() < minCount_) return in->ReportError(status::kArrayTooShort);
    return status::kOk;
}

// ---- Syntax objects ---------------------------------------------------------------------------

namespace {

// CodeEntry casts members by the kind in the table without checking, so the class made for a kind
// here must be the one that switch casts to. Allocation failures are thrown to BuildMembers.
std::unique_ptr<SyntaxMember> MakeMember(const MemberTableEntry& e) {
    switch (e.kind) {
        case MemberKind::Bits: return std::make_unique<BitField>(e.bits, e.byteAligned, e.defaultValue, e.name);
        case MemberKind::Float: return std::make_unique<FloatField>(0.0f, e.name);
        case MemberKind::Double: return std::make_unique<DoubleField>(0.0, e.name);
        case MemberKind::Integers: return std::make_unique<IntegerArray>(e.bits, e.name);
        case MemberKind::String: return std::make_unique<SyntaxString>(e.name, e.runCount);
        case MemberKind::Strings: return std::make_unique<SyntaxStringArray>(e.name);
        case MemberKind::Pointer: return std::make_unique<DescriptorPointer>(e.element, e.required, e.name);
        case MemberKind::Array: return std::make_unique<DescriptorArray>(e.element, e.minCount, e.maxCount, e.name);
    }
    return nullptr;
}

}  // namespace

SyntaxPtr SyntaxClass::Create(const CatalogueEntry& entry) {
    SyntaxPtr object(new (std::nothrow) SyntaxClass(entry));
    if (!object || !object->BuildMembers()) return nullptr;
    return object;
}

bool SyntaxClass::BuildMembers() {
    try {
        members_.reserve(entry_->members.size());
        // Members are built in table order, so members_[i] belongs to entry_->members[i].
        // FindMember, CodeEntry and Code all index the two side by side.
        for (const MemberTableEntry& entry : entry_->members) members_.push_back(MakeMember(entry));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

SyntaxClass::~SyntaxClass() {
    // Members go in reverse order, children with their holders.
    while (!members_.empty()) members_.pop_back();
}

void SyntaxClass::Complete(SyntaxMember*) {}

Status SyntaxClass::CreateBinary(DescriptorRecord** out) const {
    if (!out) return status::kWrongState;
    *out = nullptr;
    if (entry_->classId == 0) return status::kNoRecordForm;
    return CreateDescriptorRecordById(entry_->classId, out);
}

SyntaxMember* SyntaxClass::GetMember(std::int32_t i) const {
    return i >= 0 && i < static_cast<std::int32_t>(members_.size()) ? members_[static_cast<std::size_t>(i)].get()
                                                                     : nullptr;
}

SyntaxMember* SyntaxClass::FindMember(const char* name) const {
    const auto& table = entry_->members;
    for (std::size_t i = 0; i < table.size() && i < members_.size(); ++i)
        if (SameName(table[i].name, name)) return members_[i].get();
    return nullptr;
}

// Gives the value as the stream carries it, not as stored, so that a writer chooses the same
// optional members as the reader will. A 1-bit flag holding 2 counts as 1. A name that is not
// found, or a member of another kind, gives 0.
std::uint64_t SyntaxClass::CodedValueOf(const char* member, std::int32_t element) const {
    SyntaxMember* m = FindMember(member);
    if (auto* field = dynamic_cast<BitField*>(m)) return field->CodedValue();
    if (auto* array = dynamic_cast<IntegerArray*>(m)) return element >= 0 ? array->CodedAt(element) : 0;
    return 0;
}

// All conditions of an entry must hold together. While reading, they see only what has been read
// so far, so a member that is tested must come earlier in the table than the one that depends on
// it.
bool SyntaxClass::ConditionsHold(const MemberTableEntry& entry) const {
    for (const MemberCondition& c : entry.when) {
        switch (c.test) {
            case MemberTest::None: break;
            case MemberTest::Never: return false;
            case MemberTest::Set:
                if (CodedValueOf(c.member, -1) == 0) return false;
                break;
            case MemberTest::Clear:
                if (CodedValueOf(c.member, -1) != 0) return false;
                break;
            case MemberTest::OneOf: {
                const std::uint64_t v = CodedValueOf(c.member, -1);
                // The allowed values are a bit set: 0x0A allows 1 and 3. Values from 64 up have no
                // bit, and shifting by them would be undefined.
                if (v >= 64 || ((c.values >> v) & 1) == 0) return false;
                break;
            }
        }
    }
    return true;
}

// isUTF8_string 1 gives one byte per character, 0 two (ISO/IEC 14496-1).
int SyntaxClass::CharWidthFlag(const MemberTableEntry& entry, std::int32_t element) const {
    // Entries that name no width member use one byte per character. For a group, the element picks
    // the flag of the same round when the flags are an IntegerArray.
    if (!entry.charWidthFrom) return 0;
    return (CodedValueOf(entry.charWidthFrom, element) & 1) ? 0 : 1;
}

// element is the round number inside a group and -1 outside one, which is how Integers chooses
// between a single element and the whole array.
Status SyntaxClass::CodeEntry(CodingContext* ctx, CodeMode mode, std::size_t i, std::int32_t element) {
    const MemberTableEntry& e = entry_->members[i];
    SyntaxMember* m = members_[i].get();
    switch (e.kind) {
        case MemberKind::Bits: {
            auto* field = static_cast<BitField*>(m);
            if (!e.widthFrom) return field->Code(ctx, this, mode);
            const std::uint64_t width = CodedValueOf(e.widthFrom, -1);
            // Checked before the cast to 32 bits, which would turn a width of 2^32 into 0 and let
            // it pass.
            if (width > kLargestFieldBits) return status::kBadArgument;
            return field->CodeWithBits(ctx, this, mode, static_cast<std::uint32_t>(width));
        }
        case MemberKind::Integers: {
            auto* array = static_cast<IntegerArray*>(m);
            return element >= 0 ? array->CodeElement(ctx, this, mode, element) : array->Code(ctx, this, mode);
        }
        case MemberKind::String: {
            auto* string = static_cast<SyntaxString*>(m);
            const int w = CharWidthFlag(e, element);
            return e.runCount ? string->CodeRunCount(ctx, this, mode, w) : string->CodeWide(ctx, this, mode, w);
        }
        case MemberKind::Strings:
            return static_cast<SyntaxStringArray*>(m)->CodeString(ctx, this, mode, element, CharWidthFlag(e, element));
        default:
            return m->Code(ctx, this, mode);
    }
}

// Codes the entries first to end - 1 once per round, interleaved: two entries A and B with a count
// of 2 go as A0 B0 A1 B1. The counter must come earlier in the table, so that Read has its value
// by now. The conditions of grouped entries are not consulted.
Status SyntaxClass::CodeGroup(CodingContext* ctx, CodeMode mode, std::size_t first, std::size_t end) {
    auto* counter = dynamic_cast<BitField*>(FindMember(entry_->members[first].eachOf));
    if (!counter) return status::kBadArgument;
    // A count its field cannot hold would code fewer elements than it says.
    if (mode != CodeMode::Read && !counter->Fits()) return status::kBadArgument;
    const std::uint64_t count = counter->CodedValue();
    for (std::uint64_t g = 0; g < count; ++g) {
        for (std::size_t j = first; j < end; ++j) {
            const Status s = CodeEntry(ctx, mode, j, static_cast<std::int32_t>(g));
            if (Failed(s)) return s;
        }
    }
    return status::kOk;
}

Status SyntaxClass::Code(CodingContext* ctx, CodeMode mode) {
    const auto& table = entry_->members;
    if (members_.size() != table.size()) return status::kWrongState;
    Status result = status::kOk;
    for (std::size_t i = 0; i < table.size();) {
        if (table[i].eachOf) {
            // Neighbouring entries that name the same counter form one group. An entry of another
            // kind between them would split it into two groups, each running through the full
            // count by itself.
            std::size_t end = i + 1;
            while (end < table.size() && SameName(table[end].eachOf, table[i].eachOf)) ++end;
            result = CodeGroup(ctx, mode, i, end);
            i = end;
        } else {
            if (ConditionsHold(table[i])) result = CodeEntry(ctx, mode, i, -1);
            ++i;
        }
        if (Failed(result)) return result;
    }
    return result;
}

// Each size byte carries 7 bits of the byte count: 127 bytes need one, 128 need two. The last case
// is enough because ExpandableCode refuses payloads above 28 bits of count first. The result must
// match what WriteExpandableSize puts, or the enclosing object's size will be off.
std::int32_t SyntaxClass::GetSizeFieldBits() const {
    const std::int64_t bytes = (sizeBits + 7) / 8;
    if (bytes < (1 << 7)) return 8;
    if (bytes < (1 << 14)) return 16;
    if (bytes < (1 << 21)) return 24;
    return 32;
}

// Frames the payload with tag and size. In Read the tag must already have been taken, as
// DescriptorPointer::Read does. Count on the outermost object also sets sizeBits in every child it
// codes, which the children's size fields need in the Write pass.
Status SyntaxClass::ExpandableCode(CodingContext* ctx, CodeMode mode, SyntaxClass* parent) {
    if (!ctx) return status::kWrongState;
    const std::int32_t tag = GetTag();
    if (tag < 0 || tag > 255) return status::kBadArgument;  // no reader could tell what follows
    BitstreamCodec* out = ctx->Output();
    BitReader* in = ctx->Input();
    switch (mode) {
        case CodeMode::Count:
            sizeBits = 0;
            break;
        case CodeMode::Write: {
            if (!out) return status::kWrongState;
            // This is the total left by the Count pass; a member changed since then would make the
            // size field disagree with the payload.
            if (sizeBits < 0 || sizeBits > kLargestPayloadBits) return status::kBadArgument;
            Status s = out->FlushBits();
            if (Succeeded(s)) s = out->PutBits(static_cast<std::uint64_t>(tag), 8, GetClassName());
            if (Succeeded(s)) s = out->WriteExpandableSize(static_cast<std::int32_t>(sizeBits));
            if (Failed(s)) return s;
            break;
        }
        case CodeMode::Read: {
            if (!in) return status::kWrongState;
            // A nonzero sizeBits means the caller has already set the payload size, and no size
            // field is read. Otherwise the parent is charged here for the whole child, so its own
            // count stays right however much of the child is read.
            if (sizeBits == 0) {
                std::int32_t fieldBits = 0;
                sizeBits = in->ReadExpandableSize(&fieldBits);
                if (parent) parent->sizeBits -= sizeBits + fieldBits;
            }
            // A size beyond the bytes there are is not followed.
            const BitBuffer* source = in->Source();
            if (source && sizeBits > source->TotalBits() - source->PendingBits()) return status::kBadArgument;
            break;
        }
    }
    const Status s = Code(ctx, mode);
    switch (mode) {
        case CodeMode::Count:
            if (Failed(s)) return s;
            if (sizeBits > kLargestPayloadBits) return status::kBadArgument;
            // The child starts on a byte boundary and adds tag, size field and padded payload. A
            // parent at 3 bits with a 20-bit child comes to 8 + 8 + 8 + 24 = 48.
            if (parent)
                parent->sizeBits = RoundUpToByte(parent->sizeBits) + 8 + GetSizeFieldBits() + RoundUpToByte(sizeBits);
            return s;
        case CodeMode::Write: {
            // The flush pads the payload to the whole bytes that Count allowed for. It is done
            // even after a failure, whose status then takes precedence.
            const Status flushed = out->FlushBits();
            return Failed(s) ? s : flushed;
        }
        case CodeMode::Read:
            // Payload bytes that no member took, such as fields added after the known ones, are
            // passed over so that the next descriptor is read from its own start. This happens
            // after a failed Code too.
            if (sizeBits >= 8) in->SkipBytes(static_cast<std::int32_t>(sizeBits / 8));
            return s;
    }
    return s;
}

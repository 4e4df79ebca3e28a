/*
 * Turns descriptor bytes into a tree of tags by recursive descent. Parse hands the whole range to
 * ParseSequence, which calls ParseOne until the range is used up; ParseOne reads a tag and size,
 * asks FixedPartOf where children begin, and recurses into that part of the payload. The context
 * passed down decides what a tag means. One Reader carries the bytes and the first error through
 * the recursion, and any failure ends the walk at once.
 */
#include "IsoDescriptorParser.h"

#include <sstream>

namespace iso {
namespace {

struct Reader {
    const std::vector<std::uint8_t>& bytes;
    std::string error;

    // Keeps only the first message, so the innermost cause survives while callers unwind. The
    // constant false lets a caller report and return in one statement.
    bool Fail(const std::string& why, std::size_t at) {
        if (error.empty()) error = why + " at byte " + std::to_string(at);
        return false;
    }
};

// Bytes before the children of a container descriptor (ISO/IEC 14496-1
// 7.2.6), -1 for a descriptor without children, -2 for the ES descriptor
// update, whose children start at bit 10. `p` is its payload.
long FixedPartOf(int tag, Context context, const std::uint8_t* p, std::int64_t size) {
    // Bytes beyond the payload read as 0, so a truncated descriptor still yields a length;
    // ParseOne then rejects it if that length exceeds the size.
    auto at = [&](std::int64_t i) -> int { return i < size ? p[i] : 0; };
    if (context == Context::Qualifier) return -1;
    if (context == Context::Command) {
        switch (tag) {
            case 0x01: return 0;  // ObjectDescriptorUpdate: ObjectDescriptor[]
            case 0x03: return -2;  // ES_DescriptorUpdate: ODid(10), then ES_Descriptor[] unaligned
            case 0x05: return 0;  // IPMP_DescriptorUpdate: IPMP_Descriptor[]
            default: return -1;   // the removals carry ids only
        }
    }
    switch (tag) {
        case 0x01: {  // ObjectDescriptor: ODid(10) URL_Flag(1) reserved(5)
            const bool url = (at(1) & 0x20) != 0;
            // With a URL the length byte sits at offset 2: a URL of 5 bytes gives 2 + 1 + 5 = 8,
            // so children start at payload byte 8.
            return url ? 2 + 1 + at(2) : 2;
        }
        case 0x02: {  // InitialObjectDescriptor: ODid(10) URL_Flag includeInline reserved(4)
            const bool url = (at(1) & 0x20) != 0;
            return url ? 2 + 1 + at(2) : 2 + 5;
        }
        case 0x03: {  // ES_Descriptor
            const int flags = at(2);
            long n = 3;
            if (flags & 0x80) n += 2;                    // dependsOn_ES_ID
            // n is the offset of the length byte here, so the dependsOn_ES_ID step must come
            // first. Flags 0xC0 with a 4-byte URL give 3 + 2 + 1 + 4 = 10.
            if (flags & 0x40) n += 1 + at(n);            // URLlength, URLstring
            if (flags & 0x20) n += 2;                    // OCR_ES_Id
            return n;
        }
        case 0x04: return 13;  // DecoderConfigDescriptor, then DecoderSpecificInfo
        case 0x0C: return at(0) == 0 ? 1 : -1;  // QoS_Descriptor: predefined, then qualifiers
        default: return -1;
    }
}

bool ParseSequence(Reader& r, std::size_t begin, std::size_t end, Context context, std::vector<Node>* out);

// The QoS_Descriptor holds qualifiers, whose tags overlap the descriptors'.
Context ChildContext(int tag, Context context) {
    return context == Context::Descriptor && tag == 0x0C ? Context::Qualifier : Context::Descriptor;
}

// The ES_Descriptors of an ES_DescriptorUpdate follow its 10-bit ID at once;
// only the last byte is padded (zero bits).
bool ParseAfterObjectDescriptorId(Reader& r, std::size_t pos, std::int64_t size, std::vector<Node>* out) {
    if (size < 2) return r.Fail("ES_DescriptorUpdate shorter than its ID", pos);
    const auto* p = &r.bytes[pos];
    // A payload of 5 bytes leaves 30 bits after the ID: 3 whole bytes and 6 padding bits. Each
    // shifted byte joins the low 6 bits of one source byte to the top 2 of the next, so the last
    // read is p[size - 1].
    const std::int64_t bits = size * 8 - 10;
    std::vector<std::uint8_t> shifted;
    for (std::int64_t i = 0; i < bits / 8; ++i)
        shifted.push_back(static_cast<std::uint8_t>((p[1 + i] << 2) | (p[2 + i] >> 6)));
    const int padBits = static_cast<int>(bits % 8);
    if ((p[size - 1] & ((1 << padBits) - 1)) != 0) return r.Fail("padding bits not zero", pos + size - 1);
    Reader inner{shifted, {}};
    // The inner reader works on the realigned copy, so its byte positions count from the start of
    // that copy; the outer Fail adds the position in the original bytes.
    if (!ParseSequence(inner, 0, shifted.size(), Context::Descriptor, out))
        return r.Fail(inner.error + " (ES descriptors from bit 10)", pos);
    return true;
}

bool ParseOne(Reader& r, std::size_t& pos, std::size_t end, Context context, Node* node) {
    if (pos >= end) return r.Fail("missing tag", pos);
    node->tag = r.bytes[pos++];
    std::int64_t size = 0;
    int fieldBytes = 0;
    for (;;) {
        if (pos >= end) return r.Fail("size field runs past the parent", pos);
        const std::uint8_t b = r.bytes[pos++];
        ++fieldBytes;
        // Seven bits per byte, high group first: 0x81 0x00 gives 1 * 128 + 0 = 128.
        size = size * 128 + (b & 0x7F);
        if (!(b & 0x80)) break;
        if (fieldBytes == 4) return r.Fail("size field longer than 4 bytes", pos);
    }
    // A padded size is refused: 0x80 0x05 also means 5 but takes two bytes where one is enough.
    const int needed = size < (1 << 7) ? 1 : size < (1 << 14) ? 2 : size < (1 << 21) ? 3 : 4;
    if (fieldBytes != needed) return r.Fail("size field not minimal", pos);
    // pos cannot have passed end here, so the unsigned subtraction does not wrap.
    if (static_cast<std::int64_t>(end - pos) < size) return r.Fail("payload runs past the parent", pos);
    node->size = size;
    node->sizeFieldBytes = fieldBytes;
    const long fixed = FixedPartOf(node->tag, context, &r.bytes[pos], size);
    if (fixed == -2 && !ParseAfterObjectDescriptorId(r, pos, size, &node->children)) return false;
    if (fixed >= 0) {
        // Must precede the recursion, or the children's start would lie beyond their end and the
        // loop would accept them as an empty list.
        if (fixed > size) return r.Fail("container shorter than its fixed part", pos);
        if (!ParseSequence(r, pos + static_cast<std::size_t>(fixed), pos + static_cast<std::size_t>(size),
                           ChildContext(node->tag, context), &node->children))
            return false;
    }
    pos += static_cast<std::size_t>(size);
    return true;
}

bool ParseSequence(Reader& r, std::size_t begin, std::size_t end, Context context, std::vector<Node>* out) {
    std::size_t pos = begin;
    while (pos < end) {
        Node node;
        // A node is stored only once its whole subtree has parsed; siblings finished earlier stay
        // in the list after a failure.
        if (!ParseOne(r, pos, end, context, &node)) return false;
        out->push_back(std::move(node));
    }
    return true;
}

void Render(const Node& node, std::ostringstream& s) {
    s << node.tag;
    if (node.children.empty()) return;
    s << '(';
    for (std::size_t i = 0; i < node.children.size(); ++i) {
        if (i) s << ' ';
        Render(node.children[i], s);
    }
    s << ')';
}

}  // namespace

std::string Result::Tree() const {
    std::ostringstream s;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (i) s << ' ';
        Render(nodes[i], s);
    }
    return s.str();
}

// Empty input succeeds with no nodes. After a failure, nodes can still hold the top-level
// descriptors completed before the bad one, so check ok first.
Result Parse(const std::vector<std::uint8_t>& bytes, Context context) {
    Reader r{bytes, {}};
    Result result;
    result.ok = ParseSequence(r, 0, bytes.size(), context, &result.nodes);
    result.error = r.error;
    return result;
}

}  // namespace iso

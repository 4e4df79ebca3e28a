// An independent reader of the Script bit syntax (the SFScript of a Script
// node's url: declarations, identifiers by name or by index, functions,
// statements, expressions, numbers and strings), written from the standard's
// syntax, not from the encoder. It prints the program back with every
// operator application in parentheses, so a test sees both the bits and the
// tree they carry. The node body around it (url, directOutput, mustEvaluate
// in mask or list form) is read by BifsReader, which hands each SFScript here
// and takes its declarations into the node's field table.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "FrameworkAPI/ACBaseCodecs.h"

namespace script_test {

// Every bit a buffer holds, completed bytes and pending bits, as '0' and '1'.
inline std::string BitString(const BitBuffer& b) {
    std::string out;
    for (std::int32_t i = 0; i < b.BytesWritten(); ++i)
        for (int k = 7; k >= 0; --k) out += (b.Bytes()[i] >> k & 1) ? '1' : '0';
    for (int k = b.PendingBits() - 1; k >= 0; --k) out += (b.CurrentByte() >> k & 1) ? '1' : '0';
    return out;
}

// A bit writer that keeps what it is given.
class BitSink : public BitstreamCodec {
public:
    BitSink() { CreateBitBuffer(); }
    Status Open(Buffer*) override { return status::kOk; }
    std::int32_t IsOpen() override { return 1; }
    Status Process(Buffer*) override { return status::kOk; }
    std::string Bits() const { return BitString(*GetBitBuffer()); }
};

// The field type names of the 6-bit declaration code: SF codes 0 to 10, and
// 32 plus the SF code for the MF type.
inline std::string ScriptFieldTypeName(std::uint64_t code) {
    static const char* const kSF[] = {"Bool", "Float", "Time", "Int32", "String", "Vec3f",
                                      "Vec2f", "Color", "Rotation", "Image", "Node"};
    const std::uint64_t sf = code & 31;
    if ((code & ~std::uint64_t{32}) > 10) throw std::runtime_error("field type " + std::to_string(code));
    return std::string(code & 32 ? "MF" : "SF") + kSF[sf];
}

// What the reader needs from the stream around the script.
struct ScriptContext {
    // An initial value of a field of the named type ("SFInt32", "MFNode").
    std::function<std::string(const std::string& type)> value;
    // Inside a PROTO body the PROTO's field names, by index; empty outside.
    std::vector<std::string> protoFields;
    bool inProto = false;
};

// A declaration as the node's field table takes it: kind 'f' field, 'i'
// eventIn, 'o' eventOut; the type as "SFInt32", "MFNode".
struct Declared {
    char kind;
    std::string type, name;
};

class ProgramReader {
public:
    // From a string of '0' and '1', or from any bit source.
    ProgramReader(std::string bits, std::vector<std::string> names)
        : _names(std::move(names)), _bits(std::move(bits)) {}
    ProgramReader(std::function<unsigned()> bit, ScriptContext context)
        : _context(std::move(context)), _bit(std::move(bit)) {}

    // The functions: {1, function}... 0. Throws when the bits end early or
    // break the syntax.
    std::string ReadProgram() {
        std::string out;
        while (Bit()) out += (out.empty() ? "" : " ") + Function();
        return out;
    }

    // One SFScript: "eventIn SFBool x; field SFInt32 n = 3; program: ...".
    // Its identifier list starts with the declared names.
    std::string ReadScript() {
        _names.clear();
        _declared.clear();
        std::string out;
        if (Bit()) {
            while (!Bit()) out += Declaration() + "; ";
        } else {
            const int width = static_cast<int>(Bits(4));
            const std::uint64_t count = Bits(width);
            for (std::uint64_t i = 0; i < count; ++i) out += Declaration() + "; ";
        }
        if (!Bit()) throw std::runtime_error("SFScript reserved bit 0");
        return out + "program: " + ReadProgram();
    }

    std::size_t Position() const { return _pos; }
    // The declarations of the last SFScript read, in their order.
    const std::vector<Declared>& Declarations() const { return _declared; }
    std::uint64_t Bits(int n) {
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i) v = v << 1 | Bit();
        return v;
    }

private:
    unsigned Bit() {
        ++_pos;
        if (_bit) return _bit();
        if (_pos > _bits.size()) throw std::runtime_error("bits end at " + std::to_string(_pos - 1));
        return _bits[_pos - 1] == '1';
    }
    // The bits that an index below n needs (0 for one entry).
    static int IndexBits(std::size_t n) {
        int b = 0;
        while (n > 1 && (std::uint64_t{1} << b) < n) ++b;
        return b;
    }
    std::string Name() {
        std::string out;
        for (char c; (c = static_cast<char>(Bits(8))) != 0;) out += c;
        return out;
    }
    std::string Declaration() {
        static const char* const kEvents[] = {"field", "eventIn", "eventOut", "?3"};
        const auto event = Bits(2);
        const std::string type = ScriptFieldTypeName(Bits(6));
        const std::string name = Name();
        _names.push_back(name);
        std::string out = std::string(kEvents[event]) + " " + type + " " + name;
        if (event == 3) throw std::runtime_error("event type 3");
        _declared.push_back(Declared{"fio"[event], type, name});
        if (_context.inProto && Bit()) {
            const auto index = Bits(IndexBits(_context.protoFields.size()));
            if (index >= _context.protoFields.size()) throw std::runtime_error("IS past the PROTO fields");
            return out + " IS " + _context.protoFields[index];
        }
        if (event == 0 && Bit()) {
            if (!_context.value) throw std::runtime_error("no reader for initial values");
            out += " = " + _context.value(type);
        }
        return out;
    }
    std::string Identifier() {
        if (Bit()) {
            const std::uint64_t code = Bits(IndexBits(_names.size()));
            if (code >= _names.size()) throw std::runtime_error("identifier index out of range");
            return _names[code];
        }
        _names.push_back(Name());
        return _names.back();
    }
    std::string Arguments() {
        std::string out = "(";
        for (bool first = true; Bit(); first = false) out += (first ? "" : ", ") + Identifier();
        return out + ") ";
    }
    std::string Function() {
        std::string name = Identifier();
        std::string out = "function " + name + Arguments();
        return out + Block();
    }
    std::string Block() {
        if (!Bit()) return Statement();
        std::string out = "{";
        while (Bit()) out += " " + Statement();
        return out + " }";
    }
    std::string Statement() {
        switch (Bits(3)) {
        case 0: {
            std::string out = "if (" + List() + ") ";
            out += Block();
            if (Bit()) out += " else " + Block();
            return out;
        }
        case 1: {
            std::string a = Optional();
            std::string b = Optional();
            std::string c = Optional();
            return "for (" + a + "; " + b + "; " + c + ") " + Block();
        }
        case 2: {
            std::string c = List();
            return "while (" + c + ") " + Block();
        }
        case 3: return Bit() ? "return " + List() + ";" : "return;";
        case 4: return List() + ";";
        case 5: return "break;";
        case 6: return "continue;";
        case 7: {
            std::string out = "switch (" + List() + ") {";
            const int caseBits = static_cast<int>(Bits(5));
            do {
                out += " case " + std::to_string(Bits(caseBits)) + ": ";
                out += Block();
            } while (Bit());
            if (Bit()) out += " default: " + Block();
            return out + " }";
        }
        }
        throw std::runtime_error("statement type");
    }
    std::string Optional() { return Bit() ? List() : ""; }
    std::string List() {
        std::string out = Expression();
        while (Bit()) out += ", " + Expression();
        return out;
    }
    std::string Params() {
        std::string out;
        for (bool first = true; Bit(); first = false) out += (first ? "" : ", ") + Expression();
        return out;
    }
    std::string Number() {
        if (Bit()) {
            const int n = static_cast<int>(Bits(5));
            return std::to_string(Bits(n));
        }
        std::string out;
        for (;;) {
            const auto c = Bits(4);
            if (c <= 9) out += static_cast<char>('0' + c);
            else if (c == 10) out += '.';
            else if (c == 11) out += 'e';
            else if (c == 12) out += '-';
            else if (c == 15) return out;
            else throw std::runtime_error("real code " + std::to_string(c));
        }
    }
    std::string Expression() {
        static const char* const kBinary[] = {
            "=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>=", ">>>=", "==", "!=", "<",
            "<=", ">", ">=", "+", "-", "*", "/", "%", "&&", "||", "&", "|", "^", "<<", ">>", ">>>"};
        const auto type = Bits(6);
        if (type >= 17 && type <= 47) {
            std::string left = Expression();
            return "(" + left + " " + kBinary[type - 17] + " " + Expression() + ")";
        }
        switch (type) {
        case 0: return "(" + List() + ")";
        case 1: return "(-" + Expression() + ")";
        case 2: return "(!" + Expression() + ")";
        case 3: return "(~" + Expression() + ")";
        case 4: return "(++" + Expression() + ")";
        case 5: return "(--" + Expression() + ")";
        case 6: return "(" + Expression() + "++)";
        case 7: return "(" + Expression() + "--)";
        case 8: {
            std::string c = Expression();
            std::string a = Expression();
            return "(" + c + " ? " + a + " : " + Expression() + ")";
        }
        case 9: return "\"" + Name() + "\"";
        case 10: return Number();
        case 11: return Identifier();
        case 12: {
            std::string f = Identifier();
            return f + "(" + Params() + ")";
        }
        case 13: {
            std::string name = Identifier();
            return "new " + name + "(" + Params() + ")";
        }
        case 14: {
            std::string object = Expression();
            return object + "." + Identifier();
        }
        case 15: {
            std::string object = Expression();
            std::string method = Identifier();
            return object + "." + method + "(" + Params() + ")";
        }
        case 16: {
            std::string array = Expression();
            return array + "[" + List() + "]";
        }
        case 48: return Bit() ? "true" : "false";
        case 49: {
            std::string out = "var ";
            for (bool first = true; Bit(); first = false) out += (first ? "" : ", ") + Identifier();
            return out;
        }
        case 50: {
            std::string out = "function " + Arguments();
            return out + Block();
        }
        }
        throw std::runtime_error("expression type " + std::to_string(type));
    }

    ScriptContext _context;
    std::vector<std::string> _names;
    std::vector<Declared> _declared;
    std::string _bits;
    std::function<unsigned()> _bit;
    std::size_t _pos = 0;
};

}  // namespace script_test

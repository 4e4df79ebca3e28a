// An independent reader of the Script program bit syntax (functions,
// statements, expressions, identifiers by position, numbers and strings),
// written from the syntax, not from the encoder. It prints the program back
// with every operator application in parentheses, so a test can see both
// the bits and the tree they carry. New identifiers are named idN, N being
// their code; member fields given by DEF id print as #id.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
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

class ProgramReader {
public:
    ProgramReader(std::string bits, std::vector<std::string> names) : _bits(std::move(bits)), _names(std::move(names)) {}

    // The whole program; throws when the bits end early.
    std::string ReadProgram() {
        std::string out;
        while (Bit()) out += (out.empty() ? "" : " ") + Function();
        return out;
    }
    std::size_t Position() const { return _pos; }

    // A Script node body: the declarations ("eventIn SFBool", "field SFInt32
    // = 3"), the three flags, then the program or the url strings. The
    // declarations seed the identifier list, named as names gives them.
    std::string ReadBody(const std::vector<std::string>& declaredNames) {
        static const char* const kEvents[] = {"eventIn", "eventOut", "field", "?"};
        static const char* const kTypes[] = {"SFNode", "MFNode", "SFBool", "MFBool", "SFTime", "MFTime",
                                             "SFColor", "MFColor", "SFFloat", "MFFloat", "SFInt32", "MFInt32",
                                             "SFRotation", "MFRotation", "SFString", "MFString", "SFVec2f",
                                             "MFVec2f", "SFVec3f", "MFVec3f", "SFURL", "MFURL", "SFImage", "MFImage"};
        std::string out;
        std::size_t declared = 0;
        while (Bit()) {
            const auto event = Bits(2);
            const auto type = Bits(6);
            out += std::string(kEvents[event]) + " " + (type < 24 ? kTypes[type] : "?" + std::to_string(type));
            if (event == 2 && Bit()) out += " = " + Value(type);
            out += declared < declaredNames.size() ? " " + declaredNames[declared] : "";
            ++declared;
            out += "; ";
        }
        const unsigned directOutput = Bit(), mustEvaluate = Bit(), script = Bit();
        out += "directOutput " + std::to_string(directOutput) + "; mustEvaluate " + std::to_string(mustEvaluate) + "; ";
        if (script) {
            _names.assign(declaredNames.begin(), declaredNames.end());
            return out + "program: " + ReadProgram();
        }
        // url strings in the MF list form
        if (Bit() != 0 || Bit() != 1) throw std::runtime_error("url list form");
        out += "url:";
        while (!Bit()) out += " " + String();
        return out;
    }

    std::uint64_t Bits(int n) {
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i) v = v << 1 | Bit();
        return v;
    }

private:
    unsigned Bit() {
        if (_pos >= _bits.size()) throw std::runtime_error("bits end at " + std::to_string(_pos));
        return _bits[_pos++] == '1';
    }
    // Field values of an initial value, as the field coder writes them
    // without quantisation.
    std::string Value(std::uint64_t type) {
        const auto floatText = [this] {
            const auto bits = static_cast<std::uint32_t>(Bits(32));
            float f;
            std::memcpy(&f, &bits, 4);
            char text[32];
            std::snprintf(text, sizeof text, "%g", f);
            return std::string(text);
        };
        const auto one = [&](std::uint64_t sf) -> std::string {
            switch (sf) {
            case 0: return "USE " + std::to_string(Bits(10));
            case 2: return Bit() ? "TRUE" : "FALSE";
            case 4: {
                const std::uint64_t bits = Bits(64);
                double d;
                std::memcpy(&d, &bits, 8);
                char text[32];
                std::snprintf(text, sizeof text, "%g", d);
                return std::string(text);
            }
            case 8: return floatText();
            case 10: return std::to_string(static_cast<std::int32_t>(Bits(32)));
            case 14: return String();
            case 18: {
                std::string x = floatText();
                std::string y = floatText();
                return x + " " + y + " " + floatText();
            }
            }
            throw std::runtime_error("value type " + std::to_string(sf));
        };
        if (type % 2 == 0) return one(type);
        if (Bit() != 0 || Bit() != 1) throw std::runtime_error("list form");
        std::string out = "[";
        for (bool first = true; !Bit(); first = false) out += (first ? "" : " ") + one(type - 1);
        return out + "]";
    }
    static int Width(std::size_t n) {  // bits of a code below n + 1 names, at least 1
        int b = 1;
        while ((std::uint64_t{1} << b) <= n) ++b;
        return b;
    }
    std::string Identifier() {
        if (Bit()) {
            const std::uint64_t code = Bits(Width(_names.size() - 1));
            if (code >= _names.size()) throw std::runtime_error("identifier code out of range");
            return _names[code];
        }
        _names.push_back("id" + std::to_string(_names.size()));
        return _names.back();
    }
    std::string Function() {
        std::string out = "function " + Identifier() + "(";
        for (bool first = true; Bit(); first = false) out += (first ? "" : ", ") + Identifier();
        out += ") ";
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
            do {
                std::string value = List();
                out += " case " + value + ": ";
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
    std::string Params() { return Bit() ? List() : ""; }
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
            else throw std::runtime_error("real code");
        }
    }
    std::string String() {
        const int lengthBits = static_cast<int>(Bits(5));
        const std::uint64_t n = Bits(lengthBits);
        std::string out;
        for (std::uint64_t i = 0; i < n; ++i) out += static_cast<char>(Bits(8));
        return "\"" + out + "\"";
    }
    // The object of a member access or a method call: whether its members
    // are coded as field ids.
    std::string Object(bool* nodeField) {
        *nodeField = false;
        const auto type = Bits(6);
        if (type != 11) return ExpressionOfType(type);
        if (Bit()) return "Math";
        *nodeField = true;
        return Identifier();
    }
    std::string Expression() { return ExpressionOfType(Bits(6)); }
    std::string ExpressionOfType(std::uint64_t type) {
        static const char* const kBinary[] = {
            "=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>=", ">>>=", "==", "!=", "<",
            "<=", ">", ">=", "+", "-", "*", "/", "%", "&&", "||", "&", "|", "^", "<<", ">>", ">>>"};
        static const char* const kNew[] = {"SFNode", "SFBool", "SFTime", "SFColor", "MFColor", "SFFloat",
                                           "MFFloat", "SFInt32", "MFInt32", "SFRotation", "MFRotation",
                                           "SFString", "MFString", "SFVec2f", "MFVec2f", "SFVec3f", "MFVec3f"};
        if (type >= 17) {
            if (type >= 48) throw std::runtime_error("expression type");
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
        case 9: return String();
        case 10: return Number();
        case 11: return Identifier();
        case 12: {
            std::string f = Identifier();
            return f + "(" + Params() + ")";
        }
        case 13: {
            const auto index = Bits(6);
            std::string name = index < 17 ? kNew[index] : "?" + std::to_string(index);
            return "new " + name + "(" + Params() + ")";
        }
        case 14: {
            bool nodeField;
            std::string object = Object(&nodeField);
            if (nodeField) {
                if (!Bit()) throw std::runtime_error("field id is not an integer");
                const int n = static_cast<int>(Bits(5));
                return object + ".#" + std::to_string(Bits(n));
            }
            std::string member = String();
            return object + "." + member.substr(1, member.size() - 2);
        }
        case 15: {
            bool nodeField;
            std::string object = Object(&nodeField);
            std::string method = String();
            return object + "." + method.substr(1, method.size() - 2) + "(" + Params() + ")";
        }
        case 16: {
            std::string array = Expression();
            return array + "[" + List() + "]";
        }
        }
        throw std::runtime_error("expression type");
    }

    std::string _bits;
    std::size_t _pos = 0;
    std::vector<std::string> _names;
};

}  // namespace script_test

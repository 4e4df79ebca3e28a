// The expression coder: a run of tokens is coded as a tree by finding its
// root (the loosest-binding operator, the last one of its level, or the
// first at the levels that group from the right) and coding the operands as
// sub-runs. The levels follow ECMAScript's precedence.
#include <cstring>

#include "bifs/script/ScriptError.h"
#include "bifs/script/ScriptParser.h"

namespace {

enum : std::int32_t {
    ET_CURVED_EXPR = 0, ET_NEGATIVE, ET_NOT, ET_ONESCOMP, ET_INCREMENT, ET_DECREMENT, ET_POST_INCREMENT,
    ET_POST_DECREMENT, ET_CONDTEST, ET_STRING, ET_NUMBER, ET_IDENTIFIER, ET_FUNCTION_CALL, ET_NEW,
    ET_OBJECT_MEMBER_ACCESS, ET_OBJECT_METHOD_CALL, ET_ARRAY_DEREFERENCE, ET_ASSIGN,
    ET_RSHIFTFILLEQ = 28, ET_EQ = 29,
};

constexpr std::int32_t kLevelPrimary = 0;
constexpr std::int32_t kLevelMember = 1;
constexpr std::int32_t kLevelUnary = 2;       // groups from the right
constexpr std::int32_t kLevelAssignment = 13;  // ?: and assignments, from the right

// Names of the types a Script may create with new, by their written index.
constexpr const char* kNewTypeNames[] = {
    "SFNode", "SFBool", "SFTime", "SFColor", "MFColor", "SFFloat", "MFFloat", "SFInt32", "MFInt32",
    "SFRotation", "MFRotation", "SFString", "MFString", "SFVec2f", "MFVec2f", "SFVec3f", "MFVec3f",
};
constexpr std::uint64_t kUnknownNewType = 24;

// The expression types, as written in 6 bits.
struct ExpressionType {
    const char* name;
    std::int32_t level;  // higher binds more loosely
    std::int32_t ctid;   // the operator token that makes it, -1 when none
};
constexpr std::int32_t NUMBER_OF_EXPR_TYPE = 48;

constexpr ExpressionType kExpressionTypes[NUMBER_OF_EXPR_TYPE] = {
    {"ET_CURVED_EXPR", kLevelMember, -1},
    {"ET_NEGATIVE", kLevelUnary, -1},
    {"ET_NOT", kLevelUnary, kCtNot},
    {"ET_ONESCOMP", kLevelUnary, kCtOnesComp},
    {"ET_INCREMENT", kLevelUnary, kCtIncrement},
    {"ET_DECREMENT", kLevelUnary, kCtDecrement},
    {"ET_POST_INCREMENT", kLevelUnary, -1},
    {"ET_POST_DECREMENT", kLevelUnary, -1},
    {"ET_CONDTEST", kLevelAssignment, kCtCondTest},
    {"ET_STRING", kLevelPrimary, -1},
    {"ET_NUMBER", kLevelPrimary, -1},
    {"ET_IDENTIFIER", kLevelPrimary, -1},
    {"ET_FUNCTION_CALL", kLevelMember, -1},
    {"ET_NEW", kLevelMember, -1},
    {"ET_OBJECT_MEMBER_ACCESS", kLevelMember, -1},
    {"ET_OBJECT_METHOD_CALL", kLevelMember, -1},
    {"ET_ARRAY_DEREFERENCE", kLevelMember, -1},
    {"ET_ASSIGN", kLevelAssignment, kCtAssign},
    {"ET_PLUSEQ", kLevelAssignment, kCtPlusEq},
    {"ET_MINUSEQ", kLevelAssignment, kCtMinusEq},
    {"ET_MULTIPLYEQ", kLevelAssignment, kCtMultiplyEq},
    {"ET_DIVIDEEQ", kLevelAssignment, kCtDivideEq},
    {"ET_MODEQ", kLevelAssignment, kCtModEq},
    {"ET_ANDEQ", kLevelAssignment, kCtAndEq},
    {"ET_OREQ", kLevelAssignment, kCtOrEq},
    {"ET_XOREQ", kLevelAssignment, kCtXorEq},
    {"ET_LSHIFTEQ", kLevelAssignment, kCtLShiftEq},
    {"ET_RSHIFTEQ", kLevelAssignment, kCtRShiftEq},
    {"ET_RSHIFTFILLEQ", kLevelAssignment, kCtRShiftFillEq},
    {"ET_EQ", 7, kCtEQ},
    {"ET_NE", 7, kCtNE},
    {"ET_LT", 6, kCtLT},
    {"ET_LE", 6, kCtLE},
    {"ET_GT", 6, kCtGT},
    {"ET_GE", 6, kCtGE},
    {"ET_PLUS", 4, kCtPlus},
    {"ET_MINUS", 4, kCtMinus},
    {"ET_MULTIPLY", 3, kCtMultiply},
    {"ET_DIVIDE", 3, kCtDivide},
    {"ET_MOD", 3, kCtMod},
    {"ET_LAND", 11, kCtLAnd},
    {"ET_LOR", 12, kCtLOr},
    {"ET_AND", 8, kCtAnd},
    {"ET_OR", 10, kCtOr},
    {"ET_XOR", 9, kCtXor},
    {"ET_LSHIFT", 5, kCtLShift},
    {"ET_RSHIFT", 5, kCtRShift},
    {"ET_RSHIFTFILL", 5, kCtRShiftFill},
};

// Operators of these levels group from the right: the first one is the root.
bool LevelGroupsFromRight(std::int32_t level) { return level == kLevelUnary || level == kLevelAssignment; }

// The type an operator token makes, -1 for a token that makes none.
std::int32_t convertCTIDtoET(std::int32_t ctid) {
    for (std::int32_t type = 0; type < NUMBER_OF_EXPR_TYPE; ++type)
        if (kExpressionTypes[type].ctid == ctid) return type;
    return -1;
}

}  // namespace

void CParser::ExpectAt(std::int32_t position, std::int32_t end, std::int32_t token) const {
    const std::int32_t read = position < end ? _tokens.At(position) : kCtEnd;
    if (read != token) ScriptFail("Error: Token %d read, %d expected", read, token);
}

namespace {
// The token where an operand is missing, for the message.
[[noreturn]] void FailOperandExpected(const IntBuffer& tokens, std::int32_t position) {
    if (position < tokens.Count()) ScriptFail("Error: illegal token %d read", tokens.At(position));
    ScriptFail("Error: empty expression");
}
}  // namespace

std::int32_t CParser::EncodeExpression(std::int32_t start, std::int32_t end, bool isObject) {
    const Nesting nesting(*this);
    if (start >= end) FailOperandExpected(_tokens, start);

    // Walk the run element by element, checking that operands and operators
    // alternate, and keep the root.
    std::int32_t root = -1, rootType = -1, bestLevel = kLevelPrimary;
    std::int32_t previous = _tokens.At(start);
    bool expectOperand = true;
    std::int32_t openConditions = 0;
    for (std::int32_t p = start; p < end;) {
        const std::int32_t t = _tokens.At(p);
        std::int32_t type = -1, last = p;
        const auto closing = [&](std::int32_t closer, std::int32_t from) {
            const std::int32_t at = MoveUntil(closer, from, end);
            if (at < 0) ScriptFail("Error: can't find closing )");
            return at;
        };
        const auto operand = [&]() {
            if (!expectOperand) {
                // an operand after a postfix ++ or -- (a ++ b) is a misplaced increment
                if (previous == kCtIncrement) ScriptFail("Error: illegal Increment expression");
                if (previous == kCtDecrement) ScriptFail("Error: illegal Decrement expression");
                ScriptFail("Error: illegal token %d read", t);
            }
            expectOperand = false;
        };
        const auto binary = [&]() {
            if (expectOperand) ScriptFail("Error: illegal token %d read", t);
            expectOperand = true;
        };
        switch (t) {
        case kCtIdentifier: operand(); type = ET_IDENTIFIER; break;
        case kCtNumber: operand(); type = ET_NUMBER; break;
        case kCtString: operand(); type = ET_STRING; break;
        case kCtLeftParen:
            // a call follows a plain identifier; otherwise a parenthesised list
            if (!expectOperand && previous == kCtIdentifier) {
                type = ET_FUNCTION_CALL;
            } else {
                operand();
                type = ET_CURVED_EXPR;
            }
            last = closing(kCtRightParen, p);
            break;
        case kCtLeftBracket:
            if (expectOperand) ScriptFail("Error: illegal token %d read", t);
            type = ET_ARRAY_DEREFERENCE;
            last = closing(kCtRightBracket, p);
            break;
        case kCtNew:
            operand();
            ExpectAt(p + 1, end, kCtIdentifier);
            ExpectAt(p + 2, end, kCtLeftParen);
            type = ET_NEW;
            last = closing(kCtRightParen, p + 2);
            break;
        case kCtMember:
            if (expectOperand) ScriptFail("Error: illegal token %d read", t);
            ExpectAt(p + 1, end, kCtIdentifier);
            if (p + 2 < end && _tokens.At(p + 2) == kCtLeftParen) {
                type = ET_OBJECT_METHOD_CALL;
                last = closing(kCtRightParen, p + 2);
            } else {
                type = ET_OBJECT_MEMBER_ACCESS;
                last = p + 1;
            }
            break;
        case kCtNot:
        case kCtOnesComp:
            if (!expectOperand) ScriptFail("Error: illegal token %d read", t);
            type = convertCTIDtoET(t);
            break;
        case kCtIncrement:
        case kCtDecrement:
            // prefix where an operand is due, postfix after one
            type = convertCTIDtoET(t);
            break;
        case kCtMinus:
            type = expectOperand ? ET_NEGATIVE : convertCTIDtoET(t);
            expectOperand = true;
            break;
        case kCtCondTest:
            binary();
            ++openConditions;
            type = ET_CONDTEST;
            break;
        case kCtColon:
            binary();
            if (openConditions-- == 0) ScriptFail("Error: illegal token %d read", t);
            previous = t;
            ++p;
            continue;
        default:
            type = t >= kCtMultiply && t <= kCtOrEq ? convertCTIDtoET(t) : -1;
            if (type < 0) ScriptFail("Error: illegal token %d read", t);
            binary();
            break;
        }
        const std::int32_t level = kExpressionTypes[type].level;
        if (root < 0 || level > bestLevel || (level == bestLevel && !LevelGroupsFromRight(level))) {
            root = p;
            rootType = type;
            bestLevel = level;
        }
        previous = _tokens.At(last);
        p = last + 1;
    }
    if (expectOperand) FailOperandExpected(_tokens, end);

    if (rootType == ET_INCREMENT && root != start) {
        if (root != end - 1) ScriptFail("Error: illegal Increment expression");
        rootType = ET_POST_INCREMENT;
    } else if (rootType == ET_DECREMENT && root != start) {
        if (root != end - 1) ScriptFail("Error: illegal Decrement expression");
        rootType = ET_POST_DECREMENT;
    }
    Put(static_cast<std::uint64_t>(rootType), 6, kExpressionTypes[rootType].name);

    switch (rootType) {
    case ET_CURVED_EXPR: EncodeExpressionList(root + 1, end - 1); break;
    case ET_NEGATIVE:
    case ET_NOT:
    case ET_ONESCOMP:
    case ET_INCREMENT:
    case ET_DECREMENT: EncodeExpression(root + 1, end, false); break;
    case ET_POST_INCREMENT:
    case ET_POST_DECREMENT: EncodeExpression(start, root, false); break;
    case ET_CONDTEST: EncodeCondition(start, root, end); break;
    case ET_STRING: EncodeScriptString(_texts.Pop()); break;
    case ET_NUMBER: EncodeNumber(_texts.Pop()); break;
    case ET_IDENTIFIER:
        if (isObject) EncodeObjectIdentifier(_texts.Pop());
        else EncodeIdentifier(_texts.Pop());
        break;
    case ET_FUNCTION_CALL: EncodeFunctionCall(start, root, end); break;
    case ET_NEW: EncodeNewObject(start, root, end); break;
    case ET_OBJECT_MEMBER_ACCESS: EncodeMemberAccess(start, root, end); break;
    case ET_OBJECT_METHOD_CALL: EncodeMethodCall(start, root, end); break;
    case ET_ARRAY_DEREFERENCE: EncodeArrayIndex(start, root, end); break;
    default:
        if (rootType >= ET_ASSIGN && rootType <= ET_RSHIFTFILLEQ) {
            const std::int32_t left = EncodeExpression(start, root, false);
            if (left != ET_IDENTIFIER && left != ET_OBJECT_MEMBER_ACCESS && left != ET_ARRAY_DEREFERENCE)
                ScriptFail("Error: LeftVariable expected, %s returned", kExpressionTypes[left].name);
        } else {
            EncodeExpression(start, root, false);
        }
        EncodeExpression(root + 1, end, false);
        break;
    }
    return rootType;
}

// The object of a member access or method call: Math, or a field that was
// given a node with USE, whose node class then codes the member.
void CParser::EncodeObjectIdentifier(const std::string& name) {
    _objectNodeCode = -1;
    if (name == "Math") {
        Put(1, 1, "Math identifier");
        return;
    }
    Put(0, 1, "Not Math identifier");
    EncodeIdentifier(name);
    const std::int32_t code = _host.FieldNodeCode(name.c_str());
    if (code == -1) ScriptFail("Error: node ID of %s not found", name.c_str());
    _objectNodeCode = code;
}

void CParser::EncodeFunctionCall(std::int32_t start, std::int32_t root, std::int32_t end) {
    ExpectAt(start, end, kCtIdentifier);
    ExpectAt(start + 1, end, kCtLeftParen);
    ExpectAt(end - 1, end, kCtRightParen);
    (void)root;
    EncodeIdentifier(_texts.Pop());
    EncodeParams(start + 2, end - 1);
}

void CParser::EncodeParams(std::int32_t start, std::int32_t end) {
    if (_tokens.At(start) == kCtRightParen) {
        Put(0, 1, "No_More_Params");
    } else {
        Put(1, 1, "Params");
        EncodeExpressionList(start, end);
    }
}

void CParser::EncodeNewObject(std::int32_t start, std::int32_t root, std::int32_t end) {
    (void)root;
    ExpectAt(start, end, kCtNew);
    ExpectAt(start + 1, end, kCtIdentifier);
    ExpectAt(start + 2, end, kCtLeftParen);
    ExpectAt(end - 1, end, kCtRightParen);
    const std::string name = _texts.Pop();
    std::uint64_t index = kUnknownNewType;
    for (std::size_t i = 0; i < std::size(kNewTypeNames); ++i)
        if (name == kNewTypeNames[i]) index = i;
    Put(index, 6, "Field ID number for new method");
    if (index == kUnknownNewType) _host.Report("Unrecognized Object type");
    EncodeParams(start + 3, end - 1);
}

// Only an object that is a plain identifier names a node class; any other
// object (a[0].x, f().x) has its member coded by name.
void CParser::EncodeMemberAccess(std::int32_t start, std::int32_t root, std::int32_t end) {
    if (EncodeExpression(start, root, true) != ET_IDENTIFIER) _objectNodeCode = -1;
    ExpectAt(root, end, kCtMember);
    ExpectAt(end - 1, end, kCtIdentifier);
    const std::string member = _texts.Pop();
    if (_objectNodeCode == -1) {
        EncodeScriptString(member);
        return;
    }
    const std::int32_t defId = _host.MemberDefId(_objectNodeCode, member.c_str());
    if (defId == -2) ScriptFail("unrecognized field");
    EncodeNumber(std::to_string(defId));
}

void CParser::EncodeMethodCall(std::int32_t start, std::int32_t root, std::int32_t end) {
    EncodeExpression(start, root, true);
    ExpectAt(root, end, kCtMember);
    ExpectAt(root + 1, end, kCtIdentifier);
    ExpectAt(root + 2, end, kCtLeftParen);
    ExpectAt(end - 1, end, kCtRightParen);
    EncodeScriptString(_texts.Pop());
    EncodeParams(root + 3, end - 1);
}

void CParser::EncodeArrayIndex(std::int32_t start, std::int32_t root, std::int32_t end) {
    EncodeExpression(start, root, false);
    ExpectAt(root, end, kCtLeftBracket);
    ExpectAt(end - 1, end, kCtRightBracket);
    EncodeExpressionList(root + 1, end - 1);
}

void CParser::EncodeCondition(std::int32_t start, std::int32_t root, std::int32_t end) {
    EncodeExpression(start, root, false);
    ExpectAt(root, end, kCtCondTest);
    const std::int32_t colon = MoveUntil(kCtColon, root, end - 1);
    if (colon < 0) ScriptFail("Error: can't find : for condition test");
    EncodeExpression(root + 1, colon, false);
    EncodeExpression(colon + 1, end, false);
}

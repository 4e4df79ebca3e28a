// The expression coder: a run of tokens is coded as a tree by finding its
// root (the loosest-binding operator, the last one of its level, or the
// first at the levels that group from the right) and coding the operands as
// sub-runs. The levels follow ECMAScript's precedence. A chain of binary
// operators of one level that groups from the left is coded in one pass:
// the operator types outermost first, then the operands in order.
#include <cstring>

#include "bifs/script/ScriptError.h"
#include "bifs/script/ScriptParser.h"

namespace {

// Each value is also the row number in kExpressionTypes. The types from 18 to 27 and from 30 to 46
// have no name here and are reached through the table alone.
enum : std::int32_t {
    ET_CURVED_EXPR = 0, ET_NEGATIVE, ET_NOT, ET_ONESCOMP, ET_INCREMENT, ET_DECREMENT, ET_POST_INCREMENT,
    ET_POST_DECREMENT, ET_CONDTEST, ET_STRING, ET_NUMBER, ET_IDENTIFIER, ET_FUNCTION_CALL, ET_NEW,
    ET_OBJECT_MEMBER_ACCESS, ET_OBJECT_METHOD_CALL, ET_ARRAY_DEREFERENCE, ET_ASSIGN,
    // ET_EQ and ET_RSHIFTFILL are the first and last binary operators that group from the left.
    // EncodeExpression tests for that range, so such an operator must stay between them.
    ET_RSHIFTFILLEQ = 28, ET_EQ = 29, ET_RSHIFTFILL = 47, ET_BOOLEAN = 48, ET_VAR = 49, ET_FUNCTION = 50,
};

constexpr std::int32_t kLevelPrimary = 0;
constexpr std::int32_t kLevelMember = 1;
constexpr std::int32_t kLevelUnary = 2;       // groups from the right
constexpr std::int32_t kLevelAssignment = 13;  // ?: and assignments, from the right

// The expression types, as written in 6 bits.
struct ExpressionType {
    // Labels the 6 bits in Put and names the type in error messages.
    const char* name;
    std::int32_t level;  // higher binds more loosely
    std::int32_t ctid;   // the operator token that makes it, -1 when none
};
// Six bits leave room for 64 types, and the codes in use run from 0 to 50.
constexpr std::int32_t NUMBER_OF_EXPR_TYPE = 51;

// The row number is the code that goes into the stream, so moving or inserting a row changes the
// coded output. ET_NEGATIVE and the two postfix types have no token here because theirs already
// belongs to ET_MINUS, ET_INCREMENT and ET_DECREMENT; EncodeExpression tells them apart by
// position.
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
    {"ET_BOOLEAN", kLevelPrimary, -1},
    {"ET_VAR", kLevelPrimary, -1},
    {"ET_FUNCTION", kLevelPrimary, -1},
};

// Operators of these levels group from the right: the first one is the root.
bool LevelGroupsFromRight(std::int32_t level) { return level == kLevelUnary || level == kLevelAssignment; }

// The type an operator token makes, -1 for a token that makes none.
std::int32_t convertCTIDtoET(std::int32_t ctid) {
    // Expects a real token code, since -1 marks the rows without an operator. Each token stands in
    // one row at most, so the first match is the sole one.
    for (std::int32_t type = 0; type < NUMBER_OF_EXPR_TYPE; ++type)
        if (kExpressionTypes[type].ctid == ctid) return type;
    return -1;
}

}  // namespace

// Stops with an error outside the token buffer. It knows nothing of the sub-run being coded, so
// callers compare with their own end first.
std::int32_t CParser::TokenAt(std::int32_t position) const {
    if (position < 0 || static_cast<std::size_t>(position) >= _tokens.size())
        ScriptFail("Error: Buffer out of range (%d)", position);
    return _tokens[static_cast<std::size_t>(position)].code;
}

const std::string& CParser::TextAt(std::int32_t position) const {
    // Called for its range check alone; the direct indexing below depends on it.
    TokenAt(position);
    const std::int32_t text = _tokens[static_cast<std::size_t>(position)].text;
    if (text < 0) ScriptFail("Error: token '%s' has no text", TokenSpelling(TokenAt(position)));
    return _texts[static_cast<std::size_t>(text)];
}

// A position at or past end reads as kCtEnd, even if the buffer goes on there. This keeps a
// sub-run from accepting a token that belongs to the code around it.
void CParser::ExpectAt(std::int32_t position, std::int32_t end, std::int32_t token) const {
    const std::int32_t read = position < end ? TokenAt(position) : kCtEnd;
    if (read != token)
        ScriptFail("Error: Token '%s' read, '%s' expected", position < end ? Describe(position).c_str() : TokenSpelling(kCtEnd),
                   TokenSpelling(token));
}

// Codes the tokens from start up to, but not including, end, and returns the root's type, which
// the assignment case needs for its left side. The run is walked once before its own type is
// written; bracketed parts are checked when they are coded in turn. For a = b + c the output is
// ET_ASSIGN, the identifier a, ET_PLUS, then the identifiers b and c.
std::int32_t CParser::EncodeExpression(std::int32_t start, std::int32_t end) {
    const Nesting nesting(*this);
    const auto illegal = [this](std::int32_t position) {
        ScriptFail("Error: illegal token '%s' read", Describe(position).c_str());
    };
    // Names the token that stands where the expression should begin, if the buffer has one there.
    if (start >= end) {
        if (static_cast<std::size_t>(start) < _tokens.size()) illegal(start);
        ScriptFail("Error: empty expression");
    }

    // Walk the run element by element, checking that operands and operators
    // alternate, and keep the root; at a level that groups from the left,
    // every operator of the root's level, in order.
    std::int32_t root = -1, rootType = -1, bestLevel = kLevelPrimary;
    // Holds the root's position as its last entry, after the earlier operators of the same level
    // when that level groups from the left.
    std::vector<std::pair<std::int32_t, std::int32_t>> chain;  // position, type
    std::int32_t rootLevelCount = 0;  // operators of the root's level
    // Just a starting value: previous is consulted where an operand has already been passed, and
    // by then it has been set again.
    std::int32_t previous = TokenAt(start);
    bool expectOperand = true;
    // Conditions whose colon has not been met yet.
    std::int32_t openConditions = 0;
    // One pass handles one element, and a bracketed part counts as a single element up to its
    // closing token. Operators inside brackets therefore never compete for the root.
    for (std::int32_t p = start; p < end;) {
        const std::int32_t t = TokenAt(p);
        std::int32_t type = -1, last = p;
        // Takes the position of the opening token and searches no further than this run, so a
        // bracket closed beyond end is an error.
        const auto closing = [&](std::int32_t closer, std::int32_t from) {
            const std::int32_t at = MoveUntil(closer, from, end);
            if (at < 0) ScriptFail("Error: can't find closing %s", TokenSpelling(closer));
            return at;
        };
        const auto operand = [&]() {
            if (!expectOperand) {
                // an operand after a postfix ++ or -- (a ++ b) is a misplaced increment
                if (previous == kCtIncrement) ScriptFail("Error: illegal Increment expression");
                if (previous == kCtDecrement) ScriptFail("Error: illegal Decrement expression");
                illegal(p);
            }
            expectOperand = false;
        };
        // After a binary operator an operand is due again, so a + * b stops at the asterisk.
        const auto binary = [&]() {
            if (expectOperand) illegal(p);
            expectOperand = true;
        };
        switch (t) {
        case kCtIdentifier: operand(); type = ET_IDENTIFIER; break;
        case kCtNumber:
            operand();
            // The words for true and false arrive as number tokens and are told apart by their
            // text.
            type = IsBooleanWord(TextAt(p)) ? ET_BOOLEAN : ET_NUMBER;
            break;
        case kCtString: operand(); type = ET_STRING; break;
        case kCtLeftParen:
            // a call follows a plain identifier; otherwise a parenthesised list
            if (!expectOperand && previous == kCtIdentifier) {
                type = ET_FUNCTION_CALL;
            } else {
                // A list after anything but an identifier, as the second one in f(a)(b), is
                // refused here as a misplaced operand.
                operand();
                type = ET_CURVED_EXPR;
            }
            last = closing(kCtRightParen, p);
            break;
        case kCtLeftBracket:
            // An index needs something to its left. It leaves expectOperand false, so further
            // brackets, members or operators may follow.
            if (expectOperand) illegal(p);
            type = ET_ARRAY_DEREFERENCE;
            last = closing(kCtRightBracket, p);
            break;
        case kCtNew:
            operand();
            // The parentheses are required even without arguments: new X alone is refused.
            ExpectAt(p + 1, end, kCtIdentifier);
            ExpectAt(p + 2, end, kCtLeftParen);
            type = ET_NEW;
            last = closing(kCtRightParen, p + 2);
            break;
        case kCtFunction:
            operand();
            // The parameter list must follow at once, so a function with a name is refused inside
            // an expression.
            ExpectAt(p + 1, end, kCtLeftParen);
            last = closing(kCtRightParen, p + 1);
            ExpectAt(last + 1, end, kCtLeftBrace);
            last = closing(kCtRightBrace, last + 1);
            type = ET_FUNCTION;
            break;
        case kCtMember:
            if (expectOperand) illegal(p);
            ExpectAt(p + 1, end, kCtIdentifier);
            // The comparison with end comes first, so that a parenthesis outside this run does not
            // turn a member access into a method call.
            if (p + 2 < end && TokenAt(p + 2) == kCtLeftParen) {
                type = ET_OBJECT_METHOD_CALL;
                last = closing(kCtRightParen, p + 2);
            } else {
                type = ET_OBJECT_MEMBER_ACCESS;
                last = p + 1;
            }
            break;
        case kCtNot:
        case kCtOnesComp:
            // expectOperand stays true, since the operand of the prefix is still to come.
            if (!expectOperand) illegal(p);
            type = convertCTIDtoET(t);
            break;
        case kCtIncrement:
        case kCtDecrement:
            // prefix where an operand is due, postfix after one
            type = convertCTIDtoET(t);
            break;
        case kCtMinus:
            // Either way an operand must follow. In a - -b the first minus is binary and becomes
            // the root, and the second is the sign of b.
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
            // A colon without an open condition is illegal. The opposite case, a condition without
            // its colon, is found in EncodeCondition.
            if (openConditions-- == 0) illegal(p);
            previous = t;
            ++p;
            // The colon has no type of its own, so it must skip the root selection below, which
            // would index the table with -1.
            continue;
        default:
            // Tokens outside this range, or without a row in the table, cannot join two operands.
            type = t >= kCtMultiply && t <= kCtOrEq ? convertCTIDtoET(t) : -1;
            if (type < 0) illegal(p);
            binary();
            break;
        }
        const std::int32_t level = kExpressionTypes[type].level;
        // The count starts again when a looser operator takes over. In a = b = c the first sign
        // resets it and counts 1, and the second makes it 2 although the root stays where it is.
        if (root < 0 || level > bestLevel) rootLevelCount = 0;
        if (root < 0 || level >= bestLevel) ++rootLevelCount;
        // In a - b - c the root moves on to the second minus and the chain keeps both, while in a
        // + b * c the tighter asterisk changes nothing. For a.b.c the last access becomes the
        // root, so a.b is left as its object.
        if (root < 0 || level > bestLevel || (level == bestLevel && !LevelGroupsFromRight(level))) {
            if (root < 0 || level > bestLevel) chain.clear();
            root = p;
            rootType = type;
            bestLevel = level;
            chain.emplace_back(p, type);
        }
        previous = TokenAt(last);
        p = last + 1;
    }
    // The run ended right after an operator. The token at end is named, as the semicolon in a + ;.
    if (expectOperand) {
        if (static_cast<std::size_t>(end) < _tokens.size()) illegal(end);
        ScriptFail("Error: empty expression");
    }
    // Each further operator of a level that groups from the right lies one
    // level deeper: a run too deep is refused before its operands are walked.
    if (LevelGroupsFromRight(bestLevel) && _depth + rootLevelCount - 1 > kMaxNesting)
        ScriptFail("Error: nesting deeper than %d", kMaxNesting);

    // A root at the start of the run is the prefix form. Elsewhere it is the postfix form and must
    // be the last token, so a ++ . b is refused.
    if (rootType == ET_INCREMENT && root != start) {
        if (root != end - 1) ScriptFail("Error: illegal Increment expression");
        rootType = ET_POST_INCREMENT;
    } else if (rootType == ET_DECREMENT && root != start) {
        if (root != end - 1) ScriptFail("Error: illegal Decrement expression");
        rootType = ET_POST_DECREMENT;
    }
    // For a - b + c this writes ET_PLUS, ET_MINUS, then a, b and c. All operands are coded from
    // this one call, so a long sum does not nest deeper with each operator.
    if (rootType >= ET_EQ && rootType <= ET_RSHIFTFILL) {
        // ((x0 o1 x1) o2 x2) ...: the operators from the last, then the operands
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
            Put(static_cast<std::uint64_t>(it->second), 6, kExpressionTypes[it->second].name);
        std::int32_t from = start;
        for (const auto& [position, type] : chain) {
            EncodeExpression(from, position);
            // The next operand starts behind the operator; the last one, which no operator
            // follows, is coded after the loop.
            from = position + 1;
        }
        EncodeExpression(from, end);
        return rootType;
    }
    Put(static_cast<std::uint64_t>(rootType), 6, kExpressionTypes[rootType].name);

    switch (rootType) {
    // With this root the parentheses are the first and last tokens of the run, and the list lies
    // between them.
    case ET_CURVED_EXPR: EncodeExpressionList(root + 1, end - 1); break;
    case ET_NEGATIVE:
    case ET_NOT:
    case ET_ONESCOMP:
    case ET_INCREMENT:
    case ET_DECREMENT: EncodeExpression(root + 1, end); break;
    case ET_POST_INCREMENT:
    case ET_POST_DECREMENT: EncodeExpression(start, root); break;
    case ET_CONDTEST: EncodeCondition(start, root, end); break;
    case ET_STRING: EncodeScriptString(TextAt(root)); break;
    case ET_NUMBER: EncodeNumber(TextAt(root)); break;
    case ET_BOOLEAN: Put(TextAt(root)[0] == 't' || TextAt(root)[0] == 'T' ? 1 : 0, 1, "value"); break;
    case ET_IDENTIFIER:
        // The word reaches this point as an ordinary identifier token, so it has to be caught by
        // its text.
        if (TextAt(root) == "var") ScriptFail("Error: var stands only at the start of a statement");
        EncodeIdentifier(TextAt(root));
        break;
    case ET_FUNCTION_CALL: EncodeFunctionCall(start, end); break;
    case ET_NEW: EncodeNewObject(start, end); break;
    case ET_OBJECT_MEMBER_ACCESS: EncodeMemberAccess(start, root, end); break;
    case ET_OBJECT_METHOD_CALL: EncodeMethodCall(start, root, end); break;
    case ET_ARRAY_DEREFERENCE: EncodeArrayIndex(start, root, end); break;
    case ET_FUNCTION: EncodeFunctionLiteral(root, end); break;
    default: {  // the assignments
        const std::int32_t left = EncodeExpression(start, root);
        // The left side is judged by the type of its root, after it has been coded. A name, a
        // member or an indexed element passes, while (a) = 1 fails because its root is
        // ET_CURVED_EXPR.
        if (left != ET_IDENTIFIER && left != ET_OBJECT_MEMBER_ACCESS && left != ET_ARRAY_DEREFERENCE)
            ScriptFail("Error: LeftVariable expected, %s returned", kExpressionTypes[left].name);
        EncodeExpression(root + 1, end);
        break;
    }
    }
    return rootType;
}

// Expects the name and its parenthesised arguments to fill the whole run. The parameters start two
// tokens in, behind the opening parenthesis.
void CParser::EncodeFunctionCall(std::int32_t start, std::int32_t end) {
    ExpectAt(start, end, kCtIdentifier);
    ExpectAt(start + 1, end, kCtLeftParen);
    ExpectAt(end - 1, end, kCtRightParen);
    EncodeIdentifier(TextAt(start));
    EncodeParams(start + 2, end - 1);
}

void CParser::EncodeParams(std::int32_t start, std::int32_t end) {
    // Callers pass the position of the closing parenthesis as end. With no arguments start is that
    // same position, and a single 0 bit is the whole coding.
    if (TokenAt(start) == kCtRightParen) {
        Put(0, 1, "No_More_Params");
    } else {
        Put(1, 1, "Params");
        EncodeExpressionList(start, end);
    }
}

// The class to make is named like any identifier.
void CParser::EncodeNewObject(std::int32_t start, std::int32_t end) {
    ExpectAt(start, end, kCtNew);
    ExpectAt(start + 1, end, kCtIdentifier);
    ExpectAt(start + 2, end, kCtLeftParen);
    ExpectAt(end - 1, end, kCtRightParen);
    EncodeIdentifier(TextAt(start + 1));
    // The arguments begin three tokens in, after new, the class name and the opening parenthesis.
    EncodeParams(start + 3, end - 1);
}

// Any expression has members (a local, an argument, a field, Math, a call's
// result); the member is named like any identifier.
void CParser::EncodeMemberAccess(std::int32_t start, std::int32_t root, std::int32_t end) {
    // The object may itself be a chain: it is everything before the last access, coded ahead of
    // the member's name.
    EncodeExpression(start, root);
    ExpectAt(root, end, kCtMember);
    ExpectAt(end - 1, end, kCtIdentifier);
    EncodeIdentifier(TextAt(end - 1));
}

// The order in the stream is object, method name, parameters. For s.f(x) the root is token 1, so
// the name is token 2 and the arguments begin at token 4, which is root + 3.
void CParser::EncodeMethodCall(std::int32_t start, std::int32_t root, std::int32_t end) {
    EncodeExpression(start, root);
    ExpectAt(root, end, kCtMember);
    ExpectAt(root + 1, end, kCtIdentifier);
    ExpectAt(root + 2, end, kCtLeftParen);
    ExpectAt(end - 1, end, kCtRightParen);
    EncodeIdentifier(TextAt(root + 1));
    EncodeParams(root + 3, end - 1);
}

// Codes the indexed expression first, then what stands between the brackets. For a[i][j] the root
// is the second bracket, so a[i] is coded as the expression being indexed.
void CParser::EncodeArrayIndex(std::int32_t start, std::int32_t root, std::int32_t end) {
    EncodeExpression(start, root);
    ExpectAt(root, end, kCtLeftBracket);
    ExpectAt(end - 1, end, kCtRightBracket);
    EncodeExpressionList(root + 1, end - 1);
}

void CParser::EncodeCondition(std::int32_t start, std::int32_t root, std::int32_t end) {
    EncodeExpression(start, root);
    ExpectAt(root, end, kCtCondTest);
    // In a ? b : c the root is token 1 and the colon token 3, so the test, the value for true and
    // the value for false are coded in that order.
    const std::int32_t colon = MoveUntil(kCtColon, root, end - 1);
    if (colon < 0) ScriptFail("Error: can't find : for condition test");
    EncodeExpression(root + 1, colon);
    // Takes in all the rest of the run, so that in a ? b : c ? d : e the second condition belongs
    // to the false branch of the first.
    EncodeExpression(colon + 1, end);
}

// Expression compiler: reduces a private copy of a token range in place,
// always compiling the operator that binds tightest and replacing it and its
// operands by one value token, until one token is left. No syntax tree.

#include "script/compiler/KvCompilerState.h"

#include <cstring>

#include "core/KvFixed.h"
#include "core/KvString.h"

namespace {

using Op = KvOperatorId;
using T = KvScriptType;

// An operator token keeps its precedence level in info. Other kinds give -1, which PickOperator
// skips, so a level must never be negative.
i32 Precedence(const KvWorkToken& t) {
    return t.kind == KvTokenKind::Operator ? static_cast<i32>(t.info) : -1;
}

// The meaning of id depends on the token's kind: an operator's id here, a literal's type in
// LoadLiteral, a symbol index in a value token. Check the kind before reading it.
Op OperatorOf(const KvWorkToken& t) {
    return static_cast<Op>(t.id);
}

const char16_t* TypeName(T type) {
    return ScriptTypeName(type);
}

// Smallest precedence first; levels 2 (unary) and 15 (assignments) are
// scanned right to left, every other level left to right.
i32 PickOperator(const KvWorkToken* tokens, u32 count) {
    // The position of the first and of the last operator at the best level are both kept, because
    // which of them is wanted is known only when the scan is over. All three are -1 when the range
    // holds no operator, and that -1 is what Reduce sees.
    i32 best = -1;
    i32 first = -1;
    i32 last = -1;
    for (u32 i = 0; i < count; ++i) {
        i32 p = Precedence(tokens[i]);
        if (p < 0) continue;
        if (best < 0 || p < best) {
            best = p;
            first = static_cast<i32>(i);
            last = first;
        } else if (p == best) {
            last = static_cast<i32>(i);
        }
    }
    // In `a - b - c` both operators share a level and the first is taken, giving (a - b) - c. In
    // `a = b = c` the last is taken, so `b = c` is compiled before its value goes to `a`. In `- !
    // x` the `!` at index 1 comes first, so the `-` finds a finished operand.
    return best == 2 || best == 15 ? last : first;
}

// The tail slides down over the removed tokens, and since the two ranges can overlap this needs
// memmove. index + n must not exceed *count, or the unsigned length would wrap.
void RemoveTokens(KvWorkToken* tokens, u32* count, u32 index, u32 n) {
    std::memmove(tokens + index, tokens + index + n, (*count - index - n) * sizeof(KvWorkToken));
    *count -= n;
}

// Turns a literal token into a temporary holding its value; other tokens are left alone.
void PrepareLiteral(KvCompiler* c, KvWorkToken* t, u32 depth) {
    // After a successful load the token's kind is Value, so callers run this before they test for
    // value tokens.
    if (t->kind == KvTokenKind::Literal) KvCompiler::LoadLiteral(c, t, depth);
}

// Resolves an identifier; only the left side of an assignment in the
// initialisation of a `for` that begins with a type name may declare it.
void Resolve(KvCompiler* c, KvWorkToken* t, bool mayDeclare) {
    // Callers resolve two operands in a row and check for errors once afterwards. Returning here
    // keeps the second call from working on after the first has failed.
    if (c->error) return;
    if (t->kind != KvTokenKind::Value) {
        KvCompiler::Error(c, t->line, u"Expected identifier");
        return;
    }
    // A token with an id already names a symbol, such as a temporary or a name resolved earlier.
    // It has no name to look up, and resolving twice does no harm.
    if (t->id >= 0) return;
    i32 symbol = KvCompiler::FindSymbol(c, t->text);
    // An existing symbol wins over a declaration, so a name that FindSymbol already finds is
    // assigned and not declared again. The new variable takes the type and depth recorded for the
    // `for`, not those of the expression being compiled.
    if (symbol < 0 && mayDeclare && c->forDeclaring) {
        symbol = KvCompiler::DeclareVariable(c, t->text, c->forType, c->forDepth, t->line);
        if (c->error) return;
    }
    if (symbol < 0) {
        KvCompiler::Error(c, t->line, u"Undeclared identifier: '%s'", t->text);
        return;
    }
    // From here on the token names its symbol directly. The type is copied into info beside it, so
    // later type checks need no lookup by name.
    t->id = symbol;
    t->info = static_cast<u32>(c->symbols[symbol].type);
}

// A new temporary of the type holding the result of a one-operand
// instruction on t; t becomes its token. Returns the temporary's register.
i32 Convert(KvCompiler* c, KvWorkToken* t, KvOpcode op, T to, u32 line, u32 depth) {
    i32 reg = KvCompiler::AllocRegisters(c, line, to, T::Void);
    if (c->error) return -1;
    // The operand's path is read through t before MakeTempToken turns t into the result. In the
    // other order the instruction would read its own target register.
    KvCompiler::EmitUnary(c, op, static_cast<u32>(reg), KvCompiler::PathOf(c, t));
    KvCompiler::MakeTempToken(c, t, line, to, T::Void, reg, depth);
    return reg;
}

// A new temporary of `type` receiving a result-and-two-operands instruction.
void EmitIntoTemp(KvCompiler* c, KvWorkToken* out, KvOpcode op, T type, const KvWorkToken* a, const KvWorkToken* b, u32 line,
                  u32 depth) {
    i32 reg = KvCompiler::AllocRegisters(c, line, type, T::Void);
    if (c->error) return;
    // The paths are pointers into c->symbols, so the instruction is built before MakeTempToken
    // deals with the result's symbol. On an error before that point *out is left unset, and
    // callers must check c->error before they use it.
    KvCompiler::EmitBinary(c, op, static_cast<u32>(reg), KvCompiler::PathOf(c, a), KvCompiler::PathOf(c, b));
    KvCompiler::MakeTempToken(c, out, line, type, T::Void, reg, depth);
}

// A token on each side of the operator at i; reports `before` or `after` when one is missing.
bool HasOperands(KvCompiler* c, const KvWorkToken* w, u32 n, u32 i, const char16_t* before, const char16_t* after) {
    // Only the presence of a neighbour is checked, not its kind: in `a + )` the operator has a
    // token on each side, and the caller's test for value tokens has to refuse it.
    if (i == 0) {
        KvCompiler::Error(c, w[i].line, before);
        return false;
    }
    if (i + 1 >= n) {
        KvCompiler::Error(c, w[i].line, after);
        return false;
    }
    return true;
}

// An int operand beside a float one becomes a float temporary. True when
// one did (check c->error), false when the types are not int and float.
bool PromoteToFloat(KvCompiler* c, KvWorkToken* left, KvWorkToken* right, u32 line, u32 depth) {
    T lt = TokenType(*left);
    T rt = TokenType(*right);
    if (lt == T::Float && rt == T::Int) {
        // Convert overwrites the operand's token in the working range, so the caller's pointer now
        // names the float temporary and its type must be read again. Two ints are not touched, so
        // `7 / 2` stays an int division, while in `7 / 2.0` the 7 is converted first.
        Convert(c, right, KvOpcode::IntToFloat, T::Float, line, depth);
        return true;
    }
    if (lt == T::Int && rt == T::Float) {
        Convert(c, left, KvOpcode::IntToFloat, T::Float, line, depth);
        return true;
    }
    return false;
}

// Both operands of a binary operator: present, literals loaded (left first),
// value tokens, resolved. On failure reports `missing`.
bool BinaryOperands(KvCompiler* c, KvWorkToken* w, u32 n, u32 i, u32 depth, const char16_t* missing) {
    if (!HasOperands(c, w, n, i, missing, missing)) return false;
    PrepareLiteral(c, &w[i - 1], depth);
    PrepareLiteral(c, &w[i + 1], depth);
    if (c->error) return false;
    // Literals have become values by now, so whatever still has another kind, such as an operator,
    // a type name or a keyword, cannot be an operand.
    if (w[i - 1].kind != KvTokenKind::Value || w[i + 1].kind != KvTokenKind::Value) {
        KvCompiler::Error(c, w[i].line, missing);
        return false;
    }
    // Operands may not declare anything, even in the initialisation of a `for`: in `for (int i = j
    // + 1; ...)` the name `j` must already exist.
    Resolve(c, &w[i - 1], false);
    Resolve(c, &w[i + 1], false);
    return !c->error;
}

// The bracket that closes the opener at start: the first closer at depth 0
// of nested openers of the same kind.
template <typename Token>
i32 MatchingIn(KvCompiler* c, const Token* tokens, u32 start, u32 end, KvOperatorId closing) {
    Op opening = closing == Op::CloseParen ? Op::OpenParen : closing == Op::CloseBracket ? Op::OpenBracket
                                                                                          : Op::OpenBrace;
    if (start >= end || !IsOperator(tokens[start], opening)) {
        KvCompiler::Error(c, start < end ? tokens[start].line : 0, u"Expected '%s'",
                          KvCompiler::OperatorText(opening));
        return -1;
    }
    u32 nested = 0;
    for (u32 k = start + 1; k < end; ++k) {
        if (IsOperator(tokens[k], opening)) {
            ++nested;
        } else if (IsOperator(tokens[k], closing)) {
            // In `( a ( b ) c )` the opener at index 2 raises nested to 1, the closer at 4 brings
            // it back to 0, and the closer at 6 is returned. Brackets of other kinds are passed
            // over without a check that they pair up.
            if (nested == 0) return static_cast<i32>(k);
            --nested;
        }
    }
    KvCompiler::Error(c, tokens[start].line, u"Couldn't find matching '%s'", KvCompiler::OperatorText(closing));
    return -1;
}

// The first "," at depth 0 of parentheses (other brackets are not counted),
// or end; -1 when a ")" closes more than was opened or the range ends open.
template <typename Token>
i32 CommaIn(KvCompiler* c, const Token* tokens, u32 start, u32 end) {
    // In `f ( a , b ) , c` the comma at index 3 lies inside the parentheses and is skipped, so the
    // result is 6. An empty range returns end at once and reads no token.
    u32 nested = 0;
    for (u32 k = start; k < end; ++k) {
        if (IsOperator(tokens[k], Op::OpenParen)) {
            ++nested;
        } else if (IsOperator(tokens[k], Op::CloseParen)) {
            if (nested == 0) {
                KvCompiler::Error(c, tokens[start].line, u"Mismatched parenthesis while looking for ','");
                return -1;
            }
            --nested;
        } else if (nested == 0 && IsOperator(tokens[k], Op::Comma)) {
            return static_cast<i32>(k);
        }
    }
    if (nested != 0) {
        KvCompiler::Error(c, tokens[start].line, u"Mismatched parenthesis while looking for ','");
        return -1;
    }
    // Without a comma the rest of the range is one item. Since end is returned for it, a caller
    // can use the result as the item's end in both cases.
    return static_cast<i32>(end);
}

// ---- Arithmetic and integer operators ----

// "+", "-", "*", "/": the result temporary goes to *out; operand tokens may be
// replaced by their promotions.
bool Arithmetic(KvCompiler* c, KvWorkToken* w, u32 n, u32 i, u32 depth, Op op, KvWorkToken* out) {
    static const char16_t* const kMissing[] = {
        u"No identifier to operate on for addition", u"No identifier to operate on for subtraction",
        u"No identifier to operate on for multiplication", u"No identifier to operate on for division"};
    // The index serves both message tables, kMissing here and kTypes below, so their entries must
    // keep the order add, subtract, multiply, divide. Whatever is not one of the first three
    // counts as division.
    u32 which = op == Op::Add ? 0 : op == Op::Subtract ? 1 : op == Op::Multiply ? 2 : 3;
    u32 line = w[i].line;
    if (!BinaryOperands(c, w, n, i, depth, kMissing[which])) return false;
    KvWorkToken* left = &w[i - 1];
    KvWorkToken* right = &w[i + 1];
    T lt = TokenType(*left);
    T rt = TokenType(*right);
    // The call comes first in the condition because an int beside a float is promoted for all four
    // operators. The vector cases are looked at only when it found no such pair. Division has no
    // step like this, so a vector is divided only by a float.
    if (!PromoteToFloat(c, left, right, line, depth) && op == Op::Multiply) {
        // An int scaling a vector is taken as a float.
        if (lt == T::Vector && rt == T::Int) {
            Convert(c, right, KvOpcode::IntToFloat, T::Float, line, depth);
        } else if (lt == T::Int && rt == T::Vector) {
            Convert(c, left, KvOpcode::IntToFloat, T::Float, line, depth);
        }
    }
    if (c->error) return false;
    // The conversions above may have put temporaries in place of the operands, so the types read
    // before them can be out of date.
    lt = TokenType(*left);
    rt = TokenType(*right);

    // A vector scaled by a float, the vector always as the first operand. A
    // float divided by a vector has no meaning and is refused.
    if ((op == Op::Multiply && ((lt == T::Vector && rt == T::Float) || (lt == T::Float && rt == T::Vector))) ||
        (op == Op::Divide && lt == T::Vector && rt == T::Float)) {
        // For `2 * v` the 2 has become a float temporary on the left, and the operands are swapped
        // here so that one ScaleVector instruction serves both orders. Both values are computed
        // already, so the swap does not change the order of evaluation.
        const KvWorkToken* vec = lt == T::Vector ? left : right;
        const KvWorkToken* scale = lt == T::Vector ? right : left;
        EmitIntoTemp(c, out, op == Op::Multiply ? KvOpcode::ScaleVector : KvOpcode::DivVector, T::Vector, vec, scale,
                     line, depth);
        return !c->error;
    }
    // No other conversion exists: a string plus an int, for example, is refused here and not
    // turned into text. The arguments are ordered to suit each sentence, so the right type comes
    // first for add and subtract and the left type first for the other two.
    if (lt != rt) {
        switch (op) {
        case Op::Add:
            KvCompiler::Error(c, line, u"Can not add '%s' to '%s'", TypeName(rt), TypeName(lt));
            break;
        case Op::Subtract:
            KvCompiler::Error(c, line, u"Can not subtract '%s' from '%s'", TypeName(rt), TypeName(lt));
            break;
        case Op::Multiply:
            KvCompiler::Error(c, line, u"Can not multiply '%s' with '%s'", TypeName(lt), TypeName(rt));
            break;
        default:
            KvCompiler::Error(c, line, u"Can not divide '%s' by '%s'", TypeName(lt), TypeName(rt));
            break;
        }
        return false;
    }
    // Stop is only a starting value. It cannot be emitted, because a type and operator without an
    // opcode clear `known` and the function returns first.
    KvOpcode opcode = KvOpcode::Stop;
    bool known = true;
    if (lt == T::Int) {
        opcode = op == Op::Add ? KvOpcode::AddInt
               : op == Op::Subtract ? KvOpcode::SubInt
               : op == Op::Multiply ? KvOpcode::MulInt
                                    : KvOpcode::DivInt;
    } else if (lt == T::Float) {
        opcode = op == Op::Add ? KvOpcode::AddFloat
               : op == Op::Subtract ? KvOpcode::SubFloat
               : op == Op::Multiply ? KvOpcode::MulFloat
                                    : KvOpcode::DivFloat;
    } else if (lt == T::Vector && op == Op::Add) {
        opcode = KvOpcode::AddVector;
    } else if (lt == T::Vector && op == Op::Subtract) {
        opcode = KvOpcode::SubVector;
    } else if (lt == T::String && op == Op::Add) {
        // Strings take part in addition only. Subtracting two strings or multiplying two vectors
        // has matching types but no opcode, and ends in the `known = false` branch.
        opcode = KvOpcode::ConcatString;
    } else {
        known = false;
    }
    if (!known) {
        static const char16_t* const kTypes[] = {u"Can not add '%s' types", u"Can not subtract '%s' types",
                                                 u"Can not multiply '%s' types", u"Can not divide '%s' types"};
        KvCompiler::Error(c, line, kTypes[which], TypeName(lt));
        return false;
    }
    // The result has the type of the operands after promotion, so int with int gives int, and int
    // with float gives float.
    EmitIntoTemp(c, out, opcode, lt, left, right, line, depth);
    return !c->error;
}

// "%", "<<", ">>", "&", "|", "^": int operands only, no promotion.
bool IntegerOperator(KvCompiler* c, KvWorkToken* w, u32 n, u32 i, u32 depth, Op op, KvWorkToken* out) {
    // The message and the opcode are chosen before the operands are touched, because
    // BinaryOperands needs the message to report a missing one. The default case stands for XOR,
    // the one operator that callers pass without a case of its own.
    const char16_t* missing = u"";
    KvOpcode opcode = KvOpcode::Stop;
    switch (op) {
    case Op::Modulo:
        missing = u"No identifier to operate on for modulus";
        opcode = KvOpcode::ModInt;
        break;
    case Op::ShiftLeft:
        missing = u"No identifier to operate on for left shift";
        opcode = KvOpcode::ShiftLeft;
        break;
    case Op::ShiftRight:
        missing = u"No identifier to operate on for right shift";
        opcode = KvOpcode::ShiftRight;
        break;
    case Op::BitAnd:
        missing = u"No identifier to operate on for AND";
        opcode = KvOpcode::BitAnd;
        break;
    case Op::BitOr:
        missing = u"No identifier to operate on for OR";
        opcode = KvOpcode::BitOr;
        break;
    default:
        missing = u"No identifier to operate on for XOR";
        opcode = KvOpcode::BitXor;
        break;
    }
    u32 line = w[i].line;
    if (!BinaryOperands(c, w, n, i, depth, missing)) return false;
    T lt = TokenType(w[i - 1]);
    T rt = TokenType(w[i + 1]);
    if (lt != T::Int || rt != T::Int) {
        // The AND, OR and XOR messages name a single type: the left one if it is not int,
        // otherwise the right one. For `1 & 2.5` that is the float on the right.
        T named = lt != T::Int ? lt : rt;
        switch (op) {
        case Op::Modulo:
            KvCompiler::Error(c, line, u"Can not mod '%s' by '%s'", TypeName(lt), TypeName(rt));
            break;
        case Op::ShiftLeft:
        case Op::ShiftRight:
            KvCompiler::Error(c, line, u"Can not shift '%s' by '%s'", TypeName(lt), TypeName(rt));
            break;
        case Op::BitAnd:
            KvCompiler::Error(c, line, u"Can not AND type '%s'", TypeName(named));
            break;
        case Op::BitOr:
            KvCompiler::Error(c, line, u"Can not OR type '%s'", TypeName(named));
            break;
        default:
            KvCompiler::Error(c, line, u"Can not XOR type '%s'", TypeName(named));
            break;
        }
        return false;
    }
    EmitIntoTemp(c, out, opcode, T::Int, &w[i - 1], &w[i + 1], line, depth);
    return !c->error;
}

// The operator and its neighbours stay in the range and the result goes only to *out. This lets
// CompileOperator replace all three tokens with it, while CompoundAssignment turns them into a
// plain assignment. *out is valid only when this returns true.
bool BinaryOperator(KvCompiler* c, KvWorkToken* w, u32 n, u32 i, u32 depth, Op op, KvWorkToken* out) {
    if (op == Op::Add || op == Op::Subtract || op == Op::Multiply || op == Op::Divide) {
        return Arithmetic(c, w, n, i, depth, op, out);
    }
    return IntegerOperator(c, w, n, i, depth, op, out);
}

// ---- Assignment and comparison ----

void Assignment(KvCompiler* c, KvWorkToken* w, u32* n, u32 i, u32 depth) {
    u32 line = w[i].line;
    if (!HasOperands(c, w, *n, i, u"Expected identifier before '=' assignment operator",
                     u"Expected identifier after '=' assignment operator")) {
        return;
    }
    // Only the right side is loaded. A literal on the left keeps its kind and is refused by the
    // next check, so `5 = a` never gets a temporary to store into.
    PrepareLiteral(c, &w[i + 1], depth);
    if (c->error) return;
    if (w[i - 1].kind != KvTokenKind::Value || w[i + 1].kind != KvTokenKind::Value) {
        KvCompiler::Error(c, line, u"Expected identifiers before and after '=' assignment operator");
        return;
    }
    // This is the one call that allows a declaration, which is how `i` comes into being in `for
    // (int i = 0; ...)`.
    Resolve(c, &w[i - 1], true);
    Resolve(c, &w[i + 1], false);
    if (c->error) return;
    KvWorkToken* left = &w[i - 1];
    KvWorkToken* right = &w[i + 1];
    T lt = TokenType(*left);
    T rt = TokenType(*right);
    // Subscript gives an item this type when its list has no element type yet, so there is no type
    // to choose a copy instruction by.
    if (rt == T::Unestablished) {
        KvCompiler::Error(c, line, u"Can not assign from an uninitialized list");
        return;
    }
    // An item of a list without element type: the list is necessarily empty,
    // so there is nothing the store could reach.
    if (lt == T::Unestablished) {
        KvCompiler::Error(c, line, u"Can not assign to an uninitialized list");
        return;
    }
    if (lt == T::Float && rt == T::Int) {
        // The target's type decides, so only the right side is ever converted, and in both
        // directions: a float variable given 2 gets an IntToFloat, an int variable given 2.5 a
        // FloatToInt.
        Convert(c, right, KvOpcode::IntToFloat, T::Float, line, depth);
    } else if (lt == T::Int && rt == T::Float) {
        Convert(c, right, KvOpcode::FloatToInt, T::Int, line, depth);
    }
    if (c->error) return;
    rt = TokenType(*right);
    if (lt != rt) {
        KvCompiler::Error(c, line, u"Can not assign '%s' to '%s'", TypeName(rt), TypeName(lt));
        return;
    }
    i32 target = left->id;
    i32 source = right->id;
    // The element type is not part of the token's type, so two lists pass the check above whatever
    // they hold. The first assignment from an established list fixes the target's element type,
    // and from then on only lists of the same type or not yet established ones are accepted.
    if (lt == T::List) {
        T le = c->symbols[target].elementType;
        T re = c->symbols[source].elementType;
        if (le == T::Unestablished) {
            // A copy from a list that is not established either leaves the target as it is.
            if (re != T::Unestablished) KvCompiler::SetListElementType(c, target, re);
        } else if (re != T::Unestablished && le != re) {
            KvCompiler::Error(c, line, u"'%s' has already been established as a list of '%s'. Can not reassign to list of '%s'",
                              left->text, TypeName(le), TypeName(re));
            return;
        }
    }
    // A value that is not a variable has no place that outlives the expression, so a store into it
    // is refused before any copy is emitted.
    if (!c->symbols[target].isVariable) {
        KvCompiler::Error(c, line, u"Left operand for assignment must be l-value");
        return;
    }
    KvOpcode opcode;
    switch (lt) {
    case T::Int: opcode = KvOpcode::CopyInt; break;
    case T::Float: opcode = KvOpcode::CopyFloat; break;
    case T::Vector: opcode = KvOpcode::CopyVector; break;
    case T::Box: opcode = KvOpcode::CopyBox; break;
    case T::List: opcode = KvOpcode::CopyList; break;
    case T::Character: opcode = KvOpcode::CopyCharacter; break;
    case T::String: opcode = KvOpcode::CopyString; break;
    default:
        KvCompiler::Error(c, line, u"Can not assign between type '%s'", TypeName(lt));
        return;
    }
    // The target goes first: EmitCopy queues the operands in the order target, source.
    KvCompiler::EmitCopy(c, opcode, KvCompiler::PathOf(c, left), KvCompiler::PathOf(c, right));
    // The value of an assignment is its target. In `a = b = 3` the right part is compiled first
    // and leaves `b`, which is then the source for `a`, so `a` receives the value after any
    // conversion to the type of `b`.
    KvWorkToken result = *left;
    KvCompiler::ReplaceTokens(w, n, i - 1, 3, &result);
}

void CompoundAssignment(KvCompiler* c, KvWorkToken* w, u32* n, u32 i, u32 depth, Op op) {
    Op binary = op == Op::AddAssign ? Op::Add
              : op == Op::SubtractAssign ? Op::Subtract
              : op == Op::MultiplyAssign ? Op::Multiply
              : op == Op::DivideAssign ? Op::Divide
              : op == Op::BitAndAssign ? Op::BitAnd
              : op == Op::BitOrAssign ? Op::BitOr
                                      : Op::BitXor;
    // With an int `n`, `n += 2` first yields a temporary holding n + 2, and the tokens become `n =
    // temporary`. The count does not change. No copy is emitted here: Reduce goes round again,
    // picks the new `=` and leaves the copy and its checks to Assignment.
    KvWorkToken value;
    if (!BinaryOperator(c, w, *n, i, depth, binary, &value)) return;
    w[i] = KvCompiler::OperatorToken(Op::Assign, w[i].line);
    w[i + 1] = value;
}

void Comparison(KvCompiler* c, KvWorkToken* w, u32* n, u32 i, u32 depth, Op op) {
    u32 line = w[i].line;
    if (!HasOperands(c, w, *n, i, u"Expected identifier before comparison operator",
                     u"Expected identifier after comparison operator")) {
        return;
    }
    PrepareLiteral(c, &w[i - 1], depth);
    PrepareLiteral(c, &w[i + 1], depth);
    if (c->error) return;
    if (w[i - 1].kind != KvTokenKind::Value || w[i + 1].kind != KvTokenKind::Value) {
        KvCompiler::Error(c, line, u"Expected identifiers around comparison operator");
        return;
    }
    Resolve(c, &w[i - 1], false);
    Resolve(c, &w[i + 1], false);
    if (c->error) return;
    KvWorkToken* left = &w[i - 1];
    KvWorkToken* right = &w[i + 1];
    // The result can be ignored: whether or not something was promoted, the types are read again
    // below and must be equal.
    PromoteToFloat(c, left, right, line, depth);
    if (c->error) return;
    T lt = TokenType(*left);
    T rt = TokenType(*right);
    if (lt != rt) {
        KvCompiler::Error(c, line, u"Can not compare '%s' to '%s'", TypeName(lt), TypeName(rt));
        return;
    }
    KvOpcode opcode;
    if (lt == T::Int) {
        opcode = KvOpcode::CompareInt;
    } else if (lt == T::Float) {
        opcode = KvOpcode::CompareFloat;
    } else if (lt == T::String) {
        opcode = KvOpcode::CompareString;
    } else if (lt == T::Character) {
        // Characters have no order, so only equality and inequality are accepted. Strings take all
        // six comparisons. Vectors, boxes and lists have no compare instruction and are refused
        // below.
        if (op != Op::Equal && op != Op::NotEqual) {
            KvCompiler::Error(c, line, u"Comparison not allowed between '%s' types", TypeName(lt));
            return;
        }
        opcode = KvOpcode::CompareCharacter;
    } else {
        KvCompiler::Error(c, line, u"Can not compare between '%s' types", TypeName(lt));
        return;
    }
    u32 resultLine = right->line;
    i32 reg = KvCompiler::AllocRegisters(c, line, T::Int, T::Void);
    if (c->error) return;
    // One opcode per type covers all comparisons, since the operator's id itself is stored in the
    // instruction's last fixed byte. The ids of the comparison operators are therefore part of the
    // bytecode, and renumbering them changes what is emitted.
    KvCompiler::EmitCompare(c, opcode, static_cast<u32>(reg), KvCompiler::PathOf(c, left), KvCompiler::PathOf(c, right),
                            static_cast<u8>(op));
    KvWorkToken result;
    // The result is an int whatever was compared, so it can go straight into `!`, `&&` or
    // arithmetic. It carries the line of the right operand, while errors above use the line of the
    // operator.
    KvCompiler::MakeTempToken(c, &result, resultLine, T::Int, T::Void, reg, depth);
    if (c->error) return;
    KvCompiler::ReplaceTokens(w, n, i - 1, 3, &result);
}

// ---- Unary operators ----

void Unary(KvCompiler* c, KvWorkToken* w, u32* n, u32 i, u32 depth, Op op) {
    u32 line = w[i].line;
    const char16_t* missing = op == Op::Negate ? u"Expected identifier after '-' negation operator"
                            : op == Op::LogicalNot ? u"Expected identifier after '!' operator"
                                                   : u"Expected identifier after '~' operator";
    // A unary operator has no left operand, so only the token after it is needed and being at
    // index 0 is fine.
    if (i + 1 >= *n) {
        KvCompiler::Error(c, line, missing);
        return;
    }
    PrepareLiteral(c, &w[i + 1], depth);
    if (c->error) return;
    if (w[i + 1].kind != KvTokenKind::Value) {
        KvCompiler::Error(c, line, missing);
        return;
    }
    Resolve(c, &w[i + 1], false);
    if (c->error) return;
    T type = TokenType(w[i + 1]);
    KvOpcode opcode;
    if (op == Op::Negate) {
        if (type == T::Int) {
            opcode = KvOpcode::NegInt;
        } else if (type == T::Float) {
            opcode = KvOpcode::NegFloat;
        } else {
            KvCompiler::Error(c, line, u"Can not negate '%s' type", TypeName(type));
            return;
        }
    } else if (op == Op::LogicalNot) {
        // There is no implicit truth value: a float or a string must be compared with something
        // first to give an int that `!` accepts.
        if (type != T::Int) {
            KvCompiler::Error(c, line, u"Can not logical NOT '%s' type", TypeName(type));
            return;
        }
        opcode = KvOpcode::LogicalNot;
    } else {
        if (type != T::Int) {
            KvCompiler::Error(c, line, u"Expected integer after '~' operator");
            return;
        }
        opcode = KvOpcode::BitNot;
    }
    // Convert reads the operand through this copy and then makes it the result token. The operator
    // and operand stay in the range until the one replacement below, and the result keeps the
    // operand's type.
    KvWorkToken result = w[i + 1];
    Convert(c, &result, opcode, type, line, depth);
    if (c->error) return;
    KvCompiler::ReplaceTokens(w, n, i, 2, &result);
}

// Prefix "++" and "--": add in place; the variable's own token is the value.
void Increment(KvCompiler* c, KvWorkToken* w, u32* n, u32 i, Op op) {
    u32 line = w[i].line;
    if (i + 1 >= *n) {
        KvCompiler::Error(c, line, u"Expected token after Increment/Decrement");
        return;
    }
    // Literals are not loaded here, so `++5` still has a literal after the operator and is
    // refused. A temporary passes this check but fails the one for a variable further down.
    if (w[i + 1].kind != KvTokenKind::Value) {
        KvCompiler::Error(c, line, u"Expected identifier after Increment/Decrement");
        return;
    }
    Resolve(c, &w[i + 1], false);
    if (c->error) return;
    if (TokenType(w[i + 1]) != T::Int) {
        KvCompiler::Error(c, line, u"Expected 'integer' identifier for Increment/Decrement");
        return;
    }
    if (!c->symbols[w[i + 1].id].isVariable) {
        KvCompiler::Error(c, line, u"Increment/Decrement expects an l-value");
        return;
    }
    // The step is kept as one signed byte, so -1 is stored as 0xFF. The instruction changes the
    // variable through its path and needs no temporary.
    KvCompiler::EmitAddImmediate(c, KvCompiler::PathOf(c, &w[i + 1]), op == Op::PreIncrement ? 1 : -1);
    // Only the operator goes. The variable's token stays and is read after the addition, which
    // gives the prefix forms their new value.
    RemoveTokens(w, n, i, 1);
}

// ---- Logical operators ----

// The first "&&" or "||" splits the whole range; the right side runs only
// when the left one does not decide the result.
void Logical(KvCompiler* c, KvWorkToken* w, u32* n, u32 i, u32 depth, Op op) {
    u32 line = w[i].line;
    const char16_t* before = op == Op::LogicalAnd ? u"Expected identifier before '&&' operator"
                                                  : u"Expected identifier before '||' operator";
    const char16_t* after = op == Op::LogicalAnd ? u"Expected identifier after '&&' operator"
                                                 : u"Expected identifier after '||' operator";
    if (!HasOperands(c, w, *n, i, before, after)) return;
    KvWorkToken leftValue;
    // The left part is compiled one level deeper, and Reduce hands its result back at this depth.
    // It therefore outlives the temporaries of its own expression and can still be read here.
    KvCompiler::CompileExpression(c, w, i, &leftValue, depth + 1, line);
    if (c->error) return;
    if (leftValue.kind != KvTokenKind::Value) {
        KvCompiler::Error(c, line, before);
        return;
    }
    if (TokenType(leftValue) != T::Int) {
        KvCompiler::Error(c, line, u"Can not convert type '%s' to a logical value", TypeName(TokenType(leftValue)));
        return;
    }
    KvWorkToken l = leftValue;
    // The left value is reduced to a truth value in a register of its own, so the operand, which
    // may be a variable, is not changed. That register also holds the answer of the whole
    // expression when the right side is skipped.
    i32 lreg = Convert(c, &l, KvOpcode::ToBool, T::Int, line, depth);
    if (c->error) return;
    // `&&` is decided by a false left side and `||` by a true one, and these are the cases that
    // jump. The target is not known yet, so the returned offset is kept for PatchJump.
    u32 jump = KvCompiler::EmitJumpIf(c, op == Op::LogicalAnd ? KvOpcode::JumpIfFalse : KvOpcode::JumpIfTrue,
                                      KvCompiler::PathOf(c, &l));
    KvWorkToken rightValue;
    // The right part goes two levels deeper, so its result lands at depth + 1, the level closed
    // below. Nothing from the right side may live at this depth, because its code may not have
    // run.
    KvCompiler::CompileExpression(c, w + i + 1, *n - i - 1, &rightValue, depth + 2, line);
    if (c->error) return;
    if (rightValue.kind != KvTokenKind::Value) {
        KvCompiler::Error(c, line, after);
        return;
    }
    if (TokenType(rightValue) != T::Int) {
        KvCompiler::Error(c, line, u"Can not convert type '%s' to a logical value", TypeName(TokenType(rightValue)));
        return;
    }
    KvWorkToken r = rightValue;
    Convert(c, &r, KvOpcode::ToBool, T::Int, line, depth + 1);
    if (c->error) return;
    // Compiling the right side set emitLine to the lines of its own operators. It is put back so
    // that an instruction that is too long is reported at this operator.
    c->emitLine = line;
    // lreg is the first operand and the target at once. Both ways through the code thus leave the
    // answer in the same register: the jump leaves the left value, and running on combines it with
    // the right one.
    KvCompiler::EmitBinary(c, op == Op::LogicalAnd ? KvOpcode::LogicalAnd : KvOpcode::LogicalOr,
                           static_cast<u32>(lreg), KvCompiler::PathOf(c, &l), KvCompiler::PathOf(c, &r));
    // This must come before the jump is patched. Whatever is emitted to end the right side's
    // temporaries then lies in the part the jump skips, and is not run for registers that were
    // never filled.
    KvCompiler::CloseScope(c, depth + 1);
    // The target is the next instruction to be appended. If the jump starts at 100, is 9 bytes
    // long and the code now ends at 130, the stored offset is 130 - 109 = 21.
    KvCompiler::PatchJump(c, jump, c->code.size);
    w[0] = l;
    *n = 1;
}

// ---- Member access and subscripts ----

void Member(KvCompiler* c, KvWorkToken* w, u32* n, u32 i, u32 depth) {
    u32 line = w[i].line;
    if (!HasOperands(c, w, *n, i, u"Expected identifier before '.' dot operator",
                     u"Expected identifier after '.' dot operator")) {
        return;
    }
    if (w[i - 1].kind != KvTokenKind::Value || w[i + 1].kind != KvTokenKind::Value) {
        KvCompiler::Error(c, line, u"Expected identifiers before and after '.' dot operator");
        return;
    }
    // Only the owner is resolved. The token after the dot is used by its text alone, so a member
    // may share its name with a variable, or with nothing that is declared.
    Resolve(c, &w[i - 1], false);
    if (c->error) return;
    const KvWorkToken* left = &w[i - 1];
    const char16_t* name = w[i + 1].text;
    T type = TokenType(*left);
    i32 parent = left->id;
    KvWorkToken result;

    // Members computed by a built-in call.
    struct Computed {
        // The owner's type is part of the key, since `length` is a float for a vector but an int
        // for a string.
        T owner;
        const char16_t* name;
        KvBuiltinId id;
        T result;
    };
    static const Computed kComputed[] = {
        {T::Vector, u"length", KvBuiltinId::GetVectorLength, T::Float},
        {T::Box, u"center", KvBuiltinId::GetBoxCenter, T::Vector},
        {T::List, u"size", KvBuiltinId::GetListSize, T::Int},
        {T::String, u"length", KvBuiltinId::GetStringLength, T::Int},
        {T::Character, u"name", KvBuiltinId::CharacterName, T::String},
    };
    // These come before the stored members, so a name found here is not looked up as a slot. Each
    // one costs a built-in call every time it is used.
    for (const Computed& m : kComputed) {
        if (m.owner == type && EqualW(m.name, name)) {
            KvCompiler::CompileBuiltinMember(c, &result, line, m.id, left, m.result, depth);
            if (c->error) return;
            KvCompiler::ReplaceTokens(w, n, i - 1, 3, &result);
            return;
        }
    }

    u32 count = 0;
    const KvScriptMember* members = ScriptTypeMembers(type, &count);
    // Only these four types hold members in slots. Lists and strings have nothing beyond the
    // computed ones and go on to the messages below.
    if (type == T::Vector || type == T::Box || type == T::Collision || type == T::Character) {
        for (u32 k = 0; k < count; ++k) {
            if (!EqualW(members[k].name, name)) continue;
            KvCompiler::MakeMemberToken(c, &result, line, parent, members[k].type, members[k].elementType, depth);
            // A character value refers to its members instead of containing them, so the path must
            // follow the reference before it selects a slot. For a vector, box or collision the
            // slot lies in the value itself. The steps apply in the order they are appended.
            if (type == T::Character) KvCompiler::AppendDerefStep(c, result.id);
            KvCompiler::AppendSlotStep(c, result.id, ScriptMemberSlotOffset(type, k));
            if (c->error) return;
            KvCompiler::ReplaceTokens(w, n, i - 1, 3, &result);
            return;
        }
    }
    switch (type) {
    case T::Vector:
        KvCompiler::Error(c, line, u"Unknown 'vector' member: '%s'", name);
        return;
    case T::Box:
        KvCompiler::Error(c, line, u"Unknown 'box' member: '%s'", name);
        return;
    case T::Collision:
        KvCompiler::Error(c, line, u"Unknown 'collision' member: '%s'", name);
        return;
    case T::List:
        KvCompiler::Error(c, line, u"Unknown 'list' member: '%s'", name);
        return;
    case T::String:
        KvCompiler::Error(c, line, u"Unknown 'string' member: '%s'", name);
        return;
    // Leaving the switch is not a failure: the name may still be a script variable, which is tried
    // next.
    case T::Character:
        break;
    default:
        KvCompiler::Error(c, line, u"No members of type '%s' to access", TypeName(type));
        return;
    }
    // The script's variables follow the built-in members of the character the
    // code runs for; only the implicit `me` reaches them.
    if (parent == c->meSymbol) {
        // Each variable passed over adds its own size, so the order of c->variables decides the
        // slots. If the built-in members took 10 slots and the first variable 2, the second would
        // start at 12. This has to agree with the layout used when the script runs.
        u32 slot = KvScriptTypes::kCharacterMemberSlots;
        for (u32 v = 0; v < c->variableCount; ++v) {
            const KvScriptVariable& var = c->variables[v];
            if (EqualW(var.name, name)) {
                KvCompiler::MakeMemberToken(c, &result, line, parent, var.type,
                                            var.type == T::List ? var.elementType : T::Void, depth);
                KvCompiler::AppendDerefStep(c, result.id);
                KvCompiler::AppendSlotStep(c, result.id, slot);
                if (c->error) return;
                KvCompiler::ReplaceTokens(w, n, i - 1, 3, &result);
                return;
            }
            slot += ScriptTypeSlotCount(var.type);
        }
    }
    KvCompiler::Error(c, line,
                      u"Unknown 'character' member: '%s'. Use the Load* functions to access script variables of "
                      u"characters other than 'me'",
                      name);
}

void Subscript(KvCompiler* c, KvWorkToken* w, u32* n, u32 i, u32 depth) {
    u32 line = w[i].line;
    // A subscript needs something to act on, so a `[` at the start or after an operator is an
    // error. There is no list literal that could begin with one.
    if (i == 0 || w[i - 1].kind != KvTokenKind::Value) {
        KvCompiler::Error(c, line, u"Expected identifier before '[' list access operator");
        return;
    }
    Resolve(c, &w[i - 1], false);
    if (c->error) return;
    T type = TokenType(w[i - 1]);
    if (type != T::List && type != T::String) {
        KvCompiler::Error(c, line, u"Expected 'list' or 'string' identifier before '['");
        return;
    }
    i32 close = KvCompiler::FindMatching(c, w, i, *n, Op::CloseBracket);
    if (c->error) return;
    KvWorkToken index;
    // In `a [ i + 1 ]` i is 1 and close is 5, so 5 - 1 - 1 = 3 tokens are compiled. The nested
    // call works on its own copy, so close still fits w afterwards. For `[ ]` the count is 0 and
    // the closing bracket's line is used for the error.
    KvCompiler::CompileExpression(c, w + i + 1, static_cast<u32>(close) - i - 1, &index, depth + 1, w[close].line);
    if (c->error) return;
    // A float index is refused and not rounded, unlike a float assigned to an int.
    if (TokenType(index) != T::Int) {
        KvCompiler::Error(c, line, u"Subscript does not evaluate to 'int' type");
        return;
    }
    KvWorkToken result;
    i32 list = w[i - 1].id;
    if (type == T::List) {
        KvCompiler::MakeMemberToken(c, &result, line, list, c->symbols[list].elementType, T::Void, depth);
        // A list item is a step in a path and not an instruction, so the result can be read or be
        // the target of an assignment. The path refers to the index's symbol, which must still be
        // alive when the path is used; compiling the index at depth + 1 leaves it at this depth.
        KvCompiler::AppendListIndexStep(c, result.id, index.id);
    } else {
        // A string has no path to its characters, so the one asked for is produced as a new string
        // in a temporary.
        EmitIntoTemp(c, &result, KvOpcode::StringCharAt, T::String, &w[i - 1], &index, line, depth);
    }
    if (c->error) return;
    // The value before the bracket is replaced too: for `a [ i + 1 ]` that is 5 - 1 + 2 = 6 tokens
    // starting at index 0.
    KvCompiler::ReplaceTokens(w, n, i - 1, static_cast<u32>(close) - i + 2, &result);
}

void Parentheses(KvCompiler* c, KvWorkToken* w, u32* n, u32 i, u32 depth) {
    i32 close = KvCompiler::FindMatching(c, w, i, *n, Op::CloseParen);
    if (c->error) return;
    KvWorkToken value;
    // For `( a + b )` the three inner tokens are compiled and all five are replaced by the value.
    // A grouping must yield a value, so `( )` is reported as an empty expression.
    KvCompiler::CompileExpression(c, w + i + 1, static_cast<u32>(close) - i - 1, &value, depth + 1, w[close].line);
    if (c->error) return;
    KvCompiler::ReplaceTokens(w, n, i, static_cast<u32>(close) - i + 1, &value);
}

void CompileOperator(KvCompiler* c, KvWorkToken* w, u32* n, u32 i, u32 depth) {
    // EmitBytes has no token at hand and reports an instruction that is too long at this line.
    c->emitLine = w[i].line;
    Op op = OperatorOf(w[i]);
    switch (op) {
    case Op::Assign:
        Assignment(c, w, n, i, depth);
        return;
    case Op::OpenParen:
        // What stands before the parenthesis decides its meaning: a value makes it a call, a type
        // name a cast, and anything else, or nothing, a grouping.
        if (i > 0 && w[i - 1].kind == KvTokenKind::Value) {
            KvCompiler::CompileCall(c, w, n, i, depth);
        } else if (i > 0 && w[i - 1].kind == KvTokenKind::TypeName) {
            KvCompiler::CompileCast(c, w, n, i, depth);
        } else {
            Parentheses(c, w, n, i, depth);
        }
        return;
    case Op::Dot:
        Member(c, w, n, i, depth);
        return;
    case Op::OpenBracket:
        Subscript(c, w, n, i, depth);
        return;
    case Op::Add:
    case Op::Subtract:
    case Op::Multiply:
    case Op::Divide:
    case Op::Modulo:
    case Op::ShiftLeft:
    case Op::ShiftRight:
    case Op::BitAnd:
    case Op::BitOr:
    case Op::BitXor: {
        KvWorkToken result;
        // On failure the result token is unset and c->error ends the loop in Reduce, so the range
        // may be left as it is.
        if (!BinaryOperator(c, w, *n, i, depth, op, &result)) return;
        KvCompiler::ReplaceTokens(w, n, i - 1, 3, &result);
        return;
    }
    case Op::Less:
    case Op::Greater:
    case Op::LessEqual:
    case Op::GreaterEqual:
    case Op::Equal:
    case Op::NotEqual:
        Comparison(c, w, n, i, depth, op);
        return;
    case Op::AddAssign:
    case Op::SubtractAssign:
    case Op::MultiplyAssign:
    case Op::DivideAssign:
    case Op::BitAndAssign:
    case Op::BitOrAssign:
    case Op::BitXorAssign:
        CompoundAssignment(c, w, n, i, depth, op);
        return;
    case Op::Negate:
    case Op::LogicalNot:
    case Op::BitNot:
        Unary(c, w, n, i, depth, op);
        return;
    case Op::PreIncrement:
    case Op::PreDecrement:
        Increment(c, w, n, i, op);
        return;
    case Op::LogicalAnd:
    case Op::LogicalOr:
        Logical(c, w, n, i, depth, op);
        return;
    default:
        // Operators without a case end here, a comma for example. The error is needed to stop
        // Reduce: a case that neither shortens the range, rewrites the operator nor reports an
        // error would make its loop run forever.
        KvCompiler::Error(c, w[i].line, u"Operator not implemented");
        return;
    }
}

}  // namespace

// ---- Shared helpers ----

const KvPath* KvCompiler::PathOf(KvCompiler* c, const KvWorkToken* token) {
    // The token must be resolved, since an id below 0 would index outside the symbols. The pointer
    // leads into the symbol itself, so fetch it where it is used and do not keep it.
    return &c->symbols[token->id].path;
}

void KvCompiler::ReplaceTokens(KvWorkToken* tokens, u32* count, u32 index, u32 n, const KvWorkToken* replacement) {
    // The replacement may itself lie in the range being moved, so it is copied before memmove can
    // overwrite it.
    KvWorkToken copy = *replacement;
    // With 5 tokens, index 0 and n 3, the last two move from 3 to 1, the value goes to 0 and the
    // count becomes 3. n must be at least 1, and with 1 nothing has to move.
    if (n > 1) std::memmove(tokens + index + 1, tokens + index + n, (*count - index - n) * sizeof(KvWorkToken));
    tokens[index] = copy;
    *count -= n - 1;
}

u32 KvCompiler::ReadIntLiteral(const char16_t* text) {
    // Only a lower-case `0x` marks a hexadecimal number, so `0x1F` gives 31. For a lone `0` the
    // second unit is the terminator and the decimal branch is taken.
    if (text[0] == u'0' && text[1] == u'x') return ParseUnsignedW(text + 2, nullptr, 16);
    return ParseUnsignedW(text, nullptr, 10);
}

// Loads a literal into a new temporary of its type and makes the token name it.
void KvCompiler::LoadLiteral(KvCompiler* c, KvWorkToken* token, u32 depth) {
    // A literal's id holds its type. MakeTempToken replaces it at the end, so the type is read
    // first.
    T type = static_cast<T>(token->id);
    u32 line = token->line;
    i32 reg = AllocRegisters(c, line, type, T::Void);
    if (c->error) return;
    u32 r = static_cast<u32>(reg);
    switch (type) {
    case T::Int:
        EmitLoadInt(c, r, ReadIntLiteral(token->text));
        break;
    case T::Float:
        EmitLoadFloat(c, r, FixedParse(token->text));
        break;
    case T::String: {
        u32 length = static_cast<u32>(LengthW(token->text));
        // The token's text still has its quotes: `"abc"` is 5 units long, so 3 units are stored
        // from the second one on. Equal texts share one constant, and the instruction carries only
        // its byte offset.
        EmitLoadString(c, r, AddStringConstant(c, token->text + 1, length >= 2 ? length - 2 : 0));
        break;
    }
    case T::Character:
        EmitRegisterOnly(c, KvOpcode::LoadNoCharacter, r);
        break;
    case T::Vector: {
        // "#x,y#": the two components between the marks.
        char16_t text[64];
        CopyW(text, token->text + 1, 64);
        u32 length = static_cast<u32>(LengthW(text));
        // The opening mark was skipped by the copy and the closing one is cut off here. `#10,20#`
        // becomes `10,20`, and putting a terminator over the comma leaves the two texts `10` and
        // `20`.
        if (length > 0) text[length - 1] = 0;
        char16_t* comma = text;
        while (*comma != 0 && *comma != u',') ++comma;
        const char16_t* second = u"";
        if (*comma == u',') {
            *comma = 0;
            second = comma + 1;
        }
        EmitLoadVector(c, r, FixedParse(text), FixedParse(second));
        break;
    }
    default:
        break;
    }
    // This comes last because the loads above read the literal's text through the token, which
    // from here on is an ordinary value naming the new register.
    MakeTempToken(c, token, line, type, T::Void, reg, depth);
}

// Both overloads share one template, so source tokens and the working tokens of an expression
// follow the same bracket rules. FindComma is built the same way.
i32 KvCompiler::FindMatching(KvCompiler* c, const KvToken* tokens, u32 start, u32 end, KvOperatorId closing) {
    return MatchingIn(c, tokens, start, end, closing);
}

i32 KvCompiler::FindMatching(KvCompiler* c, const KvWorkToken* tokens, u32 start, u32 end, KvOperatorId closing) {
    return MatchingIn(c, tokens, start, end, closing);
}

i32 KvCompiler::FindComma(KvCompiler* c, const KvToken* tokens, u32 start, u32 end) {
    return CommaIn(c, tokens, start, end);
}

i32 KvCompiler::FindComma(KvCompiler* c, const KvWorkToken* tokens, u32 start, u32 end) {
    return CommaIn(c, tokens, start, end);
}

// ---- The reduction ----

namespace {

// Tokens of a range that is reduced in a copy on the stack.
constexpr u32 kFewTokens = 8;

// Reduces the private working copy w of count tokens in place.
void Reduce(KvCompiler* c, KvWorkToken* w, u32 count, KvWorkToken* result, u32 depth) {
    // Kept because the first token may be replaced, or be gone altogether, by the time an error
    // needs a line.
    u32 firstLine = w[0].line;
    u32 n = count;
    while (n > 1 && !c->error) {
        i32 i = PickOperator(w, n);
        if (i < 0) {
            // Several tokens without an operator cannot be joined, as in `a b`. The second one is
            // blamed, since a statement most likely should have ended before it.
            if (w[1].text[0] != 0) {
                KvCompiler::Error(c, w[1].line, u"Missing ';' before identifier '%s'", w[1].text);
            } else {
                KvCompiler::Error(c, w[1].line, u"Missing ';' before identifier");
            }
            break;
        }
        CompileOperator(c, w, &n, static_cast<u32>(i), depth);
    }
    // A lone token has met no operator, so its literal is loaded or its name checked here. A token
    // left by a reduction already has a symbol and passes through Resolve unchanged. A bare
    // `return` is accepted as well.
    if (!c->error && n == 1) {
        if (w[0].kind == KvTokenKind::Literal) {
            KvCompiler::LoadLiteral(c, &w[0], depth);
        } else if (w[0].kind == KvTokenKind::Value) {
            Resolve(c, &w[0], false);
        } else if (!IsKeyword(w[0], KvKeyword::Return)) {
            KvCompiler::Error(c, w[0].line, u"Nothing to do");
        }
    }
    // Only a caller that asks for a result requires a value. Without one, a range that reduced to
    // nothing or to `return` is fine.
    if (!c->error && result != nullptr) {
        if (n == 0) {
            KvCompiler::Error(c, firstLine, u"Unexpected empty expression");
        } else if (w[0].kind != KvTokenKind::Value) {
            KvCompiler::Error(c, w[0].line, u"Expected identifier");
        } else {
            *result = w[0];
            KvSymbol* s = &c->symbols[w[0].id];
            // The result is moved to the caller's level so that closing this one does not end it.
            // With depth 4 a temporary made at 4 goes to 3 and survives CloseScope at 4, while a
            // variable from an outer level keeps its own. A caller that wants a result must pass a
            // depth of at least 1.
            if (s->depth >= depth) s->depth = depth - 1;
        }
    }
    // This has to follow the change of depth above, or the result would be closed along with the
    // other temporaries.
    if (!c->error) KvCompiler::CloseScope(c, depth);
}

// Small ranges are reduced in a copy on the stack, larger ones in a block
// kept for the next expression.
template <typename Token>
void ReduceCopy(KvCompiler* c, const Token* tokens, u32 count, KvWorkToken* result, u32 depth, u32 emptyLine) {
    if (c->error) return;
    // Reduce reads the first token before anything else, so an empty range must be caught here.
    // The caller supplies the line, usually that of the token closing the range.
    if (count == 0) {
        KvCompiler::Error(c, emptyLine, u"Encountered empty expression");
        return;
    }
    KvWorkToken few[kFewTokens];
    u32 capacity = 0;
    // The copy is needed because the reduction overwrites tokens, and the range may be part of an
    // outer expression's working copy that is still in use.
    KvWorkToken* w = count <= kFewTokens ? few : KvCompiler::TakeTokenCopy(c, count, &capacity);
    for (u32 i = 0; i < count; ++i) w[i] = WorkToken(tokens[i]);
    Reduce(c, w, count, result, depth);
    // Reduce returns normally after an error too, so the block is given back in either case.
    if (w != few) KvCompiler::ReturnTokenCopy(c, w, capacity);
}

}  // namespace

void KvCompiler::CompileExpression(KvCompiler* c, const KvToken* tokens, u32 count, KvWorkToken* result, u32 depth,
                                   u32 emptyLine) {
    ReduceCopy(c, tokens, count, result, depth, emptyLine);
}

// This overload serves nested parts of an expression under reduction, where operators compiled
// earlier may have left temporaries among the tokens.
void KvCompiler::CompileExpression(KvCompiler* c, const KvWorkToken* tokens, u32 count, KvWorkToken* result,
                                   u32 depth, u32 emptyLine) {
    ReduceCopy(c, tokens, count, result, depth, emptyLine);
}

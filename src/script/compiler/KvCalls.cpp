// Calls of script functions and built-ins, casts, and the compile-time folding
// of casts whose arguments are all literals. Also establishes the element type
// of lists passed to typed built-ins and captures literal resource names.

#include "script/compiler/KvCompilerState.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "core/KvFixed.h"
#include "core/KvString.h"

namespace {

using Op = KvOperatorId;
using T = KvScriptType;

// One row of the cast table. The rule number does two jobs: it selects the case in FoldCast and is
// the operand of the emitted Cast instruction. Only the first argCount entries of args are
// compared, so the zeroed rest never matters.
struct CastRule {
    u32 rule;
    T result;
    u32 argCount;
    T args[KvScriptCode::kMaxCallArgs];
};

// Argument types must match a row exactly. A cast to the type the value already has, such as Float
// to Float, has no row and is rejected. Vector has one row for each mix of Int and Float.
const CastRule kCastRules[] = {
    {0, T::Int, 1, {T::Float}},
    {1, T::Vector, 2, {T::Float, T::Int}},
    {2, T::Vector, 2, {T::Int, T::Float}},
    {3, T::Vector, 2, {T::Float, T::Float}},
    {4, T::Vector, 2, {T::Int, T::Int}},
    {5, T::Box, 1, {T::Vector}},
    {6, T::String, 1, {T::Float}},
    {7, T::String, 1, {T::Int}},
    {8, T::Float, 1, {T::Int}},
    {9, T::Int, 1, {T::String}},
};
static_assert(sizeof(kCastRules) / sizeof(kCastRules[0]) == 10, "cast table");

// Most argument types kept for a lookup; a cast counts every argument but no
// rule takes more than two.
constexpr u32 kMaxArgs = KvScriptCode::kMaxCallArgs;

// Types must agree exactly, with no implicit Int to Float step, and the first match in definition
// order wins. On a miss *index is left as it was, so test the returned pointer first.
const KvScriptFunction* FindScriptFunction(KvCompiler* c, const char16_t* name, u32 argCount, const T* types,
                                           u32* index) {
    for (u32 f = 0; f < c->functionCount; ++f) {
        const KvScriptSignature& sig = c->functions[f].sig;
        if (sig.paramCount != argCount || !EqualW(sig.name, name)) continue;
        bool same = true;
        for (u32 k = 0; k < argCount && same; ++k) same = sig.paramTypes[k] == types[k];
        if (same) {
            *index = f;
            return &c->functions[f];
        }
    }
    return nullptr;
}

// A parameter of type AnyFurther accepts that and every further argument;
// otherwise counts and types must agree position by position.
bool ParamsFit(const KvScriptSignature& sig, u32 argCount, const T* types) {
    for (u32 pos = 0;; ++pos) {
        // This test comes before the count checks, so AnyFurther also accepts no argument at all.
        // With parameters (Int, AnyFurther), the arguments (Int) and (Int, Float, String) both
        // fit, while an empty list fails at position 0.
        if (pos < sig.paramCount && sig.paramTypes[pos] == T::AnyFurther) return true;
        if (pos >= argCount && pos >= sig.paramCount) return true;
        // One list ended before the other. This also keeps the comparison below from reading past
        // either array.
        if (pos >= argCount || pos >= sig.paramCount) return false;
        if (types[pos] != sig.paramTypes[pos]) return false;
    }
}

// Walks the overloads of a name in table order, resuming one record after each that does not fit.
// The first fit wins, so an AnyFurther record placed before a more specific overload would hide
// it.
const KvBuiltinDesc* FindBuiltin(const char16_t* name, u32 argCount, const T* types) {
    for (i32 k = KvBuiltins::FindByName(name, 0); k >= 0; k = KvBuiltins::FindByName(name, static_cast<u32>(k) + 1)) {
        if (ParamsFit(KvBuiltins::kTable[k].sig, argCount, types)) return &KvBuiltins::kTable[k];
    }
    return nullptr;
}

// Returns the row in kCastRules, or -1. Vector from (Int, Float) skips row 1 at its first argument
// and returns 2.
i32 FindCastRule(T result, u32 argCount, const T* types) {
    for (u32 row = 0; row < sizeof(kCastRules) / sizeof(kCastRules[0]); ++row) {
        const CastRule& r = kCastRules[row];
        if (r.result != result || r.argCount != argCount) continue;
        bool same = true;
        for (u32 k = 0; k < argCount && same; ++k) same = r.args[k] == types[k];
        if (same) return static_cast<i32>(row);
    }
    return -1;
}

// Looks at the name alone. CompileCall can then report an unknown name differently from a known
// one called with the wrong arguments.
bool IsCallable(KvCompiler* c, const char16_t* name) {
    if (KvBuiltins::NameExists(name)) return true;
    for (u32 f = 0; f < c->functionCount; ++f) {
        if (EqualW(c->functions[f].sig.name, name)) return true;
    }
    return false;
}

// Compiles the comma-separated arguments between open and close at depth + 1;
// each result is a value token. Stores at most kMaxArgs tokens but counts all.
u32 CompileArguments(KvCompiler* c, const KvWorkToken* w, u32 open, u32 close, u32 depth, KvWorkToken* args,
                     const char16_t* callName) {
    u32 count = 0;
    if (open + 1 == close) return 0;
    u32 pos = open + 1;
    for (;;) {
        i32 comma = KvCompiler::FindComma(c, w, pos, close);
        if (c->error) return count;
        // Only calls stop here, before the surplus argument is compiled. Casts pass a null
        // callName and go on counting, so that their error message can state the real number.
        if (callName != nullptr && count == kMaxArgs) {
            KvCompiler::Error(c, w[open - 1].line, u"Too many parameters in call to '%s'", callName);
            return count;
        }
        KvWorkToken arg;
        // The length is passed by value and the caller's token count is not changed here, so the
        // caller still replaces the whole span from the name to the closing parenthesis.
        KvCompiler::CompileExpression(c, w + pos, static_cast<u32>(comma) - pos, &arg, depth + 1, w[comma].line);
        if (c->error) return count;
        if (count < kMaxArgs) args[count] = arg;
        ++count;
        if (static_cast<u32>(comma) == close) return count;
        pos = static_cast<u32>(comma) + 1;
    }
}

// "%f" of a single-precision value, exact and the same on every platform.
// Values are clamped to +-2^32 first so that the text always fits; anything
// at or beyond 2^32 reads back as the same number anyway.
void FormatFloat6(float value, char16_t* out, i32 size) {
    double v = value;
    if (v > 4294967296.0) v = 4294967296.0;
    if (v < -4294967296.0) v = -4294967296.0;
    // signbit rather than a comparison with zero, so negative zero keeps its sign and prints as
    // -0.000000.
    bool negative = std::signbit(v);
    double magnitude = negative ? -v : v;
    double whole = std::floor(magnitude);
    // The fraction of a float has at most 24 significant bits, so scaling it
    // by 10^6 is exact in a double and the rounding below is exact too.
    double scaled = (magnitude - whole) * 1000000.0;
    double micros = std::floor(scaled);
    double rest = scaled - micros;
    // Rounds to nearest with ties to even. 0.0078125 scales to 7812.5 and stays at 7812, while
    // 0.0234375 scales to 23437.5 and goes up to 23438.
    if (rest > 0.5 || (rest == 0.5 && std::fmod(micros, 2.0) != 0.0)) micros += 1.0;
    // Carries into the whole part. The largest float below 1 rounds to 1000000 millionths, which
    // six digits cannot hold, so it prints as 1.000000.
    if (micros >= 1000000.0) {
        micros = 0.0;
        whole += 1.0;
    }
    // The whole part can be 4294967296 after the clamp, one more than 32 bits hold, hence the
    // 64-bit format. The fraction is padded with zeros, so 50000 millionths prints as .050000.
    FormatW(out, size, u"%s%I64u.%06u", negative ? u"-" : u"", static_cast<u64>(whole), static_cast<u32>(micros));
}

// A float literal's text read as a double (the C library's decimal rules,
// locale independent), rounded to single precision.
float ReadFloatText(const char16_t* text) {
    char narrow[64];
    u32 k = 0;
    // Text beyond 63 characters is cut. A character outside ASCII becomes '?', where number
    // parsing stops.
    for (; text[k] != 0 && k < 63; ++k) narrow[k] = static_cast<char>(text[k] < 128 ? text[k] : '?');
    narrow[k] = 0;
    double value = 0.0;
    // The result code is not examined: when nothing can be parsed or the number is out of range,
    // from_chars leaves value untouched and the result is 0.
    std::from_chars(narrow, narrow + k, value, std::chars_format::general);
    return static_cast<float>(value);
}

// A literal argument of a fold as a single-precision component.
float FoldComponent(const KvWorkToken& t) {
    // An Int above 2^24 may lose its low digits here: 16777217 becomes 16777216.
    if (TokenType(t) == T::Int) return static_cast<float>(KvCompiler::ReadIntLiteral(t.text));
    return ReadFloatText(t.text);
}

// float to int truncated toward zero; out of range gives INT_MIN, as the
// processor's conversion does.
i32 TruncateToInt(float value) {
    double v = value;
    // Written as a negated range test so that NaN, for which both comparisons are false, also
    // takes this path. Values inside the range drop their fraction: -2.7 gives -2.
    if (!(v > -2147483649.0 && v < 2147483648.0)) return static_cast<i32>(0x80000000u);
    return static_cast<i32>(v);
}

// The literal token of a folded cast, or an error.
bool FoldCast(KvCompiler* c, const CastRule& rule, const KvWorkToken* args, KvWorkToken* out) {
    char16_t* text = KvCompiler::NewFoldText(c);
    text[0] = 0;
    *out = KvWorkToken{text, args[0].line, KvTokenKind::Literal, static_cast<i32>(rule.result), 0};
    constexpr i32 kSize = 64;
    switch (rule.rule) {
    case 0:
        FormatW(text, kSize, u"%d", TruncateToInt(FoldComponent(args[0])));
        return true;
    case 1:
    case 2:
    case 3:
    case 4: {
        // The four argument mixes share this code because FoldComponent reads either type.
        // Vector(3, 0.5) becomes #3.000000,0.500000#. The longest component has 18 characters, so
        // both with their marks fit in the 64 units.
        char16_t x[32];
        char16_t y[32];
        FormatFloat6(FoldComponent(args[0]), x, 32);
        FormatFloat6(FoldComponent(args[1]), y, 32);
        FormatW(text, kSize, u"#%s,%s#", x, y);
        return true;
    }
    case 6: {
        char16_t f[32];
        FormatFloat6(FoldComponent(args[0]), f, 32);
        // The quotes are part of a string literal's text, and CompileCall strips them when it
        // captures a resource name.
        FormatW(text, kSize, u"\"%s\"", f);
        return true;
    }
    case 7:
        FormatW(text, kSize, u"\"%d\"", static_cast<i32>(KvCompiler::ReadIntLiteral(args[0].text)));
        return true;
    case 8:
        FormatFloat6(FoldComponent(args[0]), text, kSize);
        return true;
    case 9:
        // Steps over the opening quote of the string literal.
        FormatW(text, kSize, u"%d", static_cast<i32>(ParseUnsignedW(args[0].text + 1, nullptr, 10)));
        return true;
    default:
        KvCompiler::Error(c, args[0].line, u"Compile time cast not implemented");
        return false;
    }
}

// At most two types are read, so a count larger than the number of stored types can be passed.
void ReportCastError(KvCompiler* c, u32 line, const char16_t* typeName, u32 count, const T* types) {
    if (count == 1) {
        KvCompiler::Error(c, line, u"Can not cast '%s' to '%s'", ScriptTypeName(types[0]), typeName);
    } else if (count == 2) {
        KvCompiler::Error(c, line, u"Can not cast '%s,%s' to '%s'", ScriptTypeName(types[0]), ScriptTypeName(types[1]),
                          typeName);
    } else {
        KvCompiler::Error(c, line, u"Can not cast %d arguments to '%s'", static_cast<i32>(count), typeName);
    }
}

// The count may exceed kMaxArgs for a cast, whose surplus arguments were counted but not stored,
// so the loop stops at both limits. bytes may be null; CompileCall uses it for the type bytes of a
// built-in call.
void CollectTypes(const KvWorkToken* args, u32 count, T* types, u8* bytes) {
    for (u32 k = 0; k < count && k < kMaxArgs; ++k) {
        types[k] = TokenType(args[k]);
        if (bytes != nullptr) bytes[k] = static_cast<u8>(types[k]);
    }
}

}  // namespace

// Call: name ( a1 , ... , an )
void KvCompiler::CompileCall(KvCompiler* c, KvWorkToken* w, u32* n, u32 open, u32 depth) {
    KvWorkToken* nameToken = &w[open - 1];
    u32 line = nameToken->line;
    char16_t name[64];
    CopyW(name, nameToken->text, 64);
    // Checked before the arguments are compiled, so a wrong name is reported ahead of errors
    // inside the parentheses.
    if (!IsCallable(c, name)) {
        if (nameToken->id >= 0 || FindSymbol(c, name) >= 0) {
            Error(c, line, u"Statement does not evaluate to a function call");
        } else {
            Error(c, line, u"Undeclared identifier: '%s'", name);
        }
        return;
    }
    i32 close = FindMatching(c, w, open, *n, Op::CloseParen);
    if (c->error) return;
    u32 end = static_cast<u32>(close);
    // A lone string literal argument names a resource to load with the script.
    bool literalName = end == open + 2 && w[open + 1].kind == KvTokenKind::Literal &&
                       TokenType(w[open + 1]) == T::String;
    char16_t literal[64] = {};
    // Captured now because args will hold value tokens, not the literal text. For "Jump" the copy
    // starts after the opening quote and the last character, the closing quote, is then removed.
    if (literalName) {
        CopyW(literal, w[open + 1].text + 1, 64);
        i32 length = LengthW(literal);
        if (length > 0) literal[length - 1] = 0;
    }

    KvWorkToken args[kMaxArgs];
    u32 argCount = CompileArguments(c, w, open, end, depth, args, name);
    if (c->error) return;
    T types[kMaxArgs] = {};
    u8 typeBytes[kMaxArgs] = {};
    CollectTypes(args, argCount, types, typeBytes);
    const KvPath* paths[kMaxArgs];
    for (u32 k = 0; k < argCount; ++k) paths[k] = PathOf(c, &args[k]);
    // Set after the arguments are compiled, because a call or cast nested in them sets emitLine to
    // its own line.
    c->emitLine = line;

    u32 functionIndex = 0;
    // Script functions are tried first, so one with the same name and exact parameter types hides
    // a built-in. With other types the built-in can still be found.
    const KvScriptFunction* f = FindScriptFunction(c, name, argCount, types, &functionIndex);
    const KvBuiltinDesc* desc = nullptr;
    if (f != nullptr) {
        // The function index is one byte of the instruction.
        if (functionIndex > 255) {
            Error(c, line, u"Function index limit exceeded: '%s'", name);
            return;
        }
    } else {
        desc = FindBuiltin(name, argCount, types);
        if (desc == nullptr) {
            char16_t text[kMessageUnits];
            FormatW(text, kMessageUnits, u"'%s' does not take %d argument(s)", name, static_cast<i32>(argCount));
            if (argCount > 0) AppendW(text, kMessageUnits, u" of type(s) ");
            for (u32 k = 0; k < argCount; ++k) {
                char16_t quoted[32];
                FormatW(quoted, 32, k == 0 ? u"'%s'" : u", '%s'", ScriptTypeName(types[k]));
                AppendW(text, kMessageUnits, quoted);
            }
            // The finished text is passed through %s so that nothing in it is read as a format.
            Error(c, line, u"%s", text);
            return;
        }
        for (const KvBuiltinListRequirement& req : KvBuiltins::kListRequirements) {
            if (static_cast<u32>(req.id) != desc->id || req.argIndex >= argCount) continue;
            i32 symbol = args[req.argIndex].id;
            T element = c->symbols[symbol].elementType;
            // The first typed use decides. An unestablished list passed where Int items are
            // required becomes an Int list, and passing it later where String items are required
            // is an error.
            if (element == T::Unestablished) {
                SetListElementType(c, symbol, req.elementType);
            } else if (element != req.elementType) {
                Error(c, line, u"Expecting list of type '%s'", ScriptTypeName(req.elementType));
                return;
            }
        }
        // Inside the built-in branch, so a script function that hides one of these names adds
        // nothing to the pools.
        if (literalName) {
            switch (static_cast<KvBuiltinId>(desc->id)) {
            case KvBuiltinId::CreateCharacter:
                PoolIntern(&c->characterNames, literal);
                break;
            case KvBuiltinId::PlaySound:
            // Sounds and level music share one pool of names.
            case KvBuiltinId::PlayLevelMusic:
                PoolIntern(&c->soundNames, literal);
                break;
            case KvBuiltinId::TableQueryBegin:
                PoolIntern(&c->tableNames, literal);
                break;
            default:
                break;
            }
        }
    }
    const KvScriptSignature& sig = f != nullptr ? f->sig : desc->sig;
    bool hasResult = sig.returnType != T::Void;
    i32 reg = KvScriptCode::kNoResult;
    if (hasResult) {
        // Allocated while the arguments' temporaries are still open, since their scope is closed
        // only at the end. The result therefore must not be allocated after CloseScope.
        reg = AllocRegisters(c, line, sig.returnType, sig.returnElementType);
        if (c->error) return;
    }
    // The emitters get paths looked up after the result registers were allocated, replacing the
    // pointers taken earlier.
    for (u32 k = 0; k < argCount; ++k) paths[k] = PathOf(c, &args[k]);
    if (f != nullptr) {
        EmitCallPairs(c, KvOpcode::CallFunction, functionIndex, static_cast<u32>(reg), argCount, paths);
    } else {
        // A built-in call also carries the actual argument types, since a descriptor with
        // AnyFurther does not state them.
        EmitCallBuiltin(c, desc->id, static_cast<u32>(reg), argCount, typeBytes, paths);
    }
    KvWorkToken result = {};
    if (hasResult) MakeTempToken(c, &result, line, sig.returnType, sig.returnElementType, reg, depth);
    if (c->error) return;
    u32 first = open - 1;
    u32 span = end - first + 1;
    if (hasResult) {
        ReplaceTokens(w, n, first, span, &result);
    } else {
        // A call without a result leaves no token. The tokens after the closing parenthesis move
        // down over it; the ranges can overlap, hence memmove.
        std::memmove(w + first, w + first + span, (*n - first - span) * sizeof(KvWorkToken));
        *n -= span;
    }
    // Arguments were compiled at depth + 1 and the result token was made at depth, so this ends
    // the arguments' temporaries and keeps the result.
    CloseScope(c, depth + 1);
}

// Cast: T ( a1 , ... , an ), folded when every argument is a literal.
void KvCompiler::CompileCast(KvCompiler* c, KvWorkToken* w, u32* n, u32 open, u32 depth) {
    const KvWorkToken* typeToken = &w[open - 1];
    u32 line = typeToken->line;
    T target = static_cast<T>(typeToken->id);
    const char16_t* typeName = ScriptTypeName(target);
    i32 close = FindMatching(c, w, open, *n, Op::CloseParen);
    if (c->error) return;
    u32 end = static_cast<u32>(close);
    if (end == open + 1) {
        Error(c, line, u"Encountered empty cast");
        return;
    }
    // A pure literal list alternates literal and comma, so its token count is odd: "3, 4" has
    // three tokens. Any other token, such as a name or nested parenthesis, sends the cast down the
    // run-time path.
    bool literals = (end - open - 1) % 2 == 1;
    for (u32 k = open + 1; k < end && literals; ++k) {
        bool even = (k - open - 1) % 2 == 0;
        literals = even ? w[k].kind == KvTokenKind::Literal : IsOperator(w[k], Op::Comma);
    }

    KvWorkToken args[kMaxArgs];
    u32 argCount = 0;
    if (literals) {
        for (u32 k = open + 1; k < end; k += 2) {
            if (argCount < kMaxArgs) args[argCount] = w[k];
            ++argCount;
        }
    } else {
        argCount = CompileArguments(c, w, open, end, depth, args, nullptr);
        if (c->error) return;
        for (u32 k = 0; k < argCount && k < kMaxArgs; ++k) {
            if (args[k].kind != KvTokenKind::Value) {
                Error(c, line, u"Expected identifier to cast");
                return;
            }
        }
    }
    T types[kMaxArgs] = {};
    CollectTypes(args, argCount, types, nullptr);
    // With more than kMaxArgs arguments the types are incomplete, so no lookup is made and the
    // error reports the count.
    i32 row = argCount <= kMaxArgs ? FindCastRule(target, argCount, types) : -1;
    if (row < 0) {
        ReportCastError(c, line, typeName, argCount, types);
        return;
    }
    const CastRule& rule = kCastRules[row];
    KvWorkToken result;
    if (literals) {
        // A folded cast emits no instruction and takes no register, so there is no scope to close
        // on this path.
        if (!FoldCast(c, rule, args, &result)) return;
        ReplaceTokens(w, n, open - 1, end - open + 2, &result);
        return;
    }
    c->emitLine = line;
    i32 reg = AllocRegisters(c, line, target, T::Void);
    if (c->error) return;
    const KvPath* paths[kMaxArgs];
    for (u32 k = 0; k < argCount; ++k) paths[k] = PathOf(c, &args[k]);
    // The operand is the rule number, which the virtual machine receives, so renumbering a row
    // changes the emitted code.
    EmitCallPairs(c, KvOpcode::Cast, rule.rule, static_cast<u32>(reg), argCount, paths);
    MakeTempToken(c, &result, line, target, T::Void, reg, depth);
    if (c->error) return;
    ReplaceTokens(w, n, open - 1, end - open + 2, &result);
    CloseScope(c, depth + 1);
}

// A member computed by a built-in of one argument, into a new temporary.
void KvCompiler::CompileBuiltinMember(KvCompiler* c, KvWorkToken* out, u32 line, KvBuiltinId id, const KvWorkToken* operand,
                                      KvScriptType resultType, u32 depth) {
    // No signature is looked up here, so the caller must pass a result type that suits the id.
    // That also lets CharacterName be used, which has no descriptor. Tokens are not replaced and
    // no scope is closed; both are left to the caller, and out is not written if allocation fails.
    i32 reg = AllocRegisters(c, line, resultType, T::Void);
    if (c->error) return;
    u8 type = static_cast<u8>(TokenType(*operand));
    const KvPath* path = PathOf(c, operand);
    EmitCallBuiltin(c, static_cast<u32>(id), static_cast<u32>(reg), 1, &type, &path);
    MakeTempToken(c, out, line, resultType, T::Void, reg, depth);
}

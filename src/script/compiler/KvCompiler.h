#pragma once
// The script compiler's entry: one body's source text in, one relocatable
// code unit (or the first error with its line) out. Single pass over the
// tokens, no syntax tree; main thread only, one compilation at a time.

#include "core/KvTypes.h"
#include "script/compiler/KvBuiltins.h"
#include "script/compiler/KvScriptCode.h"
#include "script/compiler/KvScriptTypes.h"

// A parameter of the body, in the unit's parameter order.
struct KvCompileParam {
    char16_t name[64];          // NUL-terminated
    KvScriptType type;
    KvParamField fieldCode;     // copied unchanged into the unit's parameter record
};
static_assert(sizeof(KvCompileParam) == 136, "parameter record");

// A parameter record: the name (cut to 63 units), the rest of it cleared.
KvCompileParam CompileParam(const char16_t* name, KvScriptType type, KvParamField field);

// A variable of the script (a script property of each character running it);
// the compiler reads name, type and element type.
struct KvScriptVariable {
    char16_t name[64];
    KvScriptType type;
    KvScriptType elementType;
    u32 uid;
    u32 defaultValue;           // offset of the default text in the definition's string pool
};
static_assert(sizeof(KvScriptVariable) == 144, "variable record");

// A function of the script; the compiler reads the signature.
struct KvScriptFunction {
    u32 uid;
    u32 global;
    u32 stateCount;
    u32* stateNames;            // string-pool offsets
    KvScriptSignature sig;      // parameter count without `me`
    KvScriptCode* code;         // compiled unit, or null
    u32 unitBytes;              // size of the whole unit block
    KvCompileParam* params;     // load-time only
    u32 paramListCount;         // declared parameters + 1 (`me`)
    const char16_t* source;     // load-time only
};
static_assert(sizeof(void*) != 4 || sizeof(KvScriptFunction) == 1100, "function record");
static_assert(sizeof(void*) != 4 || offsetof(KvScriptFunction, sig) == 16, "signature at 16");
static_assert(sizeof(void*) != 4 || offsetof(KvScriptFunction, code) == 1080, "code unit at 1080");

struct KvCompileResult {
    KvScriptCode* code;         // the new unit, General Pool high end, tag 5; null on error
    u32 codeSize;               // total size of the unit's block in bytes
    u32 errorFlag;              // 1 after an error
    char16_t message[256];      // "(Ln %d) Error: " with the 1-based line, then the message
    u32 errorLine;              // 0-based line of the error
};
static_assert(sizeof(void*) != 4 || sizeof(KvCompileResult) == 528, "compile result");

// Compiles one body. source is NUL-terminated UTF-16; returnType is Void for
// events and collision handlers. The result record is cleared first; on error
// it holds no unit and nothing compiled for the body survives.
void CompileScript(KvCompileResult* result, const char16_t* source, const KvCompileParam* params, u32 paramCount,
                   const KvScriptVariable* variables, u32 variableCount, const KvScriptFunction* functions,
                   u32 functionCount, KvScriptType returnType);

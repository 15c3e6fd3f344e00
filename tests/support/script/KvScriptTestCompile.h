#pragma once
// Compiling script bodies in tests: a General Pool for the test, the
// parameter lists of each body kind, and a compile call that also runs the
// structural verifier on every unit it produces.

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/KvHeap.h"
#include "core/KvTypes.h"
#include "script/compiler/KvCompiler.h"
#include "support/KvTestGeneralPool.h"

// The inputs of one body: parameter list, the script's variables and
// functions, and the return type.
struct KvTestBody {
    std::vector<KvCompileParam> params;
    std::vector<KvScriptVariable> variables;
    std::vector<KvScriptFunction> functions;
    KvScriptType returnType = KvScriptType::Void;

    static KvTestBody Event();          // an event other than the three known ones: no parameters
    static KvTestBody Think();          // me, timeStep
    static KvTestBody EnterState();     // me, prevState
    static KvTestBody ExitState();      // me, nextState
    static KvTestBody Collision();      // me, info
    // A script function: me, then the declared parameters.
    static KvTestBody Function(KvScriptType returnType,
                               std::initializer_list<std::pair<const char16_t*, KvScriptType>> params = {});

    KvTestBody& Param(const char16_t* name, KvScriptType type, KvParamField field = KvParamField::Argument);
    KvTestBody& Variable(const char16_t* name, KvScriptType type, KvScriptType elementType = KvScriptType::Void);
    KvTestBody& ScriptFunction(const char16_t* name, KvScriptType returnType,
                               std::initializer_list<KvScriptType> paramTypes = {});
};

struct KvTestCompiled {
    KvCompileResult result;
    KvScriptCode* unit;         // null after an error
    std::string message;        // the error text in UTF-8, "" on success
    std::string verify;         // the verifier's report of the unit ("" = sound)

    KvTestCompiled();
    ~KvTestCompiled();          // frees the unit from the General Pool
    KvTestCompiled(const KvTestCompiled&) = delete;
    KvTestCompiled& operator=(const KvTestCompiled&) = delete;

    bool ok() const { return unit != nullptr; }
};

std::unique_ptr<KvTestCompiled> CompileForTest(const KvTestBody& body, const char16_t* source);
std::unique_ptr<KvTestCompiled> CompileForTest(const KvTestBody& body, const std::u16string& source);

// UTF-8 (ASCII) source text to UTF-16.
std::u16string U16(const std::string& text);

// Compiling script bodies in tests.

#include "support/script/KvScriptTestCompile.h"

#include <cstring>

#include "core/KvString.h"
#include "support/script/KvCodeDecoder.h"
#include "support/script/KvCodeVerifier.h"

namespace {

// A body whose parameters are `me` and one value the engine passes.
KvTestBody MeAnd(const char16_t* name, KvScriptType type, KvParamField field) {
    // The order of the Param calls is the order in which the compiler receives the parameters, so
    // `me` is the first.
    KvTestBody b;
    b.Param(u"me", KvScriptType::Character, KvParamField::Me).Param(name, type, field);
    return b;
}

}  // namespace

KvTestBody& KvTestBody::Param(const char16_t* name, KvScriptType type, KvParamField field) {
    // Returning the body itself lets calls be chained, each adding to the end of the list.
    params.push_back(CompileParam(name, type, field));
    return *this;
}

KvTestBody KvTestBody::Event() {
    return KvTestBody{};
}

KvTestBody KvTestBody::Think() {
    return MeAnd(u"timeStep", KvScriptType::Float, KvParamField::TimeStep);
}

KvTestBody KvTestBody::EnterState() {
    return MeAnd(u"prevState", KvScriptType::String, KvParamField::PrevState);
}

KvTestBody KvTestBody::ExitState() {
    return MeAnd(u"nextState", KvScriptType::String, KvParamField::NextState);
}

KvTestBody KvTestBody::Collision() {
    return MeAnd(u"info", KvScriptType::Collision, KvParamField::Info);
}

KvTestBody KvTestBody::Function(KvScriptType returnType,
                                std::initializer_list<std::pair<const char16_t*, KvScriptType>> declared) {
    KvTestBody b;
    b.returnType = returnType;
    b.Param(u"me", KvScriptType::Character, KvParamField::Me);
    // These take the default field, Argument; `me` alone has a field of its own.
    for (const auto& p : declared) b.Param(p.first, p.second);
    return b;
}

KvTestBody& KvTestBody::Variable(const char16_t* name, KvScriptType type, KvScriptType elementType) {
    // Clearing the record first leaves no field unset beyond those filled in below.
    KvScriptVariable v = {};
    CopyW(v.name, name, 64);
    v.type = type;
    v.elementType = elementType;
    variables.push_back(v);
    return *this;
}

KvTestBody& KvTestBody::ScriptFunction(const char16_t* name, KvScriptType returnType,
                                       std::initializer_list<KvScriptType> paramTypes) {
    KvScriptFunction f;
    // The loop below counts up from the zero set here.
    std::memset(&f, 0, sizeof f);
    CopyW(f.sig.name, name, 64);
    f.sig.returnType = returnType;
    for (KvScriptType t : paramTypes) {
        // At most seven types are stored, but the count goes on. Nine types give a paramCount of 9
        // with the first seven recorded.
        if (f.sig.paramCount < 7) f.sig.paramTypes[f.sig.paramCount] = t;
        ++f.sig.paramCount;
    }
    functions.push_back(f);
    return *this;
}

KvTestCompiled::KvTestCompiled() : result{}, unit(nullptr) {}

KvTestCompiled::~KvTestCompiled() {
    // The unit goes back to the General Pool, so that pool must still exist when the result is
    // destroyed.
    if (unit != nullptr) KvHeap::FreePtr(GeneralPool(), unit);
}

std::unique_ptr<KvTestCompiled> CompileForTest(const KvTestBody& body, const char16_t* source) {
    auto out = std::make_unique<KvTestCompiled>();
    CompileScript(&out->result, source, body.params.data(), static_cast<u32>(body.params.size()),
                  body.variables.data(), static_cast<u32>(body.variables.size()), body.functions.data(),
                  static_cast<u32>(body.functions.size()), body.returnType);
    // From here the returned object owns the unit and frees it.
    out->unit = out->result.code;
    if (out->result.errorFlag) out->message = Utf8(out->result.message);
    // result.codeSize is the size of the whole block, which the verifier compares with the end of
    // the last section. It is not the unit's own codeSize, which covers the instructions alone.
    if (out->unit != nullptr) out->verify = VerifyCodeUnit(out->unit, out->result.codeSize);
    return out;
}

std::unique_ptr<KvTestCompiled> CompileForTest(const KvTestBody& body, const std::u16string& source) {
    // Only the pointer is passed on, so the source has to be NUL-terminated and its length is
    // lost.
    return CompileForTest(body, source.c_str());
}

std::u16string U16(const std::string& text) {
    std::u16string out;
    // Going through unsigned char keeps a byte above 127 from being sign-extended. Each byte
    // becomes one unit, which is right for ASCII text.
    for (unsigned char c : text) out.push_back(static_cast<char16_t>(c));
    return out;
}

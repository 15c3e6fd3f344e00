// libFuzzer target: compiles mutated bodies. The compiler must never crash or
// hang, must free every working block, and every unit it produces must pass
// the structural verifier. The first input byte picks the body's kind, the
// rest is its source, one byte per UTF-16 unit.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/KvHeap.h"
#include "support/script/KvCodeDecoder.h"
#include "support/script/KvScriptTestCompile.h"

namespace {

using T = KvScriptType;

KvTestBody BodyFor(unsigned char selector) {
    switch (selector % 6) {
    case 0: return KvTestBody::Event();
    case 1: return KvTestBody::Think().Variable(u"speed", T::Float).Variable(u"tags", T::List, T::String);
    case 2: return KvTestBody::EnterState();
    case 3: return KvTestBody::Collision();
    case 4: return KvTestBody::Function(T::Int, {{u"a", T::Int}, {u"s", T::String}})
                .ScriptFunction(u"Helper", T::Int, {T::Int, T::Float});
    default: return KvTestBody::Function(T::String, {{u"l", T::List}, {u"v", T::Vector}});
    }
}

[[noreturn]] void Fail(const char* what, const std::string& detail, const std::u16string& source) {
    std::fprintf(stderr, "%s\n%s\nsource:\n%s\n", what, detail.c_str(), Utf8(source.c_str()).c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    static KvTestGeneralPool* pool = new KvTestGeneralPool(64u << 20);
    if (size == 0 || size > 8192) return 0;
    std::u16string source;
    for (size_t i = 1; i < size; ++i) source.push_back(static_cast<char16_t>(data[i]));
    KvTestBody body = BodyFor(data[0]);
    {
        auto r = CompileForTest(body, source);
        if (r->ok()) {
            if (!r->verify.empty()) Fail("unit fails the verifier", r->verify + DisassembleUnit(r->unit), source);
            if (r->result.errorFlag) Fail("unit and error at once", r->message, source);
        } else {
            if (!r->result.errorFlag) Fail("no unit and no error", "", source);
            if (r->message.rfind("(Ln ", 0) != 0) Fail("message without its prefix", r->message, source);
            if (r->result.message[255] != 0) Fail("message not terminated", r->message, source);
        }
    }
    if (KvHeap::BytesInUse(&pool->heap, KvAllocTag::All) != 0) Fail("compiler left blocks behind", "", source);
    return 0;
}

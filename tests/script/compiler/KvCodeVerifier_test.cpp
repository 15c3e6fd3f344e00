// The structural verifier that every compiler test relies on: a sound unit
// passes, and each kind of damage is reported.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/script/KvCodeDecoder.h"
#include "support/script/KvCodeVerifier.h"
#include "support/script/KvScriptTestCompile.h"

namespace {

// A body with a jump, a string constant, a path and a release.
const char16_t kSource[] = u"string s = \"ab\";\nif (me.visible == 1) PlaySound(s);";

// Checks that the verifier stays silent on a compiled unit and reports each of a set of single
// corruptions. A table pairs a change to the unit with a piece of the report it must cause, and
// every entry runs on its own copy of the compiled bytes, so damage does not add up. The copy is
// verified as sound first and then decoded, since many changes find their bytes by opcode. A
// second test checks how raw access paths are written out as text.
struct Damage {
    const char* name;
    std::function<void(KvScriptCode*, std::vector<KvDecodedInstr>&)> apply;
    const char* report;     // a part of the verifier's report
};

TEST(KvCodeVerifierTest, CatchesDamage) {
    KvTestGeneralPool pool;
    auto r = CompileForTest(KvTestBody::Think(), kSource);
    ASSERT_TRUE(r->ok()) << r->message;
    ASSERT_EQ(r->verify, "");
    // Returns the first instruction with the opcode. Without one it records a failure and yields
    // the front, so the list must not be empty.
    auto find = [](std::vector<KvDecodedInstr>& code, KvOpcode op) -> KvDecodedInstr& {
        for (KvDecodedInstr& d : code) {
            if (d.op == op) return d;
        }
        ADD_FAILURE() << "no such instruction";
        return code.front();
    };
    // Bytes are reached from an instruction's offset: +1 is its length, +4 the low byte of a
    // jump's distance or of a string constant's offset. Stop takes two bytes, so codeSize - 2 is
    // its opcode.
    const Damage kDamage[] = {
        {"length byte", [&](KvScriptCode* u, auto& code) { u->code[find(code, KvOpcode::CopyString).offset + 1] += 1; },
         "length"},
        {"jump offset", [&](KvScriptCode* u, auto& code) { u->code[find(code, KvOpcode::JumpIfFalse).offset + 4] += 1; },
         "is no instruction start"},
        {"final stop", [&](KvScriptCode* u, auto&) { u->code[u->codeSize - 2] = static_cast<u8>(KvOpcode::BindParams); },
         "does not end in Stop"},
        {"register", [&](KvScriptCode* u, auto& code) {
             const KvDecodedInstr& d = find(code, KvOpcode::CopyString);
             // The first path follows the fixed part as {0, register}, so one byte past the fixed
             // part is the register.
             u->code[d.offset + d.fixedLength + 1] = 120;
         },
         "starts at r120"},
        {"string offset", [&](KvScriptCode* u, auto& code) { u->code[find(code, KvOpcode::LoadString).offset + 4] = 1; },
         "no string constant"},
        {"opcode", [&](KvScriptCode* u, auto& code) { u->code[find(code, KvOpcode::CompareInt).offset] = 61; },
         "out of range"},
        {"section", [&](KvScriptCode* u, auto&) { u->params += 2; }, "section parameters"},
        {"set-up", [&](KvScriptCode* u, auto&) { u->bodyStart = 0; }, "BindParams missing"},
        {"line table", [&](KvScriptCode* u, auto&) {
             i32 bad = 3;
             std::memcpy(u->lineTable, &bad, 4);
         },
         "line 0"},
        {"breakpoint list", [&](KvScriptCode* u, auto&) { u->breakpoints = reinterpret_cast<KvBreakpoint*>(u); },
         "breakpoint list"},
    };
    for (const Damage& d : kDamage) {
        std::vector<u8> copy(r->result.codeSize);
        std::memcpy(copy.data(), r->unit, copy.size());
        KvScriptCode* unit = reinterpret_cast<KvScriptCode*>(copy.data());
        // The copied header still points into the original. Without Rebase the damage would land
        // in r->unit and from there in every later copy.
        KvScriptCode::Rebase(unit, r->unit);
        ASSERT_EQ(VerifyCodeUnit(unit, r->result.codeSize), "");
        std::vector<KvDecodedInstr> code;
        for (u32 at = 0; at < unit->codeSize;) {
            KvDecodedInstr di;
            std::string why;
            ASSERT_TRUE(DecodeInstruction(unit->code, unit->codeSize, at, &di, &why)) << why;
            code.push_back(di);
            at += di.length;
        }
        d.apply(unit, code);
        std::string report = VerifyCodeUnit(unit, r->result.codeSize);
        EXPECT_NE(report.find(d.report), std::string::npos) << d.name << ":\n" << report;
    }
}

// A path is a list of steps: 0 adds the next byte to the slot, 1 follows a reference, 2 indexes by
// a nested path whose two-byte length comes first. So {0, 127, 0, 1} is 127 + 1 = r128. In {0, 1,
// 2, 0, 9, 0} the nested path claims 9 bytes where 1 is left, and in {0, 255} the byte is signed,
// which makes it -1.
TEST(KvCodeVerifierTest, PathText) {
    struct Case {
        std::vector<u8> path;
        const char* text;
    };
    const Case kCases[] = {
        {{0, 5}, "r5"},
        {{0, 127, 0, 1}, "r128"},
        {{0, 2, 1, 0, 2}, "r2->+2"},
        {{0, 3, 2, 0, 2, 0, 4}, "r3[r4]"},
        {{0, 3, 2, 0, 7, 0, 4, 2, 0, 2, 0, 1}, "r3[r4[r1]]"},
        {{0, 1, 3}, "<bad path: unknown path step 3>"},
        {{0, 1, 2, 0, 9, 0}, "<bad path: nested index path outside the path>"},
        {{0, 255}, "<bad path: path starts before register 0>"},
    };
    for (const Case& c : kCases) EXPECT_EQ(PathText(c.path.data(), static_cast<u32>(c.path.size())), c.text);
}

}  // namespace

// The script virtual machine against Lua 5.4 on the same algorithms, both in
// this one process with no debugger attached: an integer loop, recursive
// fib(27) through script function calls, building and summing a list, string
// building and searching, and a built-in call in a loop. Each side prints a
// checksum; they must match. Prints the median time of several runs of each,
// the ratio ours / Lua, and our instructions per second (counted in a
// separate run with the debugger's loop, which counts them).
//
// Environment: KV_BENCH_MIN reports the fastest run of each side instead of
// the median (steadier on a shared machine); KV_BENCH_NO_RESOLVE leaves the
// call resolution hook unset, so that every script function call runs
// through the host's hook and a nested Run, as with a debugger attached.

#include <lua.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <time.h>
#include <vector>

#include "core/KvHeap.h"
#include "core/KvString.h"
#include "script/compiler/KvCompiler.h"
#include "script/runtime/KvScriptHost.h"
#include "script/runtime/KvScriptVm.h"
#include "support/KvTestGeneralPool.h"

namespace {

using T = KvScriptType;

struct Benchmark {
    const char* name;
    const char16_t* source;     // the body of `int Bench()`
    const char* lua;            // a chunk that returns the checksum
};

const char16_t kFibSource[] = u"if (n < 2) return n;\nreturn Fib(n - 1) + Fib(n - 2);";

const Benchmark kBenchmarks[] = {
    {"int loop",
     u"int s = 0;\n"
     u"int i = 0;\n"
     u"while (i < 30000000)\n"
     u"{\n"
     u"    s = s ^ i;\n"
     u"    ++i;\n"
     u"}\n"
     u"return s;",
     "local s = 0\n"
     "local i = 0\n"
     "while i < 30000000 do\n"
     "  s = s ~ i\n"
     "  i = i + 1\n"
     "end\n"
     "return s\n"},
    {"fib(27) x 10",
     u"int t = 0;\n"
     u"int k = 0;\n"
     u"while (k < 10)\n"
     u"{\n"
     u"    t = t + Fib(27);\n"
     u"    ++k;\n"
     u"}\n"
     u"return t;",
     "local function fib(n)\n"
     "  if n < 2 then return n end\n"
     "  return fib(n - 1) + fib(n - 2)\n"
     "end\n"
     "local t = 0\n"
     "local k = 0\n"
     "while k < 10 do\n"
     "  t = t + fib(27)\n"
     "  k = k + 1\n"
     "end\n"
     "return t\n"},
    {"list build and sum",
     u"int total = 0;\n"
     u"int round = 0;\n"
     u"while (round < 10)\n"
     u"{\n"
     u"    list l;\n"
     u"    int i = 0;\n"
     u"    while (i < 300000)\n"
     u"    {\n"
     u"        ListAppend(l, i & 1023);\n"
     u"        ++i;\n"
     u"    }\n"
     u"    int s = 0;\n"
     u"    int n = l.size;\n"
     u"    i = 0;\n"
     u"    while (i < n)\n"
     u"    {\n"
     u"        s = s + l[i];\n"
     u"        ++i;\n"
     u"    }\n"
     u"    total = total + s;\n"
     u"    ++round;\n"
     u"}\n"
     u"return total;",
     "local total = 0\n"
     "local round = 0\n"
     "while round < 10 do\n"
     "  local l = {}\n"
     "  local i = 0\n"
     "  while i < 300000 do\n"
     "    l[#l + 1] = i & 1023\n"
     "    i = i + 1\n"
     "  end\n"
     "  local s = 0\n"
     "  local n = #l\n"
     "  i = 0\n"
     "  while i < n do\n"
     "    s = s + l[i + 1]\n"
     "    i = i + 1\n"
     "  end\n"
     "  total = total + s\n"
     "  round = round + 1\n"
     "end\n"
     "return total\n"},
    {"string build and search",
     u"int total = 0;\n"
     u"int round = 0;\n"
     u"while (round < 20)\n"
     u"{\n"
     u"    string s = \"\";\n"
     u"    int i = 0;\n"
     u"    while (i < 3000)\n"
     u"    {\n"
     u"        s = s + \"ab\";\n"
     u"        ++i;\n"
     u"    }\n"
     u"    s = s + \"needle\";\n"
     u"    i = 0;\n"
     u"    while (i < 300)\n"
     u"    {\n"
     u"        total = total + FindInString(s, \"needle\");\n"
     u"        string part = SubString(s, i, 10);\n"
     u"        total = total + part.length;\n"
     u"        ++i;\n"
     u"    }\n"
     u"    ++round;\n"
     u"}\n"
     u"return total;",
     "local total = 0\n"
     "local round = 0\n"
     "while round < 20 do\n"
     "  local s = \"\"\n"
     "  local i = 0\n"
     "  while i < 3000 do\n"
     "    s = s .. \"ab\"\n"
     "    i = i + 1\n"
     "  end\n"
     "  s = s .. \"needle\"\n"
     "  i = 0\n"
     "  while i < 300 do\n"
     "    total = total + (string.find(s, \"needle\", 1, true) - 1)\n"
     "    local part = string.sub(s, i + 1, i + 10)\n"
     "    total = total + #part\n"
     "    i = i + 1\n"
     "  end\n"
     "  round = round + 1\n"
     "end\n"
     "return total\n"},
    {"built-in call loop",
     u"int s = 0;\n"
     u"int i = 0;\n"
     u"while (i < 10000000)\n"
     u"{\n"
     u"    s = s ^ MathAbs(i - 500);\n"
     u"    ++i;\n"
     u"}\n"
     u"return s;",
     "local abs = math.abs\n"
     "local s = 0\n"
     "local i = 0\n"
     "while i < 10000000 do\n"
     "  s = s ~ abs(i - 500)\n"
     "  i = i + 1\n"
     "end\n"
     "return s\n"},
};

constexpr int kRepeats = 7;

// The character the bench functions run for: property slots only.
alignas(8) u8 fakeCharacter[64 * kScriptSlotBytes];

// Script functions by index, parameters bound by field code as the script
// host binds them for opcode 35 (its script and state look-ups and the scan
// for a state's variant aside, which these one-script benchmarks have no use
// for): me, the arguments in order, nothing for other fields, and a position
// record for the run. ResolveFunction is the same choice for the calls the
// run loop takes itself.
struct Functions {
    std::vector<const KvScriptCode*> units;
    KvHeap* heap;
};

void RunFunction(void* context, KvCharacter* me, u32 index, u8* const* args, u32 argCount, u8* resultSlot) {
    const Functions* functions = static_cast<const Functions*>(context);
    const KvScriptCode* unit = functions->units[index];
    u8 meSlot[kScriptSlotBytes] = {};
    KvSlot::SetPtr(meSlot, me);
    u8* bound[KvScriptCode::kMaxParams];
    KvScriptVm::BindArguments(unit, meSlot, args, argCount, bound);
    KvScriptPosition position = {0, 1, -1, -1, -1, static_cast<i32>(index)};
    KvScriptVm::Run(unit, bound, functions->heap, me, &position, resultSlot);
}

// The resolution alone, for calls the run loop takes itself.
const KvScriptCode* ResolveFunction(void* context, KvCharacter* me, u32 index, KvHeap** heap) {
    const Functions* functions = static_cast<const Functions*>(context);
    *heap = functions->heap;
    return functions->units[index];
}

KvScriptCode* Compile(const char16_t* source, const std::vector<KvCompileParam>& params,
                      const std::vector<KvScriptFunction>& functions) {
    KvCompileResult result;
    CompileScript(&result, source, params.data(), static_cast<u32>(params.size()), nullptr, 0, functions.data(),
                  static_cast<u32>(functions.size()), T::Int);
    if (result.errorFlag != 0) {
        std::string text;
        for (const char16_t* p = result.message; *p != 0; ++p) text += static_cast<char>(*p);
        std::fprintf(stderr, "compile error: %s\n", text.c_str());
        std::exit(1);
    }
    return result.code;
}

// The median run, or with KV_BENCH_MIN set the fastest (steadier on a shared machine).
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return std::getenv("KV_BENCH_MIN") != nullptr ? v[0] : v[v.size() / 2];
}

// Processor time of this thread, so that time spent by other processes on a
// busy machine is not counted.
double Now() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

u32 noBits = 0;
i32 NeverBreak(KvScriptFrame*, i32, u32) {
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // An argument names the benchmarks to run by their first letters ("i", "f", "l", "s", "b").
    const char* only = argc > 1 ? argv[1] : nullptr;
    // A second argument "lean" skips the counting run and Lua (for profiling our side alone).
    const bool leanOnly = argc > 2 && std::strcmp(argv[2], "lean") == 0;
    // A third argument sets the number of runs of each side (1 for a quick profile).
    const int repeats = argc > 3 && std::atoi(argv[3]) > 0 ? std::atoi(argv[3]) : kRepeats;
    const u32 poolBytes = 64u << 20;
    const u32 stackBytes = 64u << 20;
    KvTestGeneralPool pool(poolBytes);  // the General Pool until main returns
    KvHeap stack;
    KvHeap::Init(&stack, std::malloc(stackBytes), stackBytes, nullptr);

    // Fib is script function 0 of the script: int Fib(int n).
    KvScriptFunction fib;
    std::memset(&fib, 0, sizeof fib);
    CopyW(fib.sig.name, u"Fib", 64);
    fib.sig.paramCount = 1;
    fib.sig.returnType = T::Int;
    fib.sig.paramTypes[0] = T::Int;
    const std::vector<KvScriptFunction> scriptFunctions = {fib};
    const KvCompileParam me = CompileParam(u"me", T::Character, KvParamField::Me);
    const KvCompileParam n = CompileParam(u"n", T::Int, KvParamField::Argument);
    Functions functions = {{Compile(kFibSource, {me, n}, scriptFunctions)}, &stack};
    KvScriptVm::runFunction = RunFunction;
    if (std::getenv("KV_BENCH_NO_RESOLVE") == nullptr) KvScriptVm::resolveFunction = ResolveFunction;
    KvScriptVm::runFunctionContext = &functions;

    std::printf("%-26s %10s %10s %8s %14s %12s  %s\n", "benchmark", "ours ms", "lua ms", "ratio", "instr/s (M)",
                "stack peak", "checksums");
    bool allMatch = true;
    double worst = 0;
    for (const Benchmark& b : kBenchmarks) {
        if (only != nullptr && std::strchr(only, b.name[0]) == nullptr) continue;
        const KvScriptCode* unit = Compile(b.source, {me}, scriptFunctions);
        u8 meSlot[kScriptSlotBytes] = {};
        KvSlot::SetPtr(meSlot, reinterpret_cast<KvCharacter*>(fakeCharacter));
        u8* args[] = {meSlot};

        // Ours and Lua's alternate, so that a change in the machine's load
        // touches both sides alike.
        std::vector<double> ours, theirs;
        i32 ourSum = 0;
        long long luaSum = 0;
        stack.peak = 0;
        for (int r = 0; r < repeats; ++r) {
            u8 result[kScriptSlotBytes] = {};
            const double t0 = Now();
            KvScriptVm::Run(unit, args, &stack, reinterpret_cast<KvCharacter*>(fakeCharacter), nullptr, result);
            const double t1 = Now();
            ours.push_back(t1 - t0);
            ourSum = KvSlot::Int(result);
            if (leanOnly) continue;

            lua_State* L = luaL_newstate();
            luaL_openlibs(L);
            if (luaL_loadbuffer(L, b.lua, std::strlen(b.lua), b.name) != LUA_OK) {
                std::fprintf(stderr, "lua: %s\n", lua_tostring(L, -1));
                return 1;
            }
            const double t2 = Now();
            if (lua_pcall(L, 0, 1, 0) != LUA_OK) {
                std::fprintf(stderr, "lua: %s\n", lua_tostring(L, -1));
                return 1;
            }
            const double t3 = Now();
            luaSum = static_cast<long long>(lua_tointeger(L, -1));
            lua_close(L);
            theirs.push_back(t3 - t2);
        }
        const i32 peak = stack.peak;
        if (leanOnly) {
            std::printf("%-26s %10.1f\n", b.name, Median(ours) * 1000);
            continue;
        }

        // One more run with the debugger's loop, which counts instructions.
        KvScriptVm::debug = {&noBits, &noBits, NeverBreak, nullptr};
        KvScriptVm::instructionCount = 0;
        {
            u8 result[kScriptSlotBytes] = {};
            KvScriptVm::Run(unit, args, &stack, reinterpret_cast<KvCharacter*>(fakeCharacter), nullptr, result);
        }
        const u64 instructions = KvScriptVm::instructionCount;
        KvScriptVm::debug = {};

        const double o = Median(ours), t = Median(theirs);
        const bool match = static_cast<long long>(ourSum) == luaSum;
        allMatch = allMatch && match;
        worst = std::max(worst, o / t);
        std::printf("%-26s %10.1f %10.1f %8.2f %14.1f %12d  %d %lld %s\n", b.name, o * 1000, t * 1000, o / t,
                    static_cast<double>(instructions) / o / 1e6, peak, ourSum, luaSum, match ? "match" : "DIFFER");
    }
    std::printf("worst ratio %.2f; checksums %s\n", worst, allMatch ? "all match" : "DIFFER");
    return allMatch ? 0 : 1;
}

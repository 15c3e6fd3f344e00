// Compile throughput of the script compiler beside Lua 5.4's compiler
// (luaL_loadbuffer) on equivalent source, in one process: bodies and source
// bytes per second for each, their ratio, and the time to compile the whole
// corpus once (a level's worth of character scripts).

#include <lua.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/KvHeap.h"
#include "core/KvString.h"
#include "script/compiler/KvCompiler.h"
#include "support/KvTestGeneralPool.h"

namespace {

using T = KvScriptType;
using Clock = std::chrono::steady_clock;

// Selects the signature a body is compiled with. InputsOf turns it into parameters and a return
// type, so a new kind needs a case there as well.
enum class Kind { Think, EnterState, Collision, CountFunction, SpawnFunction };

// One script in both languages. The name labels error messages and also serves as the Lua chunk
// name.
struct Body {
    const char* name;
    Kind kind;
    const char16_t* source;
    const char* lua;
};

// The two texts of an entry must do the same work, or the ratio compares different programs;
// change them together. Our parameters come from InputsOf, while a Lua chunk unpacks the same
// ones, in the same order, from its varargs: "land" is a Collision, so both sides see me and info.
// Where Lua lacks a construct the nearest form stands in, an if chain for switch and vadd for
// adding vectors. The comment in "patrol" appears on both sides, so both lexers skip it. Nothing
// here is run, only compiled.
const Body kCorpus[] = {
    {"walk", Kind::Think,
     u"float accel = GameGetPropF(\"walkAcc\");\n"
     u"if (IsKeyDown(\"right\"))\n"
     u"{\n"
     u"    me.velocity.x = me.velocity.x + accel * timeStep;\n"
     u"    me.mirror = 0;\n"
     u"}\n"
     u"else if (IsKeyDown(\"left\"))\n"
     u"{\n"
     u"    me.velocity.x = me.velocity.x - accel * timeStep;\n"
     u"    me.mirror = 1;\n"
     u"}\n"
     u"if (IsKeyPressed(\"jump\") && me.velocity.y == 0.0)\n"
     u"{\n"
     u"    me.velocity.y = -GameGetPropF(\"jumpBurst\");\n"
     u"    PlaySound(\"jump\");\n"
     u"}\n",
     "local me, timeStep = ...\n"
     "local accel = GameGetPropF(\"walkAcc\")\n"
     "if IsKeyDown(\"right\") then\n"
     "  me.velocity.x = me.velocity.x + accel * timeStep\n"
     "  me.mirror = 0\n"
     "elseif IsKeyDown(\"left\") then\n"
     "  me.velocity.x = me.velocity.x - accel * timeStep\n"
     "  me.mirror = 1\n"
     "end\n"
     "if IsKeyPressed(\"jump\") and me.velocity.y == 0.0 then\n"
     "  me.velocity.y = -GameGetPropF(\"jumpBurst\")\n"
     "  PlaySound(\"jump\")\n"
     "end\n"},
    {"land", Kind::Collision,
     u"if (info.direction == \"down\")\n"
     u"{\n"
     u"    me.position.y = info.safePosition.y;\n"
     u"    me.velocity.y = 0.0;\n"
     u"    if (FindInList(info.yourTags, \"spikes\") >= 0)\n"
     u"    {\n"
     u"        ChangeState(\"dead\", me);\n"
     u"    }\n"
     u"}\n",
     "local me, info = ...\n"
     "if info.direction == \"down\" then\n"
     "  me.position.y = info.safePosition.y\n"
     "  me.velocity.y = 0.0\n"
     "  if FindInList(info.yourTags, \"spikes\") >= 0 then\n"
     "    ChangeState(\"dead\", me)\n"
     "  end\n"
     "end\n"},
    {"count", Kind::CountFunction,
     u"list found = FindCharacters(kind, 100);\n"
     u"int total = 0;\n"
     u"for (int i = 0; i < found.size; i = i + 1)\n"
     u"{\n"
     u"    if (found[i].visible == 1 && found[i].tangible == 1)\n"
     u"    {\n"
     u"        total += 1;\n"
     u"    }\n"
     u"}\n"
     u"return total;\n",
     "local me, kind = ...\n"
     "local found = FindCharacters(kind, 100)\n"
     "local total = 0\n"
     "for i = 0, #found - 1 do\n"
     "  if found[i].visible == 1 and found[i].tangible == 1 then\n"
     "    total = total + 1\n"
     "  end\n"
     "end\n"
     "return total\n"},
    {"lives", Kind::EnterState,
     u"int lives = GameGetPropI(\"lives\");\n"
     u"string label = \"Lives: \" + string(lives);\n"
     u"SetTimer(\"blink\", 0.5, 1);\n"
     u"switch (lives)\n"
     u"{\n"
     u"    case 0:\n"
     u"        ChangeToLevel(\"gameover\");\n"
     u"        break;\n"
     u"    case 1:\n"
     u"    case 2:\n"
     u"        PrintWarning(label);\n"
     u"        break;\n"
     u"    default:\n"
     u"        PrintInfo(label);\n"
     u"}\n",
     "local me, prevState = ...\n"
     "local lives = GameGetPropI(\"lives\")\n"
     "local label = \"Lives: \" .. tostring(lives)\n"
     "SetTimer(\"blink\", 0.5, 1)\n"
     "if lives == 0 then\n"
     "  ChangeToLevel(\"gameover\")\n"
     "elseif lives == 1 or lives == 2 then\n"
     "  PrintWarning(label)\n"
     "else\n"
     "  PrintInfo(label)\n"
     "end\n"},
    {"patrol", Kind::Think,
     u"// walk between two walls, turning at each\n"
     u"float speed = GameGetPropF(\"walkAcc\") * 0.25;\n"
     u"if (GetTimer(\"turn\") > 0)\n"
     u"{\n"
     u"    me.mirror = 1 - me.mirror;\n"
     u"    SetTimer(\"turn\", 2.0, 0);\n"
     u"}\n"
     u"if (me.mirror == 1)\n"
     u"{\n"
     u"    me.velocity.x = -speed;\n"
     u"}\n"
     u"else\n"
     u"{\n"
     u"    me.velocity.x = speed;\n"
     u"}\n"
     u"list tags = GetLevelCollisionTags(box(me.position + vector(8.0, 0.0)));\n"
     u"if (FindInList(tags, \"wall\") >= 0 || FindInList(tags, \"edge\") >= 0)\n"
     u"{\n"
     u"    me.mirror = 1 - me.mirror;\n"
     u"    PlayAnimation(\"turn\", me);\n"
     u"}\n",
     "local me, timeStep = ...\n"
     "-- walk between two walls, turning at each\n"
     "local speed = GameGetPropF(\"walkAcc\") * 0.25\n"
     "if GetTimer(\"turn\") > 0 then\n"
     "  me.mirror = 1 - me.mirror\n"
     "  SetTimer(\"turn\", 2.0, 0)\n"
     "end\n"
     "if me.mirror == 1 then\n"
     "  me.velocity.x = -speed\n"
     "else\n"
     "  me.velocity.x = speed\n"
     "end\n"
     "local tags = GetLevelCollisionTags(box(vadd(me.position, vector(8.0, 0.0))))\n"
     "if FindInList(tags, \"wall\") >= 0 or FindInList(tags, \"edge\") >= 0 then\n"
     "  me.mirror = 1 - me.mirror\n"
     "  PlayAnimation(\"turn\", me)\n"
     "end\n"},
    {"camera", Kind::Think,
     u"vector view = GetViewportPosition(\"base\");\n"
     u"vector size = GetViewportSize();\n"
     u"float right = view.x + size.x * GameGetPropF(\"scrollR\") * 0.5;\n"
     u"float left = view.x + size.x * 0.25;\n"
     u"if (me.position.x > right)\n"
     u"{\n"
     u"    view.x = view.x + (me.position.x - right);\n"
     u"}\n"
     u"else if (me.position.x < left && GameGetPropF(\"scrollL\") > 0.0)\n"
     u"{\n"
     u"    view.x = view.x - (left - me.position.x);\n"
     u"}\n"
     u"if (view.x < 0.0) view.x = 0.0;\n"
     u"SetViewportPosition(view, \"base\");\n"
     u"SetViewportPosition(vector(view.x * 0.5, view.y), \"far\");\n",
     "local me, timeStep = ...\n"
     "local view = GetViewportPosition(\"base\")\n"
     "local size = GetViewportSize()\n"
     "local right = view.x + size.x * GameGetPropF(\"scrollR\") * 0.5\n"
     "local left = view.x + size.x * 0.25\n"
     "if me.position.x > right then\n"
     "  view.x = view.x + (me.position.x - right)\n"
     "elseif me.position.x < left and GameGetPropF(\"scrollL\") > 0.0 then\n"
     "  view.x = view.x - (left - me.position.x)\n"
     "end\n"
     "if view.x < 0.0 then view.x = 0.0 end\n"
     "SetViewportPosition(view, \"base\")\n"
     "SetViewportPosition(vector(view.x * 0.5, view.y), \"far\")\n"},
    {"coin", Kind::Collision,
     u"if (FindInList(info.yourTags, \"player\") >= 0)\n"
     u"{\n"
     u"    int score = GameGetPropI(\"score\") + 10;\n"
     u"    GameSetPropI(\"score\", score);\n"
     u"    PlaySound(\"coin\");\n"
     u"    character spark = CreateCharacter(\"spark\");\n"
     u"    spark.position = me.position;\n"
     u"    DestroyCharacter(me);\n"
     u"}\n",
     "local me, info = ...\n"
     "if FindInList(info.yourTags, \"player\") >= 0 then\n"
     "  local score = GameGetPropI(\"score\") + 10\n"
     "  GameSetPropI(\"score\", score)\n"
     "  PlaySound(\"coin\")\n"
     "  local spark = CreateCharacter(\"spark\")\n"
     "  spark.position = me.position\n"
     "  DestroyCharacter(me)\n"
     "end\n"},
    {"spawn", Kind::SpawnFunction,
     u"list made;\n"
     u"int i;\n"
     u"for (i = 0; i < count; ++i)\n"
     u"{\n"
     u"    character c = CreateCharacter(kind);\n"
     u"    c.position = origin + vector(float(i) * 16.0, 0.0);\n"
     u"    c.velocity = vector(0.0, -40.0);\n"
     u"    c.mirror = i % 2;\n"
     u"    ListAppend(made, c);\n"
     u"}\n"
     u"return made.size;\n",
     "local me, kind, count, origin = ...\n"
     "local made = {}\n"
     "for i = 0, count - 1 do\n"
     "  local c = CreateCharacter(kind)\n"
     "  c.position = vadd(origin, vector(i * 16.0, 0.0))\n"
     "  c.velocity = vector(0.0, -40.0)\n"
     "  c.mirror = i % 2\n"
     "  made[#made + 1] = c\n"
     "end\n"
     "return #made\n"},
    {"hud", Kind::Think,
     u"int score = GameGetPropI(\"score\");\n"
     u"int coins = GameGetPropI(\"coins\");\n"
     u"string text = \"SCORE \" + string(score) + \"  COINS \" + string(coins);\n"
     u"if (text.length > 24)\n"
     u"{\n"
     u"    text = SubString(text, 0, 24);\n"
     u"}\n"
     u"if (GetTimer(\"blink\") > 0 && coins % 100 == 0)\n"
     u"{\n"
     u"    SetTint(0.5, RGB(255, 255, 0), 7, me);\n"
     u"}\n"
     u"PrintInfo(text);\n",
     "local me, timeStep = ...\n"
     "local score = GameGetPropI(\"score\")\n"
     "local coins = GameGetPropI(\"coins\")\n"
     "local text = \"SCORE \" .. tostring(score) .. \"  COINS \" .. tostring(coins)\n"
     "if #text > 24 then\n"
     "  text = string.sub(text, 1, 24)\n"
     "end\n"
     "if GetTimer(\"blink\") > 0 and coins % 100 == 0 then\n"
     "  SetTint(0.5, RGB(255, 255, 0), 7, me)\n"
     "end\n"
     "PrintInfo(text)\n"},
    {"pickup", Kind::EnterState,
     u"string item = CharGetPropS(\"item\", me);\n"
     u"int bonus = 0;\n"
     u"switch (item)\n"
     u"{\n"
     u"    case \"mushroom\":\n"
     u"        bonus = 1000;\n"
     u"        ChangeState(\"big\", me);\n"
     u"        break;\n"
     u"    case \"flower\":\n"
     u"        bonus = 1000;\n"
     u"        SwapColor(\"suit\", \"fire\", me);\n"
     u"        break;\n"
     u"    case \"star\":\n"
     u"        bonus = 2000;\n"
     u"        SetTimer(\"star\", 10.0, 0);\n"
     u"        PlayLevelMusic(\"starman\");\n"
     u"        break;\n"
     u"    default:\n"
     u"        bonus = 200;\n"
     u"}\n"
     u"GameSetPropI(\"score\", GameGetPropI(\"score\") + bonus);\n",
     "local me, prevState = ...\n"
     "local item = CharGetPropS(\"item\", me)\n"
     "local bonus = 0\n"
     "if item == \"mushroom\" then\n"
     "  bonus = 1000\n"
     "  ChangeState(\"big\", me)\n"
     "elseif item == \"flower\" then\n"
     "  bonus = 1000\n"
     "  SwapColor(\"suit\", \"fire\", me)\n"
     "elseif item == \"star\" then\n"
     "  bonus = 2000\n"
     "  SetTimer(\"star\", 10.0, 0)\n"
     "  PlayLevelMusic(\"starman\")\n"
     "else\n"
     "  bonus = 200\n"
     "end\n"
     "GameSetPropI(\"score\", GameGetPropI(\"score\") + bonus)\n"},
};

// What CompileScript needs besides the source. The parameter names are string literals, so they
// stay valid however long this is kept.
struct Inputs {
    std::vector<KvCompileParam> params;
    T returnType = T::Void;
};

// Builds the signature for a kind. Every body gets me first, then the parameters of its kind, in
// the order the Lua text unpacks them. Think gives me and timeStep with a Void return;
// SpawnFunction gives me, kind, count and origin with an Int return.
Inputs InputsOf(Kind kind) {
    Inputs in;
    in.params.push_back(CompileParam(u"me", T::Character, KvParamField::Me));
    // There is no default case, so a kind without its own case would get just me and a Void
    // return.
    switch (kind) {
    case Kind::Think:
        in.params.push_back(CompileParam(u"timeStep", T::Float, KvParamField::TimeStep));
        break;
    case Kind::EnterState:
        in.params.push_back(CompileParam(u"prevState", T::String, KvParamField::PrevState));
        break;
    case Kind::Collision:
        in.params.push_back(CompileParam(u"info", T::Collision, KvParamField::Info));
        break;
    case Kind::CountFunction:
        in.params.push_back(CompileParam(u"kind", T::String, KvParamField::Argument));
        // The two function kinds return Int because their bodies end in a return of a count,
        // "return total;" here and "return made.size;" for the spawner. The other bodies return
        // nothing and keep Void.
        in.returnType = T::Int;
        break;
    case Kind::SpawnFunction:
        in.params.push_back(CompileParam(u"kind", T::String, KvParamField::Argument));
        in.params.push_back(CompileParam(u"count", T::Int, KvParamField::Argument));
        in.params.push_back(CompileParam(u"origin", T::Vector, KvParamField::Argument));
        in.returnType = T::Int;
        break;
    }
    return in;
}

// Counted from the array, so added bodies are picked up by the loops and the totals. There are 10
// at present.
constexpr u32 kBodies = sizeof(kCorpus) / sizeof(kCorpus[0]);

// Length in UTF-16 units without the terminator, the counterpart of strlen for the Lua text. Both
// corpora are plain ASCII, so one unit matches one byte and the two totals can be compared.
size_t SourceUnits(const char16_t* s) {
    size_t n = 0;
    while (s[n] != 0) ++n;
    return n;
}

// Compiles the corpus `rounds` times; returns seconds.
double CompileOurs(const std::vector<Inputs>& inputs, u32 rounds) {
    // One result object serves every compile. Its code pointer must be freed before the next call
    // overwrites it, which the end of the inner loop does.
    KvCompileResult result;
    // The steady clock never runs backwards, so a change to the system time cannot distort a run.
    Clock::time_point start = Clock::now();
    for (u32 r = 0; r < rounds; ++r) {
        for (u32 b = 0; b < kBodies; ++b) {
            // Relies on inputs having one entry per body, in corpus order, as main builds it.
            const Inputs& in = inputs[b];
            // Just the source, the parameters and the return type differ between bodies; the
            // remaining arguments stay null and zero.
            CompileScript(&result, kCorpus[b].source, in.params.data(), static_cast<u32>(in.params.size()), nullptr, 0,
                          nullptr, 0, in.returnType);
            // A null code pointer means that the body did not compile. The benchmark then stops,
            // because a rate that includes failed bodies would mean nothing.
            if (result.code == nullptr) {
                char16_t* m = result.message;
                std::string text;
                // Narrows the UTF-16 message unit by unit for stderr, which keeps ASCII text
                // readable.
                for (; *m != 0; ++m) text.push_back(static_cast<char>(*m));
                std::fprintf(stderr, "%s: %s\n", kCorpus[b].name, text.c_str());
                std::exit(1);
            }
            // The compiled code belongs to the caller and comes from the General Pool. Freeing it
            // within the timed loop counts the release as part of our cost, and keeps the pool
            // from filling up: 2000 rounds of 10 bodies would otherwise leave 20000 results
            // behind.
            KvHeap::FreePtr(GeneralPool(), result.code);
        }
    }
    // The time covers compiling, the failure check and the release of every result.
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The Lua side of the comparison, with the same loop order as CompileOurs. Loading a buffer
// compiles it and pushes the resulting function, but does not call it.
double CompileLua(lua_State* L, u32 rounds) {
    Clock::time_point start = Clock::now();
    for (u32 r = 0; r < rounds; ++r) {
        for (u32 b = 0; b < kBodies; ++b) {
            const char* src = kCorpus[b].lua;
            // The length is measured inside the timing on purpose of fairness: CompileScript gets
            // a bare pointer and must find the end of its source itself.
            if (luaL_loadbuffer(L, src, std::strlen(src), kCorpus[b].name) != LUA_OK) {
                // On failure Lua pushes the error message in place of the function, so it is read
                // from the top of the stack.
                std::fprintf(stderr, "%s (lua): %s\n", kCorpus[b].name, lua_tostring(L, -1));
                std::exit(1);
            }
            // Drops the compiled function, which keeps the stack at its starting height; otherwise
            // it would grow by one slot per compile. The function becomes garbage, and the
            // collector's work on it falls into the timed loop, much as our own release does.
            lua_pop(L, 1);
        }
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes the vector by value, so sorting leaves the caller's order alone. With 7 samples it returns
// index 3, the fourth smallest; an even number would give the upper of the two middle values. The
// vector must not be empty.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // The optional argument sets the rounds per timed run. The default of 2000 means 20000
    // compiles for each compiler in each run.
    u32 rounds = argc > 1 ? static_cast<u32>(std::atoi(argv[1])) : 2000;
    constexpr u32 kPoolBytes = 16u << 20;
    // Must exist before the first CompileOurs, which releases its results through GeneralPool().
    KvTestGeneralPool pool(kPoolBytes);  // the General Pool until main returns

    std::vector<Inputs> inputs;
    size_t ourBytes = 0;
    size_t luaBytes = 0;
    for (const Body& b : kCorpus) {
        // Pushed in corpus order, so that inputs[b] belongs to kCorpus[b]. Building the signatures
        // here keeps their allocations out of the timed loops.
        inputs.push_back(InputsOf(b.kind));
        // Totals for one pass over the corpus; the report multiplies them by the rounds.
        ourBytes += SourceUnits(b.source);
        luaBytes += std::strlen(b.lua);
    }
    // No standard libraries are opened. Lua looks up globals such as GameGetPropF or string when a
    // chunk runs, not when it is compiled, so the corpus loads without them.
    lua_State* L = luaL_newstate();

    // Warm both up, then take the median of several runs.
    CompileOurs(inputs, rounds / 10 + 1);
    CompileLua(L, rounds / 10 + 1);
    std::vector<double> ours;
    std::vector<double> lua;
    std::vector<double> once;
    // The compilers take turns within each pass, so a slow drift in processor speed or load
    // affects both alike. The odd number of passes gives the median a true middle sample.
    for (int k = 0; k < 7; ++k) {
        ours.push_back(CompileOurs(inputs, rounds));
        lua.push_back(CompileLua(L, rounds));
        // A separate run of one round, timed on its own, because the averages from the long runs
        // would hide the cost of a single pass.
        once.push_back(CompileOurs(inputs, 1));
    }
    double o = Median(ours);
    double l = Median(lua);
    // Converted to double before multiplying, so a large round count cannot overflow 32 bits.
    double bodies = static_cast<double>(kBodies) * rounds;
    std::printf("corpus: %u bodies, %zu source units (Lua equivalent: %zu bytes), %u rounds\n", kBodies, ourBytes,
                luaBytes, rounds);
    // Source characters: UTF-16 units of ours, bytes of the Lua text.
    std::printf("%-24s %12s %16s %14s\n", "", "bodies/s", "M source chars/s", "us per body");
    // From seconds to rates. If the median were 0.5 s for 20000 bodies, this would print 40000
    // bodies per second and 25 us per body.
    std::printf("%-24s %12.0f %16.2f %14.2f\n", "KvScript CompileScript", bodies / o, ourBytes * rounds / o / 1e6,
                o / bodies * 1e6);
    // Uses the length of the Lua text, not ours. The source rates can therefore compare
    // differently from the body rates when one language needs more characters for the same script.
    std::printf("%-24s %12.0f %16.2f %14.2f\n", "Lua 5.4 luaL_loadbuffer", bodies / l, luaBytes * rounds / l / 1e6,
                l / bodies * 1e6);
    // The number of bodies cancels out, since (bodies / o) / (bodies / l) is l / o. A value above
    // 1 means that our compiler is faster; 2.00 means half the time.
    std::printf("throughput ratio (bodies/s, ours / Lua): %.2f\n", l / o);
    // The median of the single passes, turned from seconds into microseconds.
    std::printf("whole corpus once (a level's scripts): %.1f us\n", Median(once) * 1e6);
    // Frees the state together with any compiled chunks the collector has not reached yet.
    lua_close(L);
    return 0;
}

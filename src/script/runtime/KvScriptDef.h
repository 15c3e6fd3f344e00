#pragma once
// The definition image of one script: its variables, states with their
// events, collision handlers, functions and dependencies, every compiled
// code unit and the string pool, in one relocatable block from the General
// Pool's low end (tag Scripts). Names are offsets in UTF-16 units into the
// pool at the block's end, so only the pointers depend on where the block
// lies; a packed game stores the block as it is and FixupPointers rebuilds
// them.
//
// Block order, each part right after the previous one: header; variables;
// states; the events of state 0, of state 1, ...; collision handlers; per
// handler its state names then its tags; functions; per function its state
// names; dependencies; the code units of the events (state by state), then
// of the handlers, then of the functions, each taking its record's
// unitBytes (a multiple of 4, so that every unit header stays 4-byte
// aligned); the string pool last.

#include "core/KvTypes.h"
#include "script/compiler/KvCompiler.h"
#include "script/compiler/KvScriptCode.h"

#include <cstddef>

struct KvFileSystem;

// A node of a code unit's breakpoint list (the IDE debugger's), from the C
// runtime heap; newest first.
struct KvBreakpoint {
    KvBreakpoint* next;
    u32 codeOffset;             // of the instruction whose opcode byte was replaced
    u8 savedOpcode;             // the byte that the breakpoint opcode replaced
};

struct KvScriptEvent {
    u32 name;                   // string-pool offset
    KvScriptCode* code;         // null when the body has no unit
    u32 unitBytes;              // room the unit takes in the image
    KvCompileParam* params;     // load-time only
    u32 paramCount;             // load-time only
    const char16_t* source;     // load-time only
};
static_assert(sizeof(void*) != 4 || sizeof(KvScriptEvent) == 24, "event record");

struct KvScriptState {
    u32 uid;
    u32 name;                   // string-pool offset
    u32 eventCount;
    KvScriptEvent* events;
};
static_assert(sizeof(void*) != 4 || sizeof(KvScriptState) == 16, "state record");

struct KvScriptHandler {
    u32 name;                   // string-pool offset
    u32 global;                 // non-zero: applies in every state
    u32 stateCount;
    u32* stateNames;            // string-pool offsets
    u32 tagCount;
    u32* tags;                  // string-pool offsets; level string ids after RegisterWithLevel
    KvScriptCode* code;
    u32 unitBytes;
    KvCompileParam* params;     // load-time only
    u32 paramCount;             // load-time only
    const char16_t* source;     // load-time only
};
static_assert(sizeof(void*) != 4 || sizeof(KvScriptHandler) == 44, "collision handler record");
static_assert(sizeof(void*) != 4 || offsetof(KvScriptHandler, code) == 24, "handler code unit");

// Functions use KvScriptFunction and variables KvScriptVariable (the
// compiler's input records, 1100 and 144 bytes).

struct KvScriptDef {
    u32 variableCount;
    KvScriptVariable* variables;
    u32 stateCount;
    KvScriptState* states;
    u32 initialState;           // index of the initial state; 0 when no state is marked
    u32 handlerCount;
    KvScriptHandler* handlers;
    u32 functionCount;
    KvScriptFunction* functions;
    u32 dependencyCount;
    u32* dependencies;          // resource uids loaded with the script
    u32 listensToMouse;         // 1 when a handler lists the tag "mouse"
    char16_t* strings;          // the string pool, last in the block

    static constexpr u32 kHeaderBytes = 52;
    static constexpr u32 kMaxFunctionParams = 7;    // declared parameters, without `me`
    static constexpr i32 kNameUnits = 64;           // inline names: 63 units and the terminator
    static constexpr i32 kMessageUnits = 256;       // fatal error text, terminator included

    // What a failed load reports: the engine's fatal error, shown after the
    // level change (the shell installs it). Without one the text goes to the
    // script log.
    using FatalHook = void (*)(const char16_t* text);
    static FatalHook fatalHook;

    // Reads the script XML at path, compiles every body and stores the new
    // image in *out (its bytes in *bytes when given). Returns false after a
    // failure, each of which was raised through the fatal hook: a body that
    // does not compile (the image is still built, the body without code), or
    // a file that does not follow the format (missing elements, a count
    // larger than the items present, a function of more than seven
    // parameters), which leaves an image with no records.
    static bool LoadFromXml(const char16_t* path, KvFileSystem* fs, KvScriptDef** out, u32* bytes = nullptr);
    // Rebuilds the pointers of an image of size bytes taken from a packed
    // game, and empties its breakpoint lists. False, with nothing usable,
    // when the bytes are not a whole image: counts, units, sections or names
    // that lie outside it.
    static bool FixupPointers(KvScriptDef* def, u32 size);
    // Index of the first state with exactly this name; -1 when none.
    static i32 FindState(const KvScriptDef* def, const char16_t* name);
    // Interns every handler tag in the running level's tag table (tags are
    // level ids from then on) and sets *mouseUsed when the script listens to
    // "mouse". Runs once, when the script is created.
    using InternTagHook = u32 (*)(const char16_t* name);
    static void RegisterWithLevel(KvScriptDef* def, InternTagHook internTag, u32* mouseUsed);
    // Frees every unit's breakpoint list, then the image.
    static void Free(KvScriptDef* def);

    static const char16_t* String(const KvScriptDef* def, u32 offset) { return def->strings + offset; }
    // The bodies in image order (events state by state, handlers, functions)
    // and the unit of one of them (null for a body without code or an index
    // past the end).
    static u32 BodyCount(const KvScriptDef* def);
    static KvScriptCode* BodyUnit(const KvScriptDef* def, u32 index);
    // Whether function j takes the same arguments and returns the same type as function k.
    static bool SameSignature(const KvScriptFunction* k, const KvScriptFunction* j);
    // Frees the nodes of a unit's breakpoint list and empties it.
    static void FreeBreakpoints(KvScriptCode* unit);
};
static_assert(sizeof(void*) != 4 || sizeof(KvScriptDef) == 52, "script definition header");
static_assert(sizeof(void*) != 4 || offsetof(KvScriptDef, listensToMouse) == 44, "mouse flag word");

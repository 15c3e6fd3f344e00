#pragma once
// The machine's side of the IDE debugger: breakpoints planted in compiled
// code, and the watch records of a break.
//
// A breakpoint overwrites the opcode byte of a line's first instruction with
// the Breakpoint opcode (which the compiler never emits) and keeps the byte it
// replaced in a node of the unit's list (KvBreakpoint, C runtime heap, newest
// first). KvScriptCode::ToggleBreakpoint plants and removes them; the opcode's
// handler (KvScriptVm::OpBreakpoint) asks SavedOpcode for the replaced byte.
//
// The watches of a break describe the locals that are live at the breaking
// instruction as a tree in depth-first order, every record followed by the
// records of its members or items, with all texts in one string pool. Both
// live at the General Pool's high end (tag 1) only while the break waits for
// the IDE. Main thread only.

#include "core/KvArray.h"
#include "core/KvStringPool.h"
#include "core/KvTypes.h"
#include "script/compiler/KvScriptTypes.h"

struct KvCharacter;
struct KvHeap;
struct KvScript;
struct KvScriptCode;

// One watch record as the IDE receives it.
struct KvWatch {
    u32 depth;                  // 0 for a local, 1 for its members or items, ... (at most 9)
    u32 name;                   // UTF-16 offsets into the watch string pool
    u32 value;
    u32 typeName;               // "" for a type without a name
    u32 id;                     // the same value in the same place keeps its id across breaks
};
static_assert(sizeof(KvWatch) == 20, "watch record");

struct KvWatchSet {
    KvArray records;            // KvWatch
    KvStringPool text;
};

// What watches need from outside the machine. The shell fills it when the IDE
// link is enabled; any entry may be null.
struct KvWatchServices {
    static constexpr u32 kHeapCount = 3;

    // The script of a character's type (its script properties), or null.
    KvScript* (*scriptOf)(const KvCharacter* character);
    // The name of a character's type.
    const char16_t* (*typeNameOf)(const KvCharacter* character);
    // Heaps besides the breaking run's own whose lists and strings a watch may
    // show (the script heaps). A list or string object is read only when it is
    // a live block of its kind on one of them, so a value already released
    // (a local at the end of its scope, a local after a `return` released it)
    // shows as "~" instead of reading freed memory.
    KvHeap* heaps[kHeapCount];
};

namespace KvScriptDebugger {

constexpr u32 kMaxWatchDepth = 9;
// Records of one break at most: a character that refers to itself would
// otherwise give (members)^9 records.
constexpr u32 kMaxWatches = 4096;
constexpr i32 kValueUnits = 256;            // a value text: 255 units and the terminator

extern KvWatchServices services;

// Appends to lines (i32 elements) the line of each of the unit's breakpoints,
// in list order (newest first); nothing for no unit.
void ListBreakpointLines(const KvScriptCode* unit, KvArray* lines);
// The opcode byte a breakpoint planted at codeOffset replaced; -1 when no
// breakpoint sits there.
i32 SavedOpcode(const KvScriptCode* unit, u32 codeOffset);

// An empty set (General Pool high end); FreeWatches gives everything back.
void InitWatches(KvWatchSet* set);
void FreeWatches(KvWatchSet* set);

}  // namespace KvScriptDebugger

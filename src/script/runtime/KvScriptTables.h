#pragma once
// The script table (uid to file and loaded script) and the global variables
// of the game description, held by the script host. Global values live on
// the Script Global Heap from Init to Free: a level change keeps them.

#include "core/KvTypes.h"
#include "script/compiler/KvScriptTypes.h"

#include <cstddef>

struct KvScript;
struct KvScriptHost;

// One row per entry of the game's script list, in its order.
struct KvScriptEntry {
    u32 uid;
    u32 name;                   // offsets into the host's string block
    u32 file;
    KvScript* script;           // while loaded
};
static_assert(sizeof(void*) != 4 || sizeof(KvScriptEntry) == 16, "script table row");

// One row per global variable of the game description, in its order.
struct KvGlobalVar {
    u32 name;                   // offset into the host's string block
    KvScriptType type;          // Void for a type name that is none of the eight
    KvScriptType elementType;   // of a list; whatever `sub_type` names otherwise
    u32 defaultText;            // offset of the default text as written
    u32 firstSlot;              // in the global storage
};
static_assert(sizeof(KvGlobalVar) == 20, "global variable row");

namespace KvGlobals {
// The storage (one slot run per variable, in table order) and the values
// from their default texts. Called last by KvScriptHost::Init.
void Init(KvScriptHost* host);
// Releases every value and frees the storage. Called first by Shutdown.
void Free(KvScriptHost* host);
// The first variable with exactly this name, type and element type.
bool Has(const KvScriptHost* host, const char16_t* name, KvScriptType type, KvScriptType elementType);
// Its first slot; null when none matches.
u8* StorageOf(const KvScriptHost* host, const char16_t* name, KvScriptType type, KvScriptType elementType);
// The default text of the first variable of that name; null when none.
const char16_t* DefaultText(const KvScriptHost* host, const char16_t* name);
// The name of a row.
const char16_t* Name(const KvScriptHost* host, const KvGlobalVar* var);
}

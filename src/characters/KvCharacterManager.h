#pragma once
// The character manager: every live character in one singly linked list
// (new ones pushed at the head; drawing sorts the list by draw order, so
// list order is back-to-front drawing order), the per-frame character step
// in its fixed order, attachments, destruction policies, draw order and the
// reap points, the only places where destroyed characters are removed.
// One per engine, owned by the root object, zeroed at start-up and at every
// level change. Main thread only.

#include "characters/KvCharacterType.h"
#include "core/KvFixed.h"
#include "core/KvTypes.h"

struct KvCharacter;
struct KvCharacterInst;
struct KvGameDef;
struct KvMouseTag;
struct KvNetCharacterMsg;
struct KvScriptHost;

struct KvCharacterManager {
    KvCharacter* head;
    i32 maxDepth;                   // the largest attachDepth of any character
    u32 lastId;                     // the last instance id issued; ids count from 1
    u32 netGeneration;              // bumped by every network character batch

    // A new character of the loaded type of the uid at (x, y), created,
    // linked, initialised and given its id; null (with an error logged) when
    // the table has no such type or it is not loaded.
    static KvCharacter* Spawn(KvCharacterManager* manager, u32 typeUid, KvCharacterInst* placement, KvFixed x,
                              KvFixed y);
    // Spawns the placement's type at its whole-pixel position unless its
    // character is set and not destroyed.
    static void SpawnForPlacement(KvCharacterManager* manager, KvCharacterInst* placement);

    // The per-frame step; a non-null typeName selects the edit-mode step
    // ("Think" of the first thinking character of that type, then a reap).
    static void Update(KvCharacterManager* manager, KvFixed dt, const char16_t* typeName);
    // The character step's passes, in the order Update runs them.
    static void UpdateAttachments(KvCharacterManager* manager);
    static void MoveAll(KvCharacterManager* manager, KvFixed dt);
    static void ApplyDestructionPolicies(KvCharacterManager* manager);
    static void ThinkAll(KvCharacterManager* manager);
    // The character side of the peer layer: a batch of Character messages
    // (every character on the host; a client's own characters with an id)
    // between the two batch markers.
    static void SendNetworkState(KvCharacterManager* manager);
    // A received Character message: the character of its instance id (a
    // client spawns it first, for the placement its id names, if any), its
    // network generation, and, unless this engine's player owns it, its
    // position, velocity and acceleration.
    static void ApplyNetworkCharacter(KvCharacterManager* manager, const KvNetCharacterMsg* message);

    // The two halves of every reap point: "ExitState" for each destroyed
    // character with a script, then every reference to them cleared and
    // their blocks freed.
    static void ExitStateDestroyed(KvCharacterManager* manager);
    static void ReapDestroyed(KvCharacterManager* manager);

    // Whether attaching child to parent would close a cycle of requested
    // parents (parent is child, or one of child's requested descendants).
    static bool AttachWouldCycle(const KvCharacterManager* manager, const KvCharacter* child,
                                 const KvCharacter* parent);
    static void SetChildDepths(KvCharacterManager* manager, KvCharacter* parent, i32 depth);
    // The largest attachDepth (0 without characters).
    static void RecomputeMaxDepth(KvCharacterManager* manager);

    // Draw-order changes; a null reference means to the front or the back.
    static void MoveInFront(KvCharacterManager* manager, KvCharacter* mover, KvCharacter* reference);
    static void MoveBehind(KvCharacterManager* manager, KvCharacter* mover, KvCharacter* reference);
    // Stable bubble sort by drawOrder, then the orders renumbered 0, 1, ...
    static void SortByDrawOrder(KvCharacterManager* manager);

    // ---- Drawing ----
    // Sorts by draw order and uploads every character's palettes.
    static void PrepareDraw(KvCharacterManager* manager);
    // The visible characters of a layer: without priority in pass 0 (before
    // the layer's tiles), with priority in pass 1.
    static void DrawLayer(KvCharacterManager* manager, i32 layer, i32 pass);

    // Whether c is in the list (live or destroyed but not yet reaped).
    static bool Contains(const KvCharacterManager* manager, const KvCharacter* c);
};

// Frees every instance (no "ExitState", no reference clearing) and unloads
// every loaded character type (level change and the end of the main loop).
void UnloadAllCharacters();
// Points the script host and the virtual machine at the characters: the
// host's character services, the machine's slot offset, the character
// built-ins and the owner player the input built-ins read keys for.
void InstallCharacterServices(KvScriptHost* host);

// The in-game editor's helpers for the player character (type "pelbo").
bool FindPlayerCharacterAtPoint(i32 x, i32 y, i32* foundX, i32* foundY);
void SetPlayerCharacterPosition(i32 x, i32 y);

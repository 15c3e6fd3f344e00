#pragma once
// One live character: a General Pool block (tag 2, zero-filled at creation)
// holding this fixed part, then the 18 slots of the built-in properties in
// the member order of the script type `character`, then the script
// properties of its type's script in variable order, then one swap-state
// word per texture of its type (a KvPalette*, kNoPalette, or kReleasedPalette
// once released). Scripts reach the slots through KvScriptVm's character
// slot offset, which is sizeof(KvCharacter).

#include "core/KvFixed.h"
#include "core/KvTypes.h"
#include "script/runtime/KvScriptValue.h"

#include <cstddef>
#include <cstdint>

struct KvBound;
struct KvCell;
struct KvCellInst;
struct KvCharacterInst;
struct KvCharacterType;
struct KvCollisionRecord;
struct KvPalette;

// Slot indices of the built-in properties.
struct KvCharacterSlot {
    static constexpr u32 kPosition = 0;          // vector
    static constexpr u32 kVelocity = 2;          // vector
    static constexpr u32 kAcceleration = 4;      // vector
    static constexpr u32 kTerminalVelocity = 6;  // vector
    static constexpr u32 kMirror = 8;            // int
    static constexpr u32 kFlip = 9;              // int
    static constexpr u32 kVisible = 10;          // int
    static constexpr u32 kTangible = 11;         // int
    static constexpr u32 kFriction = 12;         // vector
    static constexpr u32 kAnimSpeed = 14;        // float
    static constexpr u32 kPriority = 15;         // int
    static constexpr u32 kPhysical = 16;         // int
    static constexpr u32 kThinking = 17;         // int
    static constexpr u32 kBuiltinCount = 18;
};

// One frame of the display-delay ring of a network player's own character.
struct KvDisplayDelayEntry {
    i32 x;                          // whole pixels
    i32 y;
    i32 animation;
    i32 cell;
    KvFixed time;                   // seconds the frame lasted
};
static_assert(sizeof(KvDisplayDelayEntry) == 24, "display-delay entry");

// A box relative to a position, or in level pixels; right and bottom exclusive.
struct KvPixelBox {
    i64 left;
    i64 right;
    i64 top;
    i64 bottom;
};

struct KvCharacter {
    static constexpr i32 kDelayFrames = 60;
    static constexpr i32 kDelayCounterStart = 600;

    u32 id;                         // instance id; 0 = none yet
    KvCharacter* next;              // the manager's list
    KvCharacter* nextOfType;        // the type's chain of live instances
    KvCharacterType* type;
    KvCharacterInst* placement;     // the placement it was spawned for, or null
    i32 ownerPlayer;
    u32 netGeneration;
    KvFixed delayClock;             // seconds the picture lags behind
    i32 delayCounter;
    KvDisplayDelayEntry* delayRing; // kDelayFrames entries, or null
    KvCharacter* attachRequest;     // the parent AttachCharacters asked for
    KvCharacter* attachParent;      // the parent in force
    i32 attachDepth;
    i32 displacementX;              // whole pixels moved in this frame's motion step
    i32 displacementY;
    u32 destroyed;                  // non-zero: removed at the next reap point
    KvPalette** swapStates;         // the words at the end of this block
    i32 layer;
    i32 drawOrder;                  // larger draws later
    u32 tintMask;
    u32 tintColor;                  // ARGB
    i32 tintAmount;                 // 0-255
    i32 animation;                  // index in the type's animations
    i32 cell;                       // index in the animation's cell instances
    KvFixed animClock;              // seconds, scaled by animSpeed
    KvFixed cellEnd;                // animClock at which the current cell ends
    i32 state;                      // index in the script's states; -1 none

    // ---- Slots ----
    static u8* Slot(KvCharacter* c, u32 k) { return reinterpret_cast<u8*>(c + 1) + k * kScriptSlotBytes; }
    static const u8* Slot(const KvCharacter* c, u32 k) {
        return reinterpret_cast<const u8*>(c + 1) + k * kScriptSlotBytes;
    }
    static i32 Int(const KvCharacter* c, u32 k) { return KvSlot::Int(Slot(c, k)); }
    static void SetInt(KvCharacter* c, u32 k, i32 v) { KvSlot::SetInt(Slot(c, k), v); }
    static KvFixed Fixed(const KvCharacter* c, u32 k) { return KvSlot::Fixed(Slot(c, k)); }
    static void SetFixed(KvCharacter* c, u32 k, KvFixed v) { KvSlot::SetFixed(Slot(c, k), v); }
    static KvVector Vector(const KvCharacter* c, u32 k) { return KvSlot::Vector(Slot(c, k)); }
    static void SetVector(KvCharacter* c, u32 k, KvVector v) { KvSlot::SetVector(Slot(c, k), v); }
    static bool Flag(const KvCharacter* c, u32 k) { return Int(c, k) != 0; }

    // ---- Properties and resources ----
    static KvVector GetPosition(const KvCharacter* c) { return Vector(c, KvCharacterSlot::kPosition); }
    // Address of script property slot k (slot 18 + k).
    static u8* GetScriptPropertySlot(KvCharacter* c, u32 k);
    // The first slot of the script variable of exactly that name whose
    // declared type is type and which has no element type; null when there
    // is none (list variables are never found).
    static u8* FindScriptProperty(KvCharacter* c, const char16_t* name, KvScriptType type);
    // Frees the display-delay ring, destroys each palette (its word becomes
    // kReleasedPalette) and releases the lists and strings of the script
    // properties.
    static void ReleaseResources(KvCharacter* c);
    // The parent in force is dropped; children get depths from 1.
    static void Detach(KvCharacter* c);

    // ---- Animation and states ----
    // The current cell instance; null when the animation or cell lies outside the type.
    static const KvCellInst* CurrentCellInst(const KvCharacter* c);
    // False, changing nothing, for an index outside the current animation.
    static bool SetAnimationFrame(KvCharacter* c, i32 cell, bool restartClock);
    static void AdvanceAnimation(KvCharacter* c, KvFixed dt);
    static void PlayAnimation(KvCharacter* c, const char16_t* name);
    static void CutToAnimation(KvCharacter* c, const char16_t* name);
    static void ChangeState(KvCharacter* c, const char16_t* name);
    // The function of the script with that name and signature, run for c
    // with the argument addresses; the result (when not void) goes to result.
    static void CallScriptFunction(KvCharacter* c, const char16_t* name, KvScriptType returnType,
                                   const KvScriptType* paramTypes, u32 paramCount, u8* const* args, u8* result);
    // Index of the first function with that name, return type and parameter
    // types; -1 when none (or without a script).
    static i32 FindFunction(const KvCharacter* c, const char16_t* name, KvScriptType returnType,
                            const KvScriptType* paramTypes, u32 paramCount);

    // ---- Motion and collision ----
    // Bound b of the current cell relative to the position, mirrored and flipped with c.
    static KvPixelBox GetCellBox(const KvCharacter* c, i32 bound);
    // Smallest dest_x and dest_y and largest dest_x + width and dest_y +
    // height of the current cell's chunks, unmirrored; false without chunks.
    static bool GetCellChunkBounds(const KvCharacter* c, KvPixelBox* box);
    // The receiver's handlers for every tag of the other party's box.
    static void RunCollisionHandlers(const KvCollisionRecord* record, KvCharacter* receiver);

    // ---- Drawing, tints and colour swaps ----
    static void Draw(KvCharacter* c);
    static void SetTint(KvCharacter* c, KvFixed amount, u32 colour, u32 mask);
    static KvFixed GetTintAmount(const KvCharacter* c);
    static void SwapColorDirect(KvCharacter* c, const char16_t* setName, u32 colour);
    static void SwapColor(KvCharacter* c, const char16_t* setName, const char16_t* optionName);
    static u32 GetSwappedColor(const KvCharacter* c, const char16_t* setName);
    static u32 GetSwapColorTarget(const KvCharacter* c, const char16_t* setName, const char16_t* optionName);
};
static_assert(sizeof(void*) != 4 || sizeof(KvCharacter) == 120, "character fixed part");
static_assert(sizeof(void*) != 4 || offsetof(KvCharacter, delayClock) == 28, "display-delay clock");
static_assert(sizeof(void*) != 4 || offsetof(KvCharacter, swapStates) == 68, "swap states");
static_assert(sizeof(void*) != 4 || offsetof(KvCharacter, animClock) == 100, "animation clock");
static_assert(sizeof(KvCharacter) % 8 == 0, "the property slots start 8-byte aligned");

// The swap-state word of a released palette.
inline KvPalette* const kReleasedPalette = reinterpret_cast<KvPalette*>(static_cast<uintptr_t>(-2));

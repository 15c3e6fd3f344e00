#pragma once
// Value types of the script language: ids, names, slot counts and the member
// tables of the compound types. Shared by the compiler and the runtime (global
// variables, character script properties, the collision value, debugger watches).

#include "core/KvTypes.h"

// Type ids as stored in code units, descriptors, parameter and variable records.
enum class KvScriptType : u32 {
    Void = 0,           // return type only
    Int = 1,            // signed 32-bit in the slot's first word
    Float = 2,          // KvFixed: whole part, then fraction
    Vector = 3,         // 2 slots
    Box = 4,            // 4 slots
    List = 5,           // KvScriptList reference; carries an element type
    Character = 6,      // character reference or none
    String = 7,         // KvScriptString reference
    Reserved = 8,       // never produced by the compiler
    Unestablished = 9,  // element type of a list whose item type is not known yet
    Collision = 10,     // 15 slots
    AnyFurther = 11,    // descriptors only: this and every further argument, of any type
};
static_assert(sizeof(KvScriptType) == 4, "type ids are stored as 32-bit words");

// One row of a member table: members are listed in slot order, and a member's
// slot offset is the sum of the slot counts of the members before it.
struct KvScriptMember {
    const char16_t* name;
    KvScriptType type;
    KvScriptType elementType;   // for a list member: the type of its items
    u32 reserved;               // always 0
};
static_assert(sizeof(void*) != 4 || sizeof(KvScriptMember) == 16, "member table row");

struct KvScriptTypes {
    static constexpr u32 kNamedTypeCount = 8;
    // Slots of the 13 built-in character members; script variables follow them.
    static constexpr u32 kCharacterMemberSlots = 18;
    static constexpr u32 kCharacterMemberCount = 13;
    static constexpr u32 kCollisionSlots = 15;
};

// Slots taken by a value of the type: 1 for int, float, list, character and
// string; 2, 4 and 15 for vector, box and collision; 0 for every other id.
u32 ScriptTypeSlotCount(KvScriptType type);

// Id of the type-name table row equal to the text (exact, case-sensitive).
// "void" gives Void without error only when allowVoid is set; any other text
// gives Void with *error set to 1 (error may be null).
KvScriptType ScriptTypeFromName(const char16_t* text, bool allowVoid, u32* error);

// Table name of the type, or "" for Void and every id without a name.
const char16_t* ScriptTypeName(KvScriptType type);

// Finds the primitive member at a slot of a compound value: while the type is
// vector, box or collision, steps into the member that holds the slot and
// replaces type and element type by the member's. Other types, and an index
// beyond the members, leave both unchanged.
void ScriptMemberLookup(u32 slot, KvScriptType* type, KvScriptType* elementType);

// Member table of vector, box, collision or character (null and count 0 for
// any other type). Rows are in slot order.
const KvScriptMember* ScriptTypeMembers(KvScriptType type, u32* count);

// Slot offset of member `index` of the type's member table.
u32 ScriptMemberSlotOffset(KvScriptType type, u32 index);

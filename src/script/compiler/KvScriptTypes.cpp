// Type-name table, slot counts and member tables of the script value types.

#include "script/compiler/KvScriptTypes.h"

#include "core/KvString.h"

namespace {

using T = KvScriptType;

struct TypeNameRow {
    const char16_t* name;
    KvScriptType type;
};

// Both name lookups below scan these rows from the top. Void has no row, because
// ScriptTypeFromName accepts its name on request only.
const TypeNameRow kTypeNames[] = {
    {u"int", T::Int},
    {u"float", T::Float},
    {u"vector", T::Vector},
    {u"box", T::Box},
    {u"list", T::List},
    {u"character", T::Character},
    {u"string", T::String},
    {u"collision", T::Collision},
};
static_assert(sizeof(kTypeNames) / sizeof(kTypeNames[0]) == KvScriptTypes::kNamedTypeCount, "type-name table");

constexpr KvScriptMember kVectorMembers[] = {
    {u"x", T::Float, T::Void, 0},
    {u"y", T::Float, T::Void, 0},
};

constexpr KvScriptMember kBoxMembers[] = {
    {u"left", T::Float, T::Void, 0},
    {u"top", T::Float, T::Void, 0},
    {u"right", T::Float, T::Void, 0},
    {u"bottom", T::Float, T::Void, 0},
};

// Row order fixes the slot layout: 1 + 2 + 1 + 4 + 4 + 1 + 1 + 1 gives 15 slots, with myBox at
// slots 4 to 7.
constexpr KvScriptMember kCollisionMembers[] = {
    {u"direction", T::String, T::Void, 0},
    {u"safePosition", T::Vector, T::Void, 0},
    {u"you", T::Character, T::Void, 0},
    {u"myBox", T::Box, T::Void, 0},
    {u"yourBox", T::Box, T::Void, 0},
    {u"myTags", T::List, T::String, 0},
    {u"yourTags", T::List, T::String, 0},
    {u"initialCollision", T::Int, T::Void, 0},
};

// The rows from position to terminalVelocity take slots 0 to 7, mirror to tangible 8 to 11,
// friction 12 and 13, and the last four rows 14 to 17. Inserting a row moves everything after it,
// script variables included.
constexpr KvScriptMember kCharacterMembers[] = {
    {u"position", T::Vector, T::Void, 0},
    {u"velocity", T::Vector, T::Void, 0},
    {u"acceleration", T::Vector, T::Void, 0},
    {u"terminalVelocity", T::Vector, T::Void, 0},
    {u"mirror", T::Int, T::Void, 0},
    {u"flip", T::Int, T::Void, 0},
    {u"visible", T::Int, T::Void, 0},
    {u"tangible", T::Int, T::Void, 0},
    {u"friction", T::Vector, T::Void, 0},
    {u"animSpeed", T::Float, T::Void, 0},
    {u"priority", T::Int, T::Void, 0},
    {u"physical", T::Int, T::Void, 0},
    {u"thinking", T::Int, T::Void, 0},
};
static_assert(sizeof(kCharacterMembers) / sizeof(kCharacterMembers[0]) == KvScriptTypes::kCharacterMemberCount,
              "character members");

template <u32 N>
constexpr u32 Count(const KvScriptMember (&)[N]) {
    return N;
}

// Slots of a value of any type but collision; the vector's and the box's
// counts are checked against their member tables below.
constexpr u32 PrimitiveSlots(KvScriptType type) {
    // Collision gives 0 here, so a member table that held a collision would be counted too small;
    // none of the tables above does.
    return type == T::Int || type == T::Float || type == T::List || type == T::Character || type == T::String ? 1
           : type == T::Vector ? 2
           : type == T::Box    ? 4
                               : 0;
}

template <u32 N>
constexpr u32 SlotsOf(const KvScriptMember (&members)[N]) {
    // Summed at compile time, so a table edit that changes a slot count stops the build at the
    // assertions below.
    u32 slots = 0;
    for (const KvScriptMember& m : members) slots += PrimitiveSlots(m.type);
    return slots;
}

constexpr u32 kVectorSlots = SlotsOf(kVectorMembers);
constexpr u32 kBoxSlots = SlotsOf(kBoxMembers);
constexpr u32 kCollisionSlots = SlotsOf(kCollisionMembers);
static_assert(kVectorSlots == 2 && kBoxSlots == 4 && kCollisionSlots == KvScriptTypes::kCollisionSlots,
              "compound slot counts");
static_assert(SlotsOf(kCharacterMembers) == KvScriptTypes::kCharacterMemberSlots, "character member slots");

}  // namespace

u32 ScriptTypeSlotCount(KvScriptType type) {
    return type == T::Collision ? kCollisionSlots : PrimitiveSlots(type);
}

KvScriptType ScriptTypeFromName(const char16_t* text, bool allowVoid, u32* error) {
    // Cleared first, so that *error is defined on success too.
    if (error != nullptr) *error = 0;
    for (const TypeNameRow& row : kTypeNames) {
        if (EqualW(row.name, text)) return row.type;
    }
    if (allowVoid && EqualW(u"void", text)) return T::Void;
    if (error != nullptr) *error = 1;
    return T::Void;
}

const char16_t* ScriptTypeName(KvScriptType type) {
    for (const TypeNameRow& row : kTypeNames) {
        if (row.type == type) return row.name;
    }
    return u"";
}

// Each pass goes one level down, with slot reduced to an offset inside the member found. Slot 5 of
// a collision passes direction, safePosition and you, leaving 1 inside myBox; the second pass
// skips left and ends at top, a float.
void ScriptMemberLookup(u32 slot, KvScriptType* type, KvScriptType* elementType) {
    while (*type == T::Vector || *type == T::Box || *type == T::Collision) {
        u32 count = 0;
        const KvScriptMember* members = ScriptTypeMembers(*type, &count);
        u32 i = 0;
        for (; i < count; ++i) {
            u32 slots = ScriptTypeSlotCount(members[i].type);
            if (slot < slots) break;
            slot -= slots;
        }
        // The slot lies past the last member, so the type reached so far stands.
        if (i == count) return;
        *type = members[i].type;
        *elementType = members[i].elementType;
    }
}

const KvScriptMember* ScriptTypeMembers(KvScriptType type, u32* count) {
    switch (type) {
    case T::Vector:
        *count = Count(kVectorMembers);
        return kVectorMembers;
    case T::Box:
        *count = Count(kBoxMembers);
        return kBoxMembers;
    case T::Collision:
        *count = Count(kCollisionMembers);
        return kCollisionMembers;
    case T::Character:
        *count = Count(kCharacterMembers);
        return kCharacterMembers;
    default:
        *count = 0;
        return nullptr;
    }
}

// Index 3 of a collision gives 1 + 2 + 1 = 4. An index at or past the member count gives the slot
// total of the table, and a type without members gives 0.
u32 ScriptMemberSlotOffset(KvScriptType type, u32 index) {
    u32 count = 0;
    const KvScriptMember* members = ScriptTypeMembers(type, &count);
    u32 offset = 0;
    for (u32 i = 0; i < index && i < count; ++i) offset += ScriptTypeSlotCount(members[i].type);
    return offset;
}

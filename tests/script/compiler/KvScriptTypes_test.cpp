// Type helpers and the built-in descriptor table shared with the runtime.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "script/compiler/KvBuiltins.h"
#include "script/compiler/KvScriptTypes.h"
#include "support/script/KvCodeDecoder.h"

namespace {

using T = KvScriptType;

// Checks the script type helpers and the table of built-in functions. Types are measured in slots:
// an int takes one, a vector two, a box four, and a compound type the sum of its members, which is
// why a member's index and its slot offset differ. The type tests run tables of cases through the
// helper functions. The built-in tests read the descriptor table both by record position and by
// id, as the two numberings part after record 25, and check the list requirements against the
// signatures they refer to.
TEST(KvScriptTypesTest, SlotCountsAndNames) {
    struct Case {
        T type;
        u32 slots;
        const char* name;
    };
    // The types without a name are the ones that take no slots.
    const Case kCases[] = {
        {T::Void, 0, ""},         {T::Int, 1, "int"},        {T::Float, 1, "float"},     {T::Vector, 2, "vector"},
        {T::Box, 4, "box"},       {T::List, 1, "list"},      {T::Character, 1, "character"},
        {T::String, 1, "string"}, {T::Reserved, 0, ""},      {T::Unestablished, 0, ""},  {T::Collision, 15, "collision"},
        {T::AnyFurther, 0, ""},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(ScriptTypeSlotCount(c.type), c.slots) << c.name;
        EXPECT_EQ(Utf8(ScriptTypeName(c.type)), c.name);
    }
}

TEST(KvScriptTypesTest, TypeFromName) {
    struct Case {
        const char16_t* text;
        bool allowVoid;
        T type;
        u32 error;
    };
    // Names must match exactly, case included, and "void" counts only where allowVoid is set. A
    // refused name gives Void as well, so only the error value tells it from an accepted "void".
    const Case kCases[] = {
        {u"int", false, T::Int, 0},         {u"collision", false, T::Collision, 0}, {u"string", true, T::String, 0},
        {u"void", true, T::Void, 0},        {u"void", false, T::Void, 1},           {u"Int", false, T::Void, 1},
        {u"", true, T::Void, 1},            {u"vectors", false, T::Void, 1},
    };
    for (const Case& c : kCases) {
        // No case expects 7, so a call that leaves the error unwritten fails the check, on success
        // too.
        u32 error = 7;
        EXPECT_EQ(ScriptTypeFromName(c.text, c.allowVoid, &error), c.type) << Utf8(c.text);
        EXPECT_EQ(error, c.error) << Utf8(c.text);
    }
}

TEST(KvScriptTypesTest, MemberLookupFindsThePrimitiveSlot) {
    struct Case {
        u32 slot;
        T type;
        T resultType;
        T resultElement;
    };
    // A collision has 15 slots, 0 to 14. safePosition covers 1 and 2, so slot 2 is its y and a
    // Float; myBox starts at 4, so slot 5 is a Float inside it. Slot 15 lies past the end and
    // leaves the type as it was.
    const Case kCases[] = {
        {0, T::Collision, T::String, T::Void},      // direction
        {2, T::Collision, T::Float, T::Void},       // safePosition.y
        {3, T::Collision, T::Character, T::Void},   // you
        {5, T::Collision, T::Float, T::Void},       // second slot of myBox
        {12, T::Collision, T::List, T::String},     // myTags
        {13, T::Collision, T::List, T::String},     // yourTags
        {14, T::Collision, T::Int, T::Void},        // initialCollision
        {15, T::Collision, T::Collision, T::Void},  // beyond the members: unchanged
        {1, T::Int, T::Int, T::Void},
        {3, T::Box, T::Float, T::Void},
        {1, T::Vector, T::Float, T::Void},
    };
    for (const Case& c : kCases) {
        // The lookup takes the outer type in and writes the part's type back through the same
        // pointer, so each case works on a copy.
        T type = c.type;
        T element = T::Void;
        ScriptMemberLookup(c.slot, &type, &element);
        EXPECT_EQ(type, c.resultType) << c.slot;
        EXPECT_EQ(element, c.resultElement) << c.slot;
    }
}

TEST(KvScriptTypesTest, CharacterMemberSlots) {
    struct Case {
        const char* name;
        u32 slot;
    };
    // An offset is the sum of the slots of the members before it: position takes two, so velocity
    // starts at 2.
    const Case kCases[] = {{"position", 0}, {"velocity", 2}, {"terminalVelocity", 6}, {"mirror", 8}, {"tangible", 11},
                           {"friction", 12}, {"animSpeed", 14}, {"priority", 15}, {"thinking", 17}};
    u32 count = 0;
    const KvScriptMember* members = ScriptTypeMembers(T::Character, &count);
    ASSERT_EQ(count, 13u);
    for (const Case& c : kCases) {
        bool found = false;
        for (u32 k = 0; k < count; ++k) {
            if (Utf8(members[k].name) == c.name) {
                EXPECT_EQ(ScriptMemberSlotOffset(T::Character, k), c.slot) << c.name;
                found = true;
            }
        }
        // A name missing from the table would otherwise skip its offset check unnoticed.
        EXPECT_TRUE(found) << c.name;
    }
    // One past the last member index gives the end offset, which is the slot count of the whole
    // character.
    EXPECT_EQ(ScriptMemberSlotOffset(T::Character, 13), KvScriptTypes::kCharacterMemberSlots);
    EXPECT_EQ(ScriptMemberSlotOffset(T::Collision, 7), 14u);
}

TEST(KvBuiltinsTest, TableOrderIdsAndIndex) {
    std::set<u32> ids;
    for (const KvBuiltinDesc& d : KvBuiltins::kTable) {
        EXPECT_TRUE(ids.insert(d.id).second) << "id " << d.id << " twice";
        // ById has to return the table's own record, not an equal one elsewhere.
        EXPECT_EQ(KvBuiltins::ById(d.id), &d);
        EXPECT_LE(d.sig.paramCount, 7u);
    }
    // The ids run from 0 to 152 with 102 left out: 153 numbers less one.
    EXPECT_EQ(ids.size(), 152u);
    EXPECT_EQ(ids.count(102), 0u);
    EXPECT_EQ(*ids.rbegin(), 152u);
    EXPECT_EQ(KvBuiltins::ById(102), nullptr);
    EXPECT_EQ(KvBuiltins::ById(153), nullptr);

    struct Row {
        u32 record;
        u32 id;
        const char* name;
    };
    // Record position and id agree up to record 25. Id 26 sits at record 117, so record 26 already
    // holds id 27; a record must be found through ById, not by using its id as an index.
    const Row kRows[] = {{0, 0, "FindClosestCharacters"}, {25, 25, "GetLevelName"}, {26, 27, "PrintInfo"},
                         {94, 114, "ListAppend"},        {109, 136, "LeaderMovieSubmitCheck"},
                         {117, 26, "CharGetPropS"},      {126, 35, "CharHasPropI"}, {151, 152, "GetLayerWindowChars"}};
    for (const Row& r : kRows) {
        EXPECT_EQ(KvBuiltins::kTable[r.record].id, r.id);
        EXPECT_EQ(Utf8(KvBuiltins::kTable[r.record].sig.name), r.name);
    }
    EXPECT_EQ(static_cast<u32>(KvBuiltinId::GetLayerWindowChars), 152u);
    EXPECT_EQ(static_cast<u32>(KvBuiltinId::ListAppendString), 114u);
}

TEST(KvBuiltinsTest, SignaturesAsDescribed) {
    const KvBuiltinDesc* call = KvBuiltins::ById(100);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(Utf8(call->sig.name), "CharFunctionCall");
    // The AnyFurther entry is included in the count.
    EXPECT_EQ(call->sig.paramCount, 3u);
    EXPECT_EQ(call->sig.paramTypes[2], T::AnyFurther);
    const KvBuiltinDesc* find = KvBuiltins::ById(0);
    EXPECT_EQ(find->sig.returnType, T::List);
    EXPECT_EQ(find->sig.returnElementType, T::Character);
    const KvBuiltinDesc* window = KvBuiltins::ById(148);
    EXPECT_EQ(window->sig.paramCount, 5u);
    EXPECT_EQ(window->sig.paramTypes[0], T::Box);
    EXPECT_EQ(Utf8(window->sig.paramNames[4]), "maskChars");
    // Parameter names are data, kept as written.
    EXPECT_EQ(Utf8(KvBuiltins::ById(93)->sig.paramNames[3]), "cound");
    EXPECT_EQ(Utf8(KvBuiltins::ById(114)->sig.paramNames[0]), "offset");
    EXPECT_EQ(Utf8(KvBuiltins::ById(114)->sig.paramNames[1]), "");

    std::vector<u32> overloads;
    for (const KvBuiltinDesc& d : KvBuiltins::kTable) {
        if (Utf8(d.sig.name) == "ListAppend") overloads.push_back(d.id);
    }
    // Four records share one name and differ in the list's element type, which ListRequirements
    // pins down: 41 takes characters, 54 ints, 76 floats and 114 strings.
    EXPECT_EQ(overloads, (std::vector<u32>{41, 54, 76, 114}));
}

TEST(KvBuiltinsTest, ListRequirements) {
    struct Row {
        u32 id;
        u32 arg;
        T element;
    };
    // A signature says only that an argument is a list; these rows add what it must hold. The row
    // {112, 1, Int} asks for a list of ints as the second argument of built-in 112.
    const Row kRows[] = {{17, 0, T::String}, {41, 0, T::Character}, {54, 0, T::Int},     {76, 0, T::Float},
                         {112, 1, T::Int},   {114, 0, T::String},   {128, 2, T::String}};
    ASSERT_EQ(KvBuiltins::kListRequirementCount, 7u);
    for (u32 k = 0; k < 7; ++k) {
        const KvBuiltinListRequirement& r = KvBuiltins::kListRequirements[k];
        EXPECT_EQ(static_cast<u32>(r.id), kRows[k].id);
        EXPECT_EQ(r.argIndex, kRows[k].arg);
        EXPECT_EQ(r.elementType, kRows[k].element);
        // A requirement makes sense only for an argument that the signature declares as a list.
        EXPECT_EQ(KvBuiltins::ById(kRows[k].id)->sig.paramTypes[kRows[k].arg], T::List);
    }
}

}  // namespace

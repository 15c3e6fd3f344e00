// Run-time lists and strings: growth, deep copies across heaps, release,
// reset and initialisation from default text.

#include "script/runtime/VmTestEnv.h"

namespace {

using T = KvScriptType;

// Checks how lists, strings and collision values manage their memory when they are filled, copied,
// reset and released. Each test keeps values in raw slot buffers, changes them through the
// runtime's value, list and string functions, and then looks behind the slot with the small
// accessors here. Two heaps, stack and other, show where a copy lands, and byte totals per tag
// show what was freed. A slot that holds a list or string owns its object, so it is initialised
// before use and released at the end.
KvScriptList* ListOf(const u8* slot) {
    return KvSlot::Ptr<KvScriptList>(slot);
}
KvScriptString* StringOf(const u8* slot) {
    return KvSlot::Ptr<KvScriptString>(slot);
}
// Works from the list's current item array and does not compare i with the count, so the caller
// must keep i in range.
u8* Item(const u8* slot, i32 i) {
    return KvScriptList::Items(ListOf(slot)) + i * kScriptSlotBytes;
}
// Counts bytes and not objects, with header and rounding included; tests compare it before and
// after a step to see what was freed.
u32 Strings(const KvHeap& heap) {
    return heap.tagBytes[static_cast<u32>(KvAllocTag::ScriptStrings)];
}
u32 Lists(const KvHeap& heap) {
    return heap.tagBytes[static_cast<u32>(KvAllocTag::ScriptLists)];
}

class ValueTest : public VmTest {};

TEST_F(ValueTest, AppendDoublesTheCapacity) {
    u8 list[kScriptSlotBytes];
    // Default text means nothing to a list: it starts empty with room for one item.
    KvScriptValue::InitFromText(T::List, list, T::Int, &stack, u"ignored");
    EXPECT_EQ(ListOf(list)->capacity, 1);
    // Capacity after each append. It doubles only when the list is full, so the third append takes
    // it from 2 to 4 and the fifth from 4 to 8.
    const i32 capacities[] = {1, 2, 4, 4, 8};
    for (i32 i = 0; i < 5; ++i) {
        u8 v[kScriptSlotBytes] = {};
        KvSlot::SetInt(v, 100 + i);
        KvScriptList::AppendValue(list, v);
        EXPECT_EQ(ListOf(list)->capacity, capacities[i]) << "after append " << i;
    }
    EXPECT_EQ(ListOf(list)->count, 5);
    // By now the list has grown three times, so every value must have been carried along.
    for (i32 i = 0; i < 5; ++i) EXPECT_EQ(KvSlot::Int(Item(list, i)), 100 + i);
    EXPECT_EQ(ListOf(list)->heap, &stack);
    KvScriptValue::Release(list, T::List);
}

TEST_F(ValueTest, ListAssignCopiesStringsOntoTheDestinationHeap) {
    u8 source[kScriptSlotBytes], dest[kScriptSlotBytes];
    MakeStringList(source, &stack, {u"one", u"two", u"three"});
    std::vector<std::u16string> ten;
    for (int i = 0; i < 10; ++i) ten.push_back(u"old item");
    MakeStringList(dest, &other, ten);
    const u32 oldStrings = Strings(other);
    // The ten old items have the same text, so each takes a tenth of the total.
    const u32 oneOld = oldStrings / 10;

    KvScriptValue::Assign(dest, source, T::List);
    KvScriptList* d = ListOf(dest);
    EXPECT_EQ(d->count, 3);
    // Room for ten items was there before; assigning three must not shrink it.
    EXPECT_GE(d->capacity, 10);
    EXPECT_EQ(d->elementType, T::String);
    // Ten old strings freed, three new ones of capacity = length (with the terminator).
    const u32 newStrings = (12 + 8) + (12 + 8) + (12 + 12);
    // A string takes 12 bytes plus two for each unit, rounded up. "one" and "two" have 4 units
    // with the terminator and take 20 bytes, "three" has 6 and takes 24, so 64 bytes replace the
    // old strings.
    EXPECT_EQ(Strings(other), oldStrings - 10 * oneOld + newStrings);
    for (i32 i = 0; i < 3; ++i) {
        EXPECT_EQ(StringOf(Item(dest, i))->heap, &other);
        EXPECT_EQ(StringOf(Item(dest, i))->capacity, StringOf(Item(dest, i))->length);
        // A shared object would be freed twice, once with each list.
        EXPECT_NE(StringOf(Item(dest, i)), StringOf(Item(source, i)));
    }
    // Changing and then freeing the source leaves the copy alone.
    KvScriptString::Assign(Item(source, 0), u"changed");
    KvScriptValue::Release(source, T::List);
    // The source strings are gone from their heap now, so the reads of dest below would touch
    // freed memory if the copy had kept pointers to them.
    EXPECT_EQ(Strings(stack), 0u);
    EXPECT_EQ(LogText(SlotString(Item(dest, 0))), "one");
    EXPECT_EQ(LogText(SlotString(Item(dest, 2))), "three");
    KvScriptValue::Release(dest, T::List);
}

TEST_F(ValueTest, ListAssignGrowsExactlyAndSelfAssignKeepsEverything) {
    u8 source[kScriptSlotBytes], dest[kScriptSlotBytes];
    MakeIntList(source, &stack, {1, 2, 3, 4, 5});
    // The element type is left open here, and the assignment below takes over Int from the source.
    KvScriptValue::InitFromText(T::List, dest, T::Unestablished, &other, u"");
    KvScriptValue::Assign(dest, source, T::List);
    // Assign goes straight to the five items it needs; growing by appends would have ended at 8.
    EXPECT_EQ(ListOf(dest)->capacity, 5);
    EXPECT_EQ(ListOf(dest)->count, 5);
    EXPECT_EQ(ListOf(dest)->elementType, T::Int);
    EXPECT_EQ(KvSlot::Int(Item(dest, 4)), 5);

    KvScriptList* before = ListOf(dest);
    // Emptying the destination before copying would lose the items here, since both sides are the
    // same list.
    KvScriptValue::Assign(dest, dest, T::List);
    EXPECT_EQ(ListOf(dest), before);
    EXPECT_EQ(ListOf(dest)->count, 5);

    // A list with no object reads as the empty list.
    u8 none[kScriptSlotBytes] = {};
    KvScriptValue::Assign(dest, none, T::List);
    EXPECT_EQ(ListOf(dest)->count, 0);
    KvScriptValue::Release(source, T::List);
    KvScriptValue::Release(dest, T::List);
}

TEST_F(ValueTest, StringGrowsToExactlyTheLengthItNeeds) {
    u8 s[kScriptSlotBytes];
    MakeString(s, &stack, u"");
    EXPECT_EQ(StringOf(s)->capacity, 4);
    // The length counts the terminator, so an empty string has 1, and "abc" needs just the 4 units
    // that are there.
    EXPECT_EQ(StringOf(s)->length, 1);
    KvScriptString::Assign(s, u"abc");
    EXPECT_EQ(StringOf(s)->capacity, 4);
    KvScriptString::Assign(s, u"abcde");
    // Five letters and the terminator make 6, and the string takes exactly that instead of
    // doubling to 8.
    EXPECT_EQ(StringOf(s)->capacity, 6);
    EXPECT_EQ(StringOf(s)->length, 6);
    // Null text counts as empty text, and the room for 6 units is kept.
    KvScriptString::Assign(s, nullptr);
    EXPECT_EQ(LogText(SlotString(s)), "");
    EXPECT_EQ(StringOf(s)->capacity, 6);
    KvScriptValue::Release(s, T::String);

    MakeString(s, &other, u"hello");
    EXPECT_EQ(StringOf(s)->capacity, 6);
    EXPECT_EQ(StringOf(s)->heap, &other);
    KvScriptValue::Release(s, T::String);
}

TEST_F(ValueTest, InitFromText) {
    // Four slots, because the box below needs one for each of its numbers.
    u8 slot[4 * kScriptSlotBytes] = {};
    // Numbers that are not given become 0 and surplus ones are dropped: "3" gives (3, 0) and
    // "1,2,3" gives (1, 2). -0.5 is written as -1 plus half.
    const struct {
        const char16_t* text;
        KvFixed x, y;
    } vectors[] = {
        {u"3", {3, 0}, {0, 0}},
        {u"1,2,3", {1, 0}, {2, 0}},
        {u"1, 2.5", {1, 0}, {2, 0x80000000u}},          // each number on its own
        {u"-0.5,  -2", {-1, 0x80000000u}, {-2, 0}},
        {u"", {0, 0}, {0, 0}},
    };
    for (const auto& c : vectors) {
        KvScriptValue::InitFromText(T::Vector, slot, T::Void, &stack, c.text);
        EXPECT_EQ(KvSlot::Vector(slot), (KvVector{c.x, c.y})) << LogText(c.text);
    }
    KvScriptValue::InitFromText(T::Box, slot, T::Void, &stack, u"1.5, 2, 3");
    EXPECT_EQ(KvSlot::Box(slot), (KvBox{{1, 0x80000000u}, {2, 0}, {3, 0}, {0, 0}}));

    // Leading blanks are skipped, reading stops at the first character that does not fit, and text
    // without digits gives 0. A number too large for 32 bits gives -1 here, not its low 32 bits,
    // which would be 1215752191.
    const struct {
        const char16_t* text;
        i32 value;
    } ints[] = {{u"-1", -1}, {u" 42", 42}, {u"7x", 7}, {u"x", 0}, {u"99999999999", -1}};
    for (const auto& c : ints) {
        KvScriptValue::InitFromText(T::Int, slot, T::Void, &stack, c.text);
        EXPECT_EQ(KvSlot::Int(slot), c.value) << LogText(c.text);
    }
    KvScriptValue::InitFromText(T::Float, slot, T::Void, &stack, u"133.6");
    // The low bits matter: 0.6 rounded to the nearest 1/2^32 would be 0x9999999A, so a parser with
    // more exact arithmetic would fail this check.
    EXPECT_EQ(KvSlot::Fixed(slot), (KvFixed{133, 0x999999B8u}));

    // The slot is filled with junk so that the null must come from the initialisation, whatever
    // the text says.
    std::memset(slot, 0xAB, kScriptSlotBytes);
    KvScriptValue::InitFromText(T::Character, slot, T::Void, &stack, u"anything");
    EXPECT_EQ(KvSlot::Ptr<KvCharacter>(slot), nullptr);

    KvScriptValue::InitFromText(T::List, slot, T::Float, &other, u"1,2");
    EXPECT_EQ(ListOf(slot)->count, 0);
    EXPECT_EQ(ListOf(slot)->capacity, 1);
    EXPECT_EQ(ListOf(slot)->elementType, T::Float);
    EXPECT_EQ(ListOf(slot)->heap, &other);
    KvScriptValue::Release(slot, T::List);
}

TEST_F(ValueTest, CollisionValuesAreNeutralAndReleased) {
    u8 info[KvCollisionSlots::kCount * kScriptSlotBytes];
    // Junk in all slots shows that the neutral values below are really written and not left over
    // from zeroed memory.
    std::memset(info, 0xCD, sizeof info);
    KvScriptValue::InitFromText(T::Collision, info, T::Void, &stack, u"");
    using C = KvCollisionSlots;
    EXPECT_EQ(LogText(SlotString(info + C::kDirection * 8)), "");
    EXPECT_EQ(ListOf(info + C::kMyTags * 8)->count, 0);
    EXPECT_EQ(ListOf(info + C::kMyTags * 8)->elementType, T::String);
    EXPECT_EQ(ListOf(info + C::kYourTags * 8)->elementType, T::String);
    EXPECT_EQ(KvSlot::Ptr<KvCharacter>(info + C::kYou * 8), nullptr);
    EXPECT_EQ(KvSlot::Vector(info + C::kSafePosition * 8), (KvVector{}));
    EXPECT_EQ(KvSlot::Int(info + C::kInitialCollision * 8), 0);

    // A copy is deep: the tag strings of the copy live on the copy's heap.
    u8 copy[KvCollisionSlots::kCount * kScriptSlotBytes];
    // Assign needs a live destination. Initialising the copy on other decides which heap its
    // strings and lists go to.
    KvScriptValue::InitFromText(T::Collision, copy, T::Void, &other, u"");
    KvScriptString::Assign(info + C::kDirection * 8, u"left");
    KvScriptList::AppendNewString(info + C::kYourTags * 8, u"solid", 5);
    KvSlot::SetInt(info + C::kInitialCollision * 8, 1);
    // myBox spans several slots; setting its third number shows that the copy goes beyond the
    // first one.
    KvSlot::SetFixed(info + (C::kMyBox + 2) * 8, KvFixed{16, 0});
    KvScriptValue::Assign(copy, info, T::Collision);
    KvScriptValue::Release(info, T::Collision);
    // Zero bytes for strings and lists mean that Release also freed the tag string inside
    // yourTags, not just the lists.
    EXPECT_EQ(Strings(stack), 0u);
    EXPECT_EQ(Lists(stack), 0u);
    EXPECT_EQ(LogText(SlotString(copy + C::kDirection * 8)), "left");
    EXPECT_EQ(ListOf(copy + C::kYourTags * 8)->count, 1);
    EXPECT_EQ(LogText(SlotString(Item(copy + C::kYourTags * 8, 0))), "solid");
    EXPECT_EQ(StringOf(Item(copy + C::kYourTags * 8, 0))->heap, &other);
    EXPECT_EQ(KvSlot::Int(copy + C::kInitialCollision * 8), 1);
    EXPECT_EQ(KvSlot::Fixed(copy + (C::kMyBox + 2) * 8), (KvFixed{16, 0}));
    KvScriptValue::Release(copy, T::Collision);
}

TEST_F(ValueTest, ListRemove) {
    u8 list[kScriptSlotBytes];
    // With one item only index 0 is valid, so 1 and -1 warn and change nothing. Once the list is
    // empty, 0 is out of range as well.
    MakeIntList(list, &stack, {7});
    ListRemove(list, 1);
    ExpectLog({u"WARN:List index out of range: 1"});
    EXPECT_EQ(ListOf(list)->count, 1);
    ListRemove(list, -1);
    ExpectLog({u"WARN:List index out of range: -1"});
    ListRemove(list, 0);
    EXPECT_EQ(ListOf(list)->count, 0);
    ListRemove(list, 0);
    ExpectLog({u"WARN:List index out of range: 0"});
    KvScriptValue::Release(list, T::List);

    MakeStringList(list, &stack, {u"a", u"bb", u"ccc"});
    const u32 before = Strings(stack);
    ListRemove(list, 1);                    // "bb": 12 + 3 units rounded to 20 bytes
    EXPECT_EQ(Strings(stack), before - 20);
    EXPECT_EQ(ListOf(list)->count, 2);
    EXPECT_EQ(LogText(SlotString(Item(list, 0))), "a");
    // The last item moves up into the gap, so the valid indices stay 0 to count - 1.
    EXPECT_EQ(LogText(SlotString(Item(list, 1))), "ccc");
    KvScriptValue::Release(list, T::List);
}

TEST_F(ValueTest, ResetGivesNeutralValues) {
    u8 list[kScriptSlotBytes];
    MakeStringList(list, &stack, {u"a", u"b", u"c"});
    const i32 capacity = ListOf(list)->capacity;
    KvScriptValue::Reset(list, T::List);
    EXPECT_EQ(ListOf(list)->count, 0);
    // Reset frees the item strings but keeps the room, so the list can take three items again
    // without growing.
    EXPECT_EQ(ListOf(list)->capacity, capacity);
    EXPECT_EQ(Strings(stack), 0u);
    KvScriptValue::Release(list, T::List);

    u8 slots[4 * kScriptSlotBytes];
    std::memset(slots, 0x5A, sizeof slots);
    KvScriptValue::Reset(slots, T::Box);
    EXPECT_EQ(KvSlot::Box(slots), (KvBox{}));
    // The box reset has cleared these bytes, so they are filled again to show how far the int
    // reset reaches.
    std::memset(slots, 0x5A, sizeof slots);
    KvScriptValue::Reset(slots, T::Int);
    EXPECT_EQ(KvSlot::Int(slots), 0);
    EXPECT_EQ(slots[4], 0x5A);              // an int is only its first word

    u8 s[kScriptSlotBytes];
    MakeString(s, &other, u"text");
    KvScriptValue::Reset(s, T::String);
    EXPECT_EQ(LogText(SlotString(s)), "");
    KvScriptValue::Release(s, T::String);
}

TEST_F(ValueTest, ConcatKeepsBothTextsWhenGrowing) {
    u8 s[kScriptSlotBytes];
    MakeString(s, &stack, u"ab");
    // This pointer leads into the very string that Concat will replace, so Concat must read both
    // pieces before it gives up the old text.
    const char16_t* own = KvScriptString::Text(StringOf(s));
    KvScriptString::Concat(s, own, 2, own, 2);                // s = s + s, grows from 4 to 5
    EXPECT_EQ(LogText(SlotString(s)), "abab");
    EXPECT_EQ(StringOf(s)->capacity, 5);
    // Growing may have moved the text, so the pointer is fetched again; the old one must not be
    // used.
    own = KvScriptString::Text(StringOf(s));
    KvScriptString::Concat(s, u"<", 1, own, 4);               // s = "<" + s, grows
    EXPECT_EQ(LogText(SlotString(s)), "<abab");
    KvScriptValue::Release(s, T::String);
}

}  // namespace

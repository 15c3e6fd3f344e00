// Character instances and the manager: creation and initialisation, draw
// order, the frame's order, reap points, attachments, destruction policies
// and the edit-mode step.

#include "characters/KvCharacterFixture.h"

#include "core/KvString.h"
#include "script/runtime/KvScriptTimers.h"

#include <algorithm>
#include <cstring>

namespace kvchar {
namespace {

using kvlevel::BuilderPlacement;
using kvlevel::LevelBuilder;
using Id = KvBuiltinId;
using S = KvCharacterSlot;

// The slot helpers give tests direct access to a character's built-in values, without running a
// script, so a state can be set up or read between two steps of the manager.
class CharacterManagerTest : public CharacterTest {
protected:
    static KvVector Vec(const KvCharacter* c, u32 slot) { return KvCharacter::Vector(c, slot); }
    static i32 Flag(const KvCharacter* c, u32 slot) { return KvCharacter::Int(c, slot); }
    void SetPosition(KvCharacter* c, i32 x, i32 y) {
        KvCharacter::SetVector(c, S::kPosition, KvVector{FixedFromInt(x), FixedFromInt(y)});
    }
    // This asks by pointer whether the character is still in the manager's list, so tests can use
    // it after a reap. Reading a field of a reaped character would touch freed memory.
    bool Alive(const KvCharacter* c) const { return KvCharacterManager::Contains(Manager(), c); }
};

TEST_F(CharacterManagerTest, ANewCharacterIsBehindTheOthersAndGetsTheNextId) {
    AddType(11, CharacterTypeBuilder{});
    StartEmpty({11});
    KvCharacter* a = Spawn(11, 0, 0);
    // The second character takes order 0 and pushes the first one up to 1, while ids just count
    // on: a has id 1 and b has id 2.
    KvCharacter* b = Spawn(11, 0, 0);
    EXPECT_EQ(Manager()->head, b);
    EXPECT_EQ(b->drawOrder, 0);
    EXPECT_EQ(a->drawOrder, 1);
    EXPECT_EQ(a->id, 1u);
    EXPECT_EQ(b->id, 2u);
    // Two chains run in opposite directions: the manager's list has the newest character at its
    // head, while the type's chain starts with the oldest.
    EXPECT_EQ(a->type->firstInstance, a) << "the type's chain is in creation order";
    EXPECT_EQ(a->nextOfType, b);
    KvCharacterManager::PrepareDraw(Manager());
    EXPECT_EQ(Characters(), (std::vector<KvCharacter*>{b, a})) << "b is drawn first, behind a";
    EXPECT_EQ(Spawn(99, 0, 0), nullptr);
    // The comparison covers the whole log since the start, so it also shows that loading the game
    // and spawning the first two characters logged nothing.
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"EROR:Character type 99 is not in the game's character list"}));
}

// The moves only change order numbers; the list is relinked by the sort alone. That is why the
// orders are read in the old list order after a move, and why each new arrangement is checked
// after SortByDrawOrder.
TEST_F(CharacterManagerTest, DrawOrderMovesAndTheStableSort) {
    AddType(11, CharacterTypeBuilder{});
    StartEmpty({11});
    std::vector<KvCharacter*> c;
    for (i32 i = 0; i < 5; ++i) c.push_back(Spawn(11, 0, 0));
    KvCharacterManager::SortByDrawOrder(Manager());
    const std::vector<KvCharacter*> sorted = Characters();     // orders 0..4
    auto orders = [this]() {
        std::vector<i32> out;
        for (KvCharacter* x : Characters()) out.push_back(x->drawOrder);
        return out;
    };
    // To the back: -1, the others shifted up; the sort makes it 0 again.
    KvCharacterManager::MoveBehind(Manager(), sorted[2], nullptr);
    // The orders 0, 1, 3 and 4 of the others each went up by one, and the moved character stands
    // at -1 in its old place in the list.
    EXPECT_EQ(orders(), (std::vector<i32>{1, 2, -1, 4, 5}));
    KvCharacterManager::SortByDrawOrder(Manager());
    EXPECT_EQ(Characters(), (std::vector<KvCharacter*>{sorted[2], sorted[0], sorted[1], sorted[3], sorted[4]}));
    EXPECT_EQ(orders(), (std::vector<i32>{0, 1, 2, 3, 4}));
    // In front of the character at 3: 4, and what was at 4 moves to 5.
    const std::vector<KvCharacter*> now = Characters();
    KvCharacterManager::MoveInFront(Manager(), now[0], now[3]);
    EXPECT_EQ(now[0]->drawOrder, 4);
    EXPECT_EQ(now[4]->drawOrder, 5);
    // The largest order is 5 after the move before, so this one gives 6. The gaps left behind do
    // no harm, because the next sort numbers the list from 0 again.
    KvCharacterManager::MoveInFront(Manager(), now[1], nullptr);
    EXPECT_EQ(now[1]->drawOrder, 6) << "to the front: one more than the largest";
    KvCharacterManager::MoveInFront(Manager(), now[2], now[2]);
    EXPECT_EQ(now[2]->drawOrder, 2) << "in front of itself: nothing";
    // Equal orders keep their list order.
    const std::vector<i32> equal = {2, 1, 1, 0, 1};
    for (size_t i = 0; i < now.size(); ++i) now[i]->drawOrder = equal[i];
    // The moves above did not relink the list, so it still runs now[0] to now[4], with orders 2,
    // 1, 1, 0, 1. The sort puts now[3] first, then the three with order 1 in the sequence 1, 2, 4,
    // and now[0] last.
    KvCharacterManager::SortByDrawOrder(Manager());
    EXPECT_EQ(Characters(), (std::vector<KvCharacter*>{now[3], now[1], now[2], now[4], now[0]}));
}

// The property texts: the placement's last override, else the type's last
// value, else the fallback; an int is 1 unless its text starts with "f".
TEST_F(CharacterManagerTest, PropertiesComeFromThePlacementTheTypeOrTheFallback) {
    // Velocity is given twice to show which value counts. The flag texts each try a different
    // spelling: "0", an empty text and "False" read as true, while "false" and "f" read as false.
    CharacterTypeBuilder t;
    t.values = {{"Visible", "0"},          {"Tangible", "false"}, {"Priority", ""},
                {"Thinking", "False"},     {"Physical", "f"},     {"Velocity", "1.0, 2.0"},
                {"Velocity", "3.5, -4.0"}, {"Anim Speed", "2.5"}, {"Friction", "1.0, 1.0"}};
    AddType(11, t);
    StartGame();
    LevelBuilder level;
    level.layers = {"back", "base"};
    BuilderPlacement p;
    p.typeUid = 11;
    p.x = 40;
    p.y = 30;
    // Flags 3 sets the two lowest bits, which come back as mirror 1 and flip 1 on the placed
    // character.
    p.flags = 3;
    p.layer = 1;
    // The overrides work in both directions against the type: Visible goes from "0", which is
    // true, to false, and Tangible from "false" to "yes", which is true because it doesn't start
    // with "f".
    p.props = {{"Visible", "false"}, {"Friction", "5.0, 0.0"}, {"Friction", "6.0, 0.0"}, {"Tangible", "yes"}};
    level.placements = {p};
    StartLevel(level);
    // This character has no placement, so its values come from the type or the fallback, and it
    // lands on layer 0 although the level's placement uses layer 1.
    KvCharacter* plain = Spawn(11, 3, 4);
    EXPECT_EQ(Flag(plain, S::kVisible), 1) << "\"0\" is true";
    EXPECT_EQ(Flag(plain, S::kTangible), 0);
    EXPECT_EQ(Flag(plain, S::kPriority), 1) << "\"\" is true";
    EXPECT_EQ(Flag(plain, S::kThinking), 1) << "only a lower-case f is false";
    EXPECT_EQ(Flag(plain, S::kPhysical), 0);
    // Half a unit is the fraction 0x80000000, so 3.5 is stored as whole part 3 with that fraction.
    EXPECT_EQ(Vec(plain, S::kVelocity), (KvVector{Fx(3, 0x80000000u), Fx(-4)})) << "the later value wins";
    EXPECT_EQ(KvCharacter::Fixed(plain, S::kAnimSpeed), Fx(2, 0x80000000u));
    // The type gives no text for acceleration or terminal velocity, so these two show the
    // fallbacks, 0 and 999.
    EXPECT_EQ(Vec(plain, S::kAcceleration), (KvVector{Fx(0), Fx(0)}));
    EXPECT_EQ(Vec(plain, S::kTerminalVelocity), (KvVector{Fx(999), Fx(999)}));
    EXPECT_EQ(Vec(plain, S::kPosition), (KvVector{Fx(3), Fx(4)}));
    EXPECT_EQ(Flag(plain, S::kMirror), 0);
    EXPECT_EQ(plain->layer, 0);
    EXPECT_EQ(plain->state, -1);

    KvCharacterInst* placement = &Level()->definition->placements[0];
    KvCharacterManager::SpawnForPlacement(Manager(), placement);
    KvCharacter* placed = placement->spawned;
    ASSERT_NE(placed, nullptr);
    EXPECT_EQ(Flag(placed, S::kVisible), 0) << "the placement's override";
    EXPECT_EQ(Flag(placed, S::kTangible), 1);
    EXPECT_EQ(Vec(placed, S::kFriction), (KvVector{Fx(6), Fx(0)})) << "the last override";
    // The placement doesn't override Velocity, so the type's last value still applies to the
    // placed character.
    EXPECT_EQ(Vec(placed, S::kVelocity), (KvVector{Fx(3, 0x80000000u), Fx(-4)}));
    EXPECT_EQ(Flag(placed, S::kMirror), 1);
    EXPECT_EQ(Flag(placed, S::kFlip), 1);
    EXPECT_EQ(placed->layer, 1);
    EXPECT_EQ(placed->placement, placement);
    // A placed character takes its id from the placement, not from the manager's counter.
    EXPECT_EQ(placed->id, placement->instanceId);
    KvCharacterManager::SpawnForPlacement(Manager(), placement);
    EXPECT_EQ(Characters().size(), 2u) << "a placement with a live character spawns no other";
}

// "EnterState" of a created character runs before CreateCharacter copies
// its creator's mirror, flip, layer and priority; a character created in
// the think pass thinks from the next frame on.
TEST_F(CharacterManagerTest, CreatedCharactersEnterFirstAndThinkFromTheNextFrame) {
    // The script creates a kid only while its property is unassigned, so the parent makes one kid
    // however many frames run. The "after" line prints the kid's mirror and priority once
    // CreateCharacter has returned.
    AddScript(30, ScriptXml("parent", {Var(1, "kid", "character")},
                            {State(1, "s", true, {Event("Think", "if (me.kid == unassigned) {\n"
                                                                 " me.kid = CreateCharacter(\"kid\");\n"
                                                                 " PrintInfo(\"after \" + string(me.kid.mirror) + "
                                                                 "string(me.kid.priority));\n}")})}));
    AddScript(31, ScriptXml("kid", {}, {State(1, "s", true, {Event("EnterState", "PrintInfo(\"enter \" + "
                                                                                 "string(me.mirror) + prevState);"),
                                                             Event("Think", "PrintInfo(\"think\");")})}));
    CharacterTypeBuilder parent;
    parent.name = "parent";
    parent.scriptUid = 30;
    parent.values = {{"Priority", "false"}};
    CharacterTypeBuilder kid;
    kid.name = "kid";
    kid.scriptUid = 31;
    AddType(11, parent);
    AddType(12, kid);
    StartEmpty({11});
    ASSERT_NE(FindCharacterTypeByName(u"kid"), nullptr) << "preloaded from the parent's script";
    // Loading the types and starting the level ran no script event, so the lines taken later come
    // from the frames alone.
    EXPECT_EQ(TakeInfo(), std::vector<std::string>{});
    KvCharacter* p = Spawn(11, 5, 6);
    // Mirror, layer and the type's false priority all differ from a new character's defaults, so
    // each copied value can be told from one that was never copied.
    KvCharacter::SetInt(p, S::kMirror, 7);
    p->layer = 1;
    Frame();
    // "enter 0" shows mirror still 0 and an empty previous state, so the event ran before the
    // copy. "after 10" is mirror 1 followed by priority 0; the creator's 7 arrives as 1. No
    // "think" line appears, as the kid must wait for the next frame.
    EXPECT_EQ(TakeInfo(), (std::vector<std::string>{"enter 0", "after 10"}));
    KvCharacter* k = CharacterProperty(p, u"kid");
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->layer, 1);
    EXPECT_EQ(Vec(k, S::kPosition), (KvVector{Fx(5), Fx(6)}));
    Frame();
    // Only the kid prints here. The parent thinks as well, but its property is assigned now, so it
    // creates nothing.
    EXPECT_EQ(TakeInfo(), (std::vector<std::string>{"think"}));
    EXPECT_TRUE(TakeFatal().empty());
}

// At a reap point the destroyed character gets "ExitState" first; then
// character properties naming it become none, list items stay as none, its
// timers are cleared, and only then is it freed.
TEST_F(CharacterManagerTest, TheReapClearsEveryReferenceToADestroyedCharacter) {
    AddScript(30, ScriptXml("holder", {Var(1, "friend", "character"), Var(2, "pals", "list", "character")},
                            {State(1, "s", true, {})}));
    AddScript(31, ScriptXml("x", {}, {State(1, "s", true, {Event("EnterState", "SetTimer(\"t\", 1.0, 1);"),
                                                           Event("ExitState", "PrintInfo(\"exit [\" + nextState + "
                                                                              "\"]\");")})}));
    CharacterTypeBuilder holder;
    holder.name = "holder";
    holder.scriptUid = 30;
    CharacterTypeBuilder x;
    x.name = "x";
    x.scriptUid = 31;
    AddType(11, holder);
    AddType(12, x);
    AddType(13, CharacterTypeBuilder{});
    StartEmpty({11, 12, 13});
    KvCharacter* X = Spawn(12, 0, 0);
    KvCharacter* Z = Spawn(13, 0, 0);
    KvCharacter* Y = Spawn(11, 0, 0);
    // The references are written straight into the property slots, so the holder needs no script
    // event and nothing but the reap can change them afterwards.
    KvSlot::SetPtr(PropertySlot(Y, u"friend"), X);
    u8* pals = PropertySlot(Y, u"pals");
    for (KvCharacter* item : {X, Z}) {
        u8 slot[8] = {};
        KvSlot::SetPtr(slot, item);
        KvScriptList::AppendValue(pals, slot);
    }
    // No frame has run yet, so finding the timer shows that spawning alone ran "EnterState". The
    // index is kept because the entry can't be found by its character once that is gone.
    const i32 timer = KvTimerPool::Find(&host, X, u"t");
    ASSERT_GE(timer, 0);
    // Setting the flag is all that destruction does at first. The character stays in the list
    // until a reap point of the next frame takes it out.
    X->destroyed = 1;
    Frame();
    EXPECT_EQ(TakeInfo(), (std::vector<std::string>{"exit []"})) << "once, with an empty next state";
    EXPECT_FALSE(Alive(X));
    EXPECT_EQ(CharacterProperty(Y, u"friend"), nullptr);
    const KvScriptList* list = KvSlot::Ptr<KvScriptList>(pals);
    // The count stays 2 and Z stays at index 1: the reap empties the item in place, so indices
    // held by a script still mean the same items.
    ASSERT_EQ(list->count, 2);
    EXPECT_EQ(KvSlot::Ptr<KvCharacter>(KvScriptList::Items(const_cast<KvScriptList*>(list))), nullptr);
    EXPECT_EQ(KvSlot::Ptr<KvCharacter>(KvScriptList::Items(const_cast<KvScriptList*>(list)) + 8), Z);
    const u8* slot = reinterpret_cast<const u8*>(&host.timers[timer]);
    // A cleared timer is zero in every byte, so the number of zero bytes must equal the size of
    // the entry.
    EXPECT_EQ(std::count(slot, slot + sizeof(KvTimer), 0), static_cast<long>(sizeof(KvTimer)));
    EXPECT_EQ(Z->type->firstInstance, Z) << "X left its type's chain";
}

TEST_F(CharacterManagerTest, AttachmentsApplyAtTheNextUpdateAndRefuseCycles) {
    AddType(11, CharacterTypeBuilder{});
    StartEmpty({11});
    KvCharacter* a = Spawn(11, 0, 0);
    KvCharacter* b = Spawn(11, 0, 0);
    KvCharacter* c = Spawn(11, 0, 0);
    BuiltinCall(Id::AttachCharacters, a).Char(a).Char(b).Run();
    EXPECT_EQ(BuiltinCall(Id::GetAttachParent, a).Char(a).Run().ResultCharacter(), b) << "the request, at once";
    EXPECT_EQ(a->attachParent, nullptr);
    // Attaching b to a is refused although a has no parent in force yet. The check therefore
    // follows pending requests; otherwise two requests made in the same frame could close a cycle.
    BuiltinCall(Id::AttachCharacters, a).Char(b).Char(a).Run();
    BuiltinCall(Id::AttachCharacters, a).Char(c).Char(c).Run();
    const std::string refusal =
        "EROR:AttachCharacters: a character cannot be attached to itself or to one of its own children";
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{refusal, refusal}));
    EXPECT_EQ(b->attachRequest, nullptr);
    EXPECT_EQ(c->attachRequest, nullptr);
    Frame();
    EXPECT_EQ(a->attachParent, b);
    EXPECT_EQ(a->attachDepth, 1);
    BuiltinCall(Id::AttachCharacters, a).Char(c).Char(a).Run();
    Frame();
    // c hangs under a, which hangs under b, so the depths are 2, 1 and 0, and the manager's
    // maxDepth follows the deepest.
    EXPECT_EQ(c->attachDepth, 2);
    EXPECT_EQ(Manager()->maxDepth, 2);
    // Only direct children are listed: c, the child of a, is not among the children of b.
    EXPECT_EQ(BuiltinCall(Id::GetAttachChildren, a).Char(b).Run().ResultCharacters(), std::vector<KvCharacter*>{a});
    // The parent goes: its child drops the request at the reap, keeps the
    // depth until the next update and then detaches, its own child moving up.
    b->destroyed = 1;
    Frame();
    EXPECT_EQ(a->attachRequest, nullptr);
    // At this point the parent pointer may only be compared with null, because the character it
    // named has been freed. The next update replaces it before the depths are worked out again.
    EXPECT_NE(a->attachParent, nullptr);
    EXPECT_EQ(a->attachDepth, 1);
    Frame();
    EXPECT_EQ(a->attachParent, nullptr);
    EXPECT_EQ(a->attachDepth, 0);
    EXPECT_EQ(c->attachDepth, 1);
    EXPECT_EQ(Manager()->maxDepth, 1);
}

// A pending request to a character destroyed in the same pass, while
// another parent is in force, is dropped at the reap.
TEST_F(CharacterManagerTest, ARequestNamingADestroyedCharacterIsDroppedAtTheReap) {
    AddType(11, CharacterTypeBuilder{});
    StartEmpty({11});
    KvCharacter* a = Spawn(11, 0, 0);
    KvCharacter* parent = Spawn(11, 0, 0);
    KvCharacter* x = Spawn(11, 0, 0);
    // The request field is written directly, which has the same effect as the built-in once the
    // next update applies it.
    a->attachRequest = parent;
    Frame();
    ASSERT_EQ(a->attachParent, parent);
    BuiltinCall(Id::AttachCharacters, a).Char(a).Char(x).Run();
    x->destroyed = 1;
    // ThinkAll is called alone because it contains a reap but not the step that applies requests.
    // A full frame would run that step as well, and the state between the two could not be seen.
    KvCharacterManager::ThinkAll(Manager());
    EXPECT_FALSE(Alive(x));
    EXPECT_EQ(a->attachRequest, nullptr);
    EXPECT_EQ(a->attachParent, parent);
    Frame();
    // The dropped request is now null, and applying it detaches the character. It doesn't fall
    // back to the parent it had before it asked for x.
    EXPECT_EQ(a->attachParent, nullptr);
}

// Leave Player View: out of every target view with the current animation's
// bounds (a point without bounds); Leave Player Area: the tile under the
// position out of the window (tiles -20..39 by -15..29 at 320 x 240).
TEST_F(CharacterManagerTest, DestructionPoliciesAtTheEdges) {
    CharacterTypeBuilder view;
    view.destructionPolicy = "Leave Player View";
    // The point type is a copy of the first one without bounds, so the two differ only in the box
    // that is tested against the view.
    CharacterTypeBuilder point = view;
    point.animations[0].insts[0].bounds.clear();
    CharacterTypeBuilder area;
    area.destructionPolicy = "Leave Player Area";
    AddType(11, view);
    AddType(12, point);
    AddType(13, area);
    StartEmpty({11, 12, 13});
    // Without bounds the limits are those of the view, 0..319 by 0..239. The cases of type 11 fit
    // a box from 8 left to 8 right of the position and from 16 above down to it: at x 327 its left
    // edge is pixel 319, at 328 it is 320 and outside. For type 13, with tiles of 16 pixels, 639
    // is in tile 39 and 640 in tile 40, while -321 rounds down to tile -21.
    const struct {
        u32 uid;
        i32 x, y;
        bool stays;
    } cases[] = {
        {12, 319, 0, true},  {12, 320, 0, false}, {12, -1, 0, false},  {12, 0, 239, true}, {12, 0, 240, false},
        {11, 327, 16, true}, {11, 328, 16, false}, {11, -8, 16, false}, {11, -7, 16, true}, {11, 0, 255, true},
        {11, 5, 0, false},
        {11, 0, 256, false}, {13, 639, 0, true},  {13, 640, 0, false}, {13, -320, 479, true},
        {13, -321, 0, false}, {13, 0, 480, false},
    };
    for (const auto& c : cases) {
        KvCharacter* ch = Spawn(c.uid, c.x, c.y);
        // Physical is switched off so that the policy is judged at the position given in the case.
        KvCharacter::SetInt(ch, S::kPhysical, 0);
        Frame();
        EXPECT_EQ(Alive(ch), c.stays) << c.uid << " at " << c.x << ", " << c.y;
        // Each case starts with an empty list. The types are loaded again afterwards so that the
        // next Spawn can use them.
        UnloadAllCharacters();
        for (u32 uid : {11u, 12u, 13u}) EnsureCharacterTypeLoaded(uid);
    }
}

// A placed Leave Player View character that leaves the view frees its
// placement to spawn again only when the placement's box is out of view too.
TEST_F(CharacterManagerTest, LeavingTheViewClearsThePlacementsBitsOnlyWithItsBoxOutside) {
    CharacterTypeBuilder view;
    view.destructionPolicy = "Leave Player View";
    AddType(11, view);
    StartGame();
    LevelBuilder level;
    BuilderPlacement inside;
    inside.typeUid = 11;
    inside.x = 100;
    inside.y = 100;
    BuilderPlacement outside = inside;
    outside.x = 1000;
    level.placements = {inside, outside};
    StartLevel(level);
    // Both characters are moved to x 2000, out of the view, while their placements stay at 100 and
    // 1000. The flags are set by hand, as no level update runs here to set them.
    for (i32 i = 0; i < 2; ++i) {
        KvCharacterInst* placement = &Level()->definition->placements[i];
        KvCharacterManager::SpawnForPlacement(Manager(), placement);
        placement->flags |= KvCharacterInst::kInView | KvCharacterInst::kDeferred;
        SetPosition(placement->spawned, 2000, 0);
        KvCharacter::SetInt(placement->spawned, S::kPhysical, 0);
    }
    Frame();
    EXPECT_TRUE(Characters().empty());
    // Mask 24 tests bits 8 and 16. Both remain for the placement at 100, whose box lies in the
    // view, and both are cleared for the one at 1000. Keeping them stops a character from coming
    // back at a place the player is looking at.
    EXPECT_EQ(Level()->definition->placements[0].flags & 24u, 24u);
    EXPECT_EQ(Level()->definition->placements[1].flags & 24u, 0u);
    // The link to the character is cleared in either case, even where the bits are kept; otherwise
    // the placement would point to freed memory.
    EXPECT_EQ(Level()->definition->placements[0].spawned, nullptr);
}

// The placement spawned its next character before the reap of the last:
// the reap leaves the new one in place.
TEST_F(CharacterManagerTest, TheReapKeepsAPlacementsNewerCharacter) {
    AddType(11, CharacterTypeBuilder{});
    StartGame();
    LevelBuilder level;
    BuilderPlacement p;
    p.typeUid = 11;
    level.placements = {p};
    StartLevel(level);
    KvCharacterInst* placement = &Level()->definition->placements[0];
    KvCharacterManager::SpawnForPlacement(Manager(), placement);
    KvCharacter* first = placement->spawned;
    first->destroyed = 1;
    // A character marked destroyed no longer counts as the placement's live one, so a second is
    // spawned while the first is still in the list. Since the first isn't freed yet, the two
    // addresses must differ.
    KvCharacterManager::SpawnForPlacement(Manager(), placement);
    KvCharacter* second = placement->spawned;
    ASSERT_NE(second, first);
    // The reap is called directly, so no other step of a frame can touch the placement. It may
    // clear the placement's link only while that still names the character being freed; here it
    // already names the second.
    KvCharacterManager::ReapDestroyed(Manager());
    EXPECT_EQ(placement->spawned, second);
    EXPECT_EQ(Characters(), std::vector<KvCharacter*>{second});
}

// In edit mode only the first thinking "viewporter" thinks; nothing moves
// or animates, but what it destroys is reaped.
TEST_F(CharacterManagerTest, TheEditModeStepRunsOneViewporter) {
    // The viewporter at x 2 destroys a pelbo and the one at x 1 doesn't, so the log and the
    // missing character together show which of the two ran.
    AddScript(30, ScriptXml("vp", {}, {State(1, "s", true, {Event("Think", "PrintInfo(\"vp \" + "
                                                                           "string(me.position.x));\n"
                                                                           "if (me.position.x == 2.0) {\n"
                                                                           " DestroyCharacter(FindCharacters("
                                                                           "\"pelbo\", 1)[0]);\n}")})}));
    AddScript(31, ScriptXml("pelbo", {}, {State(1, "s", true, {Event("Think", "PrintInfo(\"pelbo\");")})}));
    CharacterTypeBuilder vp;
    vp.name = "viewporter";
    vp.scriptUid = 30;
    CharacterTypeBuilder pelbo;
    pelbo.name = "pelbo";
    pelbo.scriptUid = 31;
    // At 64 px/s a play-mode frame of 1/64 s would move the pelbo to x 1, and its two cell
    // instances give the animation something to step through. Position 0 and clock 0 afterwards
    // therefore show that both steps were left out.
    pelbo.values = {{"Velocity", "64.0, 0.0"}};
    pelbo.animations[0].insts = {CellInstSpec{"c", 1}, CellInstSpec{"c", 1}};
    AddType(11, vp);
    AddType(12, pelbo);
    StartEmpty({11, 12});
    KvCharacter* first = Spawn(12, 0, 0);
    KvCharacter* second = Spawn(12, 0, 0);
    KvCharacter* vp1 = Spawn(11, 1, 0);
    // The last one spawned is at the head of the list, so vp2 is the first viewporter found and
    // prints its x of 2.
    KvCharacter* vp2 = Spawn(11, 2, 0);
    KvCharacterManager::Update(Manager(), kDt64, u"viewporter");
    EXPECT_EQ(TakeInfo(), std::vector<std::string>{"vp 2.000000000"});
    // FindCharacters lists the older pelbo first, so item 0 is the one spawned first.
    EXPECT_FALSE(Alive(first)) << "destroyed by the viewporter and reaped";
    ASSERT_TRUE(Alive(second));
    EXPECT_EQ(Vec(second, S::kPosition), (KvVector{Fx(0), Fx(0)}));
    EXPECT_EQ(second->animClock, kFixedZero);
    // A viewporter that isn't thinking is passed over and the next in the list gets the turn, so
    // vp1 prints its x of 1.
    KvCharacter::SetInt(vp2, S::kThinking, 0);
    KvCharacterManager::Update(Manager(), kDt64, u"viewporter");
    EXPECT_EQ(TakeInfo(), std::vector<std::string>{"vp 1.000000000"});
    EXPECT_TRUE(Alive(vp1));
}

// A level change frees the characters without "ExitState"; the zeroed
// manager issues ids from 1 again.
TEST_F(CharacterManagerTest, UnloadingRunsNoExitStateAndIdsRestart) {
    AddScript(30, ScriptXml("x", {}, {State(1, "s", true, {Event("ExitState", "PrintInfo(\"exit\");")})}));
    CharacterTypeBuilder x;
    x.scriptUid = 30;
    AddType(11, x);
    StartEmpty({11});
    Spawn(11, 0, 0);
    // One character is alive and one is already waiting for its reap, so the silence of
    // "ExitState" is checked for both.
    Spawn(11, 0, 0)->destroyed = 1;
    const u32 before = KvHeap::BytesInUse(&pool, KvAllocTag::Characters);
    // The count has to be above zero here, or the zero after unloading would prove nothing.
    EXPECT_GT(before, 0u);
    UnloadAllCharacters();
    EXPECT_TRUE(TakeInfo().empty());
    EXPECT_EQ(Manager()->head, nullptr);
    EXPECT_EQ(KvHeap::BytesInUse(&pool, KvAllocTag::Characters), 0u);
    // The manager is zeroed only after its characters are freed, because this also wipes the head
    // of their list. The id counter goes back with it, so the next character gets id 1.
    std::memset(Manager(), 0, sizeof(KvCharacterManager));
    EnsureCharacterTypeLoaded(11);
    EXPECT_EQ(Spawn(11, 0, 0)->id, 1u);
}

// Types without cells or animations, and a cell instance naming a cell the
// type does not have, live through every step of the frame: they have no
// current cell, so they draw nothing, meet nothing and have no box.
TEST_F(CharacterManagerTest, TypesWithoutCellsOrAnimationsRunEveryStep) {
    // The two types reach the same lack of a cell in different ways: "empty" has no animation at
    // all, while "lost" has a cell instance whose name matches no cell of the type.
    CharacterTypeBuilder empty;
    empty.name = "empty";
    empty.cells = {};
    empty.animations = {};
    empty.destructionPolicy = "Leave Player View";
    CharacterTypeBuilder lost;
    lost.name = "lost";
    lost.animations[0].insts[0].cell = "nowhere";
    lost.destructionPolicy = "Leave Player View";
    AddType(11, empty);
    AddType(12, lost);
    StartEmpty({11, 12});
    // Messages from loading these types are dropped here, so the last check sees only what the
    // steps below log.
    TakeLog();
    std::vector<KvCharacter*> made;
    for (u32 uid : {11u, 12u}) {
        KvCharacter* c = Spawn(uid, 10, 10);
        KvCharacter::SetVector(c, S::kVelocity, {FixedFromInt(64), FixedFromInt(64)});
        made.push_back(c);
    }
    Frame();
    for (KvCharacter* c : made) {
        EXPECT_TRUE(Alive(c)) << "the fallback box 0..1 is in view";
        // Movement needs no cell: 64 px/s for 1/64 s is one pixel, from 10 to 11.
        EXPECT_EQ(Vec(c, S::kPosition).x, FixedFromInt(11));
        // Only "empty" lacks a current instance. "lost" has one, but no cell behind it, so code
        // that gets an instance must still expect the cell to be absent.
        EXPECT_EQ(KvCharacter::CurrentCellInst(c) == nullptr, c == made[0]);
        KvPixelBox box;
        EXPECT_FALSE(KvCharacter::GetCellChunkBounds(c, &box));
    }
    ClearDrawTrace();
    KvCharacterManager::PrepareDraw(Manager());
    KvCharacterManager::DrawLayer(Manager(), 0, 1);
    EXPECT_TRUE(DrawTraceWithPrefix("DrawSprite").empty());
    BuiltinCall find(Id::FindCharactersEx, made[0]);
    // The area from -100 to 100 contains the character at (11, 11), so an empty result comes from
    // the lack of a cell instance and not from the distance.
    find.Str("empty").Int(-1).Box({FixedFromInt(-100), FixedFromInt(-100), FixedFromInt(100), FixedFromInt(100)})
        .Str("")
        .Run();
    EXPECT_TRUE(find.ResultCharacters().empty()) << "without a cell instance no bound meets an area";
    BuiltinCall(Id::PlayAnimation, made[0]).Str("a").Char(made[0]).Run();
    BuiltinCall(Id::SetAnimationFrame, made[1]).Int(0).Char(made[1]).Run();
    // Playing an unknown animation warns once, while setting frame 0 on the type with the unknown
    // cell logs nothing.
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"WARN:Unknown animation: 'a'"}));
}

}
}

// The character built-ins as the virtual machine calls them: none
// arguments, finding characters by name, area, layer and distance,
// creating characters, other characters' script properties, the collision
// tags in an area, and the editor's helpers for the player character.

#include "characters/KvCharacterFixture.h"

namespace kvchar {
namespace {

using Id = KvBuiltinId;
using S = KvCharacterSlot;

// One variable of each type that the property tests read or write, plus a list of characters that
// they must fail to reach. The EnterState handler prints me.mirror at the moment it runs, so the
// info log shows whether the mirror value was set before or after the state was entered.
const std::string kPropsScript =
    ScriptXml("props",
              {Var(1, "count", "int", "", "7"), Var(2, "speed", "float", "", "1.5"), Var(3, "label", "string", "", "x"),
               Var(4, "friend", "character"), Var(5, "aim", "vector", "", "1.0, 2.0"),
               Var(6, "crowd", "list", "character")},
              {State(1, "s", true, {Event("EnterState", "PrintInfo(\"enter \" + string(me.mirror));")})});

// StartThree gives the tests types with known names and tags. They set character fields such as
// layer and destroyed directly, so those changes take effect without a frame running in between.
class CharacterBuiltinsTest : public CharacterTest {
protected:
    // Types 11 "a", 12 "b" (one 16 x 16 bound from (-8, -16)) and 13
    // "unplaced", which no placement loads.
    void StartThree() {
        CharacterTypeBuilder a;
        a.name = "a";
        a.TagAllBounds({"ta"});
        CharacterTypeBuilder b;
        b.name = "b";
        // The same tag twice on one bound lets the collision tag test see whether duplicates are
        // kept.
        b.TagAllBounds({"tb", "tb"});
        CharacterTypeBuilder unplaced;
        unplaced.name = "unplaced";
        AddType(11, a);
        AddType(12, b);
        AddType(13, unplaced);
        StartEmpty({11, 12});
    }
};

// A character argument that is none: the general error and the neutral
// result; GetFlippedVector gives its vector back.
TEST_F(CharacterBuiltinsTest, ANoneCharacterIsReportedAndGivesTheNeutralResult) {
    StartThree();
    KvCharacter* me = Spawn(11, 0, 0);
    // Drops whatever the start and the spawn logged. The comparisons below are against the whole
    // log, so a leftover message would make them fail.
    TakeLog();
    BuiltinCall name(Id::GetCurrentAnimationName, me);
    EXPECT_EQ(name.Char(nullptr).Run().ResultString(), "");
    BuiltinCall tint(Id::GetTintAmount, me);
    EXPECT_EQ(tint.Char(nullptr).Run().ResultFloat(), Fx(0));
    BuiltinCall parent(Id::GetAttachParent, me);
    EXPECT_EQ(parent.Char(nullptr).Run().ResultCharacter(), nullptr);
    BuiltinCall flipped(Id::GetFlippedVector, me);
    EXPECT_EQ(flipped.Vec({Fx(3), Fx(-4)}).Char(nullptr).Run().ResultVector(), (KvVector{Fx(3), Fx(-4)}));
    BuiltinCall(Id::DestroyCharacter, me).Char(nullptr).Run();
    // Only the second character is none here, so one valid argument is not enough for the
    // attachment to go ahead. The last check of the test confirms that me received no attach
    // request.
    BuiltinCall(Id::AttachCharacters, me).Char(me).Char(nullptr).Run();
    // One message for each of the six calls so far: name, tint, parent, flipped, destroy and
    // attach. The property built-in that follows words its error differently and is therefore
    // checked on its own.
    EXPECT_EQ(TakeLog(), std::vector<std::string>(6, "EROR:unassigned character reference"));
    BuiltinCall has(Id::CharHasPropI, me);
    EXPECT_EQ(has.Str("count").Char(nullptr).Run().ResultInt(), 0);
    EXPECT_EQ(TakeLog(), std::vector<std::string>{"EROR:Passed unassigned character to CharHasProp"});
    EXPECT_EQ(me->attachRequest, nullptr);
}

// Mirror negates x and flip negates y, independently of each other: (3, -4) becomes (-3, -4) with
// mirror alone, (3, 4) with flip alone and (-3, 4) with both. The flip value 7 shows that a value
// other than 1 switches the negation on too.
TEST_F(CharacterBuiltinsTest, GetFlippedVectorNegatesByMirrorAndFlip) {
    StartThree();
    KvCharacter* c = Spawn(11, 0, 0);
    const struct {
        i32 mirror, flip;
        KvVector expected;
    } cases[] = {{0, 0, {Fx(3), Fx(-4)}}, {1, 0, {Fx(-3), Fx(-4)}}, {0, 7, {Fx(3), Fx(4)}}, {1, 1, {Fx(-3), Fx(4)}}};
    for (const auto& k : cases) {
        KvCharacter::SetInt(c, S::kMirror, k.mirror);
        KvCharacter::SetInt(c, S::kFlip, k.flip);
        BuiltinCall call(Id::GetFlippedVector, c);
        EXPECT_EQ(call.Vec({Fx(3), Fx(-4)}).Char(c).Run().ResultVector(), k.expected) << k.mirror << k.flip;
    }
}

// FindCharacters: by type in creation order, or every character in list
// order; the caller's layer; destroyed characters skipped; a count.
TEST_F(CharacterBuiltinsTest, FindCharactersByNameCountAndLayer) {
    StartThree();
    KvCharacter* a1 = Spawn(11, 0, 0);
    KvCharacter* b1 = Spawn(12, 0, 0);
    KvCharacter* a2 = Spawn(11, 0, 0);
    KvCharacter* a3 = Spawn(11, 0, 0);
    KvCharacter* elsewhere = Spawn(11, 0, 0);
    // Two ways to be left out of the search: this one is on another layer than the caller a1, and
    // a3 is flagged as destroyed. No frame runs after the flag is set, so a3 has not been reaped
    // and the search itself must skip it.
    elsewhere->layer = 1;
    a3->destroyed = 1;
    // The two placed characters of the level's start come first in creation order.
    std::vector<KvCharacter*> placedA;
    // Follows the type's own chain from its oldest instance and stops at a1, so it collects just
    // the characters made before this test spawned its own. The loop has no null check and relies
    // on a1 being in that chain.
    for (KvCharacter* c = FindCharacterTypeByName(u"a")->firstInstance; c != a1; c = c->nextOfType) placedA.push_back(c);
    auto find = [&](const std::string& name, i32 count) {
        BuiltinCall call(Id::FindCharacters, a1);
        return call.Str(name).Int(count).Run().ResultCharacters();
    };
    std::vector<KvCharacter*> every = placedA;
    every.insert(every.end(), {a1, a2});
    EXPECT_EQ(find("a", -1), every) << "creation order, this layer, live";
    // A count of -1 sets no limit, 1 stops after the first match and 0 gives an empty list, so
    // zero must not be treated as unlimited.
    EXPECT_EQ(find("a", 1).size(), 1u);
    EXPECT_EQ(find("a", 0).size(), 0u);
    std::vector<KvCharacter*> listed;
    for (KvCharacter* c : Characters()) {
        if (c->layer == 0 && c->destroyed == 0) listed.push_back(c);
    }
    EXPECT_EQ(find("", -1), listed) << "every character of the layer in list order";
    // b1 is of another type than the characters found above, so its presence shows that this
    // result is not limited to one type.
    EXPECT_NE(std::find(listed.begin(), listed.end(), b1), listed.end());
    TakeLog();
    EXPECT_EQ(find("nobody", -1).size(), 0u);
    EXPECT_EQ(find("unplaced", -1).size(), 0u);
    EXPECT_EQ(TakeLog(), std::vector<std::string>{"WARN:'nobody' is not a known character"})
        << "a type that is not loaded gives nothing, silently";
    // An unknown layer name gives an empty result and a warning. There is no fallback to the
    // caller's layer, where a1 and a2 lie within the area and would have been found.
    BuiltinCall other(Id::FindCharactersEx, a1);
    other.Str("a").Int(-1).Box({Fx(-100), Fx(-100), Fx(100), Fx(100)}).Str("nope").Run();
    EXPECT_EQ(other.ResultCharacters().size(), 0u);
    EXPECT_EQ(TakeLog(), std::vector<std::string>{"WARN:Unknown layer: 'nope'"});
    // The caller is on layer 0, yet only the character on layer 1 is returned: a named layer
    // replaces the caller's layer and is not added to it.
    BuiltinCall layered(Id::FindCharactersEx, a1);
    EXPECT_EQ(layered.Str("a").Int(-1).Box({Fx(-100), Fx(-100), Fx(100), Fx(100)}).Str("base").Run().ResultCharacters(),
              std::vector<KvCharacter*>{elsewhere});
}

// The bound of a character at (50, 50) covers 42..58 by 34..50; the area's
// top edge counts as inside, its left edge does not.
TEST_F(CharacterBuiltinsTest, FindCharactersExMeetsAreasByTheirEdges) {
    StartThree();
    KvCharacter* me = Spawn(12, 0, 0);
    me->layer = 1;
    KvCharacter* c = Spawn(12, 50, 50);
    c->layer = 1;
    // Boxes are given as left, top, right, bottom. Each edge case moves the area until it just
    // touches one side of 42..58 by 34..50, so a change from a strict to a loose comparison on
    // that side flips exactly that row. The last row starts at the largest fraction below 58, the
    // least possible overlap in x.
    const struct {
        const char* what;
        KvBox area;
        bool found;
    } cases[] = {
        {"inside", {Fx(45), Fx(40), Fx(46), Fx(41)}, true},
        {"area top = box bottom", {Fx(45), Fx(50), Fx(46), Fx(60)}, true},
        {"area bottom = box top", {Fx(45), Fx(20), Fx(46), Fx(34)}, false},
        {"area left = box right", {Fx(58), Fx(40), Fx(70), Fx(41)}, false},
        {"area right = box left", {Fx(30), Fx(40), Fx(42), Fx(41)}, false},
        {"a fraction past the left edge", {Fx(57, 0xFFFFFFFFu), Fx(40), Fx(70), Fx(41)}, true},
    };
    for (const auto& k : cases) {
        BuiltinCall call(Id::FindCharactersEx, me);
        // The caller has the same type and layer as c, so the test looks for c in the result and
        // does not compare the whole list. The caller's own bound, -8..8 by -16..0, lies outside
        // all of the areas.
        const std::vector<KvCharacter*> found = call.Str("b").Int(-1).Box(k.area).Str("base").Run().ResultCharacters();
        EXPECT_EQ(std::find(found.begin(), found.end(), c) != found.end(), k.found) << k.what;
    }
}

// Keys in hundredths of a pixel: nearest first, equal distances in
// candidate order, and a count that stops inside a group of equals.
TEST_F(CharacterBuiltinsTest, FindClosestSortsByDistance) {
    StartThree();
    KvCharacter* me = Spawn(12, 0, 0);
    // Clears layer 1 of everyone but the caller, so the searches there meet only the characters
    // spawned below. The caller is of type b and never matches the name "a".
    for (KvCharacter* c : Characters()) c->layer = c == me ? 1 : 0;
    KvCharacter* far = Spawn(11, 30, 40);       // 50
    KvCharacter* e1 = Spawn(11, 0, 10);         // 10
    KvCharacter* e2 = Spawn(11, -10, 0);        // 10
    KvCharacter* e3 = Spawn(11, 6, 8);          // 10
    KvCharacter* near = Spawn(11, 3, 4);        // 5
    for (KvCharacter* c : {far, e1, e2, e3, near}) c->layer = 1;
    auto closest = [&](i32 count) {
        BuiltinCall call(Id::FindClosestCharacters, me);
        return call.Str("a").Int(count).Run().ResultCharacters();
    };
    EXPECT_EQ(closest(-1), (std::vector<KvCharacter*>{near, e1, e2, e3, far}));
    // Three characters are 10 pixels away and the count leaves room for two of them. The earlier
    // ones, e1 and e2, are kept and e3 is dropped, so a sort that does not keep the order of
    // equals would break this.
    EXPECT_EQ(closest(3), (std::vector<KvCharacter*>{near, e1, e2}));
    // 60000 pixels away squares past the number type; it stays the farthest.
    KvCharacter* distant = Spawn(11, 60000, 0);
    // 60000 squared is 3,600,000,000, more than the 2,147,483,647 that a signed 32-bit whole part
    // can hold. A key that wrapped to a negative number would put this character first instead of
    // last.
    distant->layer = 1;
    EXPECT_EQ(closest(-1), (std::vector<KvCharacter*>{near, e1, e2, e3, far, distant}));
    distant->destroyed = 1;
    // This variant measures from the given point and not from the caller. From (30, 41), far is 1
    // pixel away and e3 at (6, 8) is 24 and 33 off, the root of 1665. The next one, e1, is about
    // 43.1 away and falls outside the count of 2.
    BuiltinCall ex(Id::FindClosestCharactersEx, me);
    EXPECT_EQ(ex.Str("a").Int(2).Vec({Fx(30), Fx(41)}).Str("base").Run().ResultCharacters(),
              (std::vector<KvCharacter*>{far, e3})) << "1 and 40.8 pixels away";
}

TEST_F(CharacterBuiltinsTest, CreateCharacterCopiesTheCreatorAfterItsFirstEnterState) {
    AddScript(30, kPropsScript);
    CharacterTypeBuilder t;
    t.name = "made";
    t.scriptUid = 30;
    AddType(11, t);
    // Type 12 is added but not passed to StartEmpty, so it exists without being loaded. It keeps
    // the builder's default name, "thing", which is asked for below to get the "not loaded" error
    // and not "does not exist".
    AddType(12, CharacterTypeBuilder{});
    StartEmpty({11});
    KvCharacter* parent = Spawn(11, 12, 34);
    KvCharacter::SetInt(parent, S::kMirror, 5);
    KvCharacter::SetInt(parent, S::kPriority, 0);
    parent->layer = 1;
    // Drops the lines that earlier EnterState handlers printed, so the next reading holds only
    // that of the created character.
    TakeInfo();
    BuiltinCall create(Id::CreateCharacter, parent);
    KvCharacter* c = create.Str("made").Run().ResultCharacter();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(TakeInfo(), std::vector<std::string>{"enter 0"}) << "EnterState ran before the copy";
    // The parent's mirror is 5 but the copy holds 1: what is passed on is whether the parent is
    // mirrored, not the number itself.
    EXPECT_EQ(KvCharacter::Int(c, S::kMirror), 1);
    EXPECT_EQ(KvCharacter::Int(c, S::kPriority), 0);
    EXPECT_EQ(c->layer, 1);
    EXPECT_EQ(KvCharacter::GetPosition(c), (KvVector{Fx(12), Fx(34)}));
    EXPECT_EQ(Characters().front(), c) << "pushed at the head";
    TakeLog();
    BuiltinCall unloaded(Id::CreateCharacter, parent);
    EXPECT_EQ(unloaded.Str("thing").Run().ResultCharacter(), nullptr);
    BuiltinCall unknown(Id::CreateCharacter, parent);
    EXPECT_EQ(unknown.Str("ghost").Run().ResultCharacter(), nullptr);
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"EROR:CreateCharacter: Character 'thing' is not loaded",
                                                   "EROR:CreateCharacter: Character 'ghost' does not exist"}));
}

// Properties by exact name and exactly the built-in's type; lists and the
// built-in properties are out of reach.
TEST_F(CharacterBuiltinsTest, ScriptPropertiesOfOtherCharacters) {
    AddScript(30, kPropsScript);
    CharacterTypeBuilder t;
    t.scriptUid = 30;
    AddType(11, t);
    StartEmpty({11});
    KvCharacter* me = Spawn(11, 0, 0);
    KvCharacter* c = Spawn(11, 0, 0);
    TakeLog();
    // One row succeeds and each of the others breaks one rule: "speed" exists but is a float,
    // "Count" differs only in case, and "visible" is not a variable of the script.
    const struct {
        Id id;
        std::string name;
        i32 found;
    } has[] = {{Id::CharHasPropI, "count", 1}, {Id::CharHasPropI, "speed", 0}, {Id::CharHasPropI, "Count", 0},
               {Id::CharHasPropI, "visible", 0}};
    for (const auto& k : has) {
        BuiltinCall call(k.id, me);
        EXPECT_EQ(call.Str(k.name).Char(c).Run().ResultInt(), k.found) << k.name;
    }
    BuiltinCall getI(Id::CharGetPropI, me);
    EXPECT_EQ(getI.Str("count").Char(c).Run().ResultInt(), 7);
    BuiltinCall getF(Id::CharGetPropF, me);
    // The second argument of Fx is the fraction in units of 1/2^32, so 0x80000000 is one half and
    // the value is the script's default of 1.5.
    EXPECT_EQ(getF.Str("speed").Char(c).Run().ResultFloat(), Fx(1, 0x80000000u));
    BuiltinCall getS(Id::CharGetPropS, me);
    EXPECT_EQ(getS.Str("label").Char(c).Run().ResultString(), "x");
    BuiltinCall missing(Id::CharGetPropF, me);
    EXPECT_EQ(missing.Str("count").Char(c).Run().ResultFloat(), Fx(0)) << "an int is not a float";

    // The setters return 1 when they wrote and 0 when no property matched both name and type. A
    // mismatch must leave the old value alone, so the float is read back afterwards.
    BuiltinCall wrongType(Id::CharSetPropI, me);
    EXPECT_EQ(wrongType.Str("speed").Int(3).Char(c).Run().ResultInt(), 0);
    EXPECT_EQ(FloatProperty(c, u"speed"), Fx(1, 0x80000000u)) << "unchanged";
    BuiltinCall setF(Id::CharSetPropF, me);
    EXPECT_EQ(setF.Str("speed").Float(Fx(-2)).Char(c).Run().ResultInt(), 1);
    EXPECT_EQ(FloatProperty(c, u"speed"), Fx(-2));
    BuiltinCall setS(Id::CharSetPropS, me);
    EXPECT_EQ(setS.Str("label").Str("longer text").Char(c).Run().ResultInt(), 1);
    BuiltinCall readS(Id::CharGetPropS, me);
    EXPECT_EQ(readS.Str("label").Char(c).Run().ResultString(), "longer text");
    BuiltinCall setC(Id::CharSetPropC, me);
    // The first character is the value and the last one is the target. Swapping them would write c
    // into the friend property of me, and the check on c would fail.
    EXPECT_EQ(setC.Str("friend").Char(me).Char(c).Run().ResultInt(), 1);
    EXPECT_EQ(CharacterProperty(c, u"friend"), me);
    BuiltinCall getC(Id::CharGetPropC, me);
    EXPECT_EQ(getC.Str("friend").Char(c).Run().ResultCharacter(), me);
    BuiltinCall setV(Id::CharSetPropV, me);
    EXPECT_EQ(setV.Str("aim").Vec({Fx(5), Fx(6)}).Char(c).Run().ResultInt(), 1);
    EXPECT_EQ(KvSlot::Vector(PropertySlot(c, u"aim")), (KvVector{Fx(5), Fx(6)}));
    BuiltinCall list(Id::CharSetPropC, me);
    // The elements of "crowd" are characters, but the property itself is a list, so the character
    // setter does not match it.
    EXPECT_EQ(list.Str("crowd").Char(me).Char(c).Run().ResultInt(), 0) << "lists are never found";
    EXPECT_EQ(TakeLog(), std::vector<std::string>{}) << "no messages for properties not found";
}

// Every character's bounds that overlap the area strictly, destroyed and
// intangible ones too, with duplicate tags kept.
TEST_F(CharacterBuiltinsTest, CollisionTagsOfTheCharactersInAnArea) {
    StartThree();
    // Flagging and then running a frame removes the placed characters, so only the two spawned
    // below can contribute tags.
    for (KvCharacter* c : Characters()) c->destroyed = 1;
    Frame();
    KvCharacter* a = Spawn(11, 50, 50);         // 42..58 by 34..50
    KvCharacter* b = Spawn(12, 100, 50);        // 92..108 by 34..50
    KvCharacter::SetInt(b, S::kTangible, 0);
    // Set after the last frame, so a stays in the character list and its tag must still be
    // reported.
    a->destroyed = 1;
    auto tags = [&](KvBox area) {
        BuiltinCall call(Id::GetCharacterCollisionTags, a);
        return call.Box(area).Run().ResultStrings();
    };
    // The tags of b come first although a was spawned earlier: the result follows the character
    // list, where the newer character stands ahead.
    EXPECT_EQ(tags({Fx(0), Fx(0), Fx(200), Fx(200)}), (std::vector<std::string>{"tb", "tb", "ta"}));
    EXPECT_EQ(tags({Fx(58), Fx(0), Fx(92), Fx(200)}), std::vector<std::string>{}) << "touching edges";
    EXPECT_EQ(tags({Fx(30), Fx(0), Fx(42, 0x80000000u), Fx(200)}), std::vector<std::string>{})
        << "the area is taken in whole pixels: its right edge 42.5 is 42";
    EXPECT_EQ(tags({Fx(57), Fx(49), Fx(60), Fx(200)}), std::vector<std::string>{"ta"});
}

TEST_F(CharacterBuiltinsTest, DestroyAndDrawOrderBuiltins) {
    StartThree();
    for (KvCharacter* c : Characters()) c->destroyed = 1;
    Frame();
    KvCharacter* a = Spawn(11, 0, 0);
    KvCharacter* b = Spawn(11, 0, 0);
    KvCharacter* c = Spawn(11, 0, 0);           // orders: a 2, b 1, c 0
    // Trace of the orders as a, b, c: 2, 1, 0 at first; c to the front gives 2, 1, 3. Moving c
    // behind b gives it b's order 1 and pushes the others up, so 3, 2, 1. After a goes to the back
    // they are -1, 3, 2, and c in front of b ends at 4.
    BuiltinCall(Id::MoveToFront, a).Char(c).Run();
    EXPECT_EQ(c->drawOrder, 3);
    BuiltinCall(Id::MoveBehind, a).Char(c).Char(b).Run();
    EXPECT_EQ(c->drawOrder, 1);
    EXPECT_EQ(b->drawOrder, 2);
    EXPECT_EQ(a->drawOrder, 3);
    BuiltinCall(Id::MoveToBack, a).Char(a).Run();
    EXPECT_EQ(a->drawOrder, -1);
    EXPECT_EQ(b->drawOrder, 3) << "every order from -1 up moved one further";
    EXPECT_EQ(c->drawOrder, 2);
    BuiltinCall(Id::MoveInFront, a).Char(c).Char(b).Run();
    EXPECT_EQ(c->drawOrder, 4);
    BuiltinCall(Id::DestroyCharacter, a).Char(b).Run();
    EXPECT_EQ(b->destroyed, 1u);
    EXPECT_TRUE(KvCharacterManager::Contains(Manager(), b)) << "until the next reap point";
    Frame();
    EXPECT_FALSE(KvCharacterManager::Contains(Manager(), b));
    BuiltinCall name(Id::CharacterName, a);
    EXPECT_EQ(name.Char(c).Run().ResultString(), "a");
}

// The editor finds the first "pelbo" whose current cell has a bound and
// whose chunk rectangle holds the point.
TEST_F(CharacterBuiltinsTest, TheEditorFindsAndMovesThePlayerCharacter) {
    CharacterTypeBuilder pelbo;
    pelbo.name = "pelbo";
    CharacterTypeBuilder other;
    AddType(11, pelbo);
    AddType(12, other);
    StartEmpty({11, 12});
    for (KvCharacter* c : Characters()) c->destroyed = 1;
    Frame();
    // A character of another type whose picture covers the point (100, 90) of the last case. That
    // point must still miss, since only a "pelbo" counts.
    Spawn(12, 100, 100);
    KvCharacter* p = Spawn(11, 40, 60);         // chunk 32..48 by 44..60
    i32 x = 0;
    i32 y = 0;
    // The left and top edges belong to the rectangle, the right and bottom edges do not: x 47 hits
    // and 48 misses, y 59 hits and 60 misses. The character's own position (40, 60) lies on the
    // bottom edge and is therefore not a hit.
    const struct {
        i32 x, y;
        bool found;
    } cases[] = {{32, 44, true}, {47, 59, true}, {48, 50, false}, {40, 60, false}, {100, 90, false}};
    for (const auto& k : cases) {
        EXPECT_EQ(FindPlayerCharacterAtPoint(k.x, k.y, &x, &y), k.found) << k.x << ", " << k.y;
    }
    EXPECT_TRUE(FindPlayerCharacterAtPoint(40, 50, &x, &y));
    // What comes back is the character's position, (40, 60), and not the point (40, 50) that was
    // asked about.
    EXPECT_EQ(x, 40);
    EXPECT_EQ(y, 60);
    // Gives the position a small fraction first, so the check shows that setting whole pixels also
    // clears the fractions and does not only replace the whole parts.
    KvCharacter::SetVector(p, S::kPosition, {Fx(1, 5), Fx(2, 5)});
    SetPlayerCharacterPosition(70, 80);
    EXPECT_EQ(KvCharacter::GetPosition(p), (KvVector{Fx(70), Fx(80)}));
}

}
}

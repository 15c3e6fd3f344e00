// Motion and collision: the per-axis integration in exact fixed point, the
// carry of attached characters, and the sweeps against characters, tiles
// and the mouse, observed through compiled collision handlers.

#include "characters/KvCharacterFixture.h"

namespace kvchar {
namespace {

using kvlevel::LevelBuilder;
using Id = KvBuiltinId;
using S = KvCharacterSlot;

// Every handler prints who it runs for, the direction, myBox.left, the safe
// position and initialCollision; "snap" takes the safe position, "stop"
// ends the motion.
const std::string kPrint =
    "PrintInfo(me.who + \" \" + info.direction + \" \" + string(int(info.myBox.left)) + \" \" + "
    "string(info.safePosition.x) + \" \" + string(info.safePosition.y) + \" \" + string(info.initialCollision));\n"
    "if (me.snap == 1) {\n me.position = info.safePosition;\n}\n"
    "if (me.stop == 1) {\n me.physical = 0;\n}";

// The script ids matter to the tests: AddBodies fills property 1 ("who") per type, while "snap"
// and "stop" stay 0 unless a test writes them on the spawned character. Both handlers share one
// body, so the log doesn't say whether a character or a tile was met; the direction and positions
// have to tell.
const std::string kBodyScript = ScriptXml(
    "body", {Var(1, "who", "string", "", "?"), Var(2, "snap", "int", "", "0"), Var(3, "stop", "int", "", "0")},
    {State(1, "s", true, {})},
    {Handler("body", true, {}, {"body"}, kPrint), Handler("solid", true, {}, {"solid"}, kPrint)});

class CharacterMotionTest : public CharacterTest {
protected:
    static void SetVec(KvCharacter* c, u32 slot, KvFixed x, KvFixed y) { KvCharacter::SetVector(c, slot, {x, y}); }
    static KvVector Vec(const KvCharacter* c, u32 slot) { return KvCharacter::Vector(c, slot); }

    // Type uid 10 + i named "who" letters, each with the body script and one bound.
    void AddBodies(const std::vector<std::pair<std::string, BoundSpec>>& bodies, const std::string& script = kBodyScript) {
        // One script under uid 30 serves every type added here, so types differ in the log just by
        // property 1. A test may therefore call this once, and must not add another script as 30.
        AddScript(30, script);
        u32 uid = 11;
        for (const auto& body : bodies) {
            CharacterTypeBuilder t;
            t.name = body.first;
            t.scriptUid = 30;
            t.properties = {{1, body.first}};
            // This replaces the bounds of the first cell, so the body has exactly one box and each
            // overlap with another body is a single pair of boxes.
            t.animations[0].insts[0].bounds = {body.second};
            AddType(uid++, t);
        }
    }
};

// dt 1/64 s, x axis: p += v dt + (a / 2) dt^2 with v clamped first, then
// v += a dt, friction toward 0 before.
TEST_F(CharacterMotionTest, IntegrationIsExactPerAxis) {
    AddType(11, CharacterTypeBuilder{});
    StartEmpty({11});
    const struct {
        const char* what;
        // Speed, acceleration, friction and terminal speed; the same values go to both axes, so x
        // and y must come out equal.
        KvFixed v, a, f, t;
        i32 frames;
        // The second argument of Fx is the fraction in units of 2^-32, added to the whole part
        // even when that is negative: Fx(-1, 0xF8000000u) is -1 + 31/32 = -1/32, which is a speed
        // of -2 over 1/64 s.
        KvFixed p, vAfter;
    } cases[] = {
        {"64 px/s", Fx(64), Fx(0), Fx(0), Fx(999), 1, Fx(1), Fx(64)},
        {"acceleration 512", Fx(0), Fx(512), Fx(0), Fx(999), 1, Fx(0, 0x10000000u), Fx(8)},
        {"friction", Fx(4), Fx(0), Fx(128), Fx(999), 1, Fx(0, 0x08000000u), Fx(2)},
        {"friction stops at 0", Fx(4), Fx(0), Fx(128), Fx(999), 3, Fx(0, 0x08000000u), Fx(0)},
        {"friction on a negative speed", Fx(-4), Fx(0), Fx(128), Fx(999), 1, Fx(-1, 0xF8000000u), Fx(-2)},
        {"negative friction", Fx(4), Fx(0), Fx(-128), Fx(999), 1, Fx(0, 0x18000000u), Fx(6)},
        {"terminal velocity", Fx(150), Fx(64), Fx(0), Fx(100), 1, Fx(1, 0x92000000u), Fx(101)},
        {"terminal velocity below", Fx(-150), Fx(0), Fx(0), Fx(100), 1, Fx(-2, 0x70000000u), Fx(-100)},
    };
    // Worked through for "terminal velocity": 150 is clamped to 100, p = 100/64 + 32/4096 =
    // 1.5703125, and only then does v grow by 64/64 to 101. The clamp comes before the
    // acceleration, so a stored speed may exceed the limit until the next frame.
    for (const auto& c : cases) {
        KvCharacter* ch = Spawn(11, 0, 0);
        SetVec(ch, S::kVelocity, c.v, c.v);
        SetVec(ch, S::kAcceleration, c.a, c.a);
        SetVec(ch, S::kFriction, c.f, c.f);
        SetVec(ch, S::kTerminalVelocity, c.t, c.t);
        for (i32 i = 0; i < c.frames; ++i) Frame();
        EXPECT_EQ(Vec(ch, S::kPosition), (KvVector{c.p, c.p})) << c.what;
        EXPECT_EQ(Vec(ch, S::kVelocity), (KvVector{c.vAfter, c.vAfter})) << c.what;
        // The extra frame lets the manager act on the flag before the next case spawns its own
        // character.
        ch->destroyed = 1;
        Frame();
    }
}

TEST_F(CharacterMotionTest, ContactsBetweenCharactersGiveSidesAndSafePositions) {
    AddBodies({{"C", BoundSpec{0, 0, 16, 16, {"body"}}}, {"O", BoundSpec{0, 0, 16, 16, {"body"}}}});
    StartEmpty({11, 12});
    // The x sweep goes pixel by pixel: from 10 at 192 px/s the box 0..16 is tested at 11, 12 and
    // 13, and only 13..29 overlaps O at 28..44. C's safe x is 28 - 16 + 0.5 = 12.5 and O's is 29 +
    // 0.5 = 29.5. At 128 px/s C stops at 12..28, and right edges are exclusive, so nothing is
    // logged. The y axis is then tested at rest, reports "up" for C, and has initialCollision 0
    // because the boxes already overlap.
    const struct {
        const char* what;
        i32 cx, speed, ox;
        std::vector<std::string> log;
    } cases[] = {
        {"C runs into O", 10, 192, 28,
         {"C right 13 12.500000000 0.000000000 1", "O left 28 29.500000000 0.000000000 1",
          "C up 13 13.000000000 16.500000000 0", "O down 28 28.000000000 -16.000000000 0"}},
        {"O on C's low side", 30, -192, 12,
         {"C left 27 28.500000000 0.000000000 1", "O right 12 11.000000000 0.000000000 1",
          "C up 27 27.000000000 16.500000000 0", "O down 12 12.000000000 -16.000000000 0"}},
        {"a shared edge does not touch", 10, 128, 28, {}},
        {"every test position, one pixel at a time", 10, 192, 20,
         {"C right 11 4.500000000 0.000000000 0", "O left 20 27.500000000 0.000000000 0",
          "C right 12 4.500000000 0.000000000 0", "O left 20 28.500000000 0.000000000 0",
          "C right 13 4.500000000 0.000000000 0", "O left 20 29.500000000 0.000000000 0",
          "C up 13 13.000000000 16.500000000 0", "O down 20 20.000000000 -16.000000000 0"}},
    };
    for (const auto& c : cases) {
        KvCharacter* o = Spawn(12, c.ox, 0);
        // O must not run a sweep of its own, or the log would hold the same contact twice; it
        // still gets its handler call as the other party.
        KvCharacter::SetInt(o, S::kPhysical, 0);
        KvCharacter* ch = Spawn(11, c.cx, 0);
        SetVec(ch, S::kVelocity, Fx(c.speed), Fx(0));
        Frame();
        // The log is compared whole, so the frame that clears the two characters away below must
        // print nothing, or it would spill into the next case.
        EXPECT_EQ(TakeInfo(), c.log) << c.what;
        o->destroyed = 1;
        ch->destroyed = 1;
        Frame();
    }
}

// Tiles: the direction of the sweep, the safe position at the tile's edge
// (plus one half), and initialCollision by the tiles covered before.
TEST_F(CharacterMotionTest, TileContactsFollowTheSweep) {
    AddBodies({{"T", BoundSpec{-8, -15, 16, 15, {"body"}}}});
    StartGame();
    LevelBuilder level;
    level.layers = {"back", "base"};
    level.AddFilledBlock(1, 1, 0, 0);                    // anchors the level at tile (0, 0)
    level.AddFilledBlock(4, 1, 0, 0, {"solid"});
    level.AddFilledBlock(1, 2, 0, 0, {"solid"});
    level.AddInst(0, 0, 0, 0, 0);
    level.AddInst(1, 0, 14, 0, 1);                       // floor
    level.AddInst(1, 0, 10, 0, 1);                       // ceiling
    // Tiles are 16 pixels, so this wall at column 4, rows 12 and 13 covers x 64..80 and y
    // 192..224. The floor's top is at 224 and the ceiling's bottom at 176.
    level.AddInst(2, 4, 12, 0, 1);                       // wall
    StartLevel(level, {11});
    // The box reaches from x - 8 to x + 8 and from y - 15 to y. Falling from 220 at 320 px/s gives
    // 5 pixels, so only the last position, 225, passes the floor's top at 224. Running left from
    // 92 ends at 87 with box left 79, inside the wall; the safe x is 80 + 8 + 0.5 = 88.5, logged
    // once for each of the two rows the box spans.
    const struct {
        const char* what;
        i32 x, y, vx, vy;
        i32 snap, stop;
        // Without a snap the character keeps its full displacement, overlapping the tile: a
        // contact alone doesn't stop motion, the handler has to.
        KvVector end;
        std::vector<std::string> log;
    } cases[] = {
        {"falling onto the floor", 8, 220, 0, 320, 0, 0, {Fx(8), Fx(225)},
         {"T down 0 8.000000000 224.500000000 1"}},
        {"a snap ends the sweep", 8, 220, 0, 320, 1, 0, {Fx(8), Fx(224, 0x80000000u)},
         {"T down 0 8.000000000 224.500000000 1"}},
        {"rising into the ceiling", 8, 195, 0, -320, 0, 0, {Fx(8), Fx(190)},
         {"T up 0 8.000000000 191.500000000 1"}},
        {"running into the wall: two tiles, then the resting contact below", 92, 220, -320, 0, 0, 0,
         {Fx(87), Fx(220)},
         {"T left 79 88.500000000 220.000000000 1", "T left 79 88.500000000 220.000000000 1",
          "T up 79 87.000000000 223.500000000 0", "T up 79 87.000000000 223.500000000 0"}},
        {"physical 0 in a handler ends the frame's motion", 92, 220, -320, 64, 0, 1, {Fx(87), Fx(220)},
         {"T left 79 88.500000000 220.000000000 1", "T left 79 88.500000000 220.000000000 1"}},
    };
    for (const auto& c : cases) {
        KvCharacter* t = Spawn(11, c.x, c.y);
        // The solid instances were placed with layer 1, so the character is put there too.
        t->layer = 1;
        SetVec(t, S::kVelocity, Fx(c.vx), Fx(c.vy));
        KvSlot::SetInt(PropertySlot(t, u"snap"), c.snap);
        // In the "stop" case the second tile at the same position still gets its call, but the y
        // sweep is skipped: vy 64 would add a pixel, and y stays 220.
        KvSlot::SetInt(PropertySlot(t, u"stop"), c.stop);
        Frame();
        EXPECT_EQ(TakeInfo(), c.log) << c.what;
        EXPECT_EQ(Vec(t, S::kPosition), c.end) << c.what;
        t->destroyed = 1;
        Frame();
    }
}

// A box above the level's top meets the negative rows, which carry no
// tags, not row 0.
TEST_F(CharacterMotionTest, BoxesAboveTheLevelMeetNoTiles) {
    AddBodies({{"T", BoundSpec{-8, -15, 16, 15, {"body"}}}});
    StartGame();
    LevelBuilder level;
    level.AddFilledBlock(4, 1, 0, 0, {"solid"});
    level.AddInst(0, 0, 0);
    StartLevel(level, {11});
    // This box spans y -20..-5, wholly above row 0, though its columns do lie over solid tiles.
    Spawn(11, 8, -5);
    // This one spans y -14..1 and x 32..48, so its lowest pixel row is in row 0. The safe y is -14
    // - (-14) + 16 + 15 + 0.5 = 31.5; a remainder floored to 2 would give 15.5 instead.
    Spawn(11, 40, 1);
    Frame();
    // The resting contact is reported on both axes; the safe position uses
    // the remainder of the negative box top as it is (-14 rem 16 = -14).
    EXPECT_EQ(TakeInfo(), (std::vector<std::string>{"T left 32 56.500000000 1.000000000 0",
                                                    "T up 32 40.000000000 31.500000000 0"}))
        << "only the character whose box reaches row 0";
}

TEST_F(CharacterMotionTest, ChildrenAreCarriedByTheirParentsDisplacement) {
    AddType(11, CharacterTypeBuilder{});
    StartEmpty({11});
    KvCharacter* parent = Spawn(11, 0, 0);
    KvCharacter* child = Spawn(11, 10, 5);
    // The quarter pixel shows that the carry adds whole pixels and neither rounds nor drops the
    // child's own fraction.
    KvCharacter::SetVector(child, S::kPosition, {Fx(10, 0x40000000u), Fx(5)});
    KvCharacter::SetInt(child, S::kTangible, 0);
    BuiltinCall(Id::AttachCharacters, child).Char(child).Char(parent).Run();
    SetVec(parent, S::kVelocity, Fx(128), Fx(0));
    Frame();
    EXPECT_EQ(Vec(child, S::kPosition), (KvVector{Fx(12, 0x40000000u), Fx(5)})) << "2 whole pixels, fraction kept";
    EXPECT_EQ(child->displacementX, 2);
    SetVec(parent, S::kVelocity, Fx(64), Fx(0));
    Frame();
    EXPECT_EQ(parent->displacementX, 1);
    // A parent that no longer moves keeps its last displacement.
    KvCharacter::SetInt(parent, S::kPhysical, 0);
    // The child gains one more pixel, 13.25 to 14.25, while the parent rests at 3: the carry reads
    // the stored displacementX, not the change in the parent's position.
    Frame();
    EXPECT_EQ(Vec(parent, S::kPosition).x, Fx(3));
    EXPECT_EQ(Vec(child, S::kPosition).x, Fx(14, 0x40000000u));
}

TEST_F(CharacterMotionTest, BoxesMirrorAndFlipWithTheCharacter) {
    CharacterTypeBuilder t;
    t.animations[0].insts[0].bounds = {BoundSpec{2, 3, 4, 5}};
    AddType(11, t);
    StartEmpty({11});
    KvCharacter* c = Spawn(11, 0, 0);
    // The bound is x 2, y 3, width 4, height 5, and the box fields run left, right, top, bottom.
    // Mirroring negates and swaps the x edges, 2..6 to -6..-2; flipping does the same to y. The
    // row with 5 shows that nonzero values other than 1 count as set.
    const struct {
        i32 mirror, flip;
        KvPixelBox box;
    } cases[] = {{0, 0, {2, 6, 3, 8}}, {1, 0, {-6, -2, 3, 8}}, {0, 1, {2, 6, -8, -3}}, {5, 5, {-6, -2, -8, -3}}};
    for (const auto& k : cases) {
        KvCharacter::SetInt(c, S::kMirror, k.mirror);
        KvCharacter::SetInt(c, S::kFlip, k.flip);
        const KvPixelBox box = KvCharacter::GetCellBox(c, 0);
        EXPECT_EQ(box.left, k.box.left);
        EXPECT_EQ(box.right, k.box.right);
        EXPECT_EQ(box.top, k.box.top);
        EXPECT_EQ(box.bottom, k.box.bottom);
    }
    const KvPixelBox none = KvCharacter::GetCellBox(c, 1);
    EXPECT_EQ(none.right - none.left, 0) << "a bound the cell does not have is empty";
}

// A character destroyed by its handler ends the characters loop for that
// bound and meets no tiles; the other party's handler does not run.
TEST_F(CharacterMotionTest, ACharacterDestroyedInASweepMeetsNothingMore) {
    const std::string script = ScriptXml(
        "dies", {}, {State(1, "s", true, {})},
        {Handler("body", true, {}, {"body"}, "PrintInfo(\"hit\");\nDestroyCharacter(me);"),
         Handler("solid", true, {}, {"solid"}, "PrintInfo(\"tile\");")});
    AddBodies({{"C", BoundSpec{0, 0, 16, 16, {"body"}}}, {"O", BoundSpec{0, 0, 16, 16, {"body"}}}}, script);
    StartGame();
    LevelBuilder level;
    level.AddFilledBlock(4, 4, 0, 0, {"solid"});
    level.AddInst(0, 0, 0);
    StartLevel(level, {11, 12});
    // Both O's overlap C at its starting place, so a loop that went on after the destruction would
    // print a second "hit".
    Spawn(12, 4, 0);
    Spawn(12, 8, 0);
    KvCharacter* c = Spawn(11, 0, 0);
    // Just C sweeps; a sweep by an O would add lines of its own, since both types share the
    // script.
    for (KvCharacter* o : Characters()) KvCharacter::SetInt(o, S::kPhysical, o == c ? 1 : 0);
    Frame();
    EXPECT_EQ(TakeInfo(), std::vector<std::string>{"hit"});
    EXPECT_FALSE(KvCharacterManager::Contains(Manager(), c));
}

TEST_F(CharacterMotionTest, EachTagOfTheOtherBoxRunsItsHandler) {
    const std::string script = ScriptXml("tags", {}, {State(1, "s", true, {})},
                                         {Handler("a", true, {}, {"a"}, "PrintInfo(\"a\");"),
                                          Handler("c", true, {}, {"c"}, "PrintInfo(\"c\");"),
                                          Handler("b", true, {}, {"b"}, "PrintInfo(\"b \" + info.yourTags[2]);")});
    AddScript(30, script);
    CharacterTypeBuilder c;
    c.name = "C";
    c.scriptUid = 30;
    CharacterTypeBuilder o;
    o.name = "O";
    // The order c, b, a differs from the handlers' order a, c, b, so the log shows which of the
    // two decides. The b handler reads yourTags[2], which is "a", hence "b a".
    o.TagAllBounds({"c", "b", "a"});
    AddType(11, c);
    AddType(12, o);
    StartEmpty({11, 12});
    KvCharacter::SetInt(Spawn(12, 0, 0), S::kPhysical, 0);
    // C stands still, yet both axes are tested at rest, which is why the three lines appear twice.
    KvCharacter::SetInt(Spawn(11, 0, 0), S::kPhysical, 1);
    Frame();
    EXPECT_EQ(TakeInfo(), (std::vector<std::string>{"c", "b a", "a", "c", "b a", "a"})) << "per axis, in tag order";
}

TEST_F(CharacterMotionTest, TheMousePointGivesTheNearestEdgeOnItsAxis) {
    const std::string script =
        ScriptXml("mouse", {}, {State(1, "s", true, {})},
                  {Handler("m", true, {}, {"mouse"},
                           "PrintInfo(info.direction + \" \" + string(info.safePosition.x) + \" \" + "
                           "string(info.safePosition.y) + \" \" + info.yourTags[0] + \" \" + "
                           "string(int(info.yourBox.left)) + \" \" + string(info.initialCollision));")});
    AddScript(30, script);
    CharacterTypeBuilder t;
    t.scriptUid = 30;
    AddType(11, t);
    StartEmpty({11});
    EXPECT_EQ(TheApp()->mouseTag->usesMouse, 1u);
    Spawn(11, 100, 100);      // box 92..108 by 84..100
    // The point acts as a box one pixel wide, and one direction is reported, not one per axis. At
    // (93, 95) the left edge is nearest, so the safe x is 94 + 8 + 0.5 = 102.5; at (106, 90) it is
    // 106 - 8 + 0.5 = 98.5. At x 108 the point lies on the exclusive right edge and misses.
    const struct {
        i32 mx, my;
        std::vector<std::string> log;
    } cases[] = {
        {93, 95, {"left 102.500000000 100.000000000 mouse 93 0"}},
        {106, 90, {"right 98.500000000 100.000000000 mouse 106 0"}},
        {100, 85, {"up 100.000000000 102.500000000 mouse 100 0"}},
        {100, 99, {"down 100.000000000 99.500000000 mouse 100 0"}},
        {108, 90, {}},
    };
    for (const auto& c : cases) {
        input.mouseX = c.mx;
        input.mouseY = c.my;
        // Cleared for each case, since a mark left by an earlier hit would make the missing point
        // at (108, 90) look used.
        input.movie.mouseUsed = 0;
        Frame();
        EXPECT_EQ(TakeInfo(), c.log) << c.mx << ", " << c.my;
        // Touching the mouse point marks the run as using the mouse (a recorded movie keeps its stream).
        EXPECT_EQ(input.movie.mouseUsed, c.log.empty() ? 0 : 1) << c.mx << ", " << c.my;
    }
}

}
}

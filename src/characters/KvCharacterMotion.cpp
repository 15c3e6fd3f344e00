// Motion and collision: per-axis integration (x, then y) in 32.32 fixed
// point, the carry of attached characters, and the pixel-by-pixel sweep of
// a character's boxes against other characters, collision-tagged tiles and
// the mouse. The engine never stops or pushes a character: the scripts'
// collision handlers do, and a handler that moves the character on the
// swept axis ends the sweep.

#include "characters/KvCharacter.h"

#include "characters/KvCharacterParts.h"
#include "input/KvInput.h"
#include "levels/KvLevel.h"
#include "script/runtime/KvScriptDef.h"

using KvCharacterParts::Host;
using KvCharacterParts::ScriptOf;
using S = KvCharacterSlot;

namespace {

// One half: the fraction counts in units of 1/2^32 and 0x80000000 is 2^31 of them. It is the 1/2
// of the acceleration term in MoveCharacter and the fraction that WholeAndHalf gives to safe
// positions.
constexpr KvFixed kHalf = {0, 0x80000000u};
// A sweep longer than this many pixels tests only its final position, so
// that a script's huge velocity cannot stall the frame.
constexpr i64 kMaxSweepPixels = 4096;

// One direction of motion. The index selects the component everywhere below, and the side names go
// into the collision records as their direction, so the sweep code is written once for both axes.
struct Axis {
    u32 index;                      // 0 x, 1 y
    const char16_t* negative;       // the side names
    const char16_t* positive;
};

const Axis kAxisX = {0, u"left", u"right"};
const Axis kAxisY = {1, u"up", u"down"};

// A pixel position.
struct Pixel {
    i64 x;
    i64 y;
    i64 On(u32 axis) const { return axis == 0 ? x : y; }
};

KvFixed Component(KvVector v, u32 axis) {
    return axis == 0 ? v.x : v.y;
}

void SetComponent(KvVector* v, u32 axis, KvFixed value) {
    (axis == 0 ? v->x : v->y) = value;
}

// The whole part rounds down, since the fraction is added to it: 2.9 is pixel 2 and -0.5 is pixel
// -1. Collision works on these pixels only.
Pixel WholePosition(const KvCharacter* c) {
    const KvVector p = KvCharacter::GetPosition(c);
    return {p.x.whole, p.y.whole};
}

i64 WholeOn(const KvCharacter* c, u32 axis) {
    return Component(KvCharacter::GetPosition(c), axis).whole;
}

// The box of bound b of c's current cell at a pixel position.
KvPixelBox BoxAt(const KvCharacter* c, i32 bound, Pixel at) {
    // The cell box is relative to c's position and already mirrored or flipped. Passing the
    // position in lets a sweep test pixels that c's stored position is not at.
    const KvPixelBox r = KvCharacter::GetCellBox(c, bound);
    return {at.x + r.left, at.x + r.right, at.y + r.top, at.y + r.bottom};
}

bool Overlap(const KvPixelBox& a, const KvPixelBox& b) {
    return a.right > b.left && a.left < b.right && a.bottom > b.top && a.top < b.bottom;
}

i64 Low(const KvPixelBox& relative, u32 axis) {
    return axis == 0 ? relative.left : relative.top;
}

i64 High(const KvPixelBox& relative, u32 axis) {
    return axis == 0 ? relative.right : relative.bottom;
}

KvFixed Whole(i64 value) {
    return FixedFromInt(static_cast<i32>(value));
}

// The value plus one half, for negative values too: -3 gives -2.5. The whole part, which is the
// pixel used for collision, remains the value passed in.
KvFixed WholeAndHalf(i64 value) {
    return KvFixed{static_cast<i32>(value), kHalf.fraction};
}

KvBox FixedBox(const KvPixelBox& b) {
    return {Whole(b.left), Whole(b.top), Whole(b.right), Whole(b.bottom)};
}

// The remainder with the sign of the value (truncating division), as the
// safe positions at tile edges are defined.
i64 TruncMod(i64 value, i64 modulus) {
    // For example -3 % 16 is -3, where a remainder that rounds down would give 13.
    return value % modulus;
}

// Copies at most kMaxTags tags and returns how many were copied, which becomes the record's count.
// A negative count copies nothing, and tags beyond the limit are dropped.
u32 CopyTags(u32* out, const u32* tags, i32 count) {
    const u32 n = count < 0 ? 0 : count > static_cast<i32>(KvCollisionRecord::kMaxTags) ? KvCollisionRecord::kMaxTags
                                                                                       : static_cast<u32>(count);
    for (u32 i = 0; i < n; ++i) {
        out[i] = tags[i];
    }
    return n;
}

// Same limits as CopyTags, but tile tags are stored as bytes, so each one is read through TagAt.
u32 CopyTileTags(u32* out, const u8* tags, i32 count) {
    const u32 n = count < 0 ? 0 : count > static_cast<i32>(KvCollisionRecord::kMaxTags) ? KvCollisionRecord::kMaxTags
                                                                                       : static_cast<u32>(count);
    for (u32 i = 0; i < n; ++i) {
        out[i] = KvLevelDef::TagAt(tags, static_cast<i32>(i));
    }
    return n;
}

// A safe position: the value on the axis, the other coordinate as given.
KvVector SafePosition(u32 axis, KvFixed onAxis, KvFixed other) {
    return axis == 0 ? KvVector{onAxis, other} : KvVector{other, onAxis};
}

// Doubles as the end condition of the loops over a character's bounds: false without a current
// cell or past its last bound, with *out left alone. The pointer leads into the current cell
// instance, so it must be fetched again once a script may have changed the cell.
bool BoundOf(const KvCharacter* c, i32 bound, const KvBound** out) {
    const KvCellInst* inst = KvCharacter::CurrentCellInst(c);
    if (inst == nullptr || bound < 0 || bound >= inst->boundCount) {
        return false;
    }
    *out = &inst->bounds[bound];
    return true;
}

// What stays constant during one sweep. c's stored position is already the final one when the
// sweep starts; the stages test the pixels in between by passing At(t) to BoxAt, and leave the
// stored position to the handlers.
struct Sweep {
    KvCharacter* c;
    const KvMouseTag* mouseTag;
    const Axis* axis;
    Pixel newPosition;
    Pixel old;
    // 0 while c is carried by its parent, 1 for its own motion. Only pass 0 ignores the parent as
    // an obstacle.
    i32 pass;
    KvFixed other;                  // c's exact coordinate on the other axis
    i64 start;                      // c's whole coordinate on the axis when the sweep began

    // Compares whole pixels on the swept axis only. With start 10, a handler that sets 10.9 or
    // changes just the other axis does not end the sweep, while one that sets 9.5 does.
    bool Moved() const { return WholeOn(c, axis->index) != start; }
    Pixel At(i64 t) const { return axis->index == 0 ? Pixel{t, old.y} : Pixel{old.x, t}; }
};

// Stage 1: the other characters' boxes. True when the sweep ends.
bool CollideCharacters(const Sweep& s, i64 t, i64 previous) {
    KvCharacter* c = s.c;
    const u32 axis = s.axis->index;
    const Pixel at = s.At(t);
    const Pixel before = s.At(previous);
    // A pair is worth testing if either side has handlers, because both sides are notified. The
    // test on o's type is therefore made only when c has none.
    const bool cHandles = KvCharacterType::HasCollisionHandlers(c->type);
    for (i32 i = 0;; ++i) {
        const KvBound* bound = nullptr;
        if (!BoundOf(c, i, &bound)) {
            return false;
        }
        // A character destroyed by a handler stays linked until a reap point, so o->next can still
        // be followed here. The flags are read again for each o, as an earlier handler may have
        // changed them.
        for (KvCharacter* o = TheApp()->characters->head; o != nullptr; o = o->next) {
            if (c->destroyed != 0) {
                break;
            }
            // Attachment is treated unevenly: c's own children are skipped in both passes, but its
            // parent only while c is being carried, so c's own motion can still collide with the
            // parent it rides on.
            if ((!cHandles && !KvCharacterType::HasCollisionHandlers(o->type)) ||
                (s.pass == 0 && o == c->attachParent) || o == c || o->destroyed != 0 ||
                !KvCharacter::Flag(c, S::kTangible) || !KvCharacter::Flag(o, S::kTangible) ||
                o->attachParent == c || o->layer != c->layer) {
                continue;
            }
            const Pixel oAt = WholePosition(o);
            for (i32 j = 0;; ++j) {
                const KvBound* oBound = nullptr;
                if (!BoundOf(o, j, &oBound)) {
                    break;
                }
                const KvPixelBox cRel = KvCharacter::GetCellBox(c, i);
                const KvPixelBox oRel = KvCharacter::GetCellBox(o, j);
                const KvPixelBox cBox = BoxAt(c, i, at);
                const KvPixelBox oBox = BoxAt(o, j, oAt);
                if (!Overlap(cBox, oBox)) {
                    continue;
                }
                const i64 oOn = oAt.On(axis);
                // The centres decide the side, not the direction of travel. With c's box 0..10 at
                // 15 and o's box 0..16 at 20 the centres are 20 and 28, so c is hit on its
                // positive side. Equal centres count as c being on the high side.
                const i64 cCentre = (Low(cRel, axis) + High(cRel, axis) + 2 * t) / 2;
                const i64 oCentre = (Low(oRel, axis) + High(oRel, axis) + 2 * oOn) / 2;
                const bool cLow = cCentre < oCentre;
                KvCollisionRecord mine = {};
                KvCollisionRecord theirs = {};
                const KvFixed oOther = Component(KvCharacter::GetPosition(o), axis == 0 ? 1 : 0);
                if (cLow) {
                    mine.direction = s.axis->positive;
                    theirs.direction = s.axis->negative;
                    // Puts c's high edge on o's low edge. With o at 20, o's low 0 and c's high 10
                    // this gives 10.5: at pixel 10 the box is 10..20 and only touches o. The other
                    // coordinate is passed through exactly, so taking the safe position changes
                    // one axis only.
                    mine.safePosition =
                        SafePosition(axis, WholeAndHalf(oOn + Low(oRel, axis) - High(cRel, axis)), s.other);
                    theirs.safePosition =
                        SafePosition(axis, WholeAndHalf(t - Low(oRel, axis) + High(cRel, axis)), oOther);
                } else {
                    mine.direction = s.axis->negative;
                    theirs.direction = s.axis->positive;
                    mine.safePosition =
                        SafePosition(axis, WholeAndHalf(oOn + High(oRel, axis) - Low(cRel, axis)), s.other);
                    theirs.safePosition = SafePosition(axis, Whole(t - High(oRel, axis) + Low(cRel, axis)), oOther);
                }
                // 1 for a new contact, 0 if the boxes already overlapped at the previously tested
                // pixel. When c has not changed pixel, t equals previous, so a lasting overlap
                // reports 0.
                const u32 initial = Overlap(BoxAt(c, i, before), oBox) ? 0 : 1;
                mine.me = c;
                mine.you = o;
                mine.myBox = FixedBox(cBox);
                mine.yourBox = FixedBox(oBox);
                mine.myTagCount = CopyTags(mine.myTags, bound->tags, bound->tagCount);
                mine.yourTagCount = CopyTags(mine.yourTags, oBound->tags, oBound->tagCount);
                mine.initialCollision = initial;
                theirs.me = o;
                theirs.you = c;
                theirs.myBox = mine.yourBox;
                theirs.yourBox = mine.myBox;
                theirs.myTagCount = CopyTags(theirs.myTags, oBound->tags, oBound->tagCount);
                theirs.yourTagCount = CopyTags(theirs.yourTags, bound->tags, bound->tagCount);
                theirs.initialCollision = initial;
                // c's handlers run before o's. If they destroy either character, the second call
                // returns without running anything, because RunCollisionHandlers checks both the
                // receiver and the other side.
                KvCharacter::RunCollisionHandlers(&mine, c);
                KvCharacter::RunCollisionHandlers(&theirs, o);
                if (s.Moved()) {
                    return true;
                }
                // A handler may have changed either cell: both are read again.
                if (!BoundOf(c, i, &bound)) {
                    return false;
                }
            }
        }
    }
}

// Stage 2: collision-tagged tiles of c's layer. True when the sweep ends.
bool CollideTiles(const Sweep& s, i64 t, i64 previous) {
    KvCharacter* c = s.c;
    KvLevel* level = TheApp()->level;
    KvScript* script = ScriptOf(c);
    // Tiles have no handlers of their own, so unlike a character pair this stage needs handlers on
    // c's side.
    if (!KvCharacterType::HasCollisionHandlers(c->type) || level == nullptr || level->definition == nullptr) {
        return false;
    }
    const u32 axis = s.axis->index;
    const i64 ts = level->definition->tileSize;
    // The shift replaces a division only if the tile size is a power of two, and it must not be 0,
    // for which the builtin is undefined. A size of 16 gives 4, and -1 >> 4 is column -1.
    const i32 shift = __builtin_ctz(static_cast<u32>(ts));
    // For tiles the side follows the direction of travel, not the centres. Without a change of
    // pixel it is the negative one.
    const bool positive = s.newPosition.On(axis) > s.old.On(axis);
    for (i32 i = 0;; ++i) {
        const KvBound* bound = nullptr;
        if (!BoundOf(c, i, &bound)) {
            return false;
        }
        const KvPixelBox rel = KvCharacter::GetCellBox(c, i);
        const KvPixelBox box = BoxAt(c, i, s.At(t));
        const KvPixelBox was = BoxAt(c, i, s.At(previous));
        // Rows and columns round down, so that boxes above or left of the
        // level meet the negative tiles, which carry no tags.
        for (i64 r = box.top >> shift; r <= (box.bottom - 1) >> shift; ++r) {
            for (i64 col = box.left >> shift; col <= (box.right - 1) >> shift; ++col) {
                // Whether the box already lay on this tile at the previous pixel. It gives the
                // record's initialCollision the same meaning as for characters: 0 for a continued
                // contact, 1 for a new one.
                const bool covered = r >= (was.top >> shift) && r <= ((was.bottom - 1) >> shift) &&
                                     col >= (was.left >> shift) && col <= ((was.right - 1) >> shift);
                KvTileTagSet set;
                KvLevel::CollectTagsAtTile(level, c->layer, static_cast<i32>(col), static_cast<i32>(r), &set);
                for (i32 k = 0; k < set.count; ++k) {
                    if (c->destroyed != 0) {
                        break;
                    }
                    KvCollisionRecord record = {};
                    record.direction = positive ? s.axis->positive : s.axis->negative;
                    // Brings the leading edge to the tile's border. With 16-pixel tiles, moving
                    // right with high edge 10 and t 25: 34 % 16 is 2, so 25 - 2 - 1 = 22 and the
                    // box ends at 32. Moving left with low edge 0 and t 30: 30 - 14 + 16 = 32,
                    // just past the tile 16..32.
                    const i64 safe = positive ? t - TruncMod(t + High(rel, axis) - 1, ts) - 1
                                              : t - TruncMod(t + Low(rel, axis), ts) + ts;
                    record.safePosition = SafePosition(axis, WholeAndHalf(safe), s.other);
                    record.me = c;
                    record.myBox = FixedBox(box);
                    record.yourBox = FixedBox({col * ts, (col + 1) * ts, r * ts, (r + 1) * ts});
                    record.myTagCount = CopyTags(record.myTags, bound->tags, bound->tagCount);
                    record.yourTagCount = CopyTileTags(record.yourTags, set.lists[k], set.listCounts[k]);
                    record.initialCollision = covered ? 0 : 1;
                    if (c->state >= 0) {
                        KvScriptHost::RunCollisionHandler(Host(), script, set.ids[k], c->state, &record);
                    }
                }
                // Checked after all tag lists of the tile, so each of them gets its handler call
                // even if the first one moves c.
                if (s.Moved()) {
                    return true;
                }
            }
        }
    }
}

// Stage 3: the mouse point. True when the sweep ends.
bool CollideMouse(const Sweep& s, i64 t, i64 previous) {
    KvCharacter* c = s.c;
    const KvMouseTag* mouse = s.mouseTag;
    KvApp* app = TheApp();
    if (mouse == nullptr || mouse->usesMouse == 0 || !KvCharacterType::UsesMouse(c->type) || app->input == nullptr) {
        return false;
    }
    const u32 axis = s.axis->index;
    i64 mx = app->input->mouseX;
    i64 my = app->input->mouseY;
    const KvLevel* level = app->level;
    if (level != nullptr && level->definition != nullptr && c->layer >= 0 && c->layer < level->definition->layerCount &&
        level->appliedViewports[0] != nullptr) {
        // Adds the scroll offset of c's own layer, so that the mouse is compared in the same
        // coordinates as c's position. Without an applied viewport the input coordinates are used
        // as they are.
        mx += level->appliedViewports[0][c->layer].x;
        my += level->appliedViewports[0][c->layer].y;
    }
    for (i32 i = 0;; ++i) {
        const KvBound* bound = nullptr;
        if (!BoundOf(c, i, &bound)) {
            return false;
        }
        const KvPixelBox rel = KvCharacter::GetCellBox(c, i);
        const KvPixelBox box = BoxAt(c, i, s.At(t));
        if (!(box.left <= mx && mx < box.right && box.top <= my && my < box.bottom)) {
            continue;
        }
        // Pixels from the mouse to each edge: left, right, top, bottom. The 1 accounts for the
        // exclusive edges: in a box 0..10, x 0 is at distance 0 from the left and x 9 at distance
        // 0 from the right. On a tie the earlier edge wins.
        const i64 distances[4] = {mx - box.left, box.right - 1 - mx, my - box.top, box.bottom - 1 - my};
        i32 nearest = 0;
        for (i32 e = 1; e < 4; ++e) {
            nearest = distances[e] < distances[nearest] ? e : nearest;
        }
        // Edges 0 and 1 belong to x, 2 and 3 to y. A box is reported only in the sweep of its
        // nearest edge's axis, so one box position is not a contact on both axes.
        if ((axis == 0) != (nearest < 2)) {
            continue;
        }
        const bool positive = nearest == 1 || nearest == 3;
        const i64 m = axis == 0 ? mx : my;
        const KvPixelBox was = BoxAt(c, i, s.At(previous));
        KvCollisionRecord record = {};
        record.direction = positive ? s.axis->positive : s.axis->negative;
        // Moves the box just off the mouse pixel. With the mouse at 50, a high edge of 10 gives
        // 40.5 and a box 40..50 that excludes 50; a low edge of 0 gives 51.5 and a box starting at
        // 51.
        record.safePosition =
            SafePosition(axis, WholeAndHalf(positive ? m - High(rel, axis) : m - Low(rel, axis) + 1), s.other);
        record.me = c;
        record.myBox = FixedBox(box);
        record.yourBox = FixedBox({mx, mx + 1, my, my + 1});
        record.myTagCount = CopyTags(record.myTags, bound->tags, bound->tagCount);
        record.yourTags[0] = mouse->tagId;
        record.yourTagCount = 1;
        record.initialCollision = was.left <= mx && mx < was.right && was.top <= my && my < was.bottom ? 0 : 1;
        // A recorded run that touched the mouse keeps its mouse stream.
        app->input->movie.mouseUsed = 1;
        if (c->destroyed == 0 && c->state >= 0) {
            KvScriptHost::RunCollisionHandler(Host(), ScriptOf(c), mouse->tagId, c->state, &record);
        }
        if (s.Moved()) {
            return true;
        }
    }
}

// Expects c's position to be stored already, since the last field of the sweep, its start, is read
// from it here. Tests each pixel after the old one up to the new one: from 10 to 13 these are 11,
// 12 and 13, with 10, 11 and 12 as previous.
void CollideCharacterAxis(KvCharacter* c, const KvMouseTag* mouseTag, const Axis& axis, Pixel newPosition, Pixel old,
                          i32 pass, KvFixed other) {
    Sweep s = {c, mouseTag, &axis, newPosition, old, pass, other, WholeOn(c, axis.index)};
    const i64 from = old.On(axis.index);
    const i64 to = newPosition.On(axis.index);
    const i64 distance = to > from ? to - from : from - to;
    const i64 step = to > from ? 1 : -1;
    i64 previous = from;
    i64 t = distance == 0 ? from : from + step;
    // A character that did not change pixel still gets one test in place, so lasting contacts are
    // reported in every step.
    const i64 tests = distance == 0 ? 1 : distance > kMaxSweepPixels ? 1 : distance;
    if (distance > kMaxSweepPixels) {
        t = to;
    }
    for (i64 n = 0; n < tests; ++n) {
        // The order matters: the first stage whose handler moves c ends the sweep, and the later
        // stages and pixels are not tested.
        if (CollideCharacters(s, t, previous) || CollideTiles(s, t, previous) || CollideMouse(s, t, previous)) {
            return;
        }
        previous = t;
        t += step;
    }
}

}

// ---- Boxes ----

KvPixelBox KvCharacter::GetCellBox(const KvCharacter* c, i32 bound) {
    // A missing cell or bound gives an empty box at the origin, not an error.
    const KvCellInst* inst = CurrentCellInst(c);
    if (inst == nullptr || bound < 0 || bound >= inst->boundCount) {
        return {0, 0, 0, 0};
    }
    const KvBound& b = inst->bounds[bound];
    KvPixelBox box = {b.x, b.x + b.w, b.y, b.y + b.h};
    // Mirroring negates the edges about c's position, and they swap so that left stays below
    // right: x 2 and width 10 turn 2..12 into -12..-2. Flipping does the same for top and bottom.
    if (Flag(c, S::kMirror)) {
        box.left = -(b.x + b.w);
        box.right = -b.x;
    }
    if (Flag(c, S::kFlip)) {
        box.top = -(b.y + b.h);
        box.bottom = -b.y;
    }
    return box;
}

// The smallest box around all chunks of the current cell, relative to the character and without
// mirror or flip applied. Returns false and leaves *box untouched if there is no cell or it has no
// chunks.
bool KvCharacter::GetCellChunkBounds(const KvCharacter* c, KvPixelBox* box) {
    const KvCellInst* inst = CurrentCellInst(c);
    const KvCell* cell = inst != nullptr ? KvCharacterDef::CellOf(inst) : nullptr;
    if (cell == nullptr || cell->chunkCount <= 0) {
        return false;
    }
    for (i32 k = 0; k < cell->chunkCount; ++k) {
        const KvChunk& chunk = cell->chunks[k];
        // Sizes are read as unsigned 16-bit numbers and added in 64 bits, so one with its top bit
        // set extends to the right or down instead of turning the box around.
        const i64 right = chunk.destX + static_cast<i64>(static_cast<u16>(chunk.width));
        const i64 bottom = chunk.destY + static_cast<i64>(static_cast<u16>(chunk.height));
        // The first chunk sets the box; starting from zeros would wrongly include the origin.
        if (k == 0) {
            *box = {chunk.destX, right, chunk.destY, bottom};
            continue;
        }
        box->left = chunk.destX < box->left ? chunk.destX : box->left;
        box->top = chunk.destY < box->top ? chunk.destY : box->top;
        box->right = right > box->right ? right : box->right;
        box->bottom = bottom > box->bottom ? bottom : box->bottom;
    }
    return true;
}

// ---- Handlers ----

void KvCharacter::RunCollisionHandlers(const KvCollisionRecord* record, KvCharacter* receiver) {
    KvScript* script = ScriptOf(receiver);
    if (receiver->destroyed != 0 || (record->you != nullptr && record->you->destroyed != 0) || script == nullptr ||
        receiver->state < 0) {
        return;
    }
    for (u32 k = 0; k < record->yourTagCount; ++k) {
        // The state is read again for each tag, so a handler that changes it affects which state
        // the next tag is handled in.
        KvScriptHost::RunCollisionHandler(Host(), script, record->yourTags[k], receiver->state, record);
    }
}

// ---- Motion ----

void KvCharacterParts::MoveCharacter(KvCharacter* c, const KvMouseTag* mouseTag, KvFixed dt) {
    const Pixel origin = WholePosition(c);
    const Axis* axes[2] = {&kAxisX, &kAxisY};
    bool moving = true;
    KvCharacter* parent = c->attachParent;
    // c is carried only while its actual and requested parents agree, so a pending detach or
    // change of parent already stops the carry. The parent must have moved first in this step, as
    // its displacement is written at the end of its own MoveCharacter.
    if (parent != nullptr && parent == c->attachRequest) {
        const i32 carry[2] = {parent->displacementX, parent->displacementY};
        for (const Axis* axis : axes) {
            const u32 a = axis->index;
            const Pixel before = WholePosition(c);
            KvVector p = KvCharacter::GetPosition(c);
            KvFixed v = Component(p, a);
            // The carry is in whole pixels and leaves c's fraction alone: 3 pixels turn 7.25 into
            // 10.25.
            v.whole += carry[a];
            SetComponent(&p, a, v);
            KvCharacter::SetVector(c, S::kPosition, p);
            if (KvCharacter::Flag(c, S::kTangible)) {
                CollideCharacterAxis(c, mouseTag, *axis, WholePosition(c), before, 0, Component(p, a == 0 ? 1 : 0));
            }
            if (!KvCharacter::Flag(c, S::kPhysical)) {
                moving = false;
                break;
            }
        }
    }
    for (const Axis* axis : axes) {
        // Tested before each axis, because a handler run by the x sweep may have cleared the flag.
        // Position and velocity are fetched again for the same reason.
        if (!moving || !KvCharacter::Flag(c, S::kPhysical)) {
            break;
        }
        const u32 a = axis->index;
        KvVector position = KvCharacter::GetPosition(c);
        KvVector velocity = KvCharacter::Vector(c, S::kVelocity);
        const KvFixed acceleration = Component(KvCharacter::Vector(c, S::kAcceleration), a);
        const KvFixed friction = Component(KvCharacter::Vector(c, S::kFriction), a);
        const KvFixed terminal = Component(KvCharacter::Vector(c, S::kTerminalVelocity), a);
        KvFixed v = Component(velocity, a);
        // Friction brings the speed toward 0 and never reverses it.
        if (FixedLess(v, kFixedZero)) {
            v = FixedAdd(v, FixedMul(friction, dt));
            if (FixedLess(kFixedZero, v)) {
                v = kFixedZero;
            }
        } else {
            FixedSub(&v, FixedMul(friction, dt));
            if (FixedLess(v, kFixedZero)) {
                v = kFixedZero;
            }
        }
        // Limits the speed to terminal in both directions. A terminal velocity of 0 is a limit
        // too, not the absence of one: it cuts v to 0.
        if (FixedLess(terminal, v)) {
            v = terminal;
        } else if (FixedLess(v, FixedNeg(terminal))) {
            v = FixedNeg(terminal);
        }
        const Pixel before = WholePosition(c);
        KvFixed p = Component(position, a);
        // Position uses the velocity after friction and limit but before acceleration: p + v*dt +
        // a/2*dt*dt. With v 8, a 2 and dt 0.5 it advances 4 + 0.25 = 4.25, and v then becomes 9.
        // The limit is not applied again, so the stored velocity can exceed it until the next
        // step.
        p = FixedAdd(FixedAdd(p, FixedMul(v, dt)), FixedMul(FixedMul(acceleration, kHalf), FixedMul(dt, dt)));
        v = FixedAdd(v, FixedMul(acceleration, dt));
        SetComponent(&position, a, p);
        SetComponent(&velocity, a, v);
        // Both vectors must be stored before the sweep: the handlers act on the stored values, and
        // storing afterwards would undo their corrections.
        KvCharacter::SetVector(c, S::kPosition, position);
        KvCharacter::SetVector(c, S::kVelocity, velocity);
        if (KvCharacter::Flag(c, S::kTangible)) {
            CollideCharacterAxis(c, mouseTag, *axis, WholePosition(c), before, 1, Component(position, a == 0 ? 1 : 0));
        }
    }
    const Pixel now = WholePosition(c);
    // The net change in whole pixels over carry, own motion and handler corrections, which c's
    // children are carried by in turn. Going from 10.9 to 11.1 counts as 1, and from 10.1 to 10.9
    // as 0.
    c->displacementX = static_cast<i32>(now.x - origin.x);
    c->displacementY = static_cast<i32>(now.y - origin.y);
}

// The character built-ins. Each body gets its resolved argument addresses,
// the running frame (whose character is "me" below) and the destination
// register; a character argument that is none is reported and leaves the
// neutral result.

#include "characters/KvCharacterBuiltins.h"

#include "characters/KvCharacterParts.h"
#include "core/KvString.h"
#include "levels/KvLevel.h"
#include "script/compiler/KvBuiltins.h"
#include "script/runtime/KvBuiltinArgs.h"
#include "script/runtime/KvBuiltinCall.h"
#include "script/runtime/KvScriptDef.h"
#include "script/runtime/KvScriptValue.h"
#include "script/runtime/KvScriptVm.h"

#include <cmath>

using KvCharacterParts::Error;
using KvCharacterParts::ScriptOf;
using KvCharacterParts::Warn;
using Id = KvBuiltinId;
using S = KvCharacterSlot;
using T = KvScriptType;

namespace {

using namespace KvBuiltinArgs;

// Type names of CharHasFunction's parameter list are read into this many units.
constexpr i32 kTypeNameUnits = 32;
// CharHasFunction reads at most this many parameter types and ignores the rest of the text.
constexpr u32 kMaxParamWords = 7;

// ---- Arguments and results ----

KvCharacter* CharacterArg(const KvBuiltinCall* call, u32 i) {
    return KvSlot::Ptr<KvCharacter>(call->args[i]);
}

void AppendString(KvBuiltinCall* call, const char16_t* text) {
    // A call whose result is not used has no destination list, so there is nothing to append to.
    if (HasDest(call)) KvScriptList::AppendNewString(call->dest, text, LengthW(text));
}

// The character argument i; none is reported (with the general message).
KvCharacter* Needed(const KvBuiltinCall* call, u32 i) {
    // Built-ins with two character arguments call this for both before they test either, so each
    // missing one gets its own message.
    KvCharacter* c = CharacterArg(call, i);
    if (c == nullptr) {
        Error(u"unassigned character reference");
    }
    return c;
}

KvCharacterManager* Manager() {
    return TheApp()->characters;
}

// ---- Finding ----

// The layer a search is limited to: -1 for every layer, -2 after an unknown name.
i32 SearchLayer(const char16_t* name) {
    if (name == nullptr || name[0] == 0) {
        return -1;
    }
    const i32 layer = KvLevel::FindLayer(TheApp()->level, name);
    if (layer < 0) {
        Warn(u"Unknown layer: '%s'", name);
        // OnLayer takes any negative number as every layer, so a caller must stop at -2 itself, or
        // a misspelt layer name would search them all.
        return -2;
    }
    return layer;
}

// The layer name of me, or null (every layer) without one.
const char16_t* MyLayerName(const KvBuiltinCall* call) {
    const KvCharacter* me = Me(call);
    return me != nullptr ? KvLevel::GetLayerName(TheApp()->level, me->layer) : nullptr;
}

// The candidates of a search: every character in list order for an empty
// name, else the live instances of the type in creation order. False (after
// any warning) when there is none to search.
bool Candidates(const char16_t* name, KvCharacter** first, bool* byType) {
    *byType = name != nullptr && name[0] != 0;
    // Without a name the search follows the manager's list. NextCandidate must be given the same
    // byType, since the two chains use different links.
    if (!*byType) {
        *first = Manager()->head;
        return true;
    }
    if (FindCharacterTypeIndex(name) < 0) {
        Warn(u"'%s' is not a known character", name);
        return false;
    }
    const KvCharacterType* type = FindCharacterTypeByName(name);
    // A type that is known but has no type object at present ends the search without a warning. A
    // type with no live instance still counts as success, with a null first candidate.
    if (type == nullptr) {
        return false;
    }
    *first = type->firstInstance;
    return true;
}

KvCharacter* NextCandidate(KvCharacter* c, bool byType) {
    return byType ? c->nextOfType : c->next;
}

bool OnLayer(const KvCharacter* c, i32 layer) {
    return layer < 0 || c->layer == layer;
}

// Whether a bound of c's current cell, at c's exact position, meets the area.
bool MeetsArea(const KvCharacter* c, const KvBox& area) {
    const KvCellInst* inst = KvCharacter::CurrentCellInst(c);
    const KvVector p = KvCharacter::GetPosition(c);
    // Raw values carry 32 fraction bits, so the whole-pixel box is shifted by 32 to match. At x =
    // 10.5 a box from 0 to 16 covers 10.5 to 26.5, which meets an area starting at 26.25 but not
    // one starting at 26.5.
    const i64 px = FixedToRaw(p.x);
    const i64 py = FixedToRaw(p.y);
    // A character without a current cell has no bounds and meets nothing.
    for (i32 b = 0; inst != nullptr && b < inst->boundCount; ++b) {
        const KvPixelBox r = KvCharacter::GetCellBox(c, b);
        const i64 left = px + (r.left << 32);
        const i64 right = px + (r.right << 32);
        const i64 top = py + (r.top << 32);
        const i64 bottom = py + (r.bottom << 32);
        // The area's top edge counts as inside; its other edges do not.
        if (right > FixedToRaw(area.left) && left < FixedToRaw(area.right) && bottom >= FixedToRaw(area.top) &&
            top < FixedToRaw(area.bottom)) {
            return true;
        }
    }
    return false;
}

// Appends up to count matches in candidate order. A count of 0 finds nothing, and a negative count
// does not run down to zero, so it returns every match. A null area means no limit by place.
void FindMatching(KvBuiltinCall* call, const char16_t* name, i32 count, const KvBox* area, const char16_t* layerName) {
    const i32 layer = SearchLayer(layerName);
    KvCharacter* c = nullptr;
    bool byType = false;
    if (layer == -2 || !Candidates(name, &c, &byType)) {
        return;
    }
    for (; c != nullptr && count != 0; c = NextCandidate(c, byType)) {
        // Destroyed characters stay in the chains until the next reap point, so they must be
        // skipped here.
        if (c->destroyed != 0 || !OnLayer(c, layer) || (area != nullptr && !MeetsArea(c, *area))) {
            continue;
        }
        AppendCharacter(call, c);
        --count;
    }
}

// Hundredths of a pixel from origin to c's position, truncated. The squares
// of the vector length overflow the number type from 32768 pixels on an
// axis, and a wrapped square would sort a far character as a near one, so
// such distances are measured in doubles (and held at the largest key).
u32 DistanceKey(const KvCharacter* c, KvVector origin) {
    const KvVector d = VectorSub(KvCharacter::GetPosition(c), origin);
    if (d.x.whole > -32768 && d.x.whole < 32768 && d.y.whole > -32768 && d.y.whole < 32768) {
        // An offset of 3 and 4 pixels has length 5 and gives key 500. Distances that differ by
        // less than a hundredth of a pixel can share a key and then count as equal.
        return static_cast<u32>(FixedMul(VectorLength(d), FixedFromInt(100)).whole);
    }
    const double x = static_cast<double>(FixedToRaw(d.x)) / 4294967296.0;
    // Dividing by 2 to the power 32 turns the raw value back into pixels.
    const double y = static_cast<double>(FixedToRaw(d.y)) / 4294967296.0;
    const double key = std::sqrt(x * x + y * y) * 100.0;
    // The largest key is set by hand because converting a double beyond the range of u32 is
    // undefined.
    return key >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<u32>(key);
}

// Appends the nearest candidates first without a buffer or a sort: each round finds the smallest
// key above the previous one, then appends every character with that key. Keys 500, 200, 500 with
// a count of 3 take two rounds, first the 200 and then both 500s in candidate order. Each round
// walks the chain twice, so the cost grows with the number of different distances.
void FindClosest(KvBuiltinCall* call, const char16_t* name, i32 count, KvVector origin, const char16_t* layerName) {
    const i32 layer = SearchLayer(layerName);
    KvCharacter* first = nullptr;
    bool byType = false;
    if (layer == -2 || !Candidates(name, &first, &byType)) {
        return;
    }
    // True only in the first round, where a key of 0 must be accepted. Testing key > previous
    // alone would drop characters exactly at the origin. The searching character is not left out,
    // so it can come first in a search that covers it.
    bool anyRound = true;
    u32 previous = 0;
    while (count != 0) {
        bool found = false;
        u32 best = 0;
        for (KvCharacter* c = first; c != nullptr; c = NextCandidate(c, byType)) {
            if (c->destroyed != 0 || !OnLayer(c, layer)) continue;
            const u32 key = DistanceKey(c, origin);
            if ((anyRound || key > previous) && (!found || key < best)) {
                best = key;
                found = true;
            }
        }
        // No key is left above the previous one. This is also how a search with a negative count
        // ends.
        if (!found) {
            return;
        }
        // The conditions must be the same as in the pass above. The count is tested here too, so a
        // group at equal distance can be cut short, keeping those earliest in the chain.
        for (KvCharacter* c = first; c != nullptr && count != 0; c = NextCandidate(c, byType)) {
            if (c->destroyed == 0 && OnLayer(c, layer) && DistanceKey(c, origin) == best) {
                AppendCharacter(call, c);
                --count;
            }
        }
        previous = best;
        anyRound = false;
    }
}

// Appends the tags of every bound that overlaps the area. A tag carried by several bounds appears
// once for each of them.
void CollisionTagsInArea(KvBuiltinCall* call, const KvBox& area) {
    const KvLevel* level = TheApp()->level;
    // Only whole pixels are compared here, unlike in MeetsArea. An area ending at 20.75 is cut to
    // 20, so a box starting at 20 is outside it, while MeetsArea would accept that box. All four
    // edges are exclusive.
    const KvPixelBox region = {area.left.whole, area.right.whole, area.top.whole, area.bottom.whole};
    for (const KvCharacter* c = Manager()->head; c != nullptr; c = c->next) {
        const KvCellInst* inst = KvCharacter::CurrentCellInst(c);
        const KvVector p = KvCharacter::GetPosition(c);
        for (i32 b = 0; inst != nullptr && b < inst->boundCount; ++b) {
            const KvPixelBox r = KvCharacter::GetCellBox(c, b);
            const KvPixelBox box = {p.x.whole + r.left, p.x.whole + r.right, p.y.whole + r.top, p.y.whole + r.bottom};
            if (!(box.right > region.left && box.left < region.right && box.bottom > region.top &&
                  box.top < region.bottom)) {
                continue;
            }
            const KvBound& bound = inst->bounds[b];
            for (i32 t = 0; t < bound.tagCount; ++t) {
                const char16_t* text = KvLevel::CollisionTagName(level, bound.tags[t]);
                // A tag without a name still adds an empty string, so the list has one entry for
                // each tag.
                AppendString(call, text != nullptr ? text : u"");
            }
        }
    }
}

// ---- Creating ----

void CreateCharacter(KvBuiltinCall* call) {
    const char16_t* name = TextArg(call, 0);
    const i32 index = FindCharacterTypeIndex(name);
    if (index < 0) {
        Error(u"CreateCharacter: Character '%s' does not exist", name);
        return;
    }
    const KvCharacterTypeEntry* entry = &kvCharacterTypes.entries[index];
    // A name can be in the type table while its type is not loaded. The two cases get different
    // messages.
    if (entry->type == nullptr) {
        Error(u"CreateCharacter: Character '%s' is not loaded", name);
        return;
    }
    const KvCharacter* me = Me(call);
    // A frame without a character creates the new one at the origin, and nothing is copied to it
    // below.
    const KvVector at = me != nullptr ? KvCharacter::GetPosition(me) : KvVector{kFixedZero, kFixedZero};
    KvCharacter* c = KvCharacterManager::Spawn(Manager(), entry->uid, nullptr, at.x, at.y);
    if (c != nullptr && me != nullptr) {
        // After the new character's first "EnterState".
        KvCharacter::SetInt(c, S::kMirror, KvCharacter::Flag(me, S::kMirror) ? 1 : 0);
        // Flag and the choice of 1 or 0 reduce any non-zero value to 1, as for the mirror above.
        // The priority is copied as it is.
        KvCharacter::SetInt(c, S::kFlip, KvCharacter::Flag(me, S::kFlip) ? 1 : 0);
        c->layer = me->layer;
        KvCharacter::SetInt(c, S::kPriority, KvCharacter::Int(me, S::kPriority));
    }
    // A failed spawn passes null on, so the script receives no character.
    ResultCharacter(call, c);
}

// ---- Script properties ----

T PropertyType(u32 id) {
    switch (static_cast<Id>(id)) {
    case Id::CharGetPropS:
    case Id::CharSetPropS:
        return T::String;
    case Id::CharGetPropF:
    case Id::CharSetPropF:
        return T::Float;
    case Id::CharGetPropC:
    case Id::CharSetPropC:
        return T::Character;
    case Id::CharSetPropV:
        return T::Vector;
    default:
        // The built-ins for int properties have no case of their own and end here.
        return T::Int;
    }
}

void GetProperty(KvBuiltinCall* call) {
    KvCharacter* target = Needed(call, 1);
    if (target == nullptr) return;
    const T type = PropertyType(call->id);
    // The type is part of the search, so a property of the right name but another type is not
    // found and the neutral result stays.
    const u8* property = KvCharacter::FindScriptProperty(target, TextArg(call, 0), type);
    if (property != nullptr && HasDest(call)) {
        KvScriptValue::Assign(call->dest, property, type);
    }
}

void SetProperty(KvBuiltinCall* call) {
    KvCharacter* target = Needed(call, 2);
    if (target == nullptr) return;
    const T type = PropertyType(call->id);
    u8* property = KvCharacter::FindScriptProperty(target, TextArg(call, 0), type);
    if (property != nullptr) {
        // Assign goes by the property's type, which the search has matched. The result 1 tells the
        // script that the property was found and written.
        KvScriptValue::Assign(property, call->args[1], type);
        ResultInt(call, 1);
    }
}

// ---- Script functions ----

// One lower-case type word of a parameter list, from *at; false at the end.
bool NextTypeWord(const char16_t** at, char16_t* word, bool* tooLong) {
    // Anything that is not a lower-case letter separates words, so spaces and commas before a word
    // need no handling of their own. The position is left just after the word.
    const char16_t* p = *at;
    while (*p != 0 && !(*p >= u'a' && *p <= u'z')) ++p;
    if (*p == 0) {
        *at = p;
        return false;
    }
    i32 n = 0;
    *tooLong = false;
    for (; *p >= u'a' && *p <= u'z'; ++p) {
        // One unit is kept for the terminator, so at most 31 letters are stored. The rest of the
        // word is still consumed, otherwise its tail would be read as the next word.
        if (n < kTypeNameUnits - 1) {
            word[n++] = *p;
        } else {
            *tooLong = true;
        }
    }
    word[n] = 0;
    *at = p;
    return true;
}

void HasFunction(KvBuiltinCall* call) {
    const char16_t* returnName = TextArg(call, 1);
    const char16_t* paramText = TextArg(call, 2);
    KvCharacter* target = Needed(call, 3);
    u32 error = 0;
    const T returnType = ScriptTypeFromName(returnName, true, &error);
    if (error != 0) {
        Error(u"unknown return type: '%s'", returnName);
        return;
    }
    T types[kMaxParamWords] = {};
    u32 count = 0;
    const char16_t* at = paramText;
    char16_t word[kTypeNameUnits];
    bool tooLong = false;
    // Only the first word between two commas counts: "int a, float b" gives int and float. An
    // empty text gives no types and so matches a function without parameters.
    while (count < kMaxParamWords && NextTypeWord(&at, word, &tooLong)) {
        error = 0;
        const T type = ScriptTypeFromName(word, false, &error);
        // A word longer than any type name is no type name.
        if (error != 0 || tooLong) {
            Error(u"unknown param type: '%s'", paramText);
            break;
        }
        types[count++] = type;
        while (*at != 0 && *at != u',') ++at;
        if (*at == 0) break;
        ++at;
    }
    // This test waits until the type names have been read, so mistakes in them are reported even
    // when the character is missing.
    if (target == nullptr) return;
    ResultInt(call, KvCharacter::FindFunction(target, TextArg(call, 0), returnType, types, count) >= 0 ? 1 : 0);
}

void FunctionCall(KvBuiltinCall* call) {
    KvCharacter* target = Needed(call, 0);
    if (target == nullptr) return;
    // The return type is part of the signature, so one built-in finds only functions that return
    // nothing and the other only those that return an int.
    const bool withResult = call->id == static_cast<u32>(Id::CharFunctionCallI);
    // The first two arguments are the character and the function name. Five arguments leave three
    // for the function. The test keeps the unsigned subtraction from wrapping when there are fewer
    // than two.
    const u32 count = call->argCount > 2 ? call->argCount - 2 : 0;
    T types[KvBuiltinCall::kMaxArgs] = {};
    for (u32 i = 0; i < count; ++i) {
        types[i] = static_cast<T>(call->argTypes[2 + i]);
    }
    // The addresses start at the third argument, in step with the types. A null result address
    // means the returned value is not wanted.
    KvCharacter::CallScriptFunction(target, TextArg(call, 1), withResult ? T::Int : T::Void, types, count,
                                    call->args + 2, withResult && HasDest(call) ? call->dest : nullptr);
}

// ---- Attachments ----

void Attach(KvBuiltinCall* call) {
    KvCharacter* child = Needed(call, 0);
    KvCharacter* parent = Needed(call, 1);
    if (child == nullptr || parent == nullptr) return;
    // The test comes before the request is stored, because a loop of parents would have no top
    // from which to count depths.
    if (KvCharacterManager::AttachWouldCycle(Manager(), child, parent)) {
        Error(u"AttachCharacters: a character cannot be attached to itself or to one of its own children");
        return;
    }
    // Only the request is stored here. The parent in force, attachParent, is not touched.
    child->attachRequest = parent;
}

void AttachChildren(KvBuiltinCall* call) {
    KvCharacter* parent = Needed(call, 0);
    if (parent == nullptr) return;
    for (KvCharacter* c = Manager()->head; c != nullptr; c = c->next) {
        // Children are recognised by their request, so one attached earlier in the same script is
        // already listed, even if the attachment is not in force yet.
        if (c->attachRequest == parent) AppendCharacter(call, c);
    }
}

}

void KvCharacterBuiltins::Run(KvBuiltinCall* call) {
    // The neutral result is written first, so a case that returns early, or an id without a case,
    // still leaves a defined value.
    KvBuiltinHooks::NeutralResult(call);
    KvCharacter* c = nullptr;
    switch (static_cast<Id>(call->id)) {
    case Id::FindClosestCharacters: {
        const KvCharacter* me = Me(call);
        // The search starts from the running character's position and stays on its layer. Without
        // such a character it starts at the origin and covers every layer.
        FindClosest(call, TextArg(call, 0), IntArg(call, 1),
                    me != nullptr ? KvCharacter::GetPosition(me) : KvVector{kFixedZero, kFixedZero}, MyLayerName(call));
        return;
    }
    case Id::FindClosestCharactersEx:
        FindClosest(call, TextArg(call, 0), IntArg(call, 1), KvSlot::Vector(call->args[2]), TextArg(call, 3));
        return;
    case Id::CreateCharacter:
        CreateCharacter(call);
        return;
    case Id::GetFlippedVector: {
        KvVector v = KvSlot::Vector(call->args[0]);
        // The vector (3, -2) becomes (-3, -2) for a mirrored character. When the character is
        // missing, the error is reported and the vector comes back unchanged.
        if ((c = Needed(call, 1)) != nullptr) {
            v.x = KvCharacter::Flag(c, S::kMirror) ? FixedNeg(v.x) : v.x;
            v.y = KvCharacter::Flag(c, S::kFlip) ? FixedNeg(v.y) : v.y;
        }
        ResultVector(call, v);
        return;
    }
    case Id::PlayAnimation:
        if ((c = Needed(call, 1)) != nullptr) KvCharacter::PlayAnimation(c, TextArg(call, 0));
        return;
    case Id::DestroyCharacter:
        // The character is only marked. It stays in the list until the next reap point, but the
        // character searches pass over it from now on.
        if ((c = Needed(call, 0)) != nullptr) c->destroyed = 1;
        return;
    case Id::GetCurrentAnimationName:
        if ((c = Needed(call, 0)) != nullptr) {
            const KvAnimation* animation = KvCharacterParts::CurrentAnimation(c);
            ResultString(call, animation != nullptr ? KvCharacterDef::String(c->type->def, animation->name) : u"");
        }
        return;
    case Id::CutToAnimation:
        if ((c = Needed(call, 1)) != nullptr) KvCharacter::CutToAnimation(c, TextArg(call, 0));
        return;
    case Id::ChangeState:
        if ((c = Needed(call, 1)) != nullptr) KvCharacter::ChangeState(c, TextArg(call, 0));
        return;
    case Id::SetAnimationFrame:
        // The clock is restarted, so the chosen cell lasts its full duration from this call,
        // whatever time the previous one had left.
        if ((c = Needed(call, 1)) != nullptr && !KvCharacter::SetAnimationFrame(c, IntArg(call, 0), true)) {
            Warn(u"bad frame index: %d", IntArg(call, 0));
        }
        return;
    case Id::AttachCharacters:
        Attach(call);
        return;
    case Id::DetachCharacter:
        // Like attaching, this changes only the request. Detach is what drops the parent in force.
        if ((c = Needed(call, 0)) != nullptr) c->attachRequest = nullptr;
        return;
    case Id::SwapColorDirect:
        if ((c = Needed(call, 2)) != nullptr) {
            KvCharacter::SwapColorDirect(c, TextArg(call, 0), static_cast<u32>(IntArg(call, 1)));
        }
        return;
    case Id::GetCharacterCollisionTags:
        CollisionTagsInArea(call, KvSlot::Box(call->args[0]));
        return;
    case Id::CharGetPropS:
    case Id::CharGetPropI:
    case Id::CharGetPropF:
    case Id::CharGetPropC:
        GetProperty(call);
        return;
    case Id::CharSetPropC:
    case Id::CharSetPropI:
    case Id::CharSetPropS:
    case Id::CharSetPropF:
    case Id::CharSetPropV:
        SetProperty(call);
        return;
    case Id::CharHasPropI:
        // CharacterArg is used instead of Needed because this built-in has its own message for a
        // missing character.
        if ((c = CharacterArg(call, 1)) == nullptr) {
            Error(u"Passed unassigned character to CharHasProp");
            return;
        }
        ResultInt(call, KvCharacter::FindScriptProperty(c, TextArg(call, 0), T::Int) != nullptr ? 1 : 0);
        return;
    case Id::FindCharacters:
        FindMatching(call, TextArg(call, 0), IntArg(call, 1), nullptr, MyLayerName(call));
        return;
    case Id::FindCharactersEx: {
        const KvBox area = KvSlot::Box(call->args[2]);
        FindMatching(call, TextArg(call, 0), IntArg(call, 1), &area, TextArg(call, 3));
        return;
    }
    case Id::MoveToFront:
        // A null reference asks for the front of all characters, not for a place next to one of
        // them.
        if ((c = Needed(call, 0)) != nullptr) KvCharacterManager::MoveInFront(Manager(), c, nullptr);
        return;
    case Id::MoveInFront:
    case Id::MoveBehind: {
        KvCharacter* mover = Needed(call, 0);
        KvCharacter* reference = Needed(call, 1);
        // Both characters must be present. A null reference passed on would move the character to
        // the very front or back instead of next to another.
        if (mover == nullptr || reference == nullptr) return;
        if (call->id == static_cast<u32>(Id::MoveInFront)) {
            KvCharacterManager::MoveInFront(Manager(), mover, reference);
        } else {
            KvCharacterManager::MoveBehind(Manager(), mover, reference);
        }
        return;
    }
    case Id::MoveToBack:
        if ((c = Needed(call, 0)) != nullptr) KvCharacterManager::MoveBehind(Manager(), c, nullptr);
        return;
    case Id::SwapColor:
        if ((c = Needed(call, 2)) != nullptr) KvCharacter::SwapColor(c, TextArg(call, 0), TextArg(call, 1));
        return;
    case Id::GetSwappedColor:
        if ((c = Needed(call, 1)) != nullptr) {
            // The colour keeps its 32 bits in the cast, so one with a high alpha reaches the
            // script as a negative int.
            ResultInt(call, static_cast<i32>(KvCharacter::GetSwappedColor(c, TextArg(call, 0))));
        }
        return;
    case Id::GetSwapColorTarget:
        if ((c = Needed(call, 2)) != nullptr) {
            ResultInt(call, static_cast<i32>(KvCharacter::GetSwapColorTarget(c, TextArg(call, 0), TextArg(call, 1))));
        }
        return;
    case Id::CharHasFunction:
        HasFunction(call);
        return;
    case Id::CharFunctionCall:
    case Id::CharFunctionCallI:
        FunctionCall(call);
        return;
    case Id::CharacterName:
        if ((c = Needed(call, 0)) != nullptr) ResultString(call, KvCharacterType::Name(c->type));
        return;
    case Id::SetTint:
        if ((c = Needed(call, 3)) != nullptr) {
            KvCharacter::SetTint(c, KvSlot::Fixed(call->args[0]), static_cast<u32>(IntArg(call, 1)),
                                 static_cast<u32>(IntArg(call, 2)));
        }
        return;
    case Id::GetTintAmount:
        if ((c = Needed(call, 0)) != nullptr) ResultFixed(call, KvCharacter::GetTintAmount(c));
        return;
    case Id::GetTintColor:
        if ((c = Needed(call, 0)) != nullptr) ResultInt(call, static_cast<i32>(c->tintColor));
        return;
    case Id::GetTintMask:
        if ((c = Needed(call, 0)) != nullptr) ResultInt(call, static_cast<i32>(c->tintMask));
        return;
    case Id::GetAttachChildren:
        AttachChildren(call);
        return;
    case Id::GetAttachParent:
        if ((c = Needed(call, 0)) != nullptr) ResultCharacter(call, c->attachRequest);
        // The requested parent is returned, in agreement with GetAttachChildren, so a script sees
        // its own attach or detach at once.
        return;
    default:
        return;
    }
}

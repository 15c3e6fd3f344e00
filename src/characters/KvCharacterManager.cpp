// The character manager: creating and initialising characters, the
// per-frame step, the reap points, attachments, destruction policies, draw
// order, unloading, and the seams the script host and the editor use.

#include "characters/KvCharacterManager.h"

#include "characters/KvCharacterBuiltins.h"
#include "characters/KvCharacterParts.h"
#include "core/KvHeap.h"
#include "core/KvString.h"
#include "graphics/KvGraphics.h"
#include "graphics/KvGraphicsResource.h"
#include "graphics/KvRendererBase.h"
#include "graphics/KvTextureData.h"
#include "ide/KvIdeLink.h"
#include "ide/KvProfiler.h"
#include "input/KvInputBuiltins.h"
#include "levels/KvLevel.h"
#include "levels/KvLevelParts.h"
#include "net/KvNet.h"
#include "script/runtime/KvBuiltinCall.h"
#include "script/runtime/KvScriptDef.h"
#include "script/runtime/KvScriptTimers.h"
#include "script/runtime/KvScriptVm.h"

#include <cstring>

using KvCharacterParts::Host;
using KvCharacterParts::RunEvent;
using KvCharacterParts::ScriptOf;
using S = KvCharacterSlot;
using T = KvScriptType;

// The built-in slots lie right behind the KvCharacter struct and the script's own property slots
// follow them, so both sides must agree on how many built-in slots there are or script properties
// would be looked up at the wrong offset.
static_assert(S::kBuiltinCount == KvScriptTypes::kCharacterMemberSlots, "the character type's member slots");
static_assert(S::kThinking == KvTimerPool::kThinkingSlot, "timers read the thinking property");

namespace {

// Stands in for a parent that was reaped, until the next attachment update
// detaches its children; never in the list and never attached.
KvCharacter reapedParent = {};

// A built-in property's text: the placement's override, the type's runtime
// value, or the fallback.
struct PropertySource {
    // The key that is looked up first among the placement's overrides and then among the type's
    // runtime values.
    KvRuntimeValueKind kind;
    u32 slot;
    T type;
    // Goes through the same text conversion as an authored value, so it must be written in the
    // form that conversion reads.
    const char16_t* fallback;
};

// In the order Init fills them.
const PropertySource kProperties[] = {
    {KvRuntimeValueKind::Visible, S::kVisible, T::Int, u"true"},
    {KvRuntimeValueKind::Tangible, S::kTangible, T::Int, u"true"},
    {KvRuntimeValueKind::Velocity, S::kVelocity, T::Vector, u"0.0, 0.0"},
    {KvRuntimeValueKind::Acceleration, S::kAcceleration, T::Vector, u"0.0, 0.0"},
    {KvRuntimeValueKind::MaxSpeed, S::kTerminalVelocity, T::Vector, u"999.0, 999.0"},
    {KvRuntimeValueKind::Friction, S::kFriction, T::Vector, u"0.0, 0.0"},
    {KvRuntimeValueKind::Priority, S::kPriority, T::Int, u"true"},
    {KvRuntimeValueKind::Physical, S::kPhysical, T::Int, u"true"},
    {KvRuntimeValueKind::Thinking, S::kThinking, T::Int, u"true"},
    {KvRuntimeValueKind::AnimSpeed, S::kAnimSpeed, T::Float, u"1.0"},
};

// The placement's last runtime-property override of the kind; null when none.
const char16_t* PlacementValue(const KvCharacterInst* placement, KvRuntimeValueKind kind) {
    const KvLevel* level = TheApp()->level;
    // Override values are offsets into the level's strings, so without a level or its strings
    // there is no override and the caller falls back to the type.
    if (placement == nullptr || level == nullptr || level->strings == nullptr) {
        return nullptr;
    }
    const char16_t* text = nullptr;
    for (i32 k = 0; k < placement->runtimePropCount; ++k) {
        // The loop does not stop at a match, which is what makes the last of several overrides
        // win.
        if (placement->runtimeProps[k].kind == static_cast<u32>(kind)) {
            text = KvLevel::String(level, placement->runtimeProps[k].value);
        }
    }
    return text;
}

// One colour of a swap set written into the character's palette of a texture.
void ApplySwap(KvCharacter* c, i32 texture, const char16_t* swapName, u32 colour) {
    const KvCharacterDef* def = c->type->def;
    // Resolving leaves a texture index of -1 and a null name for a set that no texture of the type
    // has; such a swap is skipped here.
    if (texture < 0 || texture >= def->textureCount || swapName == nullptr) {
        return;
    }
    KvGraphicsResource* resource = def->textures[texture].resource;
    KvPalette* palette = c->swapStates[texture];
    if (resource == nullptr || !IsPalette(palette)) {
        return;
    }
    const i32 set = KvGraphicsResource::FindSwap(resource, swapName);
    if (set < 0) {
        return;
    }
    palette->colours[resource->data->swapSets[set].paletteIndex & 0xFF] = colour;
    // Marks the changed colours for the next palette upload; PrepareDraw passes the palettes on
    // before the layers are drawn.
    palette->dirty = 1;
}

// The text of a script variable: the placement's last override of its uid,
// else the type's first value of its uid, else its default.
const char16_t* VariableText(const KvCharacter* c, const KvScriptDef* scriptDef, const KvScriptVariable* v) {
    const KvLevel* level = TheApp()->level;
    const KvCharacterInst* placement = c->placement;
    const char16_t* text = nullptr;
    if (placement != nullptr && level != nullptr && level->strings != nullptr) {
        for (i32 k = 0; k < placement->scriptVarCount; ++k) {
            if (placement->scriptVars[k].uid == v->uid) {
                text = KvLevel::String(level, placement->scriptVars[k].value);
            }
        }
    }
    const KvCharacterDef* def = c->type->def;
    // The test on text makes the loop end at the first match, and skips it altogether when the
    // placement already gave a value.
    for (i32 k = 0; text == nullptr && k < def->scriptPropertyCount; ++k) {
        if (static_cast<u32>(def->scriptProperties[k].variableUid) == v->uid) {
            text = KvCharacterDef::String(def, def->scriptProperties[k].value);
        }
    }
    return text != nullptr ? text : KvScriptDef::String(scriptDef, v->defaultValue);
}

// Init leaves the slots of other types as they are, but still counts them when it works out where
// the next variable lies.
bool InitialisedFromText(T type) {
    return type == T::Int || type == T::Float || type == T::Vector || type == T::Box || type == T::List ||
           type == T::Character || type == T::String;
}

// The state a new character of the type starts in; -1 without one.
i32 InitialState(const KvCharacterType* type) {
    // The type must have a script; Init calls this only after checking that.
    const KvScriptDef* def = type->script->definition;
    if (def->stateCount == 0) {
        return -1;
    }
    const i32 uid = type->def->initialStateUid;
    u32 chosen = def->initialState;
    if (uid >= 0) {
        // The state count serves as the mark for not found. With 4 states the search starts from 4
        // and ends at the first matching uid; if it is still 4 afterwards, the uid names no state
        // and the character starts without one.
        chosen = def->stateCount;
        for (u32 s = 0; s < def->stateCount && chosen == def->stateCount; ++s) {
            chosen = def->states[s].uid == static_cast<u32>(uid) ? s : chosen;
        }
        if (chosen == def->stateCount) {
            KvCharacterParts::Warn(u"Character type '%s': its initial state %d is not a state of its script",
                                   KvCharacterType::Name(type), uid);
            return -1;
        }
    }
    // The chosen record is turned into a state number through its name, so the number kept in the
    // character is the one FindState gives for that name.
    return KvScriptDef::FindState(def, KvScriptDef::String(def, def->states[chosen].name));
}

// Fills a new block that Spawn has already put in the manager's list and its type's chain. The
// steps run from properties through palettes and script variables to the first cell, so that the
// EnterState handler at the end meets a fully set up character. Spawn assigns the id only after
// this returns, so that handler runs before the id is set.
void Init(KvCharacter* c, KvCharacterType* type, KvCharacterInst* placement, KvFixed x, KvFixed y) {
    KvScriptHost* host = Host();
    KvHeap* objectHeap = host != nullptr ? host->objectHeap : nullptr;
    c->type = type;
    KvCharacter::SetVector(c, S::kPosition, KvVector{x, y});
    c->layer = placement != nullptr ? placement->layer : 0;
    // Stays -1 for a type without a script, or when InitialState finds none.
    c->state = -1;

    for (const PropertySource& p : kProperties) {
        // The placement's override comes first, then the type's value, then the fallback of the
        // table, so a property ends up with some text in every case.
        const char16_t* text = PlacementValue(placement, p.kind);
        text = text != nullptr ? text : KvCharacterType::FindRuntimeValue(type, p.kind);
        text = text != nullptr ? text : p.fallback;
        if (p.type == T::Int) {
            // Only a leading lower-case "f" means false: "0" is true.
            KvCharacter::SetInt(c, p.slot, text[0] == u'f' ? 0 : 1);
        } else {
            KvScriptValue::InitFromText(p.type, KvCharacter::Slot(c, p.slot), T::Void, objectHeap, text);
        }
    }

    c->placement = placement;
    c->ownerPlayer = placement != nullptr ? placement->ownerPlayer : 0;
    const u32 flags = placement != nullptr ? placement->flags : 0;
    KvCharacter::SetInt(c, S::kMirror, (flags & KvCharacterInst::kMirror) != 0 ? 1 : 0);
    KvCharacter::SetInt(c, S::kFlip, (flags & KvCharacterInst::kFlip) != 0 ? 1 : 0);

    const KvCharacterDef* def = type->def;
    // The palette pointers sit in the same block, behind the built-in slots and the script's
    // slots. Spawn adds up the block size in this same order, so a change to one layout must be
    // made in the other.
    c->swapStates = reinterpret_cast<KvPalette**>(KvCharacter::Slot(c, S::kBuiltinCount) +
                                                  KvCharacterType::GetScriptSlotBytes(type));
    for (i32 t = 0; t < def->textureCount; ++t) {
        KvGraphicsResource* resource = def->textures[t].resource;
        // Each character gets its own palette per texture, so that a swap on one does not recolour
        // others of the type. A texture without a resource gets the kNoPalette mark, which
        // IsPalette filters out later.
        c->swapStates[t] = resource != nullptr ? resource->CreatePalette() : kNoPalette;
    }
    // The type's defaults are written first and the placement's overrides after them, so that an
    // override of the same set replaces the default colour.
    for (i32 i = 0; i < def->colorSwapCount; ++i) {
        const KvColorSwapDefault& swap = def->colorSwaps[i];
        ApplySwap(c, swap.textureIndex, swap.swapName, swap.targetColour);
    }
    for (i32 i = 0; placement != nullptr && i < placement->colorSwapCount; ++i) {
        const KvColorSwapOverride& swap = placement->colorSwaps[i];
        if (swap.targetText != nullptr) {
            // Overrides carry a uid and a text, so they are resolved for each new character, while
            // the type's defaults were resolved together with the type.
            const KvResolvedSwap resolved = KvCharacterType::ResolveColorSwap(type, swap.uid, swap.targetText);
            ApplySwap(c, resolved.textureIndex, resolved.swapName, resolved.colour);
        }
    }

    const i32 initialAnimation = KvCharacterType::GetInitialAnimation(type, placement);
    if (type->script != nullptr) {
        const KvScriptDef* scriptDef = type->script->definition;
        // Counts slots, not variables, because a variable may take more than one: if the first
        // takes two and the second one, the third starts at slot 3.
        u32 slot = 0;
        for (u32 i = 0; i < scriptDef->variableCount; ++i) {
            const KvScriptVariable* v = &scriptDef->variables[i];
            if (InitialisedFromText(v->type) && objectHeap != nullptr) {
                KvScriptValue::InitFromText(v->type, KvCharacter::GetScriptPropertySlot(c, slot), v->elementType,
                                            objectHeap, VariableText(c, scriptDef, v));
            }
            slot += ScriptTypeSlotCount(v->type);
        }
        c->state = InitialState(type);
    }
    // The clock and the animation are set before the frame is chosen, so that SetAnimationFrame
    // works on the new animation from its start.
    c->animClock = kFixedZero;
    c->cellEnd = kFixedZero;
    c->animation = initialAnimation;
    KvCharacter::SetAnimationFrame(c, 0, false);
    if (type->script != nullptr) {
        // Runs last, since the handler may read or change anything set above.
        RunEvent(c, u"EnterState", u"");
    }
}

void BeginTiming(KvProfileStatId id) {
    KvApp* app = TheApp();
    // Times are taken only while the editor link is enabled and a profiler exists; EndTiming makes
    // the same test, so that the calls stay in pairs.
    if (app->ideLink != nullptr && app->ideLink->enabled != 0 && app->profiler != nullptr) {
        KvProfileStat::Begin(app->profiler, id);
    }
}

void EndTiming(KvProfileStatId id) {
    KvApp* app = TheApp();
    if (app->ideLink != nullptr && app->ideLink->enabled != 0 && app->profiler != nullptr) {
        KvProfileStat::End(app->profiler, id);
    }
}

i32 ListLength(const KvCharacterManager* manager) {
    i32 n = 0;
    for (const KvCharacter* c = manager->head; c != nullptr; c = c->next) {
        ++n;
    }
    return n;
}

// SetChildDepths, at most `remaining` generations deep.
void SetDepths(KvCharacterManager* manager, KvCharacter* parent, i32 depth, i32 remaining) {
    // The limit bounds the recursion. No chain of children can be longer than the number of
    // characters, so SetChildDepths passes the list length, and even a loop of parents would come
    // to an end.
    if (remaining <= 0) {
        return;
    }
    for (KvCharacter* c = manager->head; c != nullptr; c = c->next) {
        // Children have no list of their own; each generation is found by scanning the whole list
        // for characters with this parent.
        if (c->attachParent == parent) {
            c->attachDepth = depth;
            SetDepths(manager, c, depth + 1, remaining - 1);
        }
    }
}

// The target viewport of a player on a layer; (0, 0) when there is none.
KvViewportPos TargetViewport(const KvLevel* level, i32 player, i32 layer) {
    // The layer is checked here, but the player index is not, so callers must pass one within the
    // array.
    if (level->definition == nullptr || layer < 0 || layer >= level->definition->layerCount ||
        level->targetViewports[player] == nullptr) {
        return {0, 0};
    }
    return level->targetViewports[player][layer];
}

// Only marks the character; ApplyDestructionPolicies runs ExitState and frees it afterwards. A
// policy of Never matches neither branch and leaves it alone.
void DestroyByPolicy(KvCharacter* c, const KvLevel* level) {
    const KvDestructionPolicy policy = c->type->def->destructionPolicy;
    const i32 px = KvCharacter::GetPosition(c).x.whole;
    const i32 py = KvCharacter::GetPosition(c).y.whole;
    const i32 players = KvLevelParts::PeerCount();
    if (policy == KvDestructionPolicy::LeavePlayerView) {
        // The bounds of the whole animation are used, not those of the current cell, so the result
        // does not change from cell to cell within one animation.
        KvBoundsUnion b = KvCharacterType::GetAnimationBounds(c->type, c->animation);
        // An animation without bounds comes back with its right side left of its left side; a tiny
        // box at the position then stands for it.
        if (b.right < b.left) {
            b = {0, 1, 0, 1};
        }
        // The sums are done in 64 bits so that positions near the ends of the 32-bit range do not
        // wrap.
        const i64 w = KvView::width;
        const i64 h = KvView::height;
        // The bound is inclusive, so player 0 is tested even with no peers. One player who still
        // sees the character is enough to keep it.
        for (i32 p = 0; p <= players; ++p) {
            const KvViewportPos v = TargetViewport(level, p, c->layer);
            // Touching edges do not count as overlap. With a view starting at 100 and a right
            // bound of 10, a character at 90 ends at 100 and is out, while one at 91 is still in.
            if (static_cast<i64>(px) + b.left < v.x + w && static_cast<i64>(px) + b.right > v.x &&
                static_cast<i64>(py) + b.top < v.y + h && static_cast<i64>(py) + b.bottom > v.y) {
                return;
            }
        }
        KvCharacterInst* placement = c->placement;
        if (placement != nullptr) {
            // The placement's marks are cleared only when its own box is also outside the local
            // player's view, tested on the placement's layer; the character may have left the view
            // while its placement is still inside, and then the marks stay.
            const KvViewportPos v = TargetViewport(level, KvLevelParts::LocalPlayer(), placement->layer);
            if (placement->boxRight < v.x || v.x + w <= placement->boxLeft || placement->boxBottom < v.y ||
                v.y + h <= placement->boxTop) {
                placement->flags &= ~(KvCharacterInst::kInView | KvCharacterInst::kDeferred);
            }
        }
        c->destroyed = 1;
    } else if (policy == KvDestructionPolicy::LeavePlayerArea) {
        for (i32 p = 0; p <= players; ++p) {
            // The position is passed as a rectangle without extent, so here the character's size
            // plays no part.
            if (KvLevel::IsRectInPlayerWindow(level, p, c->layer, px, px, py, py) != 0) {
                return;
            }
        }
        c->destroyed = 1;
    }
}

// Character references of one script property slot that name a destroyed character become none.
void ClearDestroyedReferences(u8* slot, const KvScriptVariable* v) {
    if (v->type == T::Character) {
        const KvCharacter* held = KvSlot::Ptr<KvCharacter>(slot);
        if (held != nullptr && held->destroyed != 0) {
            // A reference is a plain pointer into a block that is about to be freed, so it is set
            // to none while the destroyed flag can still be read.
            KvSlot::SetPtr<KvCharacter>(slot, nullptr);
        }
    } else if (v->type == T::List && v->elementType == T::Character) {
        KvScriptList* list = KvSlot::Ptr<KvScriptList>(slot);
        for (i32 i = 0; list != nullptr && i < list->count; ++i) {
            u8* item = KvScriptList::Items(list) + static_cast<u32>(i) * kScriptSlotBytes;
            const KvCharacter* held = KvSlot::Ptr<KvCharacter>(item);
            if (held != nullptr && held->destroyed != 0) {
                // The item becomes none but stays in the list, so the count and the indices of the
                // other items do not change.
                KvSlot::SetPtr<KvCharacter>(item, nullptr);
            }
        }
    }
}

void Free(KvCharacter* c) {
    // The resources are reached through the block, so they are released before the block itself.
    KvCharacter::ReleaseResources(c);
    KvHeap::FreePtr(GeneralPool(), c);
}

}

// ---- Creation ----

KvCharacter* KvCharacterManager::Spawn(KvCharacterManager* manager, u32 typeUid, KvCharacterInst* placement,
                                       KvFixed x, KvFixed y) {
    // There are two ways to fail, each with its own message: the uid has no entry, or the entry's
    // type is not loaded. Both return null before anything has been linked.
    const KvCharacterTypeEntry* entry = FindCharacterTypeEntry(typeUid);
    KvCharacterType* type = entry != nullptr ? entry->type : nullptr;
    if (type == nullptr) {
        KvCharacterParts::Error(entry == nullptr ? u"Character type %u is not in the game's character list"
                                                 : u"Character type %u is not loaded",
                                typeUid);
        return nullptr;
    }
    // One block holds the struct, the built-in slots, the script's slots and a 4-byte palette
    // pointer per texture, so a type with 3 textures adds 12 bytes at the end. Init finds each
    // part by the same sums.
    const u32 bytes = static_cast<u32>(sizeof(KvCharacter)) + S::kBuiltinCount * kScriptSlotBytes +
                      KvCharacterType::GetScriptSlotBytes(type) + 4u * static_cast<u32>(type->def->textureCount);
    KvCharacter* c =
        static_cast<KvCharacter*>(KvHeap::Alloc(GeneralPool(), bytes, 0, KvAllocTag::Characters, 8, 1));
    if (placement != nullptr) {
        // Set before Init, so the placement already points to its character when the EnterState
        // handler runs.
        placement->spawned = c;
    }
    // Everyone else moves up one place: orders 0, 1, 2 become 1, 2, 3 and the new character takes
    // 0. The lowest order is drawn first, so it starts out beneath the others.
    for (KvCharacter* o = manager->head; o != nullptr; o = o->next) {
        o->drawOrder += 1;
    }
    c->drawOrder = 0;
    c->next = manager->head;
    manager->head = c;
    // The type's chain grows at its tail and so keeps the order of creation, while the manager's
    // list grows at its head.
    KvCharacter** tail = &type->firstInstance;
    while (*tail != nullptr) {
        tail = &(*tail)->nextOfType;
    }
    *tail = c;
    Init(c, type, placement, x, y);
    // The host gives out ids: a placement's character takes the placement's id, any other the next
    // number. Elsewhere ApplyNetworkCharacter sets the id from the message.
    if (KvLevelParts::IsHost()) {
        c->id = placement != nullptr ? placement->instanceId : ++manager->lastId;
    }
    return c;
}

void KvCharacterManager::SpawnForPlacement(KvCharacterManager* manager, KvCharacterInst* placement) {
    // A character that is marked destroyed but not yet reaped does not hold back a new one. The
    // placement then points to the new character, which is why ReapDestroyed compares before
    // clearing that pointer.
    if (placement->spawned != nullptr && placement->spawned->destroyed == 0) {
        return;
    }
    Spawn(manager, placement->typeUid, placement, FixedFromInt(placement->x), FixedFromInt(placement->y));
}

// ---- The frame ----

void KvCharacterManager::Update(KvCharacterManager* manager, KvFixed dt, const char16_t* typeName) {
    // With a type name only the first thinking character of that type runs its Think, followed by
    // a reap; nothing moves, animates or is sent.
    if (typeName != nullptr) {
        for (KvCharacter* c = manager->head; c != nullptr; c = c->next) {
            if (ScriptOf(c) != nullptr && KvCharacter::Flag(c, S::kThinking) &&
                EqualW(KvCharacterType::Name(c->type), typeName)) {
                RunEvent(c, u"Think", nullptr);
                break;
            }
        }
        ExitStateDestroyed(manager);
        ReapDestroyed(manager);
        return;
    }
    // Attachments come first because MoveAll goes by their depths. The network state goes last, so
    // that the messages carry what this frame's movement and scripts have produced.
    UpdateAttachments(manager);
    BeginTiming(KvProfileStatId::Lvl);
    MoveAll(manager, dt);
    EndTiming(KvProfileStatId::Lvl);
    // Only the host applies the policies.
    if (KvLevelParts::IsHost()) {
        ApplyDestructionPolicies(manager);
    }
    // A character marked destroyed during this walk remains in the list until the reap at the end
    // of ThinkAll.
    for (KvCharacter* c = manager->head; c != nullptr; c = c->next) {
        KvCharacter::AdvanceAnimation(c, dt);
    }
    BeginTiming(KvProfileStatId::Snd);
    ThinkAll(manager);
    EndTiming(KvProfileStatId::Snd);
    SendNetworkState(manager);
}

// Relies on maxDepth being at least the deepest attachment, since a deeper character would not be
// reached; UpdateAttachments keeps it current. After a reap it may be too large, which only costs
// passes that find nobody.
void KvCharacterManager::MoveAll(KvCharacterManager* manager, KvFixed dt) {
    const KvMouseTag* mouseTag = TheApp()->mouseTag;
    // Depth by depth, so that a parent has moved before its children.
    for (i32 depth = 0; depth <= manager->maxDepth; ++depth) {
        for (KvCharacter* c = manager->head; c != nullptr; c = c->next) {
            if (c->destroyed == 0 && KvCharacter::Flag(c, S::kPhysical) && c->attachDepth == depth) {
                KvCharacterParts::MoveCharacter(c, mouseTag, dt);
            }
        }
    }
    // ExitState has to run before the reap, which frees the characters. Each of the frame's stages
    // ends with this pair, so that the next one starts with a list free of the characters this one
    // destroyed.
    ExitStateDestroyed(manager);
    ReapDestroyed(manager);
}

void KvCharacterManager::ApplyDestructionPolicies(KvCharacterManager* manager) {
    const KvLevel* level = TheApp()->level;
    // Without a level no policy is applied, but characters that were marked earlier are still
    // reaped.
    if (level != nullptr && level->definition != nullptr) {
        for (KvCharacter* c = manager->head; c != nullptr; c = c->next) {
            DestroyByPolicy(c, level);
        }
    }
    ExitStateDestroyed(manager);
    ReapDestroyed(manager);
}

void KvCharacterManager::ThinkAll(KvCharacterManager* manager) {
    // Handlers may spawn or destroy during the walk. A spawned character goes in at the head,
    // behind the walk, and does not think in this frame; a destroyed one is only marked, so the
    // next pointer stays valid until the reap.
    for (KvCharacter* c = manager->head; c != nullptr; c = c->next) {
        if (ScriptOf(c) != nullptr && KvCharacter::Flag(c, S::kThinking)) {
            RunEvent(c, u"Think", nullptr);
        }
    }
    ExitStateDestroyed(manager);
    ReapDestroyed(manager);
}

void KvCharacterManager::SendNetworkState(KvCharacterManager* manager) {
    KvNet* net = TheApp()->net;
    if (net == nullptr || net->peerCount == 0) {
        return;
    }
    u8 marker[4];
    KvWire::PutU32(marker, static_cast<u32>(KvNetMsgType::CharBatchBegin));
    // The begin and end markers enclose the batch and are sent even when no character lies between
    // them.
    KvNet::Broadcast(net, marker, sizeof(marker));
    const bool host = net->localPlayer == net->hostPlayer;
    for (const KvCharacter* c = manager->head; c != nullptr; c = c->next) {
        // The host sends every character. Another player sends only those it owns, and only once
        // they have an id, because the receiver finds a character by its id.
        if (!host && (c->id == 0 || c->ownerPlayer != net->localPlayer)) {
            continue;
        }
        KvNetCharacterMsg message = {};
        message.instanceId = c->id;
        message.typeUid = c->type->uid;
        message.ownerPlayer = c->ownerPlayer;
        message.position = KvCharacter::GetPosition(c);
        message.velocity = KvCharacter::Vector(c, S::kVelocity);
        message.acceleration = KvCharacter::Vector(c, S::kAcceleration);
        if (host) {
            // The host encodes the message once and broadcasts the bytes, while another player
            // hands the message itself to SendCharacter.
            u8 bytes[kNetMsgSizes[static_cast<u32>(KvNetMsgType::Character)]];
            KvWire::PutCharacter(bytes, message);
            KvNet::Broadcast(net, bytes, sizeof(bytes));
        } else {
            KvNet::SendCharacter(net, &message);
        }
    }
    KvWire::PutU32(marker, static_cast<u32>(KvNetMsgType::CharBatchEnd));
    KvNet::Broadcast(net, marker, sizeof(marker));
}

// Brings the local character in line with a peer's message. A character whose id is not found is
// spawned on a machine that is not the host; on the host such a message changes nothing.
void KvCharacterManager::ApplyNetworkCharacter(KvCharacterManager* manager, const KvNetCharacterMsg* message) {
    KvApp* app = TheApp();
    const KvNet* net = app->net;
    const i32 local = net != nullptr ? net->localPlayer : 0;
    KvCharacter* c = manager->head;
    while (c != nullptr && c->id != message->instanceId) {
        c = c->next;
    }
    if (c == nullptr && !KvLevelParts::IsHost()) {
        // A placement id names the running level's placement of that index;
        // an id that names none spawns without a placement.
        KvCharacterInst* placement = nullptr;
        const KvLevelDef* def = app->level != nullptr ? app->level->definition : nullptr;
        // The low 24 bits are a placement index and the top byte must be 1: 0x01000005 means
        // placement 5. The placement's own id is compared as well, so that an index that fits the
        // range but carries another id is not taken.
        const u32 index = message->instanceId & 0x00FFFFFFu;
        if ((message->instanceId >> 24) == 0x01 && def != nullptr && index < static_cast<u32>(def->placementCount) &&
            def->placements[index].instanceId == message->instanceId) {
            placement = &def->placements[index];
        }
        // A placement's character starts at its placement, and the message's position is applied
        // below if another player owns it.
        const KvFixed x = placement != nullptr ? FixedFromInt(placement->x) : message->position.x;
        const KvFixed y = placement != nullptr ? FixedFromInt(placement->y) : message->position.y;
        c = Spawn(manager, message->typeUid, placement, x, y);
        if (c == nullptr) {
            return;
        }
        // Spawn leaves the id alone on this machine, so it is taken from the message; later
        // messages then find this character instead of spawning again.
        c->id = message->instanceId;
        // The owner is what Init took from the placement, or 0 without one. Only a character of
        // the local player gets a ring, which makes Draw show it with the view's delay.
        if (c->ownerPlayer == local) {
            c->delayCounter = KvCharacter::kDelayCounterStart;
            c->delayRing = static_cast<KvDisplayDelayEntry*>(
                KvHeap::Alloc(GeneralPool(), sizeof(KvDisplayDelayEntry) * KvCharacter::kDelayFrames, 0,
                              KvAllocTag::Characters, 4, 0));
            const KvVector p = KvCharacter::GetPosition(c);
            const KvFixed thirtieth = FixedDiv(kFixedOne, FixedFromInt(30));
            // The whole ring is filled with the present state and a time of 1/30 per entry, so
            // that DelayedState can walk back through it from the first draw on.
            for (i32 i = 0; i < KvCharacter::kDelayFrames; ++i) {
                c->delayRing[i] = {p.x.whole, p.y.whole, c->animation, c->cell, thirtieth};
            }
        }
    }
    if (c == nullptr) {
        return;
    }
    // Stamped for every character found or spawned, also for those whose motion is not taken from
    // the message.
    c->netGeneration = manager->netGeneration;
    // The local player's own characters keep their locally computed motion; the others are
    // overwritten by what the peer sent.
    if (c->ownerPlayer != local) {
        KvCharacter::SetVector(c, S::kPosition, message->position);
        KvCharacter::SetVector(c, S::kVelocity, message->velocity);
        KvCharacter::SetVector(c, S::kAcceleration, message->acceleration);
    }
}

// ---- Reap points ----

void KvCharacterManager::ExitStateDestroyed(KvCharacterManager* manager) {
    // Nothing is freed in this walk, so a handler can still read other characters that are marked
    // destroyed. It must come before ReapDestroyed.
    for (KvCharacter* c = manager->head; c != nullptr; c = c->next) {
        if (c->destroyed != 0 && ScriptOf(c) != nullptr) {
            RunEvent(c, u"ExitState", u"");
        }
    }
}

void KvCharacterManager::ReapDestroyed(KvCharacterManager* manager) {
    bool any = false;
    // Most calls find nothing to reap, and this check spares them the scan of every script
    // variable.
    for (const KvCharacter* c = manager->head; c != nullptr && !any; c = c->next) {
        any = c->destroyed != 0;
    }
    if (!any) {
        return;
    }
    // Every reference to a destroyed character goes before any block is freed.
    KvScriptHost* host = Host();
    for (KvCharacter* y = manager->head; y != nullptr; y = y->next) {
        const KvScript* script = ScriptOf(y);
        if (script != nullptr) {
            const KvScriptDef* def = script->definition;
            u32 slot = 0;
            for (u32 i = 0; i < def->variableCount; ++i) {
                ClearDestroyedReferences(KvCharacter::GetScriptPropertySlot(y, slot), &def->variables[i]);
                // Advances by the slots of the variable's type, as Init does, so that each
                // variable is looked at where Init placed it.
                slot += ScriptTypeSlotCount(def->variables[i].type);
            }
        }
        if (y->destroyed != 0) {
            if (host != nullptr && host->timers != nullptr) {
                // Timers are released while their owner still exists; its own links are left as
                // they are, since the block is about to go.
                KvTimerPool::ReleaseOwner(host, y);
            }
            continue;
        }
        // A survivor detaches from a destroyed parent at the next attachment
        // update; a pending request that names a destroyed character is dropped.
        if (y->attachParent != nullptr && y->attachParent->destroyed != 0) {
            y->attachRequest = nullptr;
            y->attachParent = &reapedParent;
        } else if (y->attachParent == nullptr && y->attachRequest != nullptr && y->attachRequest->destroyed != 0) {
            y->attachRequest = nullptr;
        }
        // Covers a child whose present parent is alive but whose new request names a destroyed
        // character. With the request null, the next UpdateAttachments detaches it.
        if (y->attachRequest != nullptr && y->attachRequest->destroyed != 0) {
            y->attachRequest = nullptr;
        }
    }
    // Walks the links rather than the characters, so that the head and the middle of the list are
    // unlinked in the same way. The link stays in place after a removal, because it already leads
    // to the next character.
    KvCharacter** link = &manager->head;
    while (*link != nullptr) {
        KvCharacter* c = *link;
        if (c->destroyed == 0) {
            link = &c->next;
            continue;
        }
        *link = c->next;
        // The character also has to leave its type's chain before it is freed, or the chain would
        // lead through a freed block.
        KvCharacter** chain = &c->type->firstInstance;
        while (*chain != nullptr && *chain != c) {
            chain = &(*chain)->nextOfType;
        }
        if (*chain == c) {
            *chain = c->nextOfType;
        }
        // The placement may already have spawned its next character.
        if (c->placement != nullptr && c->placement->spawned == c) {
            c->placement->spawned = nullptr;
        }
        Free(c);
    }
}

// ---- Attachments ----

void KvCharacterManager::UpdateAttachments(KvCharacterManager* manager) {
    // A request is what a character wants and a parent is what is in effect; this is where the two
    // are brought together, and equal pointers need no work.
    bool changed = false;
    for (KvCharacter* c = manager->head; c != nullptr; c = c->next) {
        if (c->attachRequest != nullptr && c->attachRequest != c->attachParent) {
            // AttachCharacters refuses requests that close a cycle; one that
            // got here anyway is dropped rather than followed.
            if (AttachWouldCycle(manager, c, c->attachRequest)) {
                c->attachRequest = nullptr;
                continue;
            }
            if (c->attachParent != nullptr) {
                KvCharacter::Detach(c);
            }
            c->attachParent = c->attachRequest;
            // The parent's depth may still change later in this walk. If C attaches to B first, C
            // gets 1; when B then attaches to A at depth 0, B gets 1 and SetChildDepths moves C on
            // to 2.
            c->attachDepth = c->attachParent->attachDepth + 1;
            SetChildDepths(manager, c, c->attachDepth + 1);
            changed = true;
        } else if (c->attachRequest == nullptr && c->attachParent != nullptr) {
            c->attachParent = nullptr;
            c->attachDepth = 0;
            SetChildDepths(manager, c, 1);
            changed = true;
        }
    }
    // The depths change only along with an attachment, so an unchanged frame skips the scan.
    if (changed) {
        RecomputeMaxDepth(manager);
    }
}

bool KvCharacterManager::AttachWouldCycle(const KvCharacterManager* manager, const KvCharacter* child,
                                          const KvCharacter* parent) {
    // Follows requests, not present parents, so it sees links that have yet to take effect: when A
    // asks for B while B asks for A, the walk from B reaches A and reports a cycle. The step limit
    // ends the walk if it enters a loop that does not contain the child.
    for (i32 steps = ListLength(manager) + 1; parent != nullptr && steps > 0; --steps, parent = parent->attachRequest) {
        if (parent == child) {
            return true;
        }
    }
    return false;
}

void KvCharacterManager::SetChildDepths(KvCharacterManager* manager, KvCharacter* parent, i32 depth) {
    // The children get the given depth, and each further generation one more.
    SetDepths(manager, parent, depth, ListLength(manager));
}

void KvCharacterManager::RecomputeMaxDepth(KvCharacterManager* manager) {
    manager->maxDepth = 0;
    for (const KvCharacter* c = manager->head; c != nullptr; c = c->next) {
        manager->maxDepth = c->attachDepth > manager->maxDepth ? c->attachDepth : manager->maxDepth;
    }
}

// ---- Draw order ----

bool KvCharacterManager::Contains(const KvCharacterManager* manager, const KvCharacter* c) {
    // Compares addresses only and does not read the character asked about.
    for (const KvCharacter* o = manager->head; o != nullptr; o = o->next) {
        if (o == c) {
            return true;
        }
    }
    return false;
}

// Changes order numbers only; the list is rearranged at the next PrepareDraw. With orders 0, 1, 2,
// moving the first in front of the second gives n = 2: the third goes to 3 and the mover takes 2.
// The gap left at 0 closes when the sort renumbers.
void KvCharacterManager::MoveInFront(KvCharacterManager* manager, KvCharacter* mover, KvCharacter* reference) {
    if (mover == reference || manager->head == nullptr || manager->head->next == nullptr) {
        return;
    }
    i32 n = 0;
    if (reference != nullptr && Contains(manager, reference)) {
        n = reference->drawOrder + 1;
    } else {
        // A null or unlisted reference means in front of everyone. The flag makes the first
        // character set n whatever its order, so negative orders also give a correct maximum: a
        // highest order of -5 gives -4.
        bool first = true;
        for (const KvCharacter* c = manager->head; c != nullptr; c = c->next) {
            n = first || c->drawOrder + 1 > n ? c->drawOrder + 1 : n;
            first = false;
        }
    }
    for (KvCharacter* c = manager->head; c != nullptr; c = c->next) {
        if (c->drawOrder >= n) {
            c->drawOrder += 1;
        }
    }
    mover->drawOrder = n;
}

// The mover takes the reference's place, and the reference with everyone above it moves up. With
// orders 0, 1, 2, moving the third behind the second gives n = 1: the second goes to 2 and the
// mover takes 1.
void KvCharacterManager::MoveBehind(KvCharacterManager* manager, KvCharacter* mover, KvCharacter* reference) {
    if (mover == reference || manager->head == nullptr || manager->head->next == nullptr) {
        return;
    }
    i32 n = 0;
    if (reference != nullptr && Contains(manager, reference)) {
        n = reference->drawOrder;
    } else {
        // A null or unlisted reference means behind everyone. The search starts at 0, so n is at
        // most -1: with lowest order 3 it is still -1, which lies below them all.
        i32 smallest = 0;
        for (const KvCharacter* c = manager->head; c != nullptr; c = c->next) {
            smallest = c->drawOrder < smallest ? c->drawOrder : smallest;
        }
        n = smallest - 1;
    }
    for (KvCharacter* c = manager->head; c != nullptr; c = c->next) {
        if (c->drawOrder >= n) {
            c->drawOrder += 1;
        }
    }
    mover->drawOrder = n;
}

// A bubble sort on the links. Only a strictly larger order is swapped, so characters with equal
// orders keep their places. Orders 5, -1, 2 become -1, 2, 5 in one pass, a second pass finds
// nothing to swap, and the numbering below turns them into 0, 1, 2.
void KvCharacterManager::SortByDrawOrder(KvCharacterManager* manager) {
    bool swapped = true;
    while (swapped) {
        swapped = false;
        KvCharacter** link = &manager->head;
        while (*link != nullptr && (*link)->next != nullptr) {
            KvCharacter* a = *link;
            KvCharacter* b = a->next;
            if (a->drawOrder > b->drawOrder) {
                a->next = b->next;
                b->next = a;
                *link = b;
                swapped = true;
            }
            // After a swap this steps to the character that was just moved back, so a large order
            // travels on to its place within the same pass.
            link = &(*link)->next;
        }
    }
    i32 order = 0;
    for (KvCharacter* c = manager->head; c != nullptr; c = c->next) {
        c->drawOrder = order++;
    }
}

// ---- Drawing ----

void KvCharacterManager::PrepareDraw(KvCharacterManager* manager) {
    // Has to run before the layers are drawn: DrawLayer takes the list as it stands, so its order
    // is the order of drawing.
    SortByDrawOrder(manager);
    for (KvCharacter* c = manager->head; c != nullptr; c = c->next) {
        const KvCharacterDef* def = c->type->def;
        for (i32 t = 0; t < def->textureCount; ++t) {
            KvGraphicsResource* resource = def->textures[t].resource;
            if (resource != nullptr && IsPalette(c->swapStates[t])) {
                // Palettes belong to single characters, so each one is passed on for upload, not
                // once per type.
                resource->UploadPalette(c->swapStates[t]);
            }
        }
    }
}

// A layer takes two calls: pass 0 draws the characters without priority and pass 1 those with it,
// which lets the caller draw something else between them. A level must be present, since it is
// read without a check.
void KvCharacterManager::DrawLayer(KvCharacterManager* manager, i32 layer, i32 pass) {
    const KvLevelDef* def = TheApp()->level->definition;
    KvRendererBase* renderer = TheApp()->graphics->renderer;
    if (def == nullptr || renderer == nullptr || layer < 0 || layer >= def->layerCount) {
        return;
    }
    const KvLayer& record = def->layers[layer];
    if (record.windowMasksCharacters != 0) {
        renderer->SetClipWindow(record.windowX, record.windowY, record.windowW, record.windowH, record.windowInverted);
    }
    for (KvCharacter* c = manager->head; c != nullptr; c = c->next) {
        if (KvCharacter::Flag(c, S::kVisible) && c->layer == layer &&
            (KvCharacter::Flag(c, S::kPriority) ? pass == 1 : pass == 0)) {
            KvCharacter::Draw(c);
        }
    }
    // Opens the clip window to the whole view again, so that the layer's window does not cut off
    // what is drawn next.
    renderer->SetClipWindow(0, 0, KvView::width, KvView::height, 0);
}

// ---- Unloading ----

void UnloadAllCharacters() {
    KvCharacterManager* manager = TheApp()->characters;
    KvCharacter* c = manager->head;
    // The list is emptied first, so that nothing can reach a character through the manager while
    // the blocks are being freed.
    manager->head = nullptr;
    while (c != nullptr) {
        KvCharacter* next = c->next;
        if (c->placement != nullptr && c->placement->spawned == c) {
            c->placement->spawned = nullptr;
        }
        // No ExitState runs and no references are cleared here, unlike in a reap, because all
        // characters go together.
        Free(c);
        c = next;
    }
    for (i32 i = 0; i < kvCharacterTypes.count; ++i) {
        KvCharacterTypeEntry* entry = &kvCharacterTypes.entries[i];
        if (entry->type != nullptr) {
            // Types are unloaded only after the characters that point to them are gone. The entry
            // itself remains, so a later Spawn reports the type as not loaded until it is loaded
            // again.
            KvCharacterType::Unload(entry->type);
            entry->type = nullptr;
        }
    }
}

// ---- Seams ----

namespace {

KvScript* ScriptOfCharacter(const KvCharacter* c) {
    // The script host may ask about an empty reference, which has no script.
    return c != nullptr ? ScriptOf(c) : nullptr;
}

i32 StateOfCharacter(const KvCharacter* c) {
    return c != nullptr ? c->state : -1;
}

// A Character message from a peer.
void OnNetworkCharacter(void* context, const KvNetCharacterMsg* message, i32 senderSlot) {
    KvCharacterManager::ApplyNetworkCharacter(TheApp()->characters, message);
}

// The player whose keys a character's script reads.
i32 OwnerPlayerOf(const KvCharacter* c) {
    return c->ownerPlayer;
}

// The first character of the editor's player type.
KvCharacter* FirstPlayer(bool needsBounds, i32 x, i32 y) {
    // First means first in the manager's list, where new characters go in at the head until the
    // next sort by draw order.
    for (KvCharacter* c = TheApp()->characters->head; c != nullptr; c = c->next) {
        if (!EqualW(KvCharacterType::Name(c->type), u"pelbo")) {
            continue;
        }
        if (!needsBounds) {
            return c;
        }
        const KvCellInst* inst = KvCharacter::CurrentCellInst(c);
        KvPixelBox box;
        // A hit needs a current cell with at least one bound, but the area tested is the extent of
        // the cell's chunks, not the bounds themselves.
        if (inst == nullptr || inst->boundCount == 0 || !KvCharacter::GetCellChunkBounds(c, &box)) {
            continue;
        }
        const i64 px = KvCharacter::GetPosition(c).x.whole;
        const i64 py = KvCharacter::GetPosition(c).y.whole;
        // Left and top edges belong to the box, right and bottom edges do not: at position 100
        // with a box from 0 to 16, x from 100 to 115 hits and 116 misses.
        if (px + box.left <= x && x < px + box.right && py + box.top <= y && y < py + box.bottom) {
            return c;
        }
    }
    return nullptr;
}

}

void InstallCharacterServices(KvScriptHost* host) {
    host->services.scriptOf = ScriptOfCharacter;
    host->services.stateOf = StateOfCharacter;
    // The slots begin right behind the struct, as Spawn lays them out, and the script machine is
    // given that distance here.
    KvScriptVm::characterSlotOffset = static_cast<u32>(sizeof(KvCharacter));
    KvBuiltinHooks::Set(KvBuiltinOwner::Characters, KvCharacterBuiltins::Run);
    KvInputBuiltins::ownerPlayer = OwnerPlayerOf;
    // The handler is installed only if the network object already exists when this runs.
    if (TheApp()->net != nullptr) {
        TheApp()->net->handlers.character = OnNetworkCharacter;
    }
}

bool FindPlayerCharacterAtPoint(i32 x, i32 y, i32* foundX, i32* foundY) {
    const KvCharacter* c = FirstPlayer(true, x, y);
    // The two outputs are written only on success, so on false the caller's values stay as they
    // were.
    if (c == nullptr) {
        return false;
    }
    *foundX = KvCharacter::GetPosition(c).x.whole;
    *foundY = KvCharacter::GetPosition(c).y.whole;
    return true;
}

void SetPlayerCharacterPosition(i32 x, i32 y) {
    KvCharacter* c = FirstPlayer(false, 0, 0);
    if (c != nullptr) {
        // The position becomes a whole pixel and loses its fraction; velocity and acceleration are
        // left as they are.
        KvCharacter::SetVector(c, S::kPosition, KvVector{FixedFromInt(x), FixedFromInt(y)});
    }
}

// The level and layer built-ins. Each body gets its resolved argument
// addresses, the running frame (whose character is "me" below) and the
// destination register. Unknown layers, levels and sounds are logged and
// give the neutral result; the script goes on.

#include "levels/KvLevelBuiltins.h"

#include "characters/KvCharacter.h"
#include "characters/KvCharacterBuiltins.h"
#include "core/KvFixed.h"
#include "core/KvNameHash.h"
#include "core/KvString.h"
#include "engine/KvApp.h"
#include "graphics/KvGraphics.h"
#include "graphics/KvGraphicsResource.h"
#include "graphics/KvTextureData.h"
#include "ide/KvIdeLink.h"
#include "levels/KvLevel.h"
#include "levels/KvLevelList.h"
#include "levels/KvLevelParts.h"
#include "script/compiler/KvBuiltins.h"
#include "script/runtime/KvBuiltinArgs.h"
#include "script/runtime/KvBuiltinCall.h"
#include "script/runtime/KvScriptValue.h"
#include "script/runtime/KvScriptVm.h"

using Id = KvBuiltinId;

namespace {

using namespace KvBuiltinArgs;

// Severities handed to KvIdeLink::Log. A name that matches no layer is logged as a warning, a
// missing character reference as an error.
constexpr i32 kWarn = 1;
constexpr i32 kError = 2;

// ---- Arguments and results ----

KvLevel* Level() {
    // The level object outlives the levels it runs, so the pointer stays good over a level change.
    // Its definition does not: it is null while no level is loaded.
    return TheApp()->level;
}

// A box of whole game pixels.
void ResultBox(KvBuiltinCall* call, i32 left, i32 top, i32 right, i32 bottom) {
    // A call without a destination register leaves the box unwritten.
    if (HasDest(call)) {
        KvSlot::SetBox(call->dest, KvBox{FixedFromInt(left), FixedFromInt(top), FixedFromInt(right),
                                         FixedFromInt(bottom)});
    }
}

// ---- Layers ----

// The layer of a name, or null after the warning in the wording of the
// built-in's group ("No such layer" or "unknown layer").
KvLayer* FindLayer(const char16_t* name, const char16_t* warning) {
    KvLevel* level = Level();
    // The index alone decides whether the definition is touched below, so a negative index has to
    // leave before the layers are read.
    const i32 index = KvLevel::FindLayer(level, name);
    if (index < 0) {
        KvIdeLink::Log(TheApp()->ideLink, kWarn, warning, name);
        return nullptr;
    }
    // Points into the definition's layer array, so it is good only while this level stays loaded.
    // Use it within one built-in and don't keep it.
    return &level->definition->layers[index];
}

// Two wordings for the same failure. Built-ins about viewports, visibility and moving use the
// first, tint and window built-ins the second.
constexpr const char16_t* kNoSuchLayer = u"No such layer: '%s'";
constexpr const char16_t* kUnknownLayer = u"unknown layer: '%s'";

// Both bounds are inclusive, and low must not exceed high.
i32 Clamp(i32 value, i32 low, i32 high) {
    return value < low ? low : value > high ? high : value;
}

// Gives the local player's target viewport as a box, which is where scripts want the view and not
// yet what the windows follow. A target of (100, 50) with a 320 x 240 view gives left 100, top 50,
// right 420, bottom 290.
void GetViewport(KvBuiltinCall* call) {
    KvLevel* level = Level();
    const i32 w = KvView::width;
    const i32 h = KvView::height;
    const i32 index = KvLevel::FindLayer(level, TextArg(call, 0));
    const KvViewportPos* targets = level->targetViewports[KvLevelParts::LocalPlayer()];
    // The per-layer array can be null as well, and that case shares the warning. The script then
    // gets a box of full view size at the origin, so its width and height still hold.
    if (index < 0 || targets == nullptr) {
        KvIdeLink::Log(TheApp()->ideLink, kWarn, kNoSuchLayer, TextArg(call, 0));
        ResultBox(call, 0, 0, w, h);
        return;
    }
    const KvViewportPos p = targets[index];
    ResultBox(call, p.x, p.y, p.x + w, p.y + h);
}

// Tint amount: the share clamped to [0, 1], times 255, to the nearest whole
// number with halves rounding up.
i32 TintAmount(KvFixed share) {
    const i64 raw = FixedToRaw(share);
    // Clamping before the multiplication keeps the product below 2^40, so even a huge share can't
    // overflow the 64 bits.
    const i64 clamped = raw < 0 ? 0 : raw > FixedToRaw(kFixedOne) ? FixedToRaw(kFixedOne) : raw;
    // The raw value has 32 fraction bits, so adding 1 << 31 adds one half before the shift drops
    // the fraction. A share of 0.5 gives 127.5 + 0.5 = 128; 0.25 gives 63.75 + 0.5 = 64.25, hence
    // 64.
    return static_cast<i32>((clamped * 255 + (static_cast<i64>(1) << 31)) >> 32);
}

void SetLayerTint(KvBuiltinCall* call) {
    // The layer name is the last argument here. It is resolved before anything is stored, so an
    // unknown layer changes nothing.
    KvLayer* layer = FindLayer(TextArg(call, 3), kUnknownLayer);
    if (layer == nullptr) return;
    layer->tintAmount = TintAmount(KvSlot::Fixed(call->args[0]));
    layer->tintColour = static_cast<u32>(IntArg(call, 1));
    layer->channelMask = static_cast<u32>(IntArg(call, 2));
}

void SetLayerWindow(KvBuiltinCall* call) {
    KvLayer* layer = FindLayer(TextArg(call, 2), kUnknownLayer);
    if (layer == nullptr) return;
    const KvBox box = KvSlot::Box(call->args[0]);
    const i32 w = KvView::width;
    const i32 h = KvView::height;
    // Each edge is clamped to the view by itself, and the sizes are then taken from the clamped
    // edges, so X and Y must be set before W and H. In a view 320 wide, left -20 and right 100
    // give X 0 and W 100, not 120.
    layer->windowX = Clamp(box.left.whole, 0, w);
    layer->windowY = Clamp(box.top.whole, 0, h);
    // A right edge left of the left edge gives a negative width, as given.
    layer->windowW = Clamp(box.right.whole, 0, w) - layer->windowX;
    layer->windowH = Clamp(box.bottom.whole, 0, h) - layer->windowY;
    // The invert flag is reduced to 0 or 1, while the two mask values below are stored as the
    // script gave them and read back unchanged.
    layer->windowInverted = IntArg(call, 1) != 0 ? 1 : 0;
    layer->windowMasksBlocks = IntArg(call, 3);
    layer->windowMasksCharacters = IntArg(call, 4);
}

// ---- Collision tags ----

// Appends the names of the distinct tile tags under the box on a layer to
// the list held by dest: at most 16, in the order the rows give them. A
// layer outside the level's has no tiles.
void AppendLevelCollisionTags(KvBuiltinCall* call, const KvBox& area, i32 layer) {
    KvLevel* level = Level();
    // The definition is tested before its layer count is read. A negative layer is how the caller
    // says that there is no running character.
    if (!HasDest(call) || level->definition == nullptr || layer < 0 || layer >= level->definition->layerCount) {
        return;
    }
    KvTileTagSet set;
    // Only the whole pixels of the box count, and its right and bottom edges are exclusive: a
    // right edge of 32.5 is passed as 32, so pixel 31 is the last column looked at.
    KvLevel::CollectTagsInRect(level, layer, area.left.whole, area.right.whole, area.top.whole, area.bottom.whole,
                               &set);
    for (i32 i = 0; i < set.count; ++i) {
        // An id without a name, such as kNoTag, still adds an item, an empty string, so the list
        // grows by one for each distinct id.
        const char16_t* name = KvLevel::CollisionTagName(level, set.ids[i]);
        KvScriptList::AppendNewString(call->dest, name != nullptr ? name : u"", LengthW(name));
    }
}

// Shared body of the two tag built-ins. The tiles' tags always go in first; withCharacters then
// adds those of characters. The two parts aren't compared with each other, so a tag found in both
// appears twice.
void CollisionTags(KvBuiltinCall* call, bool withCharacters) {
    const KvCharacter* me = Me(call);
    const KvBox area = KvSlot::Box(call->args[0]);
    // Tiles are looked up on the layer of the running character. Without one, -1 makes the tile
    // part add nothing.
    AppendLevelCollisionTags(call, area, me != nullptr ? me->layer : -1);
    // The destination's list is needed for its heap, on which the temporary list is made; without
    // a list or heap the character part is skipped.
    const KvScriptList* list = HasDest(call) ? KvSlot::Ptr<KvScriptList>(call->dest) : nullptr;
    if (!withCharacters || list == nullptr || list->heap == nullptr) {
        return;
    }
    // The characters' tags under the same area, appended after the tiles'.
    // Their body starts its result afresh, so it fills a list of its own
    // on the destination's heap, whose items are then appended here.
    alignas(8) u8 slot[kScriptSlotBytes];
    KvSlot::SetPtr(slot, KvScriptList::Create(list->heap, KvScriptType::String, KvScriptList::kNewCapacity));
    // The copy keeps the arguments and the frame, so the character body sees the same box and the
    // same "me". Just the id and the destination differ.
    KvBuiltinCall characters = *call;
    characters.id = static_cast<u32>(Id::GetCharacterCollisionTags);
    characters.dest = slot;
    KvCharacterBuiltins::Run(&characters);
    // Read from the slot again, since the body may have put another list there than the one
    // created above.
    KvScriptList* found = KvSlot::Ptr<KvScriptList>(slot);
    for (i32 i = 0; i < found->count; ++i) {
        const char16_t* text = SlotText(KvScriptList::Items(found) + i * kScriptSlotBytes);
        KvScriptList::AppendNewString(call->dest, text, LengthW(text));
    }
    // Has to come after the loop, which reads its texts out of this list's items.
    KvScriptValue::Release(slot, KvScriptType::List);
}

// ---- Colour swaps of the level's textures ----

// The palette entry a texture's swap set recolours; -1 when it names none.
i32 PaletteEntry(const KvGraphicsResource* resource, i32 set) {
    // The set must be a valid index, as it isn't checked here. The palette index is, so a caller
    // can use a non-negative result on the colours directly.
    const i32 index = resource->data->swapSets[set].paletteIndex;
    return index >= 0 && index < KvPalette::kColourCount ? index : -1;
}

// The palette entry the swap set recolours in a level texture; -1 when the
// texture has no resource or palette, or the set or its entry is missing.
i32 TextureSwapEntry(const KvLevelTexture& t, const char16_t* setName) {
    if (t.resource == nullptr || !IsPalette(t.palette)) return -1;
    const i32 set = KvGraphicsResource::FindSwap(t.resource, setName);
    return set >= 0 ? PaletteEntry(t.resource, set) : -1;
}

// Recolours the entry in each level texture that has the set, not just in the first. Textures
// without it are passed over silently.
void SwapLevelColorDirect(const char16_t* setName, u32 colour) {
    const KvLevelDef* def = Level()->definition;
    // Testing def in the loop condition makes the loop run zero times while no level is loaded.
    for (i32 i = 0; def != nullptr && i < def->textureCount; ++i) {
        const KvLevelTexture& t = def->textures[i];
        const i32 entry = TextureSwapEntry(t, setName);
        if (entry < 0) continue;
        t.palette->colours[entry] = colour;
        // The mark belongs with the colour write above: whoever changes a palette's colours here
        // also sets it.
        t.palette->dirty = 1;
    }
}

// Unlike the direct form, the colour comes from a named option of the set, and the resource does
// the lookup and the palette change.
void SwapLevelColor(const char16_t* setName, const char16_t* optionName) {
    const KvLevelDef* def = Level()->definition;
    for (i32 i = 0; def != nullptr && i < def->textureCount; ++i) {
        const KvLevelTexture& t = def->textures[i];
        if (t.resource != nullptr) KvGraphicsResource::SelectSwapOption(t.resource, t.palette, setName, optionName);
    }
}

u32 GetLevelSwappedColor(const char16_t* setName) {
    const KvLevelDef* def = Level()->definition;
    u32 colour = 0;
    for (i32 i = 0; def != nullptr && i < def->textureCount; ++i) {
        const KvLevelTexture& t = def->textures[i];
        const i32 entry = TextureSwapEntry(t, setName);
        // No early exit, so the last matching texture decides: if textures 0 and 2 both have the
        // set, the colour is that of texture 2. Without a match the result is 0, which a script
        // can't tell from a colour of 0.
        if (entry >= 0) colour = t.palette->colours[entry];
    }
    return colour;
}

u32 GetLevelSwapColorTarget(const char16_t* setName, const char16_t* optionName) {
    const KvLevelDef* def = Level()->definition;
    for (i32 i = 0; def != nullptr && i < def->textureCount; ++i) {
        const KvLevelTexture& t = def->textures[i];
        if (t.resource == nullptr) continue;
        const i32 set = KvGraphicsResource::FindSwap(t.resource, setName);
        // Here the first texture with the set decides and ends the search. The colour is asked of
        // the resource, not read from a palette, so the texture needs no palette and the current
        // swap plays no part.
        if (set >= 0) return KvGraphicsResource::GetSwapColour(t.resource, set, optionName);
    }
    return 0;
}

// ---- Tagged placements ----

// The live characters spawned for the level's placements of the tag, in
// placement order: each is handed to found until it returns false.
template <typename F>
void ForTagged(const char16_t* tag, F found) {
    const KvLevel* level = Level();
    const KvLevelDef* def = level->definition;
    if (def == nullptr || level->strings == nullptr) return;
    const u32 hash = NameHash(tag);
    for (i32 i = 0; i < def->placementCount; ++i) {
        const KvCharacterInst& p = def->placements[i];
        // The hash comparison rejects most placements cheaply. Different tags can share a hash, so
        // the text is compared too before a placement counts as a match.
        if (p.tagHash != hash || !EqualW(KvLevel::String(level, p.instanceTag), tag)) continue;
        // A placement that has no character now, or whose character is already marked destroyed,
        // is skipped and doesn't count towards a caller's limit.
        if (p.spawned == nullptr || p.spawned->destroyed != 0) continue;
        if (!found(p.spawned)) return;
    }
}

void FindInstance(KvBuiltinCall* call) {
    KvCharacter* first = nullptr;
    ForTagged(TextArg(call, 0), [&first](KvCharacter* c) {
        first = c;
        // Returning false ends the walk at the first match. With no match first stays null, and
        // that is the result.
        return false;
    });
    ResultCharacter(call, first);
}

void FindInstances(KvBuiltinCall* call) {
    // A negative count means no limit, and zero appends nothing.
    const i32 count = IntArg(call, 1);
    if (count == 0 || !HasDest(call)) return;
    i32 appended = 0;
    ForTagged(TextArg(call, 0), [call, count, &appended](KvCharacter* c) {
        AppendCharacter(call, c);
        ++appended;
        // Tested after appending: with a count of 2 the first match gives 1 < 2 and goes on, the
        // second gives 2 < 2 and stops.
        return count < 0 || appended < count;
    });
}

}  // namespace

namespace KvLevelBuiltins {

// Registers Run as the handler of the built-ins owned by the levels. Until this is called, the
// hook does not lead here.
void Install() {
    KvBuiltinHooks::Set(KvBuiltinOwner::Levels, Run);
}

void Run(KvBuiltinCall* call) {
    KvLevel* level = Level();
    // May be null, so a case that uses it directly has to test it first, as SetBGColor does.
    KvLevelDef* def = level->definition;
    KvLayer* layer = nullptr;
    switch (static_cast<Id>(call->id)) {
    case Id::GetViewport:
        GetViewport(call);
        return;
    case Id::GetViewportPosition:
        if ((layer = FindLayer(TextArg(call, 0), kNoSuchLayer)) != nullptr) {
            // Reads the position stored in the layer itself, with its fraction, whereas
            // GetViewport reads the player's target in whole pixels. The two can differ.
            ResultVector(call, KvVector{layer->viewportX, layer->viewportY});
        } else {
            ResultVector(call, KvVector{kFixedZero, kFixedZero});
        }
        return;
    case Id::GetViewportSize:
        ResultVector(call, KvVector{FixedFromInt(KvView::width), FixedFromInt(KvView::height)});
        return;
    case Id::GetLevelCollisionTags:
        CollisionTags(call, false);
        return;
    case Id::GetCollisionTags:
        CollisionTags(call, true);
        return;
    case Id::ChangeToLevel:
        ChangeToLevel(level, TextArg(call, 0));
        return;
    case Id::GetLevelName:
        ResultString(call, level->currentLevelName != nullptr ? level->currentLevelName : u"");
        return;
    case Id::MoveToLayer: {
        KvCharacter* target = KvSlot::Ptr<KvCharacter>(call->args[1]);
        // Checked before the layer name, so a call that is wrong in both logs just the error.
        if (target == nullptr) {
            KvIdeLink::Log(TheApp()->ideLink, kError, u"unassigned character reference");
            return;
        }
        const i32 index = KvLevel::FindLayer(level, TextArg(call, 0));
        if (index < 0) {
            KvIdeLink::Log(TheApp()->ideLink, kWarn, kNoSuchLayer, TextArg(call, 0));
            return;
        }
        // Changes nothing but the layer index; the character's position stays as it is.
        target->layer = index;
        return;
    }
    case Id::SetLayerVisible:
        if ((layer = FindLayer(TextArg(call, 0), kNoSuchLayer)) != nullptr) {
            layer->visible = IntArg(call, 1) != 0 ? 1 : 0;
        }
        return;
    case Id::SetViewportPosition: {
        const KvCharacter* me = Me(call);
        // The view moved is that of the player who owns the running character, or player 0 when
        // there is no character.
        SetViewportPosition(level, KvSlot::Vector(call->args[0]), TextArg(call, 1),
                            me != nullptr ? me->ownerPlayer : 0);
        return;
    }
    case Id::StopLevelMusic:
        PlayLevelMusic(level, nullptr);
        return;
    case Id::GetDefaultLevelMusic: {
        const char16_t* song = GetDefaultLevelMusic(level);
        ResultString(call, song != nullptr ? song : u"");
        return;
    }
    case Id::SetSpawningEnabled:
        SetSpawningEnabled(level, IntArg(call, 0));
        return;
    case Id::PlayLevelMusic:
        PlayLevelMusic(level, TextArg(call, 0));
        return;
    case Id::SetBGColor:
        if (def != nullptr) {
            const u32 colour = static_cast<u32>(IntArg(call, 0));
            // The first byte is fixed at 255 and the top eight bits of the script's colour are
            // dropped. 0x00FF8040 is stored as 255, 255, 128, 64.
            def->bgColor[0] = 255;
            def->bgColor[1] = static_cast<u8>(colour >> 16);
            def->bgColor[2] = static_cast<u8>(colour >> 8);
            def->bgColor[3] = static_cast<u8>(colour);
        }
        return;
    case Id::SwapLevelColorDirect:
        SwapLevelColorDirect(TextArg(call, 0), static_cast<u32>(IntArg(call, 1)));
        return;
    case Id::SwapLevelColor:
        SwapLevelColor(TextArg(call, 0), TextArg(call, 1));
        return;
    case Id::GetLevelSwappedColor:
        ResultInt(call, static_cast<i32>(GetLevelSwappedColor(TextArg(call, 0))));
        return;
    case Id::GetLevelSwapColorTarget:
        ResultInt(call, static_cast<i32>(GetLevelSwapColorTarget(TextArg(call, 0), TextArg(call, 1))));
        return;
    case Id::SetLevelAnimSpeed:
        // Stored without a range check, and it replaces the former speed instead of scaling it.
        level->blockAnimationSpeed = KvSlot::Fixed(call->args[0]);
        return;
    case Id::SetLayerTint:
        SetLayerTint(call);
        return;
    case Id::GetLayerTintAmount:
        layer = FindLayer(TextArg(call, 0), kUnknownLayer);
        // Turns the stored 0 to 255 back into a share. Because of the rounding when it was set,
        // 0.5 comes back as 128 / 255, about 0.502.
        ResultFixed(call, layer != nullptr ? FixedDiv(FixedFromInt(layer->tintAmount), FixedFromInt(255)) : kFixedZero);
        return;
    case Id::GetLayerTintColor:
        layer = FindLayer(TextArg(call, 0), kUnknownLayer);
        ResultInt(call, layer != nullptr ? static_cast<i32>(layer->tintColour) : 0);
        return;
    case Id::GetLayerTintMask:
        layer = FindLayer(TextArg(call, 0), kUnknownLayer);
        ResultInt(call, layer != nullptr ? static_cast<i32>(layer->channelMask) : 0);
        return;
    case Id::FindInstance:
        FindInstance(call);
        return;
    case Id::FindInstances:
        FindInstances(call);
        return;
    case Id::SetLayerWindow:
        SetLayerWindow(call);
        return;
    case Id::GetLayerWindowBox:
        // The right and bottom edges are rebuilt from position and size, so a negative width
        // returns as a right edge left of the left one: X 200 with W -100 gives right 100.
        if ((layer = FindLayer(TextArg(call, 0), kUnknownLayer)) != nullptr) {
            ResultBox(call, layer->windowX, layer->windowY, layer->windowX + layer->windowW,
                      layer->windowY + layer->windowH);
        } else {
            ResultBox(call, 0, 0, 0, 0);
        }
        return;
    case Id::GetLayerWindowInvert:
        layer = FindLayer(TextArg(call, 0), kUnknownLayer);
        ResultInt(call, layer != nullptr ? layer->windowInverted : 0);
        return;
    case Id::GetLayerWindowBlocks:
        layer = FindLayer(TextArg(call, 0), kUnknownLayer);
        ResultInt(call, layer != nullptr ? layer->windowMasksBlocks : 0);
        return;
    case Id::GetLayerWindowChars:
        layer = FindLayer(TextArg(call, 0), kUnknownLayer);
        ResultInt(call, layer != nullptr ? layer->windowMasksCharacters : 0);
        return;
    default:
        // An id without a case above still gets a result through the shared neutral one.
        KvBuiltinHooks::NeutralResult(call);
        return;
    }
}

}  // namespace KvLevelBuiltins

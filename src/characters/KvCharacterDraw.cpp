// Drawing a character's cell as sprites, its tint, and the colour swaps of
// its own palettes.

#include "characters/KvCharacter.h"

#include "characters/KvCharacterParts.h"
#include "graphics/KvGraphics.h"
#include "graphics/KvGraphicsResource.h"
#include "graphics/KvRendererBase.h"
#include "graphics/KvTextureData.h"
#include "levels/KvLevel.h"
#include "levels/KvLevelParts.h"

using S = KvCharacterSlot;

namespace {

// Only the fraction is used, and 0x80000000 is half of its 32-bit range; SetTint rounds to the
// nearest whole step with it.
constexpr KvFixed kHalf = {0, 0x80000000u};

struct DrawnState {
    i32 x;
    i32 y;
    i32 animation;
    i32 cell;
};

// Where a character with a display-delay ring is shown: about one view
// delay ago, as the delayed view shows the level.
DrawnState DelayedState(KvCharacter* c, DrawnState now) {
    // The entry written by the last call gets this frame's time before the counter moves on, so
    // each finished entry tells how long it stood until the next replaced it. The new entry starts
    // at zero time because nothing has elapsed since it.
    KvDisplayDelayEntry* ring = c->delayRing;
    constexpr i32 n = KvCharacter::kDelayFrames;
    ring[c->delayCounter % n].time = TheApp()->dt;
    c->delayCounter += 1;
    ring[c->delayCounter % n] = {now.x, now.y, now.animation, now.cell, kFixedZero};
    // Back from the entry before the newest, at most once round the ring.
    i64 remaining = FixedToRaw(c->delayClock);
    // With entries of 1/30 each and a clock of 0.05, step 1 leaves about 0.017 and accepts the
    // entry before the newest; step 2 goes negative and stops there. A clock shorter than the
    // first entry's time shows the newest state.
    i32 newer = c->delayCounter;
    for (i32 step = 1; step < n; ++step) {
        const i32 at = c->delayCounter - step;
        remaining -= FixedToRaw(ring[((at % n) + n) % n].time);
        if (remaining < 0) {
            break;
        }
        newer = at;
    }
    // C++ remainders keep the sign of the dividend, so adding n and reducing again keeps the index
    // in 0 to n - 1 even when the counter minus the step is negative.
    const KvDisplayDelayEntry& shown = ring[((newer % n) + n) % n];
    return {shown.x, shown.y, shown.animation, shown.cell};
}

// The textures of c that have a swap set of that name, in type order, with its index.
template <typename F>
void EachTextureWithSet(const KvCharacter* c, const char16_t* setName, F f) {
    const KvCharacterDef* def = c->type->def;
    for (i32 t = 0; t < def->textureCount; ++t) {
        KvGraphicsResource* resource = def->textures[t].resource;
        if (resource == nullptr || resource->data == nullptr) {
            continue;
        }
        const i32 set = KvGraphicsResource::FindSwap(resource, setName);
        // The callback steers the walk: true goes on to the next texture, false ends it.
        if (set >= 0 && !f(t, resource, set)) {
            return;
        }
    }
}

}

void KvCharacter::Draw(KvCharacter* c) {
    KvApp* app = TheApp();
    KvRendererBase* renderer = app->graphics->renderer;
    // An id of 0 means not drawn. Spawn gives an id only on the host; elsewhere
    // ApplyNetworkCharacter copies it from the message.
    if (c->id == 0 || renderer == nullptr) {
        return;
    }
    const KvViewportPos view = KvLevel::GetDrawViewport(app->level, KvLevelParts::LocalPlayer(), c->layer, true);
    const KvVector position = GetPosition(c);
    DrawnState drawn = {position.x.whole, position.y.whole, c->animation, c->cell};
    if (c->delayRing != nullptr) {
        // Position, animation and cell come from the past, while mirror, flip, tint and palettes
        // below are the present ones.
        drawn = DelayedState(c, drawn);
    }
    const KvCharacterDef* def = c->type->def;
    if (drawn.animation < 0 || drawn.animation >= def->animationCount) {
        return;
    }
    const KvAnimation& animation = def->animations[drawn.animation];
    if (drawn.cell < 0 || drawn.cell >= animation.cellInstCount) {
        return;
    }
    const KvCell* cell = KvCharacterDef::CellOf(&animation.cellInsts[drawn.cell]);
    if (cell == nullptr) {
        return;
    }
    const i32 mirror = Flag(c, S::kMirror) ? 1 : 0;
    const i32 flip = Flag(c, S::kFlip) ? 1 : 0;
    for (i32 k = 0; k < cell->chunkCount; ++k) {
        const KvChunk& chunk = cell->chunks[k];
        // A chunk whose texture is not among the type's draws nothing.
        if (chunk.texture < 0 || chunk.texture >= def->textureCount) {
            continue;
        }
        const i32 width = static_cast<u16>(chunk.width);
        const i32 height = static_cast<u16>(chunk.height);
        // Mirroring reflects the chunk about the position: destX 4 with width 10 covers 4 to 14,
        // so its mirrored left edge is -14 and it covers -14 to -4.
        const i32 dx = mirror != 0 ? -(chunk.destX + width) : chunk.destX;
        const i32 dy = flip != 0 ? -(chunk.destY + height) : chunk.destY;
        renderer->SetTint(c->tintAmount, c->tintColor, c->tintMask);
        // The exclusive or lets a mirrored chunk in a mirrored character come out unmirrored.
        // kFlip is 2, so it is shifted down to 0 or 1 before it meets the character's flip.
        renderer->DrawSprite(drawn.x + dx - view.x, drawn.y + dy - view.y, width, height, static_cast<u16>(chunk.x),
                             static_cast<u16>(chunk.y), (chunk.flags & KvChunk::kMirror) ^ mirror,
                             ((chunk.flags & KvChunk::kFlip) >> 1) ^ flip, def->textures[chunk.texture].resource,
                             c->swapStates[chunk.texture]);
    }
}

// ---- Tint ----

void KvCharacter::SetTint(KvCharacter* c, KvFixed amount, u32 colour, u32 mask) {
    if (FixedLess(amount, kFixedZero)) {
        amount = kFixedZero;
    } else if (FixedLess(kFixedOne, amount)) {
        amount = kFixedOne;
    }
    // The clamped amount is stored in 255 steps: 0.5 gives 127.5, whose fraction reaches one half,
    // so 128 is kept.
    const KvFixed scaled = FixedMul(amount, FixedFromInt(255));
    c->tintAmount = scaled.whole + (scaled.fraction >= kHalf.fraction ? 1 : 0);
    c->tintColor = colour;
    c->tintMask = mask;
}

// This returns the stored step, not the exact amount that was set: 0.5 reads back as 128/255,
// about 0.502.
KvFixed KvCharacter::GetTintAmount(const KvCharacter* c) {
    return FixedDiv(FixedFromInt(c->tintAmount), FixedFromInt(255));
}

// ---- Colour swaps ----

void KvCharacter::SwapColorDirect(KvCharacter* c, const char16_t* setName, u32 colour) {
    EachTextureWithSet(c, setName, [c, colour](i32 t, KvGraphicsResource* resource, i32 set) {
        KvPalette* palette = c->swapStates[t];
        if (IsPalette(palette)) {
            // The mask keeps the index within 0 to 255. The write changes only this character's
            // palette, which PrepareDraw later hands to the resource for upload.
            palette->colours[resource->data->swapSets[set].paletteIndex & 0xFF] = colour;
            palette->dirty = 1;
        }
        return true;
    });
}

void KvCharacter::SwapColor(KvCharacter* c, const char16_t* setName, const char16_t* optionName) {
    const KvCharacterDef* def = c->type->def;
    for (i32 t = 0; t < def->textureCount; ++t) {
        KvGraphicsResource* resource = def->textures[t].resource;
        if (resource != nullptr && resource->data != nullptr && IsPalette(c->swapStates[t])) {
            KvGraphicsResource::SelectSwapOption(resource, c->swapStates[t], setName, optionName);
        }
    }
}

u32 KvCharacter::GetSwappedColor(const KvCharacter* c, const char16_t* setName) {
    u32 colour = 0;
    // The walk is not cut short, so the last texture with the set decides the result; with no such
    // texture it stays 0.
    EachTextureWithSet(c, setName, [c, &colour](i32 t, KvGraphicsResource* resource, i32 set) {
        const KvPalette* palette = c->swapStates[t];
        colour = IsPalette(palette) ? palette->colours[resource->data->swapSets[set].paletteIndex & 0xFF] : 0;
        return true;
    });
    return colour;
}

u32 KvCharacter::GetSwapColorTarget(const KvCharacter* c, const char16_t* setName, const char16_t* optionName) {
    u32 colour = 0;
    // The first texture with the set answers, whatever the character's own palette holds now;
    // without one the result is 0.
    EachTextureWithSet(c, setName, [&colour, optionName](i32 t, KvGraphicsResource* resource, i32 set) {
        colour = KvGraphicsResource::GetSwapColour(resource, set, optionName);
        return false;
    });
    return colour;
}

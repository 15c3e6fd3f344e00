#pragma once
// The graphics object's texture table: one row per texture of the game
// description, in list order, mapping its uid to its resource. A row's
// resource is made on the first KvGraphics::AcquireTexture of its uid and
// freed by the KvGraphics::ReleaseTexture that brings its count to zero.
// The table and its path pool are General Pool blocks (low end, tag 4).

#include "core/KvTypes.h"

struct KvGraphics;
struct KvGraphicsResource;

struct KvTextureSlot {
    u32 uid;
    u32 pathOffset;                 // UTF-16 units into the graphics object's texture path pool
    KvGraphicsResource* resource;   // null until first use
};
static_assert(sizeof(void*) != 4 || sizeof(KvTextureSlot) == 12, "texture table row");

namespace KvTextureTable {
// Frees the table and its path pool (resources still held are not released).
void Free(KvGraphics* graphics);
}

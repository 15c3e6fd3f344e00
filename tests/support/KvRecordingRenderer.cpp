// The recording renderer, the fake texture resource and their trace.

#include "support/KvRecordingRenderer.h"

#include "core/KvHeap.h"
#include "graphics/KvTextureData.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <new>

namespace {

// Keeps what the code under test draws as text lines, and its device textures as plain records.
// The renderer's operations build a line from their arguments and append it to one shared trace;
// resources create, fill and release records through KvFakeDevice and log their uploads there too.
// Trace, palette numbers and texture records are globals that outlive a single test, so a test
// that needs a clean start calls both ClearDrawTrace and KvFakeDevice::Clear.
std::vector<std::string> trace;
// Keyed by address, so a new palette at the address of a freed one keeps the old number until
// ClearDrawTrace.
std::map<const KvPalette*, int> paletteNumbers;
std::vector<KvFakeTexture> fakeTextures;

std::string Hex(u32 value) {
    char text[16];
    std::snprintf(text, sizeof(text), "%08X", value);
    return text;
}

std::string ResourceLabel(const KvGraphicsResource* resource) {
    if (resource == nullptr) {
        return "null";
    }
    // The cast is unchecked: a resource passed to the recording renderer must be a
    // KvFakeGraphicsResource.
    return static_cast<const KvFakeGraphicsResource*>(resource)->label;
}

// Appends a blank and then the value for each argument. Integers must go through N first, since +=
// with an integer would append a single character instead of its digits.
template <typename... Values>
std::string Line(const char* name, Values... values) {
    std::string line = name;
    ((line += " ", line += values), ...);
    return line;
}

std::string N(i32 value) {
    return std::to_string(value);
}

}

std::vector<std::string>& DrawTrace() {
    return trace;
}

void ClearDrawTrace() {
    trace.clear();
    // Numbering restarts with the trace, so the first palette a test draws is pal1 whatever ran
    // before. The fake textures are left alone.
    paletteNumbers.clear();
}

void TraceDraw(const std::string& line) {
    trace.push_back(line);
}

std::vector<std::string> DrawTraceWithPrefix(const std::string& prefix) {
    std::vector<std::string> lines;
    for (const std::string& line : trace) {
        // A line shorter than prefix compares as unequal, so it needs no length check.
        if (line.compare(0, prefix.size(), prefix) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

// Asking for a label is what assigns the number: the first palette seen gets 0 + 1, the next 1 +
// 1. The two special values return earlier and use up no number.
std::string PaletteLabel(const KvPalette* palette) {
    if (palette == kNoPalette) {
        return "-1";
    }
    if (palette == nullptr) {
        return "null";
    }
    auto found = paletteNumbers.find(palette);
    if (found == paletteNumbers.end()) {
        found = paletteNumbers.emplace(palette, static_cast<int>(paletteNumbers.size()) + 1).first;
    }
    return "pal" + std::to_string(found->second);
}

// ---- Fake device ----

std::vector<KvFakeTexture>& KvFakeDevice::Textures() {
    return fakeTextures;
}

// Ids start at 1 again afterwards, so a handle kept from before may name a different, newer
// texture.
void KvFakeDevice::Clear() {
    fakeTextures.clear();
}

KvDeviceTexture* KvFakeDevice::Create(i32 width, i32 height) {
    KvFakeTexture texture;
    texture.width = width;
    texture.height = height;
    texture.texels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    texture.released = false;
    fakeTextures.push_back(texture);
    // The id is the count after the append, so the first texture is 1 and null never names a
    // texture.
    return reinterpret_cast<KvDeviceTexture*>(fakeTextures.size());
}

// The result points into the vector and is good only until the next Create or Clear, which may
// move or drop the records. Released textures are still found.
KvFakeTexture* KvFakeDevice::Find(const KvDeviceTexture* texture) {
    const size_t id = reinterpret_cast<size_t>(texture);
    if (id == 0 || id > fakeTextures.size()) {
        return nullptr;
    }
    return &fakeTextures[id - 1];
}

i32 KvFakeDevice::LiveCount() {
    i32 count = 0;
    for (const KvFakeTexture& texture : fakeTextures) {
        count += texture.released ? 0 : 1;
    }
    return count;
}

// ---- Fake resource ----

KvFakeGraphicsResource::KvFakeGraphicsResource(const char* name) {
    // Names longer than 23 characters are cut to fit the label and its end mark.
    std::snprintf(label, sizeof(label), "%s", name);
    paletteUploads = 0;
}

KvFakeGraphicsResource* KvFakeGraphicsResource::Create(const char* name) {
    void* block = KvHeap::Alloc(GeneralPool(), sizeof(KvFakeGraphicsResource), 0, KvAllocTag::Graphics, 4, 1);
    return new (block) KvFakeGraphicsResource(name);
}

KvPalette* KvFakeGraphicsResource::CreatePalette() {
    // Without swap sets there is nothing to recolour, so no palette and no device texture is made.
    if (data == nullptr || data->swapSetCount <= 0) {
        return kNoPalette;
    }
    KvPalette* palette = NewPalette(this);
    palette->texture = KvFakeDevice::Create(16, 16);
    UploadPalette(palette);
    return palette;
}

void KvFakeGraphicsResource::UploadPalette(KvPalette* palette) {
    // IsPalette comes first because dirty is read through the pointer. A palette that has not
    // changed leaves no trace line and does not raise paletteUploads, which lets tests count real
    // uploads.
    if (!IsPalette(palette) || palette->dirty == 0) {
        return;
    }
    KvFakeTexture* texture = KvFakeDevice::Find(palette->texture);
    // Colours fill a 16 x 16 texture row by row: colour 35 goes to row 2, column 3. Alpha is
    // forced to full. With no device texture the copy is skipped, yet the upload still counts and
    // clears dirty.
    for (i32 i = 0; i < KvPalette::kColourCount && texture != nullptr; ++i) {
        texture->texels[static_cast<size_t>(i / 16) * 16 + static_cast<size_t>(i % 16)] =
            palette->colours[i] | 0xFF000000u;
    }
    palette->dirty = 0;
    paletteUploads += 1;
    TraceDraw(Line("UploadPalette", std::string(label), PaletteLabel(palette)));
}

void KvFakeGraphicsResource::ReleaseTextures() {
    for (i32 i = 0; i < deviceTextureCount; ++i) {
        if (KvFakeTexture* texture = KvFakeDevice::Find(deviceTextures[i])) {
            texture->released = true;
        }
        // Clearing the handle makes a second call harmless, as Find returns null for it.
        deviceTextures[i] = nullptr;
    }
}

// Gives up only the device texture; the palette itself is not freed here.
void KvFakeGraphicsResource::ReleasePalette(KvPalette* palette) {
    if (KvFakeTexture* texture = KvFakeDevice::Find(palette->texture)) {
        texture->released = true;
    }
    palette->texture = nullptr;
}

// Makes one device texture for each texture set and fills it texel by texel through
// KvTextureData::Texel. Needs data to be set.
void KvFakeGraphicsResource::CreateTextures() {
    deviceTextureCount = data->textureSetCount;
    for (i32 set = 0; set < data->textureSetCount; ++set) {
        deviceTextures[set] = KvFakeDevice::Create(data->width, data->height);
        // Looked up again for each set, since the Create above may have moved the records.
        KvFakeTexture* texture = KvFakeDevice::Find(deviceTextures[set]);
        for (i32 y = 0; y < data->height; ++y) {
            for (i32 x = 0; x < data->width; ++x) {
                texture->texels[static_cast<size_t>(y) * data->width + x] = KvTextureData::Texel(data, set, x, y);
            }
        }
    }
    TraceDraw(Line("CreateTextures", std::string(label), N(data->textureSetCount)));
}

// One texture whatever the number of sets, with the zero texels that Create gives it.
void KvFakeGraphicsResource::CreateBlankTexture() {
    deviceTextureCount = 1;
    deviceTextures[0] = KvFakeDevice::Create(data->width, data->height);
    TraceDraw(Line("CreateBlankTexture", std::string(label)));
}

// ---- Recording renderer ----

void KvRecordingRenderer::Init(void* window) {
    TraceDraw("Init");
}

void KvRecordingRenderer::SetAlphaBlend(i32 enable) {
    TraceDraw(Line("SetAlphaBlend", N(enable)));
}

void KvRecordingRenderer::SetTint(i32 amount, u32 target, u32 channelMask) {
    TraceDraw(Line("SetTint", N(amount), Hex(target), Hex(channelMask)));
}

void KvRecordingRenderer::BeginFrame() {
    TraceDraw("BeginFrame");
}

void KvRecordingRenderer::EndFrame() {
    TraceDraw("EndFrame");
}

void KvRecordingRenderer::Shutdown() {
    TraceDraw("Shutdown");
}

KvGraphicsResource* KvRecordingRenderer::CreateGraphicsResource() {
    resourcesMade += 1;
    // The count is raised first, so the first resource of a renderer is res1.
    const std::string name = "res" + std::to_string(resourcesMade);
    KvFakeGraphicsResource* resource = KvFakeGraphicsResource::Create(name.c_str());
    // Read at creation: changing textureSetForNew later affects only resources made after that.
    resource->textureSetInUse = textureSetForNew;
    TraceDraw(Line("CreateGraphicsResource", name));
    return resource;
}

void KvRecordingRenderer::Reset() {
    TraceDraw("Reset");
}

// A plain query, left out of the trace.
i32 KvRecordingRenderer::GetScale() {
    return scale;
}

void KvRecordingRenderer::SetClipWindow(i32 x, i32 y, i32 w, i32 h, i32 inverted) {
    TraceDraw(Line("SetClipWindow", N(x), N(y), N(w), N(h), N(inverted)));
}

void KvRecordingRenderer::DrawSprite(i32 x, i32 y, i32 w, i32 h, i32 srcX, i32 srcY, i32 mirrorX, i32 mirrorY,
                                     KvGraphicsResource* resource, KvPalette* palette) {
    TraceDraw(Line("DrawSprite", N(x), N(y), N(w), N(h), N(srcX), N(srcY), N(mirrorX), N(mirrorY),
                   ResourceLabel(resource), PaletteLabel(palette)));
}

void KvRecordingRenderer::DrawLine(i32 x1, i32 y1, i32 x2, i32 y2, u32 colour) {
    TraceDraw(Line("DrawLine", N(x1), N(y1), N(x2), N(y2), Hex(colour)));
}

void KvRecordingRenderer::FillRect(i32 left, i32 top, i32 right, i32 bottom, u32 colour) {
    TraceDraw(Line("FillRect", N(left), N(top), N(right), N(bottom), Hex(colour)));
}

void KvRecordingRenderer::DrawCursor(i32 x, i32 y, KvGraphicsResource* cursor) {
    TraceDraw(Line("DrawCursor", N(x), N(y), ResourceLabel(cursor)));
}

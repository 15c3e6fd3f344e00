// libFuzzer target for the image decoders: any bytes must decode or give an
// empty image, with no access outside the data or the output (ASan, UBSan)
// and nothing left in the General Pool.

#include "core/KvHeap.h"
#include "graphics/KvImage.h"
#include "support/KvTestGeneralPool.h"

#include <cstdlib>

namespace {

// Large enough for the biggest image a fuzz input of -max_len bytes can
// make (a compressed PNG); an exhausted pool ends the run as a failure.
constexpr u32 kPoolBytes = 96u << 20;

// Installed on the first input and kept for the whole run.
KvHeap* Pool() {
    static KvTestGeneralPool* pool = new KvTestGeneralPool(kPoolBytes);
    return &pool->heap;
}

}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    KvHeap* pool = Pool();
    const u32 keys[2] = {0, 0xFFFF00FF};
    KvImage image;
    const KvImageError error = DecodeImage(data, static_cast<i32>(size), keys[size & 1], &image);
    if (error == KvImageError::None) {
        // Every output pixel is written: touch them all.
        u32 sum = 0;
        for (i32 i = 0; i < image.width * image.height; ++i) {
            sum += image.pixels[i];
        }
        if (image.byteSize != image.width * image.height * 4 || (sum == 1 && image.width < 0)) {
            std::abort();
        }
    } else if (image.pixels != nullptr || image.width != 0 || image.height != 0) {
        std::abort();
    }
    KvImage::Free(&image);
    if (KvHeap::BytesInUse(pool, KvAllocTag::All) != 0) {
        std::abort();
    }
    return 0;
}

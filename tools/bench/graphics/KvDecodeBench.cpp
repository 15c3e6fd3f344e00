// Decode throughput of each image format: one large image per format,
// built in memory, decoded repeatedly; prints milliseconds per image and
// megabytes of output pixels per second.
//
//   kv_graphics_bench_decode [repetitions]

#include "core/KvHeap.h"
#include "graphics/KvImage.h"
#include "support/KvTestGeneralPool.h"

#include <png.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<u8>;

// A picture that compresses about as well as game art: gradients, a
// checker and some noise in the low bits.
u32 Pixel(i32 x, i32 y) {
    // Scrambles the coordinates into noise without a random generator, so the same x and y give
    // the same pixel in every format and every run.
    u32 noise = static_cast<u32>(x) * 0x9E3779B1u ^ static_cast<u32>(y) * 0x85EBCA77u;
    noise ^= noise >> 15;
    noise *= 0x2C1B3C6Du;
    noise ^= noise >> 13;
    // Scales 0..2047 to 0..255. The XOR touches only the low three bits, so the result stays
    // within a byte: 255 with noise 7 gives 248.
    const u32 r = static_cast<u32>(x * 255 / 2047) ^ (noise & 7);
    // Each channel takes other noise bits: 0 to 2 for red, 3 to 5 for green and 6 to 9 for blue.
    const u32 g = static_cast<u32>(y * 255 / 2047) ^ (noise >> 3 & 7);
    // Squares of 16 pixels alternate between the two levels. Their low four bits are zero, so the
    // noise gives 0xC0 to 0xCF or 0x30 to 0x3F.
    const u32 b = (((x >> 4) ^ (y >> 4)) & 1 ? 0xC0 : 0x30) ^ (noise >> 6 & 15);
    // Alpha switches every 64 columns between opaque and about half.
    const u32 a = ((x >> 6) & 1) ? 0xFF : 0x80;
    return a << 24 | r << 16 | g << 8 | b;
}

void Put32(Bytes& b, size_t at, u32 v) {
    // Writes in the machine's byte order, which must be little-endian to match the file formats.
    // Copying also allows unaligned offsets such as 10.
    std::memcpy(b.data() + at, &v, 4);
}

Bytes Bmp24(i32 w, i32 h) {
    // BMP rows are padded to a multiple of 4 bytes: a width of 2047 needs 6141 and gets 6144.
    const size_t stride = (static_cast<size_t>(w) * 3 + 3) & ~static_cast<size_t>(3);
    // A 14-byte file header and a 40-byte info header make 54. The zero fill also covers the row
    // padding and marks the data as uncompressed.
    Bytes b(54 + stride * h, 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 10, 54);
    Put32(b, 14, 40);
    Put32(b, 18, static_cast<u32>(w));
    Put32(b, 22, static_cast<u32>(h));
    b[26] = 1;
    b[28] = 24;
    for (i32 y = 0; y < h; ++y) {
        for (i32 x = 0; x < w; ++x) {
            const u32 p = Pixel(x, y);
            u8* at = &b[54 + stride * y + 3 * static_cast<size_t>(x)];
            // BMP stores blue, green, red, which is the order of the pixel's bytes from the lowest
            // up.
            at[0] = static_cast<u8>(p);
            at[1] = static_cast<u8>(p >> 8);
            at[2] = static_cast<u8>(p >> 16);
        }
    }
    return b;
}

Bytes Bmp8(i32 w, i32 h) {
    const size_t stride = (static_cast<size_t>(w) + 3) & ~static_cast<size_t>(3);
    // The 1024 bytes are 256 palette entries of 4 bytes, placed between the headers and the
    // pixels.
    Bytes b(54 + 1024 + stride * h, 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 10, 54 + 1024);
    Put32(b, 14, 40);
    Put32(b, 18, static_cast<u32>(w));
    Put32(b, 22, static_cast<u32>(h));
    b[26] = 1;
    b[28] = 8;
    for (u32 i = 0; i < 256; ++i) {
        // Gives each index its own colour. The mask clears the carry into the fourth byte: 255
        // gives 0x010100FD, stored as 0x0100FD.
        Put32(b, 54 + 4 * i, i * 0x010203u & 0xFFFFFF);
    }
    for (i32 y = 0; y < h; ++y) {
        for (i32 x = 0; x < w; ++x) {
            // The green byte of the picture serves as the palette index.
            b[54 + 1024 + stride * y + x] = static_cast<u8>(Pixel(x, y) >> 8);
        }
    }
    return b;
}

Bytes Tga32(i32 w, i32 h) {
    Bytes b(18 + static_cast<size_t>(w) * h * 4, 0);
    // Type 2 is uncompressed true colour. The size follows as two little-endian 16-bit fields, so
    // 2047 becomes 0xFF, 0x07.
    b[2] = 2;
    b[12] = static_cast<u8>(w);
    b[13] = static_cast<u8>(w >> 8);
    b[14] = static_cast<u8>(h);
    b[15] = static_cast<u8>(h >> 8);
    b[16] = 32;
    for (i32 y = 0; y < h; ++y) {
        for (i32 x = 0; x < w; ++x) {
            Put32(b, 18 + (static_cast<size_t>(y) * w + x) * 4, Pixel(x, y));
        }
    }
    return b;
}

// Called by libpng for each piece of output. The io pointer is the vector given to
// png_set_write_fn, which must outlive the writing.
void Append(png_structp png, png_bytep data, png_size_t length) {
    Bytes* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Memory output has nothing to flush, but a null callback would make libpng use its stdio one.
void Flush(png_structp) {}

Bytes Png(i32 w, i32 h, bool alpha) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, Append, Flush);
    png_set_IHDR(png, info, w, h, 8, alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const int channels = alpha ? 4 : 3;
    // One buffer serves all rows, since libpng is done with it when png_write_row returns.
    std::vector<png_byte> row(static_cast<size_t>(w) * channels);
    for (i32 y = 0; y < h; ++y) {
        for (i32 x = 0; x < w; ++x) {
            const u32 p = Pixel(x, y);
            png_byte* at = &row[static_cast<size_t>(x) * channels];
            // PNG wants red first, the reverse of BMP.
            at[0] = static_cast<png_byte>(p >> 16);
            at[1] = static_cast<png_byte>(p >> 8);
            at[2] = static_cast<png_byte>(p);
            if (alpha) {
                at[3] = static_cast<png_byte>(p >> 24);
            }
        }
        png_write_row(png, row.data());
    }
    // Writes the closing chunk; the file in out is complete only after this.
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

}

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::atoi(argv[1]) : 10;
    const u32 poolBytes = 96u << 20;
    KvTestGeneralPool pool(poolBytes);  // the General Pool until main returns

    struct Format {
        const char* name;
        Bytes bytes;
    };
    // TGA images stay below 2048 in each direction.
    const Format formats[] = {
        {"BMP 24-bit 2048x2048", Bmp24(2048, 2048)},
        {"BMP 8-bit 2048x2048", Bmp8(2048, 2048)},
        {"TGA 32-bit 2047x2047", Tga32(2047, 2047)},
        {"PNG RGB 2048x2048", Png(2048, 2048, false)},
        {"PNG RGBA 2048x2048", Png(2048, 2048, true)},
    };
    std::printf("%-24s %10s %10s %12s %14s\n", "format", "file MB", "ms/image", "MB/s out", "MB/s file");
    for (const Format& format : formats) {
        KvImage image;
        // Larger than any real time, so the first pass replaces it. Keeping the fastest pass
        // filters out interruptions.
        double best = 1e30;
        for (int i = 0; i < repetitions; ++i) {
            const auto start = std::chrono::steady_clock::now();
            const KvImageError error =
                DecodeImage(format.bytes.data(), static_cast<i32>(format.bytes.size()), 0xFFFF00FF, &image);
            // Taken before the error check and the release, so that decoding alone is timed.
            const auto stop = std::chrono::steady_clock::now();
            if (error != KvImageError::None) {
                std::printf("%s: decode failed\n", format.name);
                return 1;
            }
            const double ms = std::chrono::duration<double, std::milli>(stop - start).count();
            best = ms < best ? ms : best;
            // Releases the pixels before the next pass reuses the image; at about 16 MiB each they
            // would soon add up.
            KvImage::Free(&image);
        }
        const double outMb = 2048.0 * 2048.0 * 4.0 / (1024.0 * 1024.0);
        const double fileMb = static_cast<double>(format.bytes.size()) / (1024.0 * 1024.0);
        // Both rates divide by the best time in seconds: 16 MB in 20 ms prints as 800.0.
        std::printf("%-24s %10.2f %10.2f %12.1f %14.1f\n", format.name, fileMb, best, outMb / (best / 1000.0),
                    fileMb / (best / 1000.0));
    }
    return 0;
}

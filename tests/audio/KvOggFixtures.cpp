// The audio tests' Ogg Vorbis fixtures.

#include "audio/KvOggFixtures.h"

#include "core/KvHeap.h"

#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace kvaudio {

namespace {

// Makes the audio the tests play and the samples they compare it with. A test usually turns a Tone
// into a file with EncodeOgg, gets the expected samples from DecodeReference, and wraps the same
// bytes with MakeRecord into the block the engine opens. WithRate and AudioPageEnds work on the
// finished file's Ogg pages, to alter a header or to find places to cut. AppendPages is the
// encoder's output step: without flush it takes only the pages libogg considers full, with flush
// it also forces out what is still queued.
void AppendPages(ogg_stream_state* stream, std::vector<u8>* out, bool flush) {
    ogg_page page;
    while (flush ? ogg_stream_flush(stream, &page) : ogg_stream_pageout(stream, &page)) {
        out->insert(out->end(), page.header, page.header + page.header_len);
        out->insert(out->end(), page.body, page.body + page.body_len);
    }
}

}

// The phase comes from the frame number each time, not from a running sum, so rounding errors do
// not build up. The amplitude must stay within 32767, as the result is narrowed to i16 without
// clamping.
Pcm Tone(i32 frames, i32 channels, i32 rate, double hz, double amplitude) {
    Pcm pcm(static_cast<size_t>(frames) * channels);
    const double pi = 3.14159265358979323846;
    for (i32 f = 0; f < frames; ++f) {
        for (i32 c = 0; c < channels; ++c) {
            pcm[static_cast<size_t>(f) * channels + c] =
                static_cast<i16>(std::lround(amplitude * std::sin(2.0 * pi * hz * (c + 1) * f / rate)));
        }
    }
    return pcm;
}

// Returns an empty vector if the encoder refuses the format. Empty PCM is accepted and gives a
// file with headers but no samples.
std::vector<u8> EncodeOgg(const Pcm& pcm, i32 channels, i32 rate, float quality) {
#if defined(__SANITIZE_ADDRESS__)
    // libvorbisenc's set-up for more than two channels keeps one block it
    // never frees; that is the encoder's, not the engine's.
    __lsan::ScopedDisabler encoderLeak;
#endif
    vorbis_info info;
    vorbis_info_init(&info);
    std::vector<u8> out;
    if (vorbis_encode_init_vbr(&info, channels, rate, quality) != 0) {
        vorbis_info_clear(&info);
        return out;
    }
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, 1);
    ogg_packet header, commentHeader, codeHeader;
    vorbis_analysis_headerout(&dsp, &comment, &header, &commentHeader, &codeHeader);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &commentHeader);
    ogg_stream_packetin(&stream, &codeHeader);
    // The flush closes the header pages, as Vorbis wants the audio to begin on a fresh page.
    // AudioPageEnds depends on that boundary.
    AppendPages(&stream, &out, true);

    const i32 frames = static_cast<i32>(pcm.size() / channels);
    const i32 chunk = 4096;
    // Chunks of samples, then one call with none: the end of the stream.
    for (i32 at = 0;; at += chunk) {
        // For 10000 frames the chunks are 4096, 4096, 1808 and then 0.
        const i32 n = at < frames ? std::min(chunk, frames - at) : 0;
        if (n > 0) {
            float** buffer = vorbis_analysis_buffer(&dsp, n);
            for (i32 f = 0; f < n; ++f) {
                for (i32 c = 0; c < channels; ++c) {
                    // The encoder wants one float array per channel in the range -1 to 1, so the
                    // samples are separated by channel and scaled here.
                    buffer[c][f] = pcm[static_cast<size_t>(at + f) * channels + c] / 32768.0f;
                }
            }
        }
        vorbis_analysis_wrote(&dsp, n);
        // One chunk may complete no block or several, so the encoder is drained before more
        // samples go in.
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
                ogg_stream_packetin(&stream, &packet);
                AppendPages(&stream, &out, false);
            }
        }
        // Leaving only after the drain keeps the last blocks, which the empty write has just
        // released.
        if (n == 0) {
            break;
        }
    }
    AppendPages(&stream, &out, true);
    // The info goes last, since the block and the analysis state were built on it.
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out;
}

std::vector<u8> WithRate(std::vector<u8> ogg, u32 rate) {
    // The first page holds the identification packet alone: 27 header bytes,
    // the segment table, then 0x01 "vorbis", version, channels, rate.
    const u32 segments = ogg[26];
    const u32 packet = 27 + segments;
    // One type byte, six letters, four version bytes and one channel byte put the rate at offset
    // 12. With a single segment the packet starts at byte 28 and the rate at byte 40.
    std::memcpy(ogg.data() + packet + 12, &rate, 4);
    u32 pageBytes = packet;
    for (u32 i = 0; i < segments; ++i) pageBytes += ogg[27 + i];
    // The page checksum is computed with its own field set to zero; otherwise the reader would
    // reject the page.
    std::memset(ogg.data() + 22, 0, 4);
    u32 crc = 0;
    for (u32 i = 0; i < pageBytes; ++i) {
        crc ^= static_cast<u32>(ogg[i]) << 24;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    std::memcpy(ogg.data() + 22, &crc, 4);
    return ogg;
}

// Header pages carry granule position 0. If they end at 58 and 4000 and two audio pages end at
// 8000 and 12000, the result is {4000, 8000, 12000}. A file without audio pages gives an empty
// list.
std::vector<u32> AudioPageEnds(const std::vector<u8>& ogg) {
    std::vector<u32> ends;
    u32 at = 0;
    u32 start = 0;
    while (at + 27 <= ogg.size()) {
        i64 granule = 0;
        std::memcpy(&granule, ogg.data() + at + 6, 8);
        const u32 segments = ogg[at + 26];
        u32 bytes = 27 + segments;
        for (u32 i = 0; i < segments && at + 27 + i < ogg.size(); ++i) bytes += ogg[at + 27 + i];
        at += bytes;
        if (granule == 0 && ends.empty()) {
            start = at;
        } else {
            if (ends.empty()) ends.push_back(start);
            ends.push_back(at);
        }
    }
    return ends;
}

Pcm DecodeReference(const std::vector<u8>& ogg) {
    std::random_device random;
    const std::string path =
        (std::filesystem::temp_directory_path() / ("kv-ogg-" + std::to_string(random()) + ".ogg")).string();
    {
        // The inner scope closes the file, and so writes it out, before ov_fopen reads it.
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(ogg.data()), static_cast<std::streamsize>(ogg.size()));
    }
    Pcm pcm;
    OggVorbis_File vf;
    if (ov_fopen(path.c_str(), &vf) == 0) {
        char buffer[8192];
        int section = 0;
        for (;;) {
            // Asks for little-endian, 16-bit, signed samples. The result counts bytes; zero is the
            // end and a negative value an error, and both stop the decode.
            const long n = ov_read(&vf, buffer, sizeof(buffer), 0, 2, 1, &section);
            if (n <= 0) {
                break;
            }
            const size_t at = pcm.size();
            pcm.resize(at + static_cast<size_t>(n) / 2);
            std::memcpy(pcm.data() + at, buffer, static_cast<size_t>(n));
        }
        ov_clear(&vf);
    }
    std::remove(path.c_str());
    return pcm;
}

// Both bounds are in frames and must lie inside pcm: 10000 to 30000 in stereo selects samples
// 20000 to 59999.
Pcm Frames(const Pcm& pcm, i32 channels, i32 from, i32 to) {
    return Pcm(pcm.begin() + static_cast<size_t>(from) * channels, pcm.begin() + static_cast<size_t>(to) * channels);
}

Pcm AsPcm(const std::vector<u8>& bytes) {
    Pcm pcm(bytes.size() / 2);
    for (size_t i = 0; i < pcm.size(); ++i) {
        pcm[i] = static_cast<i16>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    return pcm;
}

// Two 16-bit samples differ by at most 65535, so 65536 fails whatever tolerance the caller uses.
i32 MaxDifference(const Pcm& a, const Pcm& b) {
    if (a.size() != b.size()) {
        return 65536;
    }
    i32 most = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        most = std::max(most, std::abs(a[i] - b[i]));
    }
    return most;
}

// ---- Records ----

KvSoundRecord* MakeRecord(const std::vector<u8>& ogg, const std::vector<KvSoundLoop>& loops, KvFixed multiplier) {
    // The block is a 24-byte head, 16 bytes per loop, then the Ogg bytes; with two loops the Ogg
    // data starts at byte 56.
    const i32 loopCount = static_cast<i32>(loops.size());
    const i32 oggBytes = static_cast<i32>(ogg.size());
    const u32 size = static_cast<u32>(KvSoundRecord::BlockSize(loopCount, oggBytes));
    KvSoundRecord* record = static_cast<KvSoundRecord*>(KvHeap::Alloc(GeneralPool(), size, 0, KvAllocTag::Sound, 4, 1));
    record->volumeMult = multiplier;
    record->loopCount = loopCount;
    record->oggBytes = oggBytes;
    u8* block = reinterpret_cast<u8*>(record);
    for (i32 i = 0; i < loopCount; ++i) {
        KvSoundLoop loop = loops[i];
        loop.remaining = loop.count;
        std::memcpy(block + 24 + 16 * i, &loop, 16);
    }
    if (oggBytes != 0) {
        std::memcpy(block + 24 + 16 * loopCount, ogg.data(), ogg.size());
    }
    // The pointers must refer to this block's own address, so they are set once the block is
    // filled.
    KvSoundRecord::FixPointers(record);
    return record;
}

std::vector<u8> RecordBytes(const KvSoundRecord* record) {
    const u8* block = reinterpret_cast<const u8*>(record);
    return std::vector<u8>(block, block + KvSoundRecord::BlockSize(record->loopCount, record->oggBytes));
}

}

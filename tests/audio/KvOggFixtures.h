#pragma once
// Ogg Vorbis fixtures of the audio tests: tones encoded with libvorbisenc,
// the reference decode through libvorbisfile's own file reader, damaged and
// odd variants, and sound records built in memory. Used natively and under
// Wine alike.

#include "audio/KvSoundRecord.h"
#include "core/KvTypes.h"

#include <vector>

namespace kvaudio {

// Interleaved 16-bit samples.
using Pcm = std::vector<i16>;

// A sine per channel (channel c at frequency hz x (c + 1)), amplitude amplitude.
Pcm Tone(i32 frames, i32 channels, i32 rate, double hz, double amplitude);
// The PCM as an Ogg Vorbis file (one logical stream, serial 1).
std::vector<u8> EncodeOgg(const Pcm& pcm, i32 channels, i32 rate, float quality = 0.3f);
// The file with the sample rate of its identification header replaced (and
// the first page's checksum made right again), for formats no encoder makes.
std::vector<u8> WithRate(std::vector<u8> ogg, u32 rate);
// Where the audio pages begin (after the pages of the three headers), then
// where each audio page ends.
std::vector<u32> AudioPageEnds(const std::vector<u8>& ogg);
// Every sample of the file as libvorbisfile decodes it from a temporary file
// (ov_fopen: the library's own reader, not the engine's callbacks).
Pcm DecodeReference(const std::vector<u8>& ogg);
// frames [from, to) of interleaved pcm.
Pcm Frames(const Pcm& pcm, i32 channels, i32 from, i32 to);
// Little-endian bytes as samples.
Pcm AsPcm(const std::vector<u8>& bytes);
// The largest |a[i] - b[i]| over the common length; a length difference counts as 65536.
i32 MaxDifference(const Pcm& a, const Pcm& b);

// A record block as the sound XML reader builds it (General Pool, low end,
// tag 6) with these loops (remaining = count) and Ogg bytes.
KvSoundRecord* MakeRecord(const std::vector<u8>& ogg, const std::vector<KvSoundLoop>& loops,
                          KvFixed multiplier = kFixedOne);
// The packed form of a record: its bytes as stored, pointers left stale.
std::vector<u8> RecordBytes(const KvSoundRecord* record);

}

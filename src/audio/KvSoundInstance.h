#pragma once
// One loaded sound: its record with the whole Ogg Vorbis file, the decoder
// reading that file from memory, and one DirectSound buffer of 16-bit PCM. A
// short sound without loop points is decoded once into a static buffer of
// exactly its length; every other sound plays from a looping ring of a
// quarter second that UpdateStream refills once per frame with what the play
// cursor has consumed. The sound's volume and multiplier act on the samples
// while decoding (the gain); the master volume is the buffer's attenuation.
//
// Instances live in the General Pool (low end, tag 6), created zero-filled
// by KvSoundManager::LoadSound and freed by KvSoundManager::UnloadAll.

#include "core/KvFixed.h"
#include "core/KvTypes.h"

struct KvSoundLoop;
struct KvSoundRecord;

// The in-memory Ogg Vorbis file the decoder reads through its callbacks.
// Every read and seek stays inside [0, size].
struct KvSoundSource {
    const u8* data;
    i32 size;           // bytes
    i32 position;       // read position, 0 ... size

    // Copies min(count, (size - position) / elementSize) elements and moves
    // past them; 0 at the end or for an element size of 0.
    static size_t Read(void* destination, size_t elementSize, size_t count, void* source);
    // whence 0 from the start, 1 from the current position, 2 from the end;
    // -1 (and the position unchanged) for a target outside [0, size].
    static int Seek(void* source, i64 offset, int whence);
    static int Close(void* source);
    static long Tell(void* source);
};

// What the loop logic hands out for one request: frames to decode, then an
// optional seek, and whether the data goes on after them.
struct KvSoundChunk {
    i32 frames;
    i32 seek;           // non-zero: seek the decoder to target afterwards
    i32 target;
    i32 continues;
};

struct KvSoundInstance {
    static constexpr u32 kDecoderBytes = 768;       // room for libvorbisfile's OggVorbis_File
    static constexpr i32 kMinRate = 100;            // sample rates a DirectSound buffer takes
    static constexpr i32 kMaxRate = 200000;
    static constexpr i32 kMaxChannels = 2;
    static constexpr i32 kSetPositionCalls = 999;   // most SetCurrentPosition calls of one Play

    KvSoundRecord* record;
    i32 loopPosition;           // sample frame the loop logic has reached
    KvSoundLoop* activeLoop;    // the next loop point that can be taken; null when none
    i32 paused;                 // stopped by PauseAll, or started while the debugger steps
    KvSoundSource source;
    alignas(8) u8 decoder[kDecoderBytes];
    void* buffer;               // DirectSound secondary buffer; null without an asset or a device
    i32 streaming;              // 1: looping quarter-second ring; 0: static buffer
    i32 looping;                // the record has loop points
    u32 writtenPosition;        // byte offset in the ring up to which data has been written
    i32 bufferSize;             // bytes
    i32 endReached;             // the data has ended and silence is being written
    i32 bytesSinceEnd;          // bytes written since
    i32 channels;
    i32 rate;                   // frames per second
    i32 bytesPerSample;         // 2
    i32 totalFrames;            // sample frames of the whole stream
    i32 decoderPosition;        // sample frame the decoder delivers next
    KvFixed masterVolume;       // copy of the manager's
    KvFixed volume;             // 0 to 1, set by the scripts and by ducking
    KvFixed volumeMult;         // from the record
    i32 gain;                   // volume x multiplier x 256, rounded; 256 leaves samples unchanged
    i32 bufferedGain;           // the gain the static buffer's samples were decoded with
    i32 decoderOpen;            // the decoder holds the stream and must be cleared

    // The record of the sound uid: from the packed game (a block that is not
    // a whole record ends the run as a damaged stream does), else from the
    // sound XML at assetPath.
    static void LoadRecord(KvSoundInstance* sound, u32 uid, const char16_t* assetPath);
    // Decoder, buffer and first fill, right after the record is loaded; name
    // is for warnings. Without an asset, a decodable stream of a format a
    // buffer takes, or a device, the sound keeps no buffer and never plays.
    static void Open(KvSoundInstance* sound, void* device, const char16_t* name);
    // Starts the sound from its beginning; playNow 0 leaves it paused for the
    // next ResumeAll.
    static void Play(KvSoundInstance* sound, i32 playNow);
    // Stops the buffer where it is and resets the loops; the next Play starts over.
    static void Stop(KvSoundInstance* sound);
    static void SetVolume(KvSoundInstance* sound, KvFixed volume);
    static void SetVolumeMult(KvSoundInstance* sound, KvFixed multiplier);
    static void ApplyMasterVolume(KvSoundInstance* sound);
    // Once per frame for every loaded sound: refills a playing ring from the play cursor.
    static void UpdateStream(KvSoundInstance* sound);
    // Stops and releases the buffer, clears the decoder and frees the record.
    static void Close(KvSoundInstance* sound);
    static bool IsPlaying(const KvSoundInstance* sound);

    // ---- Loop logic ----
    // Every loop's remaining = its count; loop position 0; the active loop is
    // the first loop at frame 0 or later that can still be taken.
    static void ResetLoops(KvSoundInstance* sound);
    // The next chunk of a request of frames frames (advances the loop position).
    static KvSoundChunk NextChunk(KvSoundInstance* sound, i32 frames);
    // Decodes frames frames into destination through the loop logic; false
    // when the data ended (the rest is silence).
    static bool DecodeFrames(KvSoundInstance* sound, u8* destination, i32 frames);
};

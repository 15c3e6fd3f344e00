// Sound instances: the decoder over the in-memory Ogg Vorbis file, the loop
// logic, the static buffer and the streaming ring.

#include "audio/KvSoundInstance.h"

#include "audio/KvAudioHost.h"
#include "audio/KvSoundMath.h"
#include "audio/KvSoundPlatform.h"
#include "audio/KvSoundRecord.h"
#include "core/KvHeap.h"
#include "core/KvString.h"

#include <vorbis/vorbisfile.h>

#include <cstring>

// Turns an Ogg Vorbis file in memory into PCM in a sound buffer, following the record's loop
// points. Open sets up decoder and buffer and makes the first fill; Play rewinds, and UpdateStream
// must then run regularly to refill a streaming ring. All sample data passes through DecodeFrames,
// which for looping sounds asks NextChunk how far to decode and where to seek. The loop position
// and the decoder's position are separate states that have to move together.
static_assert(sizeof(OggVorbis_File) <= KvSoundInstance::kDecoderBytes, "decoder state fits its room");
// Decoder casts the instance's byte array to this type, and that array is aligned to 8.
static_assert(alignof(OggVorbis_File) <= 8, "decoder state alignment");

namespace {

constexpr i32 kSeekSet = 0;
constexpr i32 kSeekCurrent = 1;
constexpr i32 kSeekEnd = 2;

OggVorbis_File* Decoder(KvSoundInstance* sound) {
    return reinterpret_cast<OggVorbis_File*>(sound->decoder);
}

u32 FrameBytes(const KvSoundInstance* sound) {
    // Two bytes per sample: 2 for mono, 4 for stereo. Other code divides by this, so channels must
    // be set before any decoding.
    return static_cast<u32>(sound->channels) * 2u;
}

void CloseDecoder(KvSoundInstance* sound) {
    if (sound->decoderOpen != 0) {
        // ov_clear may run only on a stream that was opened; the flag also makes a second close
        // harmless.
        ov_clear(Decoder(sound));
        sound->decoderOpen = 0;
    }
}

// The first loop in record order whose position is at least frame.
KvSoundLoop* FirstLoopFrom(KvSoundInstance* sound, i64 frame) {
    KvSoundRecord* record = sound->record;
    for (i32 i = 0; i < record->loopCount; ++i) {
        // Record order decides, not distance, so this finds the nearest loop only when the loops
        // are stored by rising position.
        if (record->loops[i].position >= frame) {
            return &record->loops[i];
        }
    }
    return nullptr;
}

// The first loop from frame on that can still be taken, skipping by the next
// position up every loop with no jumps left.
KvSoundLoop* ActiveLoopFrom(KvSoundInstance* sound, i64 frame) {
    KvSoundLoop* loop = FirstLoopFrom(sound, frame);
    while (loop != nullptr && loop->remaining == 0) {
        // Searching from one frame further guarantees progress. It also passes over other loops at
        // the same position. The sum is 64-bit, so the largest position cannot overflow.
        loop = FirstLoopFrom(sound, static_cast<i64>(loop->position) + 1);
    }
    return loop;
}

// Playback jumps at loop: one jump fewer left (negative counts never run
// out), the loops from the target up to just before the jump are re-armed,
// and the next takeable loop from the target on becomes active.
void TakeLoop(KvSoundInstance* sound, KvSoundLoop* loop) {
    // Example: a loop at 1000 with target 200 and 2 jumps left goes to 1, and loops at 200 to 999
    // get their full counts back. The loop at 1000 itself is not re-armed, or it would never run
    // out. A forward jump re-arms nothing.
    const i32 from = loop->position;
    sound->loopPosition = loop->target;
    if (loop->remaining > 0) {
        loop->remaining -= 1;
    }
    KvSoundLoop* rearm = FirstLoopFrom(sound, loop->target);
    while (rearm != nullptr && rearm->position < from) {
        rearm->remaining = rearm->count;
        rearm = FirstLoopFrom(sound, static_cast<i64>(rearm->position) + 1);
    }
    // Chosen after the counts have changed, so a loop that just used its last jump is skipped and
    // a re-armed one can be taken again.
    sound->activeLoop = ActiveLoopFrom(sound, sound->loopPosition);
}

// At most kMaxLoops loops are used, and loop points outside the stream are
// moved to its nearest end, so that every jump lands inside the data and
// every chunk is whole.
void KeepLoopsInside(KvSoundInstance* sound, const char16_t* name) {
    // Changes the record itself. It needs totalFrames and has to run before ResetLoops picks the
    // active loop.
    KvSoundRecord* record = sound->record;
    if (record->loopCount > static_cast<i32>(KvSoundRecord::kMaxLoops)) {
        KvAudioServices::Log(KvAudioServices::kWarning, u"Sound resource '%s': %d loops; the first %u are used", name,
                             record->loopCount, KvSoundRecord::kMaxLoops);
        record->loopCount = static_cast<i32>(KvSoundRecord::kMaxLoops);
    }
    for (i32 i = 0; i < record->loopCount; ++i) {
        KvSoundLoop* loop = &record->loops[i];
        if (loop->position > sound->totalFrames || loop->target < 0 || loop->target > sound->totalFrames) {
            KvAudioServices::Log(KvAudioServices::kWarning,
                                 u"Sound resource '%s': loop %d (%d to %d) lies outside its %d frames", name, i,
                                 loop->position, loop->target, sound->totalFrames);
            if (loop->position > sound->totalFrames) {
                loop->position = sound->totalFrames;
            }
            // With 1000 frames, a loop from 1200 to -5 becomes one from 1000 to 0.
            loop->target = loop->target < 0 ? 0 : loop->target > sound->totalFrames ? sound->totalFrames : loop->target;
        }
    }
}

// Decodes up to bytes bytes with ov_read (16-bit signed little-endian) and
// applies the gain; returns the bytes delivered.
u32 DecodeBytes(KvSoundInstance* sound, u8* destination, u32 bytes) {
    if (sound->decoderOpen == 0) {
        return 0;
    }
    u32 got = 0;
    int section = 0;
    while (got < bytes) {
        // Capped at 1 GiB so that the cast to int stays positive.
        const u32 ask = bytes - got < 0x40000000u ? bytes - got : 0x40000000u;
        const long read =
            ov_read(Decoder(sound), reinterpret_cast<char*>(destination + got), static_cast<int>(ask), 0, 2, 1, &section);
        // ov_read may deliver less than asked, hence the loop. Zero is the end of the stream and a
        // negative value an error; both stop here, and the caller sees a short count.
        if (read <= 0) {
            break;
        }
        got += static_cast<u32>(read);
    }
    sound->decoderPosition += static_cast<i32>(got / FrameBytes(sound));
    // The gain is baked into the samples, so a volume change reaches a ring only with the data
    // decoded after it.
    KvSoundMath::ApplyGain(destination, got / 2, sound->gain);
    return got;
}

void FillWholeBuffer(KvSoundInstance* sound) {
    KvSoundPlatform::KvSoundLock lock = {};
    if (KvSoundPlatform::Lock(sound->buffer, 0, static_cast<u32>(sound->bufferSize), &lock)) {
        // The result is not needed: if a looping sound ends within this first fill, the rest is
        // silence, and UpdateStream meets the end again at its next refill.
        KvSoundInstance::DecodeFrames(sound, lock.part1, static_cast<i32>(lock.bytes1 / FrameBytes(sound)));
        KvSoundPlatform::Unlock(sound->buffer, &lock);
    }
    // Play compares this with the current gain to tell whether a static buffer has to be decoded
    // again.
    sound->bufferedGain = sound->gain;
}

void SetPlayPositionToStart(KvSoundInstance* sound) {
    i32 calls = 0;
    KvSoundPlatform::PositionResult result;
    do {
        result = KvSoundPlatform::SetPlayPosition(sound->buffer, 0);
        ++calls;
    } while (result == KvSoundPlatform::PositionResult::Busy && calls < KvSoundInstance::kSetPositionCalls);
    if (calls > 2) {
        DebugPrintW(u"Had to try %d times to set buffer pos\n", calls);
    }
}

}

// ---- Decoder source ----

size_t KvSoundSource::Read(void* destination, size_t elementSize, size_t count, void* source) {
    KvSoundSource* s = static_cast<KvSoundSource*>(source);
    if (elementSize == 0 || s->position < 0 || s->position >= s->size) {
        return 0;
    }
    // Whole elements only: with 10 bytes left and an element size of 4, 2 elements are copied and
    // the last 2 bytes stay unread.
    const size_t available = static_cast<size_t>(s->size - s->position) / elementSize;
    const size_t elements = count < available ? count : available;
    std::memcpy(destination, s->data + s->position, elements * elementSize);
    s->position += static_cast<i32>(elements * elementSize);
    return elements;
}

int KvSoundSource::Seek(void* source, i64 offset, int whence) {
    KvSoundSource* s = static_cast<KvSoundSource*>(source);
    i64 base = 0;
    if (whence == kSeekCurrent) {
        base = s->position;
    } else if (whence == kSeekEnd) {
        // From the end, offsets run from -size to 0: with 1000 bytes, -200 leads to position 800
        // and 1 is refused.
        base = s->size;
    } else if (whence != kSeekSet) {
        return -1;
    }
    // Compared before adding, so that no offset can overflow.
    if (offset < -base || offset > static_cast<i64>(s->size) - base) {
        return -1;
    }
    s->position = static_cast<i32>(base + offset);
    return 0;
}

int KvSoundSource::Close(void* source) {
    // Nothing to release: the bytes belong to the sound's record.
    return 0;
}

long KvSoundSource::Tell(void* source) {
    return static_cast<KvSoundSource*>(source)->position;
}

// ---- Opening ----

void KvSoundInstance::Open(KvSoundInstance* sound, void* device, const char16_t* name) {
    KvSoundRecord* record = sound->record;
    // Comes before the early returns, so the gain is set even for a sound without a buffer, and
    // before the first fill, which applies it.
    SetVolumeMult(sound, record->volumeMult);
    if (record->oggBytes <= 0 || record->oggData == nullptr) {
        KvAudioServices::Log(KvAudioServices::kWarning, u"Sound resource '%s' has no asset file", name);
        return;
    }
    // Without DirectSound the game runs silent; nothing is decoded.
    if (device == nullptr) {
        return;
    }

    sound->source.data = record->oggData;
    sound->source.size = record->oggBytes;
    sound->source.position = 0;
    const ov_callbacks callbacks = {KvSoundSource::Read, KvSoundSource::Seek, KvSoundSource::Close,
                                    KvSoundSource::Tell};
    // The decoder keeps the address of the source inside this instance, so the instance must not
    // be moved while the decoder is open.
    if (ov_open_callbacks(&sound->source, Decoder(sound), nullptr, 0, callbacks) != 0) {
        KvAudioServices::Log(KvAudioServices::kWarning, u"Sound resource '%s' could not be decoded", name);
        return;
    }
    // From here on every failing path has to call CloseDecoder before it returns.
    sound->decoderOpen = 1;

    const vorbis_info* info = ov_info(Decoder(sound), 0);
    if (info == nullptr || info->channels < 1 || info->channels > kMaxChannels || info->rate < kMinRate ||
        info->rate > kMaxRate) {
        KvAudioServices::Log(KvAudioServices::kWarning, u"Sound resource '%s' has an unsupported format: %d channels, %d Hz",
                             name, info != nullptr ? info->channels : 0, info != nullptr ? static_cast<i32>(info->rate) : 0);
        CloseDecoder(sound);
        return;
    }
    const ogg_int64_t total = ov_pcm_total(Decoder(sound), -1);
    if (total <= 0) {
        KvAudioServices::Log(KvAudioServices::kWarning, u"Sound resource '%s' holds no samples", name);
        CloseDecoder(sound);
        return;
    }
    sound->channels = info->channels;
    sound->rate = static_cast<i32>(info->rate);
    sound->bytesPerSample = 2;
    // Positions are 32-bit, so a longer stream is treated as ending at the largest i32.
    sound->totalFrames = total > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<i32>(total);
    sound->looping = record->loopCount > 0 ? 1 : 0;
    KeepLoopsInside(sound, name);

    // At 44100 Hz a quarter is 11025 frames, which makes a stereo ring of 44100 bytes. A sound of
    // 11024 frames without loops is static; one of 11025 frames streams.
    const i32 quarter = sound->rate / 4;
    const bool isStatic = sound->totalFrames < quarter && sound->looping == 0;
    sound->streaming = isStatic ? 0 : 1;
    sound->bufferSize = static_cast<i32>(FrameBytes(sound)) * (isStatic ? sound->totalFrames : quarter);
    sound->buffer = KvSoundPlatform::CreateBuffer(device, sound->channels, sound->rate, static_cast<u32>(sound->bufferSize));
    if (sound->buffer == nullptr) {
        KvAudioServices::Log(KvAudioServices::kWarning, u"Sound resource '%s': no sound buffer of %d bytes", name,
                             sound->bufferSize);
        CloseDecoder(sound);
        return;
    }
    // The order matters: the fill takes its chunks from the loop state, which has to be reset
    // first.
    ResetLoops(sound);
    FillWholeBuffer(sound);
    ApplyMasterVolume(sound);
}

// ---- Playing ----

void KvSoundInstance::Play(KvSoundInstance* sound, i32 playNow) {
    if (sound->buffer == nullptr) {
        return;
    }
    // A static buffer whose gain is unchanged still holds the right samples and only needs
    // rewinding. A ring has been overwritten with later data, so it is decoded again from frame 0.
    if (sound->streaming != 0 || sound->gain != sound->bufferedGain) {
        if (sound->decoderOpen != 0) {
            ov_pcm_seek(Decoder(sound), 0);
        }
        sound->decoderPosition = 0;
        ResetLoops(sound);
        if (KvSoundPlatform::IsPlaying(sound->buffer)) {
            KvSoundPlatform::Stop(sound->buffer);
        }
        // Also after a pause during the silence after the end: a new start
        // plays the whole sound again.
        sound->endReached = 0;
        sound->bytesSinceEnd = 0;
        // The whole ring is filled next and playback starts at 0, so the first byte to replace is
        // at offset 0.
        sound->writtenPosition = 0;
        FillWholeBuffer(sound);
    }
    SetPlayPositionToStart(sound);
    if (playNow != 0) {
        KvSoundPlatform::Play(sound->buffer, sound->streaming != 0);
        sound->paused = 0;
    } else {
        sound->paused = 1;
    }
}

void KvSoundInstance::Stop(KvSoundInstance* sound) {
    if (sound->buffer == nullptr) {
        return;
    }
    KvSoundPlatform::Stop(sound->buffer);
    // The decoder is not rewound here; Play does that for a streaming sound before it decodes
    // again.
    sound->endReached = 0;
    sound->bytesSinceEnd = 0;
    sound->paused = 0;
    ResetLoops(sound);
}

void KvSoundInstance::SetVolume(KvSoundInstance* sound, KvFixed volume) {
    sound->volume = volume;
    // Only the number changes here. A ring picks it up at its next refill, a static buffer at its
    // next Play.
    sound->gain = KvSoundMath::Gain(sound->volume, sound->volumeMult);
}

void KvSoundInstance::SetVolumeMult(KvSoundInstance* sound, KvFixed multiplier) {
    sound->volumeMult = multiplier;
    sound->gain = KvSoundMath::Gain(sound->volume, sound->volumeMult);
}

void KvSoundInstance::ApplyMasterVolume(KvSoundInstance* sound) {
    if (sound->buffer != nullptr) {
        // Works on the buffer rather than the samples, so it needs no new decoding.
        KvSoundPlatform::SetVolume(sound->buffer, KvSoundMath::Attenuation(sound->masterVolume));
    }
}

bool KvSoundInstance::IsPlaying(const KvSoundInstance* sound) {
    // Stays true during the silence written after the end of a streamed sound, until UpdateStream
    // stops the buffer.
    return sound->buffer != nullptr && KvSoundPlatform::IsPlaying(sound->buffer);
}

// ---- Streaming ----

void KvSoundInstance::UpdateStream(KvSoundInstance* sound) {
    if (sound->buffer == nullptr || sound->streaming == 0 || !KvSoundPlatform::IsPlaying(sound->buffer)) {
        return;
    }
    u32 play = 0;
    u32 write = 0;
    if (!KvSoundPlatform::GetCursors(sound->buffer, &play, &write)) {
        return;
    }
    const u32 size = static_cast<u32>(sound->bufferSize);
    const u32 frameBytes = FrameBytes(sound);
    // Offsets outside the ring would give a wrong refill range, so this call is skipped and the
    // state stays as it was.
    if (play >= size || write >= size || sound->writtenPosition >= size) {
        return;
    }
    // Whole frames only, so that every refill starts on a frame.
    play -= play % frameBytes;
    write -= write % frameBytes;
    const u32 refill = KvSoundMath::RefillBytes(play, write, sound->writtenPosition, size);
    bool ended = false;
    if (refill > 0) {
        KvSoundPlatform::KvSoundLock lock = {};
        // On failure writtenPosition is unchanged, so the next call tries the same stretch again
        // and no data is lost.
        if (!KvSoundPlatform::Lock(sound->buffer, sound->writtenPosition, refill, &lock)) {
            return;
        }
        ended = !DecodeFrames(sound, lock.part1, static_cast<i32>(lock.bytes1 / frameBytes));
        // A second part exists when the range wraps: in a ring of 44100 bytes, 10000 bytes from
        // offset 40000 split into 4100 and 5900. It is decoded second because it follows in time.
        if (lock.part2 != nullptr) {
            DecodeFrames(sound, lock.part2, static_cast<i32>(lock.bytes2 / frameBytes));
        }
        KvSoundPlatform::Unlock(sound->buffer, &lock);
        sound->writtenPosition = play;
    }
    if (sound->endReached != 0) {
        // A buffer's worth of silence after the end: the last real samples have been heard.
        sound->bytesSinceEnd += static_cast<i32>(refill);
        if (sound->bytesSinceEnd >= sound->bufferSize) {
            KvSoundPlatform::Stop(sound->buffer);
            sound->endReached = 0;
            sound->bytesSinceEnd = 0;
        }
    } else if (ended) {
        sound->endReached = 1;
        sound->bytesSinceEnd = 0;
    }
}

// ---- Loop logic ----

void KvSoundInstance::ResetLoops(KvSoundInstance* sound) {
    // The remaining counts live in the record and are used up by playing, so each new start has to
    // restore them.
    KvSoundRecord* record = sound->record;
    for (i32 i = 0; i < record->loopCount; ++i) {
        record->loops[i].remaining = record->loops[i].count;
    }
    sound->loopPosition = 0;
    sound->activeLoop = ActiveLoopFrom(sound, 0);
}

KvSoundChunk KvSoundInstance::NextChunk(KvSoundInstance* sound, i32 frames) {
    const i64 position = sound->loopPosition;
    const i64 end = position + frames;
    KvSoundLoop* loop = sound->activeLoop;
    // A loop exactly at the end of the request waits for the next one. Example: from 900 with a
    // loop at 1000 and target 200, 500 frames give 100 frames and a seek to 200; 100 frames give a
    // plain chunk, and the next request starts with an empty chunk that seeks.
    if (loop != nullptr && position <= loop->position && loop->position < end) {
        const KvSoundChunk chunk = {static_cast<i32>(loop->position - position), 1, loop->target, 1};
        TakeLoop(sound, loop);
        return chunk;
    }
    // Reaching the last frame exactly still counts as going on; the next request then gets 0
    // frames and the end.
    if (end <= sound->totalFrames) {
        sound->loopPosition = static_cast<i32>(end);
        return {frames, 0, 0, 1};
    }
    // The position stays at the end afterwards, so further requests yield no frames until
    // ResetLoops.
    const i32 rest = position < sound->totalFrames ? static_cast<i32>(sound->totalFrames - position) : 0;
    sound->loopPosition = sound->totalFrames;
    return {rest, 0, 0, 0};
}

bool KvSoundInstance::DecodeFrames(KvSoundInstance* sound, u8* destination, i32 frames) {
    const u32 frameBytes = FrameBytes(sound);
    if (sound->looping == 0) {
        const u32 wanted = static_cast<u32>(frames) * frameBytes;
        const u32 got = DecodeBytes(sound, destination, wanted);
        if (got < wanted) {
            std::memset(destination + got, 0, wanted - got);
            return false;
        }
        return true;
    }
    // Chunks of no frames that follow one another without end would never
    // finish the request (loops that jump onto themselves or onto each other
    // for ever); past this many the data counts as ended.
    const i32 emptyChunkLimit = 2 * sound->record->loopCount + 16;
    i32 emptyChunks = 0;
    i32 left = frames;
    while (left > 0) {
        const KvSoundChunk chunk = NextChunk(sound, left);
        const u32 wanted = static_cast<u32>(chunk.frames) * frameBytes;
        const u32 got = DecodeBytes(sound, destination, wanted);
        if (got < wanted) {
            // The decoder ran out early (a damaged stream): the rest is silence.
            std::memset(destination + got, 0, static_cast<u32>(left) * frameBytes - got);
            return false;
        }
        destination += wanted;
        left -= chunk.frames;
        if (chunk.seek != 0) {
            // NextChunk has already moved the loop position to the target; the decoder follows
            // only now, after the frames before the jump have been decoded.
            ov_pcm_seek(Decoder(sound), chunk.target);
            sound->decoderPosition = chunk.target;
        }
        // Any chunk with frames resets the count, so an endless loop that plays something is not
        // cut off.
        emptyChunks = chunk.frames == 0 ? emptyChunks + 1 : 0;
        if (chunk.continues == 0 || emptyChunks > emptyChunkLimit) {
            std::memset(destination, 0, static_cast<u32>(left) * frameBytes);
            return false;
        }
    }
    return true;
}

// ---- Closing ----

void KvSoundInstance::Close(KvSoundInstance* sound) {
    if (sound->buffer != nullptr) {
        KvSoundPlatform::Stop(sound->buffer);
        KvSoundPlatform::ReleaseBuffer(sound->buffer);
        sound->buffer = nullptr;
    }
    // Cleared before the record is freed, because the decoder's source points to the record's Ogg
    // data. The instance itself is not freed here.
    CloseDecoder(sound);
    KvHeap::FreePtr(GeneralPool(), sound->record);
    sound->record = nullptr;
}

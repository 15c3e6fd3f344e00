// The sound record: its layout, the packed block check, the sound XML
// reader and where an instance takes its record from.

#include "audio/KvSoundRecord.h"

#include "audio/KvAudioHost.h"
#include "audio/KvSoundInstance.h"
#include "core/KvFileSystem.h"
#include "core/KvHeap.h"
#include "core/KvString.h"
#include "engine/KvPackedGame.h"
#include "gamedata/KvXmlDoc.h"

#include <cstring>

namespace {

// Decimal text with an optional '-' (wcstoul's rules), as a signed value.
i32 ReadSigned(const char16_t* text) {
    // A minus sign survives the unsigned parse: "-1" becomes 4294967295, which the cast turns back
    // into -1, the count of an endless loop.
    return static_cast<i32>(ParseUnsignedW(text != nullptr ? text : u"", nullptr, 10));
}

i32 ReadChild(const KvXmlNode* node, const char16_t* name) {
    return ReadSigned(KvXmlNode::TextOf(KvXmlNode::FindChild(node, name)));
}

// The loop records of the XML into a working buffer (General Pool, high end,
// tag 6, zero-filled) with remaining = count; null when there are none.
KvSoundLoop* ReadLoops(const KvXmlNode* root, const char16_t* path, u32* count) {
    const KvXmlNode* list = KvXmlNode::FindChild(root, u"loops");
    const i32 stated = ReadSigned(KvXmlNode::GetAttribute(list, u"count"));
    *count = stated > 0 ? static_cast<u32>(stated) : 0;
    // The cap is applied before the allocation, so the count stated in the XML cannot decide how
    // much memory is taken.
    if (*count > KvSoundRecord::kMaxLoops) {
        KvAudioServices::Log(KvAudioServices::kWarning, u"Sound '%s': %d loop records; the first %u are read", path,
                             stated, KvSoundRecord::kMaxLoops);
        *count = KvSoundRecord::kMaxLoops;
    }
    if (*count == 0) {
        return nullptr;
    }
    KvSoundLoop* loops = static_cast<KvSoundLoop*>(
        KvHeap::Alloc(GeneralPool(), *count * KvSoundRecord::kLoopSize, 1, KvAllocTag::Sound, 4, 1));
    // The reset names no node, so the cursor is shared state. It is cleared before the walk to
    // drop an earlier place, and again afterwards because the caller soon frees this document.
    KvXmlNode::ResetChildCursor();
    for (u32 i = 0; i < *count; ++i) {
        // A loop element that is missing reads as all zeros.
        const KvXmlNode* loop = KvXmlNode::ChildAt(list, i);
        loops[i].position = ReadChild(loop, u"position");
        loops[i].count = ReadChild(loop, u"count");
        loops[i].remaining = loops[i].count;
        loops[i].target = ReadChild(loop, u"target");
    }
    KvXmlNode::ResetChildCursor();
    return loops;
}

}

// Two loops and 1000 Ogg bytes make 24 + 32 + 1000 = 1056. The sum is 64 bits wide because a loop
// count of 0x10000000 times 16 would wrap to 0 in 32 bits and could then match a small block.
u64 KvSoundRecord::BlockSize(i32 loopCount, i32 oggBytes) {
    return static_cast<u64>(kHeaderSize) + static_cast<u64>(kLoopSize) * static_cast<u32>(loopCount) +
           static_cast<u32>(oggBytes);
}

bool KvSoundRecord::IsValidBlock(const void* block, u32 size) {
    // The header must be there in full before the two counts are read from it.
    if (block == nullptr || size < kHeaderSize) {
        return false;
    }
    const u8* bytes = static_cast<const u8*>(block);
    i32 loopCount = 0;
    i32 oggBytes = 0;
    std::memcpy(&loopCount, bytes + offsetof(KvSoundRecord, loopCount), 4);
    std::memcpy(&oggBytes, bytes + 16, 4);
    // The signs are tested before BlockSize, whose casts would turn -1 into 4294967295. Equality
    // also turns down a block with bytes left over.
    return loopCount >= 0 && oggBytes >= 0 && BlockSize(loopCount, oggBytes) == size;
}

// Works from the two counts alone, so both must be final. With no loops, loops still points just
// past the header; loopCount, not the pointer, tells whether there are any.
void KvSoundRecord::FixPointers(KvSoundRecord* record) {
    u8* block = reinterpret_cast<u8*>(record);
    record->loops = reinterpret_cast<KvSoundLoop*>(block + kHeaderSize);
    record->oggData = record->oggBytes > 0
                          ? block + kHeaderSize + kLoopSize * static_cast<u32>(record->loopCount)
                          : nullptr;
}

// ---- Sound XML ----

KvSoundRecord* LoadSoundXml(const char16_t* path, KvFileSystem* fs, u32* size) {
    // Without a file system these start values stand, and the record becomes a bare header with no
    // loops and no asset.
    KvFixed multiplier = kFixedZero;
    u32 loopCount = 0;
    KvSoundLoop* loops = nullptr;
    char16_t oggPath[KvFileSystem::kPathLength] = {};
    if (fs != nullptr) {
        KvXmlDoc doc;
        KvXmlDoc::Load(&doc, fs, path);
        const KvXmlNode* root = KvXmlDoc::Root(&doc);
        multiplier = FixedParse(KvXmlNode::TextOf(KvXmlNode::FindChild(root, u"volume_mult")));
        loops = ReadLoops(root, path, &loopCount);
        // Copied out because the document, and its text with it, is freed before the file is
        // opened.
        CopyW(oggPath, KvXmlNode::TextOf(KvXmlNode::FindChild(root, u"encoded_file")), KvFileSystem::kPathLength);
        KvXmlDoc::Free(&doc);
    }

    i32 slot = 0;
    u32 fileBytes = 0;
    if (oggPath[0] != 0) {
        slot = KvFileSystem::OpenRead(fs, oggPath);
        // The size is needed before the allocation, since header, loops and file share one block.
        fileBytes = KvFileSystem::Size(fs, slot);
        if (fileBytes > KvSoundRecord::kMaxOggBytes) {
            KvAudioServices::Log(KvAudioServices::kWarning, u"Sound '%s': '%s' has %u bytes; it is not read", path,
                                 oggPath, fileBytes);
            fileBytes = 0;
        }
    }

    // With both caps the largest block is 24 + 256 x 16 + 0x40000000 = 1073745944 bytes, so the
    // cast to u32 loses nothing.
    const u32 blockBytes = static_cast<u32>(KvSoundRecord::BlockSize(static_cast<i32>(loopCount), static_cast<i32>(fileBytes)));
    KvSoundRecord* record =
        static_cast<KvSoundRecord*>(KvHeap::Alloc(GeneralPool(), blockBytes, 0, KvAllocTag::Sound, 4, 1));
    record->volumeMult = multiplier;
    record->loopCount = static_cast<i32>(loopCount);
    u8* block = reinterpret_cast<u8*>(record);
    if (loopCount != 0) {
        std::memcpy(block + KvSoundRecord::kHeaderSize, loops, loopCount * KvSoundRecord::kLoopSize);
    }
    // Worked out by hand because FixPointers needs oggBytes, which is known only after the read.
    u8* data = block + KvSoundRecord::kHeaderSize + KvSoundRecord::kLoopSize * loopCount;
    // A short read keeps what came; the record then ends there.
    record->oggBytes = fileBytes != 0 ? static_cast<i32>(KvFileSystem::Read(fs, slot, data, fileBytes)) : 0;
    KvFileSystem::Close(fs, slot);
    // The loops now live in the block, so the working buffer can go.
    KvHeap::FreePtr(GeneralPool(), loops);
    KvSoundRecord::FixPointers(record);
    // Computed from the record's final counts, not taken from blockBytes: without loops, a read of
    // 600 out of 1000 bytes reports 624, though 1024 were allocated.
    if (size != nullptr) {
        *size = static_cast<u32>(KvSoundRecord::BlockSize(record->loopCount, record->oggBytes));
    }
    return record;
}

// ---- An instance's record ----

void KvSoundInstance::LoadRecord(KvSoundInstance* sound, u32 uid, const char16_t* assetPath) {
    // A packed game finds the sound by uid and ignores assetPath; otherwise the path is used and
    // the uid is not.
    if (KvAudioServices::GameIsPacked()) {
        void* block = nullptr;
        const u32 size = KvAudioServices::LoadPackedSound(uid, &block);
        if (!KvSoundRecord::IsValidBlock(block, size)) {
            KvHeap::FreePtr(GeneralPool(), block);
            char16_t text[64];
            FormatW(text, 64, u"Failure uncompressing resource: %d", static_cast<i32>(uid));
            ReportPackFailure(text);
        }
        // The loaded block itself becomes the record, without a copy, so its stale pointers must
        // be rebuilt before anything follows them.
        sound->record = static_cast<KvSoundRecord*>(block);
        KvSoundRecord::FixPointers(sound->record);
    } else {
        sound->record = LoadSoundXml(assetPath, KvAudioServices::FileSystem());
    }
}

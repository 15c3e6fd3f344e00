// The IDE link: message encoding, the log, the once-a-second reports and the
// receive loop with its waits.

#include "ide/KvIdeLink.h"

#include "audio/KvSoundManager.h"
#include "core/KvHeap.h"
#include "core/KvString.h"
#include "graphics/KvGraphics.h"
#include "ide/KvIdePlatform.h"
#include "ide/KvProfiler.h"
#include "input/KvInput.h"

#include <cstdlib>
#include <cstring>

namespace {

const char16_t* const kLevelWords[3] = {u"INFO", u"WARN", u"EROR"};
const char16_t kReportStopwatch[] = u"ipcUpd";

void PumpWhileWaiting(void* context) {
    KvGraphics* graphics = static_cast<KvGraphics*>(context);
    if (graphics != nullptr) {
        KvGraphics::PumpMessages(graphics);
    }
}

bool ReadExactly(KvIdeLink* link, void* buffer, u32 bytes) {
    return KvIdePlatform::ReadPipe(link->readPipe, buffer, bytes, PumpWhileWaiting, link->graphics);
}

u32 ReadWord(const u8* payload) {
    u32 value = 0;
    std::memcpy(&value, payload, sizeof(value));
    return value;
}

u32 PeakOf(const KvHeap* heap) {
    return heap->peak < 0 ? 0 : static_cast<u32>(heap->peak);
}

// Acts on one whole message from the IDE.
void HandleMessage(KvIdeLink* link, u32 type, u8* message, u32 size) {
    const u8* payload = message + sizeof(KvIdeHeader);
    const u32 payloadBytes = size - static_cast<u32>(sizeof(KvIdeHeader));
    if (link->exiting != 0 && type != static_cast<u32>(KvIdeMessage::Closing)) {
        return;
    }
    switch (static_cast<KvIdeMessage>(type)) {
    case KvIdeMessage::LevelGoAhead:
        link->levelGoAhead = 1;
        break;
    case KvIdeMessage::DebuggerReply:
        if (payloadBytes >= 4) {
            link->debuggerReply = static_cast<i32>(ReadWord(payload));
        }
        break;
    case KvIdeMessage::Closing:
        link->connectionClosed = 1;
        break;
    case KvIdeMessage::IgnoreKeyboard:
        if (payloadBytes >= 4 && link->input != nullptr) {
            link->input->ignoreKeyboard = static_cast<i32>(ReadWord(payload));
        }
        break;
    case KvIdeMessage::FitToParent:
        if (link->graphics != nullptr) {
            KvGraphics::FitToParent(link->graphics);
        }
        break;
    // Breakpoint requests belong to the script debugger; while no debugger
    // serves the link they are read and dropped like unknown types.
    case KvIdeMessage::SetBreakpoints:
    case KvIdeMessage::ListBreakpoints:
    case KvIdeMessage::ToggleBreakpoint:
        if (link->debugRequest != nullptr && !link->debugRequest(link->debugContext, link, type, message, size)) {
            DebugPrintW(u"IDE link: unreadable breakpoint request of type %u, size %u; connection dropped\n", type,
                        size);
            link->connectionClosed = 1;
        }
        break;
    default:
        break;
    }
}

}

void KvIdeLink::Construct(KvIdeLink* link) {
    std::memset(link, 0, sizeof(*link));
    link->debuggerReply = 1;
}

void KvIdeLink::Open(KvIdeLink* link, u32 ideWindow) {
    void* writePipe = nullptr;
    void* readPipe = nullptr;
    if (!KvIdePlatform::OpenPipes(ideWindow, &writePipe, &readPipe)) {
        link->enabled = 0;
        DebugPrintW(u"IDE link disabled: the pipes of window %u could not be opened\n", ideWindow);
        return;
    }
    link->enabled = 1;
    link->writePipe = writePipe;
    link->readPipe = readPipe;
    link->reportCountdown = kFixedOne;
    link->framesAtLastReport = 0;
}

void KvIdeLink::Close(KvIdeLink* link) {
    if (link->enabled == 0) {
        return;
    }
    KvIdePlatform::ClosePipe(link->writePipe);
    KvIdePlatform::ClosePipe(link->readPipe);
    link->writePipe = nullptr;
    link->readPipe = nullptr;
}

// ---- Log ----

i32 KvIdeLink::FormatLogLine(char16_t* text, i32 level, const char16_t* format, va_list args) {
    if (level < 0 || level > 2) {
        level = 0;
    }
    const i32 prefix = FormatW(text, kTextLength, u"%s:", kLevelWords[level]);
    FormatArgsW(text + prefix, kTextLength - prefix, format, args);
    return prefix;
}

void KvIdeLink::Log(KvIdeLink* link, i32 level, const char16_t* format, ...) {
    if (link->enabled == 0) {
        return;
    }
    // Header, then the text with its terminator.
    struct {
        KvIdeHeader header;
        char16_t text[kTextLength];
    } message;
    va_list args;
    va_start(args, format);
    const i32 prefix = FormatLogLine(message.text, level, format, args);
    va_end(args);
    const i32 length = LengthW(message.text);
    message.header.size = static_cast<u32>(2 * length + 10);
    message.header.type = static_cast<u32>(KvIdeMessage::LogLine);
    WriteMessage(&message, link);

    if (level == 1) {
        link->warningBits |= kWarningBit;
    } else if (level == 2) {
        link->warningBits |= kErrorBit;
    }
    if ((link->warningBits & link->breakMask) != 0) {
        CopyW(link->lastWarningText, message.text + prefix, kTextLength);
    }
}

// ---- Reports ----

void KvIdeLink::EncodeStatistics(KvIdeStatistics* message, float framesPerSecond, u32 frames) {
    std::memset(message, 0, sizeof(*message));
    message->header.size = sizeof(KvIdeStatistics);
    message->header.type = static_cast<u32>(KvIdeMessage::Statistics);
    message->framesPerSecond = framesPerSecond;
    message->frames = frames;
    for (u32 i = 0; i < KvProfileStat::kCount; ++i) {
        const KvProfileStat& stat = kvProfileStats[i];
        message->minMs[i] = stat.minMs;
        message->averageMs[i] = stat.frames > 0 ? stat.sumMs / static_cast<float>(stat.frames) : 0.0f;
        message->maxMs[i] = stat.maxMs;
    }
}

void KvIdeLink::EncodeMemory(KvIdeMemory* message, const KvHeap* pool, const KvHeap* stack, const KvHeap* objectHeap,
                             const KvHeap* globalHeap) {
    std::memset(message, 0, sizeof(*message));
    message->header.size = sizeof(KvIdeMemory);
    message->header.type = static_cast<u32>(KvIdeMessage::Memory);
    if (pool != nullptr) {
        message->poolInUse = KvHeap::BytesInUse(pool, KvAllocTag::All);
        message->poolPeak = PeakOf(pool);
        message->poolSize = pool->size;
        message->charactersInUse = KvHeap::BytesInUse(pool, KvAllocTag::Characters);
        message->levelInUse = KvHeap::BytesInUse(pool, KvAllocTag::Level);
        message->graphicsInUse = KvHeap::BytesInUse(pool, KvAllocTag::Graphics);
        message->soundInUse = KvHeap::BytesInUse(pool, KvAllocTag::Sound);
        message->scriptsInUse = KvHeap::BytesInUse(pool, KvAllocTag::Scripts);
    }
    if (stack != nullptr) {
        message->stackInUse = KvHeap::BytesInUse(stack, KvAllocTag::All);
        message->stackPeak = PeakOf(stack);
        message->stackSize = stack->size;
    }
    if (objectHeap != nullptr) {
        message->objectHeapInUse = KvHeap::BytesInUse(objectHeap, KvAllocTag::All);
        message->objectHeapPeak = PeakOf(objectHeap);
        message->objectHeapSize = objectHeap->size;
    }
    if (globalHeap != nullptr) {
        message->globalHeapInUse = KvHeap::BytesInUse(globalHeap, KvAllocTag::All);
        message->globalHeapPeak = PeakOf(globalHeap);
        message->globalHeapSize = globalHeap->size;
    }
}

void KvIdeLink::Update(KvIdeLink* link, KvFixed dt) {
    if (link->enabled == 0) {
        return;
    }
    for (KvProfileStat& stat : kvProfileStats) {
        stat.frames += 1;
        stat.sumMs += stat.currentMs;
        if (stat.currentMs > stat.maxMs) {
            stat.maxMs = stat.currentMs;
        }
        if (stat.currentMs < stat.minMs) {
            stat.minMs = stat.currentMs;
        }
        stat.currentMs = 0.0f;
    }

    FixedSub(&link->reportCountdown, dt);
    if (FixedLessEqual(link->reportCountdown, kFixedZero)) {
        link->reportCountdown = FixedAdd(link->reportCountdown, kFixedOne);
        float intervalMs = KvProfiler::EndTimer(link->profiler, kReportStopwatch);
        KvProfiler::BeginTimer(link->profiler, kReportStopwatch);
        if (intervalMs == 0.0f) {
            intervalMs = 1000.0f;
        }
        const u32 presented = link->graphics != nullptr ? link->graphics->presentedFrames : 0;
        const u32 frames = presented - link->framesAtLastReport;
        KvIdeStatistics statistics;
        EncodeStatistics(&statistics, static_cast<float>(frames) / (intervalMs / 1000.0f), frames);
        WriteMessage(&statistics, link);
        for (KvProfileStat& stat : kvProfileStats) {
            stat.frames = 0;
            stat.sumMs = 0.0f;
            stat.maxMs = 0.0f;
            stat.minMs = KvProfileStat::kMinStart;
        }
        link->framesAtLastReport = presented;

        KvIdeMemory memory;
        EncodeMemory(&memory, link->generalPool, link->scriptStack, link->scriptObjectHeap, link->scriptGlobalHeap);
        WriteMessage(&memory, link);
    }

    ReadMessage(link, false);
}

// ---- Pipes ----

void KvIdeLink::WriteMessage(const void* message, KvIdeLink* link) {
    if (link->enabled == 0 || link->connectionClosed != 0) {
        return;
    }
    KvIdeHeader header;
    std::memcpy(&header, message, sizeof(header));
    if (!KvIdePlatform::WritePipe(link->writePipe, message, header.size)) {
        link->connectionClosed = 1;
    }
}

void KvIdeLink::ReadMessage(KvIdeLink* link, bool blocking) {
    if (link->enabled == 0 || link->connectionClosed != 0) {
        return;
    }
    if (!blocking) {
        const i64 waiting = KvIdePlatform::BytesWaiting(link->readPipe);
        if (waiting < 0) {
            link->connectionClosed = 1;
            return;
        }
        if (waiting < static_cast<i64>(sizeof(KvIdeHeader))) {
            return;
        }
    }
    KvIdeHeader header;
    if (!ReadExactly(link, &header, sizeof(header))) {
        link->connectionClosed = 1;
        return;
    }
    // A size outside the frame limits loses the framing for good: nothing
    // after it can be read as a message.
    if (header.size < sizeof(KvIdeHeader) || header.size > kMaxMessageSize) {
        DebugPrintW(u"IDE link: message of type %u with size %u; connection dropped\n", header.type, header.size);
        link->connectionClosed = 1;
        return;
    }
    u8* message = static_cast<u8*>(std::malloc(header.size));
    if (message == nullptr) {
        link->connectionClosed = 1;
        return;
    }
    std::memcpy(message, &header, sizeof(header));
    const u32 payloadBytes = header.size - static_cast<u32>(sizeof(header));
    if (payloadBytes > 0 && !ReadExactly(link, message + sizeof(header), payloadBytes)) {
        std::free(message);
        link->connectionClosed = 1;
        return;
    }
    HandleMessage(link, header.type, message, header.size);
    std::free(message);
}

// ---- Waits ----

i32 KvIdeLink::RequestBreak(KvIdeLink* link, const i32 position[6], i32 line, u32 flags, const KvIdeWatches* watches) {
    if (link->enabled == 0 || link->connectionClosed != 0) {
        return 1;
    }
    const u32 watchCount = watches != nullptr ? watches->count : 0;
    const u32 watchTextBytes = watches != nullptr ? 2 * watches->textUnits : 0;
    const u32 warningTextBytes = (flags & (kWarningBit | kErrorBit)) != 0
                                     ? static_cast<u32>(2 * (LengthW(link->lastWarningText) + 1))
                                     : 0;
    const u32 size = static_cast<u32>(sizeof(KvIdeBreak)) + 20 * watchCount + watchTextBytes + warningTextBytes;
    u8* message = static_cast<u8*>(std::malloc(size));
    if (message == nullptr) {
        return 1;
    }
    KvIdeBreak fixed;
    fixed.header.size = size;
    fixed.header.type = static_cast<u32>(KvIdeMessage::Break);
    fixed.scriptUid = position[1];
    fixed.stateIndex = position[2];
    fixed.eventIndex = position[3];
    fixed.collisionIndex = position[4];
    fixed.functionIndex = position[5];
    fixed.line = line;
    fixed.watchTextBytes = watchTextBytes;
    fixed.watchCount = watchCount;
    fixed.warningTextBytes = warningTextBytes;
    fixed.flags = flags;
    u8* cursor = message;
    std::memcpy(cursor, &fixed, sizeof(fixed));
    cursor += sizeof(fixed);
    if (watchCount > 0) {
        std::memcpy(cursor, watches->records, 20 * watchCount);
        cursor += 20 * watchCount;
    }
    if (watchTextBytes > 0) {
        std::memcpy(cursor, watches->text, watchTextBytes);
        cursor += watchTextBytes;
    }
    if (warningTextBytes > 0) {
        std::memcpy(cursor, link->lastWarningText, warningTextBytes);
    }
    WriteMessage(message, link);
    std::free(message);

    if (link->sound != nullptr) {
        KvSoundManager::PauseAll(link->sound, nullptr);
    }
    link->debuggerReply = -1;
    while (link->debuggerReply < 0 && link->connectionClosed == 0) {
        ReadMessage(link, true);
    }
    return link->debuggerReply >= 0 ? link->debuggerReply : 1;
}

void KvIdeLink::SendLevelLoaded(KvIdeLink* link) {
    if (link->enabled == 0 || link->connectionClosed != 0) {
        return;
    }
    link->levelGoAhead = 0;
    const KvIdeHeader message = {sizeof(KvIdeHeader), static_cast<u32>(KvIdeMessage::LevelLoaded)};
    WriteMessage(&message, link);
    while (link->levelGoAhead == 0 && link->connectionClosed == 0) {
        ReadMessage(link, true);
    }
}

void KvIdeLink::SendExit(KvIdeLink* link) {
    if (link->enabled == 0) {
        return;
    }
    link->exiting = 1;
    const KvIdeHeader message = {sizeof(KvIdeHeader), static_cast<u32>(KvIdeMessage::Exit)};
    WriteMessage(&message, link);
    while (link->connectionClosed == 0) {
        ReadMessage(link, true);
    }
}

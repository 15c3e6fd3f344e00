// The IDE's breakpoint requests and the machine's breaks over the IDE link.

#include "ide/KvIdeDebug.h"

#include <cstdlib>
#include <cstring>

#include "core/KvArray.h"
#include "ide/KvIdeLink.h"
#include "script/compiler/KvScriptCode.h"
#include "script/runtime/KvScriptDebugger.h"
#include "script/runtime/KvScriptDef.h"
#include "script/runtime/KvScriptHost.h"
#include "script/runtime/KvScriptVm.h"

namespace {

constexpr u32 kHeaderBytes = sizeof(KvIdeHeader);
// Closes the list of one body. It shares its words with line numbers, so -1 can never stand for a
// line.
constexpr i32 kEndOfList = -1;
constexpr i32 kNoLine = -2;             // message 9: no line at or after the requested one has code
constexpr u32 kLoaded = 1;
constexpr u32 kNotLoaded = 2;

// BreakToIde is called by the machine without a context argument, so it finds its link here. Only
// one link can be attached at a time.
KvIdeLink* attachedLink = nullptr;

// The index counts words after the header. The copy avoids any need for alignment, and callers
// must have checked the size first.
u32 WordAt(const u8* message, u32 index) {
    u32 v;
    std::memcpy(&v, message + kHeaderBytes + 4 * index, 4);
    return v;
}

void SetWordAt(u8* message, u32 index, u32 v) {
    std::memcpy(message + kHeaderBytes + 4 * index, &v, 4);
}

// The unit of one body of a message 13: the event when the state index is
// not negative, else the collision handler, else the function; null for an
// index the script does not have.
KvScriptCode* BodyOf(const KvScriptDef* def, i32 state, i32 event, i32 handler, i32 function) {
    // The sign is tested before the cast, so one unsigned comparison then covers the upper bound.
    // A valid state with a negative event gives null and does not fall through to the handler or
    // function.
    if (state >= 0) {
        if (static_cast<u32>(state) >= def->stateCount) return nullptr;
        const KvScriptState& s = def->states[state];
        return event >= 0 && static_cast<u32>(event) < s.eventCount ? s.events[event].code : nullptr;
    }
    if (handler >= 0) {
        return static_cast<u32>(handler) < def->handlerCount ? def->handlers[handler].code : nullptr;
    }
    if (function >= 0) {
        return static_cast<u32>(function) < def->functionCount ? def->functions[function].code : nullptr;
    }
    return nullptr;
}

// Null both for an unknown uid and for a script that has no definition; callers treat the two
// alike as not loaded.
const KvScriptDef* LoadedDefinition(const KvScriptHost* host, u32 uid) {
    const KvScript* script = FindCompiledScript(host, uid);
    return script != nullptr ? script->definition : nullptr;
}

}  // namespace

// Joins three sides: the link sends its requests to HandleRequest, the debugger gets the host's
// lookups and heaps, and the machine gets its break callbacks. The link and host are kept as
// pointers, so both must live until Detach.
void KvIdeDebug::Attach(KvIdeLink* link, KvScriptHost* host, const char16_t* (*typeNameOf)(const KvCharacter*)) {
    attachedLink = link;
    link->debugRequest = HandleRequest;
    link->debugContext = host;
    KvScriptDebugger::services.scriptOf = host->services.scriptOf;
    KvScriptDebugger::services.typeNameOf = typeNameOf;
    KvScriptDebugger::services.heaps[0] = host->stack;
    KvScriptDebugger::services.heaps[1] = host->objectHeap;
    KvScriptDebugger::services.heaps[2] = host->globalHeap;
    // The machine reads these through pointers into the link, so a mask changed there takes effect
    // without another call.
    KvScriptVm::debug.bits = &link->warningBits;
    KvScriptVm::debug.breakMask = &link->breakMask;
    KvScriptVm::debug.requestBreak = BreakToIde;
    KvScriptVm::debug.savedOpcode = KvScriptDebugger::SavedOpcode;
}

void KvIdeDebug::Detach() {
    if (attachedLink != nullptr) {
        attachedLink->debugRequest = nullptr;
        attachedLink->debugContext = nullptr;
    }
    attachedLink = nullptr;
    // Clearing both tables drops the pointers into the link and host, so this has to happen before
    // either is destroyed.
    KvScriptDebugger::services = {};
    KvScriptVm::debug = {};
}

bool KvIdeDebug::HandleRequest(void* context, KvIdeLink* link, u32 type, u8* message, u32 size) {
    KvScriptHost* host = static_cast<KvScriptHost*>(context);
    // The handlers subtract the header size from an unsigned size, which would wrap if a shorter
    // message got past this test. False marks a request that cannot be handled; unknown types are
    // ignored and give true.
    if (host == nullptr || size < kHeaderBytes) return false;
    switch (static_cast<KvIdeMessage>(type)) {
    case KvIdeMessage::SetBreakpoints:
        return IdeResolveBreakpoints(host, link, message, size);
    case KvIdeMessage::ListBreakpoints:
        return IdeListBreakpoints(host, link, message, size);
    case KvIdeMessage::ToggleBreakpoint:
        return IdeToggleBreakpoint(host, message, size);
    default:
        return true;
    }
}

// ---- Requests ----

bool KvIdeDebug::IdeResolveBreakpoints(KvScriptHost* host, KvIdeLink* link, u8* message, u32 size) {
    const u32 payload = size - kHeaderBytes;
    if (payload % 4 != 0) return false;
    const u32 words = payload / 4;
    // The blocks must tile the message exactly before anything is changed.
    for (u32 at = 0; at < words;) {
        if (words - at < 3) return false;
        const u32 listWords = WordAt(message, at + 1);
        if (listWords > words - at - 3) return false;
        at += 3 + listWords;
    }
    for (u32 at = 0; at < words;) {
        const u32 uid = WordAt(message, at);
        const u32 listWords = WordAt(message, at + 1);
        const u32 first = at + 3;
        at = first + listWords;
        const KvScriptDef* def = LoadedDefinition(host, uid);
        if (def == nullptr) {
            // The status word is filled in place and the requested lines stay as they were sent.
            SetWordAt(message, first - 1, kNotLoaded);
            continue;
        }
        SetWordAt(message, first - 1, kLoaded);
        const u32 bodies = KvScriptDef::BodyCount(def);
        u32 body = 0;
        for (u32 k = first; k < at; ++k) {
            const i32 line = static_cast<i32>(WordAt(message, k));
            if (line == kEndOfList) {
                ++body;
                continue;
            }
            // Lists past the script's bodies name no code.
            KvScriptCode* unit = body < bodies ? KvScriptDef::BodyUnit(def, body) : nullptr;
            const i32 used = KvScriptCode::ToggleBreakpoint(unit, line);
            // The word sent back is the line actually used. Any negative result becomes -2, which
            // keeps it distinct from the -1 that ends a list.
            SetWordAt(message, k, static_cast<u32>(used >= 0 ? used : kNoLine));
        }
    }
    // The answer has the same length and layout as the request, so the buffer is sent back with
    // only its type, 4 bytes in, replaced.
    const u32 answer = static_cast<u32>(KvIdeMessage::BreakpointsSet);
    std::memcpy(message + 4, &answer, 4);
    KvIdeLink::WriteMessage(message, link);
    return true;
}

bool KvIdeDebug::IdeListBreakpoints(KvScriptHost* host, KvIdeLink* link, const u8* message, u32 size) {
    if (size - kHeaderBytes < 4) return false;
    const u32 uid = WordAt(message, 0);
    const KvScriptDef* def = LoadedDefinition(host, uid);
    if (def == nullptr) {
        // The fifth word has no meaning; it is sent as 0.
        const u32 reply[5] = {20, static_cast<u32>(KvIdeMessage::BreakpointList), uid, kNotLoaded, 0};
        KvIdeLink::WriteMessage(reply, link);
        return true;
    }
    KvArray lines;
    KvArray::Init(&lines, 16, sizeof(i32));
    const u32 bodies = KvScriptDef::BodyCount(def);
    // Each body adds its terminator even when it has no breakpoints, so the reader can find a body
    // by counting them.
    for (u32 b = 0; b < bodies; ++b) {
        KvScriptDebugger::ListBreakpointLines(KvScriptDef::BodyUnit(def, b), &lines);
        KvArray::Push(&lines, &kEndOfList);
    }
    const u32 count = static_cast<u32>(lines.count);
    const u32 bytes = 16 + 4 * count;
    u8* reply = static_cast<u8*>(std::malloc(bytes));
    if (reply != nullptr) {
        const u32 head[4] = {bytes, static_cast<u32>(KvIdeMessage::BreakpointList), uid, kLoaded};
        std::memcpy(reply, head, sizeof head);
        if (count > 0) std::memcpy(reply + 16, lines.data, 4 * count);
        KvIdeLink::WriteMessage(reply, link);
        std::free(reply);
    }
    KvArray::Free(&lines);
    return true;
}

bool KvIdeDebug::IdeToggleBreakpoint(KvScriptHost* host, const u8* message, u32 size) {
    // Six words are needed: uid, line, state, event, handler and function. BodyOf picks the body
    // from the last four. Unlike the other two requests, this one sends no reply.
    if (size - kHeaderBytes < 24) return false;
    const KvScriptDef* def = LoadedDefinition(host, WordAt(message, 0));
    if (def == nullptr) return true;
    const i32 line = static_cast<i32>(WordAt(message, 1));
    KvScriptCode* unit = BodyOf(def, static_cast<i32>(WordAt(message, 2)), static_cast<i32>(WordAt(message, 3)),
                                static_cast<i32>(WordAt(message, 4)), static_cast<i32>(WordAt(message, 5)));
    if (unit != nullptr) KvScriptCode::ToggleBreakpoint(unit, line);
    return true;
}

// ---- Breaks ----

i32 KvIdeDebug::BreakToIde(KvScriptFrame* frame, i32 line, u32 flags) {
    KvIdeLink* link = attachedLink;
    // Without an enabled, open link the break is answered with 1 at once, and no watches are
    // collected.
    if (link == nullptr || link->enabled == 0 || link->connectionClosed != 0) return 1;
    // Stands in when the frame has no position. Otherwise six words are copied, so a frame's
    // position must hold at least that many.
    i32 position[6] = {0, -1, -1, -1, -1, -1};
    if (frame != nullptr && frame->position != nullptr) std::memcpy(position, frame->position, sizeof position);
    KvWatchSet set;
    KvScriptVm::CollectWatches(&set);
    // Only points into the set's records and text, so the set may be freed only after RequestBreak
    // has returned.
    const KvIdeWatches watches = {set.records.data, static_cast<u32>(set.records.count), set.text.characters,
                                  static_cast<u32>(set.text.length)};
    const i32 reply = KvIdeLink::RequestBreak(link, position, line, flags, &watches);
    KvScriptDebugger::FreeWatches(&set);
    return reply;
}

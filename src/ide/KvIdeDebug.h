#pragma once
// The script debugger behind the IDE link: the IDE's breakpoint requests
// (set 9, list 12, toggle 13) against the loaded scripts, and the machine's
// breaks sent to the IDE with their watch records. Attached only when the
// link is enabled, so that without an IDE the machine runs with no debugger
// hooks at all. Main thread only.
//
// Requests are read as outside input: every word is bounds-checked against
// the message, every index against the script's records, and a request that
// cannot be read counts as the IDE closing the connection.

#include "core/KvTypes.h"

struct KvCharacter;
struct KvIdeLink;
struct KvScriptFrame;
struct KvScriptHost;

struct KvIdeDebug {
    // Serves the link's breakpoint requests from host's script table and
    // hooks the machine's breaks, warning bits and break mask to link.
    // typeNameOf names a character's type in watches (may be null).
    static void Attach(KvIdeLink* link, KvScriptHost* host, const char16_t* (*typeNameOf)(const KvCharacter*));
    // Takes the hooks away again.
    static void Detach();
    // The engine's character type name (KvIdeDebugCharacters.cpp, which
    // only the runtime links).
    static const char16_t* CharacterTypeName(const KvCharacter* character);

    // The link's handler of messages 9, 12 and 13 (context: the script host).
    static bool HandleRequest(void* context, KvIdeLink* link, u32 type, u8* message, u32 size);
    // Message 9: toggles each requested line, writes back the line used (or
    // -2) and each block's status, and sends the message back as type 4.
    static bool IdeResolveBreakpoints(KvScriptHost* host, KvIdeLink* link, u8* message, u32 size);
    // Message 12: answers message 6 with the lines of every body's breakpoints.
    static bool IdeListBreakpoints(KvScriptHost* host, KvIdeLink* link, const u8* message, u32 size);
    // Message 13: toggles one breakpoint; no answer.
    static bool IdeToggleBreakpoint(KvScriptHost* host, const u8* message, u32 size);

    // The machine's break: the watches of the current frame, message 5 and
    // the wait for the IDE's reply, which it returns.
    static i32 BreakToIde(KvScriptFrame* frame, i32 line, u32 flags);
};

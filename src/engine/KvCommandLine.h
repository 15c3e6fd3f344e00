#pragma once
// The runtime's command line: split into arguments by the Windows rules
// (those of CommandLineToArgvW and the C runtime), then searched for the
// whole arguments -game <path>, -level <uid> and -tool <window>, each value
// being the next argument. Text inside the program's path or the game path
// never counts as a switch.

#include "core/KvTypes.h"

struct KvCommandLine {
    static constexpr i32 kPathLength = 260;         // UTF-16 units, terminator included
    static constexpr char16_t kDefaultGamePath[] = u"..\\PelboClone\\pelbo.kvgame.xml";

    char16_t gamePath[kPathLength];     // -game's value, else the default path
    i32 gamePathTooLong;                // -game's value had more than 259 units; gamePath is empty
    i32 hasLevel;
    i32 level;                          // -level's value as a signed decimal; 0 when absent or not a number
    i32 hasTool;
    u32 toolWindow;                     // -tool's value, the IDE's window handle; 0 when absent

    // Parses the whole command line (the program's path first).
    static void Parse(KvCommandLine* result, const char16_t* line);

    // Splits line into arguments. Calls visit(context, argument, units) for
    // each argument in order; the argument text lives in scratch, which must
    // hold LengthW(line) + 1 units, and is valid only during the call.
    static void Split(const char16_t* line, char16_t* scratch,
                      void (*visit)(void* context, const char16_t* argument, i32 units), void* context);
};

// Command-line splitting by the Windows rules and the runtime's switches.

#include "engine/KvCommandLine.h"

#include "core/KvString.h"

#include <cstdlib>
#include <cstring>

namespace {

// Turns the command line into settings in two layers. Split cuts the line into arguments, building
// each in a scratch buffer and handing it to a callback. Parse fills in the defaults and passes
// VisitArgument as that callback, with a ParseState that lives across the calls. A switch seen in
// one call is remembered there, and the next call stores its argument as the value; a repeated
// switch overwrites the earlier value.
bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

// The switch whose value the next argument is; none after a value.
enum class Pending { None, Game, Level, Tool };

struct ParseState {
    KvCommandLine* result;
    i32 index;          // 0 is the program's path
    Pending pending;
};

// Compares lengths first, so "-games" does not match "-game"; case counts.
bool ArgumentIs(const char16_t* argument, i32 units, const char16_t* name) {
    return units == LengthW(name) && std::memcmp(argument, name, sizeof(char16_t) * units) == 0;
}

void TakeValue(ParseState* state, const char16_t* argument, i32 units) {
    KvCommandLine* result = state->result;
    switch (state->pending) {
    case Pending::Game:
        // The limit includes the terminator: 259 units fit and are copied as 260, while 260 units
        // are refused.
        if (units >= KvCommandLine::kPathLength) {
            result->gamePathTooLong = 1;
            result->gamePath[0] = 0;
        } else {
            // A later -game that fits clears the mark left by an earlier one that did not.
            result->gamePathTooLong = 0;
            CopyW(result->gamePath, argument, units + 1);
        }
        break;
    case Pending::Level:
        // wcstoul's rules, read as signed: "-5" and overflow are not above 0.
        result->level = static_cast<i32>(ParseUnsignedW(argument, nullptr, 10));
        break;
    case Pending::Tool:
        result->toolWindow = ParseUnsignedW(argument, nullptr, 10);
        break;
    case Pending::None:
        break;
    }
}

void VisitArgument(void* context, const char16_t* argument, i32 units) {
    ParseState* state = static_cast<ParseState*>(context);
    const i32 index = state->index++;
    if (index == 0) {
        return;
    }
    // A waiting switch takes the next argument whatever it looks like: in "-game -level 5" the
    // path becomes "-level", and "5" is then ignored.
    if (state->pending != Pending::None) {
        TakeValue(state, argument, units);
        state->pending = Pending::None;
        return;
    }
    if (ArgumentIs(argument, units, u"-game")) {
        state->pending = Pending::Game;
    } else if (ArgumentIs(argument, units, u"-level")) {
        // Set as soon as the switch is seen, so a final -level without a value leaves hasLevel at
        // 1 and level at 0.
        state->result->hasLevel = 1;
        state->pending = Pending::Level;
    } else if (ArgumentIs(argument, units, u"-tool")) {
        state->result->hasTool = 1;
        state->pending = Pending::Tool;
    }
}

}

void KvCommandLine::Split(const char16_t* line, char16_t* scratch,
                          void (*visit)(void* context, const char16_t* argument, i32 units), void* context) {
    if (line == nullptr) {
        return;
    }
    const char16_t* s = line;

    // The program's path: up to the next quote when it starts with one, else
    // up to the first blank; backslashes are plain characters here.
    i32 n = 0;
    if (*s == u'"') {
        ++s;
        while (*s != 0 && *s != u'"') {
            scratch[n++] = *s++;
        }
        // Steps over the closing quote; a line that ends without one is accepted as it is.
        if (*s == u'"') {
            ++s;
        }
    } else {
        while (*s != 0 && !IsBlank(*s)) {
            scratch[n++] = *s++;
        }
    }
    scratch[n] = 0;
    visit(context, scratch, n);

    for (;;) {
        while (IsBlank(*s)) {
            ++s;
        }
        if (*s == 0) {
            return;
        }
        n = 0;
        bool quoted = false;
        // Quotes switch blank-splitting off and on inside one argument, so a"b c"d arrives as the
        // single argument ab cd.
        while (*s != 0 && (quoted || !IsBlank(*s))) {
            // The whole run is counted first, because its meaning depends on whether a quote
            // follows.
            if (*s == u'\\') {
                i32 slashes = 0;
                while (*s == u'\\') {
                    ++slashes;
                    ++s;
                }
                if (*s == u'"') {
                    // 2n backslashes and a quote: n backslashes, the quote toggles;
                    // 2n + 1: n backslashes and a literal quote.
                    for (i32 i = 0; i < slashes / 2; ++i) {
                        scratch[n++] = u'\\';
                    }
                    // Three backslashes and a quote give one backslash and a literal quote. With
                    // four, two backslashes are written and the quote is left for the next pass,
                    // where the quote branch handles it.
                    if (slashes % 2 == 1) {
                        scratch[n++] = u'"';
                        ++s;
                    }
                } else {
                    for (i32 i = 0; i < slashes; ++i) {
                        scratch[n++] = u'\\';
                    }
                }
                continue;
            }
            if (*s == u'"') {
                if (quoted && s[1] == u'"') {
                    // "" inside quotes is one literal quote.
                    scratch[n++] = u'"';
                    s += 2;
                    continue;
                }
                quoted = !quoted;
                ++s;
                continue;
            }
            scratch[n++] = *s++;
        }
        // An argument written as "" is still reported, with 0 units.
        scratch[n] = 0;
        visit(context, scratch, n);
    }
}

void KvCommandLine::Parse(KvCommandLine* result, const char16_t* line) {
    std::memset(result, 0, sizeof(*result));
    CopyW(result->gamePath, kDefaultGamePath, kPathLength);
    const i32 length = LengthW(line);
    // An argument never comes out longer than its source text, so the line's length plus a
    // terminator is enough.
    char16_t* scratch = static_cast<char16_t*>(std::malloc(sizeof(char16_t) * (length + 1)));
    // Without scratch memory the defaults set above stand, as if no switch had been given.
    if (scratch == nullptr) {
        return;
    }
    ParseState state = {result, 0, Pending::None};
    Split(line, scratch, VisitArgument, &state);
    std::free(scratch);
}

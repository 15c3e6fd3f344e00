#pragma once
// The engine's one way of reporting a condition it cannot go on from: a
// message box with the error icon, owned by the main window once it exists,
// then (for ExitWithError) the end of the process with exit code 1. Each
// fatal condition keeps its own text and caption and calls these.

#include "core/KvTypes.h"

inline constexpr char16_t kFatalCaption[] = u"KvEngine";

void ShowErrorBox(const char16_t* text, const char16_t* caption = kFatalCaption);
// Box, then exit code 1 at once; nothing is cleaned up and the IDE is not told.
[[noreturn]] void ExitWithError(const char16_t* text, const char16_t* caption = kFatalCaption);

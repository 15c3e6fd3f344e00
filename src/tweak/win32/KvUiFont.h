#pragma once
// The GUI's GDI fonts.

#include "core/KvTypes.h"

#include <windows.h>

// A font of a character height (not a cell height) of pixelHeight pixels:
// weight 700 when bold, else 400, italic when italic, the default character
// set and the face (at most 31 units); every other field 0. The caller deletes it.
HFONT CreateUiFont(i32 bold, i32 pixelHeight, i32 italic, const char16_t* face);

#pragma once
// The field readers the game-file loaders share: a child's text or number,
// each safe on a missing node, and the items of a counted list.

#include "core/KvTypes.h"

struct KvXmlNode;

namespace KvXmlFields {

// Receives a finished warning line; the loader adds its file's name.
using WarnFn = void (*)(void* context, const char16_t* text);

// The named child, null when the node or the child is missing.
const KvXmlNode* Child(const KvXmlNode* node, const char16_t* name);
// The text of the named child, empty when it is missing.
const char16_t* Text(const KvXmlNode* node, const char16_t* name);
// The named child's text as a decimal number, 0 when it is missing.
u32 Number(const KvXmlNode* node, const char16_t* name);

// The items of a list: its first count children. A count above the children
// present is cut to them and a negative one reads as none, each with a warning.
u32 ListItems(const KvXmlNode* parent, const char16_t* name, const KvXmlNode** first, WarnFn warn, void* context);

}

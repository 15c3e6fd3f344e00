// Field readers shared by the level and character loaders.

#include "gamedata/KvXmlFields.h"

#include "core/KvString.h"
#include "gamedata/KvXmlDoc.h"

namespace {

// A warning line's length in UTF-16 units, terminator included.
constexpr i32 kWarningLength = 256;

}

const KvXmlNode* KvXmlFields::Child(const KvXmlNode* node, const char16_t* name) {
    return node != nullptr ? KvXmlNode::FindChild(node, name) : nullptr;
}

const char16_t* KvXmlFields::Text(const KvXmlNode* node, const char16_t* name) {
    // A missing node or child reaches TextOf as null and comes back as empty text, so Number needs
    // no check of its own.
    return KvXmlNode::TextOf(Child(node, name));
}

u32 KvXmlFields::Number(const KvXmlNode* node, const char16_t* name) {
    return ParseUnsignedW(Text(node, name), nullptr, 10);
}

u32 KvXmlFields::ListItems(const KvXmlNode* parent, const char16_t* name, const KvXmlNode** first, WarnFn warn,
                           void* context) {
    const KvXmlNode* list = Child(parent, name);
    *first = list != nullptr ? list->child : nullptr;
    if (list == nullptr) {
        return 0;
    }
    const char16_t* countText = KvXmlNode::GetAttribute(list, u"count");
    // Without a count attribute the list reads as empty, with no warning even if it has children.
    const u32 count = countText != nullptr ? ParseUnsignedW(countText, nullptr, 10) : 0;
    char16_t text[kWarningLength];
    // Values from 0x80000000 up count as negative. *first may still be set here, so callers must
    // go by the returned count.
    if (static_cast<i32>(count) < 0) {
        FormatW(text, kWarningLength, u"the list '%s' has a negative count (%d); read as empty", name,
                static_cast<i32>(count));
        warn(context, text);
        return 0;
    }
    u32 children = 0;
    // Stops one past count: with count 2 and 5 children it ends at 3, enough to show that none are
    // lacking.
    for (const KvXmlNode* child = list->child; child != nullptr && children <= count; child = child->next) {
        ++children;
    }
    if (count > children) {
        FormatW(text, kWarningLength, u"the list '%s' has count %u but %u items; %u read", name, count, children,
                children);
        warn(context, text);
        return children;
    }
    // Surplus children are ignored without a warning.
    return count;
}

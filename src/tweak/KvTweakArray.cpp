// The GUI's owned UTF-16 text.

#include "tweak/KvTweakArray.h"

#include "core/KvString.h"

namespace {

// low must not exceed high. Callers pass 0 and the text's length.
i32 Clamp(i32 value, i32 low, i32 high) {
    return value < low ? low : (value > high ? high : value);
}

// units counts the terminator too. The storage may move, so pointers from Get do not survive a
// call.
void Reserve(KvTweakText* text, i32 units) {
    text->units = static_cast<char16_t*>(KvTweakGrow(text->units, &text->capacity, units, 16, sizeof(char16_t)));
}

}

const char16_t* KvTweakText::Get(const KvTweakText* text) {
    return text->units != nullptr ? text->units : u"";
}

void KvTweakText::Set(KvTweakText* text, const char16_t* source) {
    // The storage is kept for reuse. The terminator below makes the text empty even when Insert
    // then has nothing to add.
    text->length = 0;
    if (text->units != nullptr) {
        text->units[0] = 0;
    }
    Insert(text, 0, source, LengthW(source));
}

void KvTweakText::Insert(KvTweakText* text, i32 index, const char16_t* source, i32 count) {
    if (source == nullptr || count <= 0) {
        return;
    }
    index = Clamp(index, 0, text->length);
    Reserve(text, text->length + count + 1);
    // The ranges can overlap, hence memmove: two units inserted at 1 into "abcd" shift "bcd" from
    // 1 to 3. The terminator is rewritten afterwards.
    std::memmove(text->units + index + count, text->units + index,
                 sizeof(char16_t) * static_cast<size_t>(text->length - index));
    std::memcpy(text->units + index, source, sizeof(char16_t) * static_cast<size_t>(count));
    text->length += count;
    text->units[text->length] = 0;
}

void KvTweakText::Erase(KvTweakText* text, i32 from, i32 to) {
    from = Clamp(from, 0, text->length);
    to = Clamp(to, 0, text->length);
    // Also covers a text without storage, as both ends are then cut to 0.
    if (to <= from) {
        return;
    }
    std::memmove(text->units + from, text->units + to, sizeof(char16_t) * static_cast<size_t>(text->length - to));
    text->length -= to - from;
    text->units[text->length] = 0;
}

// The text is empty but usable again afterwards.
void KvTweakText::Free(KvTweakText* text) {
    std::free(text->units);
    text->units = nullptr;
    text->length = 0;
    text->capacity = 0;
}

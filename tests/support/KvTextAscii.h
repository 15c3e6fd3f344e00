#pragma once
// UTF-16 test texts as ASCII, for messages: every unit above 127 becomes '?'.

#include <string>

inline std::string Narrow(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) {
        out += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return out;
}

inline std::string Narrow(const char16_t* text) {
    return text == nullptr ? std::string() : Narrow(std::u16string(text));
}

#pragma once
// UTF-16 log lines as one line of ASCII for test messages: CR and LF written
// as \r and \n, every other unit above 127 as '?'.

#include <string>

inline std::string LogText(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) {
        if (c == u'\r') out += "\\r";
        else if (c == u'\n') out += "\\n";
        else if (c < 0x80) out += static_cast<char>(c);
        else out += "?";
    }
    return out;
}

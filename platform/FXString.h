// The platform's text type, as far as the plug-in uses it: printf-style composition of one text.
#pragma once

#include <string>

class FXString {
public:
    FXString() = default;
    // Replaces the text with the formatted one (any length).
    FXString& Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    const char* c_str() const { return m_Text.c_str(); }
    const std::string& str() const { return m_Text; }

private:
    std::string m_Text;
};

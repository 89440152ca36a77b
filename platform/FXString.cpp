/*
 * Formats in two vsnprintf passes: the first measures, the second fills a buffer of that size.
 */
#include "platform/FXString.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

FXString& FXString::Format(const char* format, ...) {
    // Cleared before the arguments are read, so none may point into this text.
    m_Text.clear();
    if (format == nullptr) return *this;
    va_list ap;
    va_start(ap, format);
    va_list copy;
    va_copy(copy, ap);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n > 0) {
        std::vector<char> buf(static_cast<size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), format, ap);
        m_Text.assign(buf.data(), static_cast<size_t>(n));
    }
    va_end(ap);
    return *this;
}

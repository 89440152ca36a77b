#include "include/KxDeviceRelay.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace KX_SMIS_SNAP {

// The size of a line formatted here before it is handed on.
static const size_t kRelayLineSize = 2048;

int KxDeviceRelay::logFormat(int level, const char* tag, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::vector<char> buf(kRelayLineSize, '\0');
    std::vsnprintf(buf.data(), buf.size(), format, ap);
    va_end(ap);
    return m_Inner->logFormat(level, tag, "%s", buf.data());
}

}  // namespace KX_SMIS_SNAP

#include "lsi_plugin/plugin/KxsoPlugin.h"

#include <cstdarg>
#include <cstdio>
#include <new>
#include <vector>

const EvDebug o_logger(nullptr);
std::string tempArg = "null";

void setError(KXSO::SnapInfo* snapInfo, int number, const char* text) {
    if (snapInfo == nullptr || text == nullptr) return;
    int code = 0;
    snapInfo->getError(code, nullptr, 0);
    if (code != 0) return;
    snapInfo->logMessage(2, text);
    snapInfo->reportError(number, text);
}

int kxsoBatchResult(int counted, int total) {
    if (total <= 0 || counted <= 0) return 1;
    return counted >= total ? 0 : 2;
}

int kxsoBatchResultFromFailures(int failed, int total) {
    if (failed <= 0) return 0;
    return failed >= total ? 1 : 2;
}

bool kxsoHostBuffer(std::vector<char>& buf, long long size, KXSO::SnapInfo* snapInfo, const char* tag,
                    const char* allocText) {
    bool ok = size >= 0 && static_cast<unsigned long long>(size) <= KXSO_MAX_HOST_BUFFER;
    if (ok) {
        try {
            std::vector<char> fresh(static_cast<size_t>(size), '\0');
            buf.swap(fresh);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    if (!ok) kxsoLog(snapInfo, 2, 2, tag, "%s", allocText);
    return ok;
}

namespace {
std::string vformat(size_t bufSize, const char* format, va_list ap) {
    if (bufSize == 0 || format == nullptr) return "";
    std::vector<char> buf(bufSize, '\0');
    std::vsnprintf(buf.data(), bufSize, format, ap);
    return std::string(buf.data());
}
}  // namespace

std::string kxsoFormat(size_t bufSize, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string text = vformat(bufSize, format, ap);
    va_end(ap);
    return text;
}

void kxsoLog(KXSO::SnapInfo* snapInfo, int level, int levelNoDevice, const char* tag, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const std::string text = vformat(4096, format, ap);
    va_end(ap);
    if (snapInfo != nullptr)
        snapInfo->logFormat(level, tag, "%s", text.c_str());
    else
        o_logger.DebugLvl(tag, levelNoDevice, "%s", text.c_str());
}

void kxsoLogMessage(KXSO::SnapInfo* snapInfo, int level, size_t bufSize, const char* format, ...) {
    if (snapInfo == nullptr) return;
    va_list ap;
    va_start(ap, format);
    const std::string text = vformat(bufSize, format, ap);
    va_end(ap);
    snapInfo->logMessage(level, text.c_str());
}

// Shared set-up of the plug-in fuzz targets: the debug log goes nowhere.
#pragma once

#include "platform/EvDebug.h"

inline void kxFuzzQuietLog() {
    static bool done = false;
    if (!done) {
        EvDebug::setCaptureForTest([](const char*, int, const std::string&) {});
        done = true;
    }
}

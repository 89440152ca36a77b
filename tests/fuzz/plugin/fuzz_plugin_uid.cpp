// Unique identifiers: any text, both modes, both engines; fields joined again give the text back.
#include "lsi_plugin/plugin/KxsoPlugin.h"
#include "support/RecordingSnapInfo.h"
#include "FuzzSupport.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kxFuzzQuietLog();
    if (size == 0) return 0;
    // The low two bits of the first byte pick engine and mode: 0x03 gives engine 54 in full mode,
    // 0x00 gives engine 0 with f[8] preset to "null".
    const bool pit = (data[0] & 1) != 0;
    const bool full = (data[0] & 2) != 0;
    const std::string uid(reinterpret_cast<const char*>(data + 1), size - 1);
    kxtest::RecordingSnapInfo si;
    si.setArrayInfo(std::string(pit ? "{engineId:54}" : "{engineId:0}"));
    std::string f[10];
    f[8] = full ? "" : "null";
    f[9] = "null";
    if (parseUniqueId(&si, uid.c_str(), f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9])) {
        const std::string c = uid.c_str();  // the parser reads a C text
        size_t seps = 0;
        for (char ch : c) seps += ch == '*';
        // Engine 54 in full mode is the one case past eight fields: nine or more stars give ten,
        // fewer give nine. The last field must hold any surplus stars for the join to match.
        const int fields = !(pit && full) ? 8 : (seps >= 9 ? 10 : 9);
        std::string joined;
        for (int i = 0; i < fields; ++i) joined += (i ? "*" : "") + f[i];
        if (joined != c) std::abort();
    }
    return 0;
}

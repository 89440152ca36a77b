// Host text records: any record text and item name; the password is never in a log line.
#include "lsi_plugin/plugin/KxsoPlugin.h"
#include "support/RecordingSnapInfo.h"
#include "FuzzSupport.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kxFuzzQuietLog();
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find('\n');
    const std::string record = input.substr(0, cut);
    const std::string item = cut == std::string::npos ? "hostName" : input.substr(cut + 1);
    kxtest::RecordingSnapInfo si;
    std::string value;
    if (parseJsonString(&si, record, item, value) && value.size() > 1023) std::abort();
    std::string pw;
    const bool hasPw = parseJsonString(nullptr, record, "hostPassword", pw);
    const std::string masked = maskHostPassword(record);
    // A password holding stars can coincide with the mask text itself; those are left out.
    if (hasPw && pw.size() >= 4 && pw.find('*') == std::string::npos &&
        masked.find("hostPassword:" + pw) != std::string::npos)
        std::abort();
    return 0;
}

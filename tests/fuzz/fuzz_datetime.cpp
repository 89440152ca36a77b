// Datetime parser: no input crashes it; a text that parses prints the same
// text, and its microsecond count is consistent with a rebuilt value.
#include "cim/CIMDateTime.h"
#include "cim/Exception.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const kxcim::String text(std::string(reinterpret_cast<const char*>(data), size));
    kxcim::CIMDateTime d;
    try {
        d.set(text);
    } catch (const kxcim::InvalidDateTimeFormatException&) {
        return 0;
    }
    if (d.toString() != text) std::abort();
    const kxcim::CIMDateTime again(d.toString());
    if (!(again == d)) std::abort();
    if (!d.hasWildcards()) {
        const kxcim::Uint64 us = d.toMicroSeconds();
        if (d.isInterval()) {
            const kxcim::CIMDateTime rebuilt(us, true);
            if (rebuilt.toString() != text) std::abort();
        } else if (us > 0) {
            // Same instant in UTC (offset +000), unless it falls outside the years 0..9999.
            try {
                const kxcim::CIMDateTime rebuilt(us, false);
                if (!(rebuilt == d) || rebuilt.toMicroSeconds() != us) std::abort();
            } catch (const kxcim::InvalidDateTimeFormatException&) {
            }
        }
    }
    (void)d.getUtcOffSet();
    return 0;
}

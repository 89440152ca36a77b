// Inquiry answers and virtual-machine descriptors: any bytes; outputs stay within their fields.
#include "lsi_plugin/plugin/KxsoPlugin.h"
#include "FuzzSupport.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kxFuzzQuietLog();
    unsigned char reply[KXSO_INQ_LEN + 1] = {};
    reply[KXSO_INQ_LEN] = 0xA5;  // guard byte
    // A short input leaves zeros behind it and a long one is cut at KXSO_INQ_LEN, so the copy
    // itself cannot touch the guard byte.
    std::memcpy(reply, data, size < KXSO_INQ_LEN ? size : KXSO_INQ_LEN);
    std::string vendor, product, arrayId, lun;
    decodeStandardInquiry(reply, vendor, product);
    decodePageC8(reply, arrayId, lun);
    const std::string serial = decodePage80(reply);
    if (vendor.size() > 8 || product.size() > 16 || serial.size() > KXSO_INQ_LEN - 4) std::abort();
    // These two are exact widths, not upper bounds: even an all-zero reply must give 32 characters
    // each.
    if (arrayId.size() != 32 || lun.size() != 32) std::abort();
    (void)isSuuportedOEM(nullptr, vendor, product);

    unsigned char vm[KXSO_INQ_LEN + 1] = {};
    vm[KXSO_INQ_LEN] = 0xA5;
    const std::string text(reinterpret_cast<const char*>(data), size);
    // The parity of the input length picks 10 or 0, so both values are reached without spending an
    // input byte.
    decodeDescriptorInquiry(text, size % 2 ? 10 : 0, vm);
    if (reply[KXSO_INQ_LEN] != 0xA5 || vm[KXSO_INQ_LEN] != 0xA5) std::abort();
    return 0;
}

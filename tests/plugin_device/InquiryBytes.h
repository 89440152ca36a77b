// Inquiry answers of simulated devices, built byte by byte.
#pragma once

#include "platform/KxDeviceTree.h"

#include <cstdint>
#include <string>
#include <vector>

namespace plugintest {

// Vendor goes to bytes 8 to 15 and product to bytes 16 to 31, padded with blanks, so "NETAPP" is
// stored as "NETAPP  ". Longer text is cut to its field.
inline std::vector<uint8_t> standardInquiry(const std::string& vendor, const std::string& product) {
    std::vector<uint8_t> b(36, 0);
    std::string v = vendor, p = product;
    v.resize(8, ' ');
    p.resize(16, ' ');
    for (size_t i = 0; i < 8; ++i) b[8 + i] = static_cast<uint8_t>(v[i]);
    for (size_t i = 0; i < 16; ++i) b[16 + i] = static_cast<uint8_t>(p[i]);
    return b;
}

// 16 bytes from 32 hex digits.
inline std::vector<uint8_t> hexBytes(const std::string& hex) {
    std::vector<uint8_t> b;
    // A single digit left at the end is dropped, and stoul throws when a pair does not start with
    // a hex digit.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return b;
}

// The LUN identifier lies at bytes 12 to 27 and the array identifier at bytes 90 to 105; a shorter
// one leaves zeros behind it.
inline std::vector<uint8_t> pageC8(const std::string& arrayIdHex, const std::string& lunHex) {
    std::vector<uint8_t> b(255, 0);
    b[1] = 0xC8;
    const auto lun = hexBytes(lunHex), arr = hexBytes(arrayIdHex);
    for (size_t i = 0; i < 16 && i < lun.size(); ++i) b[12 + i] = lun[i];
    for (size_t i = 0; i < 16 && i < arr.size(); ++i) b[90 + i] = arr[i];
    return b;
}

// Byte 3 holds the serial's length, so a serial must stay within 255 characters to be described
// correctly.
inline std::vector<uint8_t> page80(const std::string& serial) {
    std::vector<uint8_t> b(4, 0);
    b[1] = 0x80;
    b[3] = static_cast<uint8_t>(serial.size());
    b.insert(b.end(), serial.begin(), serial.end());
    return b;
}

inline KxSimulatedDevice device(const std::string& vendor, const std::string& product, const std::string& arrayHex,
                                const std::string& lunHex, const std::string& serial = "SN1") {
    KxSimulatedDevice d;
    d.standardInquiry = standardInquiry(vendor, product);
    d.vpdPages[0xC8] = pageC8(arrayHex, lunHex);
    d.vpdPages[0x80] = page80(serial);
    return d;
}

// Installs simulated devices for the life of the object.
class ScopedDevices {
public:
    explicit ScopedDevices(std::map<std::string, KxSimulatedDevice> devices) {
        KxDeviceTree::setSimulatedDevices(std::move(devices));
    }
    // Clears all simulated devices, so two of these objects must not overlap.
    ~ScopedDevices() { KxDeviceTree::clearSimulatedDevices(); }
};

}  // namespace plugintest

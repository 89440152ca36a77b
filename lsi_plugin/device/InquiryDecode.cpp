// Inquiry answers decoded, the text helpers and the LSI-family OEM check. Kept apart from the
// device lookups so that the decoders can be exercised on their own (fuzzing).
#include "lsi_plugin/plugin/KxsoPlugin.h"

#include "platform/KXPlatformInfo.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char* const kOemTag = "KxLSISnap::isSuuportedOEM";

// Reads 16 bytes and gives 32 upper-case digits; 0x0A becomes "0A". Each snprintf writes two
// digits and a NUL that the next one overwrites, and the last NUL lands in out[32], hence the 33
// bytes.
std::string hex32(const unsigned char* bytes) {
    char out[33];
    for (int i = 0; i < 16; ++i) std::snprintf(out + 2 * i, 3, "%02X", static_cast<unsigned>(bytes[i]));
    return std::string(out, 32);
}

// The configured vendor or product text: registry, else array configuration (device given), else
// the default.
std::string configuredIdentity(KXSO::SnapInfo* snapInfo, const char* regKey, const char* regLine,
                               const char* configKey, const char* fallback) {
    std::string value;
    KXPlatformInfo reg;
    reg.getString("Vellomarch", regKey, value);
    if (!value.empty()) {
        kxsoLog(snapInfo, 0, 1, kOemTag, regLine, value.c_str());
        return value;
    }
    if (snapInfo != nullptr) {
        char buf[1024] = {};
        // One less than the buffer, which leaves room for the terminating NUL.
        int len = 1023;
        snapInfo->getConfigString(configKey, buf, len);
        buf[sizeof buf - 1] = '\0';
        kxsoLog(snapInfo, 0, 0, kOemTag, " Array Config [%s:%s]", configKey, buf);
        value = buf;
    } else {
        kxsoLog(nullptr, 1, 1, kOemTag, " Could not get array Config [%s] as NULL device passed", configKey);
    }
    // An empty configuration value and a missing device both end in the fallback, so the result is
    // empty only if the fallback is.
    return value.empty() ? fallback : value;
}

// The row's product is a prefix of the device's product (its first 32 characters); a blank in the
// device's product stands for a "-" or "_" of the row.
bool productPrefixMatch(const char* row, const std::string& product) {
    const std::string p = product.substr(0, 32);
    for (size_t i = 0; row[i] != '\0'; ++i) {
        // A device product shorter than the row is no match, as the whole row has to be covered.
        if (i >= p.size() || p[i] == '\0') return false;
        if (row[i] == p[i]) continue;
        // The row "LCSM100_S" thus accepts "LCSM100 S". The reverse does not hold: a blank in the
        // row needs a blank in the product. Letter case counts here, unlike in ignoreCaseCompare.
        if ((row[i] == '-' || row[i] == '_') && p[i] == ' ') continue;
        return false;
    }
    return true;
}

}  // namespace

// Blanks inside a product are compared one by one, so their number matters. A row also covers
// longer products through the prefix match: "1742" accepts "1742-900". The null row ends the loop
// in isSuuportedOEM and must stay last.
const OEMEntry OEMEntries[] = {
    {"LSI", "INF-01-00"},
    {"IBM", "1746      FAStT"},
    {"IBM", "1726-2xx  FAStT"},
    {"IBM", "1726-3xx  FAStT"},
    {"IBM", "1726-4xx  FAStT"},
    {"IBM", "1818      FastT"},
    {"IBM", "1814      FAStT"},
    {"IBM", "1815      FAStT"},
    {"IBM", "1742-900"},
    {"IBM", "1742"},
    {"DELL", "MD32xx"},
    {"DELL", "MD32xxi"},
    {"DELL", "MD3000"},
    {"DELL", "MD3000i"},
    {"DELL", "MD36xxf"},
    {"SGI", "IS400"},
    {"SGI", "IS220"},
    {"SGI", "IS600"},
    {"SGI", "TP9700"},
    {"SGI", "TP9500"},
    {"SGI", "TP9500S"},
    {"SGI", "TP9300"},
    {"SGI", "TP9300S"},
    {"SGI", "TP9300  1G-2C"},
    {"SGI", "TP9400"},
    {"SUN", "LCSM100_S"},
    {"SUN", "LCSM100_I"},
    {"SUN", "LCSM100_F"},
    {"SUN", "CSM200_R"},
    {"SUN", "STK6580_6780"},
    {"SUN", "SUN_6180"},
    {"SUN", "CSM100_R_FC"},
    {"STK", "OPENstorage D240"},
    {"STK", "FLEXLINE 380"},
    {"STK", "OPENstorage D280"},
    {"STK", "OPENstorage D178"},
    {"STK", "BladeCtlr B210"},
    {"NETAPP", "INF-01-00"},
    {nullptr, nullptr},
};

// Changes the caller's buffer: stars become blanks first, so that trailing ones are cut too, and
// "AB*C** " gives "AB C". Leading blanks stay. A NUL is not white space, so it stops the trimming
// and remains in the result.
std::string trimSpaces(unsigned char* buf, size_t len) {
    if (buf == nullptr || len == 0) return "";
    for (size_t i = 0; i < len; ++i)
        if (buf[i] == '*') buf[i] = ' ';
    size_t end = len;
    while (end > 0) {
        const unsigned char c = buf[end - 1];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r')
            --end;
        else
            break;
    }
    return std::string(reinterpret_cast<const char*>(buf), end);
}

// Stops at the first NUL, so the result can be shorter than the text.
std::string my_toupper(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\0') break;
        // toupper is undefined for negative values, which a plain char above 0x7F can be; hence
        // the cast to unsigned char.
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

// Empty texts are equal to nothing, not even to each other, so a missing identity cannot pass as a
// match.
bool ignoreCaseCompare(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty() || a.size() != b.size()) return false;
    return my_toupper(a) == my_toupper(b);
}

// Looks for b inside a. The empty test is needed because find reports an empty text at position 0
// of whatever it searches.
bool ignoreCaseFind(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    return my_toupper(a).find(my_toupper(b)) != std::string::npos;
}

// The vendor is bytes 8 to 15 and the product bytes 16 to 31 of the standard data. Both fields are
// padded, and trimSpaces alters them in place.
void decodeStandardInquiry(unsigned char* reply, std::string& vendor, std::string& product) {
    vendor = trimSpaces(reply + 8, 8);
    product = trimSpaces(reply + 16, 16);
}

// The LUN UUID is taken from bytes 12 to 27 and the array id from bytes 90 to 105, so reply must
// hold at least 106 bytes.
void decodePageC8(const unsigned char* reply, std::string& arrayId, std::string& lunUuid) {
    lunUuid = hex32(reply + 12);
    arrayId = hex32(reply + 90);
}

std::string decodePage80(unsigned char* reply) {
    size_t n = reply[3];
    // Byte 3 is the length the device claims. It is capped so that the text, which starts at byte
    // 4, ends within the buffer.
    if (n > KXSO_INQ_LEN - 4) n = KXSO_INQ_LEN - 4;
    return trimSpaces(reply + 4, n);
}

// Bytes beyond the decoded text are not touched, so the caller passes a zeroed reply of
// KXSO_INQ_LEN bytes.
void decodeDescriptorInquiry(const std::string& text, long version, unsigned char* reply) {
    if (version < 10) {
        const size_t n = std::min(text.size(), KXSO_INQ_LEN);
        std::memcpy(reply, text.data(), n);
        return;
    }
    // Each pair is read as far as its leading hex digits go: "4g" is 4, "g4", " 5" or "-1" are 0.
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    size_t filled = 0;
    // A last character without a partner is dropped: "4C534" gives the two bytes 0x4C and 0x53.
    // Text beyond the buffer's length is ignored.
    for (size_t i = 0; i + 2 <= text.size() && filled < KXSO_INQ_LEN; i += 2) {
        const int hi = digit(text[i]);
        const int lo = hi < 0 ? -1 : digit(text[i + 1]);
        // "4C" gives 4 * 16 + 12 = 76, which is 'L'.
        reply[filled++] = static_cast<unsigned char>(hi < 0 ? 0 : (lo < 0 ? hi : hi * 16 + lo));
    }
}

// The configured pair is tried first and the built-in table second. In the first step the device's
// text is searched inside the configured one, so a setting can name several vendors or products in
// one text.
bool isSuuportedOEM(KXSO::SnapInfo* snapInfo, std::string vendor, std::string product) {
    const std::string cfgVendor = configuredIdentity(snapInfo, "LSI_VENDOR_NAME",
                                                     "Vendor ID [%s] read from regkey LSI_VENDOR_NAME",
                                                     "SMCONFIG_NAME_LSI_OEM_VENDOR_ID", "LSI");
    const std::string cfgProduct = configuredIdentity(snapInfo, "LSI_PRODUCT_ID",
                                                      "Product ID [%s] read from regkey LSI_PRODUCT_ID",
                                                      "SMCONFIG_NAME_LSI_OEM_PRODUCT_ID", "CSM");
    if (ignoreCaseFind(cfgVendor, vendor) && ignoreCaseFind(cfgProduct, product)) return true;
    for (const OEMEntry* row = OEMEntries; row->vendor != nullptr; ++row) {
        // The lengths must agree, so the vendor has to arrive trimmed: "LSI" padded to eight
        // characters would match no row.
        if (!ignoreCaseCompare(vendor, row->vendor)) continue;
        if (ignoreCaseCompare(product, row->product)) return true;
        if (productPrefixMatch(row->product, product)) return true;
    }
    return false;
}


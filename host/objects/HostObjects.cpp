/*
 * Answers the plug-in's callbacks by reading and writing catalogue rows and packing the results
 * into caller-supplied buffers. HostSnapInfo keeps just a device id and fetches the row again on
 * each call, so it holds no copy that could go stale; HostOSUtil answers for the host as a whole
 * and adds device rescans, which it serialises with a mutex. Array credentials take one path for
 * both classes: arrayRecordText decrypts the password and builds the record, the caller copies it
 * out and then wipes its own text. Return conventions differ between methods, so check whether 0
 * means success or "not found" before reusing a pattern.
 */
#include "host/objects/HostObjects.h"

#include "host/devices/DeviceCoupling.h"
#include "platform/KXPassword.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kxhost {

namespace {

// Copies value into buf when it fits (size in bytes, NUL included); otherwise "" in buf.
bool fits(char* buf, std::size_t size, const std::string& value) {
    // A null or zero-sized buffer is refused before anything is written, since there is no room
    // even for the terminating NUL.
    if (buf == nullptr || size == 0) return false;
    if (value.size() + 1 > size) {
        buf[0] = '\0';
        return false;
    }
    // Copies size() + 1 bytes so that the NUL from c_str() goes along; the check above has already
    // counted it.
    std::memcpy(buf, value.c_str(), value.size() + 1);
    return true;
}

// The 16-bit buffer convention: 0 on success; 1 with the size needed written back.
int fill16(char* buf, unsigned short& len, const std::string& value) {
    if (fits(buf, len, value)) return 0;
    // The size needed is capped at USHRT_MAX because a plain cast would wrap and report a small
    // size. For "snap1" in a 4-byte buffer, len becomes 6 and the caller can retry with that. On
    // success len is left as the caller passed it, not set to the text length.
    len = value.size() + 1 > USHRT_MAX ? USHRT_MAX : static_cast<unsigned short>(value.size() + 1);
    return 1;
}

// What a getter answers for a value the catalogue does not hold: an empty text and failure.
int absent(char* buf, unsigned short len) {
    // len comes in by value, so the caller's size stays unchanged. That separates a missing value
    // from a short buffer, for which fill16 writes the needed size back.
    fits(buf, len, std::string());
    return 1;
}

// The casts to unsigned char are required: std::tolower is undefined for negative values, which a
// plain char above 127 can be.
bool ieq(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The answer of the size-asking list operations: 0 with the text in buf, else the size needed.
int answerList(const std::string& text, int size, char* buf) {
    // Checked before the narrowing below, so needed cannot overflow. The answers are therefore 0
    // for copied, a positive size for a retry, and -1 for a text whose size an int cannot express.
    if (text.size() + 1 > static_cast<std::size_t>(INT_MAX)) return -1;
    const int needed = static_cast<int>(text.size() + 1);
    // An empty list still needs one byte for its NUL, so size 0 answers 1 and not 0. The buffer is
    // left untouched when it is too small.
    if (buf == nullptr || size < needed) return needed;
    std::memcpy(buf, text.c_str(), text.size() + 1);
    return 0;
}

// Host objects never let an exception reach the plug-in: a catalogue failure (disk full, a locked
// database) is a failed operation, told on stderr.
template <class T>
T hostFailureValue(T v) {
    return v;
}
// The comma operator reports first and evaluates v afterwards, so v may itself carry assignments,
// as the initiator methods use it to zero their sizes. Use it only inside a catch block, because
// the reporter rethrows the exception being handled.
#define hostFailure(v) (reportHostFailure(), hostFailureValue(v))
void reportHostFailure() noexcept {
    try {
        // Rethrows the current exception to recover its type, which catch (...) in the callers has
        // hidden. With no exception in flight this statement would end the process through
        // std::terminate.
        throw;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kxso-host: catalogue failure: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "kxso-host: catalogue failure\n");
    }
}

}  // namespace

std::string engineRecordText(const EngineRecord& e) {
    return "{SnapVendorName:" + e.vendor + ",Capabilities:" + std::to_string(e.capabilities) + "}";
}

// Builds the record in three steps: look up the array, decrypt its password if one is stored, then
// join the fields. The returned text contains the clear password, so whoever calls this has to
// wipe it after use, as getArrayInfo and getArrayDetails do.
std::optional<std::string> arrayRecordText(Catalogue& cat, const std::string& arrayId, const std::string& keyFile,
                                           std::string& error) {
    std::optional<ArrayRecord> a = cat.array(arrayId);
    if (!a) {
        error = "no array record for array " + arrayId;
        return std::nullopt;
    }
    std::string password;
    // An array without a stored password skips decryption altogether, so no key file is needed and
    // the record ends in an empty hostPassword field.
    if (!a->passwordEnc.empty()) {
        KXPassword pw = keyFile.empty() ? KXPassword() : KXPassword(keyFile);
        std::vector<char> out(2048, '\0');
        // len goes in as the buffer's capacity and is read afterwards as the length of the
        // decrypted password.
        unsigned int len = static_cast<unsigned int>(out.size());
        if (!pw.decrypt(a->passwordEnc.c_str(), out.data(), len)) {
            error = "cannot decrypt the password of array " + arrayId + ": " + KXPassword::errorText(pw.getLastError());
            return std::nullopt;
        }
        password.assign(out.data(), len);
        // Wiped with OPENSSL_cleanse because a plain memset on memory about to be freed may be
        // optimised away.
        OPENSSL_cleanse(out.data(), out.size());
    }
    std::string text = "{engineId:" + std::to_string(a->engineId) + ",arrayId:" + a->arrayId +
                       ",hostName:" + a->providerHost + ",hostUserName:" + a->user + ",hostPassword:" + password + "}";
    // The password has been joined into text by now, so this local copy can go. An empty password
    // is fine here: &password[0] is valid for an empty string and the size is 0.
    OPENSSL_cleanse(&password[0], password.size());
    return text;
}

// ---------------------------------------------------------------------------------------------
HostSnapInfo::HostSnapInfo(Catalogue& cat, std::int64_t deviceId, std::string keyFile, LogEcho echo)
    : m_Cat(cat), m_Id(deviceId), m_KeyFile(std::move(keyFile)), m_Echo(std::move(echo)) {}

// Read from the device row on each call, not remembered, because selectArray can change the
// device's array during the object's life. An unknown device yields an empty id.
std::string HostSnapInfo::arrayId() {
    auto d = m_Cat.device(m_Id);
    return d ? d->arrayId : std::string();
}

std::optional<std::string> HostSnapInfo::config(const char* key) {
    if (key == nullptr) return std::nullopt;
    const std::string id = arrayId();
    // A configuration row wins over the array record, so a port set there overrides the record's
    // own. Without a row, a port of 0 counts as not set and gives nullopt, while the HTTPS key
    // gets "1" or "0" whenever the array has a record.
    if (auto v = m_Cat.arrayConfig(id, key)) return v;
    auto a = m_Cat.array(id);
    if (!a) return std::nullopt;
    if (std::strcmp(key, "SMCONFIG_NAME_SMIS_SERVER_PORT") == 0 && a->port != 0) return std::to_string(a->port);
    if (std::strcmp(key, "SMCONFIG_NAME_USE_SECURE_CONNECTION_TO_SMIS_SERVER") == 0)
        return std::string(a->https ? "1" : "0");
    return std::nullopt;
}

// The catalogue is written first, so if that throws, the echo is skipped and the exception reaches
// the calling method's handler. The echo is tested because calling an empty std::function throws.
void HostSnapInfo::log(int level, const std::string& tag, const std::string& text) {
    m_Cat.log(m_Id, level, tag, text);
    if (m_Echo) m_Echo(m_Id, level, tag, text);
}

int HostSnapInfo::getSnapName(char* buf, unsigned short& len) {
    try {
        auto d = m_Cat.device(m_Id);
        if (!d) return absent(buf, len);
        return fill16(buf, len, d->snapName);
    } catch (...) {
        return hostFailure(1);
    }
}

int HostSnapInfo::getArrayInfo(char* buf, unsigned short& len) {
    try {
        std::string error;
        std::optional<std::string> text = arrayRecordText(m_Cat, arrayId(), m_KeyFile, error);
        if (!text) {
            // The reason goes to the device's log, since the plug-in itself receives just an empty
            // text and the failure code.
            log(2, "kxso-host", error);
            return absent(buf, len);
        }
        int rc = fill16(buf, len, *text);
        // Wipes the clear password from the host's memory once it has been copied, and also when
        // the buffer was too small and nothing was copied.
        OPENSSL_cleanse(&(*text)[0], text->size());
        return rc;
    } catch (...) {
        return hostFailure(1);
    }
}

int HostSnapInfo::selectArray(const char* id) {
    try {
        // The array must already have a record; an unknown id is refused before the device row is
        // touched. Later getArrayInfo and configuration calls look the array up through that row.
        if (id == nullptr || !m_Cat.array(id)) return 1;
        m_Cat.setArrayOfDevice(m_Id, id);
        return 0;
    } catch (...) {
        return hostFailure(1);
    }
}

int HostSnapInfo::getHostId(char* buf, unsigned short& len) {
    try {
        auto v = m_Cat.setting(keys::kHostId);
        if (!v) return absent(buf, len);
        return fill16(buf, len, *v);
    } catch (...) {
        return hostFailure(1);
    }
}

int HostSnapInfo::setSnapFlag(int flag) {
    try {
        auto d = m_Cat.device(m_Id);
        if (!d) return 1;
        // Flags are added to the stored ones and cannot be cleared through this call: stored 0x1
        // with flag 0x4 gives 0x5.
        m_Cat.setSnapFlags(m_Id, d->snapFlags | static_cast<unsigned int>(flag));
        return 0;
    } catch (...) {
        return hostFailure(1);
    }
}

unsigned int HostSnapInfo::getSnapFlags() {
    try {
        auto d = m_Cat.device(m_Id);
        return d ? d->snapFlags : 0;
    } catch (...) {
        return hostFailure(0);
    }
}

int HostSnapInfo::getStatus() {
    try {
        auto d = m_Cat.device(m_Id);
        // An unknown device reads as status 0, the same answer as a device whose status is 0 and
        // as a catalogue failure.
        return d ? d->status : 0;
    } catch (...) {
        return hostFailure(0);
    }
}

int HostSnapInfo::setStatus(int status) {
    try {
        m_Cat.setStatus(m_Id, status);
        return 0;
    } catch (...) {
        return hostFailure(1);
    }
}

int HostSnapInfo::getDevicePath(char* buf, unsigned short& len) {
    try {
        auto d = m_Cat.device(m_Id);
        // Unlike getSnapName, an unknown device here gives an empty path and success, provided the
        // buffer has room for the NUL. getSnapDevicePath behaves the same way.
        return fill16(buf, len, d ? d->devicePath : std::string());
    } catch (...) {
        return hostFailure(1);
    }
}

int HostSnapInfo::getSnapDevicePath(char* buf, unsigned short& len) {
    try {
        auto d = m_Cat.device(m_Id);
        return fill16(buf, len, d ? d->snapDevicePath : std::string());
    } catch (...) {
        return hostFailure(1);
    }
}

int HostSnapInfo::setSnapDevicePath(const char* name) {
    try {
        // Null is turned into an empty text because building a std::string from a null pointer is
        // undefined. reportError and logMessage guard their text likewise.
        m_Cat.setSnapDevicePath(m_Id, name ? name : "");
        return 0;
    } catch (...) {
        return hostFailure(1);
    }
}

int HostSnapInfo::getMetadata(int id, char* buf, unsigned short& len) {
    try {
        auto v = m_Cat.metadata(m_Id, id);
        if (!v) return absent(buf, len);
        return fill16(buf, len, *v);
    } catch (...) {
        return hostFailure(1);
    }
}

int HostSnapInfo::setMetadata(int id, const char* text) {
    try {
        try {
            // A null text is passed on as nullopt, which is distinct from storing an empty text;
            // setMetadataString turns null into "" and so takes the second route.
            m_Cat.setMetadata(m_Id, id, text ? std::optional<std::string>(text) : std::nullopt);
        } catch (const std::exception& e) {
            // The inner handler puts the reason in the device's log. Logging writes to the
            // catalogue too and may fail for the same cause, and the outer handler then catches
            // that.
            log(2, "kxso-host", std::string("cannot store metadata: ") + e.what());
            return 1;
        }
        return 0;
    } catch (...) {
        return hostFailure(1);
    }
}

int HostSnapInfo::reportError(int number, const char* text) {
    try {
        m_Cat.reportError(m_Id, number, text ? text : "");
        return 0;
    } catch (...) {
        return hostFailure(1);
    }
}

int HostSnapInfo::getError(int& code, char* text, int textLen) {
    try {
        auto d = m_Cat.device(m_Id);
        code = d ? d->errorCode : 0;
        if (text != nullptr && textLen > 0) {
            const std::string t = d ? d->errorText : std::string();
            // A long error text is cut to fit, with one byte kept for the NUL, and no size is
            // reported: "failed" with textLen 4 arrives as "fai". The code is set even when no
            // text buffer is given.
            std::size_t n = std::min(t.size(), static_cast<std::size_t>(textLen - 1));
            std::memcpy(text, t.data(), n);
            text[n] = '\0';
        }
        return 0;
    } catch (...) {
        return hostFailure(1);
    }
}

int HostSnapInfo::logMessage(int level, const char* text) {
    try {
        log(level, std::string(), text ? text : "");
        return 0;
    } catch (...) {
        return hostFailure(1);
    }
}

// Formats in two passes, first to measure and then to write, so a message of any length is logged
// whole. The first vsnprintf uses up its va_list, hence the copy for the second, and each needs
// its own va_end on every way out.
int HostSnapInfo::logFormat(int level, const char* tag, const char* format, ...) {
    if (format == nullptr) return 1;
    va_list ap;
    va_start(ap, format);
    va_list ap2;
    va_copy(ap2, ap);
    const int n = std::vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    std::vector<char> buf;
    try {
        // vsnprintf returns a negative number on a format error; the buffer is then a single NUL
        // and an empty message is logged.
        buf.resize(n > 0 ? static_cast<std::size_t>(n) + 1 : 1, '\0');
    } catch (...) {
        va_end(ap2);
        return hostFailure(1);
    }
    if (n > 0) std::vsnprintf(buf.data(), buf.size(), format, ap2);
    va_end(ap2);
    try {
        log(level, tag ? tag : "", buf.data());
        return 0;
    } catch (...) {
        return hostFailure(1);
    }
}

unsigned short HostSnapInfo::getEngineId() {
    try {
        return static_cast<unsigned short>(m_Cat.settingInt(keys::kEngineId, 54));
    } catch (...) {
        return hostFailure(0);
    }
}

// Returns 1 when a number was stored and 0 otherwise, the reverse of getConfigString. On 0, value
// keeps what the caller put there, so it can hold a default beforehand.
int HostSnapInfo::getConfigNumber(const char* key, int& value) {
    try {
        auto v = config(key);
        if (!v || v->empty()) return 0;
        char* end = nullptr;
        errno = 0;
        // Base 0 lets the text choose its notation: "0x1F" gives 31 and "010" is octal, giving 8.
        // errno is cleared first because strtol sets it on overflow but does not reset it.
        long n = std::strtol(v->c_str(), &end, 0);
        // Trailing characters make the whole text invalid, so "12ab" is refused. The INT range
        // test matters where long is wider than int.
        if (*end != '\0' || errno != 0 || n < INT_MIN || n > INT_MAX) return 0;
        value = static_cast<int>(n);
        return 1;
    } catch (...) {
        return hostFailure(0);
    }
}

int HostSnapInfo::getConfigString(const char* key, char* buf, int& len) {
    try {
        auto v = config(key);
        if (!v) {
            if (buf != nullptr && len > 0) buf[0] = '\0';
            return 1;
        }
        // len is tested before the cast, since a negative value would turn into a huge size_t and
        // pass the size check. A missing key leaves len unchanged, whereas a short buffer gets the
        // needed size.
        if (len <= 0 || !fits(buf, static_cast<std::size_t>(len), *v)) {
            len = v->size() + 1 > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(v->size() + 1);
            return 1;
        }
        return 0;
    } catch (...) {
        return hostFailure(1);
    }
}

int HostSnapInfo::setMetadataString(int id, const char* text) { return setMetadata(id, text ? text : ""); }

int HostSnapInfo::getValue(int id, int& value) {
    try {
        // Values are host settings named by number, not data of this device: id 7 reads "value.7".
        // The existence check comes first because settingInt takes a fallback and could not by
        // itself tell the caller that the setting is missing.
        auto v = m_Cat.setting("value." + std::to_string(id));
        if (!v) return 0;
        value = m_Cat.settingInt("value." + std::to_string(id), value);
        return 1;
    } catch (...) {
        return hostFailure(0);
    }
}

int HostSnapInfo::getControlHostId() { return m_Cat.settingInt(keys::kControlHostId, 1); }

// From here on the std::string variants return 1 for found and 0 for missing or failed. They need
// no size handling and leave the output alone when there is nothing to return.
int HostSnapInfo::getSourceDevice(std::string& name) {
    try {
        auto d = m_Cat.device(m_Id);
        if (!d) return 0;
        name = d->devicePath;
        return 1;
    } catch (...) {
        return hostFailure(0);
    }
}

int HostSnapInfo::getMetadataString(int id, std::string& text) {
    try {
        auto v = m_Cat.metadata(m_Id, id);
        if (!v) return 0;
        text = *v;
        return 1;
    } catch (...) {
        return hostFailure(0);
    }
}

int HostSnapInfo::getConfigText(const char* key, std::string& text) {
    try {
        auto v = config(key);
        if (!v) return 0;
        text = *v;
        return 1;
    } catch (...) {
        return hostFailure(0);
    }
}

// ---------------------------------------------------------------------------------------------
HostOSUtil::HostOSUtil(Catalogue& cat, DeviceCoupling& devices, std::string keyFile, LogEcho echo)
    : m_Cat(cat), m_Devices(devices), m_KeyFile(std::move(keyFile)), m_Echo(std::move(echo)) {
    // Engine records are registered once, at construction; this object does not pick up engines
    // added to the catalogue later.
    for (const EngineRecord& e : m_Cat.engines()) setEngineRecord(e.engineId, engineRecordText(e));
}

int HostOSUtil::rescanDevices(const char* /*hostId*/, const char* const* /*initiators*/,
                              const char* const* devicePaths) {
    try {
        // Held for the whole call, so two threads cannot rescan through this object at once and
        // each log line carries its own rescan number.
        std::lock_guard<std::mutex> lock(m_Mutex);
        ++m_Rescans;
        DeviceCoupling::RescanResult r = m_Devices.rescan();
        std::string text = "bus rescan " + std::to_string(m_Rescans);
        // The devices the plug-in named (a whole-bus rescan here, but what it asked is recorded).
        if (devicePaths != nullptr && *devicePaths != nullptr) {
            text += " for";
            // Both path lists and the check above rely on a null pointer as the end marker; no
            // count is passed.
            for (const char* const* p = devicePaths; *p != nullptr; ++p) text += std::string(" ") + *p;
        }
        if (!r.ok) text += ": " + r.error;
        for (const auto& p : r.appeared) text += ", new device " + p;
        for (const auto& p : r.gone) text += ", device gone " + p;
        for (const auto& p : r.skipped) text += ", not presented " + p;
        m_Cat.log(0, r.ok ? 0 : 2, "kxso-host", text);
        if (m_Echo) m_Echo(0, r.ok ? 0 : 2, "kxso-host", text);
        // A failed rescan is still counted and logged, at level 2 instead of 0, with whatever
        // changes it did report.
        return r.ok ? 0 : -1;
    } catch (...) {
        return hostFailure(-1);
    }
}

int HostOSUtil::listDevices(const char* /*hostId*/, const char* vendor, char separator, int size, char* buf) {
    try {
        std::string text;
        // A separate flag, not text.empty(), decides on the separator, so the count of separators
        // stays right even if the first entry is empty. With ',' the paths "/dev/sda" and
        // "/dev/sdb" make 17 characters and need a size of 18.
        bool first = true;
        for (const HostDevice& d : m_Cat.hostDevices()) {
            if (!d.present) continue;
            // A null or empty vendor means no filter; otherwise the comparison ignores case.
            if (vendor != nullptr && *vendor != '\0' && !ieq(vendor, d.vendor)) continue;
            if (!first) text += separator;
            text += d.path;
            first = false;
        }
        return answerList(text, size, buf);
    } catch (...) {
        return hostFailure(-1);
    }
}

int HostOSUtil::listArrays(const char* vendor, char separator, int size, char* buf) {
    try {
        std::string text;
        bool first = true;
        std::vector<EngineRecord> engines = m_Cat.engines();
        for (const ArrayRecord& a : m_Cat.arrays()) {
            if (vendor != nullptr && *vendor != '\0') {
                bool match = false;
                // An array row holds an engine id but no vendor, so the vendor is matched through
                // the engine list. An array whose engine is not listed is left out when a vendor
                // is given, yet appears without one.
                for (const EngineRecord& e : engines) match = match || (e.engineId == a.engineId && ieq(e.vendor, vendor));
                if (!match) continue;
            }
            if (!first) text += separator;
            text += a.arrayId;
            first = false;
        }
        return answerList(text, size, buf);
    } catch (...) {
        return hostFailure(-1);
    }
}

bool HostOSUtil::detectInitiatorList(const char* /*hostId*/, const char* /*arrayId*/, char* list,
                                     unsigned short& listSize, char* types, unsigned short& typeSize,
                                     unsigned short /*reserved*/) {
    try {
        std::vector<Initiator> inits = m_Cat.initiators();
        std::string text;
        for (std::size_t i = 0; i < inits.size(); ++i) text += (i ? "," : "") + inits[i].name;
        // Sizes of 0 tell the caller that a retry is pointless: there are no initiators, or the
        // result cannot be expressed in 16 bits.
        if (inits.empty() || text.size() + 1 > USHRT_MAX || inits.size() > USHRT_MAX) {
            listSize = 0;
            typeSize = 0;
            return false;
        }
        const unsigned short needList = static_cast<unsigned short>(text.size() + 1);
        const unsigned short needTypes = static_cast<unsigned short>(inits.size());
        // If either buffer is short, both needed sizes are reported and neither buffer is written,
        // so one retry is enough. Initiators "a" and "b" need 4 bytes for "a,b" and 2 for the
        // types.
        if (list == nullptr || types == nullptr || listSize < needList || typeSize < needTypes) {
            listSize = needList;
            typeSize = needTypes;
            return false;
        }
        std::memcpy(list, text.c_str(), text.size() + 1);
        // types runs parallel to the names, one raw byte per initiator, and has no terminating
        // NUL; its length is typeSize.
        for (std::size_t i = 0; i < inits.size(); ++i) types[i] = static_cast<char>(inits[i].type);
        listSize = needList;
        typeSize = needTypes;
        return true;
    } catch (...) {
        return hostFailure((listSize = 0, typeSize = 0, false));
    }
}

bool HostOSUtil::detectInitiator(const char* /*hostId*/, const char* /*arrayId*/, char* buf, unsigned short& size,
                                 bool& isIscsi) {
    try {
        std::vector<Initiator> inits = m_Cat.initiators();
        if (inits.empty() || inits[0].name.size() + 1 > USHRT_MAX) {
            size = 0;
            return false;
        }
        // The first initiator in catalogue order is the one offered, so that order decides which
        // is used. isIscsi is set on success only.
        const Initiator& pref = inits[0];
        if (!fits(buf, size, pref.name)) {
            size = static_cast<unsigned short>(pref.name.size() + 1);
            return false;
        }
        isIscsi = pref.type == 1;
        return true;
    } catch (...) {
        return hostFailure((size = 0, false));
    }
}

int HostOSUtil::getArrayDetails(const char* arrayName, char* buf, unsigned short& size) {
    try {
        if (arrayName == nullptr) return -1;
        std::string error;
        std::optional<std::string> text = arrayRecordText(m_Cat, arrayName, m_KeyFile, error);
        if (!text) {
            m_Cat.log(0, 2, "kxso-host", error);
            if (m_Echo) m_Echo(0, 2, "kxso-host", error);
            return -1;
        }
        int rc = 0;
        // Tested before the size is cast to 16 bits below, so the reported size cannot wrap.
        // Returns 0 for copied, 1 for a short buffer with the size written back, and -1 when a
        // retry would not help.
        if (text->size() + 1 > USHRT_MAX) {
            rc = -1;
        } else if (!fits(buf, size, *text)) {
            size = static_cast<unsigned short>(text->size() + 1);
            rc = 1;
        }
        // Sits after all three branches so that the clear password is wiped whether or not it was
        // delivered.
        OPENSSL_cleanse(&(*text)[0], text->size());
        return rc;
    } catch (...) {
        return hostFailure(-1);
    }
}

int HostOSUtil::getEngineId() { return m_Cat.settingInt(keys::kEngineId, 54); }

int HostOSUtil::getOperationType() { return m_Cat.settingInt(keys::kOperationType, 0); }

}  // namespace kxhost

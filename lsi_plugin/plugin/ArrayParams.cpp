// Provider parameters of a device's array (initArrayParams) and the registry functions of the
// plug-in interface.
#include "lsi_plugin/plugin/KxsoPlugin.h"

#include "platform/KXPassword.h"
#include "platform/KXPlatformInfo.h"

#include <cstring>

namespace {

const char* const kTag = "initArrayParams";
const char* const kDefaultNamespace = "root/netapp/santricity";

// Where initCommon takes the array record from: Fetch asks the host, Snap uses the caller's cached
// record and asks the host only if that is empty, and Given parses a record passed in, which also
// supplies the array id.
enum class Overload { Fetch, Snap, Given };

// Removes the second backslash of a name that holds two or more (a doubled separator between
// domain and user keeps one).
std::string fixUserName(std::string user) {
    // A name with one backslash or none comes back unchanged. With two in a row at positions 3 and
    // 4, the one at 4 is erased and the domain and user stay separated by the one at 3.
    const size_t first = user.find('\\');
    if (first == std::string::npos) return user;
    const size_t second = user.find('\\', first + 1);
    if (second != std::string::npos) user.erase(second, 1);
    return user;
}

// The id is not passed to getArrayInfo; it only completes the log text, where failText brings the
// opening bracket. record is written only on success.
bool fetchRecord(KXSO::SnapInfo* snapInfo, const std::string& arrayId, const char* failText, std::string& record) {
    char buf[KXSO_UID_LEN] = {};
    unsigned short len = sizeof buf;
    if (snapInfo->getArrayInfo(buf, len) != 0) {
        const std::string text = std::string(failText) + arrayId + "]";
        kxsoLog(snapInfo, 2, 2, kTag, "%s", text.c_str());
        setError(snapInfo, HOST_ERR_ARRAY_INFO, "Failed to get array info");
        return false;
    }
    buf[sizeof buf - 1] = '\0';
    record = buf;
    return true;
}

// Shared body of the three initArrayParams overloads. It settles the array id, selects the array
// if asked, obtains the record, fills the connection parameters and then settles the namespace.
// False means that an early step failed, before SetArrayInfo was reached; once the parameters are
// set, nothing later makes it fail.
bool initCommon(Overload kind, LSISnapshot& snap, KXSO::SnapInfo* snapInfo, std::string arrayId, bool select,
                const std::string* givenRecord, std::string* cachedRecord) {
    if (snapInfo == nullptr) return false;
    // The id has to be known before the empty check and the selection below, so a given record is
    // parsed for it first.
    if (kind == Overload::Given) {
        if (givenRecord == nullptr || !parseJsonString(snapInfo, *givenRecord, "arrayId", arrayId)) {
            setError(snapInfo, HOST_ERR_ARRAY_INFO,
                     kxsoFormat(KXSO_MSG_LEN, "%s: The array record given has no arrayId", kTag).c_str());
            return false;
        }
    }
    if (arrayId.empty()) {
        kxsoLog(snapInfo, 2, 2, kTag, "Failed to get array info as arrayId is empty");
        setError(snapInfo, HOST_ERR_ARRAY_INFO, "Failed to get array info");
        return false;
    }
    // Selection comes before the record is fetched, since the fetch names no array itself. The
    // Snap overload never selects, whatever the flag says.
    if (select && kind != Overload::Snap && snapInfo->selectArray(arrayId.c_str()) != 0) {
        kxsoLog(snapInfo, 2, 2, kTag, " Unable to set the login credentials for SMIS provider");
        setError(snapInfo, HOST_ERR_ARRAY_INFO,
                 kxsoFormat(KXSO_MSG_LEN, "%s: Unable to set the login credentials for SMIS provider of array [%s]",
                            kTag, arrayId.c_str())
                     .c_str());
        return false;
    }
    std::string record;
    if (kind == Overload::Fetch) {
        if (!fetchRecord(snapInfo, arrayId, "Failed to get array info for array id-[", record)) return false;
    } else if (kind == Overload::Snap) {
        // The cached text is cut to the length a fetched record can have, so both sources give the
        // same result. After a fetch the cache is filled, and a later call with the same string
        // skips the host.
        if (cachedRecord != nullptr && !cachedRecord->empty()) {
            record = cachedRecord->substr(0, KXSO_UID_LEN - 1);
        } else {
            if (!fetchRecord(snapInfo, arrayId, "Failed to get array info for array id [", record)) return false;
            if (cachedRecord != nullptr) *cachedRecord = record;
        }
    } else {
        record = *givenRecord;
    }

    std::string host, user, password;
    // All three fields must be present. The first one missing ends the call, and the error names
    // the field but not the contents of the record.
    for (auto item : {std::make_pair("hostName", &host), std::make_pair("hostUserName", &user),
                      std::make_pair("hostPassword", &password)}) {
        if (parseJsonString(snapInfo, record, item.first, *item.second)) continue;
        setError(snapInfo, HOST_ERR_ARRAY_INFO,
                 kxsoFormat(KXSO_MSG_LEN, "%s: The array record of array [%s] has no %s", kTag, arrayId.c_str(),
                            item.first)
                     .c_str());
        return false;
    }

    KX_SMIS_SNAP::KxArrayParams params;
    params.arrayName = arrayId;
    params.address = host;
    params.userName = fixUserName(user);
    params.password = password;

    // Both start at 0, which below means "not configured". The registry is read after the host
    // configuration into the same variables, so a registry value takes precedence.
    int port = 0, https = 0;
    snapInfo->getConfigNumber("SMCONFIG_NAME_SMIS_SERVER_PORT", port);
    kxsoLog(snapInfo, 1, 1, kTag, " Array Config [%s:%d]", "SMCONFIG_NAME_SMIS_SERVER_PORT", port);
    snapInfo->getConfigNumber("SMCONFIG_NAME_USE_SECURE_CONNECTION_TO_SMIS_SERVER", https);
    kxsoLog(snapInfo, 1, 1, kTag, " Array Config [%s:%d]", "SMCONFIG_NAME_USE_SECURE_CONNECTION_TO_SMIS_SERVER",
            https);
    GetRegInt(nullptr, "LSI_SMIS_PORT", port);
    GetRegInt(nullptr, "LSI_SMIS_USE_HTTPS", https);
    // The secure port is set first so that an explicit port can still replace it. With https 1 and
    // port 0 the result is 5989; with port 6000 it is 6000, still with SSL; with port 70000 it
    // stays 5989 and the bad value is logged.
    if (https != 0) {
        params.useSSL = true;
        params.port = 5989;
    }
    if (port != 0) {
        // Any TCP port is taken as configured; a value that is no TCP port keeps the default
        // rather than being cut to some other port.
        if (port >= 1 && port <= 65535) {
            params.port = port;
            kxsoLog(snapInfo, kind == Overload::Snap ? 0 : 1, 1, kTag, "LSI SMIS port [%d]", port);
        } else {
            kxsoLog(snapInfo, 2, 2, kTag, "Configured SMIS port [%d] is not a valid port; using port [%d]", port,
                    params.port);
        }
    }
    // The password is deliberately absent from this line.
    kxsoLog(snapInfo, 0, 0, kTag, " Array params %s %s %s %d", arrayId.c_str(), host.c_str(),
            params.userName.str().c_str(), params.port);

    // The parameters go in before the namespace discovery, which works on this same snapshot
    // object.
    snap.SetArrayInfo(params);

    // Namespace discovery: the provider's interop namespace, or the stored service path's (copy
    // creation). Its answer is not used; a namespace it found is.
    std::string discovered;
    (void)snap.GetNamespaceFromInterop(discovered, kind == Overload::Snap);
    if (!discovered.empty()) snap.m_Conn.m_Cimom.SetNameSpace(discovered);

    // From here each source overrides the one before: the discovered namespace, then a non-empty
    // host setting, then the registry. The default is used only if the namespace is still empty
    // after all of them, so this order is the precedence.
    std::string cfgNs;
    if (snapInfo->getConfigText("SMCONFIG_NAME_SMIS_NAMESPACE", cfgNs)) {
        kxsoLog(snapInfo, 1, 1, kTag, "Array Config [%s:%s]", "SMCONFIG_NAME_SMIS_NAMESPACE", cfgNs.c_str());
        if (!cfgNs.empty()) snap.m_Conn.m_Cimom.SetNameSpace(cfgNs);
    }
    std::string regNs;
    KXPlatformInfo reg;
    if (reg.getString("Vellomarch", "LSI_OEM_NAMESPACE", regNs)) {
        kxsoLog(snapInfo, 1, 1, kTag, "Additional setting to override namespace found. Setting-[%s] : value-[%s]",
                "LSI_OEM_NAMESPACE", regNs.c_str());
        snap.m_Conn.m_Cimom.SetNameSpace(regNs);
    }
    if (snap.m_Conn.m_Cimom.GetNameSpace().size() == 0) snap.m_Conn.m_Cimom.SetNameSpace(kDefaultNamespace);
    return true;
}

// Section of the text tunables: "Vellomarch", or "Vellomarch/<instance>".
std::string textSection(const char* instance) {
    std::string section = "Vellomarch";
    if (instance != nullptr) section += std::string("/") + instance;
    return section;
}

}  // namespace

// A null id is turned into an empty string, which initCommon reports as an error; constructing a
// std::string from a null pointer would be undefined.
bool initArrayParams(LSISnapshot& snap, KXSO::SnapInfo* snapInfo, const char* arrayId, bool select) {
    return initCommon(Overload::Fetch, snap, snapInfo, arrayId != nullptr ? arrayId : "", select, nullptr, nullptr);
}

// For callers that set up the same array repeatedly: keep cachedRecord between calls and pass an
// empty string to force a new fetch.
bool initArrayParams(LSISnapshot& snap, KXSO::SnapInfo* snapInfo, const char* arrayId, std::string& cachedRecord) {
    return initCommon(Overload::Snap, snap, snapInfo, arrayId != nullptr ? arrayId : "", false, nullptr,
                      &cachedRecord);
}

// The empty id passed here is replaced by the record's own arrayId.
bool initArrayParams(KXSO::SnapInfo* snapInfo, LSISnapshot& snap, const std::string& record, bool select) {
    return initCommon(Overload::Given, snap, snapInfo, "", select, &record, nullptr);
}

// Numbers are looked up under a section name with a leading "~", unlike the texts, so textSection
// can't be used here.
bool GetRegInt(const char* instance, const char* key, int& value) {
    if (key == nullptr) return false;
    std::string section = "~Vellomarch";
    if (instance != nullptr) section += std::string("/") + instance;
    KXPlatformInfo reg;
    return reg.getRegInt(section.c_str(), key, value) != 0;
}

bool GetRegStr(const char* instance, const char* key, std::string& value) {
    // Cleared first, so a false result always leaves value empty. A text found is cut to 511
    // characters.
    value.clear();
    if (key == nullptr) return false;
    KXPlatformInfo reg;
    std::string found;
    if (!reg.getString(textSection(instance).c_str(), key, found)) return false;
    value = found.substr(0, 511);
    return true;
}

bool SetRegStr(const char* instance, const char* key, const char* value) {
    if (key == nullptr || value == nullptr) return false;
    // The section GetRegStr reads, so that a text written here is read back there.
    KXPlatformInfo reg;
    return reg.setRegString(textSection(instance).c_str(), key, value) != 0;
}

// Compares the configured encrypted text with the one stored for this array, and returns true if
// they differ or none is stored. False covers both "unchanged" and "no usable password"; decrypted
// tells them apart, being empty only in the second case. Nothing is stored here.
bool IsPasswordChanged(KXSO::SnapInfo* snapInfo, const char* arrayId, std::string& encrypted, std::string& decrypted) {
    encrypted.clear();
    decrypted.clear();
    if (snapInfo == nullptr) return false;
    char enc[1024] = {};
    // One less than the buffer, which leaves room for the terminator set below.
    int len = 1023;
    snapInfo->getConfigString("SMCONFIG_NAME_LSI_ARRAY_PASSWORD", enc, len);
    enc[sizeof enc - 1] = '\0';
    encrypted = enc;
    if (encrypted.empty()) {
        o_logger.DebugLvl("IsPasswordChanged", 0, "Empty encrypted password received");
        return false;
    }
    char out[2048] = {};
    unsigned int outLen = sizeof out;
    KXPassword pw;
    // Zero is the failure answer here, the opposite of the host calls above. encrypted stays
    // filled in that case.
    if (pw.decrypt(enc, out, outLen) == 0) {
        kxsoLog(snapInfo, 2, 2, "IsPasswordChanged", "Unable to decrypt the array password, error [%u]",
                pw.getLastError());
        return false;
    }
    out[sizeof out - 1] = '\0';
    decrypted = out;
    std::memset(out, 0, sizeof out);
    if (decrypted.empty()) {
        kxsoLog(snapInfo, 1, 1, "IsPasswordChanged", "Empty decrypted password received");
        return false;
    }
    std::string stored;
    // The key is formed per array, for example LSI_ARRAYP_A1 for id A1. The encrypted texts are
    // compared, not the plain ones.
    if (!GetRegStr(nullptr, (std::string("LSI_ARRAYP_") + (arrayId != nullptr ? arrayId : "")).c_str(), stored))
        return true;
    return stored != encrypted;
}

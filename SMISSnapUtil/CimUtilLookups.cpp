// System, service and pool lookups and volume lookups of the query class.
#include "include/KXProviderVendor.h"
#include "include/KxCimUtil.h"

#include "SMISSnapUtil/KxNameMatch.h"

#include "platform/KXPlatformInfo.h"
#include "platform/KXSO.h"

#include <memory>
#include <optional>

using namespace Pegasus;

namespace {

// Resolves names and ids into object paths of systems, services, pools and volumes, and decides
// whether a volume still exists. The system lookup starts several chains: vendor, namespace and
// pool answers are derived from the path it finds. Volume lookups scan an enumerated list, shared
// between calls when caching is set, or try the text as an object path and fall back to a property
// search. An absent object gives an empty path or text; a failure is traced and then rethrown or
// turned into an empty text or, in the existence check, into -1.
const char* const kRegSection = "Vellomarch";
const char* const kPrefixConfigKey = "SMCONFIG_NAME_SMIS_CIM_CLASSNAME_PREFIX";
const char* const kVolumeClass = "CIM_StorageVolume";

// The volume list of the cached mode of GetVolObjPathByUUID. Read and replaced only under
// KxCimUtil::m_CimUtilLock. Entries are never changed in place: a lookup scans the list it took
// under the lock (a shared pointer copy, no instance is duplicated) while another may replace it.
using VolumeList = std::shared_ptr<const Array<CIMInstance>>;
VolumeList g_CachedVolumes;

bool IsEmptyPath(const CIMObjectPath& path) { return path.getClassName().isNull(); }
bool IsEmptyInstance(const CIMInstance& instance) {
    return instance.isUninitialized() || instance.getClassName().isNull();
}

// The first property named exactly name (letter case counts): its value text into value.
bool FindPropertyExact(const CIMInstance& instance, const char* name, std::string& value) {
    // Compared as text, because the library's own comparison of names ignores letter case: a
    // property "name" does not answer for "Name".
    for (Uint32 i = 0; i < instance.getPropertyCount(); ++i) {
        const CIMProperty& p = instance.getProperty(i);
        if (p.getName().getString() == name) {
            value = p.getValue().toString().str();
            return true;
        }
    }
    return false;
}

// The value of the first key binding named exactly name; empty when there is none.
std::string KeyExact(const CIMObjectPath& path, const char* name) {
    // A missing key and a key with an empty value look alike in the result, so a caller that needs
    // the key has to test for empty text.
    const Array<CIMKeyBinding>& keys = path.getKeyBindings();
    for (Uint32 i = 0; i < keys.size(); ++i)
        if (keys[i].getName().getString() == name) return keys[i].getValue().str();
    return std::string();
}

// Tells whether the connection reported an authentication failure while it lives; the connection's
// flag keeps any earlier report.
class AuthFailureWatch {
public:
    // Clears the flag so that Failed() can only mean a report made from here on. The watch
    // therefore has to be created before the read it is to judge.
    explicit AuthFailureWatch(KxCimConnection& conn) : m_Conn(conn), m_Before(conn.m_ErrorReported) {
        m_Conn.m_ErrorReported = false;
    }
    // Joins both reports: with an earlier one (m_Before true) and none since, false || true leaves
    // the flag set.
    ~AuthFailureWatch() { m_Conn.m_ErrorReported = m_Conn.m_ErrorReported || m_Before; }
    AuthFailureWatch(const AuthFailureWatch&) = delete;
    AuthFailureWatch& operator=(const AuthFailureWatch&) = delete;
    bool Failed() const { return m_Conn.m_ErrorReported; }

private:
    KxCimConnection& m_Conn;
    bool m_Before;
};

// The volume list enumerated with the Name property only.
VolumeList FetchVolumes(KxCimConnection& conn) {
    // Name is the one property the scan reads; the system and the answered path come from each
    // instance's own path.
    CIMPropertyList names;
    names.append(CIMName("Name"));
    return std::make_shared<const Array<CIMInstance>>(conn.GetInstances(kVolumeClass, names));
}

}  // namespace

// --- class-name prefix of the LSI family ---

std::string KxCimUtil::GetLSIClassPrefix(const char* tag, const CIMObjectPath& vendorPath) const {
    std::string prefix;
    if (m_Logger != nullptr) {
        // The buffer holds 1024 bytes and the length handed over is 1023, so the last byte is free
        // for the terminator set again after the call.
        char value[1024] = {0};
        int len = 1023;
        m_Logger->getConfigString(kPrefixConfigKey, value, len);
        value[sizeof value - 1] = '\0';
        std::string line = std::string(" Array Config [") + kPrefixConfigKey + ":" + value + "]";
        DEBUG_TRACE_NORMAL(tag, "%s", line.c_str());
        if (value[0] != '\0') prefix = value;
    }
    // The registry value replaces the configuration value whenever the key exists, also when empty.
    KXPlatformInfo().getString(kRegSection, "LSI_OEM_CLASSNAME_PREFIX", prefix);
    // An empty prefix here means that neither setting gave one, or that the registry key exists
    // and is empty. In both cases the vendor seen in the path decides.
    if (!prefix.empty()) {
        DEBUG_TRACE_NORMAL(tag, "Classname prefix [%s]  read from regkey / snap config", prefix.c_str());
    } else {
        prefix = KXProviderVendor::GetVendorPrefix(vendorPath);
        DEBUG_TRACE_NORMAL(tag, "LSI OEM class prefix [%s]", prefix.c_str());
    }
    return prefix;
}

std::string KxCimUtil::GetLSIClassName(const char* tag, const CIMObjectPath& vendorPath,
                                       const std::string& suffix) const {
    std::string prefix = GetLSIClassPrefix(tag, vendorPath);
    // Without a prefix from any source the family's default is used: suffix "_Cluster" gives
    // "LSISSI_Cluster", while a prefix "ABC" gives "ABC_Cluster".
    if (prefix.empty()) return "LSISSI" + suffix;
    std::string className = prefix + suffix;
    DEBUG_TRACE_NORMAL(tag, "LSI OEM classname [%s]", className.c_str());
    return className;
}

// --- system, service and pool lookups ---

CIMObjectPath KxCimUtil::GetSystemObjPathByNameProp(KxCimConnection& conn, std::string systemName) {
    static const char* const tag = "SMIS::GetSystemObjPathByNameProp";
    static const char* const systemClass = "CIM_ComputerSystem";
    try {
        // One enumeration of instance names serves the whole lookup: the Name comes from each
        // path, and no instance is read.
        Array<CIMObjectPath> names = conn.GetInstanceNames(systemClass);
        DEBUG_TRACE_NORMAL(tag, "Class <%s> got %d instance names", systemClass, static_cast<int>(names.size()));
        // The provider's vendor is that of the first name, whatever system it belongs to.
        KX_PROVIDER_VENDOR vendor = names.size() > 0 ? KXProviderVendor::GetVendorId(names[0]) : VENDOR_UNKNOWN;
        // Systems of an equal name are tried first, then those whose name contains the wanted one,
        // each group in the order read.
        std::vector<Uint32> order;
        // For the wanted name "array1", the names read as "array10", "array1" give the order {1,
        // 0}: index 1 at the equal level, then index 0 at the contained level. A name of neither
        // level is left out.
        for (int level : {kxsmis_match::kEqual, kxsmis_match::kContained})
            for (Uint32 i = 0; i < names.size(); ++i)
                if (kxsmis_match::SystemLevel(GetPropByObjPath(names[i], "Name"), systemName) == level)
                    order.push_back(i);
        // For the vendors listed below a candidate must also be of the storage system class, so a
        // better name match of another class is passed over and the next one is tried.
        for (Uint32 i : order) {
            const CIMObjectPath& candidate = names[i];
            std::string accepted;
            switch (vendor) {
                case VENDOR_IBMTSSVC:
                    accepted = "IBMTSSVC_Cluster";
                    break;
                case VENDOR_FUJITSU:
                    accepted = "FUJITSU_StorageComputerSystem";
                    break;
                case VENDOR_EMC:
                    accepted = "Symm_StorageSystem";
                    break;
                case VENDOR_LSISSI:
                case VENDOR_DCIM:
                case VENDOR_NETAPP:
                    accepted = GetLSIClassName(tag, candidate, "_StorageSystem");
                    break;
                default:
                    // For the remaining vendors no class is required: the first candidate, one of
                    // equal name if there is one, is the answer.
                    return candidate;
            }
            if (candidate.getClassName().getString() == accepted) return candidate;
        }
        DEBUG_TRACE(tag, "%s instance for systemName %s not found", systemClass, systemName.c_str());
        // An empty path, not an exception, says that the system is unknown; GetDGByName tests for
        // it and stops there.
        return CIMObjectPath();
    }
    KX_CATCH_TRACE_RETHROW(tag)
}

// Text form of the lookup above. It traces under that lookup's tag, so lines of both appear under
// one name.
std::string KxCimUtil::GetSystemObjPathString(KxCimConnection& conn, std::string systemName) {
    static const char* const tag = "SMIS::GetSystemObjPathByNameProp";
    try {
        return GetObjectPathString(GetSystemObjPathByNameProp(conn, systemName));
    }
    KX_CATCH_TRACE_RETURN(tag, std::string())
}

std::string KxCimUtil::GetVendorByName(KxCimConnection& conn, std::string systemName) {
    static const char* const tag = "SMIS::GetVendorByName";
    try {
        return KXProviderVendor::GetVendorPrefix(GetSystemObjPathByNameProp(conn, systemName));
    }
    KX_CATCH_TRACE_RETURN(tag, std::string())
}

std::string KxCimUtil::GetVendorNamespaceByName(KxCimConnection& conn, std::string systemName) {
    static const char* const tag = "SMIS::GetVendorNamespaceByName";
    try {
        // Costs a full system lookup per call, like the vendor query above. An unknown system
        // arrives here as an empty path, and the answer is what GetVendorNameSpace makes of that.
        return KXProviderVendor::GetVendorNameSpace(GetSystemObjPathByNameProp(conn, systemName));
    }
    KX_CATCH_TRACE_RETURN(tag, std::string())
}

CIMObjectPath KxCimUtil::GetSystemServiceObject(KxCimConnection& conn, CIMObjectPath& systemPath, String serviceClass) {
    static const char* const tag = "SMIS::GetSystemServiceObject";
    try {
        // Follows CIM_HostedService from the system to its services of the wanted class. The first
        // one answered is taken, also when there are more.
        Array<CIMObjectPath> services = conn.GetAssociatorNames(systemPath, "CIM_HostedService", serviceClass, "", "");
        return services.size() > 0 ? services[0] : CIMObjectPath();
    } catch (const CIMException& e) {
        // Not found becomes an empty path as well, so the caller sees the same answer as for a
        // system without such a service. Other CIM errors say nothing about the service and are
        // rethrown.
        if (e.getCode() == CIM_ERR_NOT_FOUND) {
            // The system's path fills the first placeholder, the service class the second.
            DEBUG_TRACE(tag, "%s instance for ServiceClass %s not found", GetObjectPathString(systemPath).c_str(),
                        serviceClass.c_str());
            return CIMObjectPath();
        }
        TraceCaughtCIMException(tag, KX_SOURCE_FILE, __LINE__, e);
        throw;
    } catch (const Exception& e) {
        TraceCaughtException(tag, KX_SOURCE_FILE, __LINE__, e);
        throw;
    } catch (...) {
        TraceCaughtUnknown(tag);
        throw;
    }
}

CIMObjectPath KxCimUtil::GetCtlrservicePath(KxCimConnection& conn, CIMObjectPath& systemPath) {
    static const char* const tag = "SMIS::GetCtlrservicePath";
    static const char* const serviceClass = "CIM_ControllerConfigurationService";
    try {
        CIMObjectPath service = GetSystemServiceObject(conn, systemPath, serviceClass);
        std::string text = GetObjectPathString(service);
        if (text.empty()) {
            DEBUG_TRACE(tag, "Did not find %s object for System %s", serviceClass,
                        GetObjectPathString(systemPath).c_str());
            return CIMObjectPath();
        }
        DEBUG_TRACE(tag, "  CtrlrSvc: %s", text.c_str());
        return service;
    }
    KX_CATCH_TRACE_RETHROW(tag)
}

// Looks for the collection by its ElementName alone, with no system to narrow the search. A
// missing collection gives an empty path and a trace line.
CIMObjectPath KxCimUtil::GetHardwareIdCollectionPath(KxCimConnection& conn, std::string name) {
    static const char* const tag = "SMIS::GetHardwareIdCollectionPath";
    try {
        CIMObjectPath collection = GetObjPathByPropName(conn, "CIM_SystemSpecificCollection", "ElementName", name);
        DEBUG_TRACE_NORMAL(tag, "GetHardwareIdCollectionPath (%s) (%s)", name.c_str(),
                           GetObjectPathString(collection).c_str());
        if (IsEmptyPath(collection)) DEBUG_TRACE(tag, " GetHardwareIdCollectionPath %s not found", name.c_str());
        return collection;
    }
    KX_CATCH_TRACE_RETHROW(tag)
}

std::string KxCimUtil::GetDGByName(KxCimConnection& conn, std::string systemName, std::string poolName) {
    static const char* const tag = "SMIS::GetDGByName";
    static const char* const poolClass = "CIM_StoragePool";
    if (poolName.empty()) return std::string();
    try {
        // The system is resolved first for all vendors, since its path tells the vendor. An
        // unknown system ends the lookup even where the pool search itself takes no system.
        CIMObjectPath system = GetSystemObjPathByNameProp(conn, systemName);
        std::string systemText = GetObjectPathString(system);
        if (systemText.empty()) {
            DEBUG_TRACE(tag, "SystemName <%s> not found", systemName.c_str());
            return std::string();
        }
        DEBUG_TRACE(tag, "systemPath <%s>", systemText.c_str());
        CIMObjectPath pool;
        switch (KXProviderVendor::GetVendorId(system)) {
            case VENDOR_3PAR:
            case VENDOR_FUJITSU:
            case VENDOR_IBMTSSVC:
                // These providers' pools are looked up in the whole namespace, whatever their system.
                pool = GetObjPathByPropName(conn, poolClass, "ElementName", poolName);
                break;
            default:
                // The search is narrowed by the caller's systemName, not by the name in the system
                // path found above.
                pool = GetObjPathByPropName(conn, systemName, poolClass, "ElementName", poolName, false);
                break;
        }
        return GetObjectPathString(pool);
    }
    KX_CATCH_TRACE_RETURN(tag, std::string())
}

std::string KxCimUtil::GetEternusTPPByName(KxCimConnection& conn, std::string poolName) {
    static const char* const tag = "SMIS::GetEternusTPPByName";
    if (poolName.empty()) return std::string();
    try {
        // Asks the thin provisioning pool class alone and takes no system, so a pool of another
        // class with this name is not found.
        return GetObjectPathString(GetObjPathByPropName(conn, "FUJITSU_ThinProvisioningPool", "ElementName", poolName));
    }
    KX_CATCH_TRACE_RETURN(tag, std::string())
}

// --- volume lookups ---

void KxCimUtil::ResetVolumeCacheForTest() {
    // Only the shared reference is dropped: a scan that already took the list keeps it alive
    // through its own pointer.
    KxCriticalSectionLock lock(&m_CimUtilLock);
    g_CachedVolumes.reset();
}

std::string KxCimUtil::GetVolObjPathByUUID(KxCimConnection& conn, String uuid, String systemName) {
    static const char* const tag = "SMIS::GetVolObjPathByUUID";
    // Kept outside the try block so that the handlers can release it before they rethrow or
    // return. Empty means that this call does not hold the lock.
    std::optional<KxCriticalSectionLock> lock;
    // Releases the query lock if this call holds it.
    auto release = [&] {
        if (!lock) return;
        lock.reset();
        DEBUG_TRACE_NORMAL(tag, "Released CimUtil lock");
    };
    try {
        CIMNamespaceName nameSpace(conn.m_Cimom.GetNameSpace());
        int tunable = 0;
        // Three modes: 0, the starting value, reads the volumes anew for this call; above 0 shares
        // one list between calls and may reread it once for a missing UUID; below 0 shares the
        // list but does not reread it for a missing UUID.
        KXPlatformInfo().getRegInt(kRegSection, "KX_SMIS_CACHE_VOLUME_INSTANCES", tunable);

        VolumeList list;
        bool fromCache = false;
        if (tunable == 0) {
            list = FetchVolumes(conn);
            DEBUG_TRACE_NORMAL(tag, "Class [%s] got %d instances", kVolumeClass, static_cast<int>(list->size()));
        } else {
            if (tunable > 0)
                DEBUG_TRACE_NORMAL(tag, "Found volume caching enabled, not going to fetch volumes if already cached");
            // Held across the fetch, so that calls arriving together wait for one enumeration
            // instead of each sending its own. An empty list counts as not cached and is fetched
            // again by the next call.
            lock.emplace(&m_CimUtilLock);
            DEBUG_TRACE_NORMAL(tag, "Acquired CimUtil lock");
            if (!g_CachedVolumes || g_CachedVolumes->size() == 0) {
                // If the fetch throws, the assignment does not take place: the cache stays null or
                // empty, and the next call tries again.
                g_CachedVolumes = FetchVolumes(conn);
                DEBUG_TRACE_NORMAL(tag, "Class [%s] got %d instances", kVolumeClass,
                                   static_cast<int>(g_CachedVolumes->size()));
            } else {
                if (tunable > 0) DEBUG_TRACE_NORMAL(tag, "Not fetching volumes as already cached");
                DEBUG_TRACE_NORMAL(tag, "Found Class [%s] %d instances in cache", kVolumeClass,
                                   static_cast<int>(g_CachedVolumes->size()));
                fromCache = true;
            }
            // Copying the pointer under the lock pins this version of the list; another call may
            // then replace the cache without touching what is scanned here.
            list = g_CachedVolumes;
            release();
        }

        // The scan runs on the call's own reference to the list, without the lock.
        bool refetched = false;
        for (Uint32 i = 0; i < list->size(); ++i) {
            const CIMInstance& entry = (*list)[i];
            std::string name;
            if (!FindPropertyExact(entry, "Name", name)) continue;
            // Letter case counts for the UUID here, whereas CheckInstanceExistence ignores it for
            // its uuid.
            if (name != uuid.str()) {
                // With 3 cached entries the miss is known at i = 2, where i + 1 == 3; the scan
                // then starts again at 0 on the new list.
                if (tunable > 0 && fromCache && !refetched && i + 1 == list->size()) {
                    // A volume made after the list was cached: refetch once and scan the new list.
                    lock.emplace(&m_CimUtilLock);
                    // Dropped before the fetch: should that throw, the cache is left null and the
                    // next call fetches instead of scanning the old list again.
                    g_CachedVolumes.reset();
                    g_CachedVolumes = FetchVolumes(conn);
                    // This may free the old list, and entry refers into it, so nothing may use
                    // entry between here and the continue.
                    list = g_CachedVolumes;
                    lock.reset();
                    // Limits the refetch to one per call; without it a UUID that no volume has
                    // could restart the scan without end.
                    refetched = true;
                    DEBUG_TRACE_NORMAL(tag,
                                       "Volume UUID not found in the list, refreshed cached volume instances and "
                                       "going to check in refreshed list");
                    i = static_cast<Uint32>(-1);  // the loop's ++i starts the new list at its first entry
                }
                continue;
            }
            if (!systemName.empty()) {
                const CIMObjectPath& entryPath = entry.getPath();
                std::string entrySystem = GetPropByObjPath(entryPath, "SystemName");
                // An IBM SVC volume names its I/O group "<cluster>:<n>": the cluster alone is compared.
                if (KXProviderVendor::GetVendorId(entryPath) == VENDOR_IBMTSSVC) {
                    // "cluster1:2" becomes "cluster1"; a name without ':' stays whole.
                    std::string::size_type colon = entrySystem.find(':');
                    if (colon != std::string::npos) entrySystem.erase(colon);
                }
                if (entrySystem != systemName.str()) {
                    DEBUG_TRACE_NORMAL(tag,
                                       "For the given UUID [%s], System name given [%s] but actual system name [%s]",
                                       uuid.c_str(), systemName.c_str(), entrySystem.c_str());
                    continue;
                }
            }
            CIMObjectPath found = entry.getPath();
            found.setNameSpace(nameSpace);
            if (refetched) DEBUG_TRACE_NORMAL(tag, "Found volume UUID [%s] in the refreshed cache list", uuid.c_str());
            return found.toString().str();
        }
        return std::string();
    } catch (const CIMException& e) {
        TraceCaughtCIMException(tag, KX_SOURCE_FILE, __LINE__, e);
        // A CIM error ends in the empty string, like a volume that was not found. The next handler
        // raises a lost answer instead.
        release();
    } catch (const Exception& e) {
        TraceCaughtException(tag, KX_SOURCE_FILE, __LINE__, e);
        release();
        // A lost answer is no "volume not found".
        if (KxIsLostAnswer(e)) throw;
    } catch (...) {
        TraceCaughtUnknown(tag);
        release();
    }
    return std::string();
}

// Answers 1 when the volume exists, 0 when it does not and -1 when that could not be decided; a
// caller must not take -1 for gone. volume is tried as an object path first and, if it is
// malformed, as the volume's Name on systemName. uuid matters in the first case only, where it
// tells a recreated volume under the old path from the wanted one.
int KxCimUtil::CheckInstanceExistence(KxCimConnection& conn, std::string& systemName, std::string& volume,
                                      std::string uuid) {
    static const char* const tag = "SMIS::CheckInstanceExistence";
    try {
        try {
            // Throws for a text that is no object path; the handler at the end of this block then
            // lets the search by Name run.
            CIMObjectPath path{String(volume)};
            AuthFailureWatch auth(conn);
            CIMInstance instance;
            try {
                instance = conn.GetInstance(path);
            } catch (const CIMException& e) {
                // For a decision the object is gone only when its class's instance names, read as
                // well, do not list it: a not-found answer may concern the namespace or the class.
                if (e.getCode() != CIM_ERR_NOT_FOUND || !conn.Deciding()) throw;
                TraceCaughtCIMException(tag, KX_SOURCE_FILE, __LINE__, e);
                if (ListsInstanceForRemoval(conn, path)) {
                    // Listed, yet not read: undecided, and the device should say why.
                    HoldFailure(tag, e);
                    return -1;
                }
                DEBUG_TRACE(tag, " Lun %s not found", volume.c_str());
                return 0;
            }
            // Has to come before the plain emptiness test below, which would answer 0 for the same
            // empty instance.
            if (IsEmptyInstance(instance) && auth.Failed()) {
                // A refused login says nothing about the volume: never report it gone.
                DEBUG_TRACE(tag, "Existence of %s undecided after an authentication failure", volume.c_str());
                return -1;
            }
            if (IsEmptyInstance(instance)) {
                DEBUG_TRACE(tag, " Lun %s not found", volume.c_str());
                return 0;
            }
            DEBUG_TRACE_NORMAL(tag, "Instance %s found", volume.c_str());
            if (uuid.empty()) return 1;
            DEBUG_TRACE_NORMAL(tag, "supplied uuid to verify is [%s]", uuid.c_str());
            std::string name;
            if (!FindPropertyExact(instance, "Name", name)) {
                DEBUG_TRACE(tag, "Name property not found for object path [%s]", volume.c_str());
                // Undecided: the device should say why.
                HoldFailure(tag, Exception(String("the Name of [" + volume + "] could not be read")));
                return -1;
            }
            if (String::equalNoCase(name, uuid)) return 1;
            DEBUG_TRACE(tag,
                        "Object path [%s] exists but its uuid [%s] did not match the supplied uuid [%s], it must be "
                        "recreated object with the same object path",
                        volume.c_str(), name.c_str(), uuid.c_str());
            return 0;
        } catch (const Exception& e) {
            // Any exception of the library's family (a provider's CIM error included) whose message
            // says "malformed" takes the text as the volume's Name; every other one goes to the
            // handlers below.
            if (e.getMessage().find("malformed") == PEG_NOT_FOUND) throw;
        }
        // The text is no object path: take it as the volume's Name.
        DEBUG_TRACE_NORMAL(tag, "Supplied source volume is not an object path, assuming UUID(Name)");
        // A new watch, since the first one ended with its block; this one covers the search by
        // Name.
        AuthFailureWatch auth(conn);
        CIMObjectPath found = GetObjPathByPropName(conn, systemName, kVolumeClass, "Name", volume, false);
        if (IsEmptyPath(found) && auth.Failed()) {
            DEBUG_TRACE(tag, "Existence of %s undecided after an authentication failure", volume.c_str());
            return -1;
        }
        if (IsEmptyPath(found)) {
            DEBUG_TRACE(tag, " Lun %s not found", volume.c_str());
            return 0;
        }
        DEBUG_TRACE_NORMAL(tag, "Instance %s found", volume.c_str());
        std::string foundSystem = GetPropByObjPath(found, "SystemName");
        // Containment is enough: a found "cluster1:0" is accepted for the systemName "cluster1",
        // and an empty systemName is accepted with any system.
        if (foundSystem.find(systemName) != std::string::npos) return 1;
        DEBUG_TRACE_NORMAL(tag, "Source volume's [%s] system name [%s] does not match with provided system name [%s ]",
                           volume.c_str(), foundSystem.c_str(), systemName.c_str());
        return 0;
    } catch (const CIMException& e) {
        TraceCaughtCIMException(tag, KX_SOURCE_FILE, __LINE__, e);
        // For a decision a failed read decides nothing, a not-found answer of an enumeration included.
        if (conn.Deciding()) {
            HoldFailure(tag, e);
            return -1;
        }
        // Outside a decision a not-found answer means gone, the one rethrown from the instance
        // read included; other CIM errors stay undecided.
        return e.getCode() == CIM_ERR_NOT_FOUND ? 0 : -1;
    } catch (const Exception& e) {
        TraceCaughtException(tag, KX_SOURCE_FILE, __LINE__, e);
        if (KxIsLostAnswer(e) || conn.Deciding()) {
            HoldFailure(tag, e);  // undecided, and the device should say why
            return -1;
        }
        // This exception is no CIMException and carries no status code, so the code's name is
        // looked for in its message.
        return e.getMessage().find("CIM_ERR_NOT_FOUND") != PEG_NOT_FOUND ? 0 : -1;
    } catch (...) {
        TraceCaughtUnknown(tag);
        return -1;
    }
}

std::string KxCimUtil::GetIBMSVCVolObjPathByUUID(KxCimConnection& conn, std::string uuid, std::string systemName) {
    static const char* const tag = "SMIS::GetIBMSVCVolObjPathByUUID";
    static const char* const conciseClass = "IBMTSSVC_ConciseVolume";
    static const char* const volumeClass = "IBMTSSVC_StorageVolume";
    try {
        // An empty UUID would take the first concise volume of the cluster.
        if (uuid.empty()) {
            DEBUG_TRACE_NORMAL(tag, "Empty UUID: no volume to look up");
            return std::string();
        }
        // The concise volume holds the UUID under UniqueID and supplies the keys from which the
        // volume's own path is built without enumerating the volumes.
        CIMObjectPath concise = GetObjPathByProp(conn, conciseClass, "UniqueID", uuid, std::string());
        if (IsEmptyPath(concise)) {
            DEBUG_TRACE_NORMAL(tag, "Class %s: UUID %s not found", conciseClass, uuid.c_str());
            return std::string();
        }
        DEBUG_TRACE_NORMAL(tag, "IBMTSSVC_ConciseVolume object path [%s]", GetObjectPathString(concise).c_str());
        std::string cluster = KeyExact(concise, "Cluster");
        std::string deviceId = KeyExact(concise, "DeviceID");
        // A Cluster key "svc1:3" is cut to "svc1", from which the SystemName "svc1:0" is built
        // below.
        std::string::size_type colon = cluster.find(':');
        if (colon != std::string::npos) cluster.erase(colon);
        // Without a device id the lookup by DeviceID would take the first volume of the cluster.
        if (deviceId.empty()) {
            DEBUG_TRACE_NORMAL(tag, "IBMTSSVC_ConciseVolume of UUID %s has no DeviceID", uuid.c_str());
            return std::string();
        }

        Array<CIMKeyBinding> keys;
        keys.append(CIMKeyBinding(CIMName("CreationClassName"), String(volumeClass), CIMKeyBinding::STRING));
        keys.append(CIMKeyBinding(CIMName("DeviceID"), String(deviceId), CIMKeyBinding::STRING));
        keys.append(
            CIMKeyBinding(CIMName("SystemCreationClassName"), String("IBMTSSVC_IOGroup"), CIMKeyBinding::STRING));
        // Assumes I/O group 0, so the built path is only a candidate until the instance read below
        // confirms it.
        keys.append(CIMKeyBinding(CIMName("SystemName"), String(cluster + ":0"), CIMKeyBinding::STRING));
        CIMNamespaceName nameSpace = concise.getNameSpace();
        if (nameSpace.isNull()) nameSpace = CIMNamespaceName(conn.m_Cimom.GetNameSpace());
        CIMObjectPath built(concise.getHost(), nameSpace, CIMName(volumeClass), keys);
        std::string builtText = GetObjectPathString(built);
        DEBUG_TRACE_NORMAL(tag, "IBMTSSVC_StorageVolume object path constructed using IBMTSSVC_ConciseVolume [%s]",
                           builtText.c_str());

        // An empty instance sends the lookup on to the slower search by DeviceID. An exception
        // raised by this read skips that search and goes to the handlers.
        CIMInstance instance = conn.GetInstance(built);
        if (!IsEmptyInstance(instance)) {
            DEBUG_TRACE_NORMAL(tag, "Instance [%s] found", builtText.c_str());
            return builtText;
        }
        DEBUG_TRACE_NORMAL(tag, "Instance [%s] not found, fetch all object paths and compare", builtText.c_str());
        // Narrowed by systemName as the caller gave it, not by the cluster name cut above.
        return GetObjectPathString(GetObjPathByProp(conn, kVolumeClass, "DeviceID", deviceId, systemName));
    } catch (const CIMException& e) {
        DEBUG_TRACE_NORMAL(tag, "%s: %d: Caught CIMException: %s: %s", KX_SOURCE_FILE, __LINE__,
                           cimStatusCodeToString(e.getCode()), e.getMessage().c_str());
    } catch (const Exception& e) {
        DEBUG_TRACE_NORMAL(tag, "%s: %d: Caught Exception: %s", KX_SOURCE_FILE, __LINE__, e.getMessage().c_str());
        if (KxIsLostAnswer(e)) throw;  // not "volume not found"
    } catch (...) {
        DEBUG_TRACE_NORMAL(tag, "%s", "Caught unknown Exception");
    }
    return std::string();
}

// Fills path and tells whether it names a volume. A text that parses as an object path is taken as
// it is, without a read, so true does not prove that the volume exists. Malformed text is searched
// on the system, by DeviceID for EMC and by Name for other vendors.
bool KxCimUtil::GetVolumeObjectPath(KxCimConnection& conn, const std::string& systemName, const std::string& volume,
                                    CIMObjectPath& path, unsigned int vendorId) {
    static const char* const tag = "KxCimUtil::GetVolumeObjectPath";
    if (volume.empty()) return false;
    const bool emc = vendorId == VENDOR_EMC;
    const char* const property = emc ? "DeviceID" : "Name";
    const char* const label = emc ? "DeviceNumber(DeviceID)" : "UUID(Name)";
    try {
        path.set(String(volume));
    } catch (const Exception& e) {
        // Other failures of the parse are rethrown, so that they are not mistaken for a plain id
        // and searched for.
        if (e.getMessage().find("malformed") == PEG_NOT_FOUND) throw;
        DEBUG_TRACE_NORMAL(tag, "Supplied volume is not a object path, assuming [%s]", label);
        path = GetObjPathByPropNamev2(conn, systemName, kVolumeClass, property, volume);
    }
    if (IsEmptyPath(path)) {
        DEBUG_TRACE(tag, " Volume %s [%s] not found", property, volume.c_str());
        return false;
    }
    DEBUG_TRACE_NORMAL(tag, " Volume CIMObjectPath [%s]", GetObjectPathString(path).c_str());
    return true;
}

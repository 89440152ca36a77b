// Volume provisioning actions: the parameters of a target volume shaped like a source volume (with
// the vendor extras, IBM SVC settings included), volume creation and volume deletion.
#include "include/SmisAction.h"

#include "include/KXProviderVendor.h"
#include "platform/KXPlatformInfo.h"
#include "platform/KXSO.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

using namespace Pegasus;

namespace {

// Most tunables read here live in this section. The private section below is consulted for one
// value, nIBMSVCSkipRealAllocPerc, in AddIBMSVCSpaceEfficientParams.
const char* const kRegSection = "Vellomarch";
const char* const kRegSectionPrivate = "~Vellomarch";

// A default-constructed path has a null class name, and that is how the lookups here report that
// nothing was found. Test a looked-up path with this before using it, because an empty path is not
// signalled in any other way.
bool HasClass(const CIMObjectPath& path) { return !path.getClassName().isNull(); }

// Index of a property that is there and carries a value; PEG_NOT_FOUND otherwise. A property sent as
// a null value gives nothing to work with, so it counts as missing.
Uint32 ValuedProperty(const CIMInstance& instance, const char* name) {
    // The returned index belongs to this instance alone. Property order can differ between
    // instances, so look it up again for each one instead of reusing it.
    Uint32 index = instance.findProperty(CIMName(name));
    if (index == PEG_NOT_FOUND) return PEG_NOT_FOUND;
    if (instance.getProperty(index).getValue().isNull()) return PEG_NOT_FOUND;
    return index;
}

// The leading decimal digits of a size text as an unsigned 64-bit number, saturating; 0 without one.
Uint64 ParseSize(const std::string& text) {
    // Parsing stops at the first character that is not a digit, so "12x4" gives 12, while " 12"
    // and "-5" give 0. The caller cannot tell a real zero from text without a number.
    Uint64 value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        unsigned digit = static_cast<unsigned>(c - '0');
        // The limit is tested before multiplying, because unsigned arithmetic would wrap silently.
        // With value 1844674407370955161, digit 5 passes and gives exactly UINT64_MAX, while digit
        // 6 lowers the limit to 1844674407370955160 and saturates.
        if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

// --- target-volume parameters ---

bool SmisAction::Get3PARStorageSettings(KxCimConnection& conn, CIMObjectPath& goal, const char* poolName, bool thin) {
    // The return value is inverted: true means the setting was not found, false means goal is
    // usable. The ID is matched as one text, so the space that ends each literal is part of the
    // key. A thin request for pool "cpg1" looks for "3PAR:ThinProvisionedVolumeSetting from
    // DynamicStoragePool cpg1".
    std::string instanceId = thin ? "3PAR:ThinProvisionedVolumeSetting from DynamicStoragePool "
                                  : "3PAR:FullyProvisionedVolumeSetting from DynamicStoragePool ";
    if (poolName != nullptr) instanceId += poolName;
    // The goal is overwritten even when nothing matches, so a caller that wants to keep an earlier
    // value must pass a scratch path, as CreateStorageVolParams does.
    goal = GetObjPathByProp(conn, "CIM_StorageSetting", "InstanceID", instanceId, std::string());
    if (!HasClass(goal)) {
        DEBUG_TRACE("SMIS::Get3PARStorageSettings", "Class %s: InstanceID %s not found", "CIM_StorageSetting",
                    instanceId.c_str());
        return true;
    }
    return false;
}

// Joins two classes to find the controller. A volume setting whose device ID occurs in sourceText
// names the preferred manager, and the processor system with that name supplies the path. It has
// no handlers of its own, so an exception from the reads goes to those of CreateStorageVolParams.
// Not finding a controller is no error: the result is then the text "null".
std::string SmisAction::LSIPreferredController(KxCimConnection& conn, const CIMObjectPath& sourcePath,
                                               const std::string& sourceText, unsigned int vendorId) {
    static const char* const tag = "SMIS::CreateStorageVolParams";
    (void)sourcePath;
    // The class prefix has four sources. The host configuration is read first, a registry value
    // replaces it, the vendor's own prefix is used if both left it empty, and "LSISSI" is the last
    // resort.
    std::string prefix;
    if (m_Logger != nullptr) {
        char value[1024] = {0};
        int len = static_cast<int>(sizeof value);
        m_Logger->getConfigString("SMCONFIG_NAME_SMIS_CIM_CLASSNAME_PREFIX", value, len);
        // The last byte is forced to zero so that a value filling the whole buffer still ends
        // inside it before it is copied to a string.
        value[sizeof value - 1] = '\0';
        prefix = value;
    }
    // The registry value replaces the host value whenever the key exists.
    KXPlatformInfo().getString(kRegSection, "LSI_OEM_CLASSNAME_PREFIX", prefix);
    if (!prefix.empty()) {
        DEBUG_TRACE_NORMAL(tag, "Classname prefix [%s]  read from regkey/ snap config", prefix.c_str());
    } else {
        prefix = KXProviderVendor::GetVendorPrefix(static_cast<KX_PROVIDER_VENDOR>(vendorId));
    }
    const std::string classPrefix = prefix.empty() ? std::string("LSISSI") : prefix;

    const std::string settingClass = classPrefix + "_StorageVolumeSetting";
    // Asking for just the two properties used below keeps the enumeration small. A further
    // property read in the loop must be added to this list as well.
    Array<CIMName> settingProps;
    settingProps.append(CIMName("PreferredManager"));
    settingProps.append(CIMName("StorageVolume_DeviceID"));
    Array<CIMInstance> settings = conn.GetInstances(String(settingClass), CIMPropertyList(settingProps));
    DEBUG_TRACE_NORMAL(tag, "Class [%s] got %d instances", settingClass.c_str(), static_cast<int>(settings.size()));

    // The text "null" stands for no manager. It also skips the processor enumeration below, which
    // would have nothing to match.
    std::string manager = "null";
    for (Uint32 i = 0; i < settings.size(); ++i) {
        if (ValuedProperty(settings[i], "StorageVolume_DeviceID") == PEG_NOT_FOUND) {
            DEBUG_TRACE(tag, " Can not get LSI StorageVolumeSetting of source volume %s", sourceText.c_str());
            break;
        }
        std::string deviceId = GetCIMProp(settings[i], "StorageVolume_DeviceID");
        // This is a substring test: the device ID may sit anywhere in the source text. The first
        // setting that matches ends the scan even if it has no PreferredManager, and later
        // settings are then not looked at.
        if (sourceText.find(deviceId) == std::string::npos) continue;
        if (ValuedProperty(settings[i], "PreferredManager") == PEG_NOT_FOUND) {
            DEBUG_TRACE(tag, " Can not get PreferredManager of source volume %s", sourceText.c_str());
        } else {
            manager = GetCIMProp(settings[i], "PreferredManager");
        }
        break;
    }

    std::string controller;
    if (manager != "null") {
        const std::string processorClass = classPrefix + "_StorageProcessorSystem";
        Array<CIMName> processorProps;
        processorProps.append(CIMName("Name"));
        processorProps.append(CIMName("ElementName"));
        Array<CIMInstance> processors = conn.GetInstances(String(processorClass), CIMPropertyList(processorProps));
        DEBUG_TRACE_NORMAL(tag, "Class [%s] got %d instances", processorClass.c_str(),
                           static_cast<int>(processors.size()));
        for (Uint32 i = 0; i < processors.size(); ++i) {
            if (ValuedProperty(processors[i], "Name") == PEG_NOT_FOUND) {
                DEBUG_TRACE(tag, " Can not get Name propery of %s", processorClass.c_str());
                break;
            }
            if (GetCIMProp(processors[i], "Name") == manager) {
                // The object path is kept rather than the name, because CreateStorageVolume parses
                // this text into a reference for the StorageProcessor parameter.
                controller = GetObjectPathString(processors[i].getPath());
                break;
            }
        }
    }
    if (!controller.empty()) {
        DEBUG_TRACE(tag, "The prefered controller path is [%s]", controller.c_str());
        return controller;
    }
    DEBUG_TRACE(tag, "%s",
                "Unable to derive prefered controller for the storage volume, storage volume may not visible on the "
                "host after mapping");
    // The placeholder still fills the controller's position in the parameter list, so the volume
    // can be created without a preferred controller.
    return "null";
}

// Turns a source volume into the positional argument list that CreateStorageVolume reads. The args
// are the system name, new volume name, pool name and an optional fourth value whose meaning
// depends on the vendor. Pass volParams empty: entries are appended, but IBMSVCTargetVolSettings
// addresses them by fixed index. Nothing is appended until the source, pool and size checks have
// passed.
int SmisAction::CreateStorageVolParams(KxCimConnection& conn, std::vector<std::string>& args,
                                       std::string sourceVolume, std::vector<std::string>& volParams) {
    static const char* const tag = "SMIS::CreateStorageVolParams";
    if (args.size() < 3) {
        DEBUG_TRACE(tag, "%s", "createvol: insufficient args specified\n");
        DEBUG_TRACE(tag, "%s", "need: SystemName NewVolName DGName\n");
        return SMIS_ERR_INSUFFICIENT_PARAMS;
    }
    try {
        const std::string& systemName = args[0];
        const std::string& poolName = args[2];
        CIMObjectPath source = ResolveVolumeArg(conn, tag, sourceVolume, &systemName);
        // Without a resolved source there is no vendor, pool or size to derive, so this check has
        // to come before everything below.
        if (!HasClass(source)) {
            DEBUG_TRACE(tag, " LUN UUID %s not found", sourceVolume.c_str());
            return SMIS_ERR_NOT_IN_REPOSITORY;
        }
        // The vendor is derived from the source volume's path, and it selects the pool lookup, the
        // properties read and the entries appended after the first five.
        const unsigned int vendor = KXProviderVendor::GetVendorId(source);
        const std::string sourceText = GetObjectPathString(source);
        DEBUG_TRACE_NORMAL(tag, "SrcVol: %s", sourceText.c_str());

        // Target pool: the source's own only for the exact text "null".
        const bool sourcePool = poolName == "null";
        CIMObjectPath pool;
        bool thinPool = false;
        if (sourcePool) {
            // Walks the allocation association from the source volume to its pool, so no pool name
            // is needed in this branch.
            pool = GetObjPathByAssnProp(conn, source, "CIM_StoragePool", "CIM_AllocatedFromStoragePool", "InstanceID",
                                        std::string());
            if (!HasClass(pool)) {
                DEBUG_TRACE(tag, "Pool %s: not found for Storage Volume %s", "CIM_StoragePool", sourceText.c_str());
                return SMIS_ERR_NOT_IN_REPOSITORY;
            }
            std::string friendly = GetCIMProp(conn, pool, "ElementName");
            DEBUG_TRACE_NORMAL(tag, "Source Volume Pool: [%s] FriendlyName [%s]\n", GetObjectPathString(pool).c_str(),
                               friendly.c_str());
            DEBUG_TRACE_NORMAL(tag, " No Device Group specified, Going to use Source Volume's DG [%s] as Target Pool \n",
                               friendly.c_str());
        } else {
            // For these two vendors the pool is looked up by its name alone. The general branch
            // below also passes the system name.
            if (vendor == VENDOR_3PAR || vendor == VENDOR_IBMTSSVC) {
                pool = GetObjPathByPropName(conn, "CIM_StoragePool", "ElementName", String(poolName));
            } else if (vendor == VENDOR_FUJITSU) {
                // The order of the two lookups matters. A name found by the first one marks the
                // pool as thin, and the device group lookup runs only when the first gives
                // nothing. The mark becomes the sixth parameter for a named pool.
                std::string poolText = GetEternusTPPByName(conn, poolName);
                if (!poolText.empty()) {
                    thinPool = true;
                } else {
                    poolText = GetDGByName(conn, systemName, poolName);
                }
                if (!poolText.empty()) pool = CIMObjectPath(String(poolText));
            } else {
                pool = GetObjPathByPropName(conn, systemName, "CIM_StoragePool", "ElementName", String(poolName), false);
            }
            // One test covers all three vendor branches, since a lookup without a result leaves
            // the path without a class.
            if (!HasClass(pool)) {
                DEBUG_TRACE(tag, "Class %s: name %s not found", "CIM_StoragePool", poolName.c_str());
                return SMIS_ERR_NOT_IN_REPOSITORY;
            }
            std::string friendly = GetCIMProp(conn, pool, "ElementName");
            DEBUG_TRACE_NORMAL(tag, "Target Pool: %s FriendlyName %s\n", GetObjectPathString(pool).c_str(),
                               friendly.c_str());
        }
        const std::string poolText = GetObjectPathString(pool);

        // Pool online check (IBM SVC), unless the registry turns it off.
        uint32_t disablePoolCheck = 0;
        // The value starts at 0, so the check stays on unless a nonzero number is read.
        KXPlatformInfo().getNumber(kRegSection, "nIBMSVCDisablePoolCheck", disablePoolCheck);
        if (disablePoolCheck != 0) {
            DEBUG_TRACE(tag, "%s", "Pool online check skipped due to registry override");
        } else if (vendor == VENDOR_IBMTSSVC) {
            std::string status = GetCIMProp(conn, pool, "NativeStatus");
            // Just these two status texts refuse the pool. Any other text, an empty one included,
            // lets the creation go on.
            if (status == "0" || status == "3") {
                DEBUG_TRACE(tag, "Source Volume Pool: [%s] is not online. Native Status is [%s].", poolText.c_str(),
                            status.c_str());
                return SMIS_ERR_INTERNAL;
            }
        }

        // The source's size and vendor properties.
        CIMInstance sourceInstance = conn.GetInstance(source);
        // Size cannot be derived without both BlockSize and NumberOfBlocks, so either one missing
        // or null ends the action. The optional vendor properties further down fall back to
        // defaults instead, except Purpose.
        Uint32 blockSizeIndex = ValuedProperty(sourceInstance, "BlockSize");
        if (blockSizeIndex == PEG_NOT_FOUND) {
            DEBUG_TRACE(tag, " Can not get BlockSize of source volume %s", sourceVolume.c_str());
            return SMIS_ERR_NOT_IN_REPOSITORY;
        }
        Uint32 blocksIndex = ValuedProperty(sourceInstance, "NumberOfBlocks");
        if (blocksIndex == PEG_NOT_FOUND) {
            DEBUG_TRACE(tag, " Can not get NumberOfBlocks source volume %s", sourceVolume.c_str());
            return SMIS_ERR_NOT_IN_REPOSITORY;
        }
        Uint64 blockSize = 0;
        Uint64 blocks = 0;
        // Pegasus throws a type mismatch if the provider's value is not a uint64. That exception
        // leaves through the handlers at the end of the method and is not taken as a zero size.
        sourceInstance.getProperty(blockSizeIndex).getValue().get(blockSize);
        sourceInstance.getProperty(blocksIndex).getValue().get(blocks);

        // Stays false when the property is missing, so the source is then treated as a generic
        // volume in the IBM SVC type choice.
        bool spaceEfficient = false;
        if (vendor == VENDOR_IBMTSSVC) {
            Uint32 index = ValuedProperty(sourceInstance, "IsSpaceEfficient");
            if (index == PEG_NOT_FOUND) {
                DEBUG_TRACE(tag, " Can not find IsSpaceEfficient property of source volume %s, going ahead with generic volume",
                            sourceVolume.c_str());
            } else {
                sourceInstance.getProperty(index).getValue().get(spaceEfficient);
            }
        }
        bool purposeThin = false;
        if (vendor == VENDOR_FUJITSU) {
            Uint32 index = ValuedProperty(sourceInstance, "Purpose");
            if (index == PEG_NOT_FOUND) {
                DEBUG_TRACE(tag, " Can not get property [Purpose] of source volume %s", sourceText.c_str());
                return SMIS_ERR_NOT_IN_REPOSITORY;
            }
            String purposeValue;
            sourceInstance.getProperty(index).getValue().get(purposeValue);
            std::string purpose = purposeValue.str();
            // Thin needs "+0x06" present and "+0x00" absent. A Purpose containing "+0x06" alone
            // gives true, while one containing both markers gives false. The result is used when
            // the target goes into the source's own pool; for a named pool the lookup above
            // decides.
            purposeThin = purpose.find("+0x00") == std::string::npos && purpose.find("+0x06") != std::string::npos;
        }

        // 3PAR thin flag and goal.
        bool thin = false;
        // Remains without a class unless a 3PAR setting is found, and is then written as "null" in
        // the fifth parameter.
        CIMObjectPath goal;
        if (vendor == VENDOR_3PAR) {
            std::string userDsp = "null";
            // Without a fourth argument nothing here is read from the source: the volume stays
            // non-thin and gets no goal.
            if (args.size() >= 4) {
                // "1" forces thin and "2" forces non-thin. Any other value copies the source's
                // ThinlyProvisioned flag, or leaves thin false if the source does not report one.
                if (args[3] == "1") {
                    thin = true;
                } else if (args[3] == "2") {
                    thin = false;
                } else {
                    Uint32 index = ValuedProperty(sourceInstance, "ThinlyProvisioned");
                    if (index == PEG_NOT_FOUND) {
                        DEBUG_TRACE(tag, " Can not get ThinlyProvisioned source volume %s", sourceVolume.c_str());
                    } else {
                        sourceInstance.getProperty(index).getValue().get(thin);
                    }
                }
                // The source's UserDSPName gates the goal lookup. If it is missing, no goal is
                // set, even when the target pool was given by name.
                Uint32 dspIndex = ValuedProperty(sourceInstance, "UserDSPName");
                if (dspIndex == PEG_NOT_FOUND) {
                    DEBUG_TRACE(tag, " Can not get UserDSPName for source volume %s", sourceVolume.c_str());
                } else {
                    String dspValue;
                    sourceInstance.getProperty(dspIndex).getValue().get(dspValue);
                    userDsp = dspValue.str();
                    // With the pool argument "null" there is no name to build the setting ID from,
                    // so the source's UserDSPName takes its place.
                    const std::string& settingPool = sourcePool ? userDsp : poolName;
                    CIMObjectPath found;
                    // The negation is needed because the helper returns false on success. The
                    // scratch path keeps a failed lookup from touching goal.
                    if (!Get3PARStorageSettings(conn, found, settingPool.c_str(), thin)) goal = found;
                }
            }
            DEBUG_TRACE(tag, "Going create ThinProvision [%s] UserDSP - [%s] Goal - [%s]", thin ? "Yes" : "No",
                        userDsp.c_str(), HasClass(goal) ? GetObjectPathString(goal).c_str() : "");
        }

        // A product that does not fit 64 bits is no size of a real volume: refuse it as unreadable.
        Uint64 size = 0;
        // The product is the size in bytes. For example, 512-byte blocks times 2097152 blocks
        // gives 1073741824. A wrapped product would otherwise ask the array for a much smaller
        // volume than the source.
        if (__builtin_mul_overflow(blockSize, blocks, &size)) {
            DEBUG_TRACE(tag, " Can not get NumberOfBlocks source volume %s", sourceVolume.c_str());
            return SMIS_ERR_NOT_IN_REPOSITORY;
        }
        const std::string sizeText = std::to_string(static_cast<unsigned long long>(size));
        DEBUG_TRACE_NORMAL(tag, " Going to create LUN [%s] of size [%s] Bytes in Disk Group [%s]", args[1].c_str(),
                           sizeText.c_str(), poolName.c_str());
        // The positions are a contract with CreateStorageVolume: 0 system name, 1 volume name, 2
        // pool path, 3 size in bytes, 4 goal path or "null". Inserting an entry here shifts all
        // the vendor entries that follow.
        volParams.push_back(systemName);
        volParams.push_back(args[1]);
        volParams.push_back(poolText);
        volParams.push_back(sizeText);
        volParams.push_back(HasClass(goal) ? GetObjectPathString(goal) : std::string("null"));

        // Index 5 means something different for each vendor group: a thin flag, a controller path
        // or a volume type. CreateStorageVolume therefore checks the vendor again before it
        // interprets the entry.
        switch (vendor) {
            case VENDOR_3PAR:
                // CreateStorageVolume compares this entry with "1" to choose the element type.
                volParams.push_back(thin ? "1" : "0");
                break;
            case VENDOR_FUJITSU:
                // For the source's own pool the source's Purpose tells whether the volume is thin.
                // For a named pool it is the lookup that found the pool.
                volParams.push_back((sourcePool ? purposeThin : thinPool) ? "1" : "0");
                break;
            case VENDOR_LSISSI:
            case VENDOR_DCIM:
            case VENDOR_NETAPP:
                volParams.push_back(LSIPreferredController(conn, source, sourceVolume, vendor));
                break;
            case VENDOR_IBMTSSVC:
                // A failure here can come after some entries were appended, so a caller must not
                // use volParams when the return value is not 0.
                if (IBMSVCTargetVolSettings(conn, args, source, spaceEfficient, volParams) != 0)
                    return SMIS_ERR_INTERNAL;
                break;
            default:
                break;
        }
        return 0;
    }
    KX_ACTION_CATCH(tag, KX_HANDLERS_FILE_LINE_UNKNOWN, "", SMIS_ERR_INTERNAL)
}

// --- IBM SVC target-volume settings ---

int SmisAction::IBMSVCTargetVolSettings(KxCimConnection& conn, std::vector<std::string>& args,
                                        const CIMObjectPath& sourcePath, bool spaceEfficient,
                                        std::vector<std::string>& volParams) {
    // Appends the volume type, the IO group and the preferred node, in that order. The caller must
    // have put the first five entries in volParams already. With a fourth argument present the new
    // entries land at 5, 6 and 7, the positions CreateStorageVolume reads. Returns 0 on success
    // and 1 when the volume should not be created with these settings.
    static const char* const tag = "SMIS::CreateStorageVolParams";
    static const char* const shortTag = "CreateStorageVolParams";
    static const char* const thinKey = "SMCONFIG_NAME_ENABLE_THIN_PROVISIONING";
    KXPlatformInfo registry;

    // Volume type.
    if (args.size() > 3) {
        // Starts at 0, which forces nothing: the source's own kind and the host's thin setting
        // then decide.
        uint32_t vdiskType = 0;
        registry.getNumber(kRegSection, "IBMSVC_VDISK_TYPE", vdiskType);
        int thinEnabled = 0;
        if (m_Logger != nullptr) m_Logger->getConfigNumber(thinKey, thinEnabled);
        DEBUG_TRACE_NORMAL(tag, "Array Config [%s : %d]", thinKey, thinEnabled);
        const std::string& copyType = args[3];
        // Registry value 1 keeps the requested type whatever the other inputs are, and 2 prevents
        // that. For other values the type is kept only when the source is not space-efficient and
        // thin provisioning is off on the host.
        bool passThrough = (!spaceEfficient || vdiskType == 1) && vdiskType != 2 && (thinEnabled == 0 || vdiskType == 1);
        if (passThrough) {
            volParams.push_back(copyType);
        } else if (copyType == "5") {
            volParams.push_back("6");
        } else if (copyType == "4" && spaceEfficient) {
            volParams.push_back("7");
        } else {
            volParams.push_back("4");
        }
    }

    // Source IO group and preferred node.
    std::map<std::string, std::string> props{{"GroupName", ""}, {"PreferredNode", ""}};
    // The map's keys name the properties to fetch, and their values are read below as the source's
    // group and node. Failing to read them ends the method even if an IO group is configured.
    if (!GetCIMPropList(conn, sourcePath, props)) {
        DEBUG_TRACE_NORMAL(shortTag, "Failed to fetch the properties for the source volume using path-[%s]",
                           GetObjectPathString(sourcePath).c_str());
        return 1;
    }

    // Configured IO group: the registry key when it exists, else the host value when not empty.
    std::string configuredGroup;
    bool configured = false;
    // Here the existence of the key counts, not its content. An existing but empty key still sets
    // configured, and then neither the host value nor the source's group is considered.
    if (registry.getString(kRegSection, "IBMSVC_IOGroup", configuredGroup) != 0) {
        configured = true;
        DEBUG_TRACE_NORMAL(tag, "IBMSVC_IOGroup registry key set to [%s]", configuredGroup.c_str());
    } else if (m_Logger != nullptr) {
        char value[64] = {0};
        int len = static_cast<int>(sizeof value);
        m_Logger->getConfigString("SMCONFIG_NAME_IBMSVC_IOGROUP", value, len);
        value[sizeof value - 1] = '\0';
        // The opposite rule from the registry: an empty host value counts as not configured, so
        // the source's IO group remains the choice.
        if (value[0] != '\0') {
            configured = true;
            configuredGroup = value;
            DEBUG_TRACE_NORMAL(tag, "Array Config [%s : %s]", "SMCONFIG_NAME_IBMSVC_IOGROUP", value);
        }
    }

    // A default-constructed property list is a null list, which in CIM asks for all properties.
    Array<CIMInstance> groups = conn.GetInstances("IBMTSSVC_IOGroup", CIMPropertyList());
    DEBUG_TRACE_NORMAL(tag, "IOGroup count [%d]", static_cast<int>(groups.size()));
    bool sourceGroup = false;
    std::string chosen;
    for (Uint32 i = 0; i < groups.size(); ++i) {
        if (ValuedProperty(groups[i], "ElementName") == PEG_NOT_FOUND) {
            DEBUG_TRACE(tag, "%s", "Cannot get Name of IOGroup");
            // A group without a name cannot be matched, but it does not stop the search through
            // the others.
            continue;
        }
        std::string name = GetCIMProp(groups[i], "ElementName");
        if (configured) {
            // A configured name that matches no group is not replaced by the source's group. The
            // loop ends with chosen empty, and "null" is appended.
            if (name != configuredGroup) continue;
            DEBUG_TRACE_NORMAL(tag, "IOGroup is set in registry/Snap Config. Using [%s]", configuredGroup.c_str());
        } else {
            if (name != props["GroupName"]) continue;
            // Set only when the group was picked because the source uses it. With a configured
            // group it stays false, even if that happens to be the source's group, and the
            // preferred node is then left to the array.
            sourceGroup = true;
            DEBUG_TRACE_NORMAL(tag, "Source IOGroup [%s] going to be used as target", name.c_str());
        }
        chosen = GetObjectPathString(groups[i].getPath());
        break;
    }
    if (!chosen.empty()) {
        volParams.push_back(chosen);
        DEBUG_TRACE(tag, "Selecting %s as IOGroup", chosen.c_str());
    } else {
        // The placeholder keeps the preferred node at its own index. CreateStorageVolume leaves
        // out the IOGroup parameter when it sees "null".
        volParams.push_back("null");
        DEBUG_TRACE(tag, "%s", "Selecting default IOGroup");
    }

    if (sourceGroup) {
        const std::string& sourceNode = props["PreferredNode"];
        DEBUG_TRACE(shortTag, "Setting source preferred node [%s] to target volume", sourceNode.c_str());
        std::string node;
        // Both tests must hold: a return of 1 and a path that is not empty. A node that cannot be
        // found is not an error, and the array then chooses one.
        if (GetPreferredNodeForIBMSVC(conn, sourceNode, node) == 1 && !node.empty()) {
            volParams.push_back(node);
        } else {
            DEBUG_TRACE(shortTag, "%s",
                        "Unable to fetch the preferred node path using source volume details. The storage array will "
                        "automatically set the preferred node for the target volume.");
            volParams.push_back("null");
        }
    } else {
        volParams.push_back("null");
        DEBUG_TRACE(shortTag, "%s", "The storage array will automatically set the preferred node for the target volume.");
    }

    // A fully allocated volume needs the "Standard" goal on firmware 7.7 and later.
    if (volParams.size() > 5 && volParams[5] == "5") {
        CIMObjectPath goal;
        // The goal is looked for first, and the firmware matters only if there is none. An array
        // that offers the goal gets it whatever its firmware is.
        if (CheckAndGetTargetGoal(conn, goal)) {
            std::string goalText = GetObjectPathString(goal);
            DEBUG_TRACE_NORMAL(tag, "Using [%s] as target volume setting goal.", goalText.c_str());
            // Replaces the goal entry the caller wrote before this method ran. This is why those
            // five entries must come first.
            volParams[4] = goalText;
            return 0;
        }
        std::string version;
        unsigned short build = 0;
        GetVersionStrings(conn, args[0].c_str(), version, build);
        // GetVersionStrings returns 0 on its normal path whether or not it found anything, so the
        // empty version text is the sign of failure. Without a version the need for the goal
        // cannot be judged, and the creation is refused.
        if (version.empty()) {
            DEBUG_TRACE_NORMAL(tag, "Unable to get the storage array-[%s] firmware details.", args[0].c_str());
            return 1;
        }
        std::vector<std::string> pieces = Tokenize(version, '.');
        if (pieces.size() < 2) {
            DEBUG_TRACE_NORMAL(tag, "Unable to split firmware string-[%s].", version.c_str());
            return 1;
        }
        // The parts are compared as numbers, because as text "7.10" would sort before "7.6". For
        // example, "7.6.1" gives 7 and 6 and goes on without a goal, while "7.7.0" and "8.1" are
        // refused here because the required goal was not found.
        unsigned short major = str2num<unsigned short>(pieces[0]);
        unsigned short minor = str2num<unsigned short>(pieces[1]);
        if (major > 7 || (major == 7 && minor > 6)) {
            DEBUG_TRACE_NORMAL(tag, "Unable to get the standard goal setting for array-[%s] firmware-[%s]",
                               args[0].c_str(), version.c_str());
            DEBUG_TRACE_NORMAL(tag, "%s",
                               "Firmware revision [7.7.0] and higher requires standard goal to be set in order to "
                               "create thick target volumes.");
            return 1;
        }
    }
    return 0;
}

// Finds the array's storage setting named "Standard". The goal is written only together with a
// true result, so the caller's path is unchanged otherwise.
bool SmisAction::CheckAndGetTargetGoal(KxCimConnection& conn, CIMObjectPath& goal) {
    static const char* const tag = "CheckAndGetTargetGoal";
    try {
        const std::string settingClass = KXProviderVendor::GetVendorPrefix(VENDOR_IBMTSSVC) + "_StorageVolumeSetting";
        // Names are enough: InstanceID is read from the path itself, with no further request per
        // setting.
        Array<CIMObjectPath> names = conn.GetInstanceNames(String(settingClass));
        const unsigned count = names.size();
        DEBUG_TRACE(tag, "Found [%u] storage goal%s defined for the array.", count, count >= 2 ? "s" : "");
        if (count == 0) return false;
        for (Uint32 i = 0; i < names.size(); ++i) {
            std::string instanceId = GetPropByObjPath(names[i], "InstanceID");
            // The last colon is used, so earlier parts of the ID may contain colons too. An ID
            // ending in ":Standard" or ":standard" matches, since the comparison ignores case. An
            // ID without a colon is passed over.
            size_t colon = instanceId.rfind(':');
            if (colon == std::string::npos) continue;
            if (String::equalNoCase(String(instanceId.substr(colon + 1)), String("Standard"))) {
                goal = names[i];
                return true;
            }
        }
        DEBUG_TRACE(tag, "Unable to find storage setting goal-[%s].", "Standard");
        return false;
    }
    KX_CATCH_TRACE_RETURN(tag, false)
}

// Reads version and build from the software identity whose InstanceID equals the system name
// exactly. The caller should initialise buildNumber, which is written only when an identity
// matches.
int SmisAction::GetVersionStrings(KxCimConnection& conn, const char* systemName, std::string& version,
                                  unsigned short& buildNumber) {
    static const char* const tag = "SMIS::GetVersionStrings";
    static const char* const identityClass = "CIM_SoftwareIdentity";
    // Cleared before anything can fail, so text left by an earlier use is not mistaken for this
    // array's version.
    version.clear();
    const std::string system = systemName != nullptr ? systemName : "";
    try {
        Array<CIMName> props;
        props.append(CIMName("VersionString"));
        props.append(CIMName("BuildNumber"));
        props.append(CIMName("InstanceID"));
        Array<CIMInstance> identities = conn.GetInstances(identityClass, CIMPropertyList(props));
        DEBUG_TRACE(tag, "Class [%s] got %d instances", identityClass, static_cast<int>(identities.size()));
        // Candidates carry over between matching identities: the last match wins.
        std::string versionCandidate;
        // If one match carries "8.1" with build 5 and the next has only build 9, the result is
        // "8.1" with build 9.
        Uint16 buildCandidate = 0;
        for (Uint32 i = 0; i < identities.size(); ++i) {
            const CIMInstance& identity = identities[i];
            if (ValuedProperty(identity, "InstanceID") == PEG_NOT_FOUND) continue;
            if (GetCIMProp(identity, "InstanceID") != system) continue;
            Uint32 index = ValuedProperty(identity, "VersionString");
            if (index != PEG_NOT_FOUND) {
                String value;
                identity.getProperty(index).getValue().get(value);
                versionCandidate = value.str();
            }
            index = ValuedProperty(identity, "BuildNumber");
            if (index != PEG_NOT_FOUND) identity.getProperty(index).getValue().get(buildCandidate);
            version = versionCandidate;
            buildNumber = buildCandidate;
        }
    }
    KX_CATCH_TRACE_RETURN(tag, 0)
    return 0;
}

// Translates the source's node ID into an object path, which is the form CreateStorageVolume needs
// for the PreferredNode parameter. Returns 1 when nodePath was set. If no node matches it returns
// 0 and leaves nodePath as it was.
int SmisAction::GetPreferredNodeForIBMSVC(KxCimConnection& conn, const std::string& nodeId, std::string& nodePath) {
    static const char* const tag = "GetPreferredNodeForIBMSVC";
    try {
        const std::string nodeClass = KXProviderVendor::GetVendorPrefix(VENDOR_IBMTSSVC) + "_Node";
        Array<CIMObjectPath> names = conn.GetInstanceNames(String(nodeClass));
        if (names.size() == 0) {
            DEBUG_TRACE(tag, "Empty list was returned for [%s] class.", nodeClass.c_str());
            return 0;
        }
        for (Uint32 i = 0; i < names.size(); ++i) {
            std::string name = GetPropByObjPath(names[i], "Name");
            // The split is at the first colon, and everything after it must equal the node ID. For
            // example, the name "sys1:3" matches node ID "3" but not "13".
            size_t colon = name.find(':');
            if (colon == std::string::npos) {
                DEBUG_TRACE(tag, "Invalid path-[%s]. Expected the path to contain '<SystemId>:<NodeId>'",
                            GetObjectPathString(names[i]).c_str());
                continue;
            }
            if (name.substr(colon + 1) == nodeId) {
                nodePath = GetObjectPathString(names[i]);
                return 1;
            }
        }
        return 0;
    }
    KX_CATCH_TRACE_RETURN(tag, 0)
}

// --- volume creation ---

int SmisAction::CreateStorageVolume(KxCimConnection& conn, std::vector<std::string>& args, std::string& newVolPath) {
    static const char* const tag = "SMIS::CreateStorageVolume";
    static const char* const method = "CreateOrModifyElementFromStoragePool";
    static const char* const serviceClass = "CIM_StorageConfigurationService";
    if (args.size() < 4) {
        DEBUG_TRACE(tag, "%s", "createvol: insufficient args specified\n");
        DEBUG_TRACE(tag, "%s", "need: SystemName NewVolName PoolID Size(Bytes) [SettingID or \"null\"]\n");
        return SMIS_ERR_INSUFFICIENT_PARAMS;
    }
    const CIMNamespaceName nameSpace(conn.m_Cimom.GetNameSpace());
    // These parses come before the handlers: a pool or goal text that is no path reaches the caller.
    const CIMObjectPath poolPath{String(args[2])};
    // Text that does not start with a digit becomes 0 and is sent to the provider like that, so
    // the caller has to supply a plain decimal byte count.
    const Uint64 size = ParseSize(args[3]);
    const bool haveGoal = !IsArgAbsent(args, 4);
    CIMObjectPath goalPath;
    if (haveGoal) goalPath = CIMObjectPath(String(args[4]));

    DEBUG_TRACE_NORMAL(tag, "%s: SystemName = %s", method, args[0].c_str());
    try {
        CIMObjectPath service;
        if (!ValidateSystemName(conn, args[0], serviceClass, service)) {
            DEBUG_TRACE(tag, "Class %s for system %s not found", serviceClass, args[0].c_str());
            return SMIS_ERR_NOT_IN_REPOSITORY;
        }
        DEBUG_TRACE_NORMAL(tag, "Service: %s", GetObjectPathString(service).c_str());
        // Here the vendor comes from the configuration service, as the new volume does not exist
        // yet.
        const unsigned int vendor = KXProviderVendor::GetVendorId(service);
        const bool lsiFamily = IsLsiFamilyVendor(vendor);

        Uint16 elementType = 2;
        // The vendor test is needed because this argument is a thin flag only for these two. For
        // IBM SVC the same position holds the volume type and for the LSI family a controller
        // path.
        if (args.size() > 5 && args[5] == "1" && (vendor == VENDOR_3PAR || vendor == VENDOR_FUJITSU)) elementType = 5;

        Array<CIMParamValue> in;
        // An empty name is sent as a null string, not as an empty one. Goal and TheElement below
        // likewise go out as typed nulls when there is nothing to pass.
        in.append(CIMParamValue("ElementName",
                                args[1].empty() ? MakeCimNullVal(CIMTYPE_STRING, false) : CIMValue(String(args[1]))));
        in.append(CIMParamValue("ElementType", CIMValue(elementType)));
        in.append(CIMParamValue("Goal", haveGoal ? CIMValue(goalPath) : MakeCimNullVal(CIMTYPE_REFERENCE, false)));
        in.append(CIMParamValue("Size", CIMValue(size)));
        in.append(CIMParamValue("InPool", CIMValue(poolPath)));
        // The method can create or modify. A null element makes this call a creation.
        in.append(CIMParamValue("TheElement", MakeCimNullVal(CIMTYPE_REFERENCE, false)));

        if (vendor == VENDOR_IBMTSSVC) {
            const std::string volType = ArgAt(args, 5);
            // Any other type, "5" among them, gets no space-efficient parameters and so asks for
            // an ordinary volume.
            if (args.size() > 5 && (volType == "4" || volType == "6" || volType == "7")) {
                AddIBMSVCSpaceEfficientParams(conn, volType, in);
            }
            // The parameter is left out for "null", because that text is a placeholder and cannot
            // be parsed as an object path. The preferred node is handled the same way.
            if (args.size() > 6 && args[6] != "null") {
                in.append(CIMParamValue("IOGroup", CIMValue(CIMObjectPath(String(args[6])))));
            }
            if (args.size() > 7 && args[7] != "null") {
                DEBUG_TRACE_NORMAL(tag, "Setting the preferred node parameter as [%s]", args[7].c_str());
                in.append(CIMParamValue("PreferredNode", CIMValue(CIMObjectPath(String(args[7])))));
            }
        }

        Array<CIMParamValue> out;
        Uint32 retVal = InvokeActionMethod(conn, nameSpace, service, method, in, out, tag, lsiFamily);
        // Anything but plain success or a started job is settled here, before the output
        // parameters are read for a new volume.
        if (retVal != 0 && retVal != static_cast<Uint32>(SMIS_RET_JOB_STARTED)) {
            return FinishActionMethod(conn, tag, method, retVal, out, vendor, 500, 15);
        }
        if (retVal == static_cast<Uint32>(SMIS_RET_JOB_STARTED)) DEBUG_TRACE_NORMAL(tag, "%s: Job started", method);
        // For a started job the handle is taken from the method's immediate output, before it is
        // known how the job ends.
        const CIMObjectPath newVolume = GetTargetElementHandle(out);
        newVolPath = GetObjectPathString(newVolume);
        PrintParamSet(out, false);
        if (retVal == static_cast<Uint32>(SMIS_RET_JOB_STARTED)) {
            const KxMethodOutcome& o = FollowMethodJob(conn, tag, 500, 15);
            // Nothing shows the volume made: the caller settles it (a look by its name).
            if (o.unread()) return SMIS_ERR_INTERNAL;
            // A job that was read but did not complete reports its own end code, which the caller
            // gets in place of the general internal error.
            if (!o.done()) return o.jobEnd;
        }
        // The creation's outcome is what the caller decides on, not the affinity call's below.
        const KxMethodOutcome creation = m_LastOutcome;

        // LSI family: give the new volume the source's preferred controller.
        int affinity = 0;
        // Off by default: without a positive registry value no affinity call is made.
        KXPlatformInfo().getRegInt(kRegSection, "LSI_ENABLE_PREFERED_CONTROLLER_PATH", affinity);
        if (lsiFamily && affinity > 0 && !IsArgAbsent(args, 5)) {
            static const char* const affinityMethod = "AssignStorageResourceAffinity";
            DEBUG_TRACE_NORMAL(tag, "Going to change the preferred owner of volume [%s]to controller [%s]",
                               newVolPath.c_str(), args[5].c_str());
            // The volume exists by now: a failed affinity call, refused or thrown, leaves it to the
            // caller with the warning below.
            bool refused = false;
            // The controller text is parsed inside this inner block as well, so a malformed path
            // leads to the warning and does not make the whole creation look failed.
            try {
                Array<CIMParamValue> affinityIn;
                affinityIn.append(CIMParamValue("ResourceType", CIMValue(Uint16(2))));
                affinityIn.append(CIMParamValue("StorageProcessor", CIMValue(CIMObjectPath(String(args[5])))));
                Array<CIMObjectPath> resources;
                resources.append(newVolume);
                affinityIn.append(CIMParamValue("StorageResources", CIMValue(resources)));
                Array<CIMParamValue> affinityOut;
                Uint32 affinityRet =
                    InvokeActionMethod(conn, nameSpace, service, affinityMethod, affinityIn, affinityOut, tag);
                // 0, 6 and a started job are taken as accepted. A job started by this call is not
                // followed, so its later failure would not show here.
                refused = affinityRet != 0 && affinityRet != 6 &&
                          affinityRet != static_cast<Uint32>(SMIS_RET_JOB_STARTED);
            } catch (const CIMException& e) {
                TraceCaughtCIMException(tag, KX_SOURCE_FILE, __LINE__, e);
                refused = true;
            } catch (const Exception& e) {
                TraceCaughtException(tag, KX_SOURCE_FILE, __LINE__, e);
                refused = true;
            } catch (...) {
                TraceCaughtUnknown(tag);
                refused = true;
            }
            if (refused) {
                DEBUG_TRACE(tag,
                            "Unable to set prefered controller path for the storage volume [%s], "
                            "\t\t\t\t\t\t\t\t\t  the storage volume may not visible on the host after mapping",
                            newVolPath.c_str());
                PrintParamSet(out, true);
            }
        }
        // Puts back the copy taken before the affinity call, so m_LastOutcome describes the
        // creation even if another method ran afterwards.
        m_LastOutcome = creation;
        return 0;
    }
    KX_ACTION_CATCH(tag, KX_HANDLERS_METHOD_FILE, method, SMIS_ERR_INTERNAL)
}

// Appends the thin-volume parameters to in and is called for types "4", "6" and "7" only. It reads
// the firmware version over the connection and has no handlers of its own, so an exception ends
// CreateStorageVolume before the volume is requested.
void SmisAction::AddIBMSVCSpaceEfficientParams(KxCimConnection& conn, const std::string& volType,
                                               Array<CIMParamValue>& in) {
    static const char* const tag = "SMIS::CreateStorageVolume";
    KXPlatformInfo registry;
    DEBUG_TRACE_NORMAL(tag, "%s", "Going to create Space-efficient vdisk");
    in.append(CIMParamValue("isSpaceEfficient", CIMValue(true)));
    in.append(CIMParamValue("Autoexpand", CIMValue(true)));

    Uint64 percent = 0;
    // Type "6" and the other types have separate registry keys and separate defaults, 20 and 0.
    // Values outside 1 to 100 are ignored: a registry value of 150 gives 20 for "6" and 0 for "4"
    // or "7".
    if (volType == "6") {
        uint32_t value = 0;
        registry.getNumber(kRegSection, "nIBMSVCFCRealAllocPerc", value);
        if (value >= 1 && value <= 100) {
            DEBUG_TRACE_NORMAL(tag, "Clone RealSizePercent [%d] read from registry nIBMSVCFCRealAllocPerc",
                               static_cast<int>(value));
            percent = value;
        } else {
            percent = 20;
        }
    } else {
        uint32_t value = 0;
        registry.getNumber(kRegSection, "nIBMSVCSEFCRealAllocPerc", value);
        if (value >= 1 && value <= 100) {
            DEBUG_TRACE_NORMAL(tag, "snapshot RealSizePercent [%d] read from registry nIBMSVCSEFCRealAllocPerc",
                               static_cast<int>(value));
            percent = value;
        }
    }
    DEBUG_TRACE_NORMAL(tag, "RealSizePercent [%d]", static_cast<int>(percent));

    // -1 means the key is not set, and the firmware then decides. 0 always sends RealSizePercent,
    // and any other value always leaves it out.
    int skip = -1;
    registry.getRegInt(kRegSectionPrivate, "nIBMSVCSkipRealAllocPerc", skip);
    // This start value does not contain "7.6.", so the percentage is still sent when no version
    // can be read.
    std::string version = "0.0";
    Array<CIMName> versionProps;
    versionProps.append(CIMName("VersionString"));
    Array<CIMInstance> identities =
        conn.GetInstances("IBMTSSVC_ClusterSoftwareIdentity", CIMPropertyList(versionProps));
    DEBUG_TRACE_NORMAL(tag, "IBMTSSVC_ClusterSoftwareIdentity got  [%d] instances", static_cast<int>(identities.size()));
    // Only the first identity is examined.
    if (identities.size() > 0) {
        Uint32 index = ValuedProperty(identities[0], "VersionString");
        if (index != PEG_NOT_FOUND) {
            String value;
            identities[0].getProperty(index).getValue().get(value);
            std::string detected = value.str();
            DEBUG_TRACE_NORMAL(tag, "Detected version string [%s] from IBMTSSVC_ClusterSoftwareIdentity",
                               detected.c_str());
            version = detected.substr(0, 4);
        }
    }
    if ((skip == -1 && version.find("7.6.") == std::string::npos) || skip == 0) {
        in.append(CIMParamValue("RealSizePercent", CIMValue(percent)));
    } else {
        DEBUG_TRACE_NORMAL(tag, "%s",
                           "Skipping RealSizePercent as registry key nIBMSVCSkipRealAllocPerc has been set or firmware "
                           "vesrion 7.6.x");
    }

    int mapGrainKey = 0;
    int volumeGrainKey = 0;
    registry.getRegInt(kRegSection, "IBMSVC_MAP_GRAIN_SIZE", mapGrainKey);
    registry.getRegInt(kRegSection, "IBMSVC_THIN_VOLUME_GRAIN_SIZE", volumeGrainKey);
    int mapGrain = 256;
    int volumeGrain = 256;
    if (mapGrainKey > 0) {
        DEBUG_TRACE(tag, "Registry Key [IBMSVC_MAP_GRAIN_SIZE], value = [%d].", mapGrainKey);
        if (mapGrainKey == 64 || mapGrainKey == 256) {
            // The volume grain follows the map grain here, and a valid volume key below can still
            // override it. With a map key of 64 and no volume key, Grainsize is sent as 64.
            mapGrain = volumeGrain = mapGrainKey;
        } else {
            DEBUG_TRACE(tag, "Invalid Map Grain Size [%d] provided. Setting the default value 256", mapGrainKey);
        }
    }
    if (volumeGrainKey > 0) {
        DEBUG_TRACE(tag, "Registry Key [IBMSVC_THIN_VOLUME_GRAIN_SIZE], value = [%d].", volumeGrainKey);
        // The volume grain accepts 32 and 128 in addition to the two map grain sizes. The map
        // grain is not changed by this key.
        if (volumeGrainKey == 32 || volumeGrainKey == 64 || volumeGrainKey == 128 || volumeGrainKey == 256) {
            volumeGrain = volumeGrainKey;
        } else {
            // The volume grain then stays what the map grain set (256 unless the map grain is 64).
            DEBUG_TRACE(tag, "Invalid Volume Grain Size [%d] provided. Setting the default value 256", volumeGrainKey);
        }
    }
    // With neither key set, Grainsize is left out and the array uses its own default. A positive
    // key sends the parameter even if its value was rejected: a map key of 128 alone results in
    // 256.
    if (mapGrainKey > 0 || volumeGrainKey > 0) {
        // This only traces a recommendation and adjusts nothing. A map grain of 64 with a volume
        // grain of 256 is still sent as 256.
        if (mapGrainKey > 0 && volumeGrainKey > 0 && volumeGrain > mapGrain) {
            DEBUG_TRACE_NORMAL(tag, "%s",
                               "IBM Recommends to use same volume grain size as the map grain size for best performance.");
        }
        DEBUG_TRACE_NORMAL(tag, "Setting the Thin-Volume Grainsize = [%d]", volumeGrain);
        in.append(CIMParamValue("Grainsize", CIMValue(static_cast<Uint32>(volumeGrain))));
    }
}

// --- volume deletion ---

int SmisAction::DeleteVol(KxCimConnection& conn, std::vector<std::string>& args) {
    static const char* const tag = "SMIS::DeleteVol";
    static const char* const method = "ReturnToStoragePool";
    static const char* const serviceClass = "CIM_StorageConfigurationService";
    if (args.size() < 2) {
        DEBUG_TRACE(tag, "%s", "delvol: Insufficient params specified");
        DEBUG_TRACE(tag, "%s", "    need: SystemName VolumeID");
        return SMIS_ERR_INSUFFICIENT_PARAMS;
    }
    try {
        const CIMNamespaceName nameSpace(conn.m_Cimom.GetNameSpace());
        CIMObjectPath service;
        if (!ValidateSystemName(conn, args[0], serviceClass, service)) {
            DEBUG_TRACE(tag, "Class %s for system %s not found", serviceClass, args[0].c_str());
            return SMIS_ERR_NOT_IN_REPOSITORY;
        }
        DEBUG_TRACE_NORMAL(tag, "Service: %s", GetObjectPathString(service).c_str());
        const unsigned int vendor = KXProviderVendor::GetVendorId(service);

        // Both results are declared outside the block so that they outlive the deciding scope,
        // which ends before the removal itself is invoked.
        CIMObjectPath volume;
        Array<CIMObjectPath> views;
        {
            // These reads decide a removal: one that fails is no "not found" and no "mapped to no host".
            KxDecidingReads deciding(conn);
            volume = KxLookup(conn, [&] { return ResolveVolumeArg(conn, tag, args[1], nullptr); });
            // This check has to come before the mapping read, since an unresolved volume has no
            // mappings to list and must not pass as unmapped.
            if (!HasClass(volume)) {
                DEBUG_TRACE(tag, "Class %s: Lun UUID %s not found", "CIM_StorageVolume", args[1].c_str());
                return SMIS_ERR_VOLUME_NOT_FOUND;
            }
            views = GetVolCtlrPaths(conn, volume);
        }
        // A single mapping is enough to refuse. Nothing is unmapped here, so the caller has to
        // remove the mappings and call again.
        if (views.size() > 0) {
            DEBUG_TRACE(tag, "Can not delete, Volume found %d Host mappings", static_cast<int>(views.size()));
            return SMIS_ERR_HOST_MAPPINGS_FOUND;
        }
        DEBUG_TRACE_NORMAL(tag, "Volume %s, Deleting ....", GetObjectPathString(volume).c_str());

        Array<CIMParamValue> in;
        in.append(CIMParamValue("TheElement", CIMValue(volume)));
        Array<CIMParamValue> out;
        Uint32 retVal = InvokeActionMethod(conn, nameSpace, service, method, in, out, tag);
        // The job is watched by a job object of its own, without the host logger.
        KxSmisJob watcher;
        return FinishActionMethod(conn, tag, method, retVal, out, vendor, 60, 10, &watcher);
    }
    KX_ACTION_CATCH(tag, KX_HANDLERS_METHOD_FILE, method, SMIS_ERR_INTERNAL)
}

// The E-Series query class: controller paths, the PiT behind a PiT view, and PiT existence.
#include "include/LSICimUtil.h"

#include "include/KXProviderVendor.h"
#include "platform/KXPlatformInfo.h"
#include "platform/KXSO.h"

#include <cstring>

using namespace Pegasus;

namespace {

// A default-constructed CIMObjectPath has a null class name, and the lookups below are tested for
// that to tell "nothing found" from a real path.
bool HasClass(const CIMObjectPath& path) { return !path.getClassName().isNull(); }

// The E-Series class prefix: the class name up to its first "_" (all of it without one).
std::string Prefix(const CIMObjectPath& path) {
    // For example, a class named ABC_PiTView gives "ABC". Without an underscore find answers npos,
    // and substr then takes the whole name.
    const std::string name = path.getClassName().getString().str();
    return name.substr(0, name.find('_'));
}

// The text of a property of an instance, and whether the instance has it.
bool InstanceProp(const CIMInstance& inst, const char* name, std::string& value) {
    // False leaves value untouched, while a property that is present but null answers true with an
    // empty text. Callers rely on the difference: only false means the property is missing from
    // the instance.
    const Uint32 i = inst.findProperty(CIMName(name));
    if (i == PEG_NOT_FOUND) return false;
    const CIMValue& v = inst.getProperty(i).getValue();
    value = v.isNull() ? std::string() : v.toString().str();
    return true;
}

}  // namespace

// The answer is inverted: false means the controller was read, true means it was not. The volume
// may be given as an object path or as a Name. controller is assigned only just before the false
// answer, so after a true one it still holds what the caller passed in. The system name takes no
// part in the search.
bool LSICimUtil::GetLSICurrentControllerPath(KxCimConnection& conn, std::string /*systemName*/, std::string volume,
                                             std::string& controller) {
    static const char* const tag = "LSICimUtil::GetLSICurrentControllerPath";
    try {
        CIMObjectPath path;
        bool byName = false;
        try {
            // The constructor raises on text that is not an object path. That is the expected sign
            // of a volume Name, so it is caught here and does not reach the outer handler, which
            // would answer failure.
            path = CIMObjectPath(String(volume));
        } catch (const MalformedObjectNameException&) {
            byName = true;
        }
        if (byName) path = GetObjPathByPropName(conn, "CIM_StorageVolume", "Name", String(volume));
        if (!HasClass(path)) {
            DEBUG_TRACE(tag, " LUN UUID %s not found", volume.c_str());
            return true;
        }
        controller = GetCIMProp(conn, path, "CurrentManager");
        DEBUG_TRACE_NORMAL(tag, "CurrentManager [%s] for Volume [%s]", controller.c_str(),
                           GetObjectPathString(path).c_str());
        return false;
    }
    KX_CATCH_TRACE_RETURN(tag, true)
}

// Answers false when the controller was found and true otherwise. It works in two lookups: the
// volume's setting names the preferred manager, then a processor system with exactly that Name
// confirms it. controller must come in empty: it is not cleared here, and the final test takes any
// text in it for a found controller.
bool LSICimUtil::GetLSIPreferredControllerPath(KxCimConnection& conn, std::string /*systemName*/,
                                               std::string sourcePath, std::string& controller) {
    static const char* const tag = "LSICimUtil::GetLSIPreferredControllerPath";
    static const char* const kPrefixKey = "SMCONFIG_NAME_SMIS_CIM_CLASSNAME_PREFIX";
    // Parsed before the try block, so a malformed path raises to the caller instead of answering
    // true.
    const CIMObjectPath source{String(sourcePath)};
    const KX_PROVIDER_VENDOR vendor = KXProviderVendor::GetVendorId(source);
    if (vendor != VENDOR_LSISSI && vendor != VENDOR_DCIM && vendor != VENDOR_NETAPP) return true;
    try {
        // Without a host object the configured prefix reads as empty and nothing is logged.
        std::string prefix;
        if (m_Logger != nullptr) {
            char buf[1024] = {0};
            // The length passed is 1023 of the 1024 bytes, which keeps the last byte free for the
            // terminator written after the call.
            int len = static_cast<int>(sizeof buf - 1);
            m_Logger->getConfigString(kPrefixKey, buf, len);
            buf[sizeof buf - 1] = '\0';
            prefix = buf;
            // Sized for the longest prefix: 1023 characters plus the 39 of the key and 17 of fixed
            // text make 1079, which fits with its terminator.
            char line[1200];
            snprintf(line, sizeof line, " Array Config [%s:%s]", kPrefixKey, prefix.c_str());
            m_Logger->logMessage(0, line);
        }
        std::string regPrefix;
        // The platform setting wins over the host's configured prefix. When it is reported as
        // present its text replaces the other even if empty, and the vendor's own prefix is then
        // used.
        if (KXPlatformInfo().getString("Vellomarch", "LSI_OEM_CLASSNAME_PREFIX", regPrefix)) prefix = regPrefix;
        if (!prefix.empty()) {
            DEBUG_TRACE_NORMAL(tag, "Classname prefix [%s]  read from regkey/Snap configuration parameter",
                               prefix.c_str());
        } else {
            prefix = KXProviderVendor::GetVendorPrefix(vendor);
        }

        CIMPropertyList settingProps;
        settingProps.append(CIMName("PreferredManager"));
        settingProps.append(CIMName("StorageVolume_DeviceID"));
        const std::string settingClass = prefix + "_StorageVolumeSetting";
        const Array<CIMInstance> settings = conn.GetInstances(String(settingClass), settingProps);
        DEBUG_TRACE_NORMAL(tag, "Class [%s] got %d instances", settingClass.c_str(), static_cast<int>(settings.size()));
        // The text "null" marks that no preferred manager is known yet, and the processor systems
        // are read only once it has been replaced.
        std::string preferred = "null";
        for (Uint32 i = 0; i < settings.size(); ++i) {
            std::string deviceId;
            // A setting without this property ends the whole scan, whereas one for another volume
            // is merely skipped.
            if (!InstanceProp(settings[i], "StorageVolume_DeviceID", deviceId)) {
                DEBUG_TRACE(tag, " Can not get LSI StorageVolumeSetting of source volume %s", sourcePath.c_str());
                break;
            }
            // The setting carries only the volume's id, so it is matched by finding that id inside
            // the source's object-path text. The first match decides, with or without a
            // PreferredManager.
            if (sourcePath.find(deviceId) == std::string::npos) continue;
            std::string manager;
            if (InstanceProp(settings[i], "PreferredManager", manager)) {
                preferred = manager;
            } else {
                DEBUG_TRACE(tag, " Can not get PreferredManager of source volume %s", sourcePath.c_str());
            }
            break;
        }
        if (preferred != "null") {
            CIMPropertyList cpuProps;
            cpuProps.append(CIMName("Name"));
            cpuProps.append(CIMName("ElementName"));
            const std::string cpuClass = prefix + "_StorageProcessorSystem";
            const Array<CIMInstance> cpus = conn.GetInstances(String(cpuClass), cpuProps);
            DEBUG_TRACE_NORMAL(tag, "Class [%s] got %d instances", cpuClass.c_str(), static_cast<int>(cpus.size()));
            for (Uint32 i = 0; i < cpus.size(); ++i) {
                std::string name;
                if (!InstanceProp(cpus[i], "Name", name)) {
                    DEBUG_TRACE(tag, " Can not get Name propery of %s", cpuClass.c_str());
                    break;
                }
                // The name must match as a whole. This is the only place that sets controller, so
                // a preferred manager that no processor system bears ends as not found.
                if (name == preferred) {
                    controller = name;
                    break;
                }
            }
        }
        if (!controller.empty()) {
            DEBUG_TRACE(tag, "The prefered controller path is [%s]", controller.c_str());
            return false;
        }
        DEBUG_TRACE(tag, "%s",
                    "Unable to derive prefered controller for the storage volume, storage volume may not visible on "
                    "the host after mapping");
        return true;
    }
    KX_CATCH_TRACE_RETURN(tag, true)
}

// Walks from the view to its PiT and on to the PiT's source volume, and answers false only if each
// step gives exactly one object and the volume's Name is sourceName. True means failure, and the
// two out-parameters are then left as they were.
bool LSICimUtil::GetPiTElmtNameFromTarget(KxCimConnection& conn, std::string sourceName, std::string viewPath,
                                          std::string& pitName, std::string& pitPath) {
    static const char* const tag = "LSICimUtil::GetPiTElmtNameFromTarget";
    try {
        const CIMObjectPath view{String(viewPath)};
        // The prefix is taken from the view itself, so the association and result classes belong
        // to the same provider: a view of class ABC_PiTView is followed through ABC_ViewBasedOnPiT
        // to ABC_PiT.
        const std::string prefix = Prefix(view);
        const Array<CIMObjectPath> pits =
            conn.GetAssociatorNames(view, String(prefix + "_ViewBasedOnPiT"), String(prefix + "_PiT"), "", "");
        if (pits.size() == 0) {
            DEBUG_TRACE(tag, "%s", "The target PiTView is not associated to any PiT");
            return true;
        }
        // With several PiTs the view's origin is ambiguous, so none is picked. The same holds for
        // the source volumes below.
        if (pits.size() > 1) {
            DEBUG_TRACE(tag, "%s", "The target PiTView is associated to more than one PiT");
            return true;
        }
        const CIMObjectPath pit = pits[0];
        const std::string pitText = GetObjectPathString(pit);
        const Array<CIMObjectPath> sources =
            conn.GetAssociatorNames(pit, "CIM_SettingsDefineState", "CIM_StorageVolume", "", "");
        if (sources.size() == 0) {
            DEBUG_TRACE(tag, "The pit[%s] is not associated to any SourceElement", pitText.c_str());
            return true;
        }
        if (sources.size() > 1) {
            DEBUG_TRACE(tag, "The  pit[%s] is associated to more than one SourceElement", pitText.c_str());
            return true;
        }
        // This check keeps a PiT of another volume from being reported as the caller's; the
        // comparison is exact, including case.
        if (GetCIMProp(conn, sources[0], "Name") != sourceName) {
            DEBUG_TRACE(tag, "The  pit[%s] is not associated to SourceElement [%s]", pitText.c_str(),
                        sourceName.c_str());
            return true;
        }
        // This last read comes before either output is assigned, so if it raises, name and path
        // both stay unchanged.
        pitName = GetCIMProp(conn, pit, "ElementName");
        pitPath = pitText;
        return false;
    }
    KX_CATCH_TRACE_RETURN(tag, true)
}

// Answers 1 for present, 0 for gone and -1 for unknown, so a caller must not read "not 1" as gone.
// systemName and pitClass are used only when pitText is a friendly name; a path with keys is
// looked up directly.
int LSICimUtil::CheckPiTExistence(KxCimConnection& conn, std::string systemName, std::string pitText,
                                  std::string pitClass) {
    static const char* const tag = "SMIS::CheckPiTExistence";
    try {
        // Only a text that parses as a path with keys names an instance: a PiT name may well be a
        // legal class name ("PIT1").
        bool byName = false;
        CIMObjectPath asPath;
        // The parse must come first, since the keys are looked at only if it succeeded. "PIT1" may
        // parse as a bare class name, but it has no keys and is therefore searched by name.
        byName = !KxParseObjectPath(pitText, asPath) || asPath.getKeyBindings().size() == 0;
        // Gone only when a read that succeeded shows the PiT absent: every other failure of a read
        // raises and answers -1 (exists or status unknown).
        if (!byName) {
            try {
                const CIMInstance inst = conn.GetInstanceForRemoval(asPath);
                // An instance without a class name does not count as found; it goes on to the
                // listing check, as a not-found error does.
                if (!inst.getClassName().isNull()) {
                    DEBUG_TRACE_NORMAL(tag, "PiT/CGPiT instance %s found", pitText.c_str());
                    return 1;
                }
            } catch (const CIMException& e) {
                // Only "not found" goes on to the second check. Other CIM errors are rethrown to
                // the outer handler, because answering 0 for them would report a PiT as gone that
                // may still exist.
                if (e.getCode() != CIM_ERR_NOT_FOUND) throw;
            }
            // The provider's answer that it has no such instance is taken for gone once the class's
            // instance names, read for a removal, do not list the path either.
            if (ListsInstanceForRemoval(conn, asPath)) {
                DEBUG_TRACE_NORMAL(tag, "PiT/CGPiT instance %s found", pitText.c_str());
                return 1;
            }
            DEBUG_TRACE(tag, " PiT/CGPiT %s not found", pitText.c_str());
            return 0;
        }
        DEBUG_TRACE_NORMAL(tag, "%s", "Supplied PiT/CGPiT is not an object path, assuming Friendly Name");
        // The name must match an ElementName as a whole: PIT1 is not present because PIT10 is. The
        // class is read for a removal: not found, an authentication failure, a lost answer and retries
        // run out raise rather than answer an empty class.
        const CIMObjectPath found =
            GetObjPathByPropNameForRemoval(conn, systemName, String(pitClass), "ElementName", String(pitText), true);
        if (HasClass(found)) {
            DEBUG_TRACE_NORMAL(tag, "PiT/CGPiT Instance %s found", pitText.c_str());
            return 1;
        }
        DEBUG_TRACE(tag, " PiT/CGPiT %s not found", pitText.c_str());
        return 0;
    }
    // Failures from either branch end here as -1, which keeps a failed read distinct from the 0 of
    // a confirmed absence.
    KX_CATCH_TRACE_RETURN(tag, -1)
}

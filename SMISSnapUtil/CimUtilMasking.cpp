// Masking-view discovery: which protocol controllers (masking views) expose given volumes, and which
// of them serve given host initiator ports, in each vendor's dialect.
#include "include/KXProviderVendor.h"
#include "include/KxCimUtil.h"

#include "platform/KXPlatformInfo.h"

#include <cctype>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

using Pegasus::Array;
using Pegasus::CIMInstance;
using Pegasus::CIMObjectPath;
using Pegasus::CIMValue;
using Pegasus::String;

namespace {

// Finds the masking views that expose given volumes and, when initiator ports are given, keeps
// those that serve the ports. Entry points turn volume texts into paths and branch by the system's
// vendor. A vendor's step usually walks from the ports' hardware ids to views and intersects these
// with the volumes' views by DeviceID; HP EVA compares the identifiers stored in the views
// instead. Other code reads the array hosts a volume is mapped to and tells this host's mapping
// from others'. The IBM SVC hardware-id list is shared between calls and used under the class's
// lock.
const char* const kSection = "Vellomarch";
const char* const kViewAssoc = "CIM_ProtocolControllerForUnit";
const char* const kViewClass = "CIM_SCSIProtocolController";
const char* const kHwIdClass = "CIM_StorageHardwareID";
const char* const kPrivilegeClass = "CIM_AuthorizedPrivilege";
const char* const kCollectionClass = "CIM_SystemSpecificCollection";
// Cluster id of the Default Group: it stands for no cluster host group.
const char* const kDefaultGroupId = "0000000000000000000000000000000000000000";

// An empty path gives an empty text, which WalkPorts uses as its not-found test.
std::string Text(const CIMObjectPath& path) { return path.toString().str(); }

// An empty part is found in any text, so a test with an empty name or id succeeds.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool IsEmptyPath(const CIMObjectPath& path) { return path.getClassName().getString().empty(); }

// Index of the property named exactly `name` (property names are case-sensitive here), or
// PEG_NOT_FOUND.
Pegasus::Uint32 FindPropertyExact(const CIMInstance& instance, const char* name) {
    // The position is returned, not the value, so that the caller can tell a missing property from
    // one that is null.
    for (Pegasus::Uint32 i = 0; i < instance.getPropertyCount(); ++i) {
        if (instance.getProperty(i).getName().getString() == name) return i;
    }
    return Pegasus::PEG_NOT_FOUND;
}

// The values of a string-array property (a null value gives none). A value of another type throws
// the library's type-mismatch exception.
Array<String> StringArrayValue(const CIMValue& value) {
    Array<String> out;
    if (!value.isNull()) value.get(out);
    return out;
}

// The process-wide IBM SVC hardware-id list; touched only under KxCimUtil::m_CimUtilLock.
Array<CIMInstance>& IbmHwIdList() {
    // Built on first use and kept for the life of the process. Callers get a reference to the one
    // list, so a change made through it is seen by later calls.
    static Array<CIMInstance> l_oHWIdInstancesForArray;
    return l_oHWIdInstancesForArray;
}

Pegasus::CIMPropertyList PropertyList(std::initializer_list<const char*> names) {
    Array<Pegasus::CIMName> list;
    for (const char* n : names) list.append(Pegasus::CIMName(n));
    return Pegasus::CIMPropertyList(list);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Helpers shared by the members below (file-local so that they stay out of the class's interface).

namespace {

// The views of one volume, in the provider's order.
Array<CIMObjectPath> ViewsOfVolume(KxCimConnection& conn, const CIMObjectPath& volume, const char* viewClass) {
    return conn.GetAssociatorNames(volume, kViewAssoc, viewClass, String(), String());
}

Array<CIMObjectPath> Associators(KxCimConnection& conn, const CIMObjectPath& path, const char* assoc,
                                 const char* resultClass) {
    return conn.GetAssociatorNames(path, assoc, resultClass, String(), String());
}

}  // namespace

// Appends each of the views whose DeviceID equals that of a port view: once per equal pair, in the
// views' order, then the port views'.
static void KeepPortViews(const KxCimUtil& util, const char* tag, const Array<CIMObjectPath>& views,
                          const Array<CIMObjectPath>& portViews, Array<CIMObjectPath>& result) {
    for (const CIMObjectPath& view : views) {
        util.DEBUG_TRACE_NORMAL(tag, "Volume associated Protocol Controller [%s]", Text(view).c_str());
        // DeviceID stands for the whole path in this comparison, so views answered with a
        // different host or namespace still match.
        const std::string viewId = util.GetPropByObjPath(view, "DeviceID");
        for (const CIMObjectPath& portView : portViews) {
            util.DEBUG_TRACE_NORMAL(tag, "Port associated Protocol Controller [%s]", Text(portView).c_str());
            // There is no break after a match: a view with DeviceID "7" and two port views of "7"
            // is appended twice, once per port view.
            if (viewId == util.GetPropByObjPath(portView, "DeviceID")) result.append(view);
        }
    }
}

// Keeps the volumes' views whose DeviceID equals that of a port view: once per equal pair, in volume
// order, then view order.
static Array<CIMObjectPath> IntersectWithPortViews(const KxCimUtil& util, KxCimConnection& conn, const char* tag,
                                                   const Array<CIMObjectPath>& portViews,
                                                   const Array<CIMObjectPath>& volumes) {
    Array<CIMObjectPath> result;
    // Without port views nothing can match, so the volumes are not queried at all.
    if (portViews.size() == 0) {
        util.DEBUG_TRACE(tag, "Not able to derive protocol controllers from the initiator ports");
        return result;
    }
    // A view that exposes two of the volumes is met once for each of them and can be in the result
    // twice.
    for (const CIMObjectPath& volume : volumes) {
        Array<CIMObjectPath> views = ViewsOfVolume(conn, volume, kViewClass);
        util.DEBUG_TRACE_NORMAL(tag, "Storage volume [%s] associated with [%d] protocol controller(s)",
                                Text(volume).c_str(), static_cast<int>(views.size()));
        KeepPortViews(util, tag, views, portViews, result);
    }
    return result;
}

// ---------------------------------------------------------------------------------------------------
// View-controller lookup and vendor dispatch.

Array<CIMObjectPath> KxCimUtil::GetVolCtlrPaths(KxCimConnection& conn, CIMObjectPath& volume) const {
    const char* tag = "SMIS::GetVolCtlrPaths";
    try {
        // A volume without views is a normal, empty answer. Failures are traced and rethrown, so
        // the caller can tell the two apart.
        Array<CIMObjectPath> views = ViewsOfVolume(conn, volume, kViewClass);
        if (views.size() == 0)
            DEBUG_TRACE_NORMAL(tag, "Ctlr paths not found for storage volume path %s", Text(volume).c_str());
        return views;
    } catch (const Pegasus::CIMException& e) {
        TraceCaughtCIMException(tag, KX_SOURCE_FILE, __LINE__, e);
        throw;
    } catch (const Pegasus::Exception& e) {
        TraceCaughtException(tag, KX_SOURCE_FILE, __LINE__, e);
        throw;
    } catch (...) {
        DEBUG_TRACE(tag, "Caught unknown exception");
        throw;
    }
}

namespace {

// An FC port name's hex digits, upper-cased and without ':' or '-' separators; "" for any other id.
std::string FcDigits(const std::string& id) {
    std::string digits;
    for (char c : id) {
        // Separators do not count: "50:01:43:aF" and "500143AF" both become "500143AF".
        if (c == ':' || c == '-') continue;
        // One other character makes the whole id a non-FC one; an "iqn." name fails at its first
        // letter. The length is not tested, so any text of hex digits alone counts as an FC name.
        // The cast is needed because isxdigit is undefined for negative char values other than
        // EOF.
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::string();
        digits += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return digits;
}

}  // namespace

// Compares two FC names by their digits and any other pair as text, ignoring letter case.
// "10:00:AB" equals "1000ab". An FC name and an iSCSI name go to the text comparison and differ
// there.
bool KxSameInitiator(const std::string& a, const std::string& b) {
    const std::string fcA = FcDigits(a);
    const std::string fcB = FcDigits(b);
    if (!fcA.empty() && !fcB.empty()) return fcA == fcB;
    return String::equalNoCase(String(a), String(b));
}

// Returns the host's ids that match none of the ports, in their stored order and with repeats
// kept. Without ports each id counts as foreign. A host without ids also gives an empty result,
// which KxViewMapping::Of has to tell apart from "all ids are ours".
std::vector<std::string> KxVolumeHost::IdsNotAmong(const std::vector<std::string>& ports) const {
    std::vector<std::string> foreign;
    for (const std::string& id : storageIds) {
        bool ours = false;
        for (const std::string& port : ports) ours = ours || KxSameInitiator(id, port);
        if (!ours) foreign.push_back(id);
    }
    return foreign;
}

std::string KxVolumeHost::Ids(const char* separator) const {
    std::string ids;
    for (const std::string& id : storageIds) ids += (ids.empty() ? "" : separator) + id;
    return ids;
}

// Classes a volume's mapping by whose initiators its hosts hold. The ports come from a function so
// that they are asked for only when there is a host to compare; an unmapped volume returns before
// the call. With port P, the hosts A {P} and B {P, X} give here = {true, true}, foreign = {X} and
// HereAndElsewhere, while A on its own gives ThisHostAlone.
KxViewMapping KxViewMapping::Of(std::vector<KxVolumeHost> hosts,
                                const std::function<std::vector<std::string>()>& thisHostsPorts) {
    KxViewMapping mapping;
    mapping.hosts = std::move(hosts);
    mapping.kind = Unmapped;
    if (mapping.hosts.empty()) return mapping;
    const std::vector<std::string> ports = thisHostsPorts();
    bool alone = true;
    bool here = false;
    for (const KxVolumeHost& h : mapping.hosts) {
        const std::vector<std::string> foreign = h.IdsNotAmong(ports);
        // True when at least one of the host's ids matched: 1 foreign id of 2 gives 1 < 2, true,
        // and 2 of 2 gives false. A host without ids gives 0 < 0, false. One entry is added per
        // host, which keeps here parallel to hosts.
        mapping.here.push_back(foreign.size() < h.storageIds.size());
        if (mapping.here.back()) here = true;
        // A host without ids has no foreign id to show, but nothing proves it to be ours either,
        // so it rules out ThisHostAlone.
        if (!foreign.empty() || h.storageIds.empty()) alone = false;
        mapping.foreign.insert(mapping.foreign.end(), foreign.begin(), foreign.end());
    }
    // alone is tested first because it implies here: each host then has ids and none of them is
    // foreign. A single host without ids ends up as OtherHostsOnly.
    mapping.kind = alone ? ThisHostAlone : here ? HereAndElsewhere : OtherHostsOnly;
    return mapping;
}

// Gives, for example, "h1 [v1] (p1, p2); h2 [v2] (p3)": the name, the view's path and the storage
// ids of each host.
std::string KxViewMapping::HostsText() const {
    std::string text;
    for (const KxVolumeHost& h : hosts)
        text += (text.empty() ? "" : "; ") + h.name + " [" + h.view + "] (" + h.Ids(", ") + ")";
    return text;
}

std::string KxViewMapping::OwnersText() const {
    std::string text;
    // The bounds test covers a mapping whose here list is shorter than hosts; such a host is
    // called another host.
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        const KxVolumeHost& h = hosts[i];
        text += (text.empty() ? "" : " and ") +
                std::string(i < here.size() && here[i] ? "this host's array host " : "another host ") + h.name + " [" +
                h.view + "] (" + h.Ids(", ") + ")";
    }
    return text;
}

std::string KxViewMapping::ForeignText() const {
    std::string text;
    for (const std::string& id : foreign) text += (text.empty() ? "" : ", ") + id;
    return text;
}

// Returns one entry per view, so an array host with two views of the volume appears twice. The ids
// of an entry are gathered by walking from the view over its privileges to their hardware ids; an
// id reached over two privileges is listed twice.
std::vector<KxVolumeHost> KxCimUtil::GetVolumeHosts(KxCimConnection& conn, const CIMObjectPath& volume) const {
    const char* tag = "SMIS::GetVolumeHosts";
    // Spans all reads of the function: a read that failed unnoticed would shorten the list, and a
    // shorter list can make a mapped volume look unmapped.
    KxDecidingReads deciding(conn);
    std::vector<KxVolumeHost> hosts;
    const Array<CIMObjectPath> views = conn.GetAssociatorNamesForRemoval(volume, kViewAssoc, kViewClass);
    for (const CIMObjectPath& view : views) {
        KxVolumeHost host;
        host.view = Text(view);
        host.name = GetCIMPropForRemoval(conn, view, "ElementName");
        for (const CIMObjectPath& privilege :
             conn.GetAssociatorNamesForRemoval(view, "CIM_AuthorizedTarget", kPrivilegeClass))
            for (const CIMObjectPath& hwId :
                 conn.GetAssociatorNamesForRemoval(privilege, "CIM_AuthorizedSubject", kHwIdClass))
                host.storageIds.push_back(GetCIMPropForRemoval(conn, hwId, "StorageID"));
        DEBUG_TRACE_NORMAL(tag, "Volume [%s] is mapped through [%s] [%s] to [%s]", Text(volume).c_str(),
                           host.name.c_str(), host.view.c_str(), host.Ids(",").c_str());
        // Added even when no id was found, so a view without authorized hardware ids still makes
        // the volume count as mapped.
        hosts.push_back(std::move(host));
    }
    if (hosts.empty()) DEBUG_TRACE_NORMAL(tag, "Volume [%s] is mapped to no host", Text(volume).c_str());
    return hosts;
}

// Without ports, returns all views of the volumes. With ports, hands over to the vendor's
// four-argument lookup, which returns the views that also serve the ports; a vendor that has none
// gives an empty result.
Array<CIMObjectPath> KxCimUtil::GetctlrPathListByAssn(KxCimConnection& conn, CIMObjectPath systemPath,
                                                      Array<CIMObjectPath>& volumes, Array<String>& ports) const {
    const char* tag = "SMIS::GetctlrPathListByAssn";
    try {
        Array<CIMObjectPath> result;
        if (ports.size() == 0) {
            for (const CIMObjectPath& volume : volumes) {
                Array<CIMObjectPath> views = ViewsOfVolume(conn, volume, kViewClass);
                if (views.size() == 0) {
                    DEBUG_TRACE(tag, "Ctlr paths not found for storage volume path %s", Text(volume).c_str());
                    continue;
                }
                // Not merged: a view that exposes two of the volumes is listed twice.
                result.appendArray(views);
            }
            return result;
        }
        switch (KXProviderVendor::GetVendorId(systemPath)) {
            case VENDOR_HPEVA:
                result = GetHPCtlrListByHwIDs(conn, systemPath, volumes, ports);
                break;
            case VENDOR_3PAR:
                result = Get3PARCtlrListByHwIDs(conn, systemPath, volumes, ports);
                break;
            case VENDOR_LSISSI:
            case VENDOR_DCIM:
            case VENDOR_NETAPP:
                result = GetLSICtlrListByHwIDs(conn, systemPath, volumes, ports);
                break;
            case VENDOR_IBMTSSVC:
                result = GetIBMSVCCtlrListByHwIDs(conn, systemPath, volumes, ports);
                break;
            case VENDOR_FUJITSU:
                result = GetEternusCtlrListByHwIDs(conn, systemPath, volumes, ports);
                break;
            case VENDOR_EMC:
                result = GetEMCVMAXCtlrListByHwIDs(conn, systemPath, volumes, ports);
                break;
            default:  // HP XP and unrecognised providers: no masking-view lookup
                break;
        }
        // An empty result is traced but is no error; GetCtlrPathListByFirstPort takes it as the
        // sign to try the next port.
        if (result.size() == 0) DEBUG_TRACE(tag, "Ctlr paths not found for storage volumes paths ");
        return result;
    } catch (const Pegasus::CIMException& e) {
        TraceCaughtCIMException(tag, KX_SOURCE_FILE, __LINE__, e);
        throw;
    } catch (const Pegasus::Exception& e) {
        TraceCaughtException(tag, KX_SOURCE_FILE, __LINE__, e);
        throw;
    } catch (...) {
        DEBUG_TRACE(tag, "Caught unknown exception");
        throw;
    }
}

Array<CIMObjectPath> KxCimUtil::GetCtlrPathList(KxCimConnection& conn, CIMObjectPath systemPath,
                                                Array<String>& volumes, Array<String> ports) const {
    const char* tag = "SMIS::GetCtlrPathList";
    // The lookups of the discovery answer empty for a read that failed; within a decision the failure
    // raises as the discovery answers.
    return KxLookup(conn, [&]() -> Array<CIMObjectPath> {
        try {
            std::string systemName = GetPropByObjPath(systemPath, "Name");
            // An SVC system name can carry an I/O group: "svc1:0" is cut to "svc1" before it
            // narrows the search by volume name.
            if (KXProviderVendor::GetVendorId(systemPath) == VENDOR_IBMTSSVC) {
                std::string::size_type colon = systemName.find(':');
                if (colon != std::string::npos) systemName.erase(colon);
            }

            Array<CIMObjectPath> volumePaths;
            // Two or more volumes are taken as Names without trying them as paths, while a single
            // one is tried as a path first. With no volume both steps are skipped, and the
            // emptiness test below ends the call.
            bool byName = volumes.size() >= 2;
            if (volumes.size() == 1) {
                try {
                    // A text that parses is taken without a check that the volume exists; the
                    // requests for its views come later.
                    volumePaths.append(CIMObjectPath(volumes[0]));
                    DEBUG_TRACE_NORMAL(tag, "Processing path for one volume [%s]", volumes[0].c_str());
                } catch (const Pegasus::Exception&) {
                    DEBUG_TRACE_NORMAL(tag,
                                       "Supplied source volume value [%s] is not an object path, trying with UUID(Name)",
                                       volumes[0].c_str());
                    // Set after any library exception of the parse, not only after one that says
                    // "malformed"; the text is then searched for as a Name.
                    byName = true;
                }
            }
            if (byName) {
                DEBUG_TRACE_NORMAL(tag, "Processing paths for volumes size [%d]", static_cast<int>(volumes.size()));
                volumePaths = GetObjPathListByPropNameList(conn, "CIM_StorageVolume", "Name", volumes, systemName);
            }
            if (volumePaths.size() == 0) {
                DEBUG_TRACE(tag, "Instances not found for class [%s]", "CIM_StorageVolume");
                return Array<CIMObjectPath>();
            }
            // systemPath is handed on unchanged. The cut name served the search above, and the IBM
            // SVC lookup cuts its own copy again.
            return GetctlrPathListByAssn(conn, systemPath, volumePaths, ports);
        } catch (const Pegasus::CIMException& e) {
            TraceCaughtCIMException(tag, KX_SOURCE_FILE, __LINE__, e);
            throw;
        } catch (const Pegasus::Exception& e) {
            TraceCaughtException(tag, KX_SOURCE_FILE, __LINE__, e);
            throw;
        } catch (...) {
            DEBUG_TRACE(tag, "Caught unknown exception");
            throw;
        }
    });
}

// Asks for one port at a time and stops at the first that reaches the volumes, so the result holds
// that port's views alone. With ports {A, B} and views for B only, A's query is empty and B's
// result is returned. If no port has views, the last, empty answer is returned.
Array<CIMObjectPath> KxCimUtil::GetCtlrPathListByFirstPort(KxCimConnection& conn, CIMObjectPath systemPath,
                                                           Array<String>& volumes, const Array<String>& ports) const {
    // Without ports the loop would not run and the answer would be empty, whereas GetCtlrPathList
    // then answers all views of the volumes.
    if (ports.size() == 0) return GetCtlrPathList(conn, systemPath, volumes, ports);
    Array<CIMObjectPath> views;
    for (const String& port : ports) {
        Array<String> one;
        one.append(port);
        views = GetCtlrPathList(conn, systemPath, volumes, one);
        if (views.size() > 0) break;
    }
    return views;
}

bool KxCimUtil::IsLsiFamilyVendor(unsigned int vendorId) {
    return vendorId == VENDOR_LSISSI || vendorId == VENDOR_DCIM || vendorId == VENDOR_NETAPP;
}

// The LSI family's provider classes.
static bool IsLsiFamily(const CIMObjectPath& systemPath) {
    return KxCimUtil::IsLsiFamilyVendor(KXProviderVendor::GetVendorId(systemPath));
}

// For the LSI family, reads the volumes' views once and then looks for the first port that reaches
// one of them. Other vendors, and calls without ports, go to GetCtlrPathList, which is given all
// ports at once.
Array<CIMObjectPath> KxCimUtil::GetCtlrPathListOfPorts(KxCimConnection& conn, CIMObjectPath systemPath,
                                                       Array<String>& volumes, const Array<String>& ports) const {
    if (ports.size() == 0 || !IsLsiFamily(systemPath)) return GetCtlrPathList(conn, systemPath, volumes, ports);
    return KxLookup(conn, [&]() {
        // The empty port array asks for all views of the volumes. With the ports given, this call
        // would already run the port walk that the next step does in its own way.
        const Array<CIMObjectPath> volumeViews = GetCtlrPathList(conn, systemPath, volumes, Array<String>());
        return GetLSICtlrListOfAnyPort(conn, systemPath, volumeViews, ports);
    });
}

// For callers that have already read the volumes' views; volumeViews has to belong to the same
// volumes. The LSI family filters these views directly. For other vendors they only tell whether
// the volumes are exposed at all, and the views are read again in the walk port by port.
Array<CIMObjectPath> KxCimUtil::GetCtlrPathListOfAnyPort(KxCimConnection& conn, CIMObjectPath systemPath,
                                                         Array<String>& volumes,
                                                         const Array<CIMObjectPath>& volumeViews,
                                                         const Array<String>& ports) const {
    if (IsLsiFamily(systemPath))
        return KxLookup(conn, [&]() { return GetLSICtlrListOfAnyPort(conn, systemPath, volumeViews, ports); });
    // A volume no view exposes is reached through none, which the first port's walk tells.
    Array<String> asked = ports;
    // Of three ports, remove(1, 2) leaves the first. The size test also keeps size() - 1 from
    // wrapping around for an empty list.
    if (volumeViews.size() == 0 && asked.size() > 1) asked.remove(1, asked.size() - 1);
    return GetCtlrPathListByFirstPort(conn, systemPath, volumes, asked);
}

// ---------------------------------------------------------------------------------------------------
// Four-argument forms.

Array<CIMObjectPath> KxCimUtil::GetEternusCtlrListByHwIDs(KxCimConnection& conn, CIMObjectPath& systemPath,
                                                          Array<CIMObjectPath>& volumes, Array<String>& ports) const {
    const char* tag = "SMIS::GetEternusCtlrListByHwIDs";
    try {
        // The three-argument form answers the views the ports reach, whatever volumes these
        // expose; the intersection then narrows them to the given volumes. The 3PAR, LSI, IBM SVC
        // and EMC forms below are built the same way.
        Array<CIMObjectPath> portViews = GetEternusCtlrListByHwIDs(conn, systemPath, ports);
        return IntersectWithPortViews(*this, conn, tag, portViews, volumes);
    }
    KX_CATCH_TRACE_RETHROW(tag)
}

Array<CIMObjectPath> KxCimUtil::Get3PARCtlrListByHwIDs(KxCimConnection& conn, CIMObjectPath& systemPath,
                                                       Array<CIMObjectPath>& volumes, Array<String>& ports) const {
    const char* tag = "SMIS::Get3PARCtlrListByHwIDs";
    try {
        Array<CIMObjectPath> portViews = Get3PARCtlrListByHwIDs(conn, systemPath, ports);
        return IntersectWithPortViews(*this, conn, tag, portViews, volumes);
    }
    KX_CATCH_TRACE_RETHROW(tag)
}

Array<CIMObjectPath> KxCimUtil::GetLSICtlrListByHwIDs(KxCimConnection& conn, CIMObjectPath& systemPath,
                                                      Array<CIMObjectPath>& volumes, Array<String>& ports) const {
    const char* tag = "SMIS::GetLSICtlrListByHwIDs";
    try {
        // Cluster host groups count unless nLSIDisableCtlrAll is set (absent counts as 0); with no
        // volume the registry is not read and they do not count.
        bool includeClusterGroups = false;
        if (volumes.size() != 0) {
            int disable = 0;
            KXPlatformInfo().getRegInt(kSection, "nLSIDisableCtlrAll", disable);
            // A nonzero value of either sign leaves the cluster host groups out.
            includeClusterGroups = disable == 0;
        }
        // The flag steers both passes of the walk: without it the first skips entries that are
        // cluster host groups, and the second ignores the ports' ClusterID.
        Array<CIMObjectPath> portViews = GetLSICtlrListByHwIDs(conn, systemPath, ports, includeClusterGroups);
        return IntersectWithPortViews(*this, conn, tag, portViews, volumes);
    }
    KX_CATCH_TRACE_RETHROW(tag)
}

Array<CIMObjectPath> KxCimUtil::GetIBMSVCCtlrListByHwIDs(KxCimConnection& conn, CIMObjectPath& systemPath,
                                                         Array<CIMObjectPath>& volumes, Array<String>& ports) const {
    const char* tag = "SMIS::GetIBMSVCCtlrListByHwIDs";
    try {
        // This call takes m_CimUtilLock and gives it back when it returns, so the volume reads
        // that follow run without the lock.
        Array<CIMObjectPath> portViews = GetIBMSVCCtlrListByHwIDs(conn, systemPath, ports);
        return IntersectWithPortViews(*this, conn, tag, portViews, volumes);
    }
    KX_CATCH_TRACE_RETHROW(tag)
}

Array<CIMObjectPath> KxCimUtil::GetEMCVMAXCtlrListByHwIDs(KxCimConnection& conn, CIMObjectPath& systemPath,
                                                          Array<CIMObjectPath>& volumes, Array<String>& ports) const {
    const char* tag = "SMIS::GetEMCVMAXCtlrListByHwIDs";
    try {
        // The EMC walk asks for CIM_ProtocolController, the volumes' side for the derived
        // CIM_SCSIProtocolController; the comparison by DeviceID joins the two.
        Array<CIMObjectPath> portViews = GetEMCVMAXCtlrListByHwIDs(conn, systemPath, ports);
        return IntersectWithPortViews(*this, conn, tag, portViews, volumes);
    }
    KX_CATCH_TRACE_RETHROW(tag)
}

// Works from the volumes towards the ports, unlike the other vendors' four-argument forms, and
// does not use its own three-argument form. Each view of a volume is read, and its WWNs or, if it
// has none, its iqn are compared with the ports.
Array<CIMObjectPath> KxCimUtil::GetHPCtlrListByHwIDs(KxCimConnection& conn, CIMObjectPath& systemPath,
                                                     Array<CIMObjectPath>& volumes, Array<String>& ports) const {
    const char* tag = "SMIS::GetHPCtlrListByHwIDs";
    try {
        Array<CIMObjectPath> result;
        const char* viewClass =
            KXProviderVendor::GetVendorId(systemPath) == VENDOR_HPEVA ? "HPEVA_ViewProtocolController" : kViewClass;
        if (volumes.size() == 0) {
            DEBUG_TRACE(tag, "Instances not found for class [%s]", "CIM_StorageVolume");
            return result;
        }
        const Pegasus::CIMNamespaceName nameSpace(conn.m_Cimom.GetNameSpace());
        const Pegasus::CIMPropertyList identifiers = PropertyList({"WWNs", "iqn"});
        Pegasus::Uint32 matches = 0;
        bool allMatched = false;
        for (Pegasus::Uint32 v = 0; v < volumes.size() && !allMatched; ++v) {
            Array<CIMObjectPath> views = ViewsOfVolume(conn, volumes[v], viewClass);
            for (Pegasus::Uint32 c = 0; c < views.size() && !allMatched; ++c) {
                // Read straight from the client: no retry for these instance reads.
                CIMInstance view = conn.m_pCIMClient->getInstance(nameSpace, views[c], true, false, false, identifiers);
                Array<String> ids;
                Pegasus::Uint32 wwns = FindPropertyExact(view, "WWNs");
                // A null WWNs counts like a missing one: ids stays empty, and the iqn is tried
                // next.
                if (wwns != Pegasus::PEG_NOT_FOUND && !view.getProperty(wwns).getValue().isNull())
                    ids = StringArrayValue(view.getProperty(wwns).getValue());
                if (ids.size() == 0) {
                    Pegasus::Uint32 iqn = FindPropertyExact(view, "iqn");
                    // A view with neither property has nothing to compare, so the next view is
                    // tried.
                    if (iqn == Pegasus::PEG_NOT_FOUND) continue;
                    String text;
                    const CIMValue& value = view.getProperty(iqn).getValue();
                    // A null iqn leaves the text empty, and an empty id equals no port name that
                    // has characters.
                    if (!value.isNull()) value.get(text);
                    ids.append(text);
                }
                for (Pegasus::Uint32 i = 0; i < ids.size() && !allMatched; ++i) {
                    for (Pegasus::Uint32 p = 0; p < ports.size(); ++p) {
                        if (!KxSameInitiator(ids[i].str(), ports[p].str())) continue;
                        // Appended per equal pair of id and port. With 2 ports and a first view
                        // that holds both, the view is appended twice, matches reaches 2 and all
                        // four loops end without reading further views.
                        result.append(views[c]);
                        if (++matches == ports.size()) {
                            allMatched = true;
                            break;
                        }
                    }
                }
            }
        }
        if (!allMatched) DEBUG_TRACE_NORMAL(tag, "Ctlr paths not found for some of the initiator ports");
        return result;
    }
    KX_CATCH_TRACE_RETHROW(tag)
}

// ---------------------------------------------------------------------------------------------------
// Port walks of ETERNUS, 3PAR and EMC: each port's hardware id (StorageID equal ignoring case, any
// system of the provider), then the vendor's step from it.

namespace {

// Selects the vendor's step in WalkPorts; the search for the port's hardware id before it is
// common to the three.
enum class PortWalk { Eternus, ThreePar, Emc };

}  // namespace

// Adds up the views of all ports in port order without removing repeats: two ports that lead to
// the same view list it twice. A port the provider does not know adds nothing and does not end the
// walk, while an exception from any request does.
static Array<CIMObjectPath> WalkPorts(const KxCimUtil& util, KxCimConnection& conn, const char* tag,
                                      const CIMObjectPath& systemPath, const Array<String>& ports, PortWalk vendor) {
    Array<CIMObjectPath> result;
    util.DEBUG_TRACE_NORMAL(tag, "System path:[%s]", util.GetPropByObjPath(systemPath, "Name").c_str());
    if (ports.size() == 0) {
        util.DEBUG_TRACE(tag, "no initiator ports supplied");
        return result;
    }
    for (const String& port : ports) {
        util.DEBUG_TRACE(tag, "HBA Port:%s", port.c_str());
        CIMObjectPath hwId = util.GetObjPathByPropName(conn, kHwIdClass, "StorageID", port, KxSameInitiator);
        const std::string hwIdText = Text(hwId);
        if (hwIdText.empty()) continue;
        util.DEBUG_TRACE(tag, "hwId path %s", hwIdText.c_str());

        if (vendor == PortWalk::Emc) {
            // The association CIM_AssociatedPrivilege links hardware id and controller directly,
            // so EMC needs one request per port and no privilege object in between.
            result.appendArray(Associators(conn, hwId, "CIM_AssociatedPrivilege", "CIM_ProtocolController"));
            continue;
        }
        if (vendor == PortWalk::Eternus) {
            // Two steps: the hardware id is the subject of a privilege, and the view is the target
            // of that privilege.
            Array<CIMObjectPath> privileges = Associators(conn, hwId, "CIM_AuthorizedSubject", kPrivilegeClass);
            util.DEBUG_TRACE_NORMAL(tag, "CIM_AuthorizedPrivilege objects size [%d]", static_cast<int>(privileges.size()));
            for (const CIMObjectPath& privilege : privileges)
                result.appendArray(Associators(conn, privilege, "CIM_AuthorizedTarget", kViewClass));
            continue;
        }

        // 3PAR: the port's one host, and its views by the host's name.
        Array<CIMObjectPath> hosts = Associators(conn, hwId, "CIM_MemberOfCollection", kCollectionClass);
        // With several hosts it is open whose name the views should carry, so the port is skipped
        // and the walk goes on with the next one.
        if (hosts.size() > 1) {
            util.DEBUG_TRACE(tag, "[***] 3PAR device has %u Host-paths, which is not expected [%s][%s]",
                             static_cast<unsigned>(hosts.size()), port.c_str(), hwIdText.c_str());
            continue;
        }
        if (hosts.size() == 0) {
            util.DEBUG_TRACE_NORMAL(tag, "No host has been defined with the given HBA port %s", port.c_str());
            continue;
        }
        const CIMObjectPath& host = hosts[0];
        util.DEBUG_TRACE_NORMAL(tag, "Found Host Path - %s", Text(host).c_str());
        // The host is asked for its privileges first, and the hardware id only if the host has
        // none. Both ways lead to the same test of the view names below.
        Array<CIMObjectPath> privileges = Associators(conn, host, "CIM_AuthorizedSubject", kPrivilegeClass);
        if (privileges.size() == 0) {
            util.DEBUG_TRACE_NORMAL(tag, "Host Path Association not found, so trying to find HWID-Association [%s]",
                                    hwIdText.c_str());
            privileges = Associators(conn, hwId, "CIM_AuthorizedSubject", kPrivilegeClass);
        }
        util.DEBUG_TRACE_NORMAL(tag, "CIM_AuthorizedPrivilege objects size [%d]", static_cast<int>(privileges.size()));
        for (const CIMObjectPath& privilege : privileges) {
            Array<CIMObjectPath> views = Associators(conn, privilege, "CIM_AuthorizedTarget", kViewClass);
            for (const CIMObjectPath& view : views) {
                std::string hostName = util.GetCIMProp(conn, host, "ElementName");
                std::string viewName = util.GetCIMProp(conn, view, "ElementName");
                // Of the views the privileges lead to, only those named exactly like the host are
                // kept, letter case included.
                if (hostName != viewName) continue;
                util.DEBUG_TRACE(tag, "ctlr path %s", Text(view).c_str());
                result.append(view);
            }
        }
    }
    util.DEBUG_TRACE_NORMAL(tag, "ctlrPath objects size [%d]", static_cast<int>(result.size()));
    util.DEBUG_TRACE_NORMAL(tag, "Controller list size [%d]", static_cast<int>(result.size()));
    return result;
}

Array<CIMObjectPath> KxCimUtil::GetEternusCtlrListByHwIDs(KxCimConnection& conn, CIMObjectPath& systemPath,
                                                          Array<String>& ports) const {
    const char* tag = "SMIS::GetEternusCtlrListByHwIDs";
    try {
        return WalkPorts(*this, conn, tag, systemPath, ports, PortWalk::Eternus);
    }
    KX_CATCH_TRACE_RETHROW(tag)
}

Array<CIMObjectPath> KxCimUtil::Get3PARCtlrListByHwIDs(KxCimConnection& conn, CIMObjectPath& systemPath,
                                                       Array<String>& ports) const {
    // The 2 at the end tells this form's traces from those of the four-argument form, whose tag
    // lacks it.
    const char* tag = "SMIS::Get3PARCtlrListByHwIDs2";
    try {
        return WalkPorts(*this, conn, tag, systemPath, ports, PortWalk::ThreePar);
    }
    KX_CATCH_TRACE_RETHROW(tag)
}

Array<CIMObjectPath> KxCimUtil::GetEMCVMAXCtlrListByHwIDs(KxCimConnection& conn, CIMObjectPath& systemPath,
                                                          Array<String>& ports) const {
    const char* tag = "SMIS::GetEMCVMAXCtlrListByHwIDs";
    try {
        return WalkPorts(*this, conn, tag, systemPath, ports, PortWalk::Emc);
    }
    KX_CATCH_TRACE_RETHROW(tag)
}

// HP EVA: no association from the ports; every view of the system is tested on its identifiers
// (compared with the ports as KxSameInitiator compares them).
Array<CIMObjectPath> KxCimUtil::GetHPCtlrListByHwIDs(KxCimConnection& conn, CIMObjectPath& systemPath,
                                                     Array<String>& ports) const {
    const char* tag = "SMIS::GetHPCtlrListByHwIDs";
    try {
        Array<CIMObjectPath> result;
        // A system of another vendor gives an empty result and a trace line, not an error, and no
        // request is sent.
        if (KXProviderVendor::GetVendorId(systemPath) != VENDOR_HPEVA) {
            DEBUG_TRACE_NORMAL(tag, "Got vendor %s object path for HP SMIS operation",
                               KXProviderVendor::GetVendorPrefix(systemPath).c_str());
            return result;
        }
        const std::string systemName = GetPropByObjPath(systemPath, "Name");
        const char* viewClass = "HPEVA_ViewProtocolController";
        // One enumeration brings all views of the provider with their two identifier properties;
        // the system is tested afterwards on each view's own path.
        Array<CIMInstance> views = conn.GetInstances(viewClass, PropertyList({"WWNs", "iqn"}));
        DEBUG_TRACE_NORMAL(tag, "Class [%s] got %d instances", viewClass, static_cast<int>(views.size()));
        for (const CIMInstance& view : views) {
            if (GetPropByObjPath(view.getPath(), "SystemName") != systemName) continue;
            Array<String> ids;
            Pegasus::Uint32 wwns = FindPropertyExact(view, "WWNs");
            // StringArrayValue turns a null value into an empty list, so a null WWNs leads to the
            // iqn just as a missing one does.
            if (wwns != Pegasus::PEG_NOT_FOUND) ids = StringArrayValue(view.getProperty(wwns).getValue());
            if (ids.size() == 0) {
                Pegasus::Uint32 iqn = FindPropertyExact(view, "iqn");
                if (iqn == Pegasus::PEG_NOT_FOUND) continue;
                String text;
                const CIMValue& value = view.getProperty(iqn).getValue();
                if (!value.isNull()) value.get(text);
                ids.append(text);
            }
            for (const String& id : ids) {
                for (const String& port : ports) {
                    if (KxSameInitiator(id.str(), port.str())) {
                        // The break ends the port loop for this id, so a view is appended once per
                        // id that equals some port. A view that holds two of the ports is listed
                        // twice; one whose single id was given twice as a port is listed once.
                        result.append(view.getPath());
                        break;
                    }
                }
            }
        }
        return result;
    }
    KX_CATCH_TRACE_RETHROW(tag)
}

// ---------------------------------------------------------------------------------------------------
// LSI family.

namespace {

// An entry (host or cluster group) belongs to the system when its SystemName or InstanceID key holds
// the system name.
bool LsiOfSystem(const KxCimUtil& util, const CIMObjectPath& path, const std::string& systemName) {
    // The system name may be a part of the key, as an InstanceID can hold more than the name.
    return Contains(util.GetPropByObjPath(path, "SystemName"), systemName) ||
           Contains(util.GetPropByObjPath(path, "InstanceID"), systemName);
}

// The controller id of the cluster host group a port's ClusterID names (the text after its second
// ':'); "" for the Default Group. Traced under tag when util is given.
std::string LsiClusterControllerId(const KxCimUtil* util, const char* tag, const std::string& clusterText) {
    if (util != nullptr) util->DEBUG_TRACE_NORMAL(tag, "ClusterID [%s]", clusterText.c_str());
    // Starts as the whole text and stays so when there are fewer than two ':'. In "a:b:0C" the
    // second ':' is at position 3, so substr(4) gives "0C".
    std::string cut = clusterText;
    std::string::size_type first = clusterText.find(':');
    if (first != std::string::npos) {
        std::string::size_type second = clusterText.find(':', first + 1);
        if (second != std::string::npos) cut = clusterText.substr(second + 1);
    }
    if (util != nullptr) util->DEBUG_TRACE_NORMAL(tag, "Cluster host group Protocol ControllerID [%s]", cut.c_str());
    // An id other than the Default Group's is returned; that one becomes an empty text, which the
    // later comparisons skip. Without this, a port in no cluster host group could match a view by
    // the Default Group's id.
    if (cut != kDefaultGroupId) return cut;
    if (util != nullptr)
        util->DEBUG_TRACE_NORMAL(tag, "Skipping, ControllerID [%s] as it represents the Default Group", cut.c_str());
    return std::string();
}

// Whether the controller-id pass of a port with these ids may keep the view of that DeviceID: its
// controller id (the text after the first ':') is the cluster host group's or is held by the host id.
// A DeviceID without ':' is never kept (the pass ends there).
bool LsiMayMatchControllerId(const std::string& deviceId, const std::string& clusterId, const std::string& hostId) {
    const std::string::size_type colon = deviceId.find(':');
    if (colon == std::string::npos) return false;
    // Has to agree with the tests in LsiViewsByControllerId, or GetLSICtlrListOfAnyPort would rule
    // out ports that the pass would match. For the DeviceID "x:0C" the controller id is "0C"; it
    // fits the cluster id "0C" and also a host id such as "010C", which contains it.
    const std::string controllerId = deviceId.substr(colon + 1);
    return (!clusterId.empty() && clusterId == controllerId) || (!hostId.empty() && Contains(hostId, controllerId));
}

// A path without host and namespace, for comparing paths the provider answered in different reads.
CIMObjectPath LocalPath(const CIMObjectPath& path) {
    // Works on a copy, since callers still need the full path for their requests.
    CIMObjectPath local(path);
    local.setHost(String());
    local.setNameSpace(Pegasus::CIMNamespaceName());
    return local;
}

}  // namespace

// First pass for one port's hardware id: for each host entry of the system the hardware id is a member
// of (a cluster host group only when they count), the first view reached through the hardware id's
// privileges that carries the entry's name. gathered keeps every view reached so far in the walk.
static void LsiViewsNamedLikeHost(const KxCimUtil& util, KxCimConnection& conn, const char* tag,
                                  const std::string& systemName, const Array<CIMInstance>& clusters,
                                  const CIMObjectPath& hwId, const String& port, bool includeClusterGroups,
                                  Array<CIMObjectPath>& gathered, Array<CIMObjectPath>& result) {
    Array<CIMObjectPath> entries = Associators(conn, hwId, "CIM_MemberOfCollection", kCollectionClass);
    util.DEBUG_TRACE_NORMAL(tag, "Host paths size [%d]", static_cast<int>(entries.size()));
    // The last entry so far that belongs to the system.
    CIMObjectPath host;
    for (const CIMObjectPath& entry : entries) {
        util.DEBUG_TRACE_NORMAL(tag, "host path %s", Text(entry).c_str());
        if (LsiOfSystem(util, entry, systemName)) host = entry;
        if (IsEmptyPath(host)) {
            util.DEBUG_TRACE_NORMAL(tag, "No host has been defined with the given HBA port %s", port.c_str());
            continue;
        }
        const std::string hostName = util.GetCIMProp(conn, host, "ElementName");
        bool isClusterGroup = false;
        for (const CIMInstance& cluster : clusters) {
            // Clusters of other systems are passed over before the names are compared, as a group
            // there may have the same name as this host.
            if (!LsiOfSystem(util, cluster.getPath(), systemName)) continue;
            const std::string clusterName = util.GetCIMProp(cluster, "ElementName");
            if (clusterName != hostName) continue;
            util.DEBUG_TRACE_NORMAL(tag, "The path [%s] represents the cluster host group [%s]",
                                    Text(cluster.getPath()).c_str(), clusterName.c_str());
            isClusterGroup = true;
            break;
        }
        // An entry counts as a cluster host group when its name equals that of one of the system's
        // clusters. The mark matters only while such groups are left out.
        if (isClusterGroup && !includeClusterGroups) {
            util.DEBUG_TRACE_NORMAL(tag, "Skipping, the path [%s] represents the cluster host group", Text(entry).c_str());
            continue;
        }
        // These are the privileges of the hardware id, not of the host entry; the host supplies
        // only the name that picks the view among their targets.
        Array<CIMObjectPath> privileges = Associators(conn, hwId, "CIM_AuthorizedSubject", kPrivilegeClass);
        util.DEBUG_TRACE_NORMAL(tag, "CIM_AuthorizedPrivilege objects size [%d]", static_cast<int>(privileges.size()));
        for (const CIMObjectPath& privilege : privileges)
            gathered.appendArray(Associators(conn, privilege, "CIM_AuthorizedTarget", kViewClass));
        util.DEBUG_TRACE_NORMAL(tag, "CIM_ProtocolController objects size [%d]", static_cast<int>(gathered.size()));
        for (const CIMObjectPath& view : gathered) {
            const std::string viewName = util.GetCIMProp(conn, view, "ElementName");
            util.DEBUG_TRACE_NORMAL(tag, "ctlr path [%s] host name [%s] ctlr host name [%s]", Text(view).c_str(),
                                    hostName.c_str(), viewName.c_str());
            if (hostName == viewName) {
                util.DEBUG_TRACE_NORMAL(tag, "ctlr path %s", Text(view).c_str());
                result.append(view);
                // At most one view is taken per round, the first in gathered with the host's name.
                break;
            }
        }
    }
}

// Second pass for one port: the views of the system whose controller id is the port's cluster host
// group's or is held by its host id; the scan ends at a view whose DeviceID holds no ':'.
static void LsiViewsByControllerId(const KxCimUtil& util, const char* tag, const std::string& systemName,
                                   const Array<CIMInstance>& views, const Pegasus::CIMNamespaceName& nameSpace,
                                   const std::string& clusterId, const std::string& hostId,
                                   Array<CIMObjectPath>& result) {
    for (const CIMInstance& view : views) {
        CIMObjectPath viewPath = view.getPath();
        // This path goes into the result, so it gets the connection's namespace before it is
        // appended.
        viewPath.setNameSpace(nameSpace);
        // The system name has to be equal here, unlike in LsiOfSystem, where it may be a part of
        // the key.
        if (util.GetPropByObjPath(viewPath, "SystemName") != systemName) continue;
        const std::string deviceId = util.GetPropByObjPath(viewPath, "DeviceID");
        util.DEBUG_TRACE_NORMAL(tag, "Controller path DeviceID [%s]", deviceId.c_str());
        std::string::size_type colon = deviceId.find(':');
        if (colon == std::string::npos) break;  // ends this port's scan
        const std::string controllerId = deviceId.substr(colon + 1);
        // The two tests are independent: with controller id "0C", cluster id "0C" and host id
        // "010C" the view is appended twice. An empty cluster id or host id is skipped, so a port
        // without one does not match through it.
        if (!clusterId.empty() && clusterId == controllerId) result.append(viewPath);
        if (!hostId.empty() && Contains(hostId, controllerId)) result.append(viewPath);
    }
}

// Finds the ports' views on one system in two passes: by the host's name over each port's hardware
// id and, if that gave nothing for any port, by controller id over the system's views. One view
// found for one port in the first pass is enough to leave out the second pass for all of them.
Array<CIMObjectPath> KxCimUtil::GetLSICtlrListByHwIDs(KxCimConnection& conn, CIMObjectPath& systemPath,
                                                      Array<String>& ports, bool includeClusterGroups) const {
    const char* tag = "SMIS::GetLSICtlrListByHwIDs";
    const std::string systemName = GetPropByObjPath(systemPath, "Name");
    DEBUG_TRACE_NORMAL(tag, "System path:[%s]", systemName.c_str());
    if (ports.size() == 0) {
        DEBUG_TRACE(tag, "no initiator ports supplied");
        return Array<CIMObjectPath>();
    }
    try {
        const std::string clusterClass = GetLSIClassName(tag, systemPath, "_Cluster");
        // Read once for the call; the first pass recognises cluster host groups by the names of
        // these instances.
        Array<CIMInstance> clusters = conn.GetInstances(clusterClass, Pegasus::CIMPropertyList());
        DEBUG_TRACE_NORMAL(tag, "[%s] objects size [%d]", clusterClass.c_str(), static_cast<int>(clusters.size()));

        Array<CIMObjectPath> result;
        Array<CIMObjectPath> gathered;  // every view reached through privileges during the call
        // First pass: the view named like the port's host.
        for (const String& port : ports) {
            DEBUG_TRACE_NORMAL(tag, "HBA Port:%s", port.c_str());
            CIMObjectPath hwId = GetObjPathByPropName(conn, systemName, kHwIdClass, "StorageID", port, false, KxSameInitiator);
            if (IsEmptyPath(hwId)) continue;
            DEBUG_TRACE_NORMAL(tag, "hwId path %s", Text(hwId).c_str());
            // gathered is shared by all ports of the call, so a view reached by an earlier port
            // can be the one that carries the name of a later port's host.
            LsiViewsNamedLikeHost(*this, conn, tag, systemName, clusters, hwId, port, includeClusterGroups, gathered,
                                  result);
        }

        // Second pass, when no view carries a host's name: match the views' controller ids with the
        // ports' cluster ids and host ids.
        if (result.size() == 0) {
            DEBUG_TRACE_NORMAL(tag, "Executing the workaround for LSI lun Mapping and Masking");
            // Read once before the port loop and for all systems of the provider;
            // LsiViewsByControllerId leaves out the views of other systems.
            Array<CIMInstance> views = conn.GetInstances(kViewClass, Pegasus::CIMPropertyList());
            DEBUG_TRACE_NORMAL(tag, "Class [%s] got %d instances", kViewClass, static_cast<int>(views.size()));
            const Pegasus::CIMNamespaceName nameSpace(conn.m_Cimom.GetNameSpace());
            for (const String& port : ports) {
                DEBUG_TRACE_NORMAL(tag, "HBA Port:%s", port.c_str());
                CIMObjectPath hwId = GetObjPathByPropName(conn, systemName, kHwIdClass, "StorageID", port, false, KxSameInitiator);
                if (IsEmptyPath(hwId)) continue;
                DEBUG_TRACE_NORMAL(tag, "hwId path %s", Text(hwId).c_str());
                // The cluster id stays empty when cluster host groups do not count, which leaves
                // the host id as the only way to match.
                const std::string clusterId =
                    includeClusterGroups ? LsiClusterControllerId(this, tag, GetCIMProp(conn, hwId, "ClusterID")) : "";
                const std::string hostId = GetCIMProp(conn, hwId, "HostID");
                DEBUG_TRACE_NORMAL(tag, "HostID [%s]", hostId.c_str());
                LsiViewsByControllerId(*this, tag, systemName, views, nameSpace, clusterId, hostId, result);
            }
        }
        DEBUG_TRACE_NORMAL(tag, "Controller list size [%d]", static_cast<int>(result.size()));
        return result;
    }
    KX_CATCH_TRACE_RETHROW(tag)
}

// Keeps those of volumeViews that the first successful port reaches, ports taken in the caller's
// order. A port's own walk has the same two passes as GetLSICtlrListByHwIDs, but the hardware ids
// are read once for all ports, and ports that cannot reach the views are ruled out before their
// walk.
Array<CIMObjectPath> KxCimUtil::GetLSICtlrListOfAnyPort(KxCimConnection& conn, CIMObjectPath& systemPath,
                                                        const Array<CIMObjectPath>& volumeViews,
                                                        const Array<String>& ports) const {
    const char* tag = "SMIS::GetLSICtlrListOfAnyPort";
    const std::string systemName = GetPropByObjPath(systemPath, "Name");
    Array<CIMObjectPath> reached;
    // Without ports or without views nothing can be reached, so neither the registry nor the
    // provider is asked.
    if (ports.size() == 0 || volumeViews.size() == 0) return reached;
    try {
        int disable = 0;
        KXPlatformInfo().getRegInt(kSection, "nLSIDisableCtlrAll", disable);
        const bool includeClusterGroups = disable == 0;
        const Pegasus::CIMNamespaceName nameSpace(conn.m_Cimom.GetNameSpace());

        // Each port's hardware id on the system, with its cluster and host ids, from one read of them all.
        struct Port {
            String name;
            CIMObjectPath hwId;
            std::string clusterText;
            std::string clusterId;  // "" when cluster host groups do not count
            std::string hostId;
        };
        std::vector<Port> known;
        // One enumeration with these three properties replaces a search per port and the separate
        // reads of ClusterID and HostID.
        const Array<CIMInstance> hwIds =
            conn.GetInstances(kHwIdClass, PropertyList({"StorageID", "ClusterID", "HostID"}));
        DEBUG_TRACE_NORMAL(tag, "Class [%s] got %d instances", kHwIdClass, static_cast<int>(hwIds.size()));
        for (const String& port : ports) {
            const CIMObjectPath hwId =
                PickObjPathByPropName(hwIds, systemName, "StorageID", port, false, nameSpace, KxSameInitiator);
            if (IsEmptyPath(hwId)) {
                DEBUG_TRACE_NORMAL(tag, "There is no record of HBA port %s on Storage Array %s", port.c_str(),
                                   systemName.c_str());
                continue;
            }
            Port p{port, hwId, std::string(), std::string(), std::string()};
            for (const CIMInstance& instance : hwIds) {
                // The pick answers a path but not its instance, so the instance is searched for
                // again to read its other properties. The pick was given a namespace for its
                // answer, so the comparison leaves out host and namespace.
                if (!(LocalPath(instance.getPath()) == LocalPath(hwId))) continue;
                p.clusterText = GetCIMProp(instance, "ClusterID");
                // The null pointer suppresses the traces here; they are written below if the
                // port's controller-id pass really runs.
                if (includeClusterGroups) p.clusterId = LsiClusterControllerId(nullptr, tag, p.clusterText);
                p.hostId = GetCIMProp(instance, "HostID");
                break;
            }
            known.push_back(p);
        }
        // None of the ports is known on this system, so the privileges of the views need not be
        // read.
        if (known.empty()) return reached;

        // The hardware ids the volumes' views are authorized to (their privileges' subjects): a port's
        // views named like its host are reached through its own privileges, so a port that is none of
        // them, and whose ids name none of these views' controllers, cannot reach the volumes.
        std::vector<CIMObjectPath> authorized;
        // Walks the other way round than a port walk does: from the view over its privileges to
        // the hardware ids. The one list serves the test of all ports.
        for (const CIMObjectPath& view : volumeViews)
            for (const CIMObjectPath& privilege : Associators(conn, view, "CIM_AuthorizedTarget", kPrivilegeClass))
                for (const CIMObjectPath& hwId : Associators(conn, privilege, "CIM_AuthorizedSubject", kHwIdClass))
                    authorized.push_back(LocalPath(hwId));
        // True means only that a walk might find one of the views; the walk itself still decides.
        // False has to be certain, since the port is then skipped: it needs a hardware id that is
        // not authorized and ids that fit no controller.
        const auto mayReach = [&](const Port& p) {
            const CIMObjectPath local = LocalPath(p.hwId);
            for (const CIMObjectPath& hwId : authorized)
                if (hwId == local) return true;
            for (const CIMObjectPath& view : volumeViews)
                if (LsiMayMatchControllerId(GetPropByObjPath(view, "DeviceID"), p.clusterId, p.hostId)) return true;
            return false;
        };

        // Each port that may reach them is walked as when asked alone (views named like its host, else
        // views by controller id), ports in the caller's order; the first that reaches them decides.
        Array<CIMInstance> clusters;
        Array<CIMInstance> views;
        bool clustersRead = false;
        bool viewsRead = false;
        for (const Port& p : known) {
            DEBUG_TRACE_NORMAL(tag, "HBA Port:%s hwId path %s", p.name.c_str(), Text(p.hwId).c_str());
            if (!mayReach(p)) {
                DEBUG_TRACE_NORMAL(tag, "HBA Port:%s reaches none of the volumes' views", p.name.c_str());
                continue;
            }
            // The cluster host groups are read only to leave them out.
            if (!includeClusterGroups && !clustersRead) {
                // While cluster host groups count, clusters stays empty and no entry is marked as
                // a group; that changes nothing, as the mark is used only to leave groups out.
                clusters = conn.GetInstances(GetLSIClassName(tag, systemPath, "_Cluster"), Pegasus::CIMPropertyList());
                clustersRead = true;
            }
            // New for each port, so that a port is judged by its own privileges and not by views
            // gathered for an earlier one.
            Array<CIMObjectPath> gathered;
            Array<CIMObjectPath> portViews;
            LsiViewsNamedLikeHost(*this, conn, tag, systemName, clusters, p.hwId, p.name, includeClusterGroups,
                                  gathered, portViews);
            if (portViews.size() == 0) {
                if (!viewsRead) {
                    // Put off until a port finds no view by name, then kept for the ports after
                    // it, so the views are enumerated at most once per call.
                    views = conn.GetInstances(kViewClass, Pegasus::CIMPropertyList());
                    viewsRead = true;
                }
                // Called for its trace lines alone; the id itself was worked out without them when
                // the port was recorded.
                if (includeClusterGroups) LsiClusterControllerId(this, tag, p.clusterText);
                DEBUG_TRACE_NORMAL(tag, "HostID [%s]", p.hostId.c_str());
                LsiViewsByControllerId(*this, tag, systemName, views, nameSpace, p.clusterId, p.hostId, portViews);
            }
            // The port's views may expose other volumes, so only volumeViews with an equal
            // DeviceID are taken over, and it is their paths that go into the result.
            KeepPortViews(*this, tag, volumeViews, portViews, reached);
            // The first port with a hit decides: later ports are neither walked nor added to the
            // result.
            if (reached.size() > 0) break;
        }
        DEBUG_TRACE_NORMAL(tag, "Controller list size [%d]", static_cast<int>(reached.size()));
        return reached;
    }
    KX_CATCH_TRACE_RETHROW(tag)
}

// ---------------------------------------------------------------------------------------------------

Array<String> KxCimUtil::GetLSIHwIDs(KxCimConnection& conn, CIMObjectPath& systemPath, Array<String>& ports) const {
    const char* tag = "SMIS::GetLSIHwIDs";
    const std::string systemName = GetPropByObjPath(systemPath, "Name");
    DEBUG_TRACE_NORMAL(tag, "SystemName [%s]", systemName.c_str());
    Array<String> result;
    if (ports.size() == 0) {
        DEBUG_TRACE(tag, "No HBA Port supplied");
        return result;
    }
    try {
        // The first port alone picks the host; ports after it are not looked at.
        const String& port = ports[0];
        DEBUG_TRACE(tag, "HBA Port:%s", port.c_str());
        CIMObjectPath hwId = GetObjPathByPropName(conn, systemName, kHwIdClass, "StorageID", port, false, KxSameInitiator);
        if (IsEmptyPath(hwId)) {
            DEBUG_TRACE_NORMAL(tag, "There is no record of HBA port %s on Storage Array %s", port.c_str(),
                               systemName.c_str());
            return result;
        }
        DEBUG_TRACE_NORMAL(tag, "hwId path %s", Text(hwId).c_str());
        Array<CIMObjectPath> entries = Associators(conn, hwId, "CIM_MemberOfCollection", kCollectionClass);
        if (entries.size() == 0) {
            DEBUG_TRACE_NORMAL(tag, "No host has been defined with the given HBA port %s", port.c_str());
            return result;
        }
        CIMObjectPath host;
        for (const CIMObjectPath& entry : entries) {
            DEBUG_TRACE_NORMAL(tag, "host path %s", Text(entry).c_str());
            // Tests the SystemName key alone, without the InstanceID that LsiOfSystem also
            // accepts, and takes the first entry that fits.
            if (Contains(GetPropByObjPath(entry, "SystemName"), systemName)) {
                host = entry;
                break;
            }
        }
        // The port belongs to host entries, but to none on this system, so the answer is empty.
        if (IsEmptyPath(host)) return result;
        // Follows the same association back, from the host to its hardware ids, so the result
        // covers the host's other ports too.
        Array<CIMObjectPath> members = Associators(conn, host, "CIM_MemberOfCollection", kHwIdClass);
        DEBUG_TRACE_NORMAL(tag, "Found %d hwId paths", static_cast<int>(members.size()));
        if (members.size() > 0) DEBUG_TRACE_NORMAL(tag, "hwId path %s", Text(members[0]).c_str());
        for (Pegasus::Uint32 i = 0; i < members.size(); ++i) {
            // One read per member. Each adds exactly one text, an empty one included, so result[i]
            // belongs to members[i] and the trace can use the same index.
            CIMInstance member = conn.GetInstance(members[i]);
            result.append(String(GetCIMProp(member, "StorageID")));
            DEBUG_TRACE_NORMAL(tag, "StorageID[%d] %s", static_cast<int>(i + 1), result[i].c_str());
        }
        return result;
    }
    KX_CATCH_TRACE_RETHROW(tag)
}

// ---------------------------------------------------------------------------------------------------
// IBM SVC.

void KxCimUtil::ResetIBMSVCHwIdCacheForTest() {
    // A lookup holds this lock for its whole run, so the list is not cleared under a scan in
    // progress.
    KxCriticalSectionLock guard(&m_CimUtilLock);
    IbmHwIdList().clear();
}

// Searches the hardware-id instances for those that hold the ports, then collects the views
// authorized to them, each view once. The instances stay in the shared list between calls when the
// setting is on; a search of a kept list that finds no port at all is repeated once on a fresh
// one.
Array<CIMObjectPath> KxCimUtil::GetIBMSVCCtlrListByHwIDs(KxCimConnection& conn, CIMObjectPath& systemPath,
                                                         Array<String>& ports) const {
    const char* tag = "GetIBMSVCCtlrListByHwIDs";
    const char* cacheKey = "KX_IBMSVC_CACHE_HBA_INSTANCES";
    // Held until the function returns, requests to the provider included, because list refers to
    // the shared array throughout; calls for other systems wait as well. The guard stands outside
    // the try block, so the handlers still hold the lock when they clear the list.
    KxCriticalSectionLock guard(&m_CimUtilLock);
    Array<CIMInstance>& list = IbmHwIdList();

    Array<CIMObjectPath> result;
    if (ports.size() == 0) {
        DEBUG_TRACE_NORMAL(tag, "The initiator port list provided is empty. The view controllers cannot be fetched without it.");
        return result;
    }
    try {
        std::string systemName = GetPropByObjPath(systemPath, "Name");
        std::string::size_type colon = systemName.find(':');
        // "svc1:0" becomes "svc1", the form that is looked for in the InstanceID of the hardware
        // ids.
        if (colon != std::string::npos) systemName.erase(colon);
        DEBUG_TRACE_NORMAL(tag, "Got system name-[%s] from system path-[%s]", systemName.c_str(),
                           Text(systemPath).c_str());
        for (Pegasus::Uint32 i = 0; i < ports.size(); ++i)
            DEBUG_TRACE_NORMAL(tag, "HBA port %u - [%s]", static_cast<unsigned>(i + 1), ports[i].c_str());

        // Stays 0 unless getNumber fills it, and with 0 the list is emptied again at the end of
        // the search.
        Pegasus::Uint32 setting = 0;
        if (KXPlatformInfo().getNumber(kSection, cacheKey, setting) != 0)
            DEBUG_TRACE_NORMAL(tag, "The setting-[%s] to cache storage hardware instances is enabled. Value-[%u]",
                               cacheKey, static_cast<unsigned>(setting));

        auto fetch = [&]() {
            // The answer goes straight into the shared list, with only the two properties that can
            // hold a port. It covers all systems of the provider.
            list = conn.GetInstances(kHwIdClass, PropertyList({"portWWN", "iSCSIName"}));
            DEBUG_TRACE_NORMAL(tag, "Fetched [%u] instances for storage hardware id class [%s]",
                               static_cast<unsigned>(list.size()), kHwIdClass);
        };
        bool cached = false;
        if (setting != 0 && list.size() != 0) {
            DEBUG_TRACE(tag, "Found [%s] cache with [%u] instances. Trying to search the initiators within the cache",
                        kHwIdClass, static_cast<unsigned>(list.size()));
            // Records that the list stems from an earlier call and may be out of date. A list
            // fetched just now is not fetched a second time when the ports are missing from it.
            cached = true;
        } else if (list.size() == 0) {
            fetch();
        }

        // Each port is looked for under the identifier property of its own kind (FC port names under
        // portWWN, iSCSI names under iSCSIName) and compared as every initiator is: the ports of one
        // call may be of both kinds, and the array may write an id in another form.
        const auto idPropertyOf = [](const String& port) {
            // "10:00:AB" is looked for under portWWN, "iqn.x" under iSCSIName, because FcDigits
            // gives an empty text for the latter.
            return FcDigits(port.str()).empty() ? "iSCSIName" : "portWWN";
        };
        // The hardware ids holding a port, the ports in the caller's order, each hardware id once.
        Array<CIMObjectPath> found;
        auto scan = [&](bool refreshed) {
            for (const String& port : ports) {
                const char* idProperty = idPropertyOf(port);
                for (const CIMInstance& entry : list) {
                    // Skips hardware ids of other systems. The list itself stays unfiltered, so it
                    // can serve calls for those systems too.
                    if (!Contains(GetPropByObjPath(entry.getPath(), "InstanceID"), systemName)) continue;
                    Pegasus::Uint32 index = FindPropertyExact(entry, idProperty);
                    if (index == Pegasus::PEG_NOT_FOUND) continue;
                    bool holds = false;
                    // The property is an array, and one value equal to the port is enough.
                    for (const String& value : StringArrayValue(entry.getProperty(index).getValue()))
                        holds = holds || KxSameInitiator(value.str(), port.str());
                    if (!holds) continue;
                    bool known = false;
                    // Two ports can lie on one hardware id; without this test its privileges would
                    // be asked for twice.
                    for (const CIMObjectPath& f : found) known = known || f == entry.getPath();
                    if (known) continue;
                    found.append(entry.getPath());
                    if (refreshed)
                        DEBUG_TRACE(tag, "Found storage hardware id path-[%s] in refreshed list",
                                    Text(entry.getPath()).c_str());
                }
            }
        };
        scan(false);
        // The refresh needs a complete miss: one port found in the kept list is enough to go on
        // with it. As found is still empty here, the second scan starts from nothing.
        if (found.size() == 0 && setting != 0 && cached) {
            list.clear();
            fetch();
            DEBUG_TRACE_NORMAL(tag, "HBA not found in the old list. Refreshed the cached storage hardware id list "
                                    "and going to check in the new list.");
            scan(true);
        }
        // From here on only the copies of the paths in found are used, so the list can go when it
        // is not to be kept.
        if (setting == 0) list.clear();
        // Ports without a hardware id on this system give an empty result, not an error.
        if (found.size() == 0) return result;

        // Every view authorized to one of those hardware ids: every port of this host counts.
        for (const CIMObjectPath& hwId : found) {
            DEBUG_TRACE_NORMAL(tag, "Using storage hardware path-[%s] to find the view controller.", Text(hwId).c_str());
            Array<CIMObjectPath> privileges = Associators(conn, hwId, "CIM_AuthorizedSubject", kPrivilegeClass);
            DEBUG_TRACE_NORMAL(tag, "Found [%u] authorization privilege (%s) for the storage hardware path.",
                               static_cast<unsigned>(privileges.size()), kPrivilegeClass);
            for (const CIMObjectPath& privilege : privileges) {
                for (const CIMObjectPath& view : Associators(conn, privilege, "CIM_AuthorizedTarget", kViewClass)) {
                    bool known = false;
                    // Several hardware ids or privileges can lead to the same view; unlike
                    // WalkPorts, this walk lists it once.
                    for (const CIMObjectPath& r : result) known = known || r == view;
                    if (!known) result.append(view);
                }
            }
        }
        DEBUG_TRACE_NORMAL(tag, "Found [%u] view controllers (%s) available for the storage hardware path.",
                           static_cast<unsigned>(result.size()), kViewClass);
        return result;
    } catch (const Pegasus::CIMException& e) {
        TraceCaughtCIMException(tag, KX_SOURCE_FILE, __LINE__, e);
        // The shared list is dropped after a failure, also when the error came from one of the
        // later association requests, so the next call starts with a fresh read.
        list.clear();
        throw;
    } catch (const Pegasus::Exception& e) {
        TraceCaughtException(tag, KX_SOURCE_FILE, __LINE__, e);
        list.clear();
        throw;
    } catch (...) {
        TraceCaughtUnknown(tag);
        list.clear();
        throw;
    }
}

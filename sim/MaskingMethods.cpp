/*
 * Answers the masking calls of a simulated storage array by reading and editing CIM instances in a
 * Repository. A registered handler receives the call, Args checks and unpacks its in-parameters,
 * and Array_ works out from the target path which array is meant and offers lookups and edits on
 * it. Handlers finish their lookups and checks, with planExpose settling volumes and LUN numbers,
 * before they create or remove an instance. Nothing is kept between calls except in the
 * repository, because each handler builds its own Array_. addMaskingServices creates the service
 * instances that such calls are aimed at.
 */
#include "sim/MaskingMethods.h"

#include "cim/CIMInstance.h"
#include "cim/CIMProperty.h"
#include "cim/CIMValue.h"
#include "cim/Exception.h"
#include "sim/MethodSupport.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <vector>

namespace kxsim {
namespace masking {

using kxcim::CIMInstance;
using kxcim::CIMObjectPath;
using kxcim::CIMValue;

namespace {

// These codes travel back as the method's return value through answer(). A parameter with an
// unknown name or wrong type is different: Args throws for it, so no return value is produced.
const kxcim::Uint32 kSuccess = 0;
const kxcim::Uint32 kFailed = 4;
const kxcim::Uint32 kInvalidParameter = 5;
const kxcim::Uint32 kInvalidLun = 4097;
const kxcim::Uint32 kInvalidInitiator = 4098;

// A missing, null, array or non-reference property gives an empty path, so callers can hand the
// result straight to samePath. The type is tested first so that get runs only on a single
// reference.
CIMObjectPath refProp(const CIMInstance& i, const char* name) {
    kxcim::Uint32 at = i.findProperty(kxcim::CIMName(name));
    if (at == kxcim::PEG_NOT_FOUND) return CIMObjectPath();
    const CIMValue& v = i.getProperty(at).getValue();
    if (v.isNull() || v.isArray() || v.getType() != kxcim::CIMTYPE_REFERENCE) return CIMObjectPath();
    CIMObjectPath p;
    v.get(p);
    return p;
}

void putString(CIMInstance& i, const char* name, const std::string& value) {
    i.addProperty(kxcim::CIMProperty(kxcim::CIMName(name), CIMValue(kxcim::String(value))));
}

// The in-parameters of one call, checked against the method's declaration.
struct Param {
    kxcim::CIMType type;
    bool isArray;
};

// Holds the parameters of one call under lower-cased names. The readers rely on the types checked
// in the constructor, so ask each one only for a name declared with its type, such as u16s for a
// kUint16s name. Absent and null parameters read as an empty list, string or path; has() tells
// them apart from an empty list that was really sent.
class Args {
public:
    Args(const MethodCall& call, std::initializer_list<std::pair<const char*, Param>> declared) {
        for (const auto& in : call.in) {
            const std::string name = in.getParameterName().str();
            const Param* decl = nullptr;
            // Both sides are lower-cased, so a caller may send lunames for LUNames. The error
            // texts below still use the name as it was sent.
            for (const auto& d : declared)
                if (lower(d.first) == lower(name)) decl = &d.second;
            if (decl == nullptr)
                throw kxcim::CIMException(kxcim::CIM_ERR_INVALID_PARAMETER,
                                          kxcim::String("Unknown parameter " + name + " of " + call.method));
            const CIMValue& v = in.getValue();
            // A null value carries no array form on the wire (and may come untyped): it only means absent.
            if (!v.isNull() && (v.getType() != decl->type || v.isArray() != decl->isArray))
                throw kxcim::CIMException(kxcim::CIM_ERR_INVALID_PARAMETER,
                                          kxcim::String("Parameter " + name + " of " + call.method +
                                                        " has the wrong type"));
            values_.emplace_back(lower(name), v);
        }
    }
    // Null or absent: false.
    bool has(const char* name) const {
        const CIMValue* v = find(name);
        return v != nullptr && !v->isNull();
    }
    std::vector<std::string> strings(const char* name) const {
        std::vector<std::string> out;
        if (!has(name)) return out;
        kxcim::Array<kxcim::String> a;
        find(name)->get(a);
        for (kxcim::Uint32 i = 0; i < a.size(); ++i) out.push_back(a[i].str());
        return out;
    }
    std::vector<kxcim::Uint16> u16s(const char* name) const {
        std::vector<kxcim::Uint16> out;
        if (!has(name)) return out;
        kxcim::Array<kxcim::Uint16> a;
        find(name)->get(a);
        for (kxcim::Uint32 i = 0; i < a.size(); ++i) out.push_back(a[i]);
        return out;
    }
    std::vector<CIMObjectPath> refs(const char* name) const {
        std::vector<CIMObjectPath> out;
        if (!has(name)) return out;
        kxcim::Array<CIMObjectPath> a;
        find(name)->get(a);
        for (kxcim::Uint32 i = 0; i < a.size(); ++i) out.push_back(a[i]);
        return out;
    }
    std::string string(const char* name) const {
        if (!has(name)) return std::string();
        kxcim::String s;
        find(name)->get(s);
        return s.str();
    }
    CIMObjectPath ref(const char* name) const {
        if (!has(name)) return CIMObjectPath();
        CIMObjectPath p;
        find(name)->get(p);
        return p;
    }

private:
    // Returns the first match, so if a call carries the same parameter twice the earlier value
    // decides, even when that value is null and the later one is not.
    const CIMValue* find(const char* name) const {
        for (const auto& v : values_)
            if (v.first == lower(name)) return &v.second;
        return nullptr;
    }
    std::vector<std::pair<std::string, CIMValue>> values_;
};

const Param kStrings{kxcim::CIMTYPE_STRING, true};
const Param kString{kxcim::CIMTYPE_STRING, false};
const Param kUint16s{kxcim::CIMTYPE_UINT16, true};
const Param kRefs{kxcim::CIMTYPE_REFERENCE, true};
const Param kRef{kxcim::CIMTYPE_REFERENCE, false};

// The array behind a service: its objects, found the way the array's own provider finds them.
class Array_ {
public:
    // The SystemName key of the target service selects the array, and the target's class name
    // gives the prefix for new instances: AB_ControllerConfigurationService gives AB, and so
    // AB_Host. When no CIM_ComputerSystem has that Name, systemPath_ stays empty and known() is
    // false; the handlers test this before they use the array.
    Array_(Repository& repo, const MethodCall& call)
        : r_(repo),
          ns_(call.nameSpace),
          system_(keyOf(call.target, "SystemName")),
          prefix_(prefixOf(call.target, NoPrefix::WholeName)) {
        for (const CIMInstance* s : r_.instancesOf(ns_, "CIM_ComputerSystem"))
            if (stringProp(*s, "Name") == system_) systemPath_ = s->getPath();
    }

    // The system's volume whose Name is name (exact), else nullptr.
    const CIMInstance* volume(const std::string& name) const {
        // SystemName is compared too, because a namespace can hold several arrays whose volumes
        // share a Name.
        for (const CIMInstance* v : r_.instancesOf(ns_, "CIM_StorageVolume"))
            if (stringProp(*v, "SystemName") == system_ && stringProp(*v, "Name") == name) return v;
        return nullptr;
    }
    // The system's view at that path, else nullptr.
    const CIMInstance* view(const CIMObjectPath& p) const {
        // The path comes from the caller, so finding an instance is not enough: its class and
        // SystemName are tested to keep out other kinds of object and the views of other arrays.
        const CIMInstance* v = r_.find(ns_, Repository::localPath(p));
        if (v == nullptr || !r_.isA(ns_, v->getClassName().getString().str(), "CIM_SCSIProtocolController") ||
            stringProp(*v, "SystemName") != system_)
            return nullptr;
        return v;
    }
    // The system's hardware id of that port (StorageID ignoring case), else nullptr.
    const CIMInstance* hardwareId(const std::string& port) const {
        for (const CIMInstance* h : r_.instancesOf(ns_, "CIM_StorageHardwareID"))
            if (onSystem(*h) && lower(stringProp(*h, "StorageID")) == lower(port)) return h;
        return nullptr;
    }
    // The host (a <P>_Host collection) the hardware id is a member of; empty path when none.
    CIMObjectPath hostOf(const CIMObjectPath& hwId) const {
        // A hardware id can be a member of other collections as well, so the class name decides.
        // The length test demands a prefix before the ending: AB_Host passes, while a bare _Host
        // of five characters does not.
        for (const auto& c : r_.associatorNames(ns_, hwId, "CIM_MemberOfCollection", "CIM_SystemSpecificCollection",
                                                "Member", "Collection")) {
            std::string cls = c.getClassName().getString().str();
            if (cls.size() > 5 && cls.compare(cls.size() - 5, 5, "_Host") == 0) return c;
        }
        return CIMObjectPath();
    }
    // The host's view: the view that a privilege of its hardware ids targets and that carries the
    // host's name; empty path when the host has none.
    CIMObjectPath viewOfHost(const CIMObjectPath& host) const {
        // Walks from the host to its hardware ids, on to their privileges and then to the targeted
        // views. A host without members therefore yields an empty path. The name comparison is
        // exact and is needed because a privilege may target views other than the host's own;
        // newView copies the host's ElementName to make it match.
        const CIMInstance* h = r_.find(ns_, host);
        if (h == nullptr) return CIMObjectPath();
        const std::string name = stringProp(*h, "ElementName");
        for (const auto& member : r_.associatorNames(ns_, host, "CIM_MemberOfCollection", "", "Collection", "Member"))
            for (const auto& priv : r_.associatorNames(ns_, member, "CIM_AuthorizedSubject", "CIM_AuthorizedPrivilege",
                                                       "PrivilegedElement", "Privilege"))
                for (const auto& v : r_.associatorNames(ns_, priv, "CIM_AuthorizedTarget", "CIM_SCSIProtocolController",
                                                        "Privilege", "TargetElement")) {
                    const CIMInstance* vi = view(v);
                    if (vi != nullptr && stringProp(*vi, "ElementName") == name) return vi->getPath();
                }
        return CIMObjectPath();
    }
    // The mappings (CIM_ProtocolControllerForUnit) of the volume.
    std::vector<const CIMInstance*> mappingsOf(const CIMObjectPath& volume) const {
        // Covers mappings into every view, not just one. planExpose depends on this to refuse a
        // volume that is already mapped elsewhere.
        return r_.referencesTo(ns_, volume, "CIM_ProtocolControllerForUnit", "Dependent");
    }
    // The numbers are kept as text, exactly as stored in DeviceNumber. A LUN must be in plain
    // decimal form without leading zeros before it is looked up here, or 07 and 7 would pass as
    // different numbers.
    std::set<std::string> lunsOf(const CIMObjectPath& view) const {
        std::set<std::string> out;
        for (const CIMInstance* m : r_.referencesTo(ns_, view, "CIM_ProtocolControllerForUnit", "Antecedent"))
            out.insert(stringProp(*m, "DeviceNumber"));
        return out;
    }
    // The privilege of the host's view, made when missing.
    CIMObjectPath privilegeOf(const CIMObjectPath& view) {
        // An existing privilege is reused, so repeated calls for one view return the same path and
        // callers need not remember it. A new one is linked to the view at once, since both this
        // lookup and viewOfHost find it through CIM_AuthorizedTarget.
        auto privs = r_.associatorNames(ns_, view, "CIM_AuthorizedTarget", "CIM_AuthorizedPrivilege", "TargetElement",
                                        "Privilege");
        if (!privs.empty()) return privs.front();
        CIMInstance p(kxcim::CIMName((prefix_ + "_AuthorizedPrivilege").c_str()));
        putString(p, "InstanceID", system_ + ":priv:" + keyOf(view, "DeviceID"));
        CIMObjectPath path = r_.addInstance(ns_, p);
        link("CIM_AuthorizedTarget", "Privilege", path, "TargetElement", view);
        return path;
    }

    // The InstanceID starts with the system name and a colon, which is what onSystem tests.
    // Without that start, collection() and hostOfView() would not find the new host.
    CIMObjectPath newHost(const std::string& name) {
        const std::string id = nextId();
        CIMInstance h(kxcim::CIMName((prefix_ + "_Host").c_str()));
        putString(h, "InstanceID", system_ + ":" + id);
        putString(h, "ElementName", name);
        CIMObjectPath path = r_.addInstance(ns_, h);
        if (!systemPath_.getClassName().isNull())
            link("CIM_HostedCollection", "Antecedent", systemPath_, "Dependent", path);
        return path;
    }
    // Creates the view alone, with no association to the host. The caller must follow with
    // privilegeOf and grant for the host's hardware ids, or viewOfHost will not reach the view. A
    // host that cannot be found leaves the ElementName empty.
    CIMObjectPath newView(const CIMObjectPath& host) {
        const CIMInstance* h = r_.find(ns_, host);
        const std::string cls = prefix_ + "_SCSIProtocolController";
        CIMInstance v(kxcim::CIMName(cls.c_str()));
        putString(v, "SystemCreationClassName", systemPath_.getClassName().getString().str());
        putString(v, "SystemName", system_);
        putString(v, "CreationClassName", cls);
        putString(v, "DeviceID", system_ + ":" + nextId());
        putString(v, "ElementName", h ? stringProp(*h, "ElementName") : std::string());
        return r_.addInstance(ns_, v);
    }
    // Also makes the id a member of host, but grants it no access to a view; that is left to
    // grant(). The port is stored as given, while hardwareId() compares without case, so callers
    // look there first to avoid a second id for the same port.
    CIMObjectPath newHardwareId(const std::string& port, const CIMObjectPath& host) {
        CIMInstance i(kxcim::CIMName((prefix_ + "_StorageHardwareID").c_str()));
        putString(i, "InstanceID", system_ + ":" + port);
        putString(i, "StorageID", port);
        // IDType is 5 for a port that starts with iqn. in either case and 2 for everything else. A
        // port shorter than four characters simply fails the comparison and gets 2.
        i.addProperty(kxcim::CIMProperty(kxcim::CIMName("IDType"),
                                         CIMValue(kxcim::Uint16(lower(port).compare(0, 4, "iqn.") == 0 ? 5 : 2))));
        putString(i, "ClusterID", "");
        putString(i, "HostID", keyOf(host, "InstanceID"));
        CIMObjectPath path = r_.addInstance(ns_, i);
        link("CIM_MemberOfCollection", "Collection", host, "Member", path);
        return path;
    }
    // Does nothing if the id already has this privilege, so a caller may pass the same id again
    // without creating a second CIM_AuthorizedSubject.
    void grant(const CIMObjectPath& privilege, const CIMObjectPath& hwId) {
        for (const CIMInstance* a : r_.referencesTo(ns_, hwId, "CIM_AuthorizedSubject", "PrivilegedElement"))
            if (Repository::samePath(refProp(*a, "Privilege"), privilege)) return;
        link("CIM_AuthorizedSubject", "Privilege", privilege, "PrivilegedElement", hwId);
    }
    // The host that owns the view (a <P>_Host of the view's name); empty path when none.
    CIMObjectPath hostOfView(const CIMObjectPath& view) const {
        // Goes by name alone and not through privileges, so it also finds the host when no
        // hardware id has been granted the view yet. The names must match exactly, including case.
        const CIMInstance* v = r_.find(ns_, Repository::localPath(view));
        if (v == nullptr) return CIMObjectPath();
        for (const CIMInstance* c : r_.instancesOf(ns_, prefix_ + "_Host"))
            if (onSystem(*c) && stringProp(*c, "ElementName") == stringProp(*v, "ElementName")) return c->getPath();
        return CIMObjectPath();
    }
    // Adds the mapping without any check of its own. The volume must be unmapped and the LUN free
    // in this view, which planExpose establishes beforehand.
    void map(const CIMObjectPath& view, const CIMObjectPath& volume, const std::string& lun, kxcim::Uint16 access) {
        CIMInstance m(kxcim::CIMName("CIM_ProtocolControllerForUnit"));
        m.addProperty(kxcim::CIMProperty(kxcim::CIMName("Antecedent"), CIMValue(view)));
        m.addProperty(kxcim::CIMProperty(kxcim::CIMName("Dependent"), CIMValue(volume)));
        putString(m, "DeviceNumber", lun);
        m.addProperty(kxcim::CIMProperty(kxcim::CIMName("DeviceAccess"), CIMValue(access)));
        r_.addInstance(ns_, m);
    }
    void unmap(const CIMInstance* mapping) { r_.remove(ns_, mapping->getPath()); }

    bool known() const { return !systemPath_.getClassName().isNull(); }
    // Collections of the system by ElementName (ignoring case).
    const CIMInstance* collection(const std::string& name) const {
        // Accepts any kind of system collection, not just a <P>_Host, and returns the first whose
        // name matches.
        for (const CIMInstance* c : r_.instancesOf(ns_, "CIM_SystemSpecificCollection"))
            if (onSystem(*c) && lower(stringProp(*c, "ElementName")) == lower(name)) return c;
        return nullptr;
    }
    const CIMInstance* find(const CIMObjectPath& p) const { return r_.find(ns_, Repository::localPath(p)); }
    // The colon is part of the comparison, so for system A1 the id A1:x matches but A12:x does
    // not. An instance without an InstanceID never matches.
    bool onSystem(const CIMInstance& i) const {
        return stringProp(i, "InstanceID").compare(0, system_.size() + 1, system_ + ":") == 0;
    }

private:
    void link(const char* cls, const char* a, const CIMObjectPath& pa, const char* b, const CIMObjectPath& pb) {
        CIMInstance i{kxcim::CIMName(cls)};
        i.addProperty(kxcim::CIMProperty(kxcim::CIMName(a), CIMValue(pa)));
        i.addProperty(kxcim::CIMProperty(kxcim::CIMName(b), CIMValue(pb)));
        r_.addInstance(ns_, i);
    }
    // Tries numbers from 1 upwards until one is free. A host keeps its id in InstanceID and a view
    // in DeviceID, so both are compared. The id counts as used only once its instance is added:
    // when a new host takes number 1, the view made after it gets 2 if that is free.
    std::string nextId() const {
        // A controller id not yet used by a host or view of this array.
        for (unsigned n = 1;; ++n) {
            char buf[48];
            std::snprintf(buf, sizeof buf, "84000000600A0B80005AB3C00000F%03u", n);
            const std::string key = system_ + ":" + buf;
            bool used = false;
            for (const CIMInstance* i : r_.allInstances(ns_))
                used = used || stringProp(*i, "InstanceID") == key || stringProp(*i, "DeviceID") == key;
            if (!used) return buf;
        }
    }

    Repository& r_;
    std::string ns_;
    std::string system_;
    std::string prefix_;
    // An empty class name here means that the target's system was not found.
    CIMObjectPath systemPath_;
};

// Maps the volumes into the view (LUN numbers given or the lowest free ones), after every check.
// Checks the volumes and LUN numbers of a call that maps names into view (a null view: one still to
// be made, with no LUN in use) and gives the volumes and LUNs to map. Anything but success refuses
// the call before it changes the array.
kxcim::Uint32 planExpose(Array_& a, const CIMObjectPath& view, const std::vector<std::string>& names,
                         const std::vector<std::string>& luns, std::vector<CIMObjectPath>& volumes,
                         std::vector<std::string>& assigned) {
    // volumes is filled in the order of names, so that luns[i] and later accesses[i] belong to the
    // same volume. The names must already be free of duplicates: nothing is mapped during
    // planning, so the mapping test cannot notice a repeated name.
    for (const auto& n : names) {
        const CIMInstance* v = a.volume(n);
        if (v == nullptr) return kInvalidLun;
        // One mapping per volume on this array.
        if (!a.mappingsOf(v->getPath()).empty()) return kFailed;
        volumes.push_back(v->getPath());
    }
    std::set<std::string> used;
    if (!view.getClassName().isNull()) used = a.lunsOf(view);
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        std::string lun;
        // The caller has made sure that a non-empty luns has one entry per name. The limit of
        // three digits keeps stoi within range, and the round trip through int drops leading
        // zeros, so 007 becomes 7 and is compared in the same form as the automatic numbers.
        if (!luns.empty()) {
            lun = luns[i];
            if (lun.empty() || lun.size() > 3 || lun.find_first_not_of("0123456789") != std::string::npos)
                return kInvalidParameter;
            lun = std::to_string(std::stoi(lun));
            if (used.count(lun)) return kFailed;
        } else {
            // Takes the lowest free number. With 0, 1 and 3 in use, two volumes get 2 and then 4,
            // because each choice is added to used before the next volume is handled.
            for (int n = 0;; ++n)
                if (!used.count(std::to_string(n))) {
                    lun = std::to_string(n);
                    break;
                }
        }
        // Recording the number also catches a call that gives the same LUN twice, such as 5 and
        // 05: the second one finds 5 in use and answers 4.
        used.insert(lun);
        assigned.push_back(lun);
    }
    return kSuccess;
}

// Maps the planned volumes into view and answers the view.
MethodResult exposeInto(Array_& a, const CIMObjectPath& view, const std::vector<CIMObjectPath>& volumes,
                        const std::vector<std::string>& assigned, const std::vector<kxcim::Uint16>& accesses) {
    // accesses is either empty, and each mapping then gets 2, or as long as volumes;
    // badExposeValues has checked the length and the range from 2 to 4.
    for (std::size_t i = 0; i < volumes.size(); ++i)
        a.map(view, volumes[i], assigned[i], accesses.empty() ? kxcim::Uint16(2) : accesses[i]);
    MethodResult r = answer(kSuccess);
    kxcim::Array<CIMObjectPath> out;
    out.append(view);
    r.out.emplace_back(kxcim::String("ProtocolControllers"), CIMValue(out));
    return r;
}

// True means the call must answer 5. It only compares the parameters with each other and with
// fixed limits; whether volumes and LUN numbers fit the array is left to planExpose.
bool badExposeValues(const std::vector<std::string>& names, const Args& args) {
    if (names.empty()) return true;
    // A volume named twice would get two mappings.
    if (std::set<std::string>(names.begin(), names.end()).size() != names.size()) return true;
    auto luns = args.strings("DeviceNumbers");
    auto accesses = args.u16s("DeviceAccesses");
    // Uses has() and not the list's size, so an empty array that was sent counts as a wrong
    // length, while an absent or null one asks for default values.
    if (args.has("DeviceNumbers") && luns.size() != names.size()) return true;
    if (args.has("DeviceAccesses") && accesses.size() != names.size()) return true;
    for (kxcim::Uint16 acc : accesses)
        if (acc < 2 || acc > 4) return true;
    return args.refs("ProtocolControllers").size() > 1;
}

// Settles the view and the host first, then plans the mappings, then creates what is missing in
// the order host, view, privilege, hardware ids, mappings. Each of these steps needs the paths
// made by the earlier ones.
MethodResult exposePaths(Repository& repo, const MethodCall& call) {
    // TargetPortIDs is listed although it is not read below, because Args throws for a name that
    // is not declared.
    Args args(call, {{"LUNames", kStrings}, {"InitiatorPortIDs", kStrings}, {"TargetPortIDs", kStrings},
                     {"DeviceNumbers", kStrings}, {"DeviceAccesses", kUint16s}, {"ProtocolControllers", kRefs}});
    Array_ a(repo, call);
    const auto names = args.strings("LUNames");
    const auto ports = args.strings("InitiatorPortIDs");
    const auto views = args.refs("ProtocolControllers");
    if (!a.known() || badExposeValues(names, args)) return answer(kInvalidParameter);

    // An empty path stands for not known yet in both variables, and getClassName().isNull() is the
    // test for it throughout this method.
    CIMObjectPath view;
    CIMObjectPath host;
    if (!views.empty()) {
        const CIMInstance* v = a.view(views.front());
        if (v == nullptr) return answer(kInvalidParameter);
        view = v->getPath();
    }
    // The ports must all belong to one host (or to none yet).
    std::vector<std::string> newPorts;
    // Ports with a hardware id must agree on one host; the others are collected in newPorts to get
    // an id later. A known id that belongs to no host is refused with 4098.
    for (const auto& port : ports) {
        const CIMInstance* hw = a.hardwareId(port);
        if (hw == nullptr) {
            newPorts.push_back(port);
            continue;
        }
        CIMObjectPath h = a.hostOf(hw->getPath());
        if (h.getClassName().isNull()) return answer(kInvalidInitiator);
        if (!host.getClassName().isNull() && !Repository::samePath(h, host)) return answer(kInvalidInitiator);
        host = h;
    }
    // No view was named, so the ports must lead to one. If their host has no view, or no port is
    // known, view stays empty here and a new one is made after planning.
    if (view.getClassName().isNull()) {
        if (ports.empty()) return answer(kInvalidParameter);
        if (!host.getClassName().isNull()) view = a.viewOfHost(host);
    } else if (host.getClassName().isNull()) {
        // A view was named but no port is known. New ports need a host to join, so the view's own
        // host is looked up by name; with no ports at all, no host is needed and the volumes are
        // simply mapped.
        if (!newPorts.empty()) host = a.hostOfView(view);
        if (!newPorts.empty() && host.getClassName().isNull()) return answer(kInvalidInitiator);
    } else {
        // Ports of a host that does not own the named view.
        CIMObjectPath owned = a.viewOfHost(host);
        if (owned.getClassName().isNull() || !Repository::samePath(owned, view)) return answer(kInvalidInitiator);
    }

    // Every check that can refuse is done before the host, ports or view are made.
    std::vector<CIMObjectPath> volumes;
    std::vector<std::string> assigned;
    const kxcim::Uint32 planned = planExpose(a, view, names, args.strings("DeviceNumbers"), volumes, assigned);
    if (planned != kSuccess) return answer(planned);
    // Reached with no host only when every port is new. If some port is known, its host is used
    // and the new ports join it.
    if (view.getClassName().isNull() && !ports.empty() && host.getClassName().isNull()) host = a.newHost("host-" + ports.front());
    if (view.getClassName().isNull()) view = a.newView(host);
    // ports can be empty only when the call named a view. Access is then left as it is and only
    // mappings are added.
    if (!ports.empty()) {
        CIMObjectPath priv = a.privilegeOf(view);
        for (const auto& port : newPorts) a.grant(priv, a.newHardwareId(port, host));
        // Looks at all ports again so that ids which existed before also get the privilege. For
        // those just created, grant() finds the link in place and returns.
        for (const auto& port : ports)
            if (const CIMInstance* hw = a.hardwareId(port)) a.grant(priv, hw->getPath());
    }
    return exposeInto(a, view, volumes, assigned, args.u16s("DeviceAccesses"));
}

// Takes the volumes out of the view (or the view of the ports' host).
MethodResult hidePaths(Repository& repo, const MethodCall& call) {
    Args args(call, {{"LUNames", kStrings}, {"InitiatorPortIDs", kStrings}, {"TargetPortIDs", kStrings},
                     {"ProtocolControllers", kRefs}});
    Array_ a(repo, call);
    const auto names = args.strings("LUNames");
    const auto ports = args.strings("InitiatorPortIDs");
    const auto views = args.refs("ProtocolControllers");
    if (!a.known() || names.empty() || views.size() > 1) return answer(kInvalidParameter);

    CIMObjectPath view;
    if (!views.empty()) {
        const CIMInstance* v = a.view(views.front());
        if (v == nullptr) return answer(kInvalidParameter);
        view = v->getPath();
    }
    // The first port supplies the view if none was named, and each later port must lead to that
    // same view. If a view was named, it is compared with the view of every port, including the
    // first.
    for (const auto& port : ports) {
        const CIMInstance* hw = a.hardwareId(port);
        if (hw == nullptr) return answer(kInvalidInitiator);
        CIMObjectPath owned = a.viewOfHost(a.hostOf(hw->getPath()));
        if (owned.getClassName().isNull()) return answer(kInvalidInitiator);
        if (view.getClassName().isNull()) view = owned;
        if (!Repository::samePath(owned, view)) return answer(kInvalidInitiator);
    }
    if (view.getClassName().isNull()) return answer(kInvalidParameter);

    // All mappings are found before any is removed, so a wrong name at the end of the list does
    // not leave the earlier volumes already hidden.
    std::vector<const CIMInstance*> mappings;
    for (const auto& n : names) {
        const CIMInstance* v = a.volume(n);
        if (v == nullptr) return answer(kInvalidLun);
        const CIMInstance* found = nullptr;
        // The volume may be mapped into a different view, and such a mapping must stay; only one
        // whose Antecedent is the chosen view is taken.
        for (const CIMInstance* m : a.mappingsOf(v->getPath()))
            if (Repository::samePath(refProp(*m, "Antecedent"), view)) found = m;
        if (found == nullptr) return answer(kFailed);
        mappings.push_back(found);
    }
    // The paths are copied out before the first removal, so that no instance pointer is read once
    // the repository starts to change.
    std::vector<CIMObjectPath> paths;
    for (const CIMInstance* m : mappings) paths.push_back(m->getPath());
    for (const auto& p : paths) repo.remove(call.nameSpace, p);
    return answer(kSuccess);
}

MethodResult exposeToCollections(Repository& repo, const MethodCall& call) {
    // ProtocolControllers is declared so that a null value is accepted and a given one answers 5
    // below, where Args would otherwise throw.
    Args args(call, {{"LUNames", kStrings}, {"HostNames", kStrings}, {"TargetPortIDs", kStrings},
                     {"DeviceNumbers", kStrings}, {"DeviceAccesses", kUint16s}, {"ProtocolControllers", kRefs}});
    Array_ a(repo, call);
    const auto names = args.strings("LUNames");
    const auto hosts = args.strings("HostNames");
    // The array maps a volume to one host only.
    if (!a.known() || badExposeValues(names, args) || hosts.size() != 1 || args.has("ProtocolControllers"))
        return answer(kInvalidParameter);
    // The host must exist already, unlike in exposePaths: an unknown name answers 4098 and no host
    // is created for it.
    const CIMInstance* host = a.collection(hosts.front());
    if (host == nullptr) return answer(kInvalidInitiator);
    CIMObjectPath view = a.viewOfHost(host->getPath());
    std::vector<CIMObjectPath> volumes;
    std::vector<std::string> assigned;
    const kxcim::Uint32 planned = planExpose(a, view, names, args.strings("DeviceNumbers"), volumes, assigned);
    if (planned != kSuccess) return answer(planned);
    // A new view is not yet reachable from the host, so every member is granted its privilege. An
    // existing view was found through those same links and needs no such step.
    if (view.getClassName().isNull()) {
        view = a.newView(host->getPath());
        CIMObjectPath priv = a.privilegeOf(view);
        for (const auto& member :
             repo.associatorNames(call.nameSpace, host->getPath(), "CIM_MemberOfCollection", "", "Collection", "Member"))
            a.grant(priv, member);
    }
    return exposeInto(a, view, volumes, assigned, args.u16s("DeviceAccesses"));
}

MethodResult createCollection(Repository& repo, const MethodCall& call) {
    Args args(call, {{"ElementName", kString}, {"HardwareIDs", kStrings}});
    Array_ a(repo, call);
    const std::string name = args.string("ElementName");
    const auto ports = args.strings("HardwareIDs");
    if (!a.known() || name.empty()) return answer(kInvalidParameter);
    // Names are unique within an array without regard to case, so Host1 is refused with 4 when
    // host1 exists.
    if (a.collection(name) != nullptr) return answer(kFailed);
    // All ports are checked before the host is made. An empty list is accepted and gives a host
    // without hardware ids.
    for (const auto& port : ports)
        if (a.hardwareId(port) != nullptr) return answer(kInvalidInitiator);
    CIMObjectPath host = a.newHost(name);
    // No privilege is granted, since the new host has no view yet; exposePaths or
    // exposeToCollections creates both when volumes are first mapped.
    for (const auto& port : ports) a.newHardwareId(port, host);
    MethodResult r = answer(kSuccess);
    r.out.emplace_back(kxcim::String("Collection"), CIMValue(host));
    return r;
}

MethodResult addToCollection(Repository& repo, const MethodCall& call) {
    Args args(call, {{"HardwareIDs", kStrings}, {"Collection", kRef}});
    Array_ a(repo, call);
    const auto ports = args.strings("HardwareIDs");
    if (!a.known() || ports.empty() || !args.has("Collection")) return answer(kInvalidParameter);
    // The reference may point at any object, so class and system are checked; a collection of
    // another array answers 5 just like a missing one.
    const CIMInstance* host = a.find(args.ref("Collection"));
    if (host == nullptr || !repo.isA(call.nameSpace, host->getClassName().getString().str(), "CIM_SystemSpecificCollection") ||
        !a.onSystem(*host))
        return answer(kInvalidParameter);
    for (const auto& port : ports)
        if (a.hardwareId(port) != nullptr) return answer(kInvalidInitiator);  // already some host's
    const CIMObjectPath hostPath = host->getPath();
    // A host that already has a view must share it with its new ids, or they would be members
    // without access to the mapped volumes. privilegeOf returns the same privilege for each port.
    CIMObjectPath view = a.viewOfHost(hostPath);
    for (const auto& port : ports) {
        CIMObjectPath hw = a.newHardwareId(port, hostPath);
        if (!view.getClassName().isNull()) a.grant(a.privilegeOf(view), hw);
    }
    return answer(kSuccess);
}

}  // namespace

void installMaskingMethods(Repository& repo) {
    repo.setMethodHandler("CIM_ControllerConfigurationService", "ExposePaths", exposePaths);
    repo.setMethodHandler("CIM_ControllerConfigurationService", "HidePaths", hidePaths);
    repo.setMethodHandler("CIM_ControllerConfigurationService", "ExposeLUsToStorageHardwareIDCollection",
                          exposeToCollections);
    // The collection form of hiding names the view as HidePaths does.
    repo.setMethodHandler("CIM_ControllerConfigurationService", "HideLUsFromStorageHardwareIDCollection", hidePaths);
    repo.setMethodHandler("CIM_StorageHardwareIDManagementService", "CreateHardwareIDCollection", createCollection);
    repo.setMethodHandler("CIM_StorageHardwareIDManagementService", "AddHardwareIDsToCollection", addToCollection);
}

// Can be run again without creating duplicates: existing classes are left alone, and a system that
// already has a service of a kind is skipped. P should contain no underscore, because Array_ later
// takes the prefix back from the class name up to the first one: AB_C would come back as AB.
void addMaskingServices(Repository& repo, const std::string& ns, const std::string& systemClass,
                        const std::string& P) {
    const std::vector<std::string> serviceKeys = {"SystemCreationClassName", "SystemName", "CreationClassName",
                                                  "Name"};
    auto cls = [&](const std::string& name, const std::string& super, std::vector<std::string> keys = {}) {
        if (repo.findClass(ns, name) == nullptr) repo.addClass(ns, ClassDef{name, super, std::move(keys)});
    };
    // Superclasses are added before the classes that name them, here and in the loop below.
    cls("CIM_Service", "CIM_ManagedElement", serviceKeys);
    cls("CIM_Dependency", "", {"Antecedent", "Dependent"});
    cls("CIM_HostedService", "CIM_Dependency");
    // The system paths are collected first, so that the loop below does not walk over instance
    // pointers while it adds instances.
    std::vector<CIMObjectPath> systems;
    for (const CIMInstance* s : repo.instancesOf(ns, systemClass)) systems.push_back(s->getPath());
    for (const char* svc : {"ControllerConfigurationService", "StorageHardwareIDManagementService"}) {
        cls(std::string("CIM_") + svc, "CIM_Service");
        cls(P + "_" + svc, std::string("CIM_") + svc);
        for (const auto& sys : systems) {
            const std::string name = keyOf(sys, "Name");
            const std::string svcClass = P + "_" + svc;
            bool present = false;
            for (const CIMInstance* i : repo.instancesOf(ns, svcClass))
                present = present || stringProp(*i, "SystemName") == name;
            if (present) continue;
            CIMInstance i{kxcim::CIMName(svcClass.c_str())};
            putString(i, "SystemCreationClassName", systemClass);
            // Array_ reads this value from the path of the called service and compares it with the
            // Name of each CIM_ComputerSystem, so the two must be equal for the handlers to accept
            // a call.
            putString(i, "SystemName", name);
            putString(i, "CreationClassName", svcClass);
            putString(i, "Name", name + ":" + svc);
            putString(i, "ElementName", svc);
            CIMObjectPath path = repo.addInstance(ns, i);
            CIMInstance hosted{kxcim::CIMName("CIM_HostedService")};
            hosted.addProperty(kxcim::CIMProperty(kxcim::CIMName("Antecedent"), CIMValue(sys)));
            hosted.addProperty(kxcim::CIMProperty(kxcim::CIMName("Dependent"), CIMValue(path)));
            repo.addInstance(ns, hosted);
        }
    }
}

}  // namespace masking
}  // namespace kxsim

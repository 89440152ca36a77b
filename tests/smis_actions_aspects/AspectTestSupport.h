// Shared fixture of the synchronisation-aspect tests: the E-Series array with PiT groups on its first
// two volumes, one consistency group, the PiT methods installed, and an EMC replication service (for
// the EMC job rule) on a second system of the same namespace.
#pragma once

#include "sim/AspectMethods.h"
#include "smis_actions_provisioning/ProvisioningTestSupport.h"

#include <map>
#include <string>
#include <vector>

namespace aspecttest {

using Pegasus::CIMObjectPath;
using Pegasus::String;
using provtest::Inst;
using Named = std::map<std::string, std::string>;
namespace ka = kxsim::aspects;

// Volumes of the E-Series fixture: 0001 and 0002 have PiT groups, 0003 has none.
const char* const kVol1 = "60080E50001F2A1B000012345E8A0001";
const char* const kVol2 = "60080E50001F2A1B000012345E8A0002";
const char* const kVol3 = "60080E50001F2A1B000012345E8A0003";
const char* const kGroupName = "1CG_Oracle";
const char* const kEmcSystem = "SYMMETRIX+000195700123";

// A job script: JobState per poll, then the final state (or the last state forever).
inline kxsim::JobScript Script(std::vector<std::uint16_t> states, std::uint16_t finalState, bool neverEnds = false) {
    kxsim::JobScript s;
    s.states = std::move(states);
    s.finalState = finalState;
    s.neverEnds = neverEnds;
    return s;
}

class AspectTest : public provtest::ProvisioningTest {
protected:
    void StartAspects(const ka::AspectOptions& options = {}) {
        Start(
            [this, options](kxsim::Repository& r) {
                info = kxsim::loadEseriesFixture(r, kxsim::EseriesFixtureOptions());
                const std::string& n = info.nameSpace;
                for (const char* id : {kVol1, kVol2}) ka::addPiTGroup(r, n, VolumePath(r, n, id));
                groupPath = Inst("NETAPP_ConsistencyGroup")
                                .s("InstanceID", info.systemName + ":CG:1")
                                .s("ElementName", kGroupName)
                                .add(r, n);
                // The array takes no PiT of a group without members.
                Inst("CIM_MemberOfCollection").ref("Collection", groupPath).ref("Member", VolumePath(r, n, kVol1)).add(r, n);
                r.addClass(n, kxsim::ClassDef{"Symm_ReplicationService", "SNIA_ReplicationService", {}});
                Inst("Symm_ReplicationService")
                    .s("SystemCreationClassName", "Symm_StorageSystem")
                    .s("SystemName", kEmcSystem)
                    .s("CreationClassName", "Symm_ReplicationService")
                    .s("Name", "EMCReplicationService")
                    .add(r, n);
                ka::installAspectMethods(r, options);
            },
            kxsim::EseriesFixtureOptions().nameSpace);
        systemName = info.systemName;
        ClearRecord();
    }

    static CIMObjectPath VolumePath(const kxsim::Repository& r, const std::string& n, const std::string& id) {
        for (const kxcim::CIMInstance* v : r.instancesOf(n, "CIM_StorageVolume"))
            if (KeyOf(v->getPath(), "DeviceID") == id) return v->getPath();
        return CIMObjectPath();
    }
    static std::string KeyOf(const CIMObjectPath& path, const std::string& key) {
        const auto& b = path.getKeyBindings();
        for (Pegasus::Uint32 i = 0; i < b.size(); ++i)
            if (b[i].getName().getString().str() == key) return b[i].getValue().str();
        return "";
    }

    // The PiTs whose settings state names the volume (or group), in creation order.
    std::vector<CIMObjectPath> PiTsOf(const CIMObjectPath& element) {
        std::vector<CIMObjectPath> out;
        WithRepo([&](kxsim::Repository& r) { out = ka::pitsOf(r, ns, element); });
        return out;
    }
    CIMObjectPath Volume(const std::string& id) {
        CIMObjectPath p;
        WithRepo([&](kxsim::Repository& r) { p = VolumePath(r, ns, id); });
        return p;
    }
    // The text of a volume's path as the UUID lookup finds it (with the endpoint's namespace).
    std::string FoundText(const std::string& id) { return ns + ":" + Volume(id).toString().str(); }
    size_t PiTCount() {
        size_t n = 0;
        WithRepo([&](kxsim::Repository& r) { n = r.instancesOf(ns, "CIM_SynchronizationAspect").size(); });
        return n;
    }

    // A job that the provider reports by the script, and a scripted 4096 answer naming it.
    void AnswerJob(const std::string& method, const kxsim::JobScript& script) {
        CIMObjectPath job;
        WithRepo([&](kxsim::Repository& r) { job = r.startJob(ns, "NETAPP_ConcreteJob", script); });
        AnswerMethod(method, kxcim::CIMValue(kxcim::Uint32(4096)), {kxcim::CIMParamValue("Job", kxcim::CIMValue(job))});
    }

    // "name:type:null|value" of each parameter of the only recorded call of method, in order.
    std::vector<std::string> SentParams(const std::string& method) const {
        std::vector<std::string> out;
        auto calls = Calls(method);
        if (calls.size() != 1) return {"calls: " + std::to_string(calls.size())};
        for (const auto& p : calls[0].params)
            out.push_back(p.name + ":" + p.type + (p.isArray ? "[]" : "") + ":" + (p.isNull ? "null" : p.text));
        return out;
    }

    size_t CountOps(const std::string& operation) const {
        size_t n = 0;
        for (const auto& r : sim->requests())
            if (r.operation == operation) ++n;
        return n;
    }

    CIMObjectPath groupPath;
};

}  // namespace aspecttest

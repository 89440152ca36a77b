// Shared fixture of the replication action tests: the provisioning test frame with the E-Series
// array's replication model and replica methods, and small fixtures of the HP EVA and IBM SVC dialects.
#pragma once

#include "sim/ReplicationMethods.h"
#include "smis_actions_provisioning/ProvisioningTestSupport.h"

#include <string>
#include <vector>

namespace reptest {

using Pegasus::CIMObjectPath;
using Pegasus::String;
using provtest::Args;
using provtest::Inst;

// Volumes of the E-Series fixture: 0001 (100 GiB, Disk_Pool_1), 0005 (50 GiB, Volume_Group_1),
// 0008 (10 GiB, Volume_Group_1).
const char* const kVol1 = "60080E50001F2A1B000012345E8A0001";
const char* const kVol5 = "60080E50001F2A1B000012345E8A0005";
const char* const kVol8 = "60080E50001F2A1B000012345E8A0008";

// A small array of another dialect: a storage system, its configuration service, a pool, and two
// volumes "<id>01" (source) and "<id>02" (same size) in the pool; the classes of the replication
// model. prefix is "HPEVA" or "IBMTSSVC".
struct DialectArray {
    std::string ns;
    std::string prefix;
    std::string system;
    std::string sourceId;
    std::string targetId;
};
void LoadDialectArray(kxsim::Repository& repo, const DialectArray& a);

// The value of the path's key of that name ("" when none).
std::string KeyOf(const CIMObjectPath& path, const std::string& key);
// The value text of the instance's property ("" when none).
std::string PropText(const kxcim::CIMInstance& inst, const char* name);

class ReplicaTest : public provtest::ProvisioningTest {
protected:
    void StartReplicaEseries(const kxsim::replication::ReplicationOptions& options = {},
                             const std::vector<unsigned>& syncTypes = {6, 8}) {
        if (sim) {
            conn.DisconnectCimom();
            sim.reset();
        }
        Start(
            [this, options, syncTypes](kxsim::Repository& r) {
                info = kxsim::loadEseriesFixture(r, kxsim::EseriesFixtureOptions());
                kxsim::provisioning::addProvisioningModel(r, info.nameSpace, "NETAPP", info.systemName);
                kxsim::replication::addReplicationModel(r, info.nameSpace, "NETAPP", info.systemName, syncTypes);
                kxsim::replication::installReplicationMethods(r, options);
            },
            kxsim::EseriesFixtureOptions().nameSpace);
        systemName = info.systemName;
        ClearRecord();
    }
    void StartDialect(const DialectArray& a, const kxsim::replication::ReplicationOptions& options = {}) {
        if (sim) {
            conn.DisconnectCimom();
            sim.reset();
        }
        Start(
            [a, options](kxsim::Repository& r) {
                LoadDialectArray(r, a);
                kxsim::replication::installReplicationMethods(r, options);
            },
            a.ns);
        systemName = a.system;
        ClearRecord();
    }

    // Association instances of CIM_StorageSynchronized (and subclasses) whose SyncedElement is the
    // volume of that id.
    std::vector<kxcim::CIMInstance> SyncsOfTarget(const std::string& id) {
        std::vector<kxcim::CIMInstance> out;
        WithRepo([&](kxsim::Repository& r) {
            for (const kxcim::CIMInstance* s : r.instancesOf(ns, "CIM_StorageSynchronized")) {
                const kxcim::CIMValue& v = s->getProperty(s->findProperty("SyncedElement")).getValue();
                CIMObjectPath p;
                v.get(p);
                if (KeyOf(p, "DeviceID") == id) out.push_back(*s);
            }
        });
        return out;
    }
};

}  // namespace reptest

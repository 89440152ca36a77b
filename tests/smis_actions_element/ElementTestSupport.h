// Shared fixture of the element-replica tests: the provisioning test frame (simulator, connection,
// action with a recording host logger, virtual clock, scoped registry) loaded with the ETERNUS
// replication fixture, its "CreateElementReplica" method and the volume-creation methods.
#pragma once

#include "sim/ElementReplicaMethods.h"
#include "sim/MaskingFixtures.h"
#include "smis_actions_provisioning/ProvisioningTestSupport.h"

#include <string>
#include <vector>

namespace elemtest {

using provtest::Args;
using Pegasus::CIMObjectPath;
using Pegasus::String;
namespace er = kxsim::elementreplica;
namespace rep = kxsim::elementreplica::eternusrep;

class ElementTest : public provtest::ProvisioningTest {
protected:
    void StartEternus(const er::ElementReplicaOptions& options = {}) {
        Start(
            [options](kxsim::Repository& r) {
                er::loadEternusReplicationFixture(r);
                er::installElementReplicaMethods(r, options);
                kxsim::provisioning::installProvisioningMethods(r);
            },
            kxsim::masking::eternus::kNameSpace);
        systemName = kxsim::masking::eternus::kSystem;
    }

    // Path text of the fixture volume of that UID, as the provider names it.
    std::string VolPath(const std::string& uid) const {
        return std::string("FUJITSU_StorageVolume.CreationClassName=\"FUJITSU_StorageVolume\",DeviceID=\"") + uid +
               "\",SystemCreationClassName=\"FUJITSU_StorageComputerSystem\",SystemName=\"" + systemName + "\"";
    }
    void Pair(const std::string& source, const std::string& target, kxcim::Uint16 type, kxcim::Uint16 state) {
        WithRepo([&](kxsim::Repository& r) { er::addEternusPairing(r, source, target, type, state); });
    }
    void AddVolume(const std::string& uid, const std::string& name, const std::string& purpose,
                   const std::string& pool, std::uint64_t blocks = rep::kBlocks) {
        WithRepo([&](kxsim::Repository& r) { er::addEternusVolume(r, uid, name, purpose, blocks, pool); });
    }
    void SetLabel(const std::string& label) { registry.set("Vellomarch", "ETERNUS_USE_VOLUME_LABEL", label); }
    void EnableSelection() { registry.set("Vellomarch", "ETERNUS_ENABLE_VOLUME_SELECTION", "1"); }
};

}  // namespace elemtest

// Shared fixture of the snapshot-object tests: the simulated E-Series array with its provisioning,
// replication, synchronisation and masking methods, a recording host object, the registry and a
// virtual clock, and an LSISnapshot filled for the simulator.
#pragma once

#include "include/LSISnapshot.h"
#include "platform/KxClock.h"
#include "sim/EseriesFixture.h"
#include "sim/MaskingMethods.h"
#include "sim/ProvisioningMethods.h"
#include "sim/ReplicationMethods.h"
#include "sim/SyncMethods.h"
#include "sim/generic/SnapshotReplicas.h"
#include "smis_base/SmisTestSupport.h"
#include "support/DebugCapture.h"
#include "support/RecordingSnapInfo.h"
#include "support/ScopedRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace enginetest {

using Pegasus::CIMObjectPath;
using Pegasus::String;

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override { StartSim(); }

    // The E-Series array; extra runs after the standard fixture (pairs, mappings ...). prefix is the
    // array's class prefix (NETAPP, LSISSI or DCIM); the path helpers below assume NETAPP.
    void StartSim(const std::function<void(kxsim::Repository&)>& extra = nullptr,
                  const std::string& prefix = "NETAPP") {
        kxsim::SimulatorOptions opt;
        opt.user = smistest::kUser;
        opt.password = smistest::kPassword;
        sim = std::make_unique<kxsim::Simulator>(opt);
        sim->loadFixture([this, extra, prefix](kxsim::Repository& r) {
            kxsim::EseriesFixtureOptions options;
            options.prefix = prefix;
            info = kxsim::loadEseriesFixture(r, options);
            kxsim::provisioning::addProvisioningModel(r, info.nameSpace, prefix, info.systemName);
            kxsim::provisioning::installProvisioningMethods(r);
            kxsim::replication::addReplicationModel(r, info.nameSpace, prefix, info.systemName);
            kxsim::replication::installReplicationMethods(r);
            kxsim::generic::installSnapshotReplicas(r, info.nameSpace, prefix);
            kxsim::sync::installSyncMethods(r);
            kxsim::masking::installMaskingMethods(r);
            if (extra) extra(r);
        });
        sim->start();
        ns = info.nameSpace;
        systemName = info.systemName;
    }

    // The provider parameters of the simulator.
    KX_SMIS_SNAP::KxArrayParams ArrayParams() const {
        KX_SMIS_SNAP::KxArrayParams p;
        p.address = "127.0.0.1";
        p.port = sim->port();
        p.nameSpace = ns;
        p.userName = smistest::kUser;
        p.password = smistest::kPassword;
        p.arrayName = systemName;
        return p;
    }
    // A snapshot object for the simulated array, logging to log.
    void Fill(LSISnapshot& s) {
        s.SetLogger(logger);
        KX_SMIS_SNAP::KxArrayParams p = ArrayParams();
        s.SetArrayInfo(p);
    }

    // Extrinsic calls of method recorded since the last ClearRecord.
    std::vector<kxsim::RecordedRequest> Calls(const std::string& method) const {
        std::vector<kxsim::RecordedRequest> out;
        for (const auto& r : sim->requests())
            if (!r.intrinsic && r.operation == method) out.push_back(r);
        return out;
    }
    size_t ExtrinsicCount() const {
        size_t n = 0;
        for (const auto& r : sim->requests())
            if (!r.intrinsic) ++n;
        return n;
    }
    static std::string Param(const kxsim::RecordedRequest& r, const std::string& name) {
        const kxsim::RecordedParam* p = r.param(name);
        if (p == nullptr) return "<absent>";
        return p->isNull ? "<null>" : p->text;
    }

    // Any host log line (tag and text) of host containing what.
    static bool LogHas(const kxtest::RecordingSnapInfo& host, const std::string& what) {
        for (const auto& l : host.logLines())
            if (l.text.find(what) != std::string::npos || l.tag.find(what) != std::string::npos) return true;
        return false;
    }
    bool LogHas(const std::string& what) const {
        for (const auto& l : log.logLines())
            if (l.text.find(what) != std::string::npos || l.tag.find(what) != std::string::npos) return true;
        return false;
    }
    // Host error numbers reported, in order.
    std::vector<int> ErrorNumbers() const {
        std::vector<int> out;
        for (const auto& e : log.errors()) out.push_back(e.number);
        return out;
    }

    // The E-Series volume (path text) of that id.
    std::string VolumePathText(const std::string& id) const {
        return "NETAPP_StorageVolume.CreationClassName=\"NETAPP_StorageVolume\",DeviceID=\"" + id +
               "\",SystemCreationClassName=\"NETAPP_StorageSystem\",SystemName=\"" + systemName + "\"";
    }
    bool Exists(const std::string& pathText) {
        bool found = false;
        sim->withRepository(
            [&](kxsim::Repository& r) { found = r.find(ns, CIMObjectPath(String(pathText))) != nullptr; });
        return found;
    }
    // Number of CIM_StorageSynchronized associations whose target is the volume.
    size_t PairsOfTarget(const std::string& targetPathText) {
        size_t n = 0;
        sim->withRepository([&](kxsim::Repository& r) {
            n = r.referencesTo(ns, CIMObjectPath(String(targetPathText)), "CIM_StorageSynchronized", "SyncedElement")
                    .size();
        });
        return n;
    }
    // A clone pair between two existing volumes (NETAPP_VolumeCopySynchronized).
    void AddPair(const std::string& sourceId, const std::string& targetId, kxcim::Uint16 copyType = 8) {
        sim->withRepository([&](kxsim::Repository& r) {
            kxsim::sync::addSyncPair(r, ns, "NETAPP_VolumeCopySynchronized", CIMObjectPath(String(VolumePathText(sourceId))),
                                     CIMObjectPath(String(VolumePathText(targetId))), copyType, 6);
        });
    }
    // A scripted answer of the next call (or next n calls) of method.
    void AnswerMethod(const std::string& method, kxcim::Uint32 value, int times = 1) {
        kxsim::Fault f;
        f.kind = kxsim::FaultKind::MethodAnswer;
        f.method = method;
        f.returnValue = kxcim::CIMValue(value);
        f.times = times;
        sim->inject(f);
    }
    void FaultRetry(bool on) {
        if (on) {
            registry.set("Vellomarch", "KX_PEGASUS_FAULT_RETRY", "1");
        } else {
            registry.clear("Vellomarch", "KX_PEGASUS_FAULT_RETRY");
        }
    }

    KxVirtualClock clock;
    KxScopedClock clockScope{clock};
    kxtest::ScopedRegistry registry;
    kxtest::RecordingSnapInfo log;
    KXSO::SnapInfo* logger = &log;  // what Fill attaches
    std::unique_ptr<kxsim::Simulator> sim;
    kxsim::EseriesFixtureInfo info;
    std::string ns;
    std::string systemName;
};

}  // namespace enginetest

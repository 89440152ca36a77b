// Shared fixture of the replication-pair tests: one namespace holding a small array of each dialect
// (3PAR, LSI, HP EVA, IBM SVC and a test vendor), each with a storage-configuration service and
// volumes, the pair-control and synchronized-set methods installed, plus the helpers of the
// provisioning tests (connection, recording host logger, virtual clock, registry).
#pragma once

#include "sim/LookupFixtures.h"
#include "sim/SyncMethods.h"
#include "smis_actions_provisioning/ProvisioningTestSupport.h"

#include <map>
#include <string>

namespace synctest {

using Pegasus::CIMObjectPath;
using Pegasus::String;
using provtest::Args;
namespace ks = kxsim::sync;

const char* const kNs = "root/sync";

class SyncTest : public provtest::ProvisioningTest {
protected:
    // Arrays: volumes 1..4 each; "LSISNAP" holds one volume whose DeviceID is "Snapshot1".
    void StartArrays(const ks::SyncOptions& options = {},
                     const std::function<void(kxsim::Repository&)>& extra = nullptr) {
        Start(
            [&](kxsim::Repository& r) {
                ks::addSyncClasses(r, kNs);
                tpar = ks::addSyncArray(r, kNs, "TPD", "TPARSYS", 4);
                lsi = ks::addSyncArray(r, kNs, "LSISSI", "LSISYS", 4);
                lsiSnap = ks::addSyncArray(r, kNs, "LSISSI", "LSISNAP", 1, "Snapshot");
                eva = ks::addSyncArray(r, kNs, "HPEVA", "EVASYS", 4);
                svc = ks::addSyncArray(r, kNs, "IBMTSSVC", "SVCSYS", 4);
                tst = ks::addSyncArray(r, kNs, "TST", "TSTSYS", 4);
                ks::installSyncMethods(r, options);
                if (extra) extra(r);
            },
            kNs);
    }

    // The Name of volume i (from 1) of the system.
    static std::string VolName(const std::string& system, int i) { return system + "-vol" + std::to_string(i); }
    static std::string Text(const CIMObjectPath& p) { return p.toString().str(); }
    // Same object, host and namespace aside.
    static bool Same(const std::string& text, const CIMObjectPath& p) {
        return kxsim::Repository::samePath(CIMObjectPath(String(text)), p);
    }
    static bool Same(const CIMObjectPath& a, const CIMObjectPath& b) { return kxsim::Repository::samePath(a, b); }

    CIMObjectPath AddPair(const std::string& cls, const CIMObjectPath& source, const CIMObjectPath& target,
                          kxcim::Uint16 copyType = 8, kxcim::Uint16 syncState = 6,
                          std::optional<kxcim::Uint16> copyRate = std::nullopt) {
        CIMObjectPath p;
        WithRepo([&](kxsim::Repository& r) {
            p = ks::addSyncPair(r, kNs, cls, source, target, copyType, syncState, copyRate);
        });
        return p;
    }
    bool PairExists(const CIMObjectPath& source, const CIMObjectPath& target) {
        bool found = false;
        WithRepo([&](kxsim::Repository& r) { found = ks::findSyncPair(r, kNs, source, target) != nullptr; });
        return found;
    }
    // A property text of a stored instance ("" when absent).
    std::string PropText(const CIMObjectPath& path, const char* name) {
        std::string out;
        WithRepo([&](kxsim::Repository& r) {
            const kxcim::CIMInstance* inst = r.find(kNs, path);
            if (inst == nullptr) return;
            kxcim::Uint32 i = inst->findProperty(kxcim::CIMName(name));
            if (i != kxcim::PEG_NOT_FOUND) out = inst->getProperty(i).getValue().toString().str();
        });
        return out;
    }
    void SetProp(const CIMObjectPath& path, const char* name, const kxcim::CIMValue& value) {
        WithRepo([&](kxsim::Repository& r) { ASSERT_TRUE(r.setProperty(kNs, path, name, value)); });
    }
    // Requests of an intrinsic operation since the last ClearRecord.
    size_t Count(const std::string& operation) const {
        size_t n = 0;
        for (const auto& r : sim->requests())
            if (r.intrinsic && r.operation == operation) ++n;
        return n;
    }

    ks::SyncArray tpar, lsi, lsiSnap, eva, svc, tst;
};

}  // namespace synctest

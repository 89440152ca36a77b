// Shared fixture of the settings-state and PiT-view synchronisation tests: the E-Series array with
// a PiT group on its first two volumes, PiTs taken on the first, the aspect and settings-state
// methods installed, and the helpers of the provisioning tests.
#pragma once

#include "sim/AspectMethods.h"
#include "sim/SettingsStateMethods.h"
#include "smis_actions_provisioning/ProvisioningTestSupport.h"

#include <map>
#include <string>
#include <vector>

namespace settingstest {

using Pegasus::CIMObjectPath;
using Pegasus::String;
using Named = std::map<std::string, std::string>;
namespace ka = kxsim::aspects;
namespace kss = kxsim::settings;

class SettingsTest : public provtest::ProvisioningTest {
protected:
    // pits: PiTs taken on the first volume (oldest first).
    void StartArray(int pits = 2, const kss::SettingsStateOptions& options = {}) {
        Start(
            [&](kxsim::Repository& r) {
                info = kxsim::loadEseriesFixture(r, kxsim::EseriesFixtureOptions());
                systemName = info.systemName;
                ka::installAspectMethods(r);
                kss::installSettingsStateMethods(r, info.nameSpace, "NETAPP", options);
                for (int v = 0; v < 2; ++v) {
                    const CIMObjectPath vol(String(VolText(v)));
                    vols.push_back(r.find(info.nameSpace, vol)->getPath());
                    ka::addPiTGroup(r, info.nameSpace, vols.back());
                }
                for (int i = 0; i < pits; ++i) this->pits.push_back(ka::addPiT(r, info.nameSpace, vols[0]));
            },
            kxsim::EseriesFixtureOptions().nameSpace);
        systemName = info.systemName;
    }

    // Drops the simulator and the connection, for a fresh StartArray in the same test.
    void Restart() {
        conn.DisconnectCimom();
        sim.reset();
        vols.clear();
        pits.clear();
    }

    std::string VolText(int v) const { return VolumePathText(info.volumeIds[static_cast<size_t>(v)]); }
    std::string VolUuid(int v) const { return info.volumeIds[static_cast<size_t>(v)]; }
    std::string Prop(const CIMObjectPath& p, const char* name) {
        std::string out;
        WithRepo([&](kxsim::Repository& r) {
            const kxcim::CIMInstance* inst = r.find(ns, p);
            if (inst == nullptr) return;
            kxcim::Uint32 i = inst->findProperty(kxcim::CIMName(name));
            if (i != kxcim::PEG_NOT_FOUND) out = inst->getProperty(i).getValue().toString().str();
        });
        return out;
    }
    std::string Name(const CIMObjectPath& p) { return Prop(p, "ElementName"); }
    bool Exists(const CIMObjectPath& p) {
        bool found = false;
        WithRepo([&](kxsim::Repository& r) { found = r.find(ns, p) != nullptr; });
        return found;
    }
    CIMObjectPath AddView(const CIMObjectPath& pit) {
        CIMObjectPath v;
        WithRepo([&](kxsim::Repository& r) { v = kss::addPiTView(r, ns, pit); });
        return v;
    }
    std::vector<CIMObjectPath> Views(const CIMObjectPath& pit) {
        std::vector<CIMObjectPath> v;
        WithRepo([&](kxsim::Repository& r) { v = kss::viewsOf(r, ns, pit); });
        return v;
    }
    CIMObjectPath ViewSync(const CIMObjectPath& view) {
        CIMObjectPath s;
        WithRepo([&](kxsim::Repository& r) { s = kss::viewSyncOf(r, ns, view); });
        return s;
    }
    CIMObjectPath SettingsState(const CIMObjectPath& pit) {
        CIMObjectPath s;
        WithRepo([&](kxsim::Repository& r) { s = ka::settingsStateOf(r, ns, pit); });
        return s;
    }
    static bool Same(const std::string& text, const CIMObjectPath& p) {
        return kxsim::Repository::samePath(CIMObjectPath(String(text)), p);
    }
    // Extrinsic and intrinsic requests since the last ClearRecord.
    size_t RequestCount() const { return sim->requests().size(); }

    std::vector<CIMObjectPath> vols;  // the first two volumes, each with a PiT group
    std::vector<CIMObjectPath> pits;  // PiTs of vols[0], oldest first
};

}  // namespace settingstest

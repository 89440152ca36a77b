// Shared fixture of the E-Series engine tests: the simulated E-Series array with its PiT, PiT-view,
// group, masking and provisioning methods, a recording host object, the registry, a virtual clock and
// LSISnapshot objects filled for the simulator.
#pragma once

#include "include/LSISnapshot.h"
#include "platform/KxClock.h"
#include "sim/AspectMethods.h"
#include "sim/EseriesFixture.h"
#include "sim/MaskingMethods.h"
#include "sim/ProvisioningMethods.h"
#include "sim/SettingsStateMethods.h"
#include "sim/eseries/EseriesGroups.h"
#include "smis_base/SmisTestSupport.h"
#include "support/DebugCapture.h"
#include "support/RecordingSnapInfo.h"
#include "support/ScopedRegistry.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace eseriestest {

using Pegasus::CIMObjectPath;
using Pegasus::String;
namespace ka = kxsim::aspects;
namespace kss = kxsim::settings;
namespace kes = kxsim::eseries;

// Runs each test against its own simulated array and gives it helpers that fill LSISnapshot
// objects, change or read the repository directly, and inspect what was requested and logged.
// SetUp starts a simulator with default options; a test needing others calls StartSim again, which
// replaces the simulator and refreshes info, ns and systemName. The helpers read those members
// when called, so objects and paths obtained before a restart still describe the former simulator.
// The clock, registry and logs belong to the fixture instead, so log lines from before a restart
// stay visible after it.
class EseriesTest : public ::testing::Test {
protected:
    struct Options {
        ka::AspectOptions aspects;
        kes::GroupOptions groups;
        // Runs last while the fixture loads, so it can change instances or replace handlers the
        // standard setup has installed. Left empty, it is skipped.
        std::function<void(kxsim::Repository&)> extra;
    };

    void SetUp() override { StartSim(Options()); }

    void StartSim(const Options& o) {
        // There is no simulator yet on the first call, from SetUp. On a later call the old one is
        // stopped before its replacement is built.
        if (sim) sim->stop();
        kxsim::SimulatorOptions opt;
        opt.user = smistest::kUser;
        opt.password = smistest::kPassword;
        sim = std::make_unique<kxsim::Simulator>(opt);
        // The options are captured by value, so the loader does not depend on the caller's object,
        // which is often a temporary. The loader also fills the info member, which has to be done
        // by the time ns and systemName are copied from it below.
        sim->loadFixture([this, o](kxsim::Repository& r) {
            // Has to come first: the installations that follow take the namespace and system name
            // from info.
            info = kxsim::loadEseriesFixture(r, kxsim::EseriesFixtureOptions());
            kxsim::provisioning::addProvisioningModel(r, info.nameSpace, "NETAPP", info.systemName);
            kxsim::provisioning::installProvisioningMethods(r);
            kxsim::masking::installMaskingMethods(r);
            ka::installAspectMethods(r, o.aspects);
            kss::installSettingsStateMethods(r, info.nameSpace, "NETAPP");
            kes::installEseriesGroupMethods(r, info.nameSpace, "NETAPP", o.groups);
            if (o.extra) o.extra(r);
        });
        sim->start();
        ns = info.nameSpace;
        systemName = info.systemName;
    }

    // An LSISnapshot for the simulated array and one source volume, logging to log.
    void Fill(LSISnapshot& s, int volume = 0) {
        // The log is a fixture member, so it outlives any LSISnapshot local to a test body. A test
        // that wants separate lines sets its own logger after this.
        s.SetLogger(&log);
        KX_SMIS_SNAP::KxArrayParams p;
        p.address = "127.0.0.1";
        // The port belongs to the simulator running now, so an object filled before another
        // StartSim has to be filled again.
        p.port = sim->port();
        p.nameSpace = ns;
        p.userName = smistest::kUser;
        p.password = smistest::kPassword;
        p.arrayName = systemName;
        s.SetArrayInfo(p);
        s.m_Conn.m_Cimom.SetNameSpace(String(ns));
        s.m_SystemName = systemName;
        s.m_SnapName = "backup-copy";
        s.m_SourceDev = Uuid(volume);
        // Only a default: tests of a delete, revert or unmap overwrite it after filling.
        s.m_PiTOperation = PIT_OP_CREATE;
    }
    // Fill, then prepared: service path, source path and friendly name as the preparation sets them.
    void FillPrepared(LSISnapshot& s, int volume = 0) {
        Fill(s, volume);
        s.m_ServicePath = ServicePath();
        s.m_SourceDevPath = VolumePath(volume);
        s.m_SnapStatus = KXSO::SNAP_STATUS_PREPARED;
    }

    // An index outside the fixture's volumes throws std::out_of_range; a negative one does too, as
    // the cast turns it into a huge value.
    std::string Uuid(int volume) const { return info.volumeIds.at(static_cast<size_t>(volume)); }
    std::string VolumePath(int volume) const { return VolumePathOf(systemName, Uuid(volume)); }
    // Carries no host or namespace, unlike the service path, so compare it through Same rather
    // than as text. The values go in unescaped and must not contain quotes or backslashes.
    static std::string VolumePathOf(const std::string& system, const std::string& uuid) {
        return "NETAPP_StorageVolume.CreationClassName=\"NETAPP_StorageVolume\",DeviceID=\"" + uuid +
               "\",SystemCreationClassName=\"NETAPP_StorageSystem\",SystemName=\"" + system + "\"";
    }
    std::string ServicePath() const { return ServicePathOf(systemName); }
    // The Name key is the system name plus a fixed suffix: system "S" gives
    // Name="S:ReplicationService". Not static, because the namespace comes from the fixture.
    std::string ServicePathOf(const std::string& system) const {
        return "//127.0.0.1/" + ns +
               ":NETAPP_ReplicationService.CreationClassName=\"NETAPP_ReplicationService\",Name=\"" + system +
               ":ReplicationService\",SystemCreationClassName=\"NETAPP_StorageSystem\",SystemName=\"" + system + "\"";
    }

    // Helpers built on this hand their results out through locals captured by reference, so they
    // rely on fn having finished when it returns.
    void Repo(const std::function<void(kxsim::Repository&)>& fn) { sim->withRepository(fn); }
    CIMObjectPath Path(const std::string& text) const { return CIMObjectPath(String(text)); }
    // Same object, whatever host and namespace the texts carry.
    bool Same(const std::string& text, const CIMObjectPath& p) const {
        return kxsim::Repository::samePath(Path(text), p);
    }
    CIMObjectPath AddPiTGroup(int volume) {
        CIMObjectPath g;
        Repo([&](kxsim::Repository& r) { g = ka::addPiTGroup(r, ns, Path(VolumePath(volume))); });
        return g;
    }
    // A consistency group of the array holding the given volumes.
    CIMObjectPath AddGroup(const std::string& name, const std::vector<int>& volumes) {
        CIMObjectPath g;
        Repo([&](kxsim::Repository& r) {
            g = kxsim::eseries::addConsistencyGroup(r, ns, systemName, name);
            for (int v : volumes) kxsim::eseries::addGroupMember(r, ns, g, Path(VolumePath(v)));
        });
        return g;
    }
    CIMObjectPath AddPiT(int volume) {
        CIMObjectPath p;
        Repo([&](kxsim::Repository& r) { p = ka::addPiT(r, ns, Path(VolumePath(volume))); });
        return p;
    }
    CIMObjectPath AddView(const CIMObjectPath& pit) {
        CIMObjectPath v;
        Repo([&](kxsim::Repository& r) { v = kss::addPiTView(r, ns, pit); });
        return v;
    }
    bool Exists(const CIMObjectPath& p) {
        bool found = false;
        Repo([&](kxsim::Repository& r) { found = r.find(ns, p) != nullptr; });
        return found;
    }
    // Returns an empty string for a missing instance and for a missing property as well as for an
    // empty value; use Exists to tell a removed object apart.
    std::string Prop(const CIMObjectPath& p, const char* name) {
        std::string out;
        Repo([&](kxsim::Repository& r) {
            const kxcim::CIMInstance* inst = r.find(ns, p);
            if (inst == nullptr) return;
            const kxcim::Uint32 i = inst->findProperty(kxcim::CIMName(name));
            if (i != kxcim::PEG_NOT_FOUND) out = inst->getProperty(i).getValue().toString().str();
        });
        return out;
    }
    void SetProp(const CIMObjectPath& p, const char* name, const kxcim::CIMValue& v) {
        Repo([&](kxsim::Repository& r) { r.setProperty(ns, p, name, v); });
    }
    std::string Name(const CIMObjectPath& p) { return Prop(p, "ElementName"); }
    std::vector<CIMObjectPath> PiTsOf(int volume) {
        std::vector<CIMObjectPath> out;
        Repo([&](kxsim::Repository& r) { out = ka::pitsOf(r, ns, Path(VolumePath(volume))); });
        return out;
    }

    // Extrinsic calls of method recorded since the last clearRequests.
    std::vector<kxsim::RecordedRequest> Calls(const std::string& method) const {
        std::vector<kxsim::RecordedRequest> out;
        for (const auto& r : sim->requests())
            if (!r.intrinsic && r.operation == method) out.push_back(r);
        return out;
    }
    // Unlike Calls, this counts intrinsic operations such as "AssociatorNames" as well as
    // extrinsic methods.
    size_t Count(const std::string& operation) const {
        size_t n = 0;
        for (const auto& r : sim->requests())
            if (r.operation == operation) ++n;
        return n;
    }
    // The markers keep a parameter that was not sent, one sent as null and one sent with empty
    // text apart. For example, a "CreateGroup" request with a null Members gives "<null>".
    static std::string Param(const kxsim::RecordedRequest& r, const std::string& name) {
        const kxsim::RecordedParam* p = r.param(name);
        if (p == nullptr) return "<absent>";
        return p->isNull ? "<null>" : p->text;
    }
    bool LogHas(const std::string& what) const {
        for (const auto& l : log.logLines())
            if (l.text.find(what) != std::string::npos) return true;
        return false;
    }
    std::vector<int> ErrorNumbers() const { return ErrorNumbersOf(log); }
    // Static and given its host, so a test that logs to its own recorder can use it too. Repeated
    // numbers are kept, in recorded order.
    static std::vector<int> ErrorNumbersOf(const kxtest::RecordingSnapInfo& host) {
        std::vector<int> out;
        for (const auto& e : host.errors()) out.push_back(e.number);
        return out;
    }
    // A scripted answer of the next call(s) of method, without out-parameters.
    void AnswerMethod(const std::string& method, kxcim::Uint32 value, int times = 1) {
        kxsim::Fault f;
        f.kind = kxsim::FaultKind::MethodAnswer;
        f.method = method;
        f.returnValue = kxcim::CIMValue(value);
        f.times = times;
        sim->inject(f);
    }

    // Another job acts while this call's request is at the provider: after the provider's own
    // handler of method has run (or, with refuse, instead of it, answering `refuse`), `meanwhile`
    // changes the array before the answer goes out.
    void WhileAtProvider(const std::string& method, const std::function<void(kxsim::Repository&)>& meanwhile,
                         kxcim::Uint32 refuse = 0) {
        const std::string cls = "NETAPP_ReplicationService";
        Repo([&](kxsim::Repository& r) {
            const kxsim::MethodHandler* found = r.findMethodHandler(ns, cls, method);
            // A failed assertion leaves only this lambda; the test itself continues with the
            // failure recorded.
            ASSERT_NE(found, nullptr);
            // Copied, because the pointer refers to the registration that is replaced next.
            const kxsim::MethodHandler original = *found;
            // Captured by value, since the handler runs after this function has returned. Whatever
            // meanwhile itself captures by reference must live until then.
            r.setMethodHandler(cls, method, [original, meanwhile, refuse](kxsim::Repository& repo,
                                                                          const kxsim::MethodCall& call) {
                kxsim::MethodResult result;
                // 0 means "do not refuse", so a refusal needs a nonzero value. With 4, the
                // provider's handler is skipped and the caller gets 4, while meanwhile still runs.
                if (refuse != 0)
                    result.returnValue = kxcim::CIMValue(refuse);
                else
                    result = original(repo, call);
                meanwhile(repo);
                return result;
            });
        });
    }
    // The level-2 lines of the host log holding every part.
    bool ErrorLogged(const std::vector<std::string>& parts) const {
        for (const auto& l : log.logLines()) {
            if (l.level != 2) continue;
            bool all = true;
            for (const auto& p : parts) all = all && l.text.find(p) != std::string::npos;
            if (all) return true;
        }
        return false;
    }

    // Declared before clockScope, which is initialised with it; destruction runs in reverse, so
    // the scope ends while the clock still exists.
    KxVirtualClock clock;
    KxScopedClock clockScope{clock};
    kxtest::ScopedRegistry registry;
    kxtest::DebugCapture debug;  // the query object's lines (it has no host logger)
    kxtest::RecordingSnapInfo log;
    // Declared after the clock, registry and logs, so it is destroyed before them.
    std::unique_ptr<kxsim::Simulator> sim;
    kxsim::EseriesFixtureInfo info;
    std::string ns;
    std::string systemName;
};

}  // namespace eseriestest

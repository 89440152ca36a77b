// Shared fixture of the provisioning action tests: a simulator loaded with the E-Series fixture (its
// provisioning model and methods) or a small fixture of another dialect, a connected connection,
// an action object logging to a recording host logger, and a virtual clock for job waits.
#pragma once

#include "include/SmisAction.h"
#include "platform/KxClock.h"
#include "sim/EseriesFixture.h"
#include "sim/ProvisioningMethods.h"
#include "smis_base/SmisTestSupport.h"
#include "support/RecordingSnapInfo.h"
#include "support/ScopedRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace provtest {

using Pegasus::CIMObjectPath;
using Pegasus::String;
using Args = std::vector<std::string>;

// Small builder of instances with typed properties, for per-test fixtures.
class Inst {
public:
    explicit Inst(const std::string& cls) : inst_(kxcim::CIMName(cls.c_str())) {}
    Inst& s(const char* name, const std::string& v) { return put(name, kxcim::CIMValue(kxcim::String(v))); }
    Inst& u16(const char* name, kxcim::Uint16 v) { return put(name, kxcim::CIMValue(v)); }
    Inst& u64(const char* name, kxcim::Uint64 v) { return put(name, kxcim::CIMValue(v)); }
    Inst& b(const char* name, bool v) { return put(name, kxcim::CIMValue(v)); }
    Inst& ref(const char* name, const kxcim::CIMObjectPath& p) { return put(name, kxcim::CIMValue(p)); }
    kxcim::CIMObjectPath add(kxsim::Repository& repo, const std::string& ns) { return repo.addInstance(ns, inst_); }

private:
    Inst& put(const char* name, const kxcim::CIMValue& v) {
        inst_.addProperty(kxcim::CIMProperty(kxcim::CIMName(name), v));
        return *this;
    }
    kxcim::CIMInstance inst_;
};

class ProvisioningTest : public ::testing::Test {
protected:
    // The E-Series array with its provisioning model and methods.
    void StartEseries(const kxsim::provisioning::ProvisioningOptions& options = {}) {
        Start(
            [this, options](kxsim::Repository& r) {
                info = kxsim::loadEseriesFixture(r, kxsim::EseriesFixtureOptions());
                kxsim::provisioning::addProvisioningModel(r, info.nameSpace, "NETAPP", info.systemName);
                kxsim::provisioning::installProvisioningMethods(r, options);
            },
            kxsim::EseriesFixtureOptions().nameSpace);
        systemName = info.systemName;
    }

    void Start(const std::function<void(kxsim::Repository&)>& fixture, const std::string& nameSpace) {
        kxsim::SimulatorOptions opt;
        opt.user = smistest::kUser;
        opt.password = smistest::kPassword;
        sim = std::make_unique<kxsim::Simulator>(opt);
        sim->loadFixture(fixture);
        sim->start();
        smistest::FillConnection(conn, *sim, &log);
        conn.m_Cimom.SetNameSpace(nameSpace.c_str());
        ASSERT_EQ(0, conn.ConnectCimom());
        action.m_Logger = &log;
        ns = nameSpace;
    }
    void TearDown() override {
        if (sim) conn.DisconnectCimom();
    }

    void ClearRecord() {
        sim->clearRequests();
        logStart = log.logLines().size();
    }

    // Host log lines (text without the tag) written under tag since the last ClearRecord.
    std::vector<std::string> Lines(const std::string& tag) const {
        std::vector<std::string> out;
        const std::string prefix = tag + ": ";
        const auto all = log.logLines();
        for (size_t i = logStart; i < all.size(); ++i)
            if (all[i].text.compare(0, prefix.size(), prefix) == 0) out.push_back(all[i].text.substr(prefix.size()));
        return out;
    }
    bool HasLine(const std::string& tag, const std::string& text) const {
        auto lines = Lines(tag);
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }
    // Any host log line (tag included) containing what.
    bool LogHas(const std::string& what) const {
        const auto all = log.logLines();
        for (size_t i = logStart; i < all.size(); ++i)
            if (all[i].text.find(what) != std::string::npos) return true;
        return false;
    }

    // Recorded requests of the extrinsic method.
    std::vector<kxsim::RecordedRequest> Calls(const std::string& method) const {
        std::vector<kxsim::RecordedRequest> out;
        for (const auto& r : sim->requests())
            if (!r.intrinsic && r.operation == method) out.push_back(r);
        return out;
    }

    // The E-Series volume (path text) of that id.
    std::string VolumePathText(const std::string& id) const {
        return "NETAPP_StorageVolume.CreationClassName=\"NETAPP_StorageVolume\",DeviceID=\"" + id +
               "\",SystemCreationClassName=\"NETAPP_StorageSystem\",SystemName=\"" + systemName + "\"";
    }
    std::string PoolPathText(const std::string& poolId) const {
        return "NETAPP_StoragePool.InstanceID=\"" + systemName + ":" + poolId + "\"";
    }
    std::string ControllerPathText(char which) const {
        return "NETAPP_StorageProcessorSystem.CreationClassName=\"NETAPP_StorageProcessorSystem\",Name=\"" +
               kxsim::provisioning::controllerName(systemName, which) + "\"";
    }

    // Reads the repository.
    template <class F>
    void WithRepo(F f) {
        sim->withRepository([&](kxsim::Repository& r) { f(r); });
    }
    bool VolumeExists(const std::string& pathText) {
        bool found = false;
        WithRepo([&](kxsim::Repository& r) { found = r.find(ns, CIMObjectPath(String(pathText))) != nullptr; });
        return found;
    }

    // A scripted method answer (MethodAnswer fault) for the next call of method.
    void AnswerMethod(const std::string& method, const kxcim::CIMValue& value,
                      std::vector<kxcim::CIMParamValue> out = {}) {
        kxsim::Fault f;
        f.kind = kxsim::FaultKind::MethodAnswer;
        f.method = method;
        f.returnValue = value;
        f.outParams = std::move(out);
        f.times = 1;
        sim->inject(f);
    }

    kxtest::RecordingSnapInfo log;
    size_t logStart = 0;
    std::unique_ptr<kxsim::Simulator> sim;
    KxCimConnection conn;
    SmisAction action;
    kxsim::EseriesFixtureInfo info;
    std::string systemName;
    std::string ns;
    KxVirtualClock clock;
    KxScopedClock clockScope{clock};
    kxtest::ScopedRegistry registry;
};

}  // namespace provtest

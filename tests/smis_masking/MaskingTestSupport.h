// Shared fixture of the masking-view discovery tests: a simulator loaded with one dialect's masking
// fixture, a connection to it and a query object that logs to a recording host logger.
#pragma once

#include "include/KxCimUtil.h"
#include "sim/MaskingFixtures.h"
#include "smis_base/SmisTestSupport.h"
#include "support/RecordingSnapInfo.h"
#include "support/ScopedRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace masktest {

using Pegasus::Array;
using Pegasus::CIMObjectPath;
using Pegasus::String;
using Ids = std::vector<std::string>;

// A derived fixture calls Start from its SetUp. A test then calls util with conn and checks three
// things: the returned paths, the requests kept by sim and the lines kept by log. Both records
// grow until ClearRecord, so a check on the traffic of a single call needs ClearRecord right
// before that call.
class MaskingTest : public ::testing::Test {
protected:
    void Start(const std::function<void(kxsim::Repository&)>& fixture, const char* nameSpace) {
        kxsim::SimulatorOptions opt;
        opt.user = smistest::kUser;
        opt.password = smistest::kPassword;
        sim = std::make_unique<kxsim::Simulator>(opt);
        sim->loadFixture(fixture);
        sim->start();
        // The port and credentials come from the running simulator, so the connection is filled
        // after start and before ConnectCimom.
        smistest::FillConnection(conn, *sim, &log);
        conn.m_Cimom.SetNameSpace(nameSpace);
        // A failed ASSERT returns from Start at once, leaving util without a logger; googletest
        // then skips the test body but still runs TearDown.
        ASSERT_EQ(0, conn.ConnectCimom());
        util.m_Logger = &log;
    }
    void TearDown() override {
        // sim is null when Start did not get as far as creating the simulator, and then there is
        // no connection to close.
        if (sim) conn.DisconnectCimom();
    }

    // Forget what was recorded so far (requests and host log).
    void ClearRecord() {
        sim->clearRequests();
        // The log itself keeps its lines; this moves the index from which Lines starts reading.
        logStart = log.logLines().size();
    }

    static CIMObjectPath System(const std::string& cls, const std::string& name) {
        return CIMObjectPath(String(cls + ".CreationClassName=\"" + cls + "\",Name=\"" + name + "\""));
    }
    static CIMObjectPath Device(const std::string& cls, const std::string& sysClass, const std::string& sysName,
                                const std::string& id) {
        return CIMObjectPath(String(cls + ".CreationClassName=\"" + cls + "\",DeviceID=\"" + id +
                                    "\",SystemCreationClassName=\"" + sysClass + "\",SystemName=\"" + sysName +
                                    "\""));
    }
    static Array<String> Strings(const std::vector<std::string>& items) {
        Array<String> out;
        for (const auto& s : items) out.append(String(s));
        return out;
    }

    // The DeviceID keys of the paths, in order.
    Ids DeviceIds(const Array<CIMObjectPath>& paths) const {
        Ids out;
        for (const auto& p : paths) out.push_back(util.GetPropByObjPath(p, "DeviceID"));
        return out;
    }
    static Ids Sorted(Ids ids) {
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    // Host log lines (text without the tag) written under tag.
    std::vector<std::string> Lines(const std::string& tag) const {
        std::vector<std::string> out;
        // The colon and blank belong to the prefix, so a tag does not pick up lines of a longer
        // tag that begins with it, such as one with a 2 at its end.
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
    size_t Requests(const std::string& operation) const { return smistest::CountRequests(*sim, operation); }
    // Requests of the operation whose class (or target path) mentions what.
    size_t RequestsAbout(const std::string& operation, const std::string& what) const {
        size_t n = 0;
        for (const auto& r : sim->requests()) {
            if (r.operation != operation) continue;
            // The hits are joined into one flag, so a request that mentions the text in its class
            // and in two parameters still counts once.
            bool hit = r.className.find(what) != std::string::npos || r.objectPath.find(what) != std::string::npos;
            for (const auto& p : r.params) hit = hit || p.text.find(what) != std::string::npos;
            if (hit) ++n;
        }
        return n;
    }

    // Members are destroyed in reverse order, so the log outlives util and conn, which both hold a
    // pointer to it.
    kxtest::RecordingSnapInfo log;
    size_t logStart = 0;
    std::unique_ptr<kxsim::Simulator> sim;
    KxCimConnection conn;
    KxCimUtil util;
};

}  // namespace masktest

// A started simulator with the lookup classes (namespace smistest::kNameSpace), a connected
// connection that logs to a recording host object, and helpers to read the trace.
#pragma once

#include "smis_base/SmisTestSupport.h"

#include "include/KxCimUtil.h"
#include "sim/LookupFixtures.h"
#include "support/RecordingSnapInfo.h"
#include "support/ScopedRegistry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lookuptest {

using smistest::kNameSpace;

class LookupTest : public ::testing::Test {
protected:
    std::unique_ptr<kxsim::Simulator> sim = smistest::StartSimulator();
    // The lookups' own lines go to host; the connection's to connLog.
    kxtest::RecordingSnapInfo host;
    kxtest::RecordingSnapInfo connLog;
    KxCimConnection conn;
    kxtest::ScopedRegistry reg;

    void SetUp() override {
        sim->loadFixture([](kxsim::Repository& r) { kxsim::addLookupClasses(r, kNameSpace); });
        smistest::FillConnection(conn, *sim, &connLog);
        ASSERT_EQ(conn.ConnectCimom(), 0);
        sim->reset();
    }
    void TearDown() override {
        conn.DisconnectCimom();
        for (const auto* log : {&host, &connLog})
            for (const auto& l : log->logLines())
                EXPECT_EQ(l.text.find(smistest::kPassword), std::string::npos) << l.text;
    }

    // Fills the repository (after the classes) with fn(repo, namespace).
    template <typename F>
    void Load(F fn) {
        sim->withRepository([&](kxsim::Repository& r) { fn(r, std::string(kNameSpace)); });
    }
    size_t Requests(const std::string& op) const { return smistest::CountRequests(*sim, op); }

    // Host log lines "tag: text" at a level (-1: any) that contain what.
    std::vector<std::string> Lines(const std::string& what, int level = -1) const {
        std::vector<std::string> out;
        for (const auto& l : host.logLines())
            if ((level < 0 || l.level == level) && l.text.find(what) != std::string::npos) out.push_back(l.text);
        return out;
    }
    // All host log lines, one per line, for failure messages.
    std::string Log() const {
        std::string s;
        for (const auto& l : host.logLines()) s += std::to_string(l.level) + " " + l.text + "\n";
        return s;
    }
};

}  // namespace lookuptest

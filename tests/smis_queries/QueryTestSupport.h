// A started simulator with one query fixture, a connected connection and a query object tracing to
// the same recording host log.
#pragma once

#include "include/KxCimUtil.h"
#include "sim/QueryFixtures.h"
#include "smis_base/SmisTestSupport.h"
#include "support/RecordingSnapInfo.h"
#include "support/ScopedRegistry.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace querytest {

class QueryTest : public ::testing::Test {
protected:
    using Fixture = std::function<void(kxsim::Repository&)>;

    // Starts the simulator with the fixture and connects.
    void Start(const Fixture& fixture) {
        sim = smistest::StartSimulator();
        sim->loadFixture(fixture);
        smistest::FillConnection(conn, *sim, &host);
        conn.m_Cimom.SetNameSpace(kxsim::query::kQueryNameSpace);
        util.m_Logger = &host;
        ASSERT_EQ(conn.ConnectCimom(), 0);
        sim->reset();
    }
    void TearDown() override {
        if (sim) conn.DisconnectCimom();
    }

    // Texts (after "tag: ") of the host-log lines written under tag, with their level.
    struct Line {
        int level;
        std::string text;
    };
    std::vector<Line> Lines(const std::string& tag) const {
        std::vector<Line> out;
        const std::string prefix = tag + ": ";
        for (const auto& l : host.logLines())
            if (l.text.compare(0, prefix.size(), prefix) == 0) out.push_back({l.level, l.text.substr(prefix.size())});
        return out;
    }
    void InjectCimError(const char* operation, Pegasus::CIMStatusCode code, const char* description = "boom") {
        kxsim::Fault f = smistest::MakeFault(kxsim::FaultKind::CimError, operation, 1);
        f.cimCode = code;
        f.description = description;
        sim->inject(f);
    }

    kxtest::ScopedRegistry reg;
    std::unique_ptr<kxsim::Simulator> sim;
    kxtest::RecordingSnapInfo host;
    KxCimConnection conn;
    KxCimUtil util;
};

// Key binding value of a path (test side, independent of the code under test).
inline std::string Key(const Pegasus::CIMObjectPath& p, const char* name) {
    const auto keys = p.getKeyBindings();
    for (Pegasus::Uint32 i = 0; i < keys.size(); ++i)
        if (keys[i].getName().getString() == name) return keys[i].getValue().str();
    return "<none>";
}

// "SystemName/DeviceID"-style label of a found name, "" for the empty path.
inline std::string Label(const Pegasus::CIMObjectPath& p, const char* key1, const char* key2) {
    if (p.getClassName().isNull()) return "";
    return Key(p, key1) + "/" + Key(p, key2);
}

// True when text is a standard handler line: file ": " line number ": " then rest (a prefix of the
// remainder when prefixOnly).
inline bool IsStdLine(const std::string& text, const std::string& file, const std::string& rest,
                      bool prefixOnly = false) {
    const std::string head = file + ": ";
    if (text.compare(0, head.size(), head) != 0) return false;
    size_t pos = head.size();
    const size_t digits = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    if (pos == digits || text.compare(pos, 2, ": ") != 0) return false;
    const std::string tail = text.substr(pos + 2);
    return prefixOnly ? tail.compare(0, rest.size(), rest) == 0 : tail == rest;
}

}  // namespace querytest

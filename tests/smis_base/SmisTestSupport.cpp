/*
 * Builds the provider side and the client side of a connection test. StartSimulator loads
 * SmallFixture into a simulator and starts it, and FillConnection then points an unconnected
 * KxCimConnection at that running simulator with the same credentials. The path helpers name
 * fixture objects, while the remaining helpers describe faults to inject and filter what the
 * simulator and the logger recorded.
 */
#include "SmisTestSupport.h"

namespace smistest {

using namespace Pegasus;

void SmallFixture(kxsim::Repository& r) {
    r.addNamespace(kNameSpace);
    r.addClass(kNameSpace, {"CIM_ComputerSystem", "", {"Name"}});
    r.addClass(kNameSpace, {"TST_System", "CIM_ComputerSystem", {}});
    r.addClass(kNameSpace, {"CIM_StorageVolume", "", {"DeviceID"}});
    r.addClass(kNameSpace, {"TST_Volume", "CIM_StorageVolume", {}});
    r.addClass(kNameSpace, {"CIM_SystemDevice", "", {"GroupComponent", "PartComponent"}});
    r.addClass(kNameSpace, {"TST_SystemDevice", "CIM_SystemDevice", {}});

    CIMInstance sys(CIMName("TST_System"));
    sys.addProperty(CIMProperty(CIMName("Name"), CIMValue(String("SYS1"))));
    // The returned path is kept because both associations below refer to this one system.
    CIMObjectPath sysPath = r.addInstance(kNameSpace, sys);
    for (const char* id : {"VOL1", "VOL2"}) {
        CIMInstance v(CIMName("TST_Volume"));
        v.addProperty(CIMProperty(CIMName("DeviceID"), CIMValue(String(id))));
        v.addProperty(CIMProperty(CIMName("ElementName"), CIMValue(String(std::string("name of ") + id))));
        CIMObjectPath volPath = r.addInstance(kNameSpace, v);
        CIMInstance a(CIMName("TST_SystemDevice"));
        a.addProperty(CIMProperty(CIMName("GroupComponent"), CIMValue(sysPath)));
        a.addProperty(CIMProperty(CIMName("PartComponent"), CIMValue(volPath)));
        r.addInstance(kNameSpace, a);
    }
}

// The id goes between the quotes unescaped, so it must contain no quote or backslash. VOL1 gives
// TST_Volume.DeviceID="VOL1", matching the fixture's key.
CIMObjectPath VolumePath(const char* id) { return CIMObjectPath(String("TST_Volume.DeviceID=\"") + id + "\""); }

CIMObjectPath SystemPath() { return CIMObjectPath("TST_System.Name=\"SYS1\""); }

std::unique_ptr<kxsim::Simulator> StartSimulator(const std::string& certFile, const std::string& keyFile) {
    kxsim::SimulatorOptions opt;
    opt.user = kUser;
    opt.password = kPassword;
    // Without a certificate the simulator serves plain HTTP and keyFile is ignored.
    if (!certFile.empty()) {
        opt.https = true;
        opt.certFile = certFile;
        opt.keyFile = keyFile;
    }
    auto sim = std::make_unique<kxsim::Simulator>(opt);
    // Loaded before the start, so no client can see an empty repository.
    sim->loadFixture(SmallFixture);
    sim->start();
    return sim;
}

void FillConnection(KxCimConnection& conn, const kxsim::Simulator& sim, KXSO::SnapInfo* logger) {
    KxCimomParams params;
    params.address = "127.0.0.1";
    params.port = sim.port();
    params.userName = kUser;
    params.password = kPassword;
    params.useSSL = sim.options().https;
    conn.m_Cimom.SetCimom(params);
    // Must follow SetCimom, which copies the record's empty namespace over whatever the endpoint
    // had.
    conn.m_Cimom.SetNameSpace(kNameSpace);
    // The logger must stay alive for as long as the connection logs through it.
    conn.m_Logger = logger;
}

kxsim::Fault MakeFault(kxsim::FaultKind kind, const char* operation, int times) {
    kxsim::Fault f;
    f.kind = kind;
    f.operation = operation;
    f.times = times;
    return f;
}

size_t CountRequests(const kxsim::Simulator& sim, const std::string& operation) {
    size_t n = 0;
    for (const auto& r : sim.requests())
        if (r.operation == operation) ++n;
    return n;
}

std::vector<std::string> LinesWith(const kxtest::RecordingSnapInfo& log, const std::string& what) {
    std::vector<std::string> out;
    // The match is a case-sensitive substring: "Connection lock" finds the acquired and released
    // lines but not "Acquiring connection lock".
    for (const auto& l : log.logLines())
        if (l.text.find(what) != std::string::npos) out.push_back(l.text);
    return out;
}

}  // namespace smistest

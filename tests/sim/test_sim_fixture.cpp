// The default E-Series fixture has the shape and identities the plug-in relies on, read the way the
// plug-in reads them; smis-sim serves it as a process.
#include "SimTestSupport.h"
#include "sim/EseriesFixture.h"
#include "sim/hoststate/HostState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

using namespace kxcim;

namespace {

// The tests here read this namespace, and the interop test expects CIM_Namespace to list it; a
// fixture loaded under another name would need this constant changed with it.
const CIMNamespaceName kNs("root/netapp/santricity");
// 32 upper-case hex digits, the first a decimal digit.
bool isArrayId(const std::string& s) {
    // The length is tested first, so the eight-character "<absent>" that prop and key return is
    // turned down before any character is looked at.
    if (s.size() != 32 || s[0] < '0' || s[0] > '9') return false;
    for (char ch : s)
        if (!((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F'))) return false;
    return true;
}

// A missing property becomes "<absent>", so a comparison fails with readable text and getProperty
// is not called with PEG_NOT_FOUND as an index.
std::string prop(const CIMInstance& inst, const char* name) {
    Uint32 i = inst.findProperty(CIMName(name));
    return i == PEG_NOT_FOUND ? "<absent>" : inst.getProperty(i).getValue().toString().str();
}

// Walks the key bindings and returns the text of the first with that name; as in prop, a missing
// key gives "<absent>".
std::string key(const CIMObjectPath& p, const char* name) {
    for (const CIMKeyBinding& k : p.getKeyBindings())
        if (k.getName() == CIMName(name)) return k.getValue().str();
    return "<absent>";
}

// Member order matters. The loader passed to sim writes to info, so info is declared first: it
// already exists if the loader runs while sim is being built, and is not reset afterwards. The
// client comes last and is therefore destroyed before the simulator it talks to.
class EseriesFixture : public ::testing::Test {
protected:
    kxsim::EseriesFixtureInfo info;
    simtest::Sim sim{kxsim::SimulatorOptions(), [this](kxsim::Repository& r) {
                         info = kxsim::loadEseriesFixture(r, kxsim::EseriesFixtureOptions());
                     }};
    CIMClient c;
    void SetUp() override { sim.connect(c); }

    // Uses EXPECT because gtest's ASSERT macros return without a value and need a void function.
    // With no system it returns an empty path instead of reading s[0].
    CIMObjectPath system() {
        Array<CIMObjectPath> s = c.enumerateInstanceNames(kNs, CIMName("NETAPP_StorageSystem"));
        EXPECT_EQ(s.size(), 1u);
        return s.size() ? s[0] : CIMObjectPath();
    }
    Array<CIMObjectPath> assoc(const CIMObjectPath& from, const char* via, const char* to) {
        return c.associatorNames(kNs, from, CIMName(via), CIMName(to));
    }
};

TEST_F(EseriesFixture, InteropNamesTheArrayNamespace) {
    std::vector<std::string> names;
    for (const auto& p : c.enumerateInstanceNames(CIMNamespaceName("interop"), CIMName("CIM_Namespace")))
        names.push_back(key(p, "Name"));
    // Vectors are compared element by element, so the order in which the namespaces are enumerated
    // counts too.
    EXPECT_EQ(names, (std::vector<std::string>{"interop", "root/netapp/santricity"}));
}

TEST_F(EseriesFixture, IdentitiesOfSystemPoolsAndVolumes) {
    CIMObjectPath sys = system();
    const std::string name = key(sys, "Name");
    EXPECT_TRUE(isArrayId(name)) << name;
    EXPECT_EQ(name, info.systemName);

    Array<CIMInstance> pools = c.enumerateInstances(kNs, CIMName("CIM_StoragePool"));
    ASSERT_EQ(pools.size(), 2u);
    // A search rather than equality: the system name has to occur somewhere in the pool's
    // InstanceID.
    for (const auto& p : pools) EXPECT_NE(prop(p, "InstanceID").find(name), std::string::npos);

    Array<CIMInstance> vols = c.enumerateInstances(kNs, CIMName("CIM_StorageVolume"));
    ASSERT_EQ(vols.size(), 8u);
    // Collects the different block counts as text. Equal sizes collapse into one entry, so the
    // check after the loop asks for at least four different sizes among the eight volumes.
    std::set<std::string> sizes;
    for (const auto& v : vols) {
        EXPECT_EQ(prop(v, "DeviceID"), prop(v, "Name"));
        EXPECT_TRUE(isArrayId(prop(v, "Name"))) << prop(v, "Name");
        EXPECT_LE(prop(v, "ElementName").size(), 22u) << prop(v, "ElementName");
        EXPECT_NE(prop(v, "CurrentManager").find("021540000123"), std::string::npos);
        // Checks the CIM type and not just the text, since "512" reads the same whatever integer
        // type carries it.
        for (const char* n : {"BlockSize", "NumberOfBlocks", "ConsumableBlocks"})
            EXPECT_EQ(v.getProperty(v.findProperty(n)).getValue().getType(), CIMTYPE_UINT64) << n;
        sizes.insert(prop(v, "NumberOfBlocks"));
        // Each volume belongs to the system and to one pool.
        EXPECT_EQ(assoc(v.getPath(), "CIM_SystemDevice", "CIM_ComputerSystem").size(), 1u);
        EXPECT_EQ(assoc(v.getPath(), "CIM_AllocatedFromStoragePool", "CIM_StoragePool").size(), 1u);
    }
    EXPECT_GE(sizes.size(), 4u);
}

TEST_F(EseriesFixture, ServicesAndSharedSecretHangOffTheSystem) {
    CIMObjectPath sys = system();
    for (const char* cls : {"CIM_StorageConfigurationService", "CIM_ControllerConfigurationService",
                            "SNIA_ReplicationService", "CIM_ReplicationService",
                            "CIM_StorageHardwareIDManagementService", "CIM_SharedSecretService"}) {
        Array<CIMObjectPath> s = assoc(sys, "CIM_HostedService", cls);
        // ASSERT, because s[0] is read next; an EXPECT would go on with an empty array.
        ASSERT_EQ(s.size(), 1u) << cls;
        EXPECT_NE(key(s[0], "SystemName").find(info.systemName), std::string::npos) << cls;
        EXPECT_EQ(s[0].getNameSpace(), kNs);
    }
    Array<CIMObjectPath> svc = assoc(sys, "CIM_HostedService", "CIM_SharedSecretService");
    Array<CIMObjectPath> secret = assoc(svc[0], "CIM_SharedSecretIsShared", "CIM_SharedSecret");
    ASSERT_EQ(secret.size(), 1u);
    CIMInstance s = c.getInstance(kNs, secret[0]);
    EXPECT_EQ(prop(s, "Secret"), "");

    // The secret is writable by ModifyInstance.
    CIMInstance mod(s.getClassName());
    // The path tells ModifyInstance which instance to change; the instance itself carries only the
    // new Secret.
    mod.setPath(secret[0]);
    mod.addProperty(CIMProperty(CIMName("Secret"), CIMValue(String("array-pw"))));
    c.modifyInstance(kNs, mod);
    // Read again from the simulator, so the check sees the stored value and not the local copy in
    // mod.
    EXPECT_EQ(prop(c.getInstance(kNs, secret[0]), "Secret"), "array-pw");
}

TEST_F(EseriesFixture, MaskingChainFromInitiatorToMappedVolume) {
    // Guards the indexes 0 to 2 used in the table below.
    ASSERT_EQ(info.initiators.size(), 4u);
    // What each port must lead to: the first two initiators belong to one host and both reach its
    // mapped volume, while the third belongs to another host, whose view exists but holds no
    // volume.
    struct Case {
        std::string port, host;
        std::vector<std::string> volumes;
    } cases[] = {
        {info.initiators[0], info.hostNames[0], {info.mappedVolumeId}},
        {info.initiators[1], info.hostNames[0], {info.mappedVolumeId}},
        {info.initiators[2], info.hostNames[1], {}},
    };
    Array<CIMInstance> hwids = c.enumerateInstances(kNs, CIMName("CIM_StorageHardwareID"));
    for (const auto& cs : cases) {
        // Points into hwids, which stays unchanged for the whole loop; a port without a hardware
        // ID leaves it null and stops the test.
        const CIMInstance* hw = nullptr;
        for (const auto& h : hwids)
            if (prop(h, "StorageID") == cs.port) hw = &h;
        ASSERT_NE(hw, nullptr) << cs.port;
        Array<CIMObjectPath> hosts = assoc(hw->getPath(), "CIM_MemberOfCollection", "CIM_SystemSpecificCollection");
        ASSERT_EQ(hosts.size(), 1u);
        EXPECT_NE(key(hosts[0], "InstanceID").find(info.systemName), std::string::npos);
        EXPECT_EQ(prop(c.getInstance(kNs, hosts[0]), "ElementName"), cs.host);

        // From here the path to the volumes runs from hardware ID to privilege, from privilege to
        // view, and from view to volumes. Each of the first two steps must give exactly one
        // object, as the next step starts from element 0.
        Array<CIMObjectPath> privs = assoc(hw->getPath(), "CIM_AuthorizedSubject", "CIM_AuthorizedPrivilege");
        ASSERT_EQ(privs.size(), 1u);
        Array<CIMObjectPath> views = assoc(privs[0], "CIM_AuthorizedTarget", "CIM_SCSIProtocolController");
        ASSERT_EQ(views.size(), 1u);
        EXPECT_EQ(prop(c.getInstance(kNs, views[0]), "ElementName"), cs.host);
        EXPECT_EQ(key(views[0], "SystemName"), info.systemName);
        const std::string deviceId = key(views[0], "DeviceID");
        // Without a colon, find gives npos, and npos + 1 wraps to 0, so the substr below would
        // take the whole DeviceID. With one, "a:b" yields "b", which must occur in the hardware
        // ID's HostID.
        ASSERT_NE(deviceId.find(':'), std::string::npos);
        EXPECT_NE(prop(*hw, "HostID").find(deviceId.substr(deviceId.find(':') + 1)), std::string::npos);

        std::vector<std::string> seen;
        for (const auto& v : assoc(views[0], "CIM_ProtocolControllerForUnit", "CIM_StorageVolume"))
            seen.push_back(key(v, "DeviceID"));
        EXPECT_EQ(seen, cs.volumes) << cs.port;
    }
}

TEST_F(EseriesFixture, NoKeyContainsAStar) {
    // Reads the repository directly, so all its namespaces and instances are covered, not just the
    // classes the other tests enumerate.
    sim->withRepository([](kxsim::Repository& r) {
        for (const std::string& ns : r.namespaces())
            for (const CIMInstance* inst : r.allInstances(ns))
                EXPECT_EQ(inst->getPath().toString().str().find('*'), std::string::npos) << inst->getPath();
    });
}

// A second array of the same make in the same namespace: the same volume names under its own system
// name and UUIDs, its own services and views; the one host's ports reach the mapped volume of each.
TEST(EseriesTwinArray, SameNamesOwnIdentities) {
    kxsim::Repository r;
    const kxsim::EseriesFixtureInfo first = kxsim::loadEseriesFixture(r, kxsim::EseriesFixtureOptions());
    // Only these three options differ from the first array's, so the volume names come out the
    // same. The prefix has 31 digits, which leaves room for one more within the 32 that isArrayId
    // demands.
    kxsim::EseriesFixtureOptions o;
    o.systemName = "600A0B80005AB3C0000000005F1EFFFF";
    o.volumeIdPrefix = "70080E50001F2A1B000012345E8A000";
    o.controllerSerial = "021540000456";
    const kxsim::EseriesFixtureInfo second = kxsim::addEseriesArray(r, o);
    const std::string ns = first.nameSpace;

    std::map<std::string, std::vector<std::string>> names;  // system -> volume names, in order
    for (const CIMInstance* v : r.instancesOf(ns, "CIM_StorageVolume")) {
        EXPECT_TRUE(isArrayId(prop(*v, "Name"))) << prop(*v, "Name");
        names[key(v->getPath(), "SystemName")].push_back(prop(*v, "ElementName"));
    }
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[first.systemName], names[second.systemName]);
    for (const std::string& id : second.volumeIds)
        EXPECT_EQ(std::count(first.volumeIds.begin(), first.volumeIds.end(), id), 0) << id;
    for (const char* cls : {"CIM_ControllerConfigurationService", "SNIA_ReplicationService", "CIM_SCSIProtocolController"}) {
        // A multiset keeps duplicates, so count gives the number of instances per system and not
        // merely whether there is one.
        std::multiset<std::string> systems;
        for (const CIMInstance* s : r.instancesOf(ns, cls)) systems.insert(key(s->getPath(), "SystemName"));
        EXPECT_EQ(systems.count(first.systemName), systems.count(second.systemName)) << cls;
        // Equal counts alone would also hold for zero and zero.
        EXPECT_GT(systems.count(second.systemName), 0u) << cls;
    }
    std::vector<std::pair<std::string, std::string>> mapped;  // array, volume
    for (const auto& m : kxsim::hoststate::collect(r)) {
        mapped.emplace_back(m.arrayId, m.lunUuid);
        // The initiator is the first array's even for the second array's mapping: both arrays must
        // know the same host port, and list it once.
        EXPECT_EQ(std::count(m.initiators.begin(), m.initiators.end(), first.initiators[0]), 1) << m.lunUuid;
    }
    EXPECT_EQ(mapped, (std::vector<std::pair<std::string, std::string>>{{first.systemName, first.mappedVolumeId},
                                                                        {second.systemName, second.mappedVolumeId}}));
}

TEST(SmisSimProcess, PrintsItsPortServesAndStopsOnSigterm) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The actions run in the child in the order they are added: standard output becomes the pipe's
    // write end, then the read end, which the child does not use, is closed.
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    // Port 0 lets the system pick a free port, which is why the child has to print the one it got.
    const char* argv[] = {SMIS_SIM_PATH, "--port", "0", "--user", "walker", "--password", "pw-123", nullptr};
    pid_t pid;
    // posix_spawn returns the error number itself, so success is 0 and errno is not consulted.
    ASSERT_EQ(posix_spawn(&pid, SMIS_SIM_PATH, &fa, nullptr, const_cast<char* const*>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);

    // Reads byte by byte up to the newline. The parent has closed its own write end, so a child
    // that exits before printing ends the loop with end of file instead of blocking it.
    std::string line;
    char ch;
    while (::read(out[0], &ch, 1) == 1 && ch != '\n') line += ch;
    ::close(out[0]);
    // rfind with position 0 is a prefix test. The number starts after those five characters, so
    // "port 40123" gives 40123.
    ASSERT_EQ(line.rfind("port ", 0), 0u) << line;
    const unsigned port = static_cast<unsigned>(std::stoul(line.substr(5)));
    EXPECT_GT(port, 0u);

    CIMClient c;
    c.connect("127.0.0.1", port, "walker", "pw-123");
    EXPECT_EQ(c.enumerateInstanceNames(kNs, CIMName("CIM_StorageVolume")).size(), 8u);
    c.disconnect();

    // A client stalled in the middle of its request does not hold up the stop.
    int stalled = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(stalled, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Announces a body of 100 bytes but sends only the four of "<CIM", so the server is left
    // waiting for 96 more.
    const char partial[] = "POST /cimom HTTP/1.1\r\nContent-Length: 100\r\n\r\n<CIM";
    // sizeof counts the closing NUL, hence the minus one. MSG_NOSIGNAL turns a closed peer into an
    // error return where SIGPIPE would end the test program.
    ASSERT_GT(::send(stalled, partial, sizeof partial - 1, MSG_NOSIGNAL), 0);

    ::kill(pid, SIGTERM);
    int status = 0;
    // Blocks until the child is gone. The stalled socket is closed only afterwards, so the server
    // has to stop while that connection is still open.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A process killed by an unhandled SIGTERM would not count as exited; this shows that the
    // simulator catches the signal and ends by itself.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ::close(stalled);
}

}  // namespace

/*
 * Follows a volume mapping from the simulated array to the devices a host shows. A masking call
 * changes the mappings, a MappingSource hands them over, and DeviceCoupling::rescan matches them
 * with the host's initiators and updates the catalogue and the device table. Changes reach the
 * host at a rescan, so the tests rescan before checking an effect. Mappings come from the
 * simulator object, from a state file, from a separate simulator process or from a list in the
 * test; the helpers for the state format and for identifiers are tested on their own.
 */
#include "HostDevicesSupport.h"

#include "sim/hoststate/HostState.h"

#include <cstdio>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>
#include <set>
#include <sstream>

using namespace hosttest;
using kxhost::DeviceCoupling;
using kxsim::hoststate::MappedVolume;

namespace {

std::vector<uint8_t> bytesOf(const std::string& hex) {
    std::vector<uint8_t> out;
    // Takes two digits at a time, so 600A becomes 0x60, 0x0A; a single digit left at the end is
    // dropped.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string text(const std::vector<uint8_t>& b, std::size_t from, std::size_t n) {
    return std::string(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + n));
}

}  // namespace

TEST_F(CoupledHost, MappedVolumeAppearsWithItsInquiryPagesAndGoesWhenUnmapped) {
    // The fixture maps volume 1 to the other host only: nothing for this host yet.
    DeviceCoupling::RescanResult r = devices->rescan();
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.appeared.empty());
    EXPECT_TRUE(present().empty());

    ASSERT_EQ(map(kVol2), "0");
    r = devices->rescan();
    ASSERT_EQ(r.appeared, std::vector<std::string>{"/dev/sdb"});
    auto table = KxDeviceTree::readDeviceTable(devices->deviceTablePath());
    ASSERT_EQ(table.size(), 1u);
    const KxSimulatedDevice& d = table.at("/dev/sdb");

    const std::vector<uint8_t>& std = d.standardInquiry;
    // Vendor and product sit at offsets 8 and 16 in fields of 8 and 16 bytes, padded with spaces,
    // so the checks below read up to byte 31.
    ASSERT_GE(std.size(), 36u);
    EXPECT_EQ(std[0], 0x00);  // direct-access block device
    EXPECT_EQ(text(std, 8, 8), "NETAPP  ");
    EXPECT_EQ(text(std, 16, 16), "INF-01-00       ");

    const std::vector<uint8_t>& c8 = d.vpdPages.at(0xC8);
    // Two 16-byte identifiers are read from this page, the volume's at 12 and the array's at 90,
    // hence the minimum of 90 + 16 = 106 bytes. Byte 3 counts what follows the four-byte header.
    ASSERT_GE(c8.size(), 106u);
    EXPECT_EQ(c8[1], 0xC8);
    EXPECT_EQ(c8[3], c8.size() - 4);
    EXPECT_EQ(std::vector<uint8_t>(c8.begin() + 12, c8.begin() + 28), bytesOf(kVol2));
    EXPECT_EQ(std::vector<uint8_t>(c8.begin() + 90, c8.begin() + 106), bytesOf(kArray));

    const std::vector<uint8_t>& p80 = d.vpdPages.at(0x80);
    EXPECT_EQ(p80[1], 0x80);
    ASSERT_EQ(p80[3], std::string(kSerial).size());
    EXPECT_EQ(text(p80, 4, p80[3]), kSerial);

    // Unmapped on the array: gone at the next rescan, from the catalogue and the device table.
    ASSERT_EQ(unmap(kVol2), "0");
    EXPECT_EQ(present().size(), 1u) << "a device must not vanish before the host rescans";
    r = devices->rescan();
    EXPECT_EQ(r.gone, std::vector<std::string>{"/dev/sdb"});
    EXPECT_TRUE(present().empty());
    EXPECT_TRUE(KxDeviceTree::readDeviceTable(devices->deviceTablePath()).empty());
}

TEST_F(CoupledHost, DeviceAppearsOnlyAfterTheConfiguredNumberOfRescans) {
    // A delay of n means n rescans without the device and its appearance on the next: with 3, the
    // fourth one shows it. Removal takes a single rescan whatever the delay.
    for (int delay : {0, 1, 3}) {
        SCOPED_TRACE(delay);
        cat->setSetting("rescan_delay", std::to_string(delay));
        ASSERT_EQ(map(kVol2), "0");
        for (int i = 0; i < delay; ++i) {
            EXPECT_TRUE(devices->rescan().appeared.empty()) << "rescan " << i + 1;
            EXPECT_TRUE(present().empty());
        }
        EXPECT_EQ(devices->rescan().appeared.size(), 1u);
        EXPECT_EQ(present().size(), 1u);
        ASSERT_EQ(unmap(kVol2), "0");
        devices->rescan();
        EXPECT_TRUE(present().empty());
    }
    // A mapping that goes away while the host waits for it starts over when it comes back.
    cat->setSetting("rescan_delay", "1");
    ASSERT_EQ(map(kVol2), "0");
    // This rescan uses up the one waiting step. If the count were kept, the device would appear on
    // the first rescan after remapping; because it starts over, that one is empty and the second
    // shows the device.
    devices->rescan();
    ASSERT_EQ(unmap(kVol2), "0");
    devices->rescan();
    ASSERT_EQ(map(kVol2), "0");
    EXPECT_TRUE(devices->rescan().appeared.empty());
    EXPECT_EQ(devices->rescan().appeared.size(), 1u);
}

TEST_F(CoupledHost, OnlyVolumesMappedToThisHostsInitiatorsAreShownUnderStableNames) {
    // Mapped to backup-host-01 (the fixture's LUN 0 and one more): not this host's.
    ASSERT_EQ(map(kVol3, kHost1Wwn), "0");
    EXPECT_TRUE(devices->rescan().appeared.empty());

    // Through this host's iSCSI name: shown; the FC port (given with colons, lower case) also counts.
    ASSERT_EQ(map(kVol2, kHost2Iqn), "0");
    devices->rescan();
    ASSERT_EQ(present().count("/dev/sdb"), 1u);
    EXPECT_EQ(present()["/dev/sdb"].lunUuid, kVol2);

    // Another host's initiator list now includes ours: volume 1 of host 1 appears too.
    cat->setInitiators({{kHost1Wwn, 0}});
    devices->rescan();
    auto now = present();
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(now.count("/dev/sdb"), 0u);
    // Names are given in order of first appearance and stay with their volume.
    std::set<std::string> uuids;
    for (const auto& kv : now) uuids.insert(kv.second.lunUuid);
    EXPECT_EQ(uuids, (std::set<std::string>{kMappedVol, kVol3}));
    EXPECT_EQ(now.count("/dev/sdc"), 1u);
    EXPECT_EQ(now.count("/dev/sdd"), 1u);
    cat->setInitiators({{"10:00:00:90:FA:1C:2D:02", 0}});
    // Volume 2 was mapped through the iSCSI name, yet the FC port alone brings it back, so the
    // mapping holds for the host's ports together. It returns as /dev/sdb because that name stayed
    // with it while sdc and sdd were handed out.
    devices->rescan();
    now = present();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now.begin()->first, "/dev/sdb");
    EXPECT_EQ(now.begin()->second.lunUuid, kVol2);
}

TEST_F(CoupledHost, SmisSimStateFileCarriesTheMappingsToAHostInAnotherProcess) {
    const std::string state = dir.file("sim.state");
    sim->withRepository([&](kxsim::Repository& r) { kxsim::hoststate::installStateFile(r, state); });
    DeviceCoupling viaFile(*cat, std::make_shared<kxhost::StateFileSource>(state), dir.file("file.table"));
    EXPECT_TRUE(viaFile.rescan().appeared.empty());

    ASSERT_EQ(map(kVol2), "0");  // over the wire: the method rewrites the state file
    auto r = viaFile.rescan();
    ASSERT_EQ(r.appeared.size(), 1u);
    auto table = KxDeviceTree::readDeviceTable(dir.file("file.table"));
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(std::vector<uint8_t>(table.begin()->second.vpdPages.at(0xC8).begin() + 12,
                                   table.begin()->second.vpdPages.at(0xC8).begin() + 28),
              bytesOf(kVol2));
    ASSERT_EQ(unmap(kVol2), "0");
    EXPECT_EQ(viaFile.rescan().gone.size(), 1u);

    // An unreadable state file changes nothing and says why.
    std::remove(state.c_str());
    ASSERT_EQ(map(kVol2), "0");
    // The masking call writes the file anew, so it has to be removed again before the rescan can
    // fail to read it.
    std::remove(state.c_str());
    r = viaFile.rescan();
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find(state), std::string::npos);
}

TEST(HostState, FormatParseRoundTripAndRefusesFieldsThatBreakTheLine) {
    // The first two entries survive the round trip, the second with an empty LUN, serial and
    // initiator list. The other three contain a tab, a comma inside an initiator and a newline,
    // which would split the line or its list, so they do not come back.
    std::vector<MappedVolume> vols = {
        {"A1", "L1", "0", "NETAPP", "INF-01-00", "S1", {"10000090FA1C2D01", "iqn.1994-05.com.example:h"}},
        {"A1", "L2", "", "LSI", "INF-01-00", "", {}},
        {"A\tB", "L3", "1", "NETAPP", "INF-01-00", "S", {"x"}},
        {"A2", "L4", "1", "NETAPP", "INF-01-00", "S", {"a,b"}},
        {"A3", "L5\n", "1", "NETAPP", "INF-01-00", "S", {"x"}},
    };
    std::vector<MappedVolume> back = kxsim::hoststate::parse(kxsim::hoststate::format(vols));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0], vols[0]);
    EXPECT_EQ(back[1], vols[1]);
    EXPECT_TRUE(kxsim::hoststate::parse("volume\tonly\tthree\n# comment\n\n").empty());
}

TEST(HostInitiators, NormalisedAsTheArrayComparesThem) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"10:00:00:90:fa:1c:2d:02", "10000090FA1C2D02"},
        {"10000090FA1C2D02", "10000090FA1C2D02"},
        {"iqn.1994-05.com.example:Host", "IQN.1994-05.COM.EXAMPLEHOST"},
        {"", ""},
    };
    // Colons are removed and letters raised to upper case; dots and hyphens stay. iSCSI names lose
    // their colon too, so both sides of a comparison have to be normalised.
    for (const Case& c : cases) EXPECT_EQ(kxhost::normalizeInitiator(c.in), c.out) << c.in;
    unsigned char b[16];
    EXPECT_TRUE(kxhost::hexToBytes16("600a0B80005AB3C0000000005F1E2D3C", b));
    EXPECT_EQ(b[0], 0x60);
    EXPECT_EQ(b[1], 0x0A);
    EXPECT_EQ(b[15], 0x3C);
    EXPECT_FALSE(kxhost::hexToBytes16("600A0B80005AB3C0000000005F1E2D3", b));
    EXPECT_FALSE(kxhost::hexToBytes16("600A0B80005AB3C0000000005F1E2D3G", b));
}

#ifdef SMIS_SIM_PATH
TEST(SmisSimProcessCoupling, StateFileFollowsEveryMaskingCallOfTheProcess) {
    kxtest::TempDir dir;
    const std::string state = dir.file("sim.state");
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child's standard output becomes the pipe's write end, and the test reads the port line
    // from there. Port 0 lets the system choose a free port, so the number is known only from that
    // line.
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    const char* argv[] = {SMIS_SIM_PATH, "--port", "0", "--state-file", state.c_str(), nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, SMIS_SIM_PATH, &fa, nullptr, const_cast<char* const*>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    // The line is read byte by byte up to the newline. The parent has closed its own write end;
    // otherwise a child that died early would leave the read waiting forever.
    std::string line;
    char ch;
    while (::read(out[0], &ch, 1) == 1 && ch != '\n') line += ch;
    ::close(out[0]);
    // A failed ASSERT returns from the test at once; the destructor still ends the child and waits
    // for it, so no process is left behind.
    struct Stop {
        pid_t pid;
        ~Stop() {
            ::kill(pid, SIGTERM);
            int st = 0;
            ::waitpid(pid, &st, 0);
        }
    } stop{pid};
    ASSERT_EQ(line.rfind("port ", 0), 0u) << line;

    // Written once at start: the fixture's mapping of volume 1 to backup-host-01.
    std::vector<MappedVolume> vols;
    // The file is read without waiting, so the child must have written it before it prints the
    // port line.
    ASSERT_TRUE(kxsim::hoststate::readStateFile(state, vols));
    ASSERT_EQ(vols.size(), 1u);
    EXPECT_EQ(vols[0].lunUuid, kMappedVol);
    EXPECT_EQ(vols[0].arrayId, kArray);
    EXPECT_EQ(vols[0].serial, kSerial);

    kxhost::Catalogue cat(dir.file("cat.db"));
    cat.setInitiators({{kHost1Wwn, 0}});
    DeviceCoupling devices(cat, std::make_shared<kxhost::StateFileSource>(state), dir.file("t"));
    EXPECT_EQ(devices.rescan().appeared, std::vector<std::string>{"/dev/sdb"});

    CIMClient c;
    c.connect("127.0.0.1", static_cast<Uint32>(std::stoul(line.substr(5))), kxsim::kDefaultUser,
              kxsim::kDefaultPassword);
    CIMObjectPath svc = c.enumerateInstanceNames(kNs, CIMName("CIM_ControllerConfigurationService"))[0];
    auto call = [&](const char* method, const char* vol) {
        Array<CIMParamValue> in, outp;
        Array<String> names, ports;
        names.append(String(vol));
        ports.append(String(kHost1Wwn));
        in.append(CIMParamValue("LUNames", CIMValue(names)));
        in.append(CIMParamValue("InitiatorPortIDs", CIMValue(ports)));
        return c.invokeMethod(kNs, svc, CIMName(method), in, outp).toString().str();
    };
    ASSERT_EQ(call("ExposePaths", kVol2), "0");
    // Volume 1 still holds sdb, so volume 2 gets the next name.
    EXPECT_EQ(devices.rescan().appeared, std::vector<std::string>{"/dev/sdc"});
    ASSERT_EQ(call("HidePaths", kMappedVol), "0");
    EXPECT_EQ(devices.rescan().gone, std::vector<std::string>{"/dev/sdb"});
}
#endif

namespace {
// Mappings given by the test.
struct GivenSource : kxhost::MappingSource {
    std::vector<MappedVolume> vols;
    bool mappings(std::vector<MappedVolume>& out, std::string&) override {
        out = vols;
        return true;
    }
};
}  // namespace

TEST(DeviceNames, GivenInOrderPastTheAlphabetAndOnlyForPresentableMappings) {
    kxtest::TempDir dir;
    kxhost::Catalogue cat(dir.file("cat.db"));
    cat.setInitiators({{"iqn.h", 1}});
    auto src = std::make_shared<GivenSource>();
    char uuid[40];
    for (int i = 0; i < 26; ++i) {
        // 26 fixed digits and six from %06X make the 32 an identifier needs; i = 25 ends in
        // 000019.
        std::snprintf(uuid, sizeof uuid, "60080E50001F2A1B0000000000%06X", i);
        src->vols.push_back({kArray, uuid, std::to_string(i), "NETAPP", "INF-01-00", "S", {"IQN.H"}});
    }
    // A volume or array identifier that is not hexadecimal cannot be presented, so these two
    // mappings are reported as skipped. The third has no initiators and is therefore not this
    // host's; it is left out without being counted, which gives 2 and not 3.
    src->vols.push_back({kArray, "not-hex-at-all", "30", "NETAPP", "INF-01-00", "S", {"iqn.h"}});
    src->vols.push_back({"ARRAY-NAME", kVol2, "31", "NETAPP", "INF-01-00", "S", {"iqn.h"}});
    src->vols.push_back({kArray, kVol3, "32", "NETAPP", "INF-01-00", "S", {}});
    DeviceCoupling devices(cat, src, dir.file("t"));
    DeviceCoupling::RescanResult r = devices.rescan();
    ASSERT_EQ(r.appeared.size(), 26u);
    EXPECT_EQ(r.appeared.front(), "/dev/sdb");
    // The letters b to z cover indexes 0 to 24, so the 26th device continues with two letters.
    EXPECT_EQ(r.appeared[24], "/dev/sdz");
    EXPECT_EQ(r.appeared[25], "/dev/sdaa");
    EXPECT_EQ(r.skipped.size(), 2u);
    EXPECT_EQ(KxDeviceTree::readDeviceTable(dir.file("t")).size(), 26u);
}

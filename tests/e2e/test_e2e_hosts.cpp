// The test host as people and several hosts use it: the README's cycle by hand run as the README
// writes it, and two hosts' consistency-group cycles interleaved on one array.
#include "e2e/E2eWorld.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

using e2e::E2eWorld;
using e2e::field;

// A loopback port free at the time of asking.
unsigned freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("no free port");
    ::close(fd);
    return ntohs(a.sin_port);
}

// The shell block that follows the README's "A cycle by hand:".
std::string readmeCycle() {
    std::ifstream in(std::string(KX_SOURCE_DIR) + "/README.md");
    std::string line, block;
    bool after = false, inside = false;
    while (std::getline(in, line)) {
        if (!after) {
            after = line.find("A cycle by hand:") != std::string::npos;
        } else if (!inside) {
            inside = line == "```sh";
        } else if (line == "```") {
            return block;
        } else {
            block += line + "\n";
        }
    }
    return std::string();
}

// The README's cycle, word for word but for where things are: the build directory, the work
// directory (/tmp/kx) and the provider's port (5988). The harness adds only a wait for the
// provider's state file after it starts, stops the provider at the end, and runs the plug-in's
// waits in virtual time.
TEST(E2eReadme, CycleByHandRunsAsWritten) {
    std::string block = readmeCycle();
    ASSERT_NE(block.find("$K run prepare"), std::string::npos) << "the README's cycle by hand was not found";
    const std::string work = std::filesystem::temp_directory_path().string() + "/kxreadme-" + std::to_string(::getpid());
    std::filesystem::remove_all(work);
    block = std::regex_replace(block, std::regex("(^|[\\s=])build/"), std::string("$1") + KX_BINARY_DIR + "/");
    block = std::regex_replace(block, std::regex("/tmp/kx\\b"), work);
    block = std::regex_replace(block, std::regex("\\b5988\\b"), std::to_string(freePort()));
    std::string script = "trap 'kill $(jobs -p) 2>/dev/null; wait' EXIT\n";
    std::istringstream lines(block);
    std::string line;
    while (std::getline(lines, line)) {
        script += line + "\n";
        if (line.size() > 2 && line.compare(line.size() - 2, 2, " &") == 0)
            script += "for i in $(seq 500); do [ -s " + work + "/sim.state ] && break; sleep 0.01; done\n";
    }
    const std::string file = std::filesystem::temp_directory_path().string() + "/kxreadme-" +
                             std::to_string(::getpid()) + ".sh";
    std::ofstream(file) << script;
    std::string out;
    FILE* p = ::popen(("env -u KXSO_HOST_CATALOGUE -u KX_REGISTRY_FILE KX_TEST_VIRTUAL_CLOCK=1 bash " + file + " 2>&1").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int rc = ::pclose(p);
    std::filesystem::remove(file);
    std::filesystem::remove_all(work);
    EXPECT_EQ(rc, 0) << out;

    // Each run's result and the device's status, in the README's order.
    std::vector<std::string> got;
    const std::regex result("kxso_(\\w+): result (\\d+)\\n[^\\n]*\\n/dev/sdb +(\\d+) ");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), result); it != std::sregex_iterator(); ++it)
        got.push_back((*it)[1].str() + " " + (*it)[2].str() + " " + (*it)[3].str());
    const std::vector<std::string> want{"prepare 0 1", "snap 0 5", "isMapped 1 14", "map 0 12", "unmap 0 14",
                                        "delete 0 20"};
    EXPECT_EQ(got, want) << out;
}

// Two hosts, each with its own catalogue and consistency group on the one array, their steps
// interleaved: neither adopts nor deletes the other's group or group PiT.
TEST(E2eHosts, TwoCataloguesConsistencyGroupsInterleaved) {
    E2eWorld w;
    const auto inits = w.initiators();
    const auto vols = w.volumes();
    w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
    auto a = w.addSources({vols[1], vols[2]});
    w.useHost("second", inits[2]);
    w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
    auto b = w.addSources({vols[3], vols[4]});

    auto step = [&](const char* host, const char* initiator, const char* entry, int result, std::vector<int> st) {
        SCOPED_TRACE(std::string(host) + " " + entry);
        w.useHost(host, initiator);
        ASSERT_EQ(w.run(entry), result) << w.output();
        EXPECT_EQ(w.statuses(), st) << w.output();
    };
    step("host", inits[0].c_str(), "prepare", 0, {1, 1});
    step("second", inits[2].c_str(), "prepare", 0, {1, 1});
    EXPECT_EQ(w.count("NETAPP_ConsistencyGroup"), 2u);
    const std::string groupB = field(w.uid(b[0]), 10);
    w.useHost("host", inits[0]);
    const std::string groupA = field(w.uid(a[0]), 10);
    EXPECT_NE(groupA, groupB);

    step("host", inits[0].c_str(), "snap", 0, {5, 5});
    step("second", inits[2].c_str(), "snap", 0, {5, 5});
    const std::string pitB = field(w.uid(b[0]), 9);
    EXPECT_EQ(w.count("NETAPP_ConsistencyGroupPiT"), 2u);
    step("host", inits[0].c_str(), "map", 0, {12, 12});
    step("second", inits[2].c_str(), "map", 0, {12, 12});
    w.useHost("host", inits[0]);
    const std::string copyA = w.devices()[0].snapDevicePath;
    step("host", inits[0].c_str(), "unmap", 0, {14, 14});
    {
        // The host's log names the devices the unmap's rescan was asked for.
        kxhost::Catalogue c(w.catalogue());
        std::string last;
        for (const kxhost::LogLine& l : c.logLines(0))
            if (l.text.rfind("bus rescan ", 0) == 0) last = l.text;
        EXPECT_NE(last.find(" for "), std::string::npos) << last;
        EXPECT_NE(last.find(copyA), std::string::npos) << last;
    }
    step("host", inits[0].c_str(), "delete", 0, {20, 20});
    // The first host's delete left the second's group PiT and its view.
    EXPECT_EQ(w.count("NETAPP_ConsistencyGroupPiT"), 1u);
    step("second", inits[2].c_str(), "isMapped", 0, {12, 12});
    step("second", inits[2].c_str(), "unmap", 0, {14, 14});
    step("second", inits[2].c_str(), "delete", 0, {20, 20});
    EXPECT_EQ(w.count("NETAPP_ConsistencyGroupPiT"), 0u);
    EXPECT_FALSE(pitB.empty());

    // The identity set by hand.
    w.useHost("third", inits[2], {"--job-identity", "42:7"});
    ASSERT_EQ(w.host({"show"}), 0);
    EXPECT_NE(w.output().find("value.18 = 42\n  value.1 = 7\n"), std::string::npos) << w.output();
}

// A device quirk set with init: the simulated host shows the volume as told.
TEST(E2eHosts, DeviceQuirksFromInit) {
    E2eWorld w;
    const std::string vol = w.volumes()[1];
    w.useHost("quirky", w.initiators()[0], {"--device-quirk", vol + ":paths=2", "--device-quirk", vol + ":vendor=ACME"});
    w.addSources({vol});
    kxhost::Catalogue c(w.catalogue());
    int paths = 0;
    for (const kxhost::HostDevice& d : c.hostDevices())
        if (d.present && d.lunUuid == vol) {
            ++paths;
            EXPECT_EQ(d.vendor, "ACME");
        }
    EXPECT_EQ(paths, 2);
    EXPECT_EQ(w.run("prepare"), 1) << w.output();
    EXPECT_EQ(w.statuses(), std::vector<int>{2});
    EXPECT_EQ(w.host({"init", "--device-quirk", "nocolon=1"}), 64);
}

}  // namespace

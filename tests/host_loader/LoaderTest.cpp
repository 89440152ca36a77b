/*
 * Tests the path from a plug-in library to the host's records, at two levels. The in-process tests
 * load a library, take its entry points from the loader and pass them, or lambdas in their place,
 * to a session that runs them over the devices of a catalogue. The command tests start the host
 * executable through a shell and judge its exit status and output. Each test that needs a
 * catalogue puts it in a temporary directory of its own, and successive commands on one directory
 * share that catalogue. The last test checks what the session exports to the process environment.
 */
#include "host/cli/HostSession.h"
#include "host/loader/PluginLoader.h"
#include "platform/KXMMSnapAPI.h"
#include "platform/KXPlatformInfo.h"
#include "platform/KxDeviceTree.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

using namespace kxhost;

namespace {

struct Outcome {
    // Stays -1 when the command could not be started or did not exit normally, so it cannot pass
    // for a real exit status.
    int status = -1;
    std::string out;
};

// Runs a shell command line, stdout and stderr together.
Outcome run(const std::string& cmd) {
    Outcome r;
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    // Reached only after the read loop has drained the pipe; closing earlier could cut off a child
    // that is still writing.
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

std::string host(const kxtest::TempDir& dir, const std::string& plugin = KX_PLUGIN) {
    // The result ends in a space so that callers can append the subcommand, and it begins with a
    // command of its own so that it can also stand after a pipe.
    return std::string("env -u KX_REGISTRY_FILE -u KXSO_HOST_CATALOGUE ") + KX_HOST_EXE + " --catalogue " +
           dir.file("cat.db") + " --plugin " + plugin + " ";
}

}  // namespace

TEST(PluginLoader, ResolvesEveryEntryPointByItsOwnName) {
    PluginLoader loader;
    std::string error;
    ASSERT_TRUE(loader.load(KX_FAKE_FULL, error)) << error;
    const PluginEntryPoints& e = loader.entry();
    short a = 0, b = 0, c = 0;
    e.version(&a, &b, &c);
    EXPECT_EQ(a * 100 + b * 10 + c, 789);
    EXPECT_EQ(e.isSupported("x", 0, nullptr, nullptr, 0), 101);
    // The entry point takes the map by non-const reference, so a named object is needed even
    // though the fake ignores it.
    KxsoDeviceMap map;
    EXPECT_EQ(e.identifyDevices(nullptr, 0, map, 3, nullptr, nullptr), 102);
    // The table covers both spellings the lookup takes: the short name and the full exported
    // symbol, which must lead to the same function.
    struct Case {
        const char* name;
        int answer;
    } cases[] = {{"prepare", 103}, {"unprepare", 104}, {"snap", 105},   {"isMapped", 106},
                 {"map", 107},     {"unmap", 108},     {"delete", 109}, {"revert", 110},
                 {"reconcile", 111}, {"kxso_snapDevices", 105}, {"kxso_reconcileSnaps", 111}};
    for (const Case& k : cases) {
        kxso_batch_fn fn = loader.batch(k.name);
        ASSERT_NE(fn, nullptr) << k.name;
        EXPECT_EQ(fn(nullptr, 0, nullptr), k.answer) << k.name;
    }
    // The version entry point exists but has another signature, so asking for it as a batch
    // function must give null, as an unknown name does.
    EXPECT_EQ(loader.batch("version"), nullptr);
    EXPECT_EQ(loader.batch("snapshot"), nullptr);
}

TEST(PluginLoader, FailsClearlyOnAMissingEntryPointOrLibrary) {
    PluginLoader loader;
    std::string error;
    EXPECT_FALSE(loader.load(KX_FAKE_PARTIAL, error));
    EXPECT_NE(error.find("kxso_reconcileSnaps"), std::string::npos) << error;
    EXPECT_FALSE(loader.loaded());
    // The fake does have a version function; null here shows that a failed load keeps none of the
    // pointers it could resolve.
    EXPECT_EQ(loader.entry().version, nullptr);

    // The same loader is used again after its failure, and this success gives the next, failing
    // load something to drop.
    ASSERT_TRUE(loader.load(KX_FAKE_FULL, error));
    EXPECT_FALSE(loader.load("/nonexistent/libKXSOLsi.so", error));
    EXPECT_NE(error.find("/nonexistent/libKXSOLsi.so"), std::string::npos) << error;
    EXPECT_FALSE(loader.loaded()) << "a failed load leaves nothing loaded";
}

TEST(PluginLoader, RealPluginAnswersVersionAndUnpreparesTheJob) {
    PluginLoader loader;
    std::string error;
    ASSERT_TRUE(loader.load(KX_PLUGIN, error)) << error;
    // Starting from -1 proves that the zeros expected below were written by the plug-in.
    short a = -1, b = -1, c = -1;
    loader.entry().version(&a, &b, &c);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(c, 0);

    kxtest::TempDir dir;
    HostSession s(dir.file("cat.db"));
    s.catalogue().putArray(ArrayRecord{"ARR", 54, "h", "u", "", 0, false});
    std::int64_t d1 = s.catalogue().addDevice("job", "/dev/sdb", "ARR", "n1", 0);
    std::int64_t d2 = s.catalogue().addDevice("job", "/dev/sdc", "ARR", "n2", 0);
    // Fields are separated by asterisks and counted from 1; the ninth holds the PiT name, here
    // PIT1.
    s.catalogue().setMetadata(d1, 1, std::string("ARR*7*S*U*SP*PP*null*null*PIT1*null"));
    s.catalogue().setMetadata(d2, 1, std::string("ARR*7*S*U*SP*PP*null*null*PIT2*null"));
    // Only the first device gets status 5, so the two enter the batch with different histories and
    // must both leave it at 3.
    s.catalogue().setStatus(d1, 5);

    std::vector<DeviceOutcome> rows;
    EXPECT_EQ(s.runBatch(loader.batch("unprepare"), "unprepare", "job", -1, rows), 0);
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& r : rows) {
        EXPECT_EQ(r.status, 3) << r.device;
        EXPECT_EQ(r.pitName, "") << r.device;
    }
    // Unprepare clears the stored identifier as well as the status, which is why the PiT names
    // above are empty.
    EXPECT_FALSE(s.catalogue().metadata(d1, 1));
    EXPECT_FALSE(s.catalogue().metadata(d2, 1));

    // A job without devices: the batch entry points refuse the empty batch.
    EXPECT_EQ(s.runBatch(loader.batch("snap"), "snap", "empty", -1, rows), 1);
    // The vector still held the two rows of the previous batch, so this also shows that a refused
    // run clears it.
    EXPECT_TRUE(rows.empty());
}

TEST(PluginLoader, RecordsCopiesAfterASnapshotAndForgetsThemAfterDeletion) {
    // The fake's answers do not matter here: the host records by the statuses the devices reach.
    kxtest::TempDir dir;
    HostSession s(dir.file("cat.db"));
    s.catalogue().setSetting(keys::kControlHostId, "9");
    s.catalogue().putArray(ArrayRecord{"ARR", 54, "h", "u", "", 0, false});
    std::int64_t d1 = s.catalogue().addDevice("job", "/dev/sdb", "ARR", "n1", 0);
    std::int64_t d2 = s.catalogue().addDevice("job", "/dev/sdc", "ARR", "n2", 0);
    // The lambda captures nothing, so it converts to the plain function pointer that a batch
    // takes.
    auto snap = [](KXSO::SnapInfo** devs, short count, KXSO::KXOSUtil*) -> int {
        for (int i = 0; i < count; ++i) {
            std::string uid = "ARR*7*S*U*SP*PP*null*null*PIT" + std::to_string(i) + "*null";
            devs[i]->setMetadata(1, uid.c_str());
            // Both devices get an identifier but only the first reaches 5; the second, at 6, must
            // not be recorded.
            devs[i]->setStatus(i == 0 ? 5 : 6);
        }
        return 2;
    };
    std::vector<DeviceOutcome> rows;
    EXPECT_EQ(s.runBatch(snap, "snap", "job", -1, rows), 2);
    auto copies = s.catalogue().recordedCopies();
    // One copy for two devices: the status decides, since the batch result of 2 is the same for
    // both.
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].deviceId, d1);
    EXPECT_EQ(copies[0].engineId, 54);
    EXPECT_EQ(copies[0].controlHostId, 9);
    EXPECT_EQ(copies[0].text, "ARR*7*S*U*SP*PP*null*null*PIT0*null");
    EXPECT_EQ(rows[0].pitName, "PIT0");

    // The mapping rewrote the identifier with its view; deletion of that copy still forgets it.
    s.catalogue().setMetadata(d1, 1, std::string("ARR*7*S*U*SP*PP*VIEW*VP*PIT0*null"));
    // An older copy of the same device, different only in its PiT name; deletion must not sweep it
    // away with the current one.
    s.catalogue().recordCopy(RecordedCopy{0, 54, 9, 1, 2, "ARR*7*S*U*SP*PP*null*null*PITold*null", d1});
    auto del = [](KXSO::SnapInfo** devs, short count, KXSO::KXOSUtil* os) -> int {
        // Status 20 is set only if the operation type 132 given to the run reaches the plug-in's
        // utility object; otherwise 21 would leave both copies recorded.
        for (int i = 0; i < count; ++i) devs[i]->setStatus(os->getOperationType() == 132 ? 20 : 21);
        return 0;
    };
    EXPECT_EQ(s.runBatch(del, "delete", "job", 132, rows), 0);
    copies = s.catalogue().recordedCopies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(identifierField(copies[0].text, 9), "PITold");
    // The operation type held for that call only.
    EXPECT_FALSE(s.catalogue().setting(keys::kOperationType));
    (void)d2;
}

TEST(KxsoHostCommand, HelpVersionAndAMissingEntryPoint) {
    kxtest::TempDir dir;
    Outcome help = run(host(dir) + "--help");
    EXPECT_EQ(help.status, 0);
    for (const char* cmd : {"init", "add-array", "add-device", "run ENTRY-POINT", "show", "encrypt-password", "--help"})
        EXPECT_NE(help.out.find(cmd), std::string::npos) << cmd;

    Outcome version = run(host(dir) + "run version");
    EXPECT_EQ(version.status, 0) << version.out;
    EXPECT_EQ(version.out, "version 1.0.0\n");

    // The partial library does have a version function, yet the run ends with 3 because the load
    // fails as a whole.
    Outcome partial = run(host(dir, KX_FAKE_PARTIAL) + "run version");
    EXPECT_EQ(partial.status, 3);
    EXPECT_NE(partial.out.find("kxso_reconcileSnaps"), std::string::npos) << partial.out;

    // An unknown command and an unknown entry point both end with 64, which keeps a mistyped
    // command line apart from a failed load.
    EXPECT_EQ(run(host(dir) + "frobnicate").status, 64);
    EXPECT_EQ(run(host(dir) + "run nosuch").status, 64);
}

TEST(KxsoHostCommand, ACycleByHandKeepsThePasswordEncrypted) {
    kxtest::TempDir dir;
    // The control host id stored here is what the show command must print further down.
    ASSERT_EQ(run(host(dir) + "init --initiator 10:00:00:90:fa:1c:2d:02 --control-host-id 4").status, 0);
    // The password goes in through standard input, and printf adds no newline that would become
    // part of it.
    Outcome enc = run("printf 'S3cr3t-pw' | " + host(dir) + "encrypt-password");
    ASSERT_EQ(enc.status, 0) << enc.out;
    EXPECT_EQ(enc.out.compare(0, 6, "kxpw1:"), 0) << enc.out;
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("cat.db.key").c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions: the key file may be read and
    // written by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    Outcome arr = run("printf 'S3cr3t-pw' | " + host(dir) +
                  "add-array ARR1 --provider 127.0.0.1 --user admin --password-stdin --port 5989 --https "
                  "--config SMCONFIG_NAME_SMIS_NAMESPACE=root/netapp/santricity");
    ASSERT_EQ(arr.status, 0) << arr.out;
    // A password with a comma is refused, and the last check of this test confirms that no ARR2
    // record was left behind.
    EXPECT_EQ(run("printf 'bad,pw' | " + host(dir) + "add-array ARR2 --provider p --password-stdin").status, 3);
    ASSERT_EQ(run(host(dir) + "add-device /dev/sdb --array ARR1").status, 0);
    EXPECT_NE(run(host(dir) + "add-device /dev/sdc --array NOPE").status, 0);

    // The device was never prepared; unprepare still succeeds and leaves it at status 3 with error
    // 0.
    Outcome unprep = run(host(dir) + "run unprepare");
    EXPECT_EQ(unprep.status, 0) << unprep.out;
    EXPECT_NE(unprep.out.find("device    status  error   PiT name  host device"), std::string::npos) << unprep.out;
    EXPECT_NE(unprep.out.find("/dev/sdb  3       0"), std::string::npos) << unprep.out;

    Outcome show = run(host(dir) + "show");
    EXPECT_EQ(show.status, 0);
    EXPECT_NE(show.out.find("ARR1"), std::string::npos);
    EXPECT_NE(show.out.find("control_host_id = 4"), std::string::npos) << show.out;
    // Neither the clear password nor its encrypted form may appear in the listing.
    EXPECT_EQ(show.out.find("S3cr3t"), std::string::npos);
    EXPECT_EQ(show.out.find("kxpw1:"), std::string::npos);

    // Opens the catalogue directly, because the listing hides the password and could not show how
    // it was stored.
    kxhost::Catalogue c(dir.file("cat.db"));
    ASSERT_TRUE(c.array("ARR1"));
    EXPECT_EQ(c.array("ARR1")->passwordEnc.compare(0, 6, "kxpw1:"), 0);
    EXPECT_EQ(c.array("ARR1")->port, 5989);
    EXPECT_TRUE(c.array("ARR1")->https);
    EXPECT_FALSE(c.array("ARR2"));
}

TEST(HostSessionEnvironment, ThePluginFindsCatalogueDevicesKeyAndRegistryValues) {
    kxtest::TempDir dir;
    // A registry file already named in the environment would be kept by the export, and the values
    // checked below would not be found.
    unsetenv("KX_REGISTRY_FILE");
    HostSession s(dir.file("cat.db"));
    s.catalogue().setSetting("reg:Vellomarch:KX_SMIS_SSL_TRUSTSTORE", "/tmp/ca.pem");
    s.catalogue().setSetting("reg:~Vellomarch:LSI_SMIS_PORT", "5990");
    // Written out unchanged, this value would open a new section and set LSI_SMIS_USE_HTTPS there;
    // the lookup below must not find that setting.
    s.catalogue().setSetting("reg:Vellomarch:INJECTED", "x\n[~Vellomarch]\nLSI_SMIS_USE_HTTPS=1");
    s.catalogue().putHostDevice(HostDevice{"/dev/sdb", "A", "L", "0", "NETAPP", "INF-01-00", "S", true, 0});
    s.catalogue().recordCopy(RecordedCopy{0, 54, 1, 1, 2, "X", 1});
    s.exportEnvironment();
    // The environment belongs to the whole process, so the destructor clears it even when an
    // ASSERT leaves the test early. Being declared after the directory, it runs before the files
    // are removed.
    struct Unset {
        ~Unset() {
            unsetenv("KX_REGISTRY_FILE");
            unsetenv("KX_HOST_CATALOGUE");
            unsetenv("KX_DEVICE_TABLE");
        }
    } unset;

    KXPlatformInfo reg;
    std::string v;
    // The registry getters answer nonzero when the value was found.
    EXPECT_NE(reg.getString("Vellomarch", "KX_PASSWORD_KEY_FILE", v), 0);
    EXPECT_EQ(v, dir.file("cat.db.key"));
    EXPECT_NE(reg.getString("Vellomarch", "KX_SMIS_SSL_TRUSTSTORE", v), 0);
    EXPECT_EQ(v, "/tmp/ca.pem");
    int port = 0;
    EXPECT_NE(reg.getRegInt("~Vellomarch", "LSI_SMIS_PORT", port), 0);
    EXPECT_EQ(port, 5990);
    int https = 0;
    EXPECT_EQ(reg.getRegInt("~Vellomarch", "LSI_SMIS_USE_HTTPS", https), 0) << "a value made a line of its own";

    EXPECT_EQ(KXMMSnapAPI::cataloguePath(), dir.file("cat.db"));
    SMVolSnapInfo q;
    // Engine 54 and control host 1 match the copy recorded above, so the query succeeds only if it
    // reads the exported catalogue.
    q.setSnapShotEngineId(54);
    q.addControlHost(SMControlHostInfo(1));
    EXPECT_TRUE(KXMMSnapAPI(2).getVolumeSnaps(q));
    ASSERT_NE(std::getenv("KX_DEVICE_TABLE"), nullptr);
    EXPECT_EQ(KxDeviceTree::readDeviceTable(std::getenv("KX_DEVICE_TABLE")).count("/dev/sdb"), 1u);

    // A registry file the caller names is used as it is.
    const std::string own = dir.write("own.reg", "[Vellomarch]\nX=1\n");
    setenv("KX_REGISTRY_FILE", own.c_str(), 1);
    s.exportEnvironment();
    EXPECT_EQ(std::string(std::getenv("KX_REGISTRY_FILE")), own);
    // The second export must neither replace the variable nor write the session's settings into
    // the caller's file.
    EXPECT_EQ(dir.read("own.reg"), "[Vellomarch]\nX=1\n");
}

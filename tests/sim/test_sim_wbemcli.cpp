// An independent CIM client (sblim wbemcli, installed by scripts/setup) against the simulator, over
// HTTP and HTTPS.
#include "SimTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/wait.h>

using simtest::Sim;

namespace {

// What a finished command left behind. A status of -1 means there is no exit code: the command
// could not be started, or it did not exit normally, for example because a signal ended it.
struct CmdResult {
    int status = -1;
    std::string out;
};

// Runs the command through the shell and reads its output to the end before pclose collects the
// exit status. Standard error is merged into the output, so that error messages can be searched
// too.
CmdResult run(const std::string& cmd) {
    CmdResult r;
    FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// Makes one shell word of any text. A single quote cannot stand inside single quotes, so the
// string is closed, an escaped quote added and the string reopened: a'b becomes 'a'\''b'. Object
// paths need this for their double quotes.
std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

class SimWbemcli : public ::testing::TestWithParam<bool> {  // true: HTTPS
protected:
    // Members are destroyed in reverse order, so the simulator goes before the certificates and
    // the directory they were made in. It is held by pointer because its options depend on the
    // test parameter and are set in SetUp.
    simtest::TempDir dir;
    std::unique_ptr<simtest::TestCerts> certs;
    std::unique_ptr<Sim> sim;

    void SetUp() override {
        // A failed ASSERT in SetUp keeps the test body from running, so the bodies can rely on sim
        // being set.
        ASSERT_EQ(run("command -v wbemcli").status, 0) << "wbemcli is missing: run scripts/setup";
        kxsim::SimulatorOptions opt;
        if (GetParam()) {
            certs = std::make_unique<simtest::TestCerts>(dir);
            opt.https = true;
            opt.certFile = certs->certFile;
            opt.keyFile = certs->keyFile;
        }
        sim = std::make_unique<Sim>(opt);
        (*sim)->withRepository([](kxsim::Repository& r) {
            // wbemcli reads the method's declaration (GetClass) to type its arguments.
            r.addClass("root/test", {"TST_Service", "CIM_Service", {}, {{"Echo", kxcim::CIMTYPE_UINT32, {{"Text"}}}}});
            r.setMethodHandler("TST_Service", "Echo", [](kxsim::Repository&, const kxsim::MethodCall& call) {
                kxsim::MethodResult res;
                res.returnValue = kxcim::CIMValue(kxcim::Uint32(42));
                // The pointer is null when the call has no Text argument; the reply is then just
                // "echo:".
                const kxcim::CIMParamValue* p = call.param("Text");
                res.out.push_back(kxcim::CIMParamValue(
                    "Reply", kxcim::CIMValue(kxcim::String("echo:" + (p ? p->getValue().toString().str() : "")))));
                return res;
            });
        });
    }

    // wbemcli <op> [options] '<url><path>' [extra]
    CmdResult wbem(const std::string& op, const std::string& path, const std::string& options = "",
             const std::string& extra = "") {
        std::string scheme = GetParam() ? "https" : "http";
        std::string url = scheme + "://" + sim->options.user + ":" + sim->options.password + "@127.0.0.1:" +
                          std::to_string((*sim)->port()) + "/root/test:" + path;
        // Over HTTPS, ein skips certificate verification and the other operations verify against
        // the test CA, so both ways are covered. The extra argument is appended as it is, and the
        // caller has to quote it for the shell.
        std::string tls = GetParam() ? (op == "ein" ? "-noverify " : "-cacert " + quote(certs->caFile) + " ") : "";
        return run("timeout 30 wbemcli " + op + " " + tls + options + " " + quote(url) + (extra.empty() ? "" : " " + extra));
    }
};

const std::string kSys = "TST_System.CreationClassName=\"TST_System\",Name=\"SYS1\"";
const std::string kVol1 = "TST_Volume.DeviceID=\"VOL1\"";

TEST_P(SimWbemcli, IntrinsicOperations) {
    // The output must contain each string in present and none in absent. The row with role
    // PartComponent expects no volume, because the system is the GroupComponent of its
    // associations; the command must still exit with 0.
    struct Case {
        const char* op;
        std::string path, options;
        std::vector<std::string> present, absent;
    } cases[] = {
        {"ein", "CIM_StorageVolume", "", {"TST_Volume.DeviceID=\"VOL1\"", "TST_Volume.DeviceID=\"VOL2\""}, {}},
        {"ei", "TST_Volume", "", {"ElementName=\"name of VOL2\"", "BlockSize=512"}, {}},
        {"gi", kVol1, "", {"DeviceID=\"VOL1\"", "ElementName=\"name of VOL1\""}, {"VOL2"}},
        {"ain", kSys, "-ac CIM_SystemDevice -arc CIM_StorageVolume",
         {"127.0.0.1/root/test:TST_Volume.DeviceID=\"VOL1\"", "TST_Volume.DeviceID=\"VOL2\""}, {}},
        {"ain", kSys, "-ac CIM_SystemDevice -ar PartComponent", {}, {"VOL1"}},
        {"ai", kVol1, "-arr GroupComponent", {"ElementName=\"array one\""}, {"VOL2"}},
        {"rin", kVol1, "", {"TST_SystemDevice.", "PartComponent="}, {}},
        {"ri", kSys, "-arc TST_SystemDevice", {"VOL1", "VOL2", "GroupComponent="}, {}},
    };
    for (const auto& c : cases) {
        CmdResult r = wbem(c.op, c.path, c.options);
        EXPECT_EQ(r.status, 0) << c.op << " " << c.options << "\n" << r.out;
        for (const auto& s : c.present) EXPECT_NE(r.out.find(s), std::string::npos) << c.op << ": " << s << "\n" << r.out;
        for (const auto& s : c.absent) EXPECT_EQ(r.out.find(s), std::string::npos) << c.op << ": " << s << "\n" << r.out;
    }
    // Every request decoded and answered without a CIM error.
    for (const auto& rec : (*sim)->requests()) EXPECT_EQ(rec.cimStatus, 0u) << rec.operation;
}

TEST_P(SimWbemcli, ErrorsAndExtrinsicMethod) {
    // Only the error name in the output is checked here, not the exit status.
    CmdResult missing = wbem("gi", "TST_Volume.DeviceID=\"NOPE\"");
    EXPECT_NE(missing.out.find("CIM_ERR_NOT_FOUND"), std::string::npos) << missing.out;
    CmdResult badClass = wbem("ein", "TST_Nope");
    EXPECT_NE(badClass.out.find("CIM_ERR_INVALID_CLASS"), std::string::npos) << badClass.out;

    CmdResult cm = wbem("cm", "TST_Service.Name=\"svc\"", "", "'Echo.Text=\"hello\"'");
    EXPECT_EQ(cm.status, 0) << cm.out;
    EXPECT_NE(cm.out.find("42"), std::string::npos) << cm.out;
    EXPECT_NE(cm.out.find("echo:hello"), std::string::npos) << cm.out;
    // The client may fetch the class before it calls the method, so the call is looked up as the
    // last record and not by position.
    auto rec = (*sim)->requests();
    ASSERT_FALSE(rec.empty());
    EXPECT_EQ(rec.back().operation, "Echo");
    ASSERT_NE(rec.back().param("Text"), nullptr);
    EXPECT_EQ(rec.back().param("Text")->text, "hello");
    if (GetParam()) {
        // Three separate client processes ran, each with at least one connection of its own. A
        // process may open more, hence a lower bound.
        EXPECT_GE((*sim)->tlsHandshakeCount(), 3u);
    }
}

// Runs each test once per transport; the lambda turns the flag into a readable suffix, which has
// to be unique within the suite.
INSTANTIATE_TEST_SUITE_P(Transport, SimWbemcli, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Https" : "Http"; });

}  // namespace

// HTTPS connects: the certificate check, and the connection lock around each HTTPS connect attempt.
#include "SmisTestSupport.h"

#include "platform/EvDebug.h"
#include "support/RecordingSnapInfo.h"
#include "support/ScopedRegistry.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

using namespace smistest;
using kxtest::RecordingSnapInfo;
using kxtest::ScopedRegistry;
using kxtest::TempDir;

namespace {

// Collects the debug-log lines and, whenever the certificate callback writes one (that is, inside
// the connect call), notes whether KxCimConnection::m_ConnLock was held at that moment.
class DebugLogProbe {
public:
    struct Line {
        std::string tag;
        int level;
        std::string text;
        bool lockHeld;
    };
    DebugLogProbe() {
        EvDebug::setCaptureForTest([this](const char* tag, int level, const std::string& text) {
            bool held = true;
            if (std::string(tag) == "VerifySslCert") {
                // Taking it without waiting fails when any thread holds it, this one included.
                held = !KxCimConnection::m_ConnLock.enter(false);
                if (!held) KxCimConnection::m_ConnLock.leave();
            }
            std::lock_guard<std::mutex> g(m_Mutex);
            m_Lines.push_back({tag, level, text, held});
        });
    }
    ~DebugLogProbe() { EvDebug::setCaptureForTest(nullptr); }
    std::vector<Line> lines() const {
        std::lock_guard<std::mutex> g(m_Mutex);
        return m_Lines;
    }
    std::vector<Line> verified() const {
        std::vector<Line> out;
        for (const auto& l : lines())
            if (l.tag == "VerifySslCert" && l.text == "SSL certificate verified, plain encryption") out.push_back(l);
        return out;
    }

private:
    mutable std::mutex m_Mutex;
    std::vector<Line> m_Lines;
};

bool LockIsFree() {
    if (!KxCimConnection::m_ConnLock.enter(false)) return false;
    KxCimConnection::m_ConnLock.leave();
    return true;
}

class Tls : public ::testing::Test {
protected:
    TempDir dir;
    TestCert ca = TestCert::makeCa("smis test CA");
    ScopedRegistry reg;
    std::unique_ptr<kxsim::Simulator> sim;

    void SetUp() override {
        ca.writeCert(dir.file("ca.pem"));
        reg.set("Vellomarch", "KX_SMIS_SSL_TRUSTSTORE", dir.file("ca.pem"));
        sim = StartProvider("DNS:localhost,IP:127.0.0.1", "provider");
    }
    // A simulator serving a certificate signed by the test CA with these subjectAltNames.
    std::unique_ptr<kxsim::Simulator> StartProvider(const std::string& altNames, const std::string& name) {
        TestCert leaf = TestCert::makeLeaf("provider", altNames, ca);
        leaf.writeCert(dir.file(name + ".pem"));
        leaf.writeKey(dir.file(name + ".key"));
        return StartSimulator(dir.file(name + ".pem"), dir.file(name + ".key"));
    }
    static std::vector<std::string> Texts(const RecordingSnapInfo& log) {
        std::vector<std::string> out;
        for (const auto& l : log.logLines()) out.push_back(l.text);
        return out;
    }
};

TEST_F(Tls, TrustedCertificateNamingTheHostConnectsUnderTheLock) {
    DebugLogProbe probe;
    RecordingSnapInfo log;
    KxCimConnection conn;
    FillConnection(conn, *sim, &log);
    ASSERT_EQ(conn.ConnectCimom(), 0);
    const std::string port = std::to_string(sim->port());
    const std::string tag = "KxCimConnection::ConnectCimom: ";
    EXPECT_EQ(Texts(log), (std::vector<std::string>{tag + "Acquiring connection lock", tag + "Connection lock acquired",
                                                    tag + " Trying connection over https port [" + port + "]",
                                                    tag + "Connection lock released",
                                                    tag + "Connected 127.0.0.1:" + port + ", timeout = 300"}));
    // One line per accepted certificate of the chain: the CA, then the provider's own.
    auto verified = probe.verified();
    ASSERT_EQ(verified.size(), 2u);
    for (const auto& v : verified) {
        EXPECT_EQ(v.level, 2);
        EXPECT_TRUE(v.lockHeld);
    }
    EXPECT_TRUE(LockIsFree());

    EXPECT_EQ(conn.GetInstanceNames("TST_Volume").size(), 2u);
    EXPECT_EQ(conn.ConnectCimom(), 0);  // already connected: the exception inside the lock released it
    EXPECT_TRUE(LockIsFree());
    EXPECT_EQ(LinesWith(log, "Connection lock released").size(), 2u);
    conn.DisconnectCimom();
}

TEST_F(Tls, RefusedCertificateFailsEveryAttemptAndReleasesTheLock) {
    TestCert otherCa = TestCert::makeCa("someone else's CA");
    otherCa.writeCert(dir.file("other-ca.pem"));
    auto wrongHost = StartProvider("DNS:array.example", "wrong-host");
    const struct {
        const char* name;
        kxsim::Simulator* provider;
        std::string trustStore;
        const char* refusal;  // in the callback's refusal line
        size_t verifiedLines; // accepted certificates: the trusted CA on each attempt, when it is
    } cases[] = {
        {"untrusted issuer", sim.get(), dir.file("other-ca.pem"), "unable to get local issuer certificate", 0},
        {"names another host", wrongHost.get(), dir.file("ca.pem"), "does not name the provider host", 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DebugLogProbe probe;
        reg.set("Vellomarch", "KX_SMIS_SSL_TRUSTSTORE", c.trustStore);
        RecordingSnapInfo log;
        KxCimConnection conn;
        FillConnection(conn, *c.provider, &log);
        EXPECT_EQ(conn.ConnectCimom(), 1);
        EXPECT_EQ(conn.m_pCIMClient, nullptr);
        // "Connection failed" is retried: 6 attempts, each taking and releasing the lock.
        EXPECT_EQ(LinesWith(log, "Caught CIMClientConnectionException").size(), 6u);
        EXPECT_EQ(LinesWith(log, "Connection lock acquired").size(), 6u);
        EXPECT_EQ(LinesWith(log, "Connection lock released").size(), 6u);
        EXPECT_TRUE(LockIsFree());
        EXPECT_EQ(probe.verified().size(), c.verifiedLines);
        bool refusedByCallback = false;
        for (const auto& l : probe.lines())
            refusedByCallback |= l.tag == "VerifySslCert" && l.level == -1 && l.text.find(c.refusal) != std::string::npos;
        EXPECT_TRUE(refusedByCallback);
    }
}

// The callback alone decides here (OpenSSL's verdict on each certificate is whatever it answers), so
// the library's own host-name check cannot hide a callback that forgets it.
TEST_F(Tls, VerifySslCertNeedsAVerifiedChainAndTheHostNameOnTheLeaf) {
    TestCert otherCa = TestCert::makeCa("someone else's CA");
    const struct {
        const char* name;
        const char* altNames;
        bool signedByTrusted;
        const char* host;
        bool accepted;
    } cases[] = {
        {"IP names host", "IP:127.0.0.1", true, "127.0.0.1", true},
        {"DNS names host", "DNS:array.example", true, "array.example", true},
        {"DNS wildcard", "DNS:*.arrays.example", true, "a1.arrays.example", true},
        {"other host", "DNS:array.example", true, "other.example", false},
        {"other IP", "IP:127.0.0.2", true, "127.0.0.1", false},
        {"no host to check", "IP:127.0.0.1", true, "", false},
        {"untrusted chain", "IP:127.0.0.1", false, "127.0.0.1", false},
    };
    DebugLogProbe probe;  // keeps the callback's lines out of the log
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestCert leaf = TestCert::makeLeaf("provider", c.altNames, c.signedByTrusted ? ca : otherCa);
        X509_STORE* store = X509_STORE_new();
        X509_STORE_add_cert(store, ca.cert());
        STACK_OF(X509)* chain = sk_X509_new_null();
        if (!c.signedByTrusted) sk_X509_push(chain, otherCa.cert());
        X509_STORE_CTX* ctx = X509_STORE_CTX_new();
        ASSERT_EQ(X509_STORE_CTX_init(ctx, store, leaf.cert(), chain), 1);
        static std::string host;
        host = c.host;
        X509_STORE_CTX_set_verify_cb(ctx, [](int ok, X509_STORE_CTX* s) -> int {
            Pegasus::SSLCertificateInfo info = Pegasus::SSLCertificateInfo::fromStore(ok, s, host);
            return VerifySslCert(info) ? 1 : 0;
        });
        const size_t before = probe.verified().size();
        EXPECT_EQ(X509_verify_cert(ctx) == 1, c.accepted);
        // Every certificate accepted is traced: both of an accepted chain, the CA alone when only the
        // provider's certificate is refused.
        if (c.accepted) {
            EXPECT_EQ(probe.verified().size(), before + 2);
        } else if (c.signedByTrusted) {
            EXPECT_EQ(probe.verified().size(), before + 1);
        }
        X509_STORE_CTX_free(ctx);
        sk_X509_free(chain);
        X509_STORE_free(store);
    }
}

TEST_F(Tls, ConcurrentConnectsWaitForTheLock) {
    DebugLogProbe probe;
    const int kThreads = 3;
    std::vector<RecordingSnapInfo> logs(kThreads);
    std::vector<KxCimConnection> conns(kThreads);
    std::vector<int> results(kThreads, -1);
    std::vector<std::thread> threads;
    auto waitingThreads = [&] {
        int n = 0;
        for (auto& l : logs) n += int(LinesWith(l, "Acquiring connection lock").size());
        return n;
    };
    {
        KxCriticalSectionLock held(&KxCimConnection::m_ConnLock);
        for (int i = 0; i < kThreads; ++i) {
            FillConnection(conns[i], *sim, &logs[i]);
            threads.emplace_back([&, i] { results[i] = conns[i].ConnectCimom(); });
        }
        for (int i = 0; i < 5000 && waitingThreads() < kThreads; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(waitingThreads(), kThreads);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Nobody got past the lock while this thread holds it.
        for (auto& l : logs) EXPECT_TRUE(LinesWith(l, "Connection lock acquired").empty());
        EXPECT_TRUE(probe.verified().empty());
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(results[i], 0);
        conns[i].DisconnectCimom();
    }
    auto verified = probe.verified();
    ASSERT_EQ(verified.size(), size_t(2 * kThreads));
    for (const auto& v : verified) EXPECT_TRUE(v.lockHeld);  // each handshake ran under the lock
}

TEST_F(Tls, DisabledLockIsNeitherTakenNorTraced) {
    reg.set("Vellomarch", "KX_PEGASUS_DISABLE_CONNLOCK", "1");
    DebugLogProbe probe;
    const int kThreads = 2;
    std::vector<RecordingSnapInfo> logs(kThreads);
    std::vector<KxCimConnection> conns(kThreads);
    {
        // Held by this thread all along: the connects must not need it.
        KxCriticalSectionLock held(&KxCimConnection::m_ConnLock);
        std::vector<std::thread> threads;
        std::vector<int> results(kThreads, -1);
        for (int i = 0; i < kThreads; ++i) {
            FillConnection(conns[i], *sim, &logs[i]);
            threads.emplace_back([&, i] { results[i] = conns[i].ConnectCimom(); });
        }
        for (auto& t : threads) t.join();
        for (int r : results) EXPECT_EQ(r, 0);
    }
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_TRUE(LinesWith(logs[i], "Acquiring connection lock").empty());
        EXPECT_TRUE(LinesWith(logs[i], "Connection lock").empty());
        EXPECT_EQ(LinesWith(logs[i], " Trying connection over https port").size(), 1u);
        conns[i].DisconnectCimom();
    }

    // Alone, with the lock free: the handshake runs without it.
    KxCimConnection conn;
    RecordingSnapInfo log;
    FillConnection(conn, *sim, &log);
    const size_t before = probe.verified().size();
    ASSERT_EQ(conn.ConnectCimom(), 0);
    auto verified = probe.verified();
    ASSERT_EQ(verified.size(), before + 2);
    EXPECT_FALSE(verified.back().lockHeld);
    conn.DisconnectCimom();
}

}  // namespace

// The largest response the client accepts is a registry tunable; absent, zero or not a number
// leaves the library's 1 GiB.
TEST_F(Tls, MaximumResponseSizeComesFromTheRegistry) {
    const struct {
        const char* value;  // nullptr: absent
        Pegasus::Uint64 expected;
    } cases[] = {
        {nullptr, Pegasus::Uint64(1) << 30}, {"4096", 4096},   {"0x100000", 0x100000},
        {"0", Pegasus::Uint64(1) << 30},     {"many", Pegasus::Uint64(1) << 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "absent");
        if (c.value) reg.set("Vellomarch", "KX_SMIS_MAX_RESPONSE_BYTES", c.value);
        else reg.clear("Vellomarch", "KX_SMIS_MAX_RESPONSE_BYTES");
        RecordingSnapInfo log;
        KxCimConnection conn;
        FillConnection(conn, *sim, &log);
        ASSERT_EQ(conn.ConnectCimom(), 0);
        EXPECT_EQ(conn.m_pCIMClient->getMaxResponseSize(), c.expected);
        conn.DisconnectCimom();
    }
}

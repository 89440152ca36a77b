// HTTPS: chain verification against the trust store (file or hashed directory), host-name
// verification, and the certificate callback. Keys and certificates are made in memory per test.
#include "cim/CIMClient.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace kxcim;

namespace {

// The ID attribute of the request's MESSAGE element.
std::string messageId(const std::string& body) {
    std::size_t b = body.find("MESSAGE ID=\"");
    if (b == std::string::npos) return "";
    b += 12;
    return body.substr(b, body.find('"', b) - b);
}

struct KeyDeleter {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertDeleter {
    void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

Key newKey() { return Key(EVP_EC_gen("P-256")); }

// A certificate for `cn` signed by issuer (self-signed when issuer is null), with the given
// subjectAltName (e.g. "DNS:localhost,IP:127.0.0.1") unless empty.
Cert makeCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerKey, const std::string& san, bool ca, long serial) {
    Cert c(X509_new());
    X509_set_version(c.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(c.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c.get()), 24 * 3600);
    X509_set_pubkey(c.get(), key);
    X509_NAME* name = X509_get_subject_name(c.get());
    X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("US"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Test"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_set_issuer_name(c.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer ? issuer : c.get(), c.get(), nullptr, nullptr, 0);
    auto add = [&](int nid, const char* value) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        X509_add_ext(c.get(), ext, -1);
        X509_EXTENSION_free(ext);
    };
    add(NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
    if (ca) add(NID_key_usage, "critical,keyCertSign,cRLSign");
    if (!san.empty()) add(NID_subject_alt_name, san.c_str());
    X509_sign(c.get(), issuerKey ? issuerKey : key, EVP_sha256());
    return c;
}

void writePem(X509* cert, const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    PEM_write_X509(f, cert);
    std::fclose(f);
}

struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/kx-cim-tls-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { (void)!std::system(("rm -rf '" + path + "'").c_str()); }
};

// Recorded by the certificate callbacks (plain functions, as the API wants).
std::mutex g_mu;
std::vector<SSLCertificateInfo> g_seen;
bool g_accept = true;

Boolean recordingCallback(SSLCertificateInfo& info) {
    std::lock_guard<std::mutex> g(g_mu);
    g_seen.push_back(info);
    return g_accept;
}

struct TlsFixture : ::testing::Test {
    TempDir dir;
    Key caKey = newKey();
    Cert ca = makeCert(caKey.get(), "Test CA", nullptr, nullptr, "", true, 1);
    Key otherCaKey = newKey();
    Cert otherCa = makeCert(otherCaKey.get(), "Other CA", nullptr, nullptr, "", true, 2);
    Key serverKey = newKey();
    std::string caFile = dir.path + "/ca.pem";
    std::string otherCaFile = dir.path + "/other.pem";
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = 0;
    std::atomic<int> requests{0};

    void SetUp() override {
        writePem(ca.get(), caFile);
        writePem(otherCa.get(), otherCaFile);
        std::lock_guard<std::mutex> g(g_mu);
        g_seen.clear();
        g_accept = true;
    }

    // key: the server's key (the fixture's EC key when null); tune: changes to the server's TLS context.
    void start(const std::string& san, int samePort = 0, EVP_PKEY* key = nullptr,
               const std::function<void(SSL_CTX*)>& tune = {}) {
        if (!key) key = serverKey.get();
        Cert cert = makeCert(key, "localhost", ca.get(), caKey.get(), san, false, 3);
        server.reset(new httplib::SSLServer(cert.get(), key));
        if (tune) tune(server->ssl_context());
        server->Post("/cimom", [this](const httplib::Request& req, httplib::Response& res) {
            ++requests;
            res.set_header("CIMOperation", "MethodResponse");
            res.set_content("<CIM CIMVERSION=\"2.0\" DTDVERSION=\"2.0\"><MESSAGE ID=\"" + messageId(req.body) +
                                "\" PROTOCOLVERSION=\"1.0\"><SIMPLERSP><IMETHODRESPONSE NAME=\"EnumerateInstanceNames\">"
                                "<IRETURNVALUE/></IMETHODRESPONSE></SIMPLERSP></MESSAGE></CIM>",
                            "application/xml");
        });
        // A connection is served if its request comes within a second of the handshake (with 0 the
        // server gave up after a few milliseconds, which a loaded machine can miss); stop() waits at
        // most that long for an idle one.
        server->set_keep_alive_timeout(1);
        if (samePort) {
            port = server->bind_to_port("127.0.0.1", samePort) ? samePort : 0;
        } else {
            port = server->bind_to_any_port("127.0.0.1");
        }
        thread = std::thread([this] { server->listen_after_bind(); });
        while (!server->is_running()) std::this_thread::yield();
    }

    void stopServer() {
        if (server) server->stop();
        if (thread.joinable()) thread.join();
    }

    void TearDown() override { stopServer(); }

    // Connects and runs one operation; "" on success, else the exception's message.
    std::string attempt(const std::string& host, const SSLContext& ctx) {
        CIMClient c;
        c.setTimeout(5000);
        try {
            c.connect(host, Uint32(port), ctx, "user", "pw");
            c.enumerateInstanceNames(CIMNamespaceName("root"), CIMName("A"));
            return "";
        } catch (const CannotConnectException& e) {
            return e.getMessage().str();
        } catch (const Exception& e) {
            return "unexpected: " + e.getMessage().str();
        }
    }
};

}  // namespace

TEST_F(TlsFixture, TrustedChainAndCallbackSeesEachCertificate) {
    start("DNS:localhost,IP:127.0.0.1");
    EXPECT_EQ(attempt("127.0.0.1", SSLContext(caFile, recordingCallback)), "");
    EXPECT_EQ(attempt("localhost", SSLContext(caFile, nullptr)), "");
    EXPECT_EQ(requests, 2);

    std::lock_guard<std::mutex> g(g_mu);
    ASSERT_FALSE(g_seen.empty());
    bool sawCa = false, sawPeer = false;
    for (const SSLCertificateInfo& i : g_seen) {
        EXPECT_EQ(i.getResponseCode(), 1u);
        EXPECT_EQ(i.getErrorCode(), 0u);
        EXPECT_EQ(i.getErrorString(), "ok");
        EXPECT_EQ(i.getIssuerName(), "/C=US/O=Test/CN=Test CA");
        EXPECT_EQ(i.getConnectHost(), "127.0.0.1");
        EXPECT_EQ(i.getVersion(), Uint32(SSLCertificateInfo::V3));
        EXPECT_LT(i.getNotBefore(), i.getNotAfter());
        if (i.getErrorDepth() == 1) {
            sawCa = true;
            EXPECT_EQ(i.getSubjectName(), "/C=US/O=Test/CN=Test CA");
            EXPECT_FALSE(i.namesConnectHost());
        } else if (i.getErrorDepth() == 0) {
            sawPeer = true;
            EXPECT_EQ(i.getSubjectName(), "/C=US/O=Test/CN=localhost");
            EXPECT_EQ(i.getCommonName(), "localhost");
            ASSERT_EQ(i.getSubjectAltNames().size(), 2u);
            EXPECT_EQ(i.getSubjectAltNames()[0], "localhost");
            EXPECT_EQ(i.getSubjectAltNames()[1], "127.0.0.1");
            EXPECT_TRUE(i.namesConnectHost());
            EXPECT_EQ(i.getSerialNumber(), 3);
        }
    }
    EXPECT_TRUE(sawCa);
    EXPECT_TRUE(sawPeer);
}

// The client needs TLS 1.2 or later and a cipher with forward secrecy, whatever the system's
// defaults allow: a server that offers less is refused in connect.
TEST_F(TlsFixture, OnlyTls12OrLaterWithForwardSecrecy) {
    Key rsa(EVP_RSA_gen(2048));  // RSA, so that the server can offer a key exchange without forward secrecy
    const struct {
        const char* what;
        int maxVersion;
        const char* ciphers;
        bool accepted;
    } cases[] = {
        {"TLS 1.2 with ECDHE", TLS1_2_VERSION, "ECDHE-RSA-AES128-GCM-SHA256", true},
        {"TLS 1.2 with RSA key exchange", TLS1_2_VERSION, "AES128-GCM-SHA256:AES256-SHA256:AES128-SHA", false},
        {"TLS 1.1", TLS1_1_VERSION, "DEFAULT@SECLEVEL=0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start("IP:127.0.0.1", 0, rsa.get(), [&](SSL_CTX* ctx) {
            SSL_CTX_set_security_level(ctx, 0);
            SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
            SSL_CTX_set_max_proto_version(ctx, c.maxVersion);
            SSL_CTX_set_cipher_list(ctx, c.ciphers);
        });
        const std::string r = attempt("127.0.0.1", SSLContext(caFile, nullptr));
        if (c.accepted) EXPECT_EQ(r, "");
        else EXPECT_EQ(r, "Cannot connect to 127.0.0.1:" + std::to_string(port) + ". Connection failed.");
        stopServer();
    }
}

TEST_F(TlsFixture, TrustStoreDirectoryWithHashedNames) {
    start("DNS:localhost,IP:127.0.0.1");
    std::string hashed = dir.path + "/store";
    ASSERT_EQ(mkdir(hashed.c_str(), 0700), 0);
    char name[32];
    std::snprintf(name, sizeof name, "/%08lx.0", X509_NAME_hash_ex(X509_get_subject_name(ca.get()), nullptr, nullptr, nullptr));
    writePem(ca.get(), hashed + name);
    EXPECT_EQ(attempt("127.0.0.1", SSLContext(hashed, nullptr)), "");
}

// Every refusal fails in connect with the connect message, and no request reaches the server.
TEST_F(TlsFixture, RefusedCertificatesFailTheConnect) {
    start("DNS:otherhost");
    const std::string failed = "Cannot connect to 127.0.0.1:" + std::to_string(port) + ". Connection failed.";
    // Untrusted issuer, whatever the callback answers.
    EXPECT_EQ(attempt("127.0.0.1", SSLContext(otherCaFile, recordingCallback)), failed);
    {
        std::lock_guard<std::mutex> g(g_mu);
        ASSERT_FALSE(g_seen.empty());
        EXPECT_EQ(g_seen.front().getResponseCode(), 0u);
        EXPECT_NE(g_seen.front().getErrorCode(), 0u);
        g_seen.clear();
    }
    // Trusted chain, but the certificate does not name the host.
    EXPECT_EQ(attempt("127.0.0.1", SSLContext(caFile, nullptr)), failed);
    EXPECT_EQ(attempt("127.0.0.1", SSLContext(caFile, recordingCallback)), failed);
    {
        std::lock_guard<std::mutex> g(g_mu);
        for (const SSLCertificateInfo& i : g_seen)
            if (i.getErrorDepth() == 0) {
                EXPECT_FALSE(i.namesConnectHost());
            }
    }
    // A trust store that does not exist.
    EXPECT_EQ(attempt("127.0.0.1", SSLContext(dir.path + "/missing.pem", nullptr)), failed);
    // No trust store given: the system store, which does not know the test CA.
    EXPECT_EQ(attempt("127.0.0.1", SSLContext("", nullptr)), failed);
    EXPECT_EQ(requests, 0);
}

TEST_F(TlsFixture, CallbackRefusalFailsTheConnect) {
    start("DNS:localhost,IP:127.0.0.1");
    g_accept = false;
    EXPECT_EQ(attempt("127.0.0.1", SSLContext(caFile, recordingCallback)),
              "Cannot connect to 127.0.0.1:" + std::to_string(port) + ". Connection failed.");
    EXPECT_EQ(requests, 0);
}

// The server goes away and comes back between two operations: the client notices the closed TLS
// connection and opens a new one without an error (and without SIGPIPE).
TEST_F(TlsFixture, IdleTlsConnectionClosedByServerIsReopened) {
    start("DNS:localhost,IP:127.0.0.1");
    CIMClient c;
    c.setTimeout(5000);
    c.connect("127.0.0.1", Uint32(port), SSLContext(caFile, nullptr), "user", "pw");
    c.enumerateInstanceNames(CIMNamespaceName("root"), CIMName("A"));
    int samePort = port;
    stopServer();
    start("DNS:localhost,IP:127.0.0.1", samePort);
    ASSERT_EQ(port, samePort);
    EXPECT_EQ(c.enumerateInstanceNames(CIMNamespaceName("root"), CIMName("A")).size(), 0u);
    EXPECT_EQ(requests, 2);
}

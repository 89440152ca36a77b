// Helpers of the SMI-S layer tests: test-time certificates, a tiny provider fixture, a started
// simulator and a connection filled for it.
#pragma once

#include "include/KxCimConnection.h"
#include "sim/Simulator.h"
#include "support/RecordingSnapInfo.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace smistest {

// One certificate with its key, made now (EC P-256), valid for a day.
class TestCert {
public:
    // A self-signed CA.
    static TestCert makeCa(const char* cn) { return TestCert(cn, nullptr, nullptr); }
    // A server certificate signed by issuer, with the subjectAltName text given ("DNS:x,IP:y").
    static TestCert makeLeaf(const char* cn, const std::string& altNames, const TestCert& issuer) {
        return TestCert(cn, &altNames, &issuer);
    }

    TestCert(TestCert&& o) noexcept : m_Cert(o.m_Cert), m_Key(o.m_Key) { o.m_Cert = nullptr, o.m_Key = nullptr; }
    TestCert(const TestCert&) = delete;
    TestCert& operator=(const TestCert&) = delete;
    ~TestCert() {
        X509_free(m_Cert);
        EVP_PKEY_free(m_Key);
    }

    X509* cert() const { return m_Cert; }
    void writeCert(const std::string& path) const {
        write(path, [&](FILE* f) { return PEM_write_X509(f, m_Cert); });
    }
    void writeKey(const std::string& path) const {
        write(path, [&](FILE* f) { return PEM_write_PrivateKey(f, m_Key, nullptr, nullptr, 0, nullptr, nullptr); });
    }

private:
    TestCert(const char* cn, const std::string* altNames, const TestCert* issuer)
        : m_Cert(X509_new()), m_Key(EVP_EC_gen("P-256")) {
        if (m_Cert == nullptr || m_Key == nullptr) throw std::runtime_error("cannot make a test certificate");
        static long serial = 1000;
        X509_set_version(m_Cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(m_Cert), ++serial);
        X509_gmtime_adj(X509_getm_notBefore(m_Cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(m_Cert), 3600L * 24);
        X509_set_pubkey(m_Cert, m_Key);
        X509_NAME* name = X509_get_subject_name(m_Cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
        X509_set_issuer_name(m_Cert, issuer ? X509_get_subject_name(issuer->m_Cert) : name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, issuer ? issuer->m_Cert : m_Cert, m_Cert, nullptr, nullptr, 0);
        auto ext = [&](int nid, const char* value) {
            X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
            if (e == nullptr) throw std::runtime_error(std::string("bad certificate extension ") + value);
            X509_add_ext(m_Cert, e, -1);
            X509_EXTENSION_free(e);
        };
        if (issuer == nullptr) {
            ext(NID_basic_constraints, "critical,CA:TRUE");
            ext(NID_key_usage, "critical,keyCertSign,cRLSign");
        } else {
            ext(NID_basic_constraints, "CA:FALSE");
            ext(NID_subject_alt_name, altNames->c_str());
            ext(NID_ext_key_usage, "serverAuth");
        }
        if (X509_sign(m_Cert, issuer ? issuer->m_Key : m_Key, EVP_sha256()) == 0)
            throw std::runtime_error("cannot sign a test certificate");
    }
    template <class F>
    static void write(const std::string& path, F f) {
        FILE* fp = std::fopen(path.c_str(), "w");
        if (fp == nullptr) throw std::runtime_error("cannot write " + path);
        int ok = f(fp);
        std::fclose(fp);
        if (!ok) throw std::runtime_error("cannot write " + path);
    }

    X509* m_Cert;
    EVP_PKEY* m_Key;
};

const char* const kNameSpace = "root/test";
const char* const kUser = "tester";
const char* const kPassword = "pw-Zq7!secret";

// Namespace "root/test": TST_Volume (key DeviceID) VOL1 and VOL2, TST_System (key Name) SYS1, and
// TST_SystemDevice associations from SYS1 to each volume.
void SmallFixture(kxsim::Repository& repo);
Pegasus::CIMObjectPath VolumePath(const char* id);
Pegasus::CIMObjectPath SystemPath();

// A started simulator with the small fixture; HTTPS when certFile is given.
std::unique_ptr<kxsim::Simulator> StartSimulator(const std::string& certFile = std::string(),
                                                 const std::string& keyFile = std::string());

// A connection filled for the simulator (retry limit 5 from a default record), logging to logger.
void FillConnection(KxCimConnection& conn, const kxsim::Simulator& sim, KXSO::SnapInfo* logger);

// A fault matching one intrinsic operation.
kxsim::Fault MakeFault(kxsim::FaultKind kind, const char* operation, int times);

// Requests of one operation recorded by the simulator.
size_t CountRequests(const kxsim::Simulator& sim, const std::string& operation);

// Host log lines (text only) that contain what.
std::vector<std::string> LinesWith(const kxtest::RecordingSnapInfo& log, const std::string& what);

// Sets the client's process-wide time-out for tests for the life of the object.
class ScopedClientTimeout {
public:
    explicit ScopedClientTimeout(Pegasus::Uint32 ms) { Pegasus::CIMClient::setTimeoutOverrideForTests(ms); }
    ~ScopedClientTimeout() { Pegasus::CIMClient::setTimeoutOverrideForTests(0); }
    ScopedClientTimeout(const ScopedClientTimeout&) = delete;
    ScopedClientTimeout& operator=(const ScopedClientTimeout&) = delete;
};

}  // namespace smistest

// Helpers of the simulator tests: a private temporary directory, test-time TLS certificates, a small
// fixture, raw HTTP requests and a connected CIM client.
#pragma once

#include "cim/CIMClient.h"
#include "cim/Pegasus.h"
#include "sim/Repository.h"
#include "sim/Simulator.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace simtest {

// A directory of its own under $TMPDIR, removed with its files.
class TempDir {
public:
    // mkdtemp writes the final name over the X's in place, so it needs the string's own writable
    // buffer. An unset or empty TMPDIR falls back to /tmp.
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kxsim-test-XXXXXX";
        if (!::mkdtemp(&tmpl[0])) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    // rmdir removes an empty directory only, so the files go first. Those are the names handed out
    // by file(); a file made under path() by other means would keep the directory in place.
    ~TempDir() {
        for (const auto& f : files_) std::remove(f.c_str());
        ::rmdir(path_.c_str());
    }
    // Reserves a name and registers it for removal; the file itself is made by the caller. A name
    // that is never used does no harm, since the result of remove is ignored.
    std::string file(const std::string& name) {
        files_.push_back(path_ + "/" + name);
        return files_.back();
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::vector<std::string> files_;
};

// A CA and a server certificate for 127.0.0.1/localhost signed by it, made now (EC P-256).
struct TestCerts {
    // Paths inside the TempDir given to the constructor, so that directory must outlive each use
    // of them.
    std::string caFile, certFile, keyFile;

    // The CA comes first because its subject name and key are needed to issue the server
    // certificate. The CA's private key is never written to disk.
    explicit TestCerts(TempDir& dir) {
        caFile = dir.file("ca.pem");
        certFile = dir.file("server.pem");
        keyFile = dir.file("server.key");
        EVP_PKEY* caKey = EVP_EC_gen("P-256");
        EVP_PKEY* key = EVP_EC_gen("P-256");
        // No issuer and its own key as the signing key: this makes the CA certificate self-signed.
        X509* ca = make("kxsim test CA", caKey, nullptr, caKey, true);
        X509* cert = make("localhost", key, ca, caKey, false);
        write(caFile, [&](FILE* f) { PEM_write_X509(f, ca); });
        write(certFile, [&](FILE* f) { PEM_write_X509(f, cert); });
        write(keyFile, [&](FILE* f) { PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr); });
        X509_free(cert);
        X509_free(ca);
        EVP_PKEY_free(key);
        EVP_PKEY_free(caKey);
    }

private:
    // Builds and signs one certificate; the caller owns the result. With a null issuer the
    // certificate names itself as issuer, and issuerKey must then be its own key.
    static X509* make(const char* cn, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, bool isCa) {
        // Counts on within the process, so the CA and the server certificate get different
        // serials. For process 1234 the first two are 123402 and 123403.
        static long serial = 1;
        X509* x = X509_new();
        // The version field counts from zero, so 2 means X.509 v3, the version that allows the
        // extensions added below.
        X509_set_version(x, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x), ++serial + static_cast<long>(::getpid()) * 100);
        // Valid from an hour ago, which leaves room for small clock differences, until 24 hours
        // from now.
        X509_gmtime_adj(X509_getm_notBefore(x), -3600);
        X509_gmtime_adj(X509_getm_notAfter(x), 3600L * 24);
        X509_set_pubkey(x, key);
        // This pointer leads into the certificate itself, so adding the CN changes the subject
        // directly and no set call has to follow.
        X509_NAME* name = X509_get_subject_name(x);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
        X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, issuer ? issuer : x, x, nullptr, nullptr, 0);
        // X509_add_ext stores a copy, so the extension made here has to be freed here.
        auto ext = [&](int nid, const char* value) {
            X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
            X509_add_ext(x, e, -1);
            X509_EXTENSION_free(e);
        };
        if (isCa) {
            ext(NID_basic_constraints, "critical,CA:TRUE");
            ext(NID_key_usage, "critical,keyCertSign,cRLSign");
        } else {
            // The tests connect to 127.0.0.1. A client that checks the host compares an address
            // with the IP entry, not with the CN, so both the name and the address are listed.
            ext(NID_basic_constraints, "CA:FALSE");
            ext(NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
            ext(NID_ext_key_usage, "serverAuth");
        }
        // Signing comes last because the signature covers all the fields and extensions set above.
        X509_sign(x, issuerKey, EVP_sha256());
        return x;
    }
    // Opens the file, lets f write to it and closes it. Only a failed open throws; what f returns
    // is not looked at.
    template <class F>
    static void write(const std::string& path, F f) {
        FILE* fp = std::fopen(path.c_str(), "w");
        if (!fp) throw std::runtime_error("cannot write " + path);
        f(fp);
        std::fclose(fp);
    }
};

// A tiny repository: one namespace "root/test", a class tree, a system, two volumes and the
// associations between them.
//   CIM_ComputerSystem (CreationClassName, Name) > TST_System
//   CIM_StorageVolume (DeviceID) > TST_Volume
//   CIM_SystemDevice (GroupComponent, PartComponent) > TST_SystemDevice
//   CIM_Service (Name) > TST_Service;  CIM_ConcreteJob (InstanceID) > TST_Job
inline void smallFixture(kxsim::Repository& r) {
    using namespace kxcim;
    const std::string ns = "root/test";
    r.addNamespace(ns);
    // Name, superclass and key properties. Superclasses are added before their subclasses, and the
    // subclasses leave the key list empty because they add no keys of their own.
    r.addClass(ns, {"CIM_ComputerSystem", "", {"CreationClassName", "Name"}});
    r.addClass(ns, {"TST_System", "CIM_ComputerSystem", {}});
    r.addClass(ns, {"CIM_StorageVolume", "", {"DeviceID"}});
    r.addClass(ns, {"TST_Volume", "CIM_StorageVolume", {}});
    r.addClass(ns, {"CIM_SystemDevice", "", {"GroupComponent", "PartComponent"}});
    r.addClass(ns, {"TST_SystemDevice", "CIM_SystemDevice", {}});
    r.addClass(ns, {"CIM_Service", "", {"Name"}});
    r.addClass(ns, {"TST_Service", "CIM_Service", {}});
    r.addClass(ns, {"CIM_ConcreteJob", "", {"InstanceID"}});
    r.addClass(ns, {"TST_Job", "CIM_ConcreteJob", {}});

    CIMInstance sys(CIMName("TST_System"));
    sys.addProperty(CIMProperty(CIMName("CreationClassName"), CIMValue(String("TST_System"))));
    sys.addProperty(CIMProperty(CIMName("Name"), CIMValue(String("SYS1"))));
    sys.addProperty(CIMProperty(CIMName("ElementName"), CIMValue(String("array one"))));
    // The path that comes back identifies the stored system and becomes the GroupComponent of both
    // associations below.
    CIMObjectPath sysPath = r.addInstance(ns, sys);
    // Tests depend on these two volumes: enumerating CIM_StorageVolume or TST_Volume must give
    // exactly two names, and VOL1 and VOL2 are fetched by key.
    for (const char* id : {"VOL1", "VOL2"}) {
        CIMInstance v(CIMName("TST_Volume"));
        v.addProperty(CIMProperty(CIMName("DeviceID"), CIMValue(String(id))));
        v.addProperty(CIMProperty(CIMName("ElementName"), CIMValue(String(std::string("name of ") + id))));
        v.addProperty(CIMProperty(CIMName("BlockSize"), CIMValue(Uint64(512))));
        v.addProperty(CIMProperty(CIMName("Tags"), CIMValue(Array<String>{"a", "b"})));
        // A null value that still has a type, uint32 and not an array, next to the string, the
        // number and the string array above.
        v.addProperty(CIMProperty(CIMName("Nothing"), CIMValue(CIMTYPE_UINT32, false)));
        CIMObjectPath vp = r.addInstance(ns, v);
        CIMInstance a(CIMName("TST_SystemDevice"));
        a.addProperty(CIMProperty(CIMName("GroupComponent"), CIMValue(sysPath)));
        a.addProperty(CIMProperty(CIMName("PartComponent"), CIMValue(vp)));
        r.addInstance(ns, a);
    }
    CIMInstance svc(CIMName("TST_Service"));
    svc.addProperty(CIMProperty(CIMName("Name"), CIMValue(String("svc"))));
    r.addInstance(ns, svc);
}

// A path without host or namespace; the namespace is passed with the call. Nothing checks that the
// volume exists, so the path also serves for volumes already removed.
inline kxcim::CIMObjectPath volumePath(const char* id) {
    kxcim::Array<kxcim::CIMKeyBinding> keys;
    keys.append(kxcim::CIMKeyBinding(kxcim::CIMName("DeviceID"), kxcim::String(id), kxcim::CIMKeyBinding::STRING));
    return kxcim::CIMObjectPath(kxcim::String(), kxcim::CIMNamespaceName(), kxcim::CIMName("TST_Volume"), keys);
}

// Parsed from text, with both key properties of CIM_ComputerSystem, as the instance in
// smallFixture has them.
inline kxcim::CIMObjectPath systemPath() {
    return kxcim::CIMObjectPath("TST_System.CreationClassName=\"TST_System\",Name=\"SYS1\"");
}

inline kxcim::CIMObjectPath servicePath() {
    return kxcim::CIMObjectPath("TST_Service.Name=\"svc\"");
}

// A started simulator with the small fixture (plain HTTP unless options say otherwise).
struct Sim {
    // Holds the credentials really in use, after the constructor may have replaced them. Tests
    // that build their own requests read user and password from here.
    kxsim::SimulatorOptions options;
    std::unique_ptr<kxsim::Simulator> sim;

    explicit Sim(kxsim::SimulatorOptions opt = kxsim::SimulatorOptions(),
                 const std::function<void(kxsim::Repository&)>& fixture = smallFixture)
        : options(std::move(opt)) {
        // Only the default user is replaced. Options that name another user keep that user and its
        // password.
        if (options.user == kxsim::kDefaultUser) {
            options.user = "tester";
            options.password = "s3cret-pw";
        }
        sim = std::make_unique<kxsim::Simulator>(options);
        // The fixture is loaded before start(), so no client can meet an empty repository.
        sim->loadFixture(fixture);
        sim->start();
    }
    // Lets tests write sim->inject(...) for the simulator, while sim.options and sim.connect(...)
    // reach this wrapper.
    kxsim::Simulator* operator->() { return sim.get(); }

    void connect(kxcim::CIMClient& c) const {
        c.connect("127.0.0.1", sim->port(), kxcim::String(options.user), kxcim::String(options.password));
    }
};

// Raw POST of a CIM-XML body with the given headers (httplib client, no CIM logic).
inline httplib::Result rawPost(std::uint16_t port, const httplib::Headers& headers, const std::string& body,
                               const std::string& contentType = "application/xml; charset=\"utf-8\"") {
    // A new client per call means a new TCP connection per call, which tests of refused
    // connections count on. The result is false when no HTTP answer arrived.
    httplib::Client cli("127.0.0.1", port);
    cli.set_connection_timeout(5);
    cli.set_read_timeout(5);
    return cli.Post("/cimom", headers, body, contentType.c_str());
}

// Sends raw bytes on a new TCP connection and returns everything the server sends back until it
// closes (read time-out 5 s).
inline std::string rawExchange(std::uint16_t port, const std::string& bytes) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string out;
    // After a failed connect the result is simply empty. Otherwise the write side is closed after
    // sending, which tells the server that no more input follows while the answer can still be
    // read.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        char buf[4096];
        // Both a closed connection (0) and an error or time-out (-1) end the loop, so whatever
        // arrived before a time-out is still returned.
        ssize_t n;
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

// Builds the request text by plain joining. Nothing is escaped, so the arguments must not contain
// characters special to XML.
inline std::string enumNamesBody(const std::string& ns, const std::string& cls, const std::string& method = "EnumerateInstanceNames") {
    std::string nsXml;
    std::size_t start = 0;
    // One NAMESPACE element per path part. For "root/test": start 0 finds the slash at 4 and gives
    // "root", start 5 finds none and gives "test", then start 10 is past the size 9 and the loop
    // ends.
    while (start <= ns.size()) {
        std::size_t slash = ns.find('/', start);
        if (slash == std::string::npos) slash = ns.size();
        nsXml += "<NAMESPACE NAME=\"" + ns.substr(start, slash - start) + "\"/>";
        start = slash + 1;
    }
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><CIM CIMVERSION=\"2.0\" DTDVERSION=\"2.0\"><MESSAGE ID=\"7\" "
           "PROTOCOLVERSION=\"1.0\"><SIMPLEREQ><IMETHODCALL NAME=\"" + method + "\"><LOCALNAMESPACEPATH>" + nsXml +
           "</LOCALNAMESPACEPATH><IPARAMVALUE NAME=\"ClassName\"><CLASSNAME NAME=\"" + cls +
           "\"/></IPARAMVALUE></IMETHODCALL></SIMPLEREQ></MESSAGE></CIM>";
}

}  // namespace simtest

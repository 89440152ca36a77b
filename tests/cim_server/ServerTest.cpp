// The simulator's HTTP(S) server against raw clients: requests it refuses by their framing, the TLS
// versions and ciphers it accepts, and connections that never finish their handshake or headers.
#include "sim/HttpServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A self-signed RSA certificate and key in a temporary directory (RSA, so that a client can also
// offer a key exchange without forward secrecy).
struct TlsFilesOnDisk {
    std::string dir;
    kxsim::TlsFiles files;
    TlsFilesOnDisk() {
        char tmpl[] = "/tmp/kx-cim-server-XXXXXX";
        dir = mkdtemp(tmpl);
        files.certFile = dir + "/cert.pem";
        files.keyFile = dir + "/key.pem";
        EVP_PKEY* key = EVP_RSA_gen(2048);
        X509* cert = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
        X509_set_pubkey(cert, key);
        X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
        X509_set_issuer_name(cert, X509_get_subject_name(cert));
        X509_sign(cert, key, EVP_sha256());
        FILE* f = std::fopen(files.certFile.c_str(), "w");
        PEM_write_X509(f, cert);
        std::fclose(f);
        f = std::fopen(files.keyFile.c_str(), "w");
        PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(f);
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    ~TlsFilesOnDisk() { (void)!std::system(("rm -rf '" + dir + "'").c_str()); }
};

int connectTo(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A TLS client limited to the given highest version and TLS 1.2 cipher list (no certificate check:
// only the server's policy is under test). Null when the handshake fails.
SSL* tlsConnect(int fd, int maxVersion, const char* ciphers) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_security_level(ctx, 0);
    SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
    SSL_CTX_set_max_proto_version(ctx, maxVersion);
    SSL_CTX_set_cipher_list(ctx, ciphers);
    SSL* ssl = SSL_new(ctx);
    SSL_CTX_free(ctx);  // the SSL keeps its own reference
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) != 1) {
        SSL_free(ssl);
        return nullptr;
    }
    return ssl;
}

// Sends the bytes (over TLS when ssl is set) and returns what comes back until the server closes.
std::string exchange(int fd, SSL* ssl, const std::string& bytes) {
    if (ssl) SSL_write(ssl, bytes.data(), int(bytes.size()));
    else ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::string out;
    char buf[4096];
    for (;;) {
        int n = ssl ? SSL_read(ssl, buf, sizeof buf) : int(::recv(fd, buf, sizeof buf, 0));
        if (n <= 0) break;
        out.append(buf, std::size_t(n));
    }
    return out;
}

kxsim::HttpReply okReply() {
    kxsim::HttpReply r;
    r.response.body = "ok";
    return r;
}

struct ServerFixture : ::testing::Test {
    kxsim::HttpServer server;
    void SetUp() override {
        server.setHandler([](const kxsim::HttpRequest&, const kxsim::ConnectionInfo&) { return okReply(); });
    }
    std::string post(const std::string& bytes) {
        int fd = connectTo(server.port());
        std::string r = fd < 0 ? "no connection" : exchange(fd, nullptr, bytes);
        if (fd >= 0) ::close(fd);
        return r.substr(0, r.find("\r\n"));
    }
};

}  // namespace

// Content-Length headers that disagree leave the end of the body unknown; a body over the limit,
// however large its stated size, is too large rather than malformed.
TEST_F(ServerFixture, BodyFramingRefusals) {
    server.start(0);
    const struct {
        const char* what;
        std::string headers;
        std::string body;
        const char* status;
    } cases[] = {
        {"one length", "Content-Length: 2\r\n", "hi", "HTTP/1.1 200 OK"},
        {"same length twice", "Content-Length: 2\r\nContent-Length: 2\r\n", "hi", "HTTP/1.1 200 OK"},
        {"two different lengths", "Content-Length: 2\r\nContent-Length: 3\r\n", "hi!", "HTTP/1.1 400 Bad Request"},
        {"different length later", "Content-Length: 2\r\nX: y\r\ncontent-length: 20\r\n", "hi", "HTTP/1.1 400 Bad Request"},
        {"length over the limit", "Content-Length: 33554433\r\n", "", "HTTP/1.1 413 Payload Too Large"},
        {"length far over the limit", "Content-Length: 99999999999999999999999\r\n", "", "HTTP/1.1 413 Payload Too Large"},
        {"chunk far over the limit", "Transfer-Encoding: chunked\r\n", "fffffffffffffffffffff\r\n",
         "HTTP/1.1 413 Payload Too Large"},
        {"length not a number", "Content-Length: 12x\r\n", "", "HTTP/1.1 400 Bad Request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(post("POST /cimom HTTP/1.1\r\nHost: h\r\nConnection: close\r\n" + c.headers + "\r\n" + c.body), c.status);
    }
}

// TLS 1.2 or later with forward secrecy only, whatever the system's defaults allow.
TEST(ServerTls, OnlyTls12OrLaterWithForwardSecrecy) {
    TlsFilesOnDisk tls;
    kxsim::HttpServer server;
    server.setHandler([](const kxsim::HttpRequest&, const kxsim::ConnectionInfo&) { return okReply(); });
    server.start(0, &tls.files);
    const struct {
        const char* what;
        int maxVersion;
        const char* ciphers;
        bool accepted;
    } cases[] = {
        {"TLS 1.3", TLS1_3_VERSION, "DEFAULT", true},
        {"TLS 1.2 with ECDHE", TLS1_2_VERSION, "ECDHE-RSA-AES128-GCM-SHA256", true},
        {"TLS 1.2 with RSA key exchange", TLS1_2_VERSION, "AES128-GCM-SHA256:AES256-SHA256:AES128-SHA", false},
        {"TLS 1.1", TLS1_1_VERSION, "DEFAULT@SECLEVEL=0", false},
        {"TLS 1.0", TLS1_VERSION, "DEFAULT@SECLEVEL=0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int fd = connectTo(server.port());
        ASSERT_GE(fd, 0);
        SSL* ssl = tlsConnect(fd, c.maxVersion, c.ciphers);
        EXPECT_EQ(ssl != nullptr, c.accepted);
        if (ssl) {
            std::string r = exchange(fd, ssl, "POST /cimom HTTP/1.1\r\nHost: h\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
            EXPECT_EQ(r.substr(0, 15), "HTTP/1.1 200 OK");
            SSL_free(ssl);
        }
        ::close(fd);
    }
}

// More idle connections than the server holds (TCP connections that send nothing, TLS connections
// that never start their handshake): each is dropped after the header time-out, and a real client
// is served while the flood goes on.
TEST(ServerFlood, IdleConnectionsAreDroppedAndClientsServed) {
    TlsFilesOnDisk tls;
    for (bool useTls : {false, true}) {
        SCOPED_TRACE(useTls ? "https" : "http");
        kxsim::HttpServer server;
        server.setHandler([](const kxsim::HttpRequest&, const kxsim::ConnectionInfo&) { return okReply(); });
        server.setMaxConnections(4);
        server.setRequestHeaderTimeout(std::chrono::milliseconds(300));
        server.start(0, useTls ? &tls.files : nullptr);
        std::vector<int> idle;
        for (int i = 0; i < 8; ++i) idle.push_back(connectTo(server.port()));
        // A connection that sent half a request line is no different.
        int partial = connectTo(server.port());
        ::send(partial, "POST /cimom HT", 14, MSG_NOSIGNAL);

        const auto start = std::chrono::steady_clock::now();
        std::string answer;
        while (answer.rfind("HTTP/1.1 200 OK", 0) != 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
            int fd = connectTo(server.port());
            if (fd < 0) continue;
            SSL* ssl = useTls ? tlsConnect(fd, TLS1_3_VERSION, "DEFAULT") : nullptr;
            if (!useTls || ssl)
                answer = exchange(fd, ssl, "POST /cimom HTTP/1.1\r\nHost: h\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
            if (ssl) SSL_free(ssl);
            ::close(fd);
            // Keep the flood going: a new idle connection for each attempt.
            idle.push_back(connectTo(server.port()));
        }
        EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        // The idle connections were closed (or, for a failed handshake, reset) by the server.
        char b;
        const ssize_t n = ::recv(idle[0], &b, 1, 0);
        EXPECT_TRUE(n == 0 || (n < 0 && errno == ECONNRESET)) << n << " " << errno;
        for (int fd : idle) ::close(fd);
        ::close(partial);
        server.stop();
    }
}

// One persistent HTTP/1.1 connection to a CIM server, plain or TLS.
//
// libcurl opens the connection (name resolution, TCP, TLS handshake with chain and host-name
// verification) in CONNECT_ONLY mode; the HTTP/1.1 exchange on top of it is done here with
// curl_easy_send / curl_easy_recv. That keeps the properties the client needs and that a plain
// libcurl transfer hides: `open` really connects without sending a request, one connection carries
// every request until it is closed, a connection the server closed while idle is re-opened before
// the next request, and a request is resent at most once and only when nothing of its response has
// arrived.
//
// Nothing here writes a trace; no error text contains the credentials or the Authorization header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

struct x509_store_ctx_st;

namespace kxcim {
namespace transport {

// Failure of the transport. The client turns each kind into its exception class.
class HttpError : public std::runtime_error {
public:
    enum Kind {
        CannotConnect,     // resolve / TCP / TLS handshake / certificate refused
        Timeout,           // the request did not complete in time; the connection was dropped
        ClosedByServer,    // the connection ended before the whole response arrived
        Malformed,         // the bytes received are not an HTTP/1.x response
        TooLarge           // the response is larger than the maximum size; the connection was dropped
    };
    HttpError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// Certificate check called by OpenSSL for each certificate of the peer's chain (possibly more than
// once per certificate). `preverifyOk` is OpenSSL's verdict for that certificate against the trust
// store. Returning false refuses the certificate and fails the connect. Returning true never
// overrides a failed chain verification: libcurl still checks the chain and the host name.
using TlsVerifyHook = std::function<bool(int preverifyOk, x509_store_ctx_st* store, const std::string& host)>;

struct ConnectionOptions {
    std::string host;            // name, IPv4 or IPv6 literal (with or without brackets)
    std::uint32_t port = 0;
    bool tls = false;
    std::string trustStore;      // file or directory of trusted certificates; empty: system default
    TlsVerifyHook verifyHook;    // optional
    std::string user;
    std::string password;
};

struct HttpResponse {
    int status = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // headers holds the trailers of a chunked body as well

    // Value of the first header of that name (ignoring case), nullptr when absent.
    const std::string* header(const char* name) const;
};

// Receives the body of a response as it arrives, in place of HttpResponse::body.
class BodySink {
public:
    virtual ~BodySink() = default;
    // Called once per response, when its status line and headers have been read (the body not yet).
    // Returning false keeps this response's body in HttpResponse::body as usual.
    virtual bool begin(const HttpResponse& head) = 0;
    // The next piece of the body (chunked framing removed). Must not throw.
    virtual void data(const char* bytes, std::size_t size) = 0;
};

class HttpConnection {
public:
    HttpConnection();
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // Connects (TCP and, for TLS, the handshake) within timeoutMs. Throws HttpError(CannotConnect).
    void open(const ConnectionOptions& options, std::uint32_t timeoutMs);
    // Drops the connection and forgets the options (and the credentials).
    void close();
    bool isOpen() const;
    // True between open() and close(): the options are kept and post() re-opens when needed.
    bool isConfigured() const { return configured_; }

    // Sends `POST <path>` with the given extra headers (Host, Content-Length, Authorization and
    // Connection are added here) and reads the whole response within timeoutMs. Re-opens a
    // connection that was dropped or closed by the server. On time-out the connection is dropped.
    // A request is sent a second time only when it is idempotent (a read) and went out on a kept-alive
    // connection that had already answered a request and ended before any byte of the answer: a
    // method call or a modification is never repeated, since the server may have carried it out.
    // The time-out is checked on every pass of the send and read loops, so a server that keeps
    // sending is cut off at the time-out. A body larger than maxResponseBytes is refused (TooLarge)
    // as soon as its length or its bytes pass the limit.
    // With a sink, sink->begin() is called once for the final response (never for an interim 1xx
    // one, nor for a head that is malformed or declares a body over the limit), as soon as its head
    // has been read; when it returns true the body goes piece by piece to sink->data() straight from
    // the receive buffer and the returned body stays empty. A request is never resent once begin()
    // was called. An exception thrown by begin() or data() drops the connection and propagates.
    HttpResponse post(const std::string& path,
                      const std::vector<std::pair<std::string, std::string>>& headers,
                      const std::string& body, std::uint32_t timeoutMs, bool idempotent = false,
                      std::uint64_t maxResponseBytes = kDefaultMaxResponseBytes, BodySink* sink = nullptr);

    static constexpr std::uint64_t kDefaultMaxResponseBytes = std::uint64_t(1) << 30;

    // Number of TCP connections opened so far (for tests).
    std::uint64_t connectCount() const { return connectCount_; }
    // Number of responses of which at least one byte arrived, since the connection object was made: a
    // server that takes the connection and then closes or resets it before answering adds none.
    std::uint64_t answersBegun() const { return answersBegun_; }

private:
    struct Impl;
    void connectNow(std::int64_t deadlineMs);
    void dropSocket();
    bool peerClosedWhileIdle();

    std::unique_ptr<Impl> impl_;
    bool configured_ = false;
    std::uint64_t connectCount_ = 0;
    std::uint64_t answersBegun_ = 0;
};

// TLS 1.2 cipher list with forward secrecy (ephemeral key exchange, AEAD ciphers), used by the
// client and the simulator; every TLS 1.3 suite has forward secrecy.
extern const char* const kTlsCipherList;

// Milliseconds of a monotonic clock.
std::int64_t monotonicMs();

}  // namespace transport
}  // namespace kxcim

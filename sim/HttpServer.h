// Minimal HTTP/1.1 (and HTTPS) server of the provider simulator.
//
// The simulator owns its sockets instead of using a generic HTTP library because its fault injection
// needs what such libraries hide: the connection a request came on, closing or resetting a connection
// before or in the middle of a response, refusing connections, and stalls that end when the server
// stops. One thread accepts; each connection is served by a thread of its own while it lasts and
// may carry many requests (keep-alive); a thread whose connection ended serves the next one accepted
// (a new thread starts only when none is free). stop() wakes every blocked socket and joins every
// thread. TLS needs 1.2 or later and
// a cipher with forward secrecy. Two different Content-Length headers are refused (400), a body over
// the size limit answers 413.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kxsim {

struct HttpRequest {
    std::string method;
    std::string target;
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // Value of the first header with this name (compared ignoring case), nullptr when absent.
    const std::string* header(const std::string& name) const;
};

struct HttpResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// What the server does with a request once the handler has looked at it.
enum class WireAction {
    Respond,          // send the response
    Close,            // close the connection without answering
    Reset,            // reset the connection (TCP RST) without answering
    CloseMidResponse, // send the headers and half of the body, then close
    ResetMidResponse, // send the headers and half of the body, then reset
};

struct HttpReply {
    HttpResponse response;
    WireAction action = WireAction::Respond;
    // Wait this long before acting (bounded by the server: it ends early when the server stops or the
    // client goes away).
    std::chrono::milliseconds stall{0};
    // A held stall also ends at the first releaseHeld() after releaseGeneration() was holdGeneration.
    bool hold = false;
    std::uint64_t holdGeneration = 0;
    // The server stops listening before it acts on this reply: from then on a new connection is refused
    // at once, whatever the load (the simulator's outage).
    bool stopListening = false;
};

struct ConnectionInfo {
    std::uint64_t id = 0;   // 1, 2, ... in accept order
    bool tls = false;
    std::string peer;       // "127.0.0.1:port"
};

using HttpHandler = std::function<HttpReply(const HttpRequest&, const ConnectionInfo&)>;
// Called once per accepted TCP connection before anything is read. Returning false resets it at once
// (the simulator's "refused connection" fault).
using AcceptFilter = std::function<bool(const ConnectionInfo&)>;

struct TlsFiles {
    std::string certFile;
    std::string keyFile;
};

class HttpServer {
public:
    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    void setHandler(HttpHandler handler);
    void setAcceptFilter(AcceptFilter filter);
    // Longest stall honoured; longer requests are cut to this.
    void setMaxStall(std::chrono::milliseconds max);
    // Longest time a connection may take to finish the TLS handshake, and to send the header block
    // of each request (waiting for the next request on a kept-alive connection included); a
    // connection that takes longer is closed, so that idle or silent connections cannot hold every
    // connection slot. Default 5 s.
    void setRequestHeaderTimeout(std::chrono::milliseconds timeout);
    // Connections served at once; more are reset at accept. Default 512.
    void setMaxConnections(std::size_t max);

    // Binds 127.0.0.1:port (0 = ephemeral) and starts serving. Throws std::runtime_error on failure
    // (address in use, unreadable certificate or key).
    void start(std::uint16_t port, const TlsFiles* tls = nullptr, const std::string& bindAddress = "127.0.0.1");
    // Closes the listener and every connection, ends every stall, joins all threads. Idempotent.
    void stop();

    // Closes only the listening socket (new connections are refused by the kernel) and reopens it on
    // the same port. Meanwhile the port stays bound by a socket that does not listen, so that no other
    // socket (another process's server or outgoing connection) takes it.
    void suspendListening();
    void resumeListening();

    std::uint16_t port() const { return port_; }
    bool tls() const { return tlsCtx_ != nullptr; }
    std::uint64_t connectionCount() const { return connections_.load(); }
    std::uint64_t tlsHandshakeCount() const { return handshakes_.load(); }
    // Ends every held stall (HttpReply::hold) whose generation was taken before this call.
    void releaseHeld() { ++releaseGeneration_; }
    std::uint64_t releaseGeneration() const { return releaseGeneration_.load(); }

private:
    struct Conn;
    void acceptLoop();
    // A worker serves one accepted connection at a time and then waits for the next: a run of short
    // connections does not start (and end) a thread each.
    void workerLoop();
    void serve(const std::shared_ptr<Conn>& conn);
    bool waitStall(Conn& conn, const HttpReply& reply);
    bool handshake(Conn& conn);
    int openListener(std::uint16_t port);
    // A socket bound to the port that does not listen (-1 when it cannot be made).
    int reservePort(std::uint16_t port);
    void reapFinished();

    HttpHandler handler_;
    AcceptFilter acceptFilter_;
    std::chrono::milliseconds maxStall_{std::chrono::seconds(120)};
    std::chrono::milliseconds headerTimeout_{std::chrono::seconds(5)};
    std::size_t maxConnections_ = 512;
    std::string bindAddress_;
    std::uint16_t port_ = 0;
    int listenFd_ = -1;
    // Holds the port while listening is suspended (-1 otherwise).
    int reserveFd_ = -1;
    int wakePipe_[2] = {-1, -1};
    void* tlsCtx_ = nullptr;  // SSL_CTX*
    std::thread acceptThread_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> connections_{0};
    std::atomic<std::uint64_t> handshakes_{0};
    std::atomic<std::uint64_t> releaseGeneration_{0};

    std::mutex mu_;
    std::condition_variable stopCv_;
    std::list<std::shared_ptr<Conn>> conns_;
    std::deque<std::shared_ptr<Conn>> pending_;  // accepted, waiting for a worker
    std::vector<std::thread> workers_;
    std::size_t idleWorkers_ = 0;
    std::condition_variable workCv_;
    bool running_ = false;
    bool suspendRequested_ = false;
};

}  // namespace kxsim

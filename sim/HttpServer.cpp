/*
 * Serves HTTP/1.1, plain or over TLS, on one IPv4 port, and lets a handler's reply also order wire
 * faults such as a stall, a reset or a half-sent body. start() opens the port and runs
 * acceptLoop() on its own thread; that queues connections in pending_, and workerLoop() threads,
 * started on demand, serve() each until it ends. mu_ guards the listener, the connection lists and
 * the idle count, while a Conn has its own mutex for closing. suspendListening(),
 * resumeListening() and stop() wake the accept thread through wakePipe_. The handler and the
 * limits belong in place before start().
 */
#include "sim/HttpServer.h"

#include "cim/transport/HttpConnection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kxsim {

namespace {

// Bounds what inbuf may hold while the end of a header block, or of chunk trailers, has not been
// found.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
// Bounds a body in either framing; parseSize also stops accumulating above it, so the two must
// stay consistent.
constexpr std::size_t kMaxBodyBytes = 32 * 1024 * 1024;
// Bounds a single blocking read or write, not a whole request; the header phase uses
// headerTimeout_ instead.
constexpr int kIdleTimeoutSec = 300;

// The sizes are compared first because this form of std::equal takes no end for the second range.
bool iequals(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // std::tolower is undefined for negative values, which a plain char above 0x7F can
               // be, hence the casts.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Blank or empty input gives an empty string. A carriage return is stripped only at the end.
std::string trim(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return std::string();
    std::size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

const char* reasonPhrase(int status) {
    switch (status) {
        case 100: return "Continue";
        case 200: return "OK";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 411: return "Length Required";
        case 413: return "Payload Too Large";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

// Parses a non-negative decimal or hex number; false when malformed. A number too large to hold is
// well-formed: it comes out above kMaxBodyBytes (so that it is answered as too large).
bool parseSize(const std::string& text, int base, std::size_t& out) {
    // An empty text is malformed, not zero; out is left untouched on every false return, which the
    // chunk reader in serve() relies on.
    if (text.empty()) return false;
    std::size_t v = 0;
    for (char c : text) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        // Once v exceeds the limit it stops growing, so it cannot overflow, while later characters
        // are still checked. For example, decimal "99999999999" stops at 99999999, which is above
        // 33554432 and so counts as too large; hexadecimal "1A" gives 1 * 16 + 10 = 26.
        if (v <= kMaxBodyBytes) v = v * static_cast<std::size_t>(base) + static_cast<std::size_t>(d);
    }
    out = v;
    return true;
}

// Splits the milliseconds into the seconds and microseconds of a timeval: 1500 ms becomes 1 s and
// 500000 us. A zero timeval would mean no time-out at all.
void setReceiveTimeout(int fd, std::chrono::milliseconds t) {
    timeval tv{static_cast<time_t>(t.count() / 1000), static_cast<suseconds_t>((t.count() % 1000) * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

}  // namespace

// Names match without regard to case and the first match wins. The pointer refers into headers, so
// it holds only while that list is unchanged; nullptr means the header is absent.
const std::string* HttpRequest::header(const std::string& name) const {
    for (const auto& h : headers)
        if (iequals(h.first, name)) return &h.second;
    return nullptr;
}

// State of one accepted connection, shared by the worker that serves it, the accept thread that
// reaps it and stop(). Only the worker reads and writes data; other threads go through wake() or
// look at done.
struct HttpServer::Conn {
    int fd = -1;
    SSL* ssl = nullptr;
    ConnectionInfo info;
    std::mutex mu;          // guards fd closing against stop()'s shutdown
    bool closed = false;
    std::atomic<bool> done{false};
    // Bytes beyond the current request stay here for the next one, so pipelined requests are not
    // lost.
    std::string inbuf;      // bytes read but not yet consumed

    // Reads more bytes into inbuf; false on EOF or error.
    bool fill() {
        char buf[16384];
        int n;
        if (ssl) {
            n = SSL_read(ssl, buf, sizeof buf);
        } else {
            // A signal must not look like a lost connection, so an interrupted recv is repeated.
            // An expired receive time-out does come out as false, like EOF.
            do {
                n = static_cast<int>(::recv(fd, buf, sizeof buf, 0));
            } while (n < 0 && errno == EINTR);
        }
        if (n <= 0) return false;
        inbuf.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    // Sends everything or returns false; partial writes advance data and go round again. On false
    // an unknown part may already have gone out, so the connection can only be closed.
    bool sendAll(const char* data, std::size_t len) {
        while (len > 0) {
            int n;
            // SSL_write takes an int length, so a piece is at most 1 MiB: a buffer of 2.5 MiB
            // needs at least three rounds.
            int chunk = static_cast<int>(std::min<std::size_t>(len, 1 << 20));
            if (ssl) {
                n = SSL_write(ssl, data, chunk);
            } else {
                n = static_cast<int>(::send(fd, data, static_cast<std::size_t>(chunk), MSG_NOSIGNAL));
                if (n < 0 && errno == EINTR) continue;
            }
            if (n <= 0) return false;
            data += n;
            len -= static_cast<std::size_t>(n);
        }
        return true;
    }

    // Closes once; later calls return at once. The descriptor is closed and set to -1 under mu, so
    // that wake() cannot shut down a number the system has meanwhile given to another socket.
    void closeNow(bool reset) {
        std::lock_guard<std::mutex> lock(mu);
        if (closed) return;
        closed = true;
        if (reset) {
            // Lingering for zero seconds makes close() drop unsent data and send a reset instead
            // of an orderly end.
            linger lg{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        } else if (ssl) {
            // Sends the TLS closing alert, so that the peer can tell an orderly end from a cut; a
            // reset leaves it out on purpose.
            SSL_shutdown(ssl);
        }
        if (ssl) {
            SSL_free(ssl);
            ssl = nullptr;
        }
        ::close(fd);
        fd = -1;
    }

    // After an error answer: stop sending and read what the client still sends for a short while, so
    // that closing does not reset the connection before the client has read the answer.
    void drainBeforeClose() {
        // With TLS there is no draining: the connection goes straight on to closeNow().
        if (ssl) return;
        ::shutdown(fd, SHUT_WR);
        char buf[16384];
        std::size_t total = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        // Three bounds end the draining: 200 ms in all, 1 MiB in all, or 50 ms without data, so a
        // client that keeps sending cannot hold the worker.
        while (total < (1u << 20) && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) break;
            ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) break;
            total += static_cast<std::size_t>(n);
        }
    }

    // Makes a worker blocked on this socket return without closing it; the descriptor stays the
    // worker's to close.
    void wake() {
        std::lock_guard<std::mutex> lock(mu);
        if (!closed) ::shutdown(fd, SHUT_RDWR);
    }
};

HttpServer::HttpServer() = default;

// The threads use this object's members, so they must be joined before those are destroyed. stop()
// returns at once when the server is not running.
HttpServer::~HttpServer() {
    stop();
}

// Workers call the handler without a lock and several may do so at once, so it must be set before
// start() and must tolerate concurrent calls.
void HttpServer::setHandler(HttpHandler handler) {
    handler_ = std::move(handler);
}

// The filter runs on the accept thread, so a slow one delays every new connection.
void HttpServer::setAcceptFilter(AcceptFilter filter) {
    acceptFilter_ = std::move(filter);
}

// Caps the stall a reply asks for: with a maximum of 2 s, a reply asking for 10 s waits 2 s.
void HttpServer::setMaxStall(std::chrono::milliseconds max) {
    maxStall_ = max;
}

// Bounds the TLS handshake and, separately, the wait for each header block, which includes the
// idle time between requests on a kept connection.
void HttpServer::setRequestHeaderTimeout(std::chrono::milliseconds timeout) {
    headerTimeout_ = timeout;
}

// Counts connections queued or being served; one above the limit is reset right after it is
// accepted.
void HttpServer::setMaxConnections(std::size_t max) {
    maxConnections_ = max;
}

// Returns a listening socket that the caller owns, or throws with nothing left open. Port 0 lets
// the system choose; start() then reads the number back into port_.
int HttpServer::openListener(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Shared with the socket that holds the port while listening is suspended (reservePort).
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, bindAddress_.c_str(), &addr.sin_addr) != 1) {
        ::close(fd);
        throw std::runtime_error("bad bind address " + bindAddress_);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
        // The text is taken before close(), which may change errno.
        std::string err = std::strerror(errno);
        ::close(fd);
        throw std::runtime_error("cannot listen on " + bindAddress_ + ":" + std::to_string(port) + ": " + err);
    }
    return fd;
}

int HttpServer::reservePort(std::uint16_t port) {
    // Bound, never listening: connections to the port are refused as when nothing is bound to it, and
    // no other socket (another process's listener or outgoing connection) can take the port meanwhile.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // The listener is still open when this socket is bound, and two sockets can share the port
    // only if both set this option before binding.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, bindAddress_.c_str(), &addr.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        // Failure is reported by -1, not by an exception, because this runs on the accept thread,
        // where an escaping exception would end the process.
        return -1;
    }
    return fd;
}

// Throws when already running or when the TLS files, the port or the pipe fail. mu_ is held
// throughout, so the new accept thread, which takes it first, sees the finished state.
void HttpServer::start(std::uint16_t port, const TlsFiles* tls, const std::string& bindAddress) {
    std::lock_guard<std::mutex> lock(mu_);
    if (running_) throw std::runtime_error("server already running");
    bindAddress_ = bindAddress;
    if (tls) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        if (!ctx) throw std::runtime_error("SSL_CTX_new failed");
        if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
            SSL_CTX_set_cipher_list(ctx, kxcim::transport::kTlsCipherList) != 1) {
            SSL_CTX_free(ctx);
            ERR_clear_error();
            throw std::runtime_error("cannot set the TLS version and ciphers");
        }
        // The chain, the key and their match are checked before the port is opened, so a bad pair
        // never leaves a listener behind.
        if (SSL_CTX_use_certificate_chain_file(ctx, tls->certFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, tls->keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_check_private_key(ctx) != 1) {
            SSL_CTX_free(ctx);
            ERR_clear_error();
            throw std::runtime_error("cannot load TLS certificate or key");
        }
        tlsCtx_ = ctx;
    }
    try {
        listenFd_ = openListener(port);
    } catch (...) {
        if (tlsCtx_) SSL_CTX_free(static_cast<SSL_CTX*>(tlsCtx_));
        tlsCtx_ = nullptr;
        throw;
    }
    // Reads back the actual port, which differs from the argument when that was 0;
    // resumeListening() later needs the same number.
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&bound), &len);
    port_ = ntohs(bound.sin_port);
    // Non-blocking, so that the accept thread can empty the pipe until read() fails, and a writer
    // holding mu_ never blocks on a full one.
    if (::pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        throw std::runtime_error("pipe failed");
    }
    // Both flags must be set before the thread starts, since acceptLoop() would otherwise leave at
    // once.
    stopping_ = false;
    running_ = true;
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

// Ends the server and waits for its threads; a second call returns at once. It must not be called
// from the handler, because it joins the worker the handler runs on.
void HttpServer::stop() {
    std::list<std::shared_ptr<Conn>> conns;
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!running_) return;
        running_ = false;
        stopping_ = true;
        char b = 's';
        [[maybe_unused]] ssize_t n = ::write(wakePipe_[1], &b, 1);
    }
    // Releases a worker waiting in suspendListening(), whose condition also ends when running_ is
    // false.
    stopCv_.notify_all();
    // Joined first, and without mu_, which the thread itself needs: after this no connection or
    // worker can be added, so the lists swapped out below are complete.
    if (acceptThread_.joinable()) acceptThread_.join();
    {
        std::lock_guard<std::mutex> lock(mu_);
        conns.swap(conns_);
        workers.swap(workers_);
        if (listenFd_ >= 0) ::close(listenFd_);
        listenFd_ = -1;
        if (reserveFd_ >= 0) ::close(reserveFd_);
        reserveFd_ = -1;
    }
    // Shutting the sockets down ends blocked reads and writes; otherwise a join could wait for a
    // time-out as long as kIdleTimeoutSec.
    for (auto& c : conns) c->wake();
    workCv_.notify_all();
    // Workers first empty pending_, closing what was never served, and then return.
    for (auto& w : workers) w.join();
    ::close(wakePipe_[0]);
    ::close(wakePipe_[1]);
    wakePipe_[0] = wakePipe_[1] = -1;
    // Freed only after the joins, since workers create their TLS sessions from it.
    if (tlsCtx_) SSL_CTX_free(static_cast<SSL_CTX*>(tlsCtx_));
    tlsCtx_ = nullptr;
}

// Returns once the listener is closed, so new connections are refused from then on; connections
// already accepted go on. It must not run on the accept thread, for which it waits.
void HttpServer::suspendListening() {
    std::unique_lock<std::mutex> lock(mu_);
    if (!running_ || listenFd_ < 0) return;
    // The accept thread closes the socket itself: a socket closed while another thread polls it
    // would keep listening until that poll returns.
    suspendRequested_ = true;
    char b = 'w';
    [[maybe_unused]] ssize_t n = ::write(wakePipe_[1], &b, 1);
    stopCv_.wait(lock, [this] { return listenFd_ < 0 || !running_; });
}

// Does nothing unless listening is suspended. If the port cannot be opened it throws, with the
// reserving socket still in place.
void HttpServer::resumeListening() {
    std::lock_guard<std::mutex> lock(mu_);
    if (!running_ || listenFd_ >= 0) return;
    listenFd_ = openListener(port_);
    // Released only after the new listener is bound, so the port is held without a gap.
    if (reserveFd_ >= 0) ::close(reserveFd_);
    reserveFd_ = -1;
    // While suspended the accept thread polls only the pipe; this byte makes it pick up the new
    // listener at once instead of after its poll time-out.
    char b = 'w';
    [[maybe_unused]] ssize_t n = ::write(wakePipe_[1], &b, 1);
}

// Drops the list's reference to finished connections, so that the limit in acceptLoop() counts
// only live ones. It takes mu_, so the caller must not hold it.
void HttpServer::reapFinished() {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = conns_.begin(); it != conns_.end();) {
        if ((*it)->done) it = conns_.erase(it);
        else ++it;
    }
}

void HttpServer::workerLoop() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        // Counted under mu_ together with pending_, because acceptLoop() compares the two to
        // decide whether another worker is needed.
        ++idleWorkers_;
        workCv_.wait(lock, [this] { return !pending_.empty() || !running_; });
        --idleWorkers_;
        // The wait ends with an empty queue only when the server stops, so queued connections are
        // still taken and closed before the worker leaves.
        if (pending_.empty()) return;  // stopped
        std::shared_ptr<Conn> conn = std::move(pending_.front());
        pending_.pop_front();
        lock.unlock();
        if (stopping_) {
            conn->closeNow(false);
            conn->done = true;
        } else {
            serve(conn);
        }
        // Lets go of the connection before taking mu_ again, so that its destruction does not
        // happen under the lock.
        conn.reset();
        lock.lock();
    }
}

void HttpServer::acceptLoop() {
    std::uint64_t nextId = 0;
    while (!stopping_) {
        int lfd;
        {
            std::lock_guard<std::mutex> lock(mu_);
            // A copy, because the poll below runs without mu_; it is compared with listenFd_ again
            // before accepting.
            lfd = listenFd_;
        }
        pollfd fds[2] = {{wakePipe_[0], POLLIN, 0}, {lfd, POLLIN, 0}};
        // Without a listener only the pipe is polled. The one-second limit gives finished
        // connections a chance to be reaped when nothing arrives.
        int n = ::poll(fds, lfd >= 0 ? 2 : 1, 1000);
        if (stopping_) break;
        if (n < 0) continue;
        if (fds[0].revents & POLLIN) {
            char buf[64];
            while (::read(wakePipe_[0], buf, sizeof buf) > 0) {
            }
            std::lock_guard<std::mutex> lock(mu_);
            if (suspendRequested_ && listenFd_ >= 0) {
                // The port stays this server's while it does not listen, so that resuming finds it free
                // and no client meets another process's server on it.
                if (reserveFd_ < 0) reserveFd_ = reservePort(port_);
                ::close(listenFd_);
                listenFd_ = -1;
            }
            // Cleared even when there was nothing to close, so that an old request cannot close a
            // listener opened later.
            suspendRequested_ = false;
            stopCv_.notify_all();
            continue;  // the listener may have changed
        }
        if (lfd < 0 || !(fds[1].revents & POLLIN)) {
            reapFinished();
            continue;
        }
        sockaddr_in peer{};
        socklen_t plen = sizeof peer;
        int fd;
        {
            std::lock_guard<std::mutex> lock(mu_);
            // The listener may have been replaced since the poll, in which case the loop starts
            // over with the new one.
            if (listenFd_ != lfd) continue;
            fd = ::accept4(lfd, reinterpret_cast<sockaddr*>(&peer), &plen, SOCK_CLOEXEC | SOCK_NONBLOCK);
        }
        if (fd < 0) continue;
        // Blocking I/O per connection thread; SOCK_NONBLOCK only kept accept() from racing.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        // Sends small answers at once instead of holding them back to join later data.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        timeval tv{kIdleTimeoutSec, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

        auto conn = std::make_shared<Conn>();
        conn->fd = fd;
        // Numbers begin at 1 and start again with each start(), since the counter is local to this
        // loop.
        conn->info.id = ++nextId;
        conn->info.tls = tlsCtx_ != nullptr;
        char ip[INET_ADDRSTRLEN] = "";
        ::inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
        conn->info.peer = std::string(ip) + ":" + std::to_string(ntohs(peer.sin_port));
        // Counted before the filter and the limit, so connections refused by either are included.
        ++connections_;

        // Called without mu_, and before any TLS handshake, so the filter can judge only by
        // number, peer and TLS flag. A refusal reaches the client as a reset.
        if (acceptFilter_ && !acceptFilter_(conn->info)) {
            conn->closeNow(true);
            continue;
        }
        reapFinished();
        std::lock_guard<std::mutex> lock(mu_);
        if (stopping_) {
            conn->closeNow(false);
            break;
        }
        if (conns_.size() >= maxConnections_) {
            conn->closeNow(true);
            continue;
        }
        conns_.push_back(conn);
        pending_.push_back(conn);
        // A worker that has been notified but not yet woken still counts as idle, and its
        // connection as pending, so the comparison stays right: one idle and two pending starts
        // one more worker.
        if (idleWorkers_ < pending_.size()) workers_.emplace_back([this] { workerLoop(); });
        workCv_.notify_one();
    }
}

// True means go on with the reply, because the time is up or the hold was released; false means
// the client left or the server is stopping.
bool HttpServer::waitStall(Conn& conn, const HttpReply& reply) {
    const std::chrono::milliseconds stall = std::min(reply.stall, maxStall_);
    auto deadline = std::chrono::steady_clock::now() + stall;
    while (!stopping_) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return true;
        // The reply carries the generation it was made under, so a release that came between the
        // handler's return and this wait is noticed as well.
        if (reply.hold && releaseGeneration_.load() != reply.holdGeneration) return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        pollfd p{conn.fd, POLLRDHUP, 0};
        // Waits in slices of at most 10 ms, so that a release or stop() is noticed soon. POLLRDHUP
        // also fires when the client closes only its sending side, which counts as leaving.
        int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 10)));
        if (n > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) return false;  // client went away
    }
    return false;
}

// The TLS handshake, done without blocking so that it ends at the header time-out however slowly
// the client sends.
bool HttpServer::handshake(Conn& conn) {
    const auto deadline = std::chrono::steady_clock::now() + headerTimeout_;
    ::fcntl(conn.fd, F_SETFL, ::fcntl(conn.fd, F_GETFL) | O_NONBLOCK);
    bool ok = false;
    while (!stopping_) {
        int rc = SSL_accept(conn.ssl);
        if (rc == 1) {
            ok = true;
            break;
        }
        int err = SSL_get_error(conn.ssl, rc);
        // These two results only mean that the socket must become readable or writable first;
        // anything else is a failed handshake.
        if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) break;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        // Waits for the direction OpenSSL asked for, at most 50 ms at a time, so that stopping_ is
        // looked at regularly.
        pollfd p{conn.fd, static_cast<short>(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
        ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
    }
    ::fcntl(conn.fd, F_SETFL, ::fcntl(conn.fd, F_GETFL) & ~O_NONBLOCK);
    return ok;
}

// Runs one connection to its end on the calling worker. Each way out goes through finish(),
// without which the connection would stay in conns_ and count against the limit.
void HttpServer::serve(const std::shared_ptr<Conn>& connPtr) {
    // A write to a connection the client has closed must not kill the process.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    Conn& conn = *connPtr;
    // done is set last, since the accept thread may drop its reference as soon as it sees it.
    auto finish = [&](bool reset) {
        conn.closeNow(reset);
        conn.done = true;
    };

    if (tlsCtx_) {
        std::lock_guard<std::mutex> lock(conn.mu);
        conn.ssl = SSL_new(static_cast<SSL_CTX*>(tlsCtx_));
        if (conn.ssl) SSL_set_fd(conn.ssl, conn.fd);
    }
    if (tlsCtx_) {
        if (!conn.ssl || !handshake(conn)) {
            // OpenSSL keeps errors per thread, and this worker goes on to other connections, where
            // leftovers would confuse SSL_get_error.
            ERR_clear_error();
            finish(true);
            return;
        }
        ++handshakes_;
    }

    // Answers an error without a body and announces the close. The caller must finish() and
    // return, because draining has already shut down the sending side of a plain connection.
    auto sendSimple = [&](int status, const std::string& extraHeaders) {
        std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n" + extraHeaders +
                           "Content-Length: 0\r\nConnection: close\r\n\r\n";
        conn.sendAll(head.data(), head.size());
        conn.drainBeforeClose();
    };

    while (!stopping_) {
        // Header block, within the header time-out (a blocking read is bounded by it as well).
        const auto headerDeadline = std::chrono::steady_clock::now() + headerTimeout_;
        setReceiveTimeout(conn.fd, headerTimeout_);
        std::size_t end;
        while ((end = conn.inbuf.find("\r\n\r\n")) == std::string::npos) {
            // Checked before each further read, so a client that never ends its headers is cut
            // off.
            if (conn.inbuf.size() > kMaxHeaderBytes) {
                sendSimple(400, "");
                finish(false);
                return;
            }
            // Bytes OpenSSL has already decrypted no longer show up in poll(), so waiting on the
            // socket could time out with data at hand.
            bool ready = conn.ssl && SSL_pending(conn.ssl) > 0;
            while (!ready) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(headerDeadline -
                                                                                  std::chrono::steady_clock::now());
                if (left.count() <= 0 || stopping_) break;
                pollfd p{conn.fd, POLLIN, 0};
                // Slices of 100 ms let stopping_ end the wait. An expired deadline closes the
                // connection without an answer, as is usual for an idle kept connection.
                ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100))) > 0;
            }
            if (!ready || !conn.fill()) {
                finish(false);
                return;
            }
        }
        setReceiveTimeout(conn.fd, std::chrono::seconds(kIdleTimeoutSec));
        std::string head = conn.inbuf.substr(0, end);
        conn.inbuf.erase(0, end + 4);

        HttpRequest req;
        bool bad = false;
        std::size_t pos = 0;
        bool first = true;
        // The last line has no line end of its own, so head.size() stands in for it. For "GET /
        // HTTP/1.1" and "Host: a", 23 characters joined, the lines end at 14 and 23, and pos goes
        // 0, 16, 25, which ends the loop.
        while (pos <= head.size()) {
            std::size_t eol = head.find("\r\n", pos);
            if (eol == std::string::npos) eol = head.size();
            std::string line = head.substr(pos, eol - pos);
            pos = eol + 2;
            if (first) {
                first = false;
                // Splits at the first two spaces: in "GET /cimom HTTP/1.1" they are at 3 and 10,
                // giving the target the 6 characters from 4.
                std::size_t s1 = line.find(' ');
                std::size_t s2 = s1 == std::string::npos ? s1 : line.find(' ', s1 + 1);
                if (s1 == std::string::npos || s2 == std::string::npos) {
                    bad = true;
                    break;
                }
                req.method = line.substr(0, s1);
                req.target = line.substr(s1 + 1, s2 - s1 - 1);
                req.version = line.substr(s2 + 1);
                if (req.version.compare(0, 5, "HTTP/") != 0 || req.method.empty() || req.target.empty()) bad = true;
                continue;
            }
            if (line.empty()) continue;
            std::size_t colon = line.find(':');
            // A line without a colon, or with an empty name before it, makes the whole request
            // bad.
            if (colon == std::string::npos || colon == 0) {
                bad = true;
                break;
            }
            req.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
        }
        if (bad) {
            sendSimple(400, "");
            finish(false);
            return;
        }

        // Body. Content-Length headers that disagree leave the body's end unknown.
        const std::string* te = req.header("Transfer-Encoding");
        const std::string* cl = req.header("Content-Length");
        for (const auto& h : req.headers) {
            // Repeated headers with the same text pass. The comparison is textual, so "5" and "05"
            // count as disagreeing.
            if (cl && iequals(h.first, "Content-Length") && trim(h.second) != trim(*cl)) {
                sendSimple(400, "");
                finish(false);
                return;
            }
        }
        const std::string* expect = req.header("Expect");
        // Such a client may hold the body back until it gets this interim answer, so it must go
        // out before the body is read.
        if (expect && iequals(trim(*expect), "100-continue")) {
            static const char cont[] = "HTTP/1.1 100 Continue\r\n\r\n";
            conn.sendAll(cont, sizeof cont - 1);
        }
        // Chunked framing takes precedence over a Content-Length; with neither header the body is
        // empty and following bytes belong to the next request.
        if (te && iequals(trim(*te), "chunked")) {
            for (;;) {
                std::size_t eol;
                while ((eol = conn.inbuf.find("\r\n")) == std::string::npos) {
                    // A size line is short, so more than 1024 bytes without a line end closes the
                    // connection.
                    if (conn.inbuf.size() > 1024 || !conn.fill()) {
                        finish(false);
                        return;
                    }
                }
                std::string sizeText = conn.inbuf.substr(0, eol);
                // Drops chunk extensions: "1A;x=y" is read as "1A", a chunk of 26 bytes.
                std::size_t semi = sizeText.find(';');
                if (semi != std::string::npos) sizeText.resize(semi);
                std::size_t chunk = 0;
                if (!parseSize(trim(sizeText), 16, chunk) || req.body.size() + chunk > kMaxBodyBytes) {
                    // parseSize leaves chunk at 0 for malformed text, giving 400; a readable size
                    // that is too large by itself or with the body so far gives 413.
                    sendSimple(chunk > 0 ? 413 : 400, "");
                    finish(false);
                    return;
                }
                conn.inbuf.erase(0, eol + 2);
                // A zero-sized chunk ends the body; any trailer lines are read and discarded, so
                // that the next request starts at its own first byte.
                if (chunk == 0) {
                    // Trailers end with an empty line.
                    while ((eol = conn.inbuf.find("\r\n")) != 0) {
                        if (eol != std::string::npos) {
                            conn.inbuf.erase(0, eol + 2);
                            continue;
                        }
                        if (conn.inbuf.size() > kMaxHeaderBytes || !conn.fill()) {
                            finish(false);
                            return;
                        }
                    }
                    conn.inbuf.erase(0, 2);
                    break;
                }
                // The two extra bytes are the line end after a chunk's data: a chunk of 26 needs
                // 28 bytes in the buffer, of which 26 go into the body.
                while (conn.inbuf.size() < chunk + 2) {
                    if (!conn.fill()) {
                        finish(false);
                        return;
                    }
                }
                req.body.append(conn.inbuf, 0, chunk);
                conn.inbuf.erase(0, chunk + 2);
            }
        } else if (cl) {
            std::size_t len = 0;
            if (!parseSize(trim(*cl), 10, len)) {
                sendSimple(400, "");
                finish(false);
                return;
            }
            // Refused from the announced length alone, before the body is waited for.
            if (len > kMaxBodyBytes) {
                sendSimple(413, "");
                finish(false);
                return;
            }
            while (conn.inbuf.size() < len) {
                if (!conn.fill()) {
                    finish(false);
                    return;
                }
            }
            req.body = conn.inbuf.substr(0, len);
            conn.inbuf.erase(0, len);
        }

        // Version 1.1 keeps the connection unless told to close, other versions close it unless
        // told to keep it.
        bool keepAlive = req.version == "HTTP/1.1";
        if (const std::string* c = req.header("Connection")) {
            if (iequals(trim(*c), "close")) keepAlive = false;
            else if (iequals(trim(*c), "keep-alive")) keepAlive = true;
        }

        HttpReply reply;
        if (handler_) {
            // An exception must not leave the worker thread, which would end the process; the
            // client gets a 500 instead.
            try {
                reply = handler_(req, conn.info);
            } catch (...) {
                reply = HttpReply{};
                reply.response.status = 500;
            }
        } else {
            reply.response.status = 404;
        }

        // Done before the stall and the answer, so that a client that has read the answer already
        // finds the port refusing connections.
        if (reply.stopListening) suspendListening();
        if (reply.stall.count() > 0 && !waitStall(conn, reply)) {
            finish(true);
            return;
        }
        // Nothing of the response is sent: the client sees an orderly end or a reset in place of
        // an answer.
        if (reply.action == WireAction::Close || reply.action == WireAction::Reset) {
            finish(reply.action == WireAction::Reset);
            return;
        }

        const HttpResponse& r = reply.response;
        std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + reasonPhrase(r.status) + "\r\n";
        for (const auto& h : r.headers) out += h.first + ": " + h.second + "\r\n";
        // The length is added here from the body, so the handler should not put one among its
        // headers.
        out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
        if (!keepAlive) out += "Connection: close\r\n";
        out += "\r\n";
        if (reply.action == WireAction::CloseMidResponse || reply.action == WireAction::ResetMidResponse) {
            // The headers announce the full length but only half the body follows: of 100 bytes
            // the client gets 50, of 5 it gets 2. With an empty body the response is complete
            // before the connection ends.
            out.append(r.body, 0, r.body.size() / 2);
            conn.sendAll(out.data(), out.size());
            finish(reply.action == WireAction::ResetMidResponse);
            return;
        }
        out += r.body;
        if (!conn.sendAll(out.data(), out.size()) || !keepAlive) {
            finish(false);
            return;
        }
    }
    // Reached when the server stops between two requests.
    finish(false);
}

}  // namespace kxsim

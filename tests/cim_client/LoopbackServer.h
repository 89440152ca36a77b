// A scripted HTTP/1.1 server on 127.0.0.1 (ephemeral port) for the client tests: each request is
// answered by the handler with the exact bytes to send and what to do with the connection (answer,
// close before answering, send part and close, stall, close after answering). Requests are recorded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kxtest {

// Plays a scripted HTTP server for tests, so a client can be shown exact bytes, delays and broken
// connections. One thread accepts connections and starts a serving thread for each, which parses a
// request, records it, asks the handler for a RawReply and carries that out. A connection is read
// again after a plain Respond, while the other actions end it. The threads share the lists of open
// sockets, threads and requests under one mutex, and an atomic stop flag that the waiting loops
// poll.
struct RawRequest {
    std::string requestLine;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int connection = 0;  // 1, 2, ... in accept order

    std::string header(const std::string& name) const {
        for (const auto& h : headers)
            if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
        // A marker rather than an empty string, so a test can tell a missing header from one sent
        // with no value.
        return "<absent>";
    }
};

struct RawReply {
    enum Action { Respond, CloseBeforeResponse, PartialThenClose, RespondThenClose };
    Action action = Respond;
    std::string bytes;
    int stallMs = 0;  // before acting
    int trickleMs = 0;  // Respond: the bytes go out in 8 pieces, this long apart
};

// A whole HTTP response with a Content-Length.
inline std::string httpResponse(int status, const std::string& reason,
                                const std::vector<std::pair<std::string, std::string>>& headers,
                                const std::string& body) {
    // An empty reason drops the space before it as well, giving "HTTP/1.1 200" and then the line
    // end.
    std::string r = "HTTP/1.1 " + std::to_string(status) + (reason.empty() ? "" : " " + reason) + "\r\n";
    for (const auto& h : headers) r += h.first + ": " + h.second + "\r\n";
    r += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return r;
}

// A 200 CIM-XML response.
inline std::string cimOk(const std::string& body) {
    return httpResponse(200, "OK", {{"Content-Type", "application/xml; charset=\"utf-8\""}, {"CIMOperation", "MethodResponse"}},
                        body);
}

// The same body sent in chunks of the given size.
inline std::string cimOkChunked(const std::string& body, std::size_t chunk) {
    std::string r = "HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nCIMOperation: MethodResponse\r\n"
                    "Transfer-Encoding: chunked\r\n\r\n";
    // A body of 10 bytes with chunk 4 goes out as sizes 4, 4 and 2, then the closing 0 chunk; an
    // empty body is the closing chunk alone. The chunk size must be above 0, since it is the
    // loop's step.
    for (std::size_t i = 0; i < body.size(); i += chunk) {
        std::size_t n = std::min(chunk, body.size() - i);
        char hex[32];
        // Chunk sizes are hexadecimal in HTTP: 26 bytes are announced as "1a".
        std::snprintf(hex, sizeof hex, "%zx\r\n", n);
        r += hex + body.substr(i, n) + "\r\n";
    }
    return r + "0\r\n\r\n";
}

class LoopbackServer {
public:
    using Handler = std::function<RawReply(const RawRequest&)>;

    explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_, 64);
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Started last, when the socket is listening and port_ is set, so a client can connect as
        // soon as the constructor returns.
        acceptor_ = std::thread([this] { acceptLoop(); });
    }

    ~LoopbackServer() { stop(); }

    void stop() {
        // The first call does the work; a later one, such as the destructor's after an explicit
        // stop, returns here.
        if (stop_.exchange(true)) return;
        // The acceptor must end first: after that no socket or thread can be added behind the
        // loops below.
        if (acceptor_.joinable()) acceptor_.join();
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> g(mu_);
            for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
            // The threads are moved out so that they are joined without the mutex, which each
            // needs in forget() before it can finish.
            threads.swap(threads_);
        }
        for (auto& t : threads) t.join();
        ::close(listen_);
    }

    int port() const { return port_; }
    int connections() const { return connections_.load(); }
    std::vector<RawRequest> requests() const {
        std::lock_guard<std::mutex> g(mu_);
        return requests_;
    }
    // Closes every open connection from the server side (as an idle time-out would).
    void closeIdleConnections() {
        std::lock_guard<std::mutex> g(mu_);
        // Only shut down, not closed: the serving thread still owns the descriptor, sees the end
        // of the stream in recv and closes it through forget().
        for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }

private:
    bool waitReadable(int fd) {
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            // The 10 ms limit lets the loop notice stop_ on a silent socket. A hang-up by the peer
            // also counts as readable, and the recv that follows reports it.
            int rc = ::poll(&p, 1, 10);
            if (rc > 0) return true;
        }
        return false;
    }

    void acceptLoop() {
        while (waitReadable(listen_)) {
            int fd = ::accept(listen_, nullptr, nullptr);
            if (fd < 0) continue;
            int id = ++connections_;
            std::lock_guard<std::mutex> g(mu_);
            // Listed before its thread starts, so that forget() finds it there.
            open_.push_back(fd);
            threads_.emplace_back([this, fd, id] { serve(fd, id); });
        }
    }

    void forget(int fd) {
        // Removal and close happen under one lock; otherwise stop() or closeIdleConnections()
        // could shut down a descriptor number the system had already given to another socket.
        std::lock_guard<std::mutex> g(mu_);
        for (auto it = open_.begin(); it != open_.end(); ++it)
            if (*it == fd) {
                open_.erase(it);
                break;
            }
        ::close(fd);
    }

    void sendAll(int fd, const char* p, std::size_t n) {
        while (n > 0) {
            // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
            // closed connection into an error instead of a SIGPIPE that would end the test
            // process.
            ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
            if (k <= 0) return;
            p += k;
            n -= std::size_t(k);
        }
    }

    void serve(int fd, int id) {
        // Lives across requests: bytes read beyond one request stay here as the start of the next.
        std::string in;
        char buf[16384];
        for (;;) {
            // Read one request: headers, then Content-Length bytes.
            std::size_t end;
            while ((end = in.find("\r\n\r\n")) == std::string::npos) {
                if (!waitReadable(fd)) return forget(fd);
                ssize_t k = ::recv(fd, buf, sizeof buf, 0);
                if (k <= 0) return forget(fd);
                in.append(buf, std::size_t(k));
            }
            RawRequest r;
            r.connection = id;
            std::string head = in.substr(0, end);
            in.erase(0, end + 4);
            std::size_t pos = head.find("\r\n");
            r.requestLine = head.substr(0, pos);
            while (pos != std::string::npos) {
                std::size_t next = head.find("\r\n", pos + 2);
                // Skips the two bytes of the line end at pos. The last header has no line end
                // after it, because head stops before the blank line, so it runs to the end of
                // head.
                std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
                std::size_t colon = line.find(':');
                if (colon != std::string::npos) {
                    std::size_t v = line.find_first_not_of(' ', colon + 1);
                    r.headers.emplace_back(line.substr(0, colon), v == std::string::npos ? "" : line.substr(v));
                }
                pos = next;
            }
            std::size_t length = std::stoul(r.header("Content-Length") == "<absent>" ? "0" : r.header("Content-Length"));
            while (in.size() < length) {
                if (!waitReadable(fd)) return forget(fd);
                ssize_t k = ::recv(fd, buf, sizeof buf, 0);
                if (k <= 0) return forget(fd);
                in.append(buf, std::size_t(k));
            }
            r.body = in.substr(0, length);
            in.erase(0, length);
            {
                std::lock_guard<std::mutex> g(mu_);
                // Recorded before the handler runs, so a request that gets no answer is still seen
                // by requests().
                requests_.push_back(r);
            }
            // Called without the mutex, on the connection's own thread; with several connections
            // open, handler calls can overlap.
            RawReply reply = handler_(r);
            // Sleeps in 5 ms steps so that stop() can cut a long stall short; a stall of 12 ms
            // takes three steps.
            for (int waited = 0; waited < reply.stallMs && !stop_; waited += 5)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            switch (reply.action) {
            case RawReply::Respond:
                if (reply.trickleMs > 0) {
                    // Adding 1 keeps the step above zero and the count at 8 or fewer: 100 bytes
                    // give a step of 13, so seven pieces of 13 and one of 9.
                    const std::size_t piece = reply.bytes.size() / 8 + 1;
                    for (std::size_t off = 0; off < reply.bytes.size() && !stop_; off += piece) {
                        if (off > 0) std::this_thread::sleep_for(std::chrono::milliseconds(reply.trickleMs));
                        sendAll(fd, reply.bytes.data() + off, std::min(piece, reply.bytes.size() - off));
                    }
                } else {
                    sendAll(fd, reply.bytes.data(), reply.bytes.size());
                }
                // Leaves only the switch; the outer loop then waits for the next request on the
                // same connection.
                break;
            case RawReply::CloseBeforeResponse: return forget(fd);
            case RawReply::PartialThenClose:
                // Half is rounded down: 50 of 101 bytes.
                sendAll(fd, reply.bytes.data(), reply.bytes.size() / 2);
                return forget(fd);
            case RawReply::RespondThenClose:
                sendAll(fd, reply.bytes.data(), reply.bytes.size());
                return forget(fd);
            }
        }
    }

    Handler handler_;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread acceptor_;
    // Guards open_, threads_ and requests_; mutable so that the const requests() can lock it.
    mutable std::mutex mu_;
    std::vector<int> open_;
    std::vector<std::thread> threads_;
    std::vector<RawRequest> requests_;
};

}  // namespace kxtest

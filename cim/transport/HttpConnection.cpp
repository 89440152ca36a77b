/*
 * Sends HTTP POST requests over one connection that is kept open between calls. libcurl only
 * connects and does the TLS handshake; the request is built here, moved with curl_easy_send and
 * curl_easy_recv, and the answer is read by ResponseParser. open() stores the options and
 * connects; post() then reuses the connection, or reconnects from the stored options when it is
 * gone, until close() clears them. Connecting, sending and receiving within a call share one
 * deadline, and a connection that fails on the way is dropped rather than reused.
 */
#include "cim/transport/HttpConnection.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

namespace kxcim {
namespace transport {

namespace {

// Limits on what a server may send before the body; the body itself is not limited.
constexpr std::size_t kMaxHeaderBytes = 1024 * 1024;
// Trailer fields count too, as they join the same list; a folded continuation line extends the
// last field and is not counted.
constexpr std::size_t kMaxHeaderCount = 1000;
constexpr std::size_t kMaxChunkLineBytes = 4096;

// The ex_data slot of an SSL_CTX that leads verifyCallback back to its Impl; one for the process,
// set by globalInit before a connection object can connect.
int g_sslCtxIndex = -1;

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_ALL);
        g_sslCtxIndex = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    });
}

bool equalNoCase(const std::string& a, const char* b) {
    std::size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Looks for one entry of a comma-separated header value. Entries are compared whole after blanks
// are cut off: "Upgrade, Close" contains "close", while "closed" does not.
bool containsTokenNoCase(const std::string& value, const char* token) {
    std::size_t start = 0;
    while (start <= value.size()) {
        std::size_t comma = value.find(',', start);
        std::size_t end = comma == std::string::npos ? value.size() : comma;
        std::size_t b = start, e = end;
        while (b < e && (value[b] == ' ' || value[b] == '\t')) ++b;
        while (e > b && (value[e - 1] == ' ' || value[e - 1] == '\t')) --e;
        if (equalNoCase(value.substr(b, e - b), token)) return true;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return false;
}

std::string trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return s.substr(b, e - b);
}

// Host as it goes into a URL or a Host header: IPv6 literals in brackets.
std::string urlHost(const std::string& host) {
    // "::1" becomes "[::1]", needed because a port follows after another colon; a host already in
    // brackets stays as it is.
    if (host.find(':') != std::string::npos && (host.empty() || host[0] != '[')) return "[" + host + "]";
    return host;
}

// Host without brackets, as OpenSSL's name checks want it.
std::string bareHost(const std::string& host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

void wipe(std::string& s) {
    // OPENSSL_cleanse is used because a plain overwrite just before clear() could be optimized
    // away.
    if (!s.empty()) OPENSSL_cleanse(&s[0], s.size());
    s.clear();
}

std::string basicCredentials(const std::string& user, const std::string& password) {
    std::string plain = user + ":" + password;
    // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock adds a
    // NUL: 7 bytes need 4 * 3 + 1 = 13. The returned count leaves the NUL out, so the resize below
    // removes it.
    std::string out(4 * ((plain.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                            reinterpret_cast<const unsigned char*>(plain.data()), int(plain.size()));
    wipe(plain);
    out.resize(n > 0 ? std::size_t(n) : 0);
    return out;
}

// Incremental HTTP/1.x response parser. Throws HttpError(Malformed) on bytes that are not a response.
class ResponseParser {
public:
    ResponseParser(HttpResponse& out, std::uint64_t maxBody, BodySink* sink)
        : r_(out), maxBody_(maxBody), sink_(sink) {}

    // Consumes n bytes; returns true once the whole response has been read.
    bool feed(const char* p, std::size_t n) {
        // Input may be cut anywhere: an unfinished line waits in line_ for the next call, and a
        // body continues through remaining_.
        std::size_t i = 0;
        while (i < n && state_ != Done) {
            switch (state_) {
            case StatusLine:
            case Header:
            case ChunkSize:
            case ChunkCrlf:
            case Trailer: {
                const char* nl = static_cast<const char*>(std::memchr(p + i, '\n', n - i));
                std::size_t take = nl ? std::size_t(nl - (p + i)) : n - i;
                // The head (status line, headers, trailers) is limited as a whole; the framing
                // lines of a chunked body each on their own, however many chunks there are.
                if (state_ == ChunkSize || state_ == ChunkCrlf) {
                    if (line_.size() + take > kMaxChunkLineBytes) malformed();
                } else {
                    // This count is not reset after an interim response, so a row of them shares
                    // one limit with the final head and its trailers.
                    headerBytes_ += take + (nl ? 1 : 0);
                    if (headerBytes_ > kMaxHeaderBytes) malformed();
                }
                line_.append(p + i, take);
                i += take;
                if (nl) {
                    ++i;
                    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
                    onLine();
                    line_.clear();
                }
                break;
            }
            case Body: {
                std::size_t take = n - i;
                if (take > remaining_) take = std::size_t(remaining_);
                emit(p + i, take);
                i += take;
                remaining_ -= take;
                if (remaining_ == 0) state_ = chunked_ ? ChunkCrlf : Done;
                break;
            }
            case UntilClose:
                emit(p + i, n - i);
                i = n;
                break;
            case Done:
                break;
            }
        }
        return state_ == Done;
    }

    // The server closed the connection: complete only for a body delimited by the close.
    bool finishOnClose() {
        // In the other states the close came too early, for example with 40 of 100 announced bytes
        // still to come, and false lets post() report it.
        if (state_ == UntilClose) {
            state_ = Done;
            return true;
        }
        return false;
    }

    // A body ended by the close has used up its connection, whatever the Connection header said.
    bool keepAlive() const { return keepAlive_ && state_ == Done && !untilClose_; }

private:
    // A body of known length goes from StatusLine through Header and Body to Done. A chunked one
    // repeats ChunkSize, Body and ChunkCrlf until a size of 0 leads to Trailer. UntilClose is left
    // only through finishOnClose().
    enum State { StatusLine, Header, Body, ChunkSize, ChunkCrlf, Trailer, UntilClose, Done };

    [[noreturn]] static void malformed() { throw HttpError(HttpError::Malformed, "Malformed HTTP response message."); }
    [[noreturn]] static void tooLarge() {
        throw HttpError(HttpError::TooLarge, "Response larger than the maximum response size.");
    }
    // Passes n body bytes on (to the sink or into the body), refusing them when the body, counted
    // however it is delivered, would pass the limit.
    void emit(const char* p, std::size_t n) {
        // bodyBytes_ never exceeds maxBody_, so the subtraction cannot wrap, whereas adding n to
        // the count could. The check comes before delivery, so the sink gets no byte past the
        // limit.
        if (n > maxBody_ - bodyBytes_) tooLarge();
        if (streaming_) sink_->data(p, n);
        else r_.body.append(p, n);
        bodyBytes_ += n;
    }

    void onLine() {
        switch (state_) {
        case StatusLine: parseStatus(); break;
        case Header:
            if (line_.empty()) {
                endOfHeaders();
            } else if (line_[0] == ' ' || line_[0] == '\t') {
                // A line starting with a blank continues the previous field, so one must exist;
                // its text is joined with a single space.
                if (r_.headers.empty()) malformed();
                r_.headers.back().second += " " + trim(line_);
            } else {
                std::size_t colon = line_.find(':');
                if (colon == std::string::npos || colon == 0) malformed();
                if (r_.headers.size() >= kMaxHeaderCount) malformed();
                r_.headers.emplace_back(trim(line_.substr(0, colon)), trim(line_.substr(colon + 1)));
            }
            break;
        case ChunkSize: {
            // A chunk extension after the semicolon is dropped: "1A;x=y" gives "1A", which is 26
            // bytes.
            std::string s = trim(line_.substr(0, line_.find(';')));
            // 15 hex digits are at most 60 bits, so v cannot overflow.
            if (s.empty() || s.size() > 15) malformed();
            std::uint64_t v = 0;
            for (char c : s) {
                int d;
                if (c >= '0' && c <= '9') d = c - '0';
                else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
                else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
                else malformed();
                v = v * 16 + std::uint64_t(d);
            }
            if (v == 0) {
                state_ = Trailer;
            } else {
                remaining_ = v;
                state_ = Body;
            }
            break;
        }
        case ChunkCrlf:
            // Only the line end may follow a chunk's data; anything else means that the announced
            // size and the data do not agree.
            if (!line_.empty()) malformed();
            state_ = ChunkSize;
            break;
        case Trailer:
            // Trailer fields join the headers (a provider may report its status there).
            if (line_.empty()) {
                state_ = Done;
            } else {
                std::size_t colon = line_.find(':');
                if (colon == std::string::npos || colon == 0) malformed();
                if (r_.headers.size() >= kMaxHeaderCount) malformed();
                r_.headers.emplace_back(trim(line_.substr(0, colon)), trim(line_.substr(colon + 1)));
            }
            break;
        default: break;
        }
    }

    void parseStatus() {
        // "HTTP/1.x NNN reason"
        if (line_.size() < 12 || line_.compare(0, 7, "HTTP/1.") != 0 || line_[8] != ' ') malformed();
        char minor = line_[7];
        if (minor < '0' || minor > '9') malformed();
        // The code sits at offsets 9 to 11: "HTTP/1.1 200 OK" gives 200, and the reason starts at
        // 13.
        int code = 0;
        for (int k = 9; k < 12; ++k) {
            if (line_[std::size_t(k)] < '0' || line_[std::size_t(k)] > '9') malformed();
            code = code * 10 + (line_[std::size_t(k)] - '0');
        }
        if (line_.size() > 12 && line_[12] != ' ') malformed();
        if (code < 100) malformed();
        http10_ = minor == '0';
        r_.status = code;
        r_.reason = line_.size() > 13 ? trim(line_.substr(13)) : std::string();
        r_.headers.clear();
        state_ = Header;
    }

    void endOfHeaders() {
        if (r_.status < 200) {  // interim response: the real one follows
            state_ = StatusLine;
            return;
        }
        keepAlive_ = !http10_;
        const std::string* te = nullptr;
        const std::string* cl = nullptr;
        for (const auto& h : r_.headers) {
            if (equalNoCase(h.first, "Connection")) {
                if (containsTokenNoCase(h.second, "close")) keepAlive_ = false;
                else if (containsTokenNoCase(h.second, "keep-alive")) keepAlive_ = true;
            } else if (equalNoCase(h.first, "Transfer-Encoding")) {
                te = &h.second;
            } else if (equalNoCase(h.first, "Content-Length")) {
                // Repeated lengths are accepted only when their texts match, since otherwise the
                // end of the body would be ambiguous.
                if (cl && *cl != h.second) malformed();
                cl = &h.second;
            }
        }
        // These statuses have no body, even if a length is given, so waiting for one would run
        // into the deadline.
        if (r_.status == 204 || r_.status == 304) {
            state_ = Done;
        } else if (te && !equalNoCase(*te, "identity")) {
            // Transfer-Encoding is looked at before Content-Length, so a length sent beside chunks
            // is ignored.
            if (!containsTokenNoCase(*te, "chunked")) malformed();
            chunked_ = true;
            state_ = ChunkSize;
        } else if (cl) {
            // 18 decimal digits stay below 10^18, which fits 64 bits, so the loop needs no
            // overflow check.
            if (cl->empty() || cl->size() > 18) malformed();
            std::uint64_t v = 0;
            for (char c : *cl) {
                if (c < '0' || c > '9') malformed();
                v = v * 10 + std::uint64_t(c - '0');
            }
            // An announced length over the limit is refused before the sink is asked or memory is
            // reserved.
            if (v > maxBody_) tooLarge();
            remaining_ = v;
            state_ = v == 0 ? Done : Body;
        } else {
            untilClose_ = true;
            state_ = UntilClose;
        }
        // The head of the final response is complete: offer the body to the sink.
        streaming_ = sink_ && sink_->begin(r_);
        // The reservation stops at 64 MiB, because the length is only the server's word; a longer
        // body grows as its bytes arrive.
        if (state_ == Body && !streaming_)
            r_.body.reserve(std::size_t(remaining_ < (64u << 20) ? remaining_ : (64u << 20)));
    }

    HttpResponse& r_;
    std::uint64_t maxBody_;
    // Optional and not owned. begin() is asked once per final response, before any trailer has
    // been read, and its answer in streaming_ decides where emit() puts the bytes.
    BodySink* sink_;
    bool streaming_ = false;
    std::uint64_t bodyBytes_ = 0;
    State state_ = StatusLine;
    std::string line_;
    std::size_t headerBytes_ = 0;
    std::uint64_t remaining_ = 0;
    bool chunked_ = false;
    bool http10_ = false;
    bool keepAlive_ = true;
    bool untilClose_ = false;
};

// Keeps a write on a socket the peer has closed from raising SIGPIPE in this process: the signal is
// blocked in this thread for the duration of the write and a SIGPIPE it caused is consumed.
class SigpipeGuard {
public:
    SigpipeGuard() {
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        // A SIGPIPE pending beforehand was not caused by this write and is already blocked; the
        // guard then does nothing, so that it cannot consume that signal. Guards may nest, as they
        // do when open() calls close().
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        if (!wasPending_) {
            sigset_t block;
            sigemptyset(&block);
            sigaddset(&block, SIGPIPE);
            blocked_ = pthread_sigmask(SIG_BLOCK, &block, &old_) == 0;
        }
    }
    ~SigpipeGuard() {
        if (!blocked_) return;
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE) == 1) {
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            timespec zero{0, 0};
            // Consumed while still blocked: restoring the mask first would deliver it. The zero
            // timeout keeps this from waiting.
            while (sigtimedwait(&pipe, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

private:
    sigset_t old_;
    bool wasPending_ = false;
    bool blocked_ = false;
};

}  // namespace

// Applies up to TLS 1.2; the suites of TLS 1.3 have their own OpenSSL setting, which is left
// alone.
const char* const kTlsCipherList = "ECDHE+AESGCM:ECDHE+CHACHA20:DHE+AESGCM:DHE+CHACHA20:!aNULL:!eNULL";

std::int64_t monotonicMs() {
    // Steady clock, so that a change of the system time neither cuts a deadline short nor extends
    // it.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

const std::string* HttpResponse::header(const char* name) const {
    // The first match wins, so a header field comes before a trailer of the same name. The pointer
    // is into headers and lasts only while they stay unchanged.
    for (const auto& h : headers)
        if (equalNoCase(h.first, name)) return &h.second;
    return nullptr;
}

struct HttpConnection::Impl {
    CURL* curl = nullptr;
    // Owned by the curl handle and used here only for poll(); it must not be closed separately.
    curl_socket_t sock = CURL_SOCKET_BAD;
    // Complete exchanges on the current socket.
    std::uint64_t exchanges = 0;
    ConnectionOptions options;
    std::string authorization;  // base64 credentials, wiped on close
    std::string hostHeader;
    std::string verifyHost;

    ~Impl() {
        if (curl) curl_easy_cleanup(curl);
        wipe(options.password);
        wipe(authorization);
    }

    static int verifyCallback(int preverifyOk, X509_STORE_CTX* store) {
        // OpenSSL passes no user pointer to this callback, so the Impl is found through the
        // connection's SSL_CTX, where sslCtxFunction stored it. If either link is absent, the
        // certificate is refused.
        SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        if (!ssl) return 0;
        Impl* self = static_cast<Impl*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), g_sslCtxIndex));
        if (!self) return 0;
        if (!self->options.verifyHook) return preverifyOk;
        try {
            // The hook can only narrow OpenSSL's verdict: its true returns preverifyOk, so a
            // failed 0 stays 0.
            return self->options.verifyHook(preverifyOk, store, self->verifyHost) ? preverifyOk : 0;
        } catch (...) {
            return 0;  // a callback that throws refuses
        }
    }

    static CURLcode sslCtxFunction(CURL*, void* sslctx, void* userptr) {
        SSL_CTX* ctx = static_cast<SSL_CTX*>(sslctx);
        if (!SSL_CTX_set_ex_data(ctx, g_sslCtxIndex, userptr)) return CURLE_SSL_CERTPROBLEM;
        // TLS 1.2 at least, and only ciphers with forward secrecy, whatever the system defaults are.
        if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
            SSL_CTX_set_cipher_list(ctx, kTlsCipherList) != 1)
            return CURLE_SSL_CIPHER;
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, &Impl::verifyCallback);
        return CURLE_OK;
    }
};

HttpConnection::HttpConnection() : impl_(new Impl) { globalInit(); }

HttpConnection::~HttpConnection() {
    // The reset is explicit so that it runs while the guard is alive; as a member, impl_ would be
    // destroyed only after it.
    SigpipeGuard noSigpipe;  // closing a TLS connection writes to the socket
    impl_.reset();
}

// Says only that a handle is held: the peer may have closed it unnoticed, and false after a
// response without keep-alive does not stop post() from connecting anew.
bool HttpConnection::isOpen() const { return impl_->curl != nullptr; }

void HttpConnection::open(const ConnectionOptions& options, std::uint32_t timeoutMs) {
    SigpipeGuard noSigpipe;
    // Clears the earlier credentials first: authorization is assigned below only when a user or
    // password is given, so old ones would otherwise go to the new host.
    close();
    impl_->options = options;
    impl_->verifyHost = bareHost(options.host);
    impl_->hostHeader = urlHost(options.host) + ":" + std::to_string(options.port);
    if (!options.user.empty() || !options.password.empty())
        impl_->authorization = basicCredentials(options.user, options.password);
    wipe(impl_->options.password);  // only the encoded credentials are kept
    configured_ = true;
    try {
        connectNow(monotonicMs() + std::int64_t(timeoutMs));
    } catch (...) {
        // A failed open leaves nothing configured, so a later post() is refused; a failed
        // reconnect inside post() keeps the options for another try.
        close();
        throw;
    }
}

void HttpConnection::close() {
    SigpipeGuard noSigpipe;
    dropSocket();
    wipe(impl_->options.password);
    impl_->options = ConnectionOptions();
    wipe(impl_->authorization);
    configured_ = false;
}

void HttpConnection::dropSocket() {
    // Keeps options and credentials, which is what lets post() reconnect; close() is the one that
    // forgets them.
    if (impl_->curl) {
        curl_easy_cleanup(impl_->curl);
        impl_->curl = nullptr;
    }
    impl_->sock = CURL_SOCKET_BAD;
}

void HttpConnection::connectNow(std::int64_t deadlineMs) {
    dropSocket();
    const ConnectionOptions& o = impl_->options;
    const std::string failed = "Cannot connect to " + o.host + ":" + std::to_string(o.port) + ". Connection failed.";
    if (o.host.empty() || o.port == 0 || o.port > 65535) throw HttpError(HttpError::CannotConnect, failed);
    std::int64_t left = deadlineMs - monotonicMs();
    // libcurl takes 0 as no limit or its default one, so a spent deadline becomes 1 ms.
    if (left < 1) left = 1;

    CURL* c = curl_easy_init();
    if (!c) throw HttpError(HttpError::CannotConnect, failed);
    std::string url = std::string(o.tls ? "https://" : "http://") + urlHost(o.host) + ":" + std::to_string(o.port) + "/";
    bool ok = curl_easy_setopt(c, CURLOPT_URL, url.c_str()) == CURLE_OK;
    // With this, perform stops after the connect and TLS handshake and leaves the connection to
    // curl_easy_send and curl_easy_recv.
    ok = ok && curl_easy_setopt(c, CURLOPT_CONNECT_ONLY, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_PROXY, "") == CURLE_OK;  // never through an environment proxy
    ok = ok && curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(left)) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(left)) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_TCP_NODELAY, 1L) == CURLE_OK;
    if (o.tls) {
        ok = ok && curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
        ok = ok && curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
        if (!o.trustStore.empty()) {
            // A directory must hold OpenSSL's hashed names (c_rehash / openssl rehash).
            struct stat st;
            bool isDir = ::stat(o.trustStore.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
            ok = ok && curl_easy_setopt(c, isDir ? CURLOPT_CAPATH : CURLOPT_CAINFO, o.trustStore.c_str()) == CURLE_OK;
            // Only the given store is trusted, not the system's as well.
            if (isDir) ok = ok && curl_easy_setopt(c, CURLOPT_CAINFO, nullptr) == CURLE_OK;
            else ok = ok && curl_easy_setopt(c, CURLOPT_CAPATH, nullptr) == CURLE_OK;
        }
        ok = ok && curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &Impl::sslCtxFunction) == CURLE_OK;
        // The Impl is handed over as a raw pointer, so it must outlive the handle; ~Impl cleans
        // the handle up before its members go.
        ok = ok && curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, impl_.get()) == CURLE_OK;
    }
    curl_socket_t sock = CURL_SOCKET_BAD;
    ok = ok && curl_easy_perform(c) == CURLE_OK;
    ok = ok && curl_easy_getinfo(c, CURLINFO_ACTIVESOCKET, &sock) == CURLE_OK && sock != CURL_SOCKET_BAD;
    if (!ok) {
        curl_easy_cleanup(c);
        throw HttpError(HttpError::CannotConnect, failed);
    }
    impl_->curl = c;
    impl_->sock = sock;
    impl_->exchanges = 0;
    ++connectCount_;
}

bool HttpConnection::peerClosedWhileIdle() {
    char b[1];
    std::size_t n = 0;
    // The socket does not block, so an idle live connection answers at once with CURLE_AGAIN.
    CURLcode rc = curl_easy_recv(impl_->curl, b, sizeof b, &n);
    // Nothing to read: alive. EOF, an error or bytes nobody asked for: the connection is not usable.
    return rc != CURLE_AGAIN;
}

namespace {

// Waits for the socket; false on time-out.
bool waitSocket(curl_socket_t sock, short events, std::int64_t deadlineMs) {
    for (;;) {
        std::int64_t left = deadlineMs - monotonicMs();
        if (left <= 0) return false;
        pollfd pfd{};
        pfd.fd = sock;
        pfd.events = events;
        // poll() takes an int, so long waits go in steps of at most 1000000 ms; the loop then
        // checks the deadline again.
        int rc = ::poll(&pfd, 1, int(left > 1000000 ? 1000000 : left));
        if (rc > 0) return true;
        if (rc < 0 && errno != EINTR) return true;  // let the next send/recv report the error
    }
}

}  // namespace

HttpResponse HttpConnection::post(const std::string& path,
                                  const std::vector<std::pair<std::string, std::string>>& headers,
                                  const std::string& body, std::uint32_t timeoutMs, bool idempotent,
                                  std::uint64_t maxResponseBytes, BodySink* sink) {
    if (!configured_) throw HttpError(HttpError::CannotConnect, "Cannot connect to :0. Connection failed.");
    // A retry does not restart the clock and gets only the time left.
    const std::int64_t deadline = monotonicMs() + std::int64_t(timeoutMs);
    SigpipeGuard noSigpipe;

    std::string request;
    // Reserved up front: the buffer holds the credentials and must not be reallocated (it is wiped).
    std::size_t size = 128 + path.size() + impl_->hostHeader.size() + impl_->authorization.size() + body.size();
    // The 4 are the colon, the space and CR LF. The fixed text and up to 20 digits of length come
    // to 87 bytes, within the 128 above.
    for (const auto& h : headers) size += h.first.size() + h.second.size() + 4;
    request.reserve(size);
    request.append("POST ").append(path).append(" HTTP/1.1\r\nHost: ").append(impl_->hostHeader).append("\r\n");
    for (const auto& h : headers) request.append(h.first).append(": ").append(h.second).append("\r\n");
    request.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
    if (!impl_->authorization.empty())
        request.append("Authorization: Basic ").append(impl_->authorization).append("\r\n");
    request.append("\r\n").append(body);

    struct Wiper {
        std::string& s;
        ~Wiper() { wipe(s); }
    } wiper{request};

    const char* closed = "Connection closed by CIM Server.";
    for (int attempt = 0;; ++attempt) {
        bool reused = false;
        if (!impl_->curl) {
            connectNow(deadline);
        } else if (peerClosedWhileIdle()) {
            connectNow(deadline);
        } else {
            reused = true;
        }
        // A server may close a kept connection just as the request goes out. Only on one that has
        // completed an exchange is an idempotent request sent again, and only once; with any other
        // request the server may already have acted on it. A failure on a fresh connection is
        // reported at once.
        const bool mayRetry = idempotent && reused && impl_->exchanges > 0 && attempt == 0;

        // Send the whole request.
        std::size_t off = 0;
        bool sendFailed = false;
        while (off < request.size()) {
            if (monotonicMs() >= deadline) {
                dropSocket();
                throw HttpError(HttpError::Timeout, "connection timed out");
            }
            std::size_t n = 0;
            CURLcode rc = curl_easy_send(impl_->curl, request.data() + off, request.size() - off, &n);
            off += n;
            if (rc == CURLE_AGAIN) {
                if (!waitSocket(impl_->sock, POLLOUT, deadline)) {
                    dropSocket();
                    throw HttpError(HttpError::Timeout, "connection timed out");
                }
            } else if (rc != CURLE_OK) {
                sendFailed = true;
                break;
            }
        }
        if (sendFailed) {
            dropSocket();
            if (mayRetry) continue;
            throw HttpError(HttpError::ClosedByServer, closed);
        }

        // Read the response.
        HttpResponse response;
        ResponseParser parser(response, maxResponseBytes, sink);
        std::size_t received = 0;
        bool done = false;
        bool retry = false;
        char buf[64 * 1024];
        while (!done) {
            // Checked on every pass: a server that always has more to send is cut off in time.
            if (monotonicMs() >= deadline) {
                dropSocket();
                throw HttpError(HttpError::Timeout, "connection timed out");
            }
            std::size_t n = 0;
            CURLcode rc = curl_easy_recv(impl_->curl, buf, sizeof buf, &n);
            if (rc == CURLE_AGAIN) {
                if (!waitSocket(impl_->sock, POLLIN, deadline)) {
                    dropSocket();
                    throw HttpError(HttpError::Timeout, "connection timed out");
                }
                continue;
            }
            if (rc != CURLE_OK || n == 0) {
                // The connection ended (orderly or not).
                if (rc == CURLE_OK && parser.finishOnClose()) {
                    done = true;
                    break;
                }
                dropSocket();
                // Once a byte has arrived the server has begun to answer, and a sink may already
                // hold data, so there is no second try.
                if (received == 0 && mayRetry) {
                    retry = true;
                    break;
                }
                throw HttpError(HttpError::ClosedByServer, closed);
            }
            if (received == 0) ++answersBegun_;
            received += n;
            try {
                done = parser.feed(buf, n);
            } catch (...) {
                // The rest of the refused response would otherwise be read as the start of the
                // next one.
                dropSocket();
                throw;
            }
        }
        if (retry) continue;
        ++impl_->exchanges;
        if (!parser.keepAlive()) dropSocket();
        return response;
    }
}

}  // namespace transport
}  // namespace kxcim

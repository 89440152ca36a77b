// HttpConnection handing a response body to a BodySink as it arrives, against a scripted loopback
// server: the bytes delivered, the head the sink sees, declining the body, and the size limit.
#include "cim/transport/HttpConnection.h"
#include "cim_client/LoopbackServer.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using kxcim::transport::BodySink;
using kxcim::transport::ConnectionOptions;
using kxcim::transport::HttpConnection;
using kxcim::transport::HttpError;
using kxcim::transport::HttpResponse;
using kxtest::LoopbackServer;
using kxtest::RawReply;
using kxtest::RawRequest;

namespace {

// Records what it is given; takes the body when `accept` says so.
struct RecordingSink : BodySink {
    std::function<bool(const HttpResponse&)> accept = [](const HttpResponse&) { return true; };
    int begins = 0;
    HttpResponse head;  // a copy of what begin() saw
    std::string received;
    int pieces = 0;
    bool dataBeforeBegin = false;

    bool begin(const HttpResponse& h) override {
        ++begins;
        head = h;
        return accept(h);
    }
    void data(const char* bytes, std::size_t size) override {
        if (begins == 0) dataBeforeBegin = true;
        received.append(bytes, size);
        ++pieces;
    }
};

// A body that shows any byte lost, repeated or out of order.
std::string patterned(std::size_t n) {
    std::string s;
    s.reserve(n);
    for (std::size_t i = 0; i < n; ++i) s += char('a' + (i * 7 + i / 26) % 26);
    return s;
}

std::string chunked(const std::string& body, std::size_t chunk, const std::string& trailers = "") {
    std::string r = "HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (std::size_t i = 0; i < body.size(); i += chunk) {
        std::size_t n = std::min(chunk, body.size() - i);
        char hex[32];
        std::snprintf(hex, sizeof hex, "%zx\r\n", n);
        r += hex + body.substr(i, n) + "\r\n";
    }
    return r + "0\r\n" + trailers + "\r\n";
}

RawReply reply(const std::string& bytes, RawReply::Action action = RawReply::Respond, int trickleMs = 0) {
    RawReply r;
    r.bytes = bytes;
    r.action = action;
    r.trickleMs = trickleMs;
    return r;
}

struct SinkFixture : ::testing::Test {
    std::mutex mu;
    std::vector<RawReply> script;  // answers in order; the last one repeats
    std::size_t next = 0;
    LoopbackServer server{[this](const RawRequest&) {
        std::lock_guard<std::mutex> g(mu);
        if (script.empty()) return reply(kxtest::cimOk("<empty/>"));
        RawReply r = script[std::min(next, script.size() - 1)];
        ++next;
        return r;
    }};
    HttpConnection conn;

    void answer(std::vector<RawReply> replies) {
        std::lock_guard<std::mutex> g(mu);
        script = std::move(replies);
        next = 0;
    }
    void SetUp() override {
        ConnectionOptions o;
        o.host = "127.0.0.1";
        o.port = std::uint32_t(server.port());
        conn.open(o, 5000);
    }
    HttpResponse post(BodySink* sink, std::uint64_t max = HttpConnection::kDefaultMaxResponseBytes) {
        return conn.post("/cimom", {{"CIMOperation", "MethodCall"}}, "<req/>", 5000, false, max, sink);
    }
    // The connection still answers (re-opened when it had to be dropped).
    void expectUsable() {
        answer({reply(kxtest::cimOk("<after/>"))});
        HttpResponse r = post(nullptr);
        EXPECT_EQ(200, r.status);
        EXPECT_EQ("<after/>", r.body);
    }
};

TEST_F(SinkFixture, WholeBodyArrivesThroughDataInOrder) {
    const std::string small = patterned(300);
    const std::string big = patterned(300 * 1024);  // several receive buffers
    struct Case {
        const char* name;
        RawReply reply;
        const std::string& body;
        bool keepsConnection;
    } cases[] = {
        {"content-length", reply(kxtest::cimOk(small)), small, true},
        {"content-length, large", reply(kxtest::cimOk(big)), big, true},
        {"content-length, trickled", reply(kxtest::cimOk(small), RawReply::Respond, 3), small, true},
        {"chunked, small chunks", reply(chunked(small, 7)), small, true},
        {"chunked, chunks over buffers", reply(chunked(big, 70000)), big, true},
        {"chunked, trickled", reply(chunked(small, 16), RawReply::Respond, 3), small, true},
        {"until close", reply("HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\n\r\n" + big, RawReply::RespondThenClose),
         big, false},
        {"after interim 100", reply("HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n" + kxtest::cimOk(small)), small, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer({c.reply});
        const std::uint64_t connects = conn.connectCount();
        RecordingSink sink;
        HttpResponse r = post(&sink);
        EXPECT_EQ(200, r.status);
        EXPECT_EQ(1, sink.begins);
        EXPECT_EQ(200, sink.head.status);
        EXPECT_FALSE(sink.dataBeforeBegin);
        EXPECT_TRUE(sink.received == c.body) << "received " << sink.received.size() << " of " << c.body.size();
        EXPECT_TRUE(r.body.empty());
        if (c.body.size() > 64 * 1024) {
            EXPECT_GT(sink.pieces, 1);  // passed on read by read, not once at the end
        }
        expectUsable();
        EXPECT_EQ(connects + (c.keepsConnection ? 0 : 1), conn.connectCount());
    }
}

TEST_F(SinkFixture, DecliningKeepsTheBodyInTheResponse) {
    const std::string body = patterned(5000);
    struct Case {
        const char* name;
        RawReply reply;
        int status;
        bool streamed;
    } cases[] = {
        {"200 content-length", reply(kxtest::cimOk(body)), 200, true},
        {"200 chunked", reply(chunked(body, 1000)), 200, true},
        {"500 content-length",
         reply(kxtest::httpResponse(500, "Internal Server Error", {{"CIMError", "request-not-valid"}}, body)), 500, false},
        {"401 until close",
         reply("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic\r\n\r\n" + body, RawReply::RespondThenClose), 401,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer({c.reply});
        RecordingSink sink;
        sink.accept = [](const HttpResponse& h) { return h.status == 200; };
        HttpResponse r = post(&sink);
        EXPECT_EQ(c.status, r.status);
        EXPECT_EQ(1, sink.begins);
        EXPECT_EQ(c.status, sink.head.status);
        EXPECT_EQ(c.streamed ? body : "", sink.received);
        EXPECT_EQ(c.streamed ? "" : body, r.body);
        expectUsable();
    }
}

TEST_F(SinkFixture, BeginSeesTheHeadAndTrailersStillReachTheHeaders) {
    answer({reply(chunked("<body/>", 3, "CIMStatusCode: 4\r\n"))});
    RecordingSink sink;
    HttpResponse r = post(&sink);
    EXPECT_EQ(200, sink.head.status);
    EXPECT_EQ("OK", sink.head.reason);
    ASSERT_NE(nullptr, sink.head.header("Content-Type"));
    EXPECT_EQ("application/xml", *sink.head.header("Content-Type"));
    EXPECT_EQ(nullptr, sink.head.header("CIMStatusCode"));  // not arrived yet when the body starts
    ASSERT_NE(nullptr, r.header("CIMStatusCode"));
    EXPECT_EQ("4", *r.header("CIMStatusCode"));
    EXPECT_EQ("<body/>", sink.received);

    answer({reply(kxtest::httpResponse(200, "Fine", {{"CIMOperation", "MethodResponse"}}, "x"))});
    RecordingSink second;
    post(&second);
    EXPECT_EQ("Fine", second.head.reason);
    ASSERT_NE(nullptr, second.head.header("cimoperation"));
    EXPECT_EQ("MethodResponse", *second.head.header("cimoperation"));
}

TEST_F(SinkFixture, SizeLimitCountsTheBytesPassedOn) {
    const std::uint64_t max = 1000;
    const std::string atLimit = patterned(1000);
    const std::string over = patterned(3000);
    struct Case {
        const char* name;
        RawReply reply;
        bool tooLarge;
        bool begun;  // the head was acceptable: begin() was called
    } cases[] = {
        {"declared length over", reply(kxtest::cimOk(patterned(1001))), true, false},
        {"declared length at the limit", reply(kxtest::cimOk(atLimit)), false, true},
        {"chunked growth over", reply(chunked(over, 500)), true, true},
        {"chunked growth over mid-chunk", reply(chunked(over, 700)), true, true},
        {"chunked at the limit", reply(chunked(atLimit, 250)), false, true},
        {"until close over", reply("HTTP/1.1 200 OK\r\n\r\n" + over, RawReply::RespondThenClose), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer({c.reply});
        RecordingSink sink;
        try {
            EXPECT_TRUE(post(&sink, max).body.empty());
            EXPECT_FALSE(c.tooLarge) << "no TooLarge";
            EXPECT_EQ(atLimit, sink.received);
        } catch (const HttpError& e) {
            EXPECT_TRUE(c.tooLarge) << e.what();
            EXPECT_EQ(HttpError::TooLarge, e.kind());
            EXPECT_FALSE(conn.isOpen());  // dropped: the rest of the body is unread
            EXPECT_LE(sink.received.size(), max);
            EXPECT_EQ(over.substr(0, sink.received.size()), sink.received);
        }
        EXPECT_EQ(c.begun ? 1 : 0, sink.begins);
        expectUsable();
    }
}

TEST_F(SinkFixture, ThrowingBeginDropsTheConnection) {
    struct Throwing : BodySink {
        bool begin(const HttpResponse&) override { throw std::runtime_error("sink refused"); }
        void data(const char*, std::size_t) override {}
    } sink;
    answer({reply(kxtest::cimOk(patterned(200)))});
    const std::uint64_t connects = conn.connectCount();
    EXPECT_THROW(post(&sink), std::runtime_error);
    EXPECT_FALSE(conn.isOpen());
    expectUsable();
    EXPECT_EQ(connects + 1, conn.connectCount());
}

}  // namespace

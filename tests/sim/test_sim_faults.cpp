// Fault injection, recording and counters of the simulator, seen through kxcim::CIMClient.
#include "SimTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sstream>

using namespace kxcim;
using kxsim::Fault;
using kxsim::FaultKind;
using simtest::Sim;

namespace {

const CIMNamespaceName kNs("root/test");

// What a call ended with: "ok", "cim <code> <description>", or "other <message>".
std::string outcome(const std::function<void()>& f) {
    // CIMException is itself an Exception, so it has to be caught first; the other way round a CIM
    // status would be reported as "other". Exceptions of other types pass through to the test.
    try {
        f();
        return "ok";
    } catch (const CIMException& e) {
        return "cim " + std::to_string(e.getCode()) + " " + e.getMessage().str();
    } catch (const Exception& e) {
        return "other " + e.getMessage().str();
    }
}

// GoogleTest builds a new fixture per test, so faults, records and counters start fresh. The
// client is declared after the simulator and is therefore destroyed before it.
class SimFaults : public ::testing::Test {
protected:
    Sim sim;
    CIMClient client;
    // Connecting sends no CIM request, so the records of a test begin with its first call. The
    // connection itself is counted, though.
    void SetUp() override { sim.connect(client); }
    std::string getVolume(const char* id = "VOL1") {
        return outcome([&] { client.getInstance(kNs, simtest::volumePath(id)); });
    }
    std::string enumVolumes() {
        return outcome([&] { client.enumerateInstanceNames(kNs, CIMName("TST_Volume")); });
    }
    // Sends no input parameters and drops the output; tests that look at either call invokeMethod
    // themselves.
    std::string callMethod(const char* method = "Ping") {
        return outcome([&] {
            Array<CIMParamValue> out;
            client.invokeMethod(kNs, simtest::servicePath(), CIMName(method), Array<CIMParamValue>(), out);
        });
    }
    // Gives TST_Service a Ping that succeeds with return value 0. Without a handler the call would
    // end with "cim 17", method not found.
    void addPing() {
        sim->withRepository([](kxsim::Repository& r) {
            r.setMethodHandler("TST_Service", "Ping", [](kxsim::Repository&, const kxsim::MethodCall&) {
                return kxsim::MethodResult();
            });
        });
    }
};

// Empty op or cls matches any. times is how often the fault fires, with -1 for no limit; call is
// the matching call it first fires on, with 0 acting like the first.
Fault cimError(const char* op, const char* cls, int times = 1, unsigned call = 0) {
    Fault f;
    f.kind = FaultKind::CimError;
    f.operation = op;
    f.className = cls;
    f.times = times;
    f.callNumber = call;
    f.cimCode = CIM_ERR_FAILED;
    f.description = "injected";
    return f;
}

TEST_F(SimFaults, CimErrorTargetedByOperationClassAndNamespace) {
    const std::string err = "cim 1 injected";
    // A fault for another operation, class or namespace leaves the call alone; a superclass matches.
    sim->inject(cimError("EnumerateInstanceNames", ""));
    // The call below asks for a TST_Volume, which is no TST_System, so this fault stays unused.
    sim->inject(cimError("GetInstance", "TST_System"));
    Fault otherNs = cimError("GetInstance", "");
    otherNs.nameSpace = "root/other";
    sim->inject(otherNs);
    EXPECT_EQ(getVolume(), "ok");
    sim->inject(cimError("GetInstance", "CIM_StorageVolume"));
    EXPECT_EQ(getVolume(), err);
    EXPECT_EQ(getVolume(), "ok");  // once only
    // The very first fault has been waiting for this operation; the GetInstance calls in between
    // did not use it up.
    EXPECT_EQ(enumVolumes(), err);

    // Four calls, four records, failed ones included. An empty fault name marks a call answered
    // normally.
    auto rec = sim->requests();
    ASSERT_EQ(rec.size(), 4u);
    EXPECT_EQ(rec[0].fault, "");
    EXPECT_EQ(rec[1].fault, "CimError");
    EXPECT_EQ(rec[1].cimStatus, 1u);
    EXPECT_EQ(rec[2].cimStatus, 0u);
}

TEST_F(SimFaults, CallNumberAndTimes) {
    struct Case {
        unsigned callNumber;
        int times;
        // Example for call 3, times 2: calls 1 and 2 pass, 3 and 4 fail, and 5 passes because the
        // fault is spent.
        std::vector<bool> fails;  // per GetInstance, in order
    } cases[] = {
        {0, 1, {true, false, false}},
        {2, 1, {false, true, false}},
        {0, 2, {true, true, false}},
        {3, 2, {false, false, true, true, false}},
        {0, -1, {true, true, true, true}},
    };
    for (const auto& c : cases) {
        // Starts each case with empty records and a connection count of zero on the same
        // simulator.
        sim->reset();
        std::size_t id = sim->inject(cimError("GetInstance", "", c.times, c.callNumber));
        std::vector<bool> got;
        for (std::size_t i = 0; i < c.fails.size(); ++i) got.push_back(getVolume() != "ok");
        EXPECT_EQ(got, c.fails) << "call " << c.callNumber << " times " << c.times;
        unsigned want = 0;
        // A true adds 1, so want is the number of expected failures, which must equal the hits
        // counted for this fault.
        for (bool f : c.fails) want += f;
        EXPECT_EQ(sim->faultHits(id), want);
    }
}

// A C++ exception thrown by a handler must reach the client as CIM_ERR_FAILED (1) with its what()
// text, and must not end the server.
TEST_F(SimFaults, FailingMethodHandlerAnswersCimFailedAndIsRecorded) {
    sim->withRepository([](kxsim::Repository& r) {
        r.setMethodHandler("TST_Service", "Broken", [](kxsim::Repository&, const kxsim::MethodCall&) -> kxsim::MethodResult {
            throw std::out_of_range("no such slot");
        });
    });
    EXPECT_EQ(callMethod("Broken"), "cim 1 no such slot");
    auto rec = sim->requests();
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(rec[0].operation, "Broken");
    EXPECT_EQ(rec[0].cimStatus, 1u);
    EXPECT_EQ(callMethod("Nope"), "cim 17 Method Nope not found on TST_Service");  // the server keeps serving
}

TEST_F(SimFaults, MethodFaultsTargetTheMethod) {
    addPing();
    // Operation and class stay empty, so the method name set next is the only thing that selects
    // the call.
    Fault f = cimError("", "");
    f.method = "Ping";
    // CIM_ERR_NOT_SUPPORTED is status 7, the number in the expected outcome.
    f.cimCode = CIM_ERR_NOT_SUPPORTED;
    f.description = "no ping today";
    sim->inject(f);
    EXPECT_EQ(getVolume(), "ok");  // an intrinsic call is no method call
    EXPECT_EQ(callMethod(), "cim 7 no ping today");
    EXPECT_EQ(callMethod(), "ok");
}

TEST_F(SimFaults, HttpStatusFaults) {
    Fault f;
    f.kind = FaultKind::HttpStatus;
    f.httpStatus = 500;
    f.cimErrorHeader = "request-not-valid";
    sim->inject(f);
    std::string r = getVolume();
    EXPECT_NE(r.find("HTTP"), std::string::npos) << r;
    EXPECT_NE(r.find("500"), std::string::npos) << r;
    EXPECT_NE(r.find("request-not-valid"), std::string::npos) << r;
    // rfind with position 0 tests for a prefix: an HTTP failure is not a CIMException, so
    // outcome() reports it as "other".
    EXPECT_EQ(r.rfind("other", 0), 0u) << r;

    f.httpStatus = 401;
    f.cimErrorHeader.clear();
    // No operation is set, so the two uses go to two different calls, a GetInstance and an
    // enumeration; the third call passes.
    f.times = 2;
    sim->inject(f);
    EXPECT_NE(getVolume().find("401"), std::string::npos);
    EXPECT_NE(enumVolumes().find("401"), std::string::npos);
    EXPECT_EQ(getVolume(), "ok");
}

TEST_F(SimFaults, DroppedConnectionsFailTheCallAndTheClientRecovers) {
    for (FaultKind kind : {FaultKind::Close, FaultKind::Reset, FaultKind::CloseMidResponse, FaultKind::ResetMidResponse}) {
        sim->reset();
        Fault f;
        f.kind = kind;
        f.operation = "EnumerateInstanceNames";
        // The client re-sends once on a fresh connection when a kept-alive one ends before any answer
        // byte; the fault outlasts that.
        f.times = 2;
        sim->inject(f);
        std::string r = enumVolumes();
        EXPECT_EQ(r.rfind("other", 0), 0u) << kxsim::faultKindName(kind) << ": " << r;
        // One use can be left over: a connection cut in the middle of an answer is not re-sent, so
        // only one of the two is spent. It would otherwise hit the call that must succeed.
        sim->clearFaults();
        EXPECT_EQ(enumVolumes(), "ok") << kxsim::faultKindName(kind);
        auto rec = sim->requests();
        ASSERT_GE(rec.size(), 2u);
        // There are two or three records, depending on whether the client re-sent. All but the
        // last must carry the fault.
        for (std::size_t i = 0; i + 1 < rec.size(); ++i) EXPECT_EQ(rec[i].fault, kxsim::faultKindName(kind));
        EXPECT_EQ(rec.back().fault, "");
        // The answered call needed a new connection.
        EXPECT_NE(rec.front().connectionId, rec.back().connectionId) << kxsim::faultKindName(kind);
    }
}

// An empty answer: the request is carried out, and the answer is HTTP 200 with the CIM headers and no
// body, which the client cannot take for a result.
TEST_F(SimFaults, EmptyAnswerCarriesTheRequestOut) {
    // A plain int is enough, since the client waits for one answer before it sends the next call.
    // The handler refers to this local variable, so no Ping may arrive after the test body ends.
    int pings = 0;
    sim->withRepository([&pings](kxsim::Repository& r) {
        r.setMethodHandler("TST_Service", "Ping", [&pings](kxsim::Repository&, const kxsim::MethodCall&) {
            ++pings;
            return kxsim::MethodResult();
        });
    });
    Fault f;
    f.kind = FaultKind::EmptyAnswer;
    f.method = "Ping";
    sim->inject(f);
    // The client sees a failure although the handler ran: pings is 1 right after. A caller cannot
    // tell from such an error that nothing was changed.
    EXPECT_EQ(callMethod().rfind("other", 0), 0u);
    EXPECT_EQ(pings, 1);
    EXPECT_EQ(callMethod(), "ok");
    EXPECT_EQ(pings, 2);
    EXPECT_EQ(sim->requests().at(0).fault, "EmptyAnswer");

    f.method.clear();
    f.operation = "EnumerateInstanceNames";
    sim->inject(f);
    // Sent without the CIM client, which would turn the empty body into an error and hide the
    // status and headers checked here. The slash of the namespace is percent-encoded in CIMObject.
    httplib::Headers h = {{"CIMOperation", "MethodCall"}, {"CIMMethod", "EnumerateInstanceNames"},
                          {"CIMObject", "root%2Ftest"}};
    h.emplace(httplib::make_basic_authentication_header(sim.options.user, sim.options.password));
    auto res = simtest::rawPost(sim->port(), h, simtest::enumNamesBody("root/test", "TST_Volume"));
    // ASSERT, because res must hold an answer before it is dereferenced below.
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("CIMOperation"), "MethodResponse");
    EXPECT_TRUE(res->body.empty());
    EXPECT_EQ(enumVolumes(), "ok");
}

// Another client's change made while an answer is on its way: after the request was carried out
// (or dropped, for the kinds that drop it) and before the answer goes out.
TEST_F(SimFaults, MeanwhileActsBetweenTheRequestAndItsAnswer) {
    // Handler and meanwhile both append here, so the order of the entries is the order in which
    // they ran.
    std::vector<std::string> seen;
    sim->withRepository([&seen](kxsim::Repository& r) {
        r.setMethodHandler("TST_Service", "Ping", [&seen](kxsim::Repository&, const kxsim::MethodCall&) {
            seen.push_back("ping");
            return kxsim::MethodResult();
        });
    });
    // Plays the other client: it gets the repository and the namespace of the request, and deletes
    // VOL1.
    auto meanwhile = [&seen](kxsim::Repository& r, const std::string& ns) {
        seen.push_back("meanwhile " + ns);
        r.remove(ns, simtest::volumePath("VOL1"));
    };
    Fault f;
    // A stall carries the request out and then still answers, so the client gets "ok" and both
    // steps can be seen.
    f.kind = FaultKind::Stall;
    f.method = "Ping";
    f.meanwhile = meanwhile;
    sim->inject(f);
    EXPECT_EQ(callMethod(), "ok");
    EXPECT_EQ(seen, (std::vector<std::string>{"ping", "meanwhile root/test"}));
    // Status 6 is CIM_ERR_NOT_FOUND: the volume deleted meanwhile is gone for later calls.
    EXPECT_EQ(getVolume().rfind("cim 6", 0), 0u);
    EXPECT_EQ(sim->requests().at(0).fault, "Stall");

    // A request whose answer is a refusal is not carried out; the other client still acts.
    seen.clear();
    Fault refused;
    refused.kind = FaultKind::HttpStatus;
    refused.httpStatus = 500;
    refused.method = "Ping";
    refused.meanwhile = meanwhile;
    sim->inject(refused);
    EXPECT_EQ(callMethod().rfind("other", 0), 0u);
    // No "ping" entry, so the handler did not run for the refused request.
    EXPECT_EQ(seen, (std::vector<std::string>{"meanwhile root/test"}));
    // Spent: the next call is answered as usual.
    EXPECT_EQ(callMethod(), "ok");
    // The second entry is the "ping" of the call just answered; meanwhile did not run again.
    EXPECT_EQ(seen.size(), 2u);
}

// A retries-only fault fires again only on the very next request, and only when it repeats the one it
// fired on.
TEST_F(SimFaults, RetriesOnlyFaultFailsTheSameRequestInARow) {
    enum Call { Vol1, Vol2, List };
    struct Case {
        const char* what;
        int times;
        // The requests in the order sent; fails holds the expected failure for each one at the
        // same index.
        std::vector<Call> calls;
        std::vector<bool> fails;
    };
    const Case cases[] = {
        {"retried twice, two times", 2, {Vol1, Vol1, Vol1}, {true, true, false}},
        {"retried, three times", 3, {Vol1, Vol1, Vol1, Vol1}, {true, true, true, false}},
        {"another request in between", 2, {Vol1, List, Vol1}, {true, false, false}},
        {"another object", 2, {Vol1, Vol2, Vol1}, {true, false, false}},
    };
    for (const Case& c : cases) {
        sim->reset();
        // Matches any operation, and call number 1 ties the first hit to the first request. In the
        // row with List in between, Vol1 fails, List passes and breaks the row, and the second
        // Vol1 passes although one of the two uses is left.
        Fault f = cimError("", "", c.times, 1);
        f.retriesOnly = true;
        const std::size_t id = sim->inject(f);
        std::vector<bool> got;
        // Another object counts as another request even for the same operation: Vol2 after Vol1 is
        // not a repeat.
        for (Call call : c.calls)
            got.push_back((call == List ? enumVolumes() : getVolume(call == Vol1 ? "VOL1" : "VOL2")) != "ok");
        EXPECT_EQ(got, c.fails) << c.what;
        unsigned want = 0;
        for (bool failed : c.fails) want += failed;
        // Counts hits, not the allowed times: the two rows with an interruption end at 1 although
        // times is 2.
        EXPECT_EQ(sim->faultHits(id), want) << c.what;
    }
}

TEST_F(SimFaults, StallTimesOutTheClientAndNeverBlocksStop) {
    Fault f;
    f.kind = FaultKind::Stall;
    // Longer than the time-outs of both clients, and with times -1 it holds up the second client's
    // request as well.
    f.stall = std::chrono::seconds(30);
    f.times = -1;
    sim->inject(f);
    // In milliseconds: this client gives up after 50, long before the stall ends.
    client.setTimeout(50);
    std::string r = getVolume();
    EXPECT_NE(r.find("timed out"), std::string::npos) << r;

    // A second client is stalled right now; stop() must end that stall at once.
    CIMClient other;
    sim.connect(other);
    // 20 s is well above the 5 s allowed below, so a quick end can come from stop() but not from
    // this client's own time-out.
    other.setTimeout(20000);
    std::string otherResult;
    std::thread t([&] { otherResult = outcome([&] { other.enumerateInstanceNames(kNs, CIMName("TST_Volume")); }); });
    // The first record is the timed-out GetInstance; the second shows that the other client's
    // request has arrived. Calling stop() earlier could miss the stall. The bound of 2000 rounds
    // keeps a failure from hanging the test.
    for (int i = 0; i < 2000 && sim->requests().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto start = std::chrono::steady_clock::now();
    sim->stop();
    // otherResult is written by the thread, so it may be read only after the join.
    t.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_NE(otherResult, "ok");
}

TEST_F(SimFaults, StallShorterThanTheTimeoutStillAnswers) {
    Fault f;
    f.kind = FaultKind::Stall;
    // Far below the client's time-out, so the only traces are a short delay and the fault name in
    // the record.
    f.stall = std::chrono::milliseconds(5);
    sim->inject(f);
    EXPECT_EQ(getVolume(), "ok");
    EXPECT_EQ(sim->requests().at(0).fault, "Stall");
}

// A held answer waits for release() however long its stall; an outage fault answers its own request
// as its kind says, then resets every later request and refuses every connection until release():
// once its answer is in, a connection attempt is refused at once, not taken and reset later.
TEST_F(SimFaults, HoldAndOutageEndOnRelease) {
    Fault hold;
    hold.kind = FaultKind::Stall;
    hold.operation = "GetInstance";
    // No stall time is set: with hold the answer waits for release() instead.
    hold.hold = true;
    sim->inject(hold);
    // Read here while the thread may write it, hence atomic. held needs no such care because it is
    // read after the join.
    std::atomic<bool> answered{false};
    std::string held;
    std::thread t([&] {
        held = getVolume();
        answered = true;
    });
    // Counted once the fault fires, before the answer could go out: from then on only release() ends it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (sim->heldCount() < 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    // Checked before release(), and together with the unset flag it shows that the request has
    // arrived but its answer has not gone out.
    EXPECT_EQ(sim->heldCount(), 1u);
    EXPECT_FALSE(answered);
    const auto start = std::chrono::steady_clock::now();
    sim->release();
    t.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(held, "ok");

    sim->reset();
    Fault down = cimError("EnumerateInstanceNames", "");
    // The fault first gives its own CIM error. Getting that answer is the signal that the outage
    // has begun, so the connection attempt below needs no waiting.
    down.outage = true;
    sim->inject(down);
    EXPECT_EQ(enumVolumes(), "cim 1 injected");
    {
        // A raw socket, because errno tells a refused connection (ECONNREFUSED) from one that is
        // accepted and then reset. The client's message would not show which it was.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(sim->port()));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        // Saved at once, since close() may overwrite errno.
        const int err = errno;
        ::close(fd);
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(err, ECONNREFUSED);
    }
    // Another operation than the one the fault names, and it fails all the same: the outage covers
    // all requests, also those of a client that was connected before.
    EXPECT_EQ(getVolume().rfind("other", 0), 0u);
    CIMClient fresh;
    // Connecting and calling share one outcome(), as the test does not care which of the two
    // throws.
    EXPECT_NE(outcome([&] {
                  sim.connect(fresh);
                  fresh.enumerateInstanceNames(kNs, CIMName("TST_Volume"));
              }),
              "ok");
    // Ends the outage. The same client then works again without a new connect() call by the test.
    sim->release();
    EXPECT_EQ(getVolume(), "ok");
    EXPECT_EQ(enumVolumes(), "ok");
}

TEST_F(SimFaults, RefusedConnections) {
    // The fixture's client takes no part until the end; the connections counted below come from
    // rawPost.
    client.disconnect();
    // SetUp's connection must not be the one refused: wait until the server has taken it.
    for (int i = 0; i < 2000 && sim->connectionCount() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Fault f;
    // For this kind, times and callNumber count connections, not requests.
    f.kind = FaultKind::RefuseConnection;
    f.times = 2;
    std::size_t id = sim->inject(f);
    // One raw connection per attempt: the first two are reset, the third is served.
    httplib::Headers h = {{"CIMOperation", "MethodCall"}, {"CIMMethod", "EnumerateInstanceNames"},
                          {"CIMObject", "root%2Ftest"}};
    h.emplace(httplib::make_basic_authentication_header(sim.options.user, sim.options.password));
    // The false result means that no HTTP answer came back. The refused attempts leave no request
    // record, so a single one is expected below.
    for (int i = 0; i < 2; ++i) EXPECT_FALSE(simtest::rawPost(sim->port(), h, simtest::enumNamesBody("root/test", "TST_Volume")));
    auto res = simtest::rawPost(sim->port(), h, simtest::enumNamesBody("root/test", "TST_Volume"));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(sim->faultHits(id), 2u);
    EXPECT_EQ(sim->requests().size(), 1u);

    // Each refusing fault counts every connection since its injection, also those another one refused:
    // the second fault takes the second connection.
    sim->reset();
    Fault once = f;
    once.times = 1;
    Fault second = once;
    // Connection 1 goes to the first fault, connection 2 to this one, and the third is served. Had
    // this fault not counted the connection refused by the other, it would fire on the third and
    // served would be false, true, false.
    second.callNumber = 2;
    std::size_t onceId = sim->inject(once);
    std::size_t secondId = sim->inject(second);
    std::vector<bool> served;
    for (int i = 0; i < 3; ++i)
        served.push_back(static_cast<bool>(simtest::rawPost(sim->port(), h, simtest::enumNamesBody("root/test", "TST_Volume"))));
    EXPECT_EQ(served, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(sim->faultHits(onceId), 1u);
    EXPECT_EQ(sim->faultHits(secondId), 1u);

    // Not listening at all: the connect itself fails. The port stays the simulator's meanwhile: no other
    // socket can take it (another test's server would answer in its place, and listening again would
    // fail), whether it asks for it with SO_REUSEADDR or not.
    sim->suspendListening();
    CIMClient refused;
    std::string r = outcome([&] { sim.connect(refused); });
    EXPECT_NE(r.find("Connection failed"), std::string::npos) << r;
    // Both ways matter: on Linux, two sockets that both set SO_REUSEADDR can bind the same port as
    // long as neither listens, so a port that is merely bound may still be taken.
    for (bool reuseAddress : {false, true}) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        const int one = 1;
        if (reuseAddress) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(sim->port()));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_NE(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << reuseAddress;
        ::close(fd);
    }
    sim->resumeListening();
    // The same port is served again, and a client whose connect failed earlier can be used for a
    // new attempt.
    EXPECT_EQ(outcome([&] { sim.connect(refused); refused.enumerateInstanceNames(kNs, CIMName("TST_Volume")); }), "ok");
}

TEST_F(SimFaults, ScriptedMethodAnswers) {
    // The faults answer in place of this handler; it is needed for the last call, which runs
    // without a fault.
    addPing();
    struct Case {
        const char* what;
        CIMValue ret;
        // Leaves the return value out of the answer altogether, whatever ret holds; the client
        // must then give a null value, not 0.
        bool omitReturn;
        std::vector<CIMParamValue> out;
    } cases[] = {
        {"job started, no Job parameter", CIMValue(Uint32(4096)), false, {}},
        {"string return value, mistyped Job", CIMValue(String("4096")), false,
         {CIMParamValue("Job", CIMValue(String("not a reference")))}},
        {"uint16 return value", CIMValue(Uint16(7)), false, {CIMParamValue("Extra", CIMValue(Sint64(-1)))}},
        {"no return value", CIMValue(Uint32(0)), true, {}},
    };
    for (const auto& c : cases) {
        Fault f;
        f.kind = FaultKind::MethodAnswer;
        f.method = "Ping";
        f.returnValue = c.ret;
        f.omitReturnValue = c.omitReturn;
        f.outParams = c.out;
        // Fires once, so each case is used up by its single call and the next case meets only its
        // own fault.
        sim->inject(f);
        Array<CIMParamValue> out;
        CIMValue rv = client.invokeMethod(kNs, simtest::servicePath(), CIMName("Ping"), Array<CIMParamValue>(), out);
        if (c.omitReturn) {
            EXPECT_TRUE(rv.isNull()) << c.what;
        } else {
            // The type must survive the trip as well as the text: a uint16 7 may not come back as
            // a uint32 7.
            EXPECT_EQ(rv.getType(), c.ret.getType()) << c.what;
            EXPECT_EQ(rv.toString(), c.ret.toString()) << c.what;
        }
        // ASSERT, because the loop below indexes both lists with the same i.
        ASSERT_EQ(out.size(), c.out.size()) << c.what;
        for (std::size_t i = 0; i < c.out.size(); ++i) {
            EXPECT_EQ(out[i].getParameterName(), c.out[i].getParameterName());
            EXPECT_EQ(out[i].getValue().getType(), c.out[i].getValue().getType()) << c.what;
        }
    }
    // Without the fault the handler answers again.
    Array<CIMParamValue> out;
    EXPECT_EQ(client.invokeMethod(kNs, simtest::servicePath(), CIMName("Ping"), Array<CIMParamValue>(), out).toString(),
              "0");
}

// A method carried out whose answer is replaced: what it changed stays, its answer is the fault's
// (here one naming nothing); a refusal it answers itself stands. The record names the out-parameters
// each answer carried.
TEST_F(SimFaults, MethodCarriedOutAnsweredOtherwise) {
    // Shared with the handler by reference, so the test can switch between success (0) and refusal
    // (4) between calls.
    kxcim::Uint32 refuse = 0;
    sim->withRepository([&refuse](kxsim::Repository& r) {
        r.setMethodHandler("TST_Service", "Make", [&refuse](kxsim::Repository& repo, const kxsim::MethodCall& c) {
            kxsim::MethodResult res;
            res.returnValue = CIMValue(refuse);
            // A refusal leaves before anything is changed, so VOL1 is not touched by that call.
            if (refuse != 0) return res;
            repo.remove(c.nameSpace, simtest::volumePath("VOL1"));
            res.out.push_back(CIMParamValue("Made", CIMValue(simtest::volumePath("VOL1"))));
            return res;
        });
    });
    Fault f;
    f.kind = FaultKind::MethodAnswer;
    f.method = "Make";
    // Runs the handler and then replaces its answer. No out-parameters are set on the fault, so
    // "Made" disappears from the first answer although VOL1 is really removed.
    f.carriedOut = true;
    f.times = 2;
    sim->inject(f);
    Array<CIMParamValue> out;
    const auto make = [&] {
        return client.invokeMethod(kNs, simtest::servicePath(), CIMName("Make"), Array<CIMParamValue>(), out).toString();
    };
    EXPECT_EQ(make(), "0");
    EXPECT_EQ(out.size(), 0u);
    EXPECT_EQ(getVolume().rfind("cim 6", 0), 0u);
    refuse = 4;
    // The handler's own refusal gets through with its 4, yet this call uses up the second of the
    // two times: the next successful call is answered by the handler itself.
    EXPECT_EQ(make(), "4");
    refuse = 0;
    // The first call removed VOL1; it is put back so that the last one has something to remove
    // again.
    sim->withRepository([](kxsim::Repository& r) {
        r.addInstance("root/test", [] {
            CIMInstance v(CIMName("TST_Volume"));
            v.addProperty(kxcim::CIMProperty(CIMName("DeviceID"), CIMValue(String("VOL1"))));
            return v;
        }());
    });
    EXPECT_EQ(make(), "0");
    ASSERT_EQ(out.size(), 1u);
    const std::vector<kxsim::RecordedRequest> rec = sim->requests();
    // Three Make calls and the one getVolume. Index 0 is the answer that was replaced, index 3 the
    // last one, with no fault and its out-parameter.
    ASSERT_EQ(rec.size(), 4u);
    EXPECT_TRUE(rec[0].outParams.empty());
    EXPECT_EQ(rec[0].fault, "MethodAnswer");
    EXPECT_EQ(rec[3].outParams, std::vector<std::string>{"Made"});
    EXPECT_EQ(rec[3].fault, "");
}

TEST_F(SimFaults, RecordKeepsOrderConnectionsAndIntrinsicParameters) {
    CIMClient second;
    sim.connect(second);
    // The last argument is an empty list, which asks for no properties. That differs from leaving
    // the argument out, which sets no limit, as the next call does.
    client.getInstance(kNs, simtest::volumePath("VOL1"), false, false, false, CIMPropertyList(Array<CIMName>()));
    second.enumerateInstances(kNs, CIMName("TST_Volume"));
    client.associatorNames(kNs, simtest::systemPath(), CIMName("CIM_SystemDevice"));

    auto rec = sim->requests();
    ASSERT_EQ(rec.size(), 3u);
    EXPECT_EQ(rec[0].operation, "GetInstance");
    EXPECT_EQ(rec[0].nameSpace, "root/test");
    EXPECT_EQ(rec[0].objectPath, "TST_Volume.DeviceID=\"VOL1\"");
    EXPECT_EQ(rec[1].operation, "EnumerateInstances");
    EXPECT_EQ(rec[1].className, "TST_Volume");
    EXPECT_EQ(rec[2].operation, "AssociatorNames");
    // Numbers start at 1 and run across all connections, not per client.
    for (std::size_t i = 0; i < rec.size(); ++i) EXPECT_EQ(rec[i].sequence, i + 1);
    EXPECT_LE(rec[0].time, rec[1].time);
    EXPECT_LE(rec[1].time, rec[2].time);
    // The first client keeps its connection for its second call; the other client has its own.
    EXPECT_EQ(rec[0].connectionId, rec[2].connectionId);
    EXPECT_NE(rec[0].connectionId, rec[1].connectionId);

    // An empty PropertyList is sent and recorded as an empty array; an absent one is not there.
    const kxsim::RecordedParam* pl = rec[0].param("PropertyList");
    ASSERT_NE(pl, nullptr);
    EXPECT_EQ(pl->type, "VALUE.ARRAY");
    EXPECT_EQ(pl->text, "");
    EXPECT_EQ(rec[1].param("PropertyList"), nullptr);
    ASSERT_NE(rec[2].param("AssocClass"), nullptr);
    EXPECT_EQ(rec[2].param("AssocClass")->type, "CLASSNAME");
    EXPECT_EQ(rec[2].param("AssocClass")->text, "CIM_SystemDevice");

    EXPECT_EQ(sim->connectionCount(), 2u);
    sim->reset();
    // The counter goes back to zero although both clients are still connected: it counts
    // connections taken since the reset, not open ones.
    EXPECT_EQ(sim->connectionCount(), 0u);
    EXPECT_TRUE(sim->requests().empty());
}

TEST(SimTls, HttpsCountsHandshakesAndAnswers) {
    // Declared before certs and sim, so the directory with the certificate files is removed last.
    simtest::TempDir dir;
    simtest::TestCerts certs(dir);
    kxsim::SimulatorOptions opt;
    opt.https = true;
    opt.certFile = certs.certFile;
    opt.keyFile = certs.keyFile;
    Sim sim(opt);
    for (int i = 0; i < 2; ++i) {
        CIMClient c;
        // The test CA is the trust store, so the server certificate can be verified through the CA
        // that signed it.
        SSLContext ctx(String(certs.caFile), nullptr);
        c.connect("127.0.0.1", sim->port(), ctx, String(sim.options.user), String(sim.options.password));
        EXPECT_EQ(c.enumerateInstanceNames(kNs, CIMName("TST_Volume")).size(), 2u);
        EXPECT_EQ(c.enumerateInstanceNames(kNs, CIMName("TST_Volume")).size(), 2u);
    }
    // Two clients with two calls each: one handshake per client, not per request, shows that the
    // second call reuses the connection.
    EXPECT_EQ(sim->tlsHandshakeCount(), 2u);
    EXPECT_EQ(sim->connectionCount(), 2u);
    EXPECT_EQ(sim->requests().size(), 4u);
}

TEST(SimTls, RefusedConnectionFailsTheTlsConnect) {
    simtest::TempDir dir;
    simtest::TestCerts certs(dir);
    kxsim::SimulatorOptions opt;
    opt.https = true;
    opt.certFile = certs.certFile;
    opt.keyFile = certs.keyFile;
    Sim sim(opt);
    Fault f;
    f.kind = FaultKind::RefuseConnection;
    sim->inject(f);
    SSLContext ctx(String(certs.caFile), nullptr);
    CIMClient c;
    // The handshake is part of connect(), so with TLS a refused connection already fails here and
    // not at the first request.
    std::string r = outcome([&] { c.connect("127.0.0.1", sim->port(), ctx, String(sim.options.user), String(sim.options.password)); });
    EXPECT_NE(r.find("Connection failed"), std::string::npos) << r;
    CIMClient again;
    again.connect("127.0.0.1", sim->port(), ctx, String(sim.options.user), String(sim.options.password));
    EXPECT_EQ(again.enumerateInstanceNames(kNs, CIMName("TST_Volume")).size(), 2u);
    // The refused attempt never finished a handshake, so only the second client's is counted.
    EXPECT_EQ(sim->tlsHandshakeCount(), 1u);
}

TEST(SimTls, MissingCertificateFailsToStart) {
    kxsim::SimulatorOptions opt;
    opt.https = true;
    opt.certFile = "/nonexistent/cert.pem";
    opt.keyFile = "/nonexistent/key.pem";
    // Uses the simulator directly, because the Sim helper calls start() in its constructor, where
    // this check could not single it out. Construction must succeed; start() is what throws.
    kxsim::Simulator sim(opt);
    EXPECT_THROW(sim.start(), std::runtime_error);
}

}  // namespace

namespace {

TEST(SimLog, RequestLogMasksSecrets) {
    // Declared before sim, which keeps a pointer to it through the options, so the stream outlives
    // the simulator.
    std::ostringstream log;
    kxsim::SimulatorOptions opt;
    opt.requestLog = &log;
    Sim sim(opt);
    sim->withRepository([](kxsim::Repository& r) {
        r.setMethodHandler("TST_Service", "Login", [](kxsim::Repository&, const kxsim::MethodCall&) {
            return kxsim::MethodResult();
        });
    });
    CIMClient c;
    sim.connect(c);
    Array<CIMParamValue> in, out;
    // The secret values all begin with "hunter2", so one search of the log finds a leak of any of
    // them. User is the counterexample and must stay readable.
    in.append(CIMParamValue("Password", CIMValue(String("hunter2-param"))));
    in.append(CIMParamValue("User", CIMValue(String("bob"))));
    for (const char* name : {"Passphrase", "Credential", "InitiatorCHAPKey", "TargetCHAPKeyValue", "Token",
                             "ClientSecret"})
        in.append(CIMParamValue(name, CIMValue(String(std::string("hunter2-") + name))));
    // An embedded instance: its secret property is masked, its other properties stay readable.
    CIMInstance settings(CIMName("TST_Setting"));
    settings.addProperty(CIMProperty(CIMName("ElementName"), CIMValue(String("visible-name"))));
    settings.addProperty(CIMProperty(CIMName("Secret"), CIMValue(String("hunter2-embedded"))));
    in.append(CIMParamValue("Settings", CIMValue(settings)));
    c.invokeMethod(kNs, simtest::servicePath(), CIMName("Login"), in, out);
    CIMInstance mod(CIMName("TST_Volume"));
    // The path tells modifyInstance which volume to change; the instance itself carries just the
    // secret property.
    mod.setPath(simtest::volumePath("VOL1"));
    mod.addProperty(CIMProperty(CIMName("Secret"), CIMValue(String("hunter2-property"))));
    c.modifyInstance(kNs, mod);

    const std::string text = log.str();
    EXPECT_NE(text.find("Login"), std::string::npos) << text;
    EXPECT_NE(text.find("User:string=bob"), std::string::npos) << text;
    EXPECT_NE(text.find("visible-name"), std::string::npos) << text;
    // Parameters are logged as name:type=value with the value replaced by ***. ClientSecret is not
    // in this list; the search for "hunter2" below covers it.
    for (const char* name : {"Passphrase", "Credential", "InitiatorCHAPKey", "TargetCHAPKeyValue", "Token"})
        EXPECT_NE(text.find(std::string(name) + ":string=***"), std::string::npos) << name << "\n" << text;
    EXPECT_NE(text.find("ModifyInstance"), std::string::npos) << text;
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    EXPECT_EQ(text.find(sim.options.password), std::string::npos) << text;
    // The record itself keeps what was sent, for assertions.
    EXPECT_EQ(sim->requests().at(0).param("Password")->text, "hunter2-param");
}

}  // namespace

namespace {

// A fault on a parameter's value fires for that call only, whatever the order of the calls.
TEST_F(SimFaults, ParameterValueTargetsOneCall) {
    addPing();
    // Fires without limit, so the parameter alone decides: after "snap_dev2" has failed once, it
    // must fail again while the other names still pass.
    Fault f = cimError("", "", -1);
    f.method = "Ping";
    // Written in lower case while the call sends "ElementName": parameter names are compared
    // without regard to case.
    f.paramName = "elementname";
    // A part of the value is enough: "dev2" is found in "snap_dev2" but not in "snap_dev1" or
    // "snap_dev3".
    f.paramText = "dev2";
    sim->inject(f);
    auto ping = [&](const char* name) {
        return outcome([&] {
            Array<CIMParamValue> in, out;
            in.append(CIMParamValue(String("ElementName"), CIMValue(String(name))));
            client.invokeMethod(kNs, simtest::servicePath(), CIMName("Ping"), in, out);
        });
    };
    EXPECT_EQ(ping("snap_dev1"), "ok");
    EXPECT_NE(ping("snap_dev2"), "ok");
    EXPECT_EQ(ping("snap_dev3"), "ok");
    EXPECT_NE(ping("snap_dev2"), "ok");
    EXPECT_EQ(callMethod(), "ok");  // no such parameter: no match
}

}  // namespace

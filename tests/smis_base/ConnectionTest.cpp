// The CIM connection against the simulator: connect attempts, client ownership, and the retry rules
// of the reads, counted in requests the simulator saw and reconnects the trace shows.
#include "SmisTestSupport.h"

#include "support/RecordingSnapInfo.h"
#include "support/ScopedRegistry.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <typeinfo>

using namespace smistest;
using kxsim::FaultKind;
using kxtest::RecordingSnapInfo;
using kxtest::ScopedRegistry;

namespace {

// Compared with whole messages, not fragments, so a change in how the client library words an HTTP
// error fails the tests that use them.
const char* const kHttp500 = "HTTP Error (500 Internal Server Error).";
const char* const kHttp401 = "HTTP Error (401 Unauthorized).";

// What a read ended with.
struct Outcome {
    // Answer and Empty mean the call returned normally, with something or with nothing. Cim is a
    // CIMException, which carries a status code; Lib is every other Pegasus exception, and its
    // code stays 0.
    enum Kind { Answer, Empty, Cim, Lib } kind;
    std::string type;     // the exception's dynamic type name
    std::string message;  // exception message
    int code = 0;         // CIM status code
};

// Fixture of the tests below. GoogleTest builds a new one for each test, so faults, requests and
// log lines do not pass from one test to the next. SetUp only fills in the connection: a test has
// to call Connect() or ConnectCimom() before it reads.
class Connection : public ::testing::Test {
protected:
    // The order of these members matters. They are destroyed in reverse, so the simulator and the
    // host logger, to which conn holds a pointer, outlive the connection.
    std::unique_ptr<kxsim::Simulator> sim = StartSimulator();
    RecordingSnapInfo host;
    KxCimConnection conn;
    ScopedRegistry reg;

    void SetUp() override { FillConnection(conn, *sim, &host); }
    void TearDown() override {
        // Does no harm after a test that has already disconnected, because without a client the
        // call returns 0 and logs nothing. Disconnecting before the scan puts the lines of the
        // disconnect under the password check as well.
        conn.DisconnectCimom();
        for (const auto& l : host.logLines()) EXPECT_EQ(l.text.find(kPassword), std::string::npos) << l.text;
    }

    // Connects and then resets the simulator, so request counts start from zero. The log of host
    // is not cleared and keeps growing over repeated calls in one test. A failed ASSERT here
    // leaves only this helper, not the calling test.
    void Connect() {
        ASSERT_EQ(conn.ConnectCimom(), 0);
        sim->reset();
    }
    // Makes the next requests of one operation fail: times is how many, and -1 fails every one
    // until the faults are cleared. The http status matters only for the HttpStatus kind.
    void Inject(FaultKind kind, const char* op, int times, int http = 500) {
        kxsim::Fault f = MakeFault(kind, op, times);
        f.httpStatus = http;
        sim->inject(f);
    }
    // Both counts run over the whole log of the test. A first connect logs "Connected" rather than
    // "Reconnected", so it is not counted here. A test that measures a single step takes the
    // earlier count first and compares with that.
    size_t Reconnects() const { return LinesWith(host, "ConnectCimom: Reconnected ").size(); }
    size_t Disconnects() const { return LinesWith(host, "going to disconnect connection").size(); }

    // The read of one operation, as an outcome; non-empty answers count as Answer.
public:
    // Turns a read into a value that can be compared: the callable returns true for a non-empty
    // answer, and exceptions are sorted by type. This and the read methods are public because
    // kReads, outside the class, takes the addresses of those methods.
    template <typename F>
    static Outcome Run(F read) {
        try {
            // CIMException derives from Exception, so its handler has to come first; the other way
            // round, each provider error would be recorded as Lib and lose its status code.
            return read() ? Outcome{Outcome::Answer, "", "", 0} : Outcome{Outcome::Empty, "", "", 0};
        } catch (const Pegasus::CIMException& e) {
            return {Outcome::Cim, typeid(e).name(), e.getMessage().str(), int(e.getCode())};
        } catch (const Pegasus::Exception& e) {
            // On a caught reference typeid gives the dynamic type, so a test can tell a plain
            // Pegasus::Exception from a class derived from it.
            return {Outcome::Lib, typeid(e).name(), e.getMessage().str(), 0};
        }
    }
    Outcome ReadInstance() { return Run([&] { return !conn.GetInstance(VolumePath("VOL1")).isUninitialized(); }); }
    Outcome ReadInstances() {
        return Run([&] { return conn.GetInstances("TST_Volume", Pegasus::CIMPropertyList()).size() > 0; });
    }
    Outcome ReadNames() { return Run([&] { return conn.GetInstanceNames("TST_Volume").size() > 0; }); }
    Outcome ReadAssociators() {
        return Run([&] { return conn.GetAssociatorNames(SystemPath(), "TST_SystemDevice", "TST_Volume", "", "").size() > 0; });
    }
};

// One row for each read method. The name is the one the trace lines carry, the operation is the
// one the simulator counts and faults; they can differ, as GetInstances sends EnumerateInstances.
// The member pointer is called with (this->*read.run)().
struct Read {
    const char* name;
    const char* operation;
    Outcome (Connection::*run)();
};
const Read kReads[] = {
    {"GetInstance", "GetInstance", &Connection::ReadInstance},
    {"GetInstances", "EnumerateInstances", &Connection::ReadInstances},
    {"GetInstanceNames", "EnumerateInstanceNames", &Connection::ReadNames},
    {"GetAssociatorNames", "AssociatorNames", &Connection::ReadAssociators},
};

// ---- connect and disconnect ---------------------------------------------------------------------

TEST_F(Connection, ConnectTwiceKeepsTheClientAndDisconnectClearsIt) {
    const std::string port = std::to_string(sim->port());
    ASSERT_EQ(conn.ConnectCimom(), 0);
    // Kept as a raw pointer only to compare identity: the second connect must leave this same
    // object in place.
    Pegasus::CIMClient* client = conn.m_pCIMClient.get();
    ASSERT_NE(client, nullptr);
    // The client takes milliseconds while the trace prints seconds: 300 * 1000 = 300000.
    EXPECT_EQ(client->getTimeout(), 300000u);
    EXPECT_EQ(conn.m_Cimom.GetConnState(), CIM_CONNECTED);
    EXPECT_EQ(LinesWith(host, "ConnectCimom:  Trying connection over http port [" + port + "]").size(), 1u);
    EXPECT_EQ(LinesWith(host, "ConnectCimom: Connected 127.0.0.1:" + port + ", timeout = 300").size(), 1u);

    ASSERT_EQ(conn.ConnectCimom(), 0);  // already connected
    EXPECT_EQ(conn.m_pCIMClient.get(), client);
    EXPECT_EQ(LinesWith(host, " : AlreadyConnectedException: Continuing ...").size(), 1u);
    EXPECT_EQ(LinesWith(host, "ConnectCimom: Connected").size(), 1u);
    EXPECT_TRUE(host.errors().empty());

    EXPECT_EQ(conn.DisconnectCimom(), 0);
    EXPECT_EQ(conn.m_pCIMClient, nullptr);
    EXPECT_EQ(conn.m_Cimom.GetConnState(), CIM_DISCONNECTED);
    EXPECT_EQ(LinesWith(host, "DisconnectCimom: Disconnected from 127.0.0.1:" + port).size(), 1u);

    const size_t lines = host.logLines().size();
    EXPECT_EQ(conn.DisconnectCimom(), 0);  // no client: nothing to say
    EXPECT_EQ(host.logLines().size(), lines);
}

TEST_F(Connection, IncompleteEndpointIsRefusedWithoutContactingTheProvider) {
    const char* fields[] = {"address", "user", "password", "namespace"};
    for (const char* field : fields) {
        SCOPED_TRACE(field);
        RecordingSnapInfo log;
        KxCimConnection c;
        FillConnection(c, *sim, &log);
        KxCimomParams p;
        // In each round exactly one field is blank and the others are valid, so a refusal can only
        // come from the field named in the trace.
        p.address = std::string(field) == "address" ? "" : "127.0.0.1";
        p.port = sim->port();
        p.userName = std::string(field) == "user" ? "" : kUser;
        p.password = std::string(field) == "password" ? "" : kPassword;
        c.m_Cimom.SetCimom(p);
        c.m_Cimom.SetNameSpace(std::string(field) == "namespace" ? "" : kNameSpace);
        EXPECT_EQ(c.ConnectCimom(), 1);
        EXPECT_EQ(c.m_pCIMClient, nullptr);
        EXPECT_EQ(log.logLines(), (std::vector<RecordingSnapInfo::LogLine>{
                                      {2, "", "KxCimConnection::ConnectCimom: Insufficient parameters for CIMOM connection "}}));
    }
    // Checked once after all four rounds: the parameters are tested before a socket is opened, so
    // not even a connection without a request reaches the simulator.
    EXPECT_EQ(sim->connectionCount(), 0u);
}

TEST_F(Connection, RefusedConnectIsTriedOnceMoreThanTheRetryLimit) {
    sim->suspendListening();
    const struct {
        short limit;
        // The limit counts retries after the first attempt, so attempts = limit + 1: a limit of 5
        // gives 6, and 0 still tries once.
        size_t attempts;
    } cases[] = {{5, 6}, {2, 3}, {0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        RecordingSnapInfo log;
        KxCimConnection k;
        FillConnection(k, *sim, &log);
        KxCimomParams p;
        p.address = "127.0.0.1";
        p.port = sim->port();
        p.userName = kUser;
        p.password = kPassword;
        p.maxRetries = c.limit;
        k.m_Cimom.SetCimom(p);
        k.m_Cimom.SetNameSpace(kNameSpace);
        EXPECT_EQ(k.ConnectCimom(), 1);
        EXPECT_EQ(k.m_pCIMClient, nullptr);
        EXPECT_EQ(LinesWith(log, ": 127.0.0.1: Caught CIMClientConnectionException: Cannot connect to 127.0.0.1:" +
                                     std::to_string(sim->port()) + ". Connection failed.")
                      .size(),
                  c.attempts);
        // Each failed attempt writes two lines, the caught exception and this one, so both counts
        // must equal the number of attempts.
        EXPECT_EQ(LinesWith(log, "Cannot connect to CIMOM 127.0.0.1:" + std::to_string(sim->port())).size(), c.attempts);
        EXPECT_EQ(k.m_Cimom.GetConnState(), CIM_DISCONNECTED);
    }
}

// ---- ownership of the client ----------------------------------------------------------------------

TEST_F(Connection, CopiesShareTheClientButNeverKeepADanglingOne) {
    KxCimConnection early(conn);  // before the connect: no client
    ASSERT_EQ(early.ConnectCimom(), 0);
    EXPECT_EQ(conn.m_pCIMClient, nullptr);  // connecting the copy gave the original nothing
    EXPECT_EQ(early.DisconnectCimom(), 0);

    ASSERT_EQ(conn.ConnectCimom(), 0);
    KxCimConnection late(conn);
    EXPECT_EQ(late.m_pCIMClient.get(), conn.m_pCIMClient.get());
    EXPECT_EQ(late.m_Logger, &host);
    ASSERT_EQ(conn.DisconnectCimom(), 0);
    // The copies share one client, and disconnecting through any of them empties the pointer in
    // all. Using the emptied pointer raises NotConnectedException instead of touching a destroyed
    // client, which is what the next lines check.
    EXPECT_EQ(late.m_pCIMClient, nullptr);
    EXPECT_THROW(late.m_pCIMClient->disconnect(), Pegasus::NotConnectedException);
    EXPECT_THROW(late.GetInstance(VolumePath("VOL1")), Pegasus::NotConnectedException);
    EXPECT_THROW(conn.GetInstanceNames("TST_Volume"), Pegasus::NotConnectedException);
}

TEST_F(Connection, ReconnectInsideAReadReplacesTheClientForTheCallerOnly) {
    Connect();
    KxCimConnection copy(conn);
    // A single HTTP 500 is enough: the read reconnects once, repeats the request and gets its
    // answer, so the caller sees no error.
    Inject(FaultKind::HttpStatus, "GetInstance", 1);
    EXPECT_EQ(ReadInstance().kind, Outcome::Answer);
    EXPECT_EQ(Reconnects(), 1u);
    EXPECT_EQ(copy.m_pCIMClient, nullptr);  // the old client is gone for every copy
    ASSERT_NE(conn.m_pCIMClient, nullptr);
    EXPECT_EQ(ReadNames().kind, Outcome::Answer);
}

TEST_F(Connection, FailedReconnectEndsTheReadAndLeavesNoClient) {
    Connect();
    // The reconnect goes to a port that refuses connections (bound, never listening).
    int dead = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    // The port stays 0 from the initializer, so the system picks a free one at bind and
    // getsockname reads it back. The socket stays open to the end of the test, which keeps the
    // port taken, and it never listens, so connects are refused.
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(dead, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::getsockname(dead, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    KxCimomParams p;
    p.address = "127.0.0.1";
    p.port = ntohs(addr.sin_port);
    p.userName = kUser;
    p.password = kPassword;
    // New parameters do not touch the client that is already connected. The first request
    // therefore still reaches the simulator and gets its 500; only the reconnect goes to the dead
    // port.
    conn.m_Cimom.SetCimom(p);
    conn.m_Cimom.SetNameSpace(kNameSpace);
    Inject(FaultKind::HttpStatus, "GetInstance", 1);
    Outcome o = ReadInstance();
    EXPECT_EQ(o.kind, Outcome::Lib);
    // The caller gets the error of the read, not the one of the failed reconnect, which appears
    // only in the trace.
    EXPECT_EQ(o.message, kHttp500);
    // One reconnect runs the full round of connect attempts: the first and five retries, 6 in all.
    EXPECT_EQ(LinesWith(host, "Caught CIMClientConnectionException").size(), 6u);
    EXPECT_EQ(conn.m_pCIMClient, nullptr);
    EXPECT_THROW(conn.GetInstance(VolumePath("VOL1")), Pegasus::NotConnectedException);
    ::close(dead);
}

// ---- reads ----------------------------------------------------------------------------------------

TEST_F(Connection, ReadsSendTheSpecifiedRequests) {
    Connect();
    Pegasus::CIMPropertyList props;
    props.append(Pegasus::CIMName("ElementName"));
    Pegasus::CIMInstance inst = conn.GetInstance(VolumePath("VOL2"));
    EXPECT_FALSE(inst.isUninitialized());
    EXPECT_EQ(conn.GetInstances("CIM_StorageVolume", props).size(), 2u);
    EXPECT_EQ(conn.GetInstanceNames("TST_Volume").size(), 2u);
    EXPECT_EQ(conn.GetAssociatorNames(SystemPath(), "TST_SystemDevice", "TST_Volume", "GroupComponent",
                                      "PartComponent")
                  .size(),
              2u);

    // The checks below pick requests by position, so they depend on the order of the four reads
    // above: 0 is GetInstance, 1 EnumerateInstances, 2 EnumerateInstanceNames, 3 AssociatorNames.
    auto requests = sim->requests();
    ASSERT_EQ(requests.size(), 4u);
    for (const auto& r : requests) EXPECT_EQ(r.nameSpace, kNameSpace) << r.operation;
    // Gives a marker for a parameter that was not sent, which keeps it apart from one sent with an
    // empty value.
    auto text = [&](size_t i, const char* name) {
        const kxsim::RecordedParam* p = requests[i].param(name);
        return p ? p->text : std::string("<absent>");
    };
    EXPECT_NE(text(0, "InstanceName").find("VOL2"), std::string::npos);
    EXPECT_EQ(text(0, "LocalOnly"), "FALSE");
    // Without a PropertyList the provider is asked for all properties, whereas the enumeration
    // passes on the list it was given.
    EXPECT_EQ(text(0, "PropertyList"), "<absent>");
    EXPECT_EQ(text(1, "DeepInheritance"), "TRUE");
    EXPECT_EQ(text(1, "LocalOnly"), "FALSE");
    EXPECT_NE(text(1, "PropertyList").find("ElementName"), std::string::npos);
    EXPECT_EQ(text(3, "AssocClass"), "TST_SystemDevice");
    EXPECT_EQ(text(3, "Role"), "GroupComponent");
    EXPECT_EQ(text(3, "ResultRole"), "PartComponent");
}

TEST_F(Connection, RetryableFailuresReconnectEveryTimeAndThenAnswer) {
    // The client gives up after 150 ms while the stall lasts 500 ms, so a stalled request reliably
    // times out without the test waiting for the real 300 seconds.
    ScopedClientTimeout timeout(150);
    const struct {
        const char* name;
        FaultKind kind;
        size_t httpRetryLines;
    } cases[] = {{"HTTP error", FaultKind::HttpStatus, 2}, {"time-out", FaultKind::Stall, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSnapInfo log;
        KxCimConnection k;
        FillConnection(k, *sim, &log);
        ASSERT_EQ(k.ConnectCimom(), 0);
        sim->reset();
        // Two failures and then an answer: 3 requests and 2 reconnects, one before each repeated
        // request.
        kxsim::Fault f = MakeFault(c.kind, "GetInstance", 2);
        f.stall = std::chrono::milliseconds(c.kind == FaultKind::Stall ? 500 : 0);
        sim->inject(f);

        EXPECT_FALSE(k.GetInstance(VolumePath("VOL1")).isUninitialized());
        EXPECT_EQ(CountRequests(*sim, "GetInstance"), 3u);
        EXPECT_EQ(LinesWith(log, "going to disconnect connection").size(), 2u);
        EXPECT_EQ(LinesWith(log, "ConnectCimom: Reconnected 127.0.0.1:").size(), 2u);
        // Only the HTTP error writes this line, once per retry; a time-out is retried without it.
        EXPECT_EQ(LinesWith(log, "ConnectionRetry: Http Retry, timeout = 300: treat as timeout").size(), c.httpRetryLines);
        // Two separate states: the connection object still says reconnecting after the read has
        // succeeded, while its CIMOM record says connected. Code that asks whether the link is up
        // gets different answers from the two.
        EXPECT_EQ(k.GetConnState(), CIM_RECONNECTING);
        EXPECT_EQ(k.m_Cimom.GetConnState(), CIM_CONNECTED);
        k.DisconnectCimom();
    }
}

TEST_F(Connection, PersistentTransportErrorGivesUpAfterTheLimitWithAPlainCopy) {
    for (const Read& read : kReads) {
        if (std::string(read.name) == "GetInstanceNames") continue;  // its own rule, below
        SCOPED_TRACE(read.name);
        sim->clearFaults();
        Connect();
        Inject(FaultKind::HttpStatus, read.operation, -1);
        const size_t before = host.logLines().size();
        Outcome o = (this->*read.run)();
        EXPECT_EQ(o.kind, Outcome::Lib);
        // The error is raised again as a plain Pegasus::Exception with the same message, so a
        // handler for the library's more specific HTTP type would not catch it.
        EXPECT_EQ(o.type, typeid(Pegasus::Exception).name());  // not the library's HTTP error type
        EXPECT_EQ(o.message, kHttp500);
        // For a read the limit of 5 counts requests, the first included, unlike the connect, where
        // the same limit gives 6 attempts.
        EXPECT_EQ(CountRequests(*sim, read.operation), 5u);

        // Taken before the disconnect below, which adds a line of its own. The checks count back
        // from the end, so the last three lines must be those of the failed read.
        auto lines = host.logLines();
        ASSERT_GE(lines.size(), before + 3);
        const std::string tag = std::string("KxCimConnection::") + read.name + ": ";
        EXPECT_EQ(lines[lines.size() - 3].text, "KxCimConnection::ConnectionRetry: Max Retries Exceeded (300 secs)");
        EXPECT_EQ(lines[lines.size() - 2].text, tag + "Client Timed out Exception " + kHttp500);
        EXPECT_NE(lines.back().text.find(" Caught unknown Exception"), std::string::npos);
        EXPECT_EQ(lines.back().text.rfind(tag, 0), 0u);
        EXPECT_EQ(lines.back().level, 2);
        conn.DisconnectCimom();
    }
}

TEST_F(Connection, PersistentTimeOutGivesUpWithTheTimeOutMessage) {
    ScopedClientTimeout timeout(100);
    Connect();
    kxsim::Fault f = MakeFault(FaultKind::Stall, "EnumerateInstances", -1);
    f.stall = std::chrono::milliseconds(400);
    sim->inject(f);
    Outcome o = ReadInstances();
    EXPECT_EQ(o.kind, Outcome::Lib);
    EXPECT_EQ(o.message, "connection timed out");
    EXPECT_EQ(CountRequests(*sim, "EnumerateInstances"), 5u);
    // One fewer than the 5 requests, because the last failure ends the read without reconnecting.
    EXPECT_EQ(Reconnects(), 4u);
}

TEST_F(Connection, InstanceNamesSendFourRequestsThenAnswerEmpty) {
    Connect();
    Inject(FaultKind::HttpStatus, "EnumerateInstanceNames", -1);
    Outcome o = ReadNames();
    // The caller cannot tell this from a class without instances: no exception is raised and no
    // line about exceeded retries is written. A caller that must know the difference needs
    // GetInstanceNamesForRemoval, which raises.
    EXPECT_EQ(o.kind, Outcome::Empty);
    EXPECT_EQ(CountRequests(*sim, "EnumerateInstanceNames"), 4u);
    EXPECT_EQ(Reconnects(), 4u);  // the retry granted after the fourth failure still reconnected
    EXPECT_TRUE(LinesWith(host, "Max Retries Exceeded").empty());
}

TEST_F(Connection, UnauthorizedReadReportsOnceAndAnswersEmpty) {
    Connect();
    size_t reports = 0;
    for (const Read& read : kReads) {
        SCOPED_TRACE(read.name);
        sim->clearRequests();
        // Only one request fails, so a retry would have been answered; the empty outcome and the
        // count of 1 together show that none was sent.
        Inject(FaultKind::HttpStatus, read.operation, 1, 401);
        EXPECT_EQ((this->*read.run)().kind, Outcome::Empty);
        EXPECT_EQ(CountRequests(*sim, read.operation), 1u);
        EXPECT_EQ(host.errors().size(), ++reports);  // every such read reports again
        EXPECT_EQ(host.errors().back(), (RecordingSnapInfo::ErrorReport{60555, kHttp401}));
        EXPECT_TRUE(conn.m_ErrorReported);
        EXPECT_EQ((this->*read.run)().kind, Outcome::Answer);  // the connection is still usable
    }
    EXPECT_EQ(Reconnects(), 0u);
}

TEST_F(Connection, ProviderErrorsAreNotRetriedUnlessTheirTextSaysHttp) {
    const struct {
        const char* description;
        // The words in the description decide. "timed out" and "HTTP" make even a provider error
        // retryable, up to the limit of 5 requests, while "401" has no effect here. Whatever the
        // retries, the exception stays a CIMException with its code.
        size_t requests;
    } cases[] = {{"volume 401 is gone", 1}, {"timed out waiting for the controller", 5}, {"HTTP backend down", 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        sim->clearFaults();
        Connect();
        kxsim::Fault f = MakeFault(FaultKind::CimError, "GetInstance", -1);
        f.cimCode = Pegasus::CIM_ERR_FAILED;
        f.description = c.description;
        sim->inject(f);
        Outcome o = ReadInstance();
        EXPECT_EQ(o.kind, Outcome::Cim);
        EXPECT_EQ(o.code, int(Pegasus::CIM_ERR_FAILED));
        EXPECT_EQ(o.message, c.description);
        EXPECT_EQ(CountRequests(*sim, "GetInstance"), c.requests);
        EXPECT_TRUE(host.errors().empty());  // a CIM error is never an authentication failure
        EXPECT_FALSE(conn.m_ErrorReported);
        // The trace uses the words "Client Timed out Exception" for failures that were no time-out
        // too, so the line alone does not prove one.
        EXPECT_EQ(LinesWith(host, std::string("GetInstance: Client Timed out Exception ") + c.description).size(), 1u);
        conn.DisconnectCimom();
    }
}

// Only an HTTP error is an authentication failure: a library failure whose text holds "401" by chance
// (here an illegal class name, such as a configured class prefix can make) is the failure it is.
TEST_F(Connection, NonHttpFailuresHoldingThe401TextAreNotAuthenticationFailures) {
    Connect();
    const struct {
        const char* name;
        std::function<void(KxCimConnection&)> read;
        const char* message;
    } cases[] = {
        {"GetInstances", [](KxCimConnection& c) { c.GetInstances("401_Volume", Pegasus::CIMPropertyList()); },
         "The CIM name is not valid: 401_Volume"},
        {"GetInstanceNames", [](KxCimConnection& c) { c.GetInstanceNames("401_Volume"); },
         "The CIM name is not valid: 401_Volume"},
        {"GetAssociatorNames", [](KxCimConnection& c) { c.GetAssociatorNames(SystemPath(), "401_Assoc", "", "", ""); },
         "The CIM name is not valid: 401_Assoc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The callable returns true after the read, so a call that failed to raise would show up
        // as Answer.
        Outcome o = Run([&] {
            c.read(conn);
            return true;
        });
        EXPECT_EQ(o.kind, Outcome::Lib);
        EXPECT_EQ(o.message, c.message);
        EXPECT_TRUE(host.errors().empty());
        EXPECT_FALSE(conn.m_ErrorReported);
        EXPECT_EQ(LinesWith(host, std::string(c.name) + ": Client Timed out Exception " + c.message).size(), 1u);
    }
    // The class name is rejected while the request is being built, so nothing is sent and there is
    // nothing to retry.
    EXPECT_TRUE(sim->requests().empty());
    EXPECT_EQ(Reconnects(), 0u);
}

TEST_F(Connection, OtherLibraryFailuresAreNotRetried) {
    Connect();
    Inject(FaultKind::CloseMidResponse, "GetInstance", 1);
    Outcome o = ReadInstance();
    EXPECT_EQ(o.kind, Outcome::Lib);
    // Confirms that the message holds neither of the texts that would make the failure retryable;
    // otherwise the single request below would prove nothing.
    EXPECT_EQ(o.message.find("HTTP"), std::string::npos) << o.message;
    EXPECT_EQ(o.message.find("timed out"), std::string::npos) << o.message;
    EXPECT_EQ(CountRequests(*sim, "GetInstance"), 1u);
    EXPECT_EQ(Reconnects(), 0u);
}

TEST_F(Connection, AssociatorsOfMissingObjectsOrClassesAreEmpty) {
    Connect();
    const struct {
        Pegasus::CIMStatusCode code;
        Outcome::Kind kind;
    } cases[] = {{Pegasus::CIM_ERR_NOT_FOUND, Outcome::Empty},
                 {Pegasus::CIM_ERR_INVALID_CLASS, Outcome::Empty},
                 {Pegasus::CIM_ERR_FAILED, Outcome::Cim}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        sim->reset();
        kxsim::Fault f = MakeFault(FaultKind::CimError, "AssociatorNames", 1);
        f.cimCode = c.code;
        sim->inject(f);
        EXPECT_EQ(ReadAssociators().kind, c.kind);
        EXPECT_EQ(CountRequests(*sim, "AssociatorNames"), 1u);
    }
    // Two of the three cases write this line, not found and invalid class; the general failure
    // raises instead. Resetting the simulator in the loop leaves the host log alone, so the lines
    // add up.
    EXPECT_EQ(LinesWith(host, "GetAssociatorNames: Objects or Assns do not exist: TST_SystemDevice, TST_Volume").size(), 2u);
    // A missing object in the repository itself, not an injected fault.
    EXPECT_EQ(conn.GetAssociatorNames(VolumePath("NOPE"), "", "", "", "").size(), 0u);
}

// A read whose answer decides a removal never answers "nothing there" for a failure: not-found,
// invalid class, a 401 (still reported), a lost answer and retries that ran out all raise, while
// the same failures leave the lookup forms empty.
TEST_F(Connection, ReadsForARemovalRaiseWhereLookupsAnswerEmpty) {
    struct Form {
        const char* name;
        const char* operation;
        std::function<bool(KxCimConnection&)> read;
    };
    const Form forms[] = {
        {"GetInstanceForRemoval", "GetInstance",
         [](KxCimConnection& c) { return !c.GetInstanceForRemoval(VolumePath("VOL1")).isUninitialized(); }},
        {"GetInstancesForRemoval", "EnumerateInstances",
         [](KxCimConnection& c) { return c.GetInstancesForRemoval("TST_Volume", Pegasus::CIMPropertyList()).size() > 0; }},
        {"GetInstanceNamesForRemoval", "EnumerateInstanceNames",
         [](KxCimConnection& c) { return c.GetInstanceNamesForRemoval("TST_Volume").size() > 0; }},
        {"GetAssociatorNamesForRemoval", "AssociatorNames",
         [](KxCimConnection& c) {
             return c.GetAssociatorNamesForRemoval(SystemPath(), "TST_SystemDevice", "TST_Volume").size() > 0;
         }},
    };
    struct Failure {
        const char* name;
        // A function rather than a finished fault, because each failure is combined with the
        // operation of each form: 4 forms and 5 failures give 20 rounds.
        std::function<kxsim::Fault(const char* op)> fault;
        Outcome::Kind kind;
    };
    const Failure failures[] = {
        {"not found",
         [](const char* op) {
             kxsim::Fault f = MakeFault(FaultKind::CimError, op, 1);
             f.cimCode = Pegasus::CIM_ERR_NOT_FOUND;
             return f;
         },
         Outcome::Cim},
        {"invalid class",
         [](const char* op) {
             kxsim::Fault f = MakeFault(FaultKind::CimError, op, 1);
             f.cimCode = Pegasus::CIM_ERR_INVALID_CLASS;
             return f;
         },
         Outcome::Cim},
        {"401",
         [](const char* op) {
             kxsim::Fault f = MakeFault(FaultKind::HttpStatus, op, 1);
             f.httpStatus = 401;
             return f;
         },
         Outcome::Lib},
        {"reset mid-answer", [](const char* op) { return MakeFault(FaultKind::ResetMidResponse, op, 1); },
         Outcome::Lib},
        {"HTTP 500 every time",
         [](const char* op) {
             // Has to fail every time: a single 500 would be retried and answered, and the read
             // would never run out of retries.
             kxsim::Fault f = MakeFault(FaultKind::HttpStatus, op, -1);
             f.httpStatus = 500;
             return f;
         },
         Outcome::Lib},
    };
    for (const Form& form : forms) {
        for (const Failure& failure : failures) {
            SCOPED_TRACE(std::string(form.name) + ", " + failure.name);
            sim->clearFaults();
            Connect();
            // The host collects reports over all rounds, so the 401 check compares with the number
            // before this one.
            const size_t reports = host.errors().size();
            sim->inject(failure.fault(form.operation));
            EXPECT_EQ(Run([&] { return form.read(conn); }).kind, failure.kind);
            if (std::string(failure.name) == "401") {
                ASSERT_EQ(host.errors().size(), reports + 1);  // still reported as the authentication failure
                EXPECT_EQ(host.errors().back().number, 60555);
            }
            sim->clearFaults();
            // The same read on the same connection now finds something. This shows that the
            // failure above did not come from an empty repository and that the connection survived
            // it.
            EXPECT_EQ(Run([&] { return form.read(conn); }).kind, Outcome::Answer);
            conn.DisconnectCimom();
        }
    }
}

// ---- fault-retry mode -----------------------------------------------------------------------------

TEST_F(Connection, FaultRetryModeRetriesUnauthorizedAndReconnectsOnEveryFourthGrantedRetry) {
    reg.set("Vellomarch", "KX_PEGASUS_FAULT_RETRY", "1");
    Connect();

    // Granted retry 1: a 401 is retried, not reported; no reconnect.
    Inject(FaultKind::HttpStatus, "GetInstance", 1, 401);
    EXPECT_EQ(ReadInstance().kind, Outcome::Answer);
    EXPECT_TRUE(host.errors().empty());
    EXPECT_FALSE(conn.m_ErrorReported);
    EXPECT_EQ(LinesWith(host, std::string("GetInstance: Unauthorized Exception [") + kHttp401 +
                                  "], continue with retry  as PEGASUS retry regkey present")
                  .size(),
              1u);
    EXPECT_EQ(CountRequests(*sim, "GetInstance"), 2u);
    EXPECT_EQ(Disconnects(), 0u);

    // Granted retries 2 and 3 in another read: still no reconnect.
    Inject(FaultKind::HttpStatus, "EnumerateInstanceNames", 2);
    // Two failures are two more granted retries on the same client. The count belongs to the
    // connection, not to one read, so it goes on from the 1 left by GetInstance and reaches 3.
    EXPECT_EQ(ReadNames().kind, Outcome::Answer);
    EXPECT_EQ(Disconnects(), 0u);
    EXPECT_EQ(conn.GetFaultRetryCount(), 3);

    // Granted retry 4 reconnects; the count starts again.
    Inject(FaultKind::HttpStatus, "EnumerateInstances", 1);
    // The fourth granted retry, 1 + 2 + 1 over three different reads, is the one that reconnects.
    EXPECT_EQ(ReadInstances().kind, Outcome::Answer);
    EXPECT_EQ(Disconnects(), 1u);
    EXPECT_EQ(Reconnects(), 1u);
    EXPECT_EQ(conn.GetFaultRetryCount(), 0);
}

TEST_F(Connection, FaultRetryModeFailedReconnectKeepsTheCountSoTheNextRetryReconnects) {
    reg.set("Vellomarch", "KX_PEGASUS_FAULT_RETRY", "1");
    Connect();
    Inject(FaultKind::HttpStatus, "EnumerateInstanceNames", 3);  // granted retries 1 to 3
    EXPECT_EQ(ReadNames().kind, Outcome::Answer);
    ASSERT_EQ(conn.GetFaultRetryCount(), 3);

    // Granted retry 4 reconnects, and the connect is refused (no password): the read gives up.
    KxCimomParams noPassword;
    noPassword.address = "127.0.0.1";
    noPassword.port = sim->port();
    noPassword.userName = kUser;
    // The client in use stays connected, so the read still gets its 500 from the simulator. The
    // reconnect then fails on the missing password before it contacts anything.
    conn.m_Cimom.SetCimom(noPassword);
    conn.m_Cimom.SetNameSpace(kNameSpace);
    Inject(FaultKind::HttpStatus, "GetInstance", 1);
    Outcome o = ReadInstance();
    EXPECT_EQ(o.kind, Outcome::Lib);
    EXPECT_EQ(o.message, kHttp500);
    EXPECT_EQ(conn.m_pCIMClient, nullptr);
    // The count goes back to 0 only once a reconnect has succeeded; here it stays one short of the
    // next reconnect.
    EXPECT_EQ(conn.GetFaultRetryCount(), 3);

    // Connected again, the next granted retry reconnects at once.
    FillConnection(conn, *sim, &host);
    // Neither filling the connection again nor connecting by hand clears the count, which is why
    // one single failure below is enough to reconnect.
    ASSERT_EQ(conn.ConnectCimom(), 0);
    const size_t disconnects = Disconnects();
    Inject(FaultKind::HttpStatus, "GetInstance", 1);
    EXPECT_EQ(ReadInstance().kind, Outcome::Answer);
    EXPECT_EQ(Disconnects(), disconnects + 1);
    EXPECT_EQ(conn.GetFaultRetryCount(), 0);
}

TEST_F(Connection, FaultRetryModeGivesUpAfterTheRecordLimit) {
    reg.set("Vellomarch", "KX_PEGASUS_FAULT_RETRY", "1");
    RecordingSnapInfo log;
    KxCimConnection k;
    FillConnection(k, *sim, &log);  // filled from a record: limit 5, not 15
    ASSERT_EQ(k.ConnectCimom(), 0);
    sim->reset();
    sim->inject(MakeFault(FaultKind::HttpStatus, "GetInstance", -1));
    EXPECT_THROW(k.GetInstance(VolumePath("VOL1")), Pegasus::Exception);
    // Four granted retries follow the first request, and the fifth failure ends the read. The
    // fourth retry is also the one that reconnects, hence a single reconnect.
    EXPECT_EQ(CountRequests(*sim, "GetInstance"), 5u);
    EXPECT_EQ(LinesWith(log, "ConnectCimom: Reconnected").size(), 1u);  // the fourth granted retry
    k.DisconnectCimom();
}

// ---- delete ---------------------------------------------------------------------------------------

TEST_F(Connection, DeleteInstanceAnswersOneOnAnyFailureAndReportsOnlyHttpUnauthorized) {
    EXPECT_EQ(conn.DeleteInstance(kNameSpace, VolumePath("VOL1")), 1);  // no client
    Connect();
    EXPECT_EQ(conn.DeleteInstance(kNameSpace, VolumePath("VOL1")), 0);
    bool gone = false;
    // Looks into the simulator's repository directly, so the check does not rest on another read
    // through the connection.
    sim->withRepository([&](kxsim::Repository& r) { gone = r.find(kNameSpace, VolumePath("VOL1")) == nullptr; });
    EXPECT_TRUE(gone);

    EXPECT_EQ(conn.DeleteInstance(kNameSpace, VolumePath("VOL1")), 1);  // not found
    EXPECT_EQ(LinesWith(host, ": Caught CIMException: CIM_ERR_NOT_FOUND: ").size(), 1u);

    kxsim::Fault cim = MakeFault(FaultKind::CimError, "DeleteInstance", 1);
    // The text holds "401" on purpose: as part of a provider error it must not be reported as an
    // authentication failure.
    cim.description = "LUN 401 busy";
    sim->inject(cim);
    EXPECT_EQ(conn.DeleteInstance(kNameSpace, VolumePath("VOL2")), 1);
    EXPECT_TRUE(host.errors().empty());

    Inject(FaultKind::HttpStatus, "DeleteInstance", 1, 401);
    // VOL2 can be used again because the injected error came in place of the deletion.
    EXPECT_EQ(conn.DeleteInstance(kNameSpace, VolumePath("VOL2")), 1);
    EXPECT_EQ(host.errors(), (std::vector<RecordingSnapInfo::ErrorReport>{{60555, kHttp401}}));
    EXPECT_EQ(LinesWith(host, std::string(": Caught Exception: ") + kHttp401).size(), 1u);
    // The first call had no client and sent nothing. The other four, a success, a not-found, a CIM
    // error and a 401, sent one request each.
    EXPECT_EQ(CountRequests(*sim, "DeleteInstance"), 4u);  // never retried
}

}  // namespace

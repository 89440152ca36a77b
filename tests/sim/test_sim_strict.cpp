// The simulator refuses what a real CIM server refuses: bad credentials, CIM headers that disagree
// with the body, XML that is not a CIM request, and bytes that are not HTTP. It never crashes and
// keeps serving.
#include "SimTestSupport.h"

#include <gtest/gtest.h>

#include <iterator>

using simtest::Sim;

namespace {

// Body that agrees with what headers() builds by default: EnumerateInstanceNames in root/test. The
// tests send it unchanged under altered headers, or change one attribute of it under good headers,
// so that a refusal has one cause.
const std::string kGood = simtest::enumNamesBody("root/test", "TST_Volume");

// An extrinsic call of Ping on one instance. The path in the body has to match the CIMObject
// header, which for this text decodes to root/test:TST_Service.Name="svc". The text >svc< occurs
// once here, and a case below searches for it to rewrite the key.
const std::string kMethodCall =
    "<?xml version=\"1.0\"?><CIM CIMVERSION=\"2.0\" DTDVERSION=\"2.0\"><MESSAGE ID=\"9\" PROTOCOLVERSION=\"1.0\">"
    "<SIMPLEREQ><METHODCALL NAME=\"Ping\"><LOCALINSTANCEPATH><LOCALNAMESPACEPATH><NAMESPACE NAME=\"root\"/>"
    "<NAMESPACE NAME=\"test\"/></LOCALNAMESPACEPATH><INSTANCENAME CLASSNAME=\"TST_Service\"><KEYBINDING NAME=\"Name\">"
    "<KEYVALUE VALUETYPE=\"string\">svc</KEYVALUE></KEYBINDING></INSTANCENAME></LOCALINSTANCEPATH></METHODCALL>"
    "</SIMPLEREQ></MESSAGE></CIM>";

// GoogleTest builds a new fixture for each test, so each one gets its own simulator. The exact
// counts of requests and refused logins checked below depend on that.
class SimStrict : public ::testing::Test {
protected:
    Sim sim;
    // Gives a full set of accepted headers, credentials included, for the default arguments and
    // kGood. The object is passed already percent-encoded, since the text goes into the header as
    // it stands: root%2Ftest means root/test.
    httplib::Headers headers(const std::string& method = "EnumerateInstanceNames",
                             const std::string& object = "root%2Ftest") {
        httplib::Headers h = {{"CIMOperation", "MethodCall"}, {"CIMMethod", method}, {"CIMObject", object}};
        h.emplace(httplib::make_basic_authentication_header(sim.options.user, sim.options.password));
        return h;
    }
};

// Sends three kinds of bad login: no Authorization header, the right user with a wrong password,
// and a scheme other than Basic. The body and CIM headers are good in all three, so only the
// credentials can cause the 401.
TEST_F(SimStrict, MissingOrWrongCredentialsGet401WithChallenge) {
    httplib::Headers none = {{"CIMOperation", "MethodCall"}, {"CIMMethod", "EnumerateInstanceNames"},
                             {"CIMObject", "root%2Ftest"}};
    httplib::Headers wrong = none;
    wrong.emplace(httplib::make_basic_authentication_header(sim.options.user, "not-the-password"));
    httplib::Headers wrongScheme = none;
    wrongScheme.emplace("Authorization", "Bearer abc");
    for (const auto* h : {&none, &wrong, &wrongScheme}) {
        auto res = simtest::rawPost(sim->port(), *h, kGood);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 401);
        EXPECT_EQ(res->get_header_value("WWW-Authenticate"), "Basic realm=\"smis-sim\"");
    }
    // Each of the three posts is counted as unauthorized and none is recorded as a request, so the
    // login check comes before a request is recorded. The count is read before the client below
    // adds its own failed login.
    EXPECT_EQ(sim->unauthorizedCount(), 3u);
    EXPECT_TRUE(sim->requests().empty());

    // The same refusal seen through the client library: the HTTP status has to reach the caller in
    // the text of the exception. FAIL covers the case where the call returns without throwing.
    kxcim::CIMClient c;
    c.connect("127.0.0.1", sim->port(), kxcim::String(sim.options.user), "bad");
    try {
        c.enumerateInstanceNames(kxcim::CIMNamespaceName("root/test"), kxcim::CIMName("TST_Volume"));
        FAIL() << "no error";
    } catch (const kxcim::Exception& e) {
        EXPECT_NE(e.getMessage().str().find("401"), std::string::npos) << e.getMessage();
    }
}

TEST_F(SimStrict, HeadersMustAgreeWithTheBody) {
    // One refused request: what is sent, then the HTTP status and CIMError value expected back.
    // Rows with empty headers are placeholders that are filled in after the table, because they
    // need headers removed or added.
    struct Case {
        const char* what;
        httplib::Headers h;
        std::string body;
        const char* cimError;
        int status;  // 400 for a bad request, 501 for one the server does not support
    } cases[] = {
        {"no CIMOperation", {}, kGood, "unsupported-operation", 400},
        {"CIMOperation not MethodCall", {}, kGood, "unsupported-operation", 400},
        {"CIMMethod differs", headers("EnumerateInstances"), kGood, "header-mismatch", 400},
        {"CIMObject names another namespace", headers("EnumerateInstanceNames", "root%2Fother"), kGood,
         "header-mismatch", 400},
        {"bad escape in CIMObject", headers("EnumerateInstanceNames", "root%2"), kGood, "header-mismatch", 400},
        {"method on another object", headers("Ping", "root%2Ftest%3ATST_Service.Name%3D%22other%22"), kMethodCall,
         "header-mismatch", 400},
        // The blank between the key's two CDATA sections is part of it: "s vc" is not "svc".
        {"method on a key with a blank between CDATA sections", headers("Ping", "root%2Ftest%3ATST_Service.Name%3D%22svc%22"),
         std::string(kMethodCall).replace(kMethodCall.find(">svc<") + 1, 3, "<![CDATA[s]]> <![CDATA[vc]]>"),
         "header-mismatch", 400},
        {"XML not well-formed", headers(), "<CIM><MESSAGE", "request-not-well-formed", 400},
        {"XML but no CIM request", headers(), "<?xml version=\"1.0\"?><CIM CIMVERSION=\"2.0\" DTDVERSION=\"2.0\"/>",
         "request-not-valid", 400},
        {"CIM version 3", headers(), std::string(kGood).replace(kGood.find("CIMVERSION=\"2.0\""), 16, "CIMVERSION=\"3.0\""),
         "unsupported-cim-version", 501},
        {"DTD version 1", headers(), std::string(kGood).replace(kGood.find("DTDVERSION=\"2.0\""), 16, "DTDVERSION=\"1.1\""),
         "unsupported-dtd-version", 501},
        {"multiple requests", headers(),
         "<?xml version=\"1.0\"?><CIM CIMVERSION=\"2.0\" DTDVERSION=\"2.0\"><MESSAGE ID=\"1\" PROTOCOLVERSION=\"1.0\">"
         "<MULTIREQ/></MESSAGE></CIM>",
         "multiple-requests-unsupported", 501},
        {"protocol version 2", headers(),
         std::string(kGood).replace(kGood.find("PROTOCOLVERSION=\"1.0\""), 21, "PROTOCOLVERSION=\"2.0\""),
         "unsupported-protocol-version", 501},
        {"CIMProtocolVersion header 2.0", {}, kGood, "unsupported-protocol-version", 501},
    };
    // The first two cases differ from good headers only in CIMOperation.
    cases[0].h = headers();
    // Headers is a multimap, where emplace adds a second entry and does not replace the first. The
    // old CIMOperation therefore has to be erased before another value is put in, as the second
    // case does.
    cases[0].h.erase("CIMOperation");
    cases[1].h = headers();
    cases[1].h.erase("CIMOperation");
    cases[1].h.emplace("CIMOperation", "MethodResponse");
    // The protocol version case is reached as the last element, so it must stay at the end of the
    // table, just as the two CIMOperation cases must stay at the start. A new case belongs between
    // them.
    cases[std::size(cases) - 1].h = headers();
    cases[std::size(cases) - 1].h.emplace("CIMProtocolVersion", "2.0");
    auto missing = [this](const char* name) {
        httplib::Headers h = headers();
        h.erase(name);
        return h;
    };

    for (const auto& c : cases) {
        auto res = simtest::rawPost(sim->port(), c.h, c.body);
        // The result is empty when no HTTP response came back, and reading its status would then
        // be invalid. ASSERT stops the test here, while the EXPECT checks after it let the
        // remaining cases run.
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, c.status) << c.what;
        EXPECT_EQ(res->get_header_value("CIMError"), c.cimError) << c.what;
    }
    // A header that is absent gets the same answer as one that disagrees with the body: 400 with
    // header-mismatch.
    for (const char* name : {"CIMMethod", "CIMObject"}) {
        auto res = simtest::rawPost(sim->port(), missing(name), kGood);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400) << name;
        EXPECT_EQ(res->get_header_value("CIMError"), "header-mismatch") << name;
    }
    EXPECT_TRUE(sim->requests().empty());  // nothing here was a decodable request

    // The good forms pass: intrinsic, and extrinsic with the object path in CIMObject.
    sim->withRepository([](kxsim::Repository& r) {
        // The handler returns a default result, which is enough for the answer to carry a
        // RETURNVALUE element. It is set only now, since the Ping cases above are refused for
        // their headers before a method would run.
        r.setMethodHandler("TST_Service", "Ping", [](kxsim::Repository&, const kxsim::MethodCall&) {
            return kxsim::MethodResult();
        });
    });
    auto ok = simtest::rawPost(sim->port(), headers(), kGood);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(ok->get_header_value("CIMOperation"), "MethodResponse");
    EXPECT_NE(ok->body.find("DeviceID"), std::string::npos);
    auto okMethod =
        simtest::rawPost(sim->port(), headers("Ping", "root%2Ftest%3ATST_Service.Name%3D%22svc%22"), kMethodCall);
    ASSERT_TRUE(okMethod);
    EXPECT_EQ(okMethod->status, 200);
    EXPECT_NE(okMethod->body.find("RETURNVALUE"), std::string::npos);
}

// A request without the parameter that names its object is answered CIM_ERR_INVALID_PARAMETER.
TEST_F(SimStrict, MissingObjectParameterIsInvalidParameter) {
    // The operation name goes between head and tail, and the same name goes into CIMMethod so that
    // the header check passes. LocalOnly is the only parameter sent, so the one that names the
    // class or instance is absent.
    const std::string intrinsicHead =
        "<?xml version=\"1.0\"?><CIM CIMVERSION=\"2.0\" DTDVERSION=\"2.0\"><MESSAGE ID=\"3\" PROTOCOLVERSION=\"1.0\">"
        "<SIMPLEREQ><IMETHODCALL NAME=\"";
    const std::string intrinsicTail =
        "\"><LOCALNAMESPACEPATH><NAMESPACE NAME=\"root\"/><NAMESPACE NAME=\"test\"/></LOCALNAMESPACEPATH>"
        "<IPARAMVALUE NAME=\"LocalOnly\"><VALUE>FALSE</VALUE></IPARAMVALUE></IMETHODCALL></SIMPLEREQ></MESSAGE></CIM>";
    for (const char* op : {"GetInstance", "EnumerateInstances", "EnumerateInstanceNames", "AssociatorNames",
                           "References", "ModifyInstance", "DeleteInstance"}) {
        auto res = simtest::rawPost(sim->port(), headers(op), intrinsicHead + op + intrinsicTail);
        ASSERT_TRUE(res) << op;
        // A CIM error is not an HTTP error: the exchange succeeds with 200 and the failure is
        // carried by the ERROR element in the body.
        EXPECT_EQ(res->status, 200) << op;
        EXPECT_NE(res->body.find("<ERROR CODE=\"4\""), std::string::npos) << op << ": " << res->body;
    }
}

TEST_F(SimStrict, NotHttpOrNotPostNeverCrashes) {
    // The literals become strings up to their first zero byte, so an entry with an embedded zero
    // would need an explicit length. The Content-Length of twenty nines exceeds what 64 bits can
    // hold, while 999999999 fits but announces far more than is sent.
    const std::string garbage[] = {
        "\x16\x03\x01\x02\x01\xfc\x03\x03 not a request\r\n\r\n",
        "POST\r\n\r\n",
        "POST /cimom HTTP/1.1\r\nbroken header line\r\n\r\n",
        "POST /cimom HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n",
        "POST /cimom HTTP/1.1\r\nContent-Length: 999999999\r\n\r\n",
        "POST /cimom HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
        std::string(70000, 'A'),
    };
    for (const auto& g : garbage) {
        std::string answer = simtest::rawExchange(sim->port(), g);
        // With start position 0, rfind can match only at the beginning, so this is a prefix test
        // that accepts any 4xx status. An empty answer, as from a dropped connection, fails it.
        EXPECT_EQ(answer.rfind("HTTP/1.1 4", 0), 0u) << g.substr(0, 40) << " -> " << answer.substr(0, 40);
    }
    // An ordinary client right after the garbage shows that the server still answers. GET is
    // refused by method with 405.
    httplib::Client cli("127.0.0.1", sim->port());
    auto get = cli.Get("/cimom");
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 405);

    // A request body cut short by the client is simply dropped.
    simtest::rawExchange(sim->port(), "POST /cimom HTTP/1.1\r\nContent-Length: 100\r\n\r\n<CIM");

    // Chunked bodies are accepted.
    std::string chunked = "POST /cimom HTTP/1.1\r\nHost: x\r\nContent-Type: application/xml\r\nCIMOperation: MethodCall\r\n"
                          "CIMMethod: EnumerateInstanceNames\r\nCIMObject: root%2Ftest\r\n"
                          "Authorization: " + headers().find("Authorization")->second + "\r\n"
                          "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    // The body is split in two chunks, and the second size is taken as the remainder so that an
    // odd length loses no byte: 401 bytes give 200 and 201, sent as c8 and c9.
    const std::size_t half = kGood.size() / 2;
    auto hex = [](std::size_t n) {
        char b[32];
        std::snprintf(b, sizeof b, "%zx", n);
        return std::string(b);
    };
    // Chunk sizes are hexadecimal. The second one carries an extension after the semicolon, which
    // the server has to skip, and the chunk of size 0 ends the body.
    chunked += hex(half) + "\r\n" + kGood.substr(0, half) + "\r\n" + hex(kGood.size() - half) + ";ext=1\r\n" +
               kGood.substr(half) + "\r\n0\r\n\r\n";
    std::string answer = simtest::rawExchange(sim->port(), chunked);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer.substr(0, 60);
    // Only the chunked request is recorded; the garbage, the GET and the body cut short leave no
    // entry.
    EXPECT_EQ(sim->requests().size(), 1u);
}

TEST_F(SimStrict, KeepAliveCarriesManyRequestsOnOneConnection) {
    httplib::Client cli("127.0.0.1", sim->port());
    // Without this the client opens a new connection for each request, and the comparison of
    // connection ids below would fail.
    cli.set_keep_alive(true);
    cli.set_tcp_nodelay(true);
    for (int i = 0; i < 5; ++i) {
        auto res = cli.Post("/cimom", headers(), kGood, "application/xml; charset=\"utf-8\"");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
    }
    auto rec = sim->requests();
    // The size is asserted first because the loop reads rec[0]. Equal ids on all five records show
    // that one connection carried them.
    ASSERT_EQ(rec.size(), 5u);
    for (const auto& r : rec) EXPECT_EQ(r.connectionId, rec[0].connectionId);
}

}  // namespace

// CIMClient against a scripted loopback server: the requests on the wire, the decoding of answers,
// and every failure the transport must turn into the right exception.
#include "cim/CIMClient.h"
#include "cim_client/LoopbackServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

using namespace kxcim;
using kxtest::LoopbackServer;
using kxtest::RawReply;
using kxtest::RawRequest;

namespace {

// The ID attribute of the request's MESSAGE element.
std::string messageId(const std::string& body) {
    std::size_t b = body.find("MESSAGE ID=\"");
    if (b == std::string::npos) return "";
    b += 12;
    return body.substr(b, body.find('"', b) - b);
}

const char* kEnvelopeStart = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<CIM CIMVERSION=\"2.0\" DTDVERSION=\"2.0\">";

// An intrinsic response with the given IRETURNVALUE content, echoing the request's message id.
std::string iresponse(const RawRequest& r, const std::string& name, const std::string& content) {
    return std::string("<?xml version=\"1.0\"?><CIM CIMVERSION=\"2.0\" DTDVERSION=\"2.0\"><MESSAGE ID=\"") + messageId(r.body) +
           "\" PROTOCOLVERSION=\"1.0\"><SIMPLERSP><IMETHODRESPONSE NAME=\"" + name + "\">" + content +
           "</IMETHODRESPONSE></SIMPLERSP></MESSAGE></CIM>";
}

std::string mresponse(const RawRequest& r, const std::string& name, const std::string& content) {
    return std::string("<CIM CIMVERSION=\"2.0\" DTDVERSION=\"2.0\"><MESSAGE ID=\"") + messageId(r.body) +
           "\" PROTOCOLVERSION=\"1.0\"><SIMPLERSP><METHODRESPONSE NAME=\"" + name + "\">" + content +
           "</METHODRESPONSE></SIMPLERSP></MESSAGE></CIM>";
}

RawReply respond(const std::string& bytes) {
    RawReply r;
    r.bytes = bytes;
    return r;
}

// What is between <SIMPLEREQ> and </SIMPLEREQ>.
std::string call(const std::string& body) {
    std::size_t b = body.find("<SIMPLEREQ>"), e = body.find("</SIMPLEREQ>");
    if (b == std::string::npos || e == std::string::npos) return "<no SIMPLEREQ>";
    return body.substr(b + 11, e - b - 11);
}

const char* kNs = "<LOCALNAMESPACEPATH><NAMESPACE NAME=\"root\"/><NAMESPACE NAME=\"cimv2\"/></LOCALNAMESPACEPATH>";

// The server's handler, replaced by the test thread while server threads use it.
struct LockedHandler {
    using Fn = std::function<RawReply(const RawRequest&)>;
    std::mutex mu;
    Fn fn = [](const RawRequest& r) { return respond(kxtest::cimOk(iresponse(r, "x", ""))); };

    LockedHandler& operator=(Fn f) {
        std::lock_guard<std::mutex> g(mu);
        fn = std::move(f);
        return *this;
    }
    RawReply operator()(const RawRequest& r) {
        Fn f;
        {
            std::lock_guard<std::mutex> g(mu);
            f = fn;
        }
        return f(r);
    }
};

struct ClientFixture : ::testing::Test {
    LockedHandler handler;
    LoopbackServer server{[this](const RawRequest& r) { return handler(r); }};
    CIMClient client;

    void SetUp() override { client.connect("127.0.0.1", Uint32(server.port()), "user", "pa$$word"); }

    std::string lastBody() {
        auto reqs = server.requests();
        return reqs.empty() ? std::string() : reqs.back().body;
    }
};

template <class E, class F>
std::string messageOf(F f) {
    try {
        f();
    } catch (const E& e) {
        return e.getMessage().str();
    } catch (const Exception& e) {
        return "wrong exception type: " + e.getMessage().str();
    }
    return "no exception";
}

}  // namespace

// Every operation's request: body, CIMMethod and CIMObject headers, and the common HTTP headers.
TEST_F(ClientFixture, RequestsOnTheWire) {
    CIMNamespaceName ns("root/cimv2");
    CIMObjectPath vol("CIM_StorageVolume.DeviceID=\"a\\\"b&<\",SystemName=\"S1\"");
    const std::string volName =
        "<INSTANCENAME CLASSNAME=\"CIM_StorageVolume\"><KEYBINDING NAME=\"DeviceID\"><KEYVALUE VALUETYPE=\"string\">"
        "a&quot;b&amp;&lt;</KEYVALUE></KEYBINDING><KEYBINDING NAME=\"SystemName\"><KEYVALUE VALUETYPE=\"string\">S1"
        "</KEYVALUE></KEYBINDING></INSTANCENAME>";
    Array<CIMName> props;
    props.append(CIMName("Name"));
    props.append(CIMName("Size"));
    CIMInstance inst(CIMName("CIM_Foo"));
    inst.addProperty(CIMProperty(CIMName("Name"), CIMValue(String("n1"))));
    inst.addProperty(CIMProperty(CIMName("Secret"), CIMValue(CIMTYPE_STRING, false)));
    inst.setPath(CIMObjectPath("CIM_Foo.Name=\"n1\""));
    const std::string fooInst =
        "<INSTANCE CLASSNAME=\"CIM_Foo\"><PROPERTY NAME=\"Name\" TYPE=\"string\"><VALUE>n1</VALUE></PROPERTY>"
        "<PROPERTY NAME=\"Secret\" TYPE=\"string\"></PROPERTY></INSTANCE>";
    auto b = [](const char* name, bool v) {
        return std::string("<IPARAMVALUE NAME=\"") + name + "\"><VALUE>" + (v ? "TRUE" : "FALSE") + "</VALUE></IPARAMVALUE>";
    };

    struct Case {
        const char* method;
        std::function<void()> run;
        std::string expected;  // inside IMETHODCALL after the namespace
    };
    const Case cases[] = {
        {"GetInstance", [&] { client.getInstance(ns, vol); },
         "<IPARAMVALUE NAME=\"InstanceName\">" + volName + "</IPARAMVALUE>" + b("LocalOnly", true) +
             b("IncludeQualifiers", false) + b("IncludeClassOrigin", false)},
        {"GetInstance", [&] { client.getInstance(ns, vol, false, false, false, CIMPropertyList(props)); },
         "<IPARAMVALUE NAME=\"InstanceName\">" + volName + "</IPARAMVALUE>" + b("LocalOnly", false) +
             b("IncludeQualifiers", false) + b("IncludeClassOrigin", false) +
             "<IPARAMVALUE NAME=\"PropertyList\"><VALUE.ARRAY><VALUE>Name</VALUE><VALUE>Size</VALUE></VALUE.ARRAY>"
             "</IPARAMVALUE>"},
        {"EnumerateInstances",
         [&] { client.enumerateInstances(ns, CIMName("CIM_StorageVolume"), true, false, false, false, CIMPropertyList(Array<CIMName>())); },
         "<IPARAMVALUE NAME=\"ClassName\"><CLASSNAME NAME=\"CIM_StorageVolume\"/></IPARAMVALUE>" + b("LocalOnly", false) +
             b("DeepInheritance", true) + b("IncludeQualifiers", false) + b("IncludeClassOrigin", false) +
             "<IPARAMVALUE NAME=\"PropertyList\"><VALUE.ARRAY></VALUE.ARRAY></IPARAMVALUE>"},
        {"EnumerateInstanceNames", [&] { client.enumerateInstanceNames(ns, CIMName("CIM_StorageVolume")); },
         "<IPARAMVALUE NAME=\"ClassName\"><CLASSNAME NAME=\"CIM_StorageVolume\"/></IPARAMVALUE>"},
        {"AssociatorNames",
         [&] { client.associatorNames(ns, vol, CIMName("CIM_Assoc"), CIMName("CIM_Result"), "Dependent", "Antecedent"); },
         "<IPARAMVALUE NAME=\"ObjectName\">" + volName + "</IPARAMVALUE>" +
             "<IPARAMVALUE NAME=\"AssocClass\"><CLASSNAME NAME=\"CIM_Assoc\"/></IPARAMVALUE>"
             "<IPARAMVALUE NAME=\"ResultClass\"><CLASSNAME NAME=\"CIM_Result\"/></IPARAMVALUE>"
             "<IPARAMVALUE NAME=\"Role\"><VALUE>Dependent</VALUE></IPARAMVALUE>"
             "<IPARAMVALUE NAME=\"ResultRole\"><VALUE>Antecedent</VALUE></IPARAMVALUE>"},
        // A keyless object name is a CLASSNAME; empty filters are left out.
        {"AssociatorNames", [&] { client.associatorNames(ns, CIMObjectPath("CIM_Foo")); },
         "<IPARAMVALUE NAME=\"ObjectName\"><CLASSNAME NAME=\"CIM_Foo\"/></IPARAMVALUE>"},
        {"Associators", [&] { client.associators(ns, vol, CIMName(), CIMName("CIM_Result")); },
         "<IPARAMVALUE NAME=\"ObjectName\">" + volName + "</IPARAMVALUE>" +
             "<IPARAMVALUE NAME=\"ResultClass\"><CLASSNAME NAME=\"CIM_Result\"/></IPARAMVALUE>" +
             b("IncludeQualifiers", false) + b("IncludeClassOrigin", false)},
        {"ReferenceNames", [&] { client.referenceNames(ns, vol, CIMName("CIM_Dep"), "Antecedent"); },
         "<IPARAMVALUE NAME=\"ObjectName\">" + volName + "</IPARAMVALUE>" +
             "<IPARAMVALUE NAME=\"ResultClass\"><CLASSNAME NAME=\"CIM_Dep\"/></IPARAMVALUE>"
             "<IPARAMVALUE NAME=\"Role\"><VALUE>Antecedent</VALUE></IPARAMVALUE>"},
        {"References", [&] { client.references(ns, vol, CIMName(), String(), true, true, CIMPropertyList(props)); },
         "<IPARAMVALUE NAME=\"ObjectName\">" + volName + "</IPARAMVALUE>" + b("IncludeQualifiers", true) +
             b("IncludeClassOrigin", true) +
             "<IPARAMVALUE NAME=\"PropertyList\"><VALUE.ARRAY><VALUE>Name</VALUE><VALUE>Size</VALUE></VALUE.ARRAY>"
             "</IPARAMVALUE>"},
        {"ModifyInstance", [&] { client.modifyInstance(ns, inst, false, CIMPropertyList(props)); },
         "<IPARAMVALUE NAME=\"ModifiedInstance\"><VALUE.NAMEDINSTANCE><INSTANCENAME CLASSNAME=\"CIM_Foo\"><KEYBINDING "
         "NAME=\"Name\"><KEYVALUE VALUETYPE=\"string\">n1</KEYVALUE></KEYBINDING></INSTANCENAME>" +
             fooInst + "</VALUE.NAMEDINSTANCE></IPARAMVALUE>" + b("IncludeQualifiers", false) +
             "<IPARAMVALUE NAME=\"PropertyList\"><VALUE.ARRAY><VALUE>Name</VALUE><VALUE>Size</VALUE></VALUE.ARRAY>"
             "</IPARAMVALUE>"},
        {"DeleteInstance", [&] { client.deleteInstance(ns, vol); },
         "<IPARAMVALUE NAME=\"InstanceName\">" + volName + "</IPARAMVALUE>"},
        {"CreateInstance", [&] { EXPECT_EQ(client.createInstance(ns, inst).toString(), "CIM_Foo.Name=\"n1\""); },
         "<IPARAMVALUE NAME=\"NewInstance\">" + fooInst + "</IPARAMVALUE>"},
    };
    for (const Case& c : cases) {
        handler = [&](const RawRequest& r) {
            std::string m = c.method, ret;
            if (m == "GetInstance") ret = "<IRETURNVALUE><INSTANCE CLASSNAME=\"CIM_StorageVolume\"/></IRETURNVALUE>";
            if (m == "CreateInstance")
                ret = "<IRETURNVALUE><INSTANCENAME CLASSNAME=\"CIM_Foo\"><KEYBINDING NAME=\"Name\"><KEYVALUE>n1</KEYVALUE>"
                      "</KEYBINDING></INSTANCENAME></IRETURNVALUE>";
            return respond(kxtest::cimOk(iresponse(r, m, ret)));
        };
        c.run();
        RawRequest r = server.requests().back();
        SCOPED_TRACE(c.method);
        EXPECT_EQ(r.requestLine, "POST /cimom HTTP/1.1");
        EXPECT_EQ(r.header("CIMOperation"), "MethodCall");
        EXPECT_EQ(r.header("CIMMethod"), c.method);
        EXPECT_EQ(r.header("CIMObject"), "root%2Fcimv2");
        EXPECT_EQ(r.header("Content-Type"), "application/xml; charset=utf-8");
        // Basic credentials from the first request on.
        EXPECT_EQ(r.header("Authorization"), "Basic dXNlcjpwYSQkd29yZA==");
        EXPECT_EQ(r.body.rfind(kEnvelopeStart, 0), 0u);
        EXPECT_EQ(call(r.body), std::string("<IMETHODCALL NAME=\"") + c.method + "\">" + kNs + c.expected + "</IMETHODCALL>");
    }
    // One connection carried all of them.
    EXPECT_EQ(server.connections(), 1);
}

TEST_F(ClientFixture, InvokeMethodEncodesTypedParametersAndDecodesTypedResults) {
    CIMObjectPath svc("//remote:5989/root/cimv2:CIM_ReplicationService.Name=\"rs\"");
    CIMObjectPath vol("CIM_StorageVolume.DeviceID=\"v1\"");
    Array<CIMParamValue> in;
    in.append(CIMParamValue("ElementName", CIMValue(String("snap<1>"))));
    in.append(CIMParamValue("SyncType", CIMValue(Uint16(7))));
    in.append(CIMParamValue("SourceElement", CIMValue(vol)));
    in.append(CIMParamValue("Members", CIMValue(Array<CIMObjectPath>(1, vol))));
    in.append(CIMParamValue("Goal", CIMValue(CIMTYPE_REFERENCE, false)));
    in.append(CIMParamValue("Sizes", CIMValue(Array<Uint64>())));
    in.append(CIMParamValue("Untyped", CIMValue(String("x")), false));

    handler = [&](const RawRequest& r) {
        return respond(kxtest::cimOk(mresponse(
            r, "CreateReplica",
            "<RETURNVALUE PARAMTYPE=\"uint32\"><VALUE>4096</VALUE></RETURNVALUE>"
            "<PARAMVALUE NAME=\"Job\" PARAMTYPE=\"reference\"><VALUE.REFERENCE><INSTANCEPATH><NAMESPACEPATH><HOST>h1</HOST>"
            "<LOCALNAMESPACEPATH><NAMESPACE NAME=\"root\"/><NAMESPACE NAME=\"x\"/></LOCALNAMESPACEPATH></NAMESPACEPATH>"
            "<INSTANCENAME CLASSNAME=\"CIM_ConcreteJob\"><KEYBINDING NAME=\"InstanceID\"><KEYVALUE>J1</KEYVALUE>"
            "</KEYBINDING></INSTANCENAME></INSTANCEPATH></VALUE.REFERENCE></PARAMVALUE>"
            "<PARAMVALUE NAME=\"Target\"><VALUE.REFERENCE><INSTANCENAME CLASSNAME=\"CIM_StorageVolume\"><KEYBINDING "
            "NAME=\"DeviceID\"><KEYVALUE VALUETYPE=\"string\">t1</KEYVALUE></KEYBINDING></INSTANCENAME></VALUE.REFERENCE>"
            "</PARAMVALUE><PARAMVALUE NAME=\"Nothing\" PARAMTYPE=\"string\"/>")));
    };
    Array<CIMParamValue> out;
    out.append(CIMParamValue("stale", CIMValue(true)));
    CIMValue ret = client.invokeMethod(CIMNamespaceName("root/cimv2"), svc, CIMName("CreateReplica"), in, out);

    RawRequest r = server.requests().back();
    EXPECT_EQ(r.header("CIMMethod"), "CreateReplica");
    EXPECT_EQ(r.header("CIMObject"), "root%2Fcimv2%3ACIM_ReplicationService.Name%3D%22rs%22");
    const std::string volRef =
        "<VALUE.REFERENCE><INSTANCENAME CLASSNAME=\"CIM_StorageVolume\"><KEYBINDING NAME=\"DeviceID\"><KEYVALUE "
        "VALUETYPE=\"string\">v1</KEYVALUE></KEYBINDING></INSTANCENAME></VALUE.REFERENCE>";
    EXPECT_EQ(call(r.body),
              std::string("<METHODCALL NAME=\"CreateReplica\"><LOCALINSTANCEPATH>") + kNs +
                  "<INSTANCENAME CLASSNAME=\"CIM_ReplicationService\"><KEYBINDING NAME=\"Name\"><KEYVALUE "
                  "VALUETYPE=\"string\">rs</KEYVALUE></KEYBINDING></INSTANCENAME></LOCALINSTANCEPATH>"
                  "<PARAMVALUE NAME=\"ElementName\" PARAMTYPE=\"string\"><VALUE>snap&lt;1&gt;</VALUE></PARAMVALUE>"
                  "<PARAMVALUE NAME=\"SyncType\" PARAMTYPE=\"uint16\"><VALUE>7</VALUE></PARAMVALUE>"
                  "<PARAMVALUE NAME=\"SourceElement\" PARAMTYPE=\"reference\">" +
                  volRef + "</PARAMVALUE><PARAMVALUE NAME=\"Members\" PARAMTYPE=\"reference\"><VALUE.REFARRAY>" + volRef +
                  "</VALUE.REFARRAY></PARAMVALUE><PARAMVALUE NAME=\"Goal\" PARAMTYPE=\"reference\"/>"
                  "<PARAMVALUE NAME=\"Sizes\" PARAMTYPE=\"uint64\"><VALUE.ARRAY></VALUE.ARRAY></PARAMVALUE>"
                  "<PARAMVALUE NAME=\"Untyped\"><VALUE>x</VALUE></PARAMVALUE></METHODCALL>");

    EXPECT_EQ(ret.getType(), CIMTYPE_UINT32);
    Uint32 rc = 0;
    ret.get(rc);
    EXPECT_EQ(rc, 4096u);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].getParameterName(), "Job");
    CIMObjectPath job;
    out[0].getValue().get(job);
    EXPECT_EQ(job.toString(), "//h1/root/x:CIM_ConcreteJob.InstanceID=\"J1\"");
    EXPECT_EQ(out[1].getParameterName(), "Target");
    EXPECT_EQ(out[1].getValue().getType(), CIMTYPE_REFERENCE);
    EXPECT_TRUE(out[1].isTyped());
    EXPECT_TRUE(out[2].getValue().isNull());
    EXPECT_EQ(out[2].getValue().getType(), CIMTYPE_STRING);

    // A keyless target is a LOCALCLASSPATH.
    handler = [&](const RawRequest& rq) { return respond(kxtest::cimOk(mresponse(rq, "M", ""))); };
    ret = client.invokeMethod(CIMNamespaceName("root/cimv2"), CIMObjectPath("CIM_Svc"), CIMName("M"), Array<CIMParamValue>(), out);
    EXPECT_TRUE(ret.isNull());
    EXPECT_EQ(out.size(), 0u);
    EXPECT_EQ(call(lastBody()), std::string("<METHODCALL NAME=\"M\"><LOCALCLASSPATH>") + kNs +
                                    "<CLASSNAME NAME=\"CIM_Svc\"/></LOCALCLASSPATH></METHODCALL>");
    EXPECT_EQ(server.requests().back().header("CIMObject"), "root%2Fcimv2%3ACIM_Svc");
}

// Host and namespace of returned paths: stripped or kept per operation.
TEST_F(ClientFixture, ReturnedPathsKeepOrDropHostAndNamespace) {
    const std::string hostPath =
        "<INSTANCEPATH><NAMESPACEPATH><HOST>array1:5989</HOST><LOCALNAMESPACEPATH><NAMESPACE NAME=\"root\"/>"
        "<NAMESPACE NAME=\"lsi\"/></LOCALNAMESPACEPATH></NAMESPACEPATH><INSTANCENAME CLASSNAME=\"LSI_Vol\"><KEYBINDING "
        "NAME=\"ID\"><KEYVALUE VALUETYPE=\"numeric\">7</KEYVALUE></KEYBINDING></INSTANCENAME></INSTANCEPATH>";
    const std::string inst = "<INSTANCE CLASSNAME=\"LSI_Vol\"><PROPERTY NAME=\"ID\" TYPE=\"uint32\"><VALUE>7</VALUE></PROPERTY></INSTANCE>";
    handler = [&](const RawRequest& r) {
        std::string m = r.header("CIMMethod"), c;
        if (m == "GetInstance") c = inst;
        else if (m == "EnumerateInstances")
            c = "<VALUE.NAMEDINSTANCE><INSTANCENAME CLASSNAME=\"LSI_Vol\"><KEYBINDING NAME=\"ID\"><KEYVALUE "
                "VALUETYPE=\"numeric\">7</KEYVALUE></KEYBINDING></INSTANCENAME>" + inst + "</VALUE.NAMEDINSTANCE>";
        else if (m == "AssociatorNames" || m == "ReferenceNames") c = "<OBJECTPATH>" + hostPath + "</OBJECTPATH>";
        else c = "<VALUE.OBJECTWITHPATH>" + hostPath + inst + "</VALUE.OBJECTWITHPATH>";
        return respond(kxtest::cimOk(iresponse(r, m, "<IRETURNVALUE>" + c + "</IRETURNVALUE>")));
    };
    CIMNamespaceName ns("root/lsi");
    CIMObjectPath p("LSI_Vol.ID=7");
    EXPECT_EQ(client.getInstance(ns, p).getPath().toString(), "LSI_Vol");
    EXPECT_EQ(client.enumerateInstances(ns, CIMName("LSI_Vol"))[0].getPath().toString(), "LSI_Vol.ID=7");
    const std::string full = "//array1:5989/root/lsi:LSI_Vol.ID=7";
    EXPECT_EQ(client.associatorNames(ns, p)[0].toString(), full);
    EXPECT_EQ(client.referenceNames(ns, p)[0].toString(), full);
    EXPECT_EQ(client.associators(ns, p)[0].getPath().toString(), full);
    Array<CIMObject> refs = client.references(ns, p);
    EXPECT_EQ(refs[0].getPath().toString(), full);
    Uint32 id = 0;
    refs[0].getProperty(refs[0].findProperty(CIMName("ID"))).getValue().get(id);
    EXPECT_EQ(id, 7u);
}

TEST_F(ClientFixture, ProviderErrorBecomesCIMExceptionWithVerbatimDescription) {
    handler = [](const RawRequest& r) {
        return respond(kxtest::cimOk(iresponse(
            r, "GetInstance", "<ERROR CODE=\"6\" DESCRIPTION=\"CIM_ERR_NOT_FOUND: &quot;401&quot; &lt;x&gt;\"/>")));
    };
    try {
        client.getInstance(CIMNamespaceName("root"), CIMObjectPath("A.K=1"));
        FAIL() << "no exception";
    } catch (const CIMException& e) {
        EXPECT_EQ(e.getCode(), CIM_ERR_NOT_FOUND);
        EXPECT_EQ(e.getMessage(), "CIM_ERR_NOT_FOUND: \"401\" <x>");
    }
    handler = [](const RawRequest& r) { return respond(kxtest::cimOk(iresponse(r, "DeleteInstance", "<ERROR CODE=\"1\"/>"))); };
    try {
        client.deleteInstance(CIMNamespaceName("root"), CIMObjectPath("A.K=1"));
        FAIL() << "no exception";
    } catch (const CIMException& e) {
        EXPECT_EQ(e.getCode(), CIM_ERR_FAILED);
        EXPECT_EQ(e.getMessage(), "");
    }
}

// HTTP-level failures: the exception class and its exact message.
TEST_F(ClientFixture, HttpFailuresMapToTheirExceptions) {
    struct Case {
        const char* what;
        std::function<RawReply(const RawRequest&)> reply;
        std::string message;
    };
    auto ok = [](const RawRequest& r) { return iresponse(r, "EnumerateInstanceNames", "<IRETURNVALUE/>"); };
    const Case cases[] = {
        {"401", [](const RawRequest&) {
             return respond(kxtest::httpResponse(401, "Unauthorized", {{"WWW-Authenticate", "Basic realm=\"cimom\""}}, ""));
         }, "HTTP Error (401 Unauthorized)."},
        {"500 with CIMError and detail", [](const RawRequest&) {
             return respond(kxtest::httpResponse(500, "Internal Server Error",
                                                 {{"CIMError", "request-not-valid"}, {"PGErrorDetail", "bad%20thing%3A%20x"}}, ""));
         }, "HTTP Error (500 Internal Server Error): CIMError = \"request-not-valid\" Detail = \"bad thing: x\"."},
        {"400 header-mismatch", [](const RawRequest&) {
             return respond(kxtest::httpResponse(400, "Bad Request", {{"CIMError", "header-mismatch"}}, ""));
         }, "HTTP Error (400 Bad Request): CIMError = \"header-mismatch\"."},
        {"no reason phrase", [](const RawRequest&) { return respond(kxtest::httpResponse(503, "", {}, "")); },
         "HTTP Error (503)."},
        {"wrong content type", [ok](const RawRequest& r) {
             return respond(kxtest::httpResponse(200, "OK", {{"Content-Type", "text/html"}, {"CIMOperation", "MethodResponse"}}, ok(r)));
         }, "Bad Content-Type HTTP header; text/html"},
        {"missing CIMOperation", [ok](const RawRequest& r) {
             return respond(kxtest::httpResponse(200, "OK", {{"Content-Type", "application/xml"}}, ok(r)));
         }, "Missing CIMOperation HTTP header"},
        {"not HTTP", [](const RawRequest&) { return respond("SSH-2.0-OpenSSH\r\n\r\n"); }, "Malformed HTTP response message."},
        {"drop mid-response", [ok](const RawRequest& r) {
             RawReply x = respond(kxtest::cimOk(ok(r)));
             x.action = RawReply::PartialThenClose;
             return x;
         }, "Connection closed by CIM Server."},
        {"close without answer on a fresh connection", [](const RawRequest&) {
             RawReply x;
             x.action = RawReply::CloseBeforeResponse;
             return x;
         }, "Connection closed by CIM Server."},
        {"truncated XML", [](const RawRequest&) { return respond(kxtest::cimOk("<CIM><MESSAGE ID=\"1\"")); }, "xml"},
        {"no CIM element", [](const RawRequest&) { return respond(kxtest::cimOk("<?xml version=\"1.0\"?><OTHER/>")); },
         "Expected CIM element"},
        {"mismatched id", [ok](const RawRequest& r) {
             std::string body = ok(r);
             body.replace(body.find("MESSAGE ID=\"") + 12, 0, "9");
             return respond(kxtest::cimOk(body));
         }, "Mismatched response message ID:  Got \"9"},
        {"protocol 2.0", [ok](const RawRequest& r) {
             std::string body = ok(r);
             body.replace(body.find("PROTOCOLVERSION=\"1.0\""), 21, "PROTOCOLVERSION=\"2.0\"");
             return respond(kxtest::cimOk(body));
         }, "Received unsupported protocol version \"2.0\", expected \"1.[0-9]+\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        handler = c.reply;
        std::string msg;
        Uint32 httpCode = 0;
        try {
            client.enumerateInstanceNames(CIMNamespaceName("root"), CIMName("A"));
            msg = "no exception";
        } catch (const CIMClientHTTPErrorException& e) {
            msg = e.getMessage().str();
            httpCode = e.getCode();
        } catch (const CIMClientXmlException& e) {
            msg = "xml";
            if (std::string(c.message) != "xml") msg = e.getMessage().str();
        } catch (const CIMException& e) {
            msg = "unexpected CIMException " + e.getMessage().str();
        } catch (const Exception& e) {
            msg = e.getMessage().str();
        }
        EXPECT_EQ(msg.substr(0, c.message.size()), c.message) << msg;
        if (msg.rfind("HTTP Error (", 0) == 0) {
            EXPECT_EQ(httpCode, Uint32(std::stoi(msg.substr(12, 3))));
        }
        EXPECT_EQ(msg.find("pa$$word"), std::string::npos);
        EXPECT_EQ(msg.find("dXNlcjpwYSQkd29yZA"), std::string::npos);
    }
    // The client still works after all of that (re-opening the connections that were dropped).
    handler = [ok](const RawRequest& r) { return respond(kxtest::cimOk(ok(r))); };
    EXPECT_EQ(client.enumerateInstanceNames(CIMNamespaceName("root"), CIMName("A")).size(), 0u);
}

TEST_F(ClientFixture, ChunkedResponseIsReassembled) {
    std::string names;
    for (int i = 0; i < 300; ++i)
        names += "<INSTANCENAME CLASSNAME=\"A\"><KEYBINDING NAME=\"K\"><KEYVALUE VALUETYPE=\"numeric\">" + std::to_string(i) +
                 "</KEYVALUE></KEYBINDING></INSTANCENAME>";
    handler = [&](const RawRequest& r) {
        return respond(kxtest::cimOkChunked(iresponse(r, "EnumerateInstanceNames", "<IRETURNVALUE>" + names + "</IRETURNVALUE>"), 777));
    };
    Array<CIMObjectPath> got = client.enumerateInstanceNames(CIMNamespaceName("root"), CIMName("A"));
    ASSERT_EQ(got.size(), 300u);
    EXPECT_EQ(got[299].toString(), "A.K=299");
    // Keep-alive survives a chunked answer.
    client.enumerateInstanceNames(CIMNamespaceName("root"), CIMName("A"));
    EXPECT_EQ(server.connections(), 1);

    // However many chunks there are: one-byte chunks of a 200 kB answer bring over 1 MB of framing.
    handler = [&](const RawRequest& r) {
        return respond(kxtest::cimOkChunked(
            iresponse(r, "EnumerateInstanceNames", "<IRETURNVALUE>" + names + std::string(200000, ' ') + "</IRETURNVALUE>"), 1));
    };
    EXPECT_EQ(client.enumerateInstanceNames(CIMNamespaceName("root"), CIMName("A")).size(), 300u);
}

TEST_F(ClientFixture, TimeoutDropsTheConnectionAndTheNextOperationReconnects) {
    client.setTimeout(80);
    handler = [](const RawRequest& r) {
        RawReply x = respond(kxtest::cimOk(iresponse(r, "EnumerateInstanceNames", "<IRETURNVALUE/>")));
        x.stallMs = 300;
        return x;
    };
    EXPECT_EQ(messageOf<ConnectionTimeoutException>([&] {
                  client.enumerateInstanceNames(CIMNamespaceName("root"), CIMName("A"));
              }),
              "connection timed out");
    handler = [](const RawRequest& r) { return respond(kxtest::cimOk(iresponse(r, "EnumerateInstanceNames", "<IRETURNVALUE/>"))); };
    EXPECT_EQ(client.enumerateInstanceNames(CIMNamespaceName("root"), CIMName("A")).size(), 0u);
    EXPECT_EQ(server.connections(), 2);

    // The time-out dropped the connection: an explicit connect afterwards is no second connect.
    handler = [](const RawRequest& r) {
        RawReply x = respond(kxtest::cimOk(iresponse(r, "EnumerateInstanceNames", "<IRETURNVALUE/>")));
        x.stallMs = 300;
        return x;
    };
    EXPECT_THROW(client.enumerateInstanceNames(CIMNamespaceName("root"), CIMName("A")), ConnectionTimeoutException);
    client.connect("127.0.0.1", Uint32(server.port()), "user", "pa$$word");
    handler = [](const RawRequest& r) { return respond(kxtest::cimOk(iresponse(r, "EnumerateInstanceNames", "<IRETURNVALUE/>"))); };
    EXPECT_EQ(client.enumerateInstanceNames(CIMNamespaceName("root"), CIMName("A")).size(), 0u);
    EXPECT_EQ(server.connections(), 3);
    EXPECT_THROW(client.connect("127.0.0.1", Uint32(server.port()), "user", "pa$$word"), AlreadyConnectedException);
}

// The time-out bounds the whole exchange: an answer that keeps arriving, piece by piece, but not
// within the time-out fails as a time-out.
TEST_F(ClientFixture, TimeoutCoversTheWholeResponseNotEachRead) {
    client.setTimeout(60);
    handler = [](const RawRequest& r) {
        RawReply x = respond(kxtest::cimOk(iresponse(r, "EnumerateInstanceNames", "<IRETURNVALUE/>")));
        x.trickleMs = 25;  // 8 pieces: about 175 ms in all, no gap near 60 ms
        return x;
    };
    EXPECT_EQ(messageOf<ConnectionTimeoutException>([&] {
                  client.enumerateInstanceNames(CIMNamespaceName("root"), CIMName("A"));
              }),
              "connection timed out");
}

// Responses that cannot be decoded fail with the library's exceptions, and their messages carry none
// of the words by which callers classify failures: an offset, a message id or a server's host text
// must not pass for an HTTP error, an authentication failure, a time-out or a text that is no path.
TEST_F(ClientFixture, DecodeFailuresCarryNoClassifyingWords) {
    struct Case {
        std::string what;
        std::function<std::string(const RawRequest&)> body;
    };
    std::vector<Case> cases = {
        {"reference with an illegal host", [](const RawRequest& r) {
             return iresponse(r, "GetInstance",
                              "<IRETURNVALUE><INSTANCE CLASSNAME=\"A\"><PROPERTY.REFERENCE NAME=\"R\"><VALUE.REFERENCE>"
                              "<INSTANCEPATH><NAMESPACEPATH><HOST>bad host</HOST><LOCALNAMESPACEPATH><NAMESPACE NAME=\"root\"/>"
                              "</LOCALNAMESPACEPATH></NAMESPACEPATH><INSTANCENAME CLASSNAME=\"B\"><KEYBINDING NAME=\"K\">"
                              "<KEYVALUE>1</KEYVALUE></KEYBINDING></INSTANCENAME></INSTANCEPATH></VALUE.REFERENCE>"
                              "</PROPERTY.REFERENCE></INSTANCE></IRETURNVALUE>");
         }},
    };
    // Documents cut short around 401 bytes: the parser stops near the end of each.
    for (std::size_t size = 396; size <= 406; ++size)
        cases.push_back({"document cut at " + std::to_string(size), [size](const RawRequest& r) {
                             std::string b = iresponse(r, "GetInstance", "<IRETURNVALUE>" + std::string(size, ' '));
                             return b.substr(0, size);
                         }});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        handler = [&](const RawRequest& r) { return respond(kxtest::cimOk(c.body(r))); };
        std::string msg = "no exception";
        try {
            client.getInstance(CIMNamespaceName("root"), CIMObjectPath("A.K=1"));
        } catch (const CIMClientXmlException& e) {
            msg = e.getMessage().str();
        } catch (const CIMClientResponseException& e) {
            msg = e.getMessage().str();
        } catch (const Exception& e) {
            msg = "wrong exception type: " + e.getMessage().str();
        }
        EXPECT_NE(msg, "no exception");
        EXPECT_EQ(msg.find("wrong exception type"), std::string::npos) << msg;
        for (const char* word : {"HTTP", "401", "timed out", "Connection failed", "malformed"})
            EXPECT_EQ(msg.find(word), std::string::npos) << word << " in: " << msg;
    }
}

TEST_F(ClientFixture, TimeoutOverrideForTestsReplacesTheClientsTimeout) {
    client.setTimeout(60000);
    CIMClient::setTimeoutOverrideForTests(50);
    handler = [](const RawRequest& r) {
        RawReply x = respond(kxtest::cimOk(iresponse(r, "EnumerateInstanceNames", "<IRETURNVALUE/>")));
        x.stallMs = 300;
        return x;
    };
    EXPECT_EQ(messageOf<ConnectionTimeoutException>([&] {
                  client.enumerateInstanceNames(CIMNamespaceName("root"), CIMName("A"));
              }),
              "connection timed out");
    CIMClient::setTimeoutOverrideForTests(0);
}

TEST_F(ClientFixture, IdleConnectionClosedByServerIsReopenedSilently) {
    handler = [](const RawRequest& r) { return respond(kxtest::cimOk(iresponse(r, "EnumerateInstanceNames", "<IRETURNVALUE/>"))); };
    client.enumerateInstanceNames(CIMNamespaceName("root"), CIMName("A"));
    server.closeIdleConnections();
    client.enumerateInstanceNames(CIMNamespaceName("root"), CIMName("A"));
    EXPECT_EQ(server.connections(), 2);
    EXPECT_EQ(server.requests().size(), 2u);

    // The server closes right after answering (no "Connection: close"): the next request goes out on
    // a new connection, once.
    handler = [](const RawRequest& r) {
        RawReply x = respond(kxtest::cimOk(iresponse(r, "EnumerateInstanceNames", "<IRETURNVALUE/>")));
        x.action = RawReply::RespondThenClose;
        return x;
    };
    for (int i = 0; i < 3; ++i) client.enumerateInstanceNames(CIMNamespaceName("root"), CIMName("A"));
    EXPECT_EQ(server.requests().size(), 5u);
}

TEST_F(ClientFixture, KeptAliveConnectionDeadBeforeAnyResponseByteIsRetriedOnceNeverAfterPartialResponse) {
    std::atomic<int> n{0};
    handler = [&](const RawRequest& r) {
        RawReply x = respond(kxtest::cimOk(iresponse(r, "EnumerateInstanceNames", "<IRETURNVALUE/>")));
        if (++n == 2) x.action = RawReply::CloseBeforeResponse;  // the reused connection dies unanswered
        return x;
    };
    client.enumerateInstanceNames(CIMNamespaceName("root"), CIMName("A"));
    client.enumerateInstanceNames(CIMNamespaceName("root"), CIMName("A"));
    EXPECT_EQ(server.requests().size(), 3u);

    n = 0;
    handler = [&](const RawRequest& r) {
        RawReply x = respond(kxtest::cimOk(iresponse(r, "EnumerateInstanceNames", "<IRETURNVALUE/>")));
        if (++n == 1) x.action = RawReply::PartialThenClose;
        return x;
    };
    EXPECT_EQ(messageOf<CIMClientMalformedHTTPException>([&] {
                  client.enumerateInstanceNames(CIMNamespaceName("root"), CIMName("A"));
              }),
              "Connection closed by CIM Server.");
    EXPECT_EQ(server.requests().size(), 4u);
}

TEST_F(ClientFixture, MethodCallsModificationsAndFirstRequestsAreNeverSentTwice) {
    // A request the server may have carried out before the connection died must not be repeated:
    // extrinsic methods and modifications, and any request on a connection that never answered.
    std::atomic<int> n{0};
    handler = [&](const RawRequest& r) {
        RawReply x = respond(kxtest::cimOk(iresponse(r, "EnumerateInstanceNames", "<IRETURNVALUE/>")));
        if (++n > 1) x.action = RawReply::CloseBeforeResponse;
        return x;
    };
    client.enumerateInstanceNames(CIMNamespaceName("root"), CIMName("A"));  // the connection is kept alive
    EXPECT_EQ(messageOf<CIMClientMalformedHTTPException>([&] {
                  Array<CIMParamValue> out;
                  client.invokeMethod(CIMNamespaceName("root"), CIMObjectPath("A.K=1"), CIMName("DoIt"),
                                      Array<CIMParamValue>(), out);
              }),
              "Connection closed by CIM Server.");
    EXPECT_EQ(server.requests().size(), 2u);

    // The next read goes out on a fresh connection that has answered nothing yet: no resend either.
    EXPECT_THROW(client.enumerateInstanceNames(CIMNamespaceName("root"), CIMName("A")),
                 CIMClientMalformedHTTPException);
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST(ClientConnect, StateAndRefusedConnection) {
    CIMClient c;
    EXPECT_EQ(messageOf<NotConnectedException>([&] { c.enumerateInstanceNames(CIMNamespaceName("root"), CIMName("A")); }),
              "not connected");
    int port;
    {
        LoopbackServer s([](const RawRequest&) { return RawReply(); });
        port = s.port();
    }
    c.setTimeout(3000);  // bounds name resolution below
    // Nothing listens on the port any more.
    EXPECT_EQ(messageOf<CannotConnectException>([&] { c.connect("127.0.0.1", Uint32(port), "u", "secretpw"); }),
              "Cannot connect to 127.0.0.1:" + std::to_string(port) + ". Connection failed.");
    EXPECT_EQ(messageOf<CannotConnectException>([&] { c.connect("no-such-host.invalid", 5988, "u", "p"); }),
              "Cannot connect to no-such-host.invalid:5988. Connection failed.");

    // Texts that are no host name are refused before any connection attempt.
    for (const char* bad : {"bad host name!", "", "-lead", "a..b", "1.2.3", "[zz]"})
        EXPECT_EQ(messageOf<InvalidLocatorException>([&] { c.connect(bad, 5988, "u", "p"); }),
                  std::string("Invalid locator: ") + bad + ":5988");
    for (const char* ipv6 : {"::1", "[::1]"})
        EXPECT_EQ(messageOf<CannotConnectException>([&] { c.connect(ipv6, Uint32(port), "u", "p"); }),
                  std::string("Cannot connect to ") + ipv6 + ":" + std::to_string(port) + ". Connection failed.");

    LoopbackServer s([](const RawRequest&) { return RawReply(); });
    c.connect("127.0.0.1", Uint32(s.port()), "u", "p");
    EXPECT_EQ(messageOf<AlreadyConnectedException>([&] { c.connect("127.0.0.1", Uint32(s.port()), "u", "p"); }),
              "already connected");
    EXPECT_EQ(s.requests().size(), 0u);  // connect sends no request
    c.disconnect();
    c.disconnect();
    EXPECT_EQ(messageOf<NotConnectedException>([&] { c.deleteInstance(CIMNamespaceName("root"), CIMObjectPath("A.K=1")); }),
              "not connected");
    c.connect("127.0.0.1", Uint32(s.port()), "u", "p");
}

TEST(ClientThreads, SeparateClientsInParallelThreads) {
    LoopbackServer s([](const RawRequest& r) {
        return respond(kxtest::cimOk(iresponse(
            r, "EnumerateInstanceNames",
            "<IRETURNVALUE><INSTANCENAME CLASSNAME=\"A\"><KEYBINDING NAME=\"K\"><KEYVALUE>" + std::to_string(r.connection) +
                "</KEYVALUE></KEYBINDING></INSTANCENAME></IRETURNVALUE>")));
    });
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            CIMClient c;
            c.connect("127.0.0.1", Uint32(s.port()), "u", "p");
            for (int i = 0; i < 25; ++i)
                if (c.enumerateInstanceNames(CIMNamespaceName("root"), CIMName("A")).size() == 1) ++good;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), 100);
    EXPECT_EQ(s.connections(), 4);
}

// Response framings the hand-written HTTP reader must take apart, and framings it must refuse.
TEST_F(ClientFixture, ResponseFraming) {
    struct Case {
        const char* what;
        std::function<std::string(const std::string&)> wrap;  // body -> bytes on the wire
        bool ok;
    };
    const std::string cimHeaders = "Content-Type: text/xml\r\nCIMOperation: MethodResponse\r\n";
    const Case cases[] = {
        {"chunk extensions and trailers", [&](const std::string& b) {
             return "HTTP/1.1 200 OK\r\n" + cimHeaders + "Transfer-Encoding: chunked\r\n\r\n" + "5;ext=1\r\n" + b.substr(0, 5) +
                    "\r\n" + [&] { char h[16]; std::snprintf(h, sizeof h, "%zX", b.size() - 5); return std::string(h); }() +
                    "\r\n" + b.substr(5) + "\r\n0\r\nX-Trailer: 1\r\n\r\n";
         }, true},
        {"interim 100 first", [&](const std::string& b) {
             return "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n" + cimHeaders + "Content-Length: " +
                    std::to_string(b.size()) + "\r\n\r\n" + b;
         }, true},
        {"HTTP/1.0 until close", [&](const std::string& b) { return "HTTP/1.0 200 OK\r\n" + cimHeaders + "\r\n" + b; }, true},
        {"Connection: close", [&](const std::string& b) {
             return "HTTP/1.1 200 OK\r\n" + cimHeaders + "Connection: close\r\nContent-Length: " + std::to_string(b.size()) +
                    "\r\n\r\n" + b;
         }, true},
        {"bad chunk size", [&](const std::string& b) {
             return "HTTP/1.1 200 OK\r\n" + cimHeaders + "Transfer-Encoding: chunked\r\n\r\nzz\r\n" + b + "\r\n0\r\n\r\n";
         }, false},
        {"conflicting lengths", [&](const std::string& b) {
             return "HTTP/1.1 200 OK\r\n" + cimHeaders + "Content-Length: 1\r\nContent-Length: 2\r\n\r\n" + b;
         }, false},
        {"negative length", [&](const std::string& b) {
             return "HTTP/1.1 200 OK\r\n" + cimHeaders + "Content-Length: -1\r\n\r\n" + b;
         }, false},
        {"endless header", [&](const std::string&) { return "HTTP/1.1 200 OK\r\nX: " + std::string(2 << 20, 'a'); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        handler = [&](const RawRequest& r) {
            RawReply x = respond(c.wrap(iresponse(r, "EnumerateInstanceNames",
                                                  "<IRETURNVALUE><INSTANCENAME CLASSNAME=\"A\"/></IRETURNVALUE>")));
            x.action = std::string(c.what) == "HTTP/1.0 until close" ? RawReply::RespondThenClose : RawReply::Respond;
            return x;
        };
        if (c.ok) {
            Array<CIMObjectPath> got = client.enumerateInstanceNames(CIMNamespaceName("root"), CIMName("A"));
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].toString(), "A");
        } else {
            EXPECT_EQ(messageOf<CIMClientMalformedHTTPException>([&] {
                          client.enumerateInstanceNames(CIMNamespaceName("root"), CIMName("A"));
                      }),
                      "Malformed HTTP response message.");
        }
    }
}

// A 200 answer that names a CIM status (in its headers or its trailers) is that provider error; the
// description comes URI-encoded.
TEST_F(ClientFixture, StatusCodeHeaderOfA200AnswerRaisesTheCIMException) {
    const std::string cimHeaders = "Content-Type: application/xml\r\nCIMOperation: MethodResponse\r\n";
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"headers", "HTTP/1.1 200 OK\r\n" + cimHeaders +
                        "CIMStatusCode: 4\r\nCIMStatusCodeDescription: %7Bbad%20param%7D\r\nContent-Length: 0\r\n\r\n"},
        {"trailers", "HTTP/1.1 200 OK\r\n" + cimHeaders + "Transfer-Encoding: chunked\r\nTrailer: CIMStatusCode\r\n\r\n"
                     "5\r\n<CIM>\r\n0\r\nCIMStatusCode: 4\r\nCIMStatusCodeDescription: %7Bbad%20param%7D\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        handler = [&](const RawRequest&) { return respond(c.bytes); };
        try {
            client.enumerateInstanceNames(CIMNamespaceName("root"), CIMName("A"));
            ADD_FAILURE() << "no exception";
        } catch (const CIMException& e) {
            EXPECT_EQ(e.getCode(), CIM_ERR_INVALID_PARAMETER);
            EXPECT_EQ(e.getMessage(), "{bad param}");
        } catch (const Exception& e) {
            ADD_FAILURE() << "wrong exception: " << e.getMessage();
        }
    }
}

// Operations that return nothing refuse an answer that returns something.
TEST_F(ClientFixture, OperationsWithoutReturnValueRefuseAnIReturnValue) {
    CIMInstance inst(CIMName("A"));
    inst.setPath(CIMObjectPath("A.K=1"));
    const struct {
        const char* op;
        std::function<void()> run;
    } ops[] = {
        {"DeleteInstance", [&] { client.deleteInstance(CIMNamespaceName("root"), CIMObjectPath("A.K=1")); }},
        {"ModifyInstance", [&] { client.modifyInstance(CIMNamespaceName("root"), inst); }},
    };
    for (const auto& o : ops) {
        SCOPED_TRACE(o.op);
        const std::string op = o.op;
        handler = [op](const RawRequest& r) { return respond(kxtest::cimOk(iresponse(r, op, ""))); };
        EXPECT_NO_THROW(o.run());
        handler = [op](const RawRequest& r) { return respond(kxtest::cimOk(iresponse(r, op, "<IRETURNVALUE/>"))); };
        EXPECT_THROW(o.run(), CIMClientXmlException);
    }
}

// The largest response accepted, however it is framed; the connection is dropped after a refusal.
TEST_F(ClientFixture, ResponsesOverTheMaximumSizeAreRefused) {
    client.setMaxResponseSize(4000);
    const std::string small(3000 - 300, ' ');
    const std::string big(5000, ' ');
    const struct {
        const char* what;
        std::string pad;
        std::function<RawReply(const std::string&)> frame;
        bool ok;
    } cases[] = {
        {"length within", small, [](const std::string& b) { return respond(kxtest::cimOk(b)); }, true},
        {"length over", big, [](const std::string& b) { return respond(kxtest::cimOk(b)); }, false},
        {"chunked over", big, [](const std::string& b) { return respond(kxtest::cimOkChunked(b, 1000)); }, false},
        {"until close over", big, [](const std::string& b) {
             RawReply x = respond("HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\nCIMOperation: MethodResponse\r\n\r\n" + b);
             x.action = RawReply::RespondThenClose;
             return x;
         }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        handler = [&](const RawRequest& r) {
            return c.frame(iresponse(r, "EnumerateInstanceNames", "<IRETURNVALUE>" + c.pad + "</IRETURNVALUE>"));
        };
        if (c.ok) {
            EXPECT_EQ(client.enumerateInstanceNames(CIMNamespaceName("root"), CIMName("A")).size(), 0u);
        } else {
            const int before = server.connections();
            EXPECT_EQ(messageOf<CIMClientMalformedHTTPException>([&] {
                          client.enumerateInstanceNames(CIMNamespaceName("root"), CIMName("A"));
                      }),
                      "Response larger than the maximum response size.");
            handler = [](const RawRequest& r) {
                return respond(kxtest::cimOk(iresponse(r, "EnumerateInstanceNames", "<IRETURNVALUE/>")));
            };
            EXPECT_EQ(client.enumerateInstanceNames(CIMNamespaceName("root"), CIMName("A")).size(), 0u);
            EXPECT_EQ(server.connections(), before + 1);
        }
    }
}

// The client keeps its parser and decoding memory from one answer to the next: an answer that was
// broken, refused or cut short leaves nothing behind, and the next one decodes in full.
TEST_F(ClientFixture, AFaultyAnswerLeavesNothingForTheNextOne) {
    const std::string item = "<IRETURNVALUE><INSTANCE CLASSNAME=\"A\"><PROPERTY NAME=\"P\" TYPE=\"string\"><VALUE>one</VALUE>"
                             "</PROPERTY><PROPERTY NAME=\"Q\" TYPE=\"uint8\"><VALUE>7</VALUE></PROPERTY></INSTANCE></IRETURNVALUE>";
    const struct {
        const char* what;
        std::function<RawReply(const RawRequest&)> reply;
    } faults[] = {
        {"cut inside a value", [&](const RawRequest& r) {
             const std::string b = iresponse(r, "GetInstance", item);
             return respond(kxtest::cimOk(b.substr(0, b.find(">one") + 3)));
         }},
        {"forbidden character in a value", [&](const RawRequest& r) {
             std::string b = iresponse(r, "GetInstance", item);
             return respond(kxtest::cimOk(b.replace(b.find(">one") + 1, 1, "\x01")));
         }},
        {"duplicate property", [](const RawRequest& r) {
             return respond(kxtest::cimOk(iresponse(r, "GetInstance",
                 "<IRETURNVALUE><INSTANCE CLASSNAME=\"A\"><PROPERTY NAME=\"P\" TYPE=\"string\"><VALUE>x</VALUE></PROPERTY>"
                 "<PROPERTY NAME=\"p\" TYPE=\"string\"/></INSTANCE></IRETURNVALUE>")));
         }},
        {"provider error", [](const RawRequest& r) {
             return respond(kxtest::cimOk(iresponse(r, "GetInstance", "<ERROR CODE=\"6\"/>")));
         }},
        {"connection closed halfway", [&](const RawRequest& r) {
             const std::string b = kxtest::cimOkChunked(iresponse(r, "GetInstance", item), 40);
             RawReply x = respond(b.substr(0, b.size() / 2));
             x.action = RawReply::RespondThenClose;
             return x;
         }},
        {"over the maximum size", [&](const RawRequest& r) {
             return respond(kxtest::cimOkChunked(iresponse(r, "GetInstance", item + std::string(6000, ' ')), 1000));
         }},
    };
    client.setMaxResponseSize(5000);
    for (const auto& f : faults) {
        SCOPED_TRACE(f.what);
        handler = f.reply;
        EXPECT_THROW(client.getInstance(CIMNamespaceName("root"), CIMObjectPath("A.K=1")), Exception);
        handler = [&](const RawRequest& r) { return respond(kxtest::cimOk(iresponse(r, "GetInstance", item))); };
        CIMInstance i = client.getInstance(CIMNamespaceName("root"), CIMObjectPath("A.K=1"));
        ASSERT_EQ(i.getPropertyCount(), 2u);
        String p;
        Uint8 q = 0;
        i.getProperty(i.findProperty("P")).getValue().get(p);
        i.getProperty(i.findProperty("Q")).getValue().get(q);
        EXPECT_EQ(p, "one");
        EXPECT_EQ(q, 7);
    }
}

// A provider that never stops sending is cut off at the time-out, even when data is always waiting
// for the client (it may catch up now and then; three exchanges in a row must all end in time).
TEST(ClientTimeout, EndlessResponseIsCutOffAtTheTimeout) {
    const int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(lfd, 4), 0);
    socklen_t len = sizeof a;
    ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
    constexpr int kExchanges = 3;
    std::thread sender([&] {
        // One-byte chunks: the client spends far longer on each byte than the sender does.
        std::string burst;
        for (int i = 0; i < (1 << 20); ++i) burst += "1\r\n \r\n";
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nCIMOperation: MethodResponse\r\n"
                                 "Transfer-Encoding: chunked\r\n\r\n";
        for (int k = 0; k < kExchanges; ++k) {
            const int fd = ::accept(lfd, nullptr, nullptr);
            if (fd < 0) return;
            char buf[4096];
            (void)::recv(fd, buf, sizeof buf, 0);
            (void)::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
            // Bounded so that a client that never gives up still ends the test.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            while (std::chrono::steady_clock::now() < until)
                if (::send(fd, burst.data(), burst.size(), MSG_NOSIGNAL) <= 0) break;
            ::close(fd);
        }
    });
    CIMClient c;
    c.setTimeout(300);
    c.connect("127.0.0.1", Uint32(ntohs(a.sin_port)), "u", "p");
    for (int k = 0; k < kExchanges; ++k) {
        SCOPED_TRACE(k);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(messageOf<ConnectionTimeoutException>([&] {
                      c.enumerateInstanceNames(CIMNamespaceName("root"), CIMName("A"));
                  }),
                  "connection timed out");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(450));
    }
    c.disconnect();
    sender.join();
    ::close(lfd);
}

/*
 * Sends CIM operations to a server as XML over HTTP POST and turns the answers into objects of the
 * CIM model. An operation supplies a collector for the elements it expects and writes its
 * parameters into a message; `send` posts that message and the response decoder fills the
 * collector while the body arrives. Results reach the caller only after `send` has checked the
 * status, the headers and the end of the document. connect() must have succeeded before an
 * operation is called. The calls of one client share its connection and response workspace, while
 * message ids and the test time-out are shared by the whole process.
 */
#include "cim/CIMClient.h"

#include "cim/transport/HttpConnection.h"
#include "cim/xml/CimXmlReader.h"
#include "cim/xml/CimXmlResponse.h"
#include "cim/xml/CimXmlWriter.h"

#include <atomic>
#include <cstring>
#include <utility>

namespace kxcim {

using transport::HttpConnection;
using transport::HttpError;
using xml::FragmentNode;
using xml::ResponseDecoder;
using xml::CimXmlWriter;

namespace {

// 0 means no override. The value applies to every client in the process, including those already
// connected, because it is read again for each connect and each request.
std::atomic<Uint32> g_timeoutOverride{0};
// fetch_add returns the value before the increment, so the first id is 1000. Being atomic, the
// counter gives clients in different threads different ids until it wraps.
std::atomic<Uint64> g_messageId{1000};

String nextMessageId() { return String(std::to_string(g_messageId.fetch_add(1))); }

// URI-encodes a CIMObject header value: everything but RFC 3986 unreserved characters.
std::string uriEncode(const std::string& s) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size() * 3 / 2);
    // The bytes are taken as unsigned: with a signed char, a byte of a UTF-8 sequence would be
    // negative and c >> 4 would index outside `hex`. For example, "root/a:X" becomes
    // "root%2Fa%3AX".
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// Reverses uriEncode but tolerates text that was not encoded properly: "%41" becomes "A" (4 * 16 +
// 1 = 65), while "100%" and "%zz" pass through unchanged. A plus sign stays a plus sign.
std::string uriDecode(const std::string& s) {
    auto val = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // i + 2 must be a valid position, so an escape cut off at the end of the string is copied
        // as it stands instead of being read past the end.
        if (s[i] == '%' && i + 2 < s.size() && val(s[i + 1]) >= 0 && val(s[i + 2]) >= 0) {
            out.push_back(char(val(s[i + 1]) * 16 + val(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// A host name (labels), an IPv4 address or an IPv6 address (with or without brackets).
bool legalLocatorHost(const std::string& host) {
    // A colon decides the branch: without one the text is checked as it stands, with one it is
    // treated as an IPv6 address.
    if (host.find(':') == std::string::npos) return CIMObjectPath::legalHost(String(host));
    // Existing brackets are stripped first so that both spellings give the same check: "::1" and
    // "[::1]" are both tested as "[::1]".
    std::string bare = host.size() >= 2 && host.front() == '[' && host.back() == ']' ? host.substr(1, host.size() - 2) : host;
    return CIMObjectPath::legalHost(String("[" + bare + "]"));
}

bool equalNoCase(const std::string& a, const char* b) { return String::equalNoCase(String(a), String(b)); }

// application/xml or text/xml, parameters ignored.
bool xmlContentType(const std::string& value) {
    // find() gives npos when there is no semicolon, and substr then takes the whole value. For
    // "text/xml ; charset=utf-8" this leaves "text/xml " and the trimming below removes the blank.
    // A value of blanks alone ends up empty and is refused.
    std::string media = value.substr(0, value.find(';'));
    while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.pop_back();
    std::size_t b = media.find_first_not_of(" \t");
    media = b == std::string::npos ? std::string() : media.substr(b);
    return equalNoCase(media, "application/xml") || equalNoCase(media, "text/xml");
}

// The object name of an intrinsic call: the INSTANCENAME, or CLASSNAME for a keyless path.
void writeObjectName(CimXmlWriter& w, const CIMObjectPath& path) {
    w.beginIParamValue("ObjectName");
    // The absence of key bindings is what tells a class from an instance here, so a path whose
    // keys were left out by mistake is sent as a class name.
    if (path.getKeyBindings().size() == 0) w.writeClassName(path.getClassName());
    else w.writeInstanceName(path);
    w.endIParamValue();
}

// Opens the two elements that endCall closes in reverse order; the parameters have to be written
// between the two calls.
void beginCall(CimXmlWriter& w, const String& id, const char* op, const CIMNamespaceName& ns) {
    w.beginMessage(id);
    w.beginIMethodCall(op, ns);
}

void endCall(CimXmlWriter& w) {
    w.endIMethodCall();
    w.endMessage();
}

// Throws, so an answer with an element the collector does not know fails the whole call instead of
// being partly accepted.
[[noreturn]] void unexpected(FragmentNode n, const char* where) {
    xml::throwXml(std::string("Unexpected element ") + n.name() + " in " + where);
}

bool is(FragmentNode n, const char* name) { return std::strcmp(n.name(), name) == 0; }

// Passes the body of a 200 answer to the response decoder as it arrives.
class DecodingSink : public transport::BodySink {
public:
    // Keeps a reference, so the decoder must outlive the post that uses this sink.
    explicit DecodingSink(ResponseDecoder& decoder) : decoder_(decoder) {}
    // The body of any other status is declined, since an error page need not be CIM-XML; send()
    // builds its exception from the status line and headers.
    bool begin(const transport::HttpResponse& head) override { return head.status == 200; }
    void data(const char* bytes, std::size_t size) override { decoder_.feed(bytes, size); }

private:
    ResponseDecoder& decoder_;
};

}  // namespace

// The workspace is made once and lent to the decoder of each call, so it lives as long as the
// client and not just for one answer.
CIMClient::CIMClient() : _conn(new HttpConnection), _workspace(new xml::ResponseWorkspace) {}

CIMClient::~CIMClient() = default;

void CIMClient::setTimeoutOverrideForTests(Uint32 timeoutMilliseconds) { g_timeoutOverride = timeoutMilliseconds; }

// Called at the time of use rather than stored, so that a changed override takes effect on the
// next request. A non-zero override wins over the client's own time-out.
Uint32 CIMClient::effectiveTimeout() const {
    Uint32 o = g_timeoutOverride.load();
    return o ? o : _timeoutMs;
}

void CIMClient::connect(const String& host, Uint32 portNumber, const String& userName, const String& password) {
    // The null context is what selects plain HTTP in connectImpl; the other overload passes its
    // context's address and gets TLS.
    connectImpl(host, portNumber, nullptr, userName, password);
}

void CIMClient::connect(const String& host, Uint32 portNumber, const SSLContext& sslContext, const String& userName,
                        const String& password) {
    connectImpl(host, portNumber, &sslContext, userName, password);
}

void CIMClient::connectImpl(const String& host, Uint32 port, const SSLContext* ssl, const String& user,
                            const String& password) {
    // A connection the transport dropped (time-out, closed by the server) may be connected again.
    if (_connected && _conn->isOpen()) throw AlreadyConnectedException();
    // Checked before any member changes, so an illegal host leaves the client's state untouched.
    if (!legalLocatorHost(host.str())) throw InvalidLocatorException(host, port);
    // Cleared before the attempt and set again only after open() has succeeded. If opening throws,
    // later operations get NotConnectedException.
    _connected = false;
    transport::ConnectionOptions o;
    o.host = host.str();
    o.port = port;
    o.user = user.str();
    o.password = password.str();
    if (ssl) {
        // The client keeps its own copy because the verify hook below captures a plain pointer to
        // it. The caller may drop its context after connect, but this copy has to stay while the
        // connection can still call the hook.
        _ssl.reset(new SSLContext(*ssl));
        o.tls = true;
        o.trustStore = _ssl->getTrustStore().str();
        const SSLContext* ctx = _ssl.get();
        // The hook is installed just when the context has a verify function; otherwise verifyHook
        // stays empty.
        if (ctx->getVerifyFunction())
            o.verifyHook = [ctx](int ok, x509_store_ctx_st* store, const std::string& h) {
                return ctx->verifyCertificate(ok, store, h);
            };
    } else {
        // Drops the context left from an earlier TLS connection when the client now connects over
        // plain HTTP.
        _ssl.reset();
    }
    try {
        _conn->open(o, effectiveTimeout());
    } catch (const HttpError&) {
        // Overwrites the local copy of the password before throwing; the same step after the try
        // block covers the successful path. Whatever the reason for the HttpError, the caller sees
        // CannotConnectException.
        std::fill(o.password.begin(), o.password.end(), '\0');
        throw CannotConnectException(host, port);
    }
    std::fill(o.password.begin(), o.password.end(), '\0');
    _connected = true;
}

Uint64 CIMClient::answersBegun() const { return _conn->answersBegun(); }

void CIMClient::disconnect() {
    _conn->close();
    _connected = false;
}

// Posts one message and reports failures in a fixed order: transport, HTTP status, CIM status
// header, CIMOperation, Content-Type, then the end of the document. `idempotent` tells the
// transport whether sending the request twice has the same effect as sending it once.
void CIMClient::send(const char* cimMethod, const std::string& cimObject, const std::string& body,
                     xml::ResponseDecoder& decoder, bool idempotent) {
    // Tests the flag alone: if the transport has dropped the connection since the connect, the
    // request still goes on to post().
    if (!_connected) throw NotConnectedException();
    std::vector<std::pair<std::string, std::string>> headers = {
        {"Content-Type", "application/xml; charset=utf-8"},
        {"CIMOperation", "MethodCall"},
        {"CIMMethod", cimMethod},
        {"CIMObject", uriEncode(cimObject)},
    };
    // The body is decoded during post(), so the collector may already hold items when a check
    // below throws. Callers therefore must not use the collector after an exception.
    DecodingSink sink(decoder);
    transport::HttpResponse r;
    try {
        r = _conn->post("/cimom", headers, body, effectiveTimeout(), idempotent, _maxResponseBytes, &sink);
    } catch (const HttpError& e) {
        // Turns transport errors into the exceptions of the client's interface, so that callers
        // need not know HttpError. The throw after the switch covers a kind that has no case.
        switch (e.kind()) {
        case HttpError::CannotConnect: throw CannotConnectException(String(e.what()));
        case HttpError::Timeout: throw ConnectionTimeoutException();
        case HttpError::ClosedByServer: throw CIMClientMalformedHTTPException("Connection closed by CIM Server.");
        case HttpError::Malformed: throw CIMClientMalformedHTTPException("Malformed HTTP response message.");
        case HttpError::TooLarge: throw CIMClientMalformedHTTPException(String(e.what()));
        }
        throw CIMClientMalformedHTTPException("Malformed HTTP response message.");
    }
    // The CIMError text is passed on as received, whereas PGErrorDetail is URI-decoded first. A
    // header that is missing gives an empty string.
    if (r.status != 200) {
        const std::string* cimError = r.header("CIMError");
        const std::string* detail = r.header("PGErrorDetail");
        throw CIMClientHTTPErrorException(Uint32(r.status), String(r.reason), cimError ? String(*cimError) : String(),
                                          detail ? String(uriDecode(*detail)) : String());
    }
    // A provider may report a failure in the headers (or trailers) of a 200 answer.
    if (const std::string* status = r.header("CIMStatusCode")) {
        Uint32 code = 0;
        // At most nine digits are accepted, so a usable code is at most 999999999 and fits in 32
        // bits. A longer value may wrap while it is summed up, but `digits` is then false and the
        // number is not used.
        bool digits = !status->empty() && status->size() <= 9;
        for (char c : *status) {
            if (c < '0' || c > '9') digits = false;
            else code = code * 10 + Uint32(c - '0');
        }
        // Zero, also written "000", lets the answer through. "6" throws a CIMException with code
        // 6; "5x", an empty value or a number above the last known status code is reported as
        // CIM_ERR_FAILED.
        if (!digits || code != 0) {
            const std::string* description = r.header("CIMStatusCodeDescription");
            CIMStatusCode cimCode =
                digits && code <= Uint32(CIM_ERR_SERVER_IS_SHUTTING_DOWN) ? CIMStatusCode(code) : CIM_ERR_FAILED;
            throw CIMException(cimCode, description ? String(uriDecode(*description)) : String());
        }
    }
    // A 200 answer without this header, or with another value, did not come from a CIM operation
    // and is refused even if its body could be read.
    const std::string* op = r.header("CIMOperation");
    if (!op || !equalNoCase(*op, "MethodResponse")) throw CIMClientMalformedHTTPException("Missing CIMOperation HTTP header");
    const std::string* type = r.header("Content-Type");
    if (!type || !xmlContentType(*type))
        throw CIMClientMalformedHTTPException(String("Bad Content-Type HTTP header; " + (type ? *type : std::string())));
    // Comes last, so that a wrong header is reported ahead of a fault found at the end of the
    // document. Without this call a body that stops early would not be noticed here.
    decoder.finish();
}

// ---- intrinsic operations ---------------------------------------------------------------------

template <class Params, class Items>
void CIMClient::intrinsic(const char* op, const CIMNamespaceName& nameSpace, bool idempotent, const Params& writeParams,
                          Items& items) {
    // The same id goes into the message and to the decoder, tying the answer to this request. The
    // body is written completely before anything is sent, so an exception thrown by writeParams
    // leaves the connection unused.
    String id = nextMessageId();
    std::string body;
    CimXmlWriter w(body);
    beginCall(w, id, op, nameSpace);
    writeParams(w);
    endCall(w);

    // The `true` marks an intrinsic operation; invokeMethod passes false for its different
    // response element. `items` is filled by reference and belongs to the calling operation.
    ResponseDecoder decoder(id, op, true, items, _workspace.get());
    send(op, nameSpace.getString().str(), body, decoder, idempotent);
}

namespace {

void writeInstanceNameParam(CimXmlWriter& w, const char* name, const CIMObjectPath& path) {
    w.beginIParamValue(name);
    w.writeInstanceName(path);
    w.endIParamValue();
}

// IncludeQualifiers, IncludeClassOrigin and PropertyList, the tail of the calls that return objects.
void writeObjectOptions(CimXmlWriter& w, Boolean includeQualifiers, Boolean includeClassOrigin,
                        const CIMPropertyList& propertyList) {
    w.writeIParamBoolean("IncludeQualifiers", includeQualifiers);
    w.writeIParamBoolean("IncludeClassOrigin", includeClassOrigin);
    w.writeIParamPropertyList("PropertyList", propertyList);
}

// Shared by associatorNames and associators, so a change to the filter affects both calls alike.
void writeAssociatorFilter(CimXmlWriter& w, const CIMObjectPath& objectName, const CIMName& assocClass,
                           const CIMName& resultClass, const String& role, const String& resultRole) {
    writeObjectName(w, objectName);
    w.writeIParamClassName("AssocClass", assocClass);
    w.writeIParamClassName("ResultClass", resultClass);
    w.writeIParamString("Role", role);
    w.writeIParamString("ResultRole", resultRole);
}

void writeReferenceFilter(CimXmlWriter& w, const CIMObjectPath& objectName, const CIMName& resultClass,
                          const String& role) {
    writeObjectName(w, objectName);
    w.writeIParamClassName("ResultClass", resultClass);
    w.writeIParamString("Role", role);
}

// Every item of the IRETURNVALUE must be an `element`, read by read.
template <class T, class Read>
class EachItem : public ResponseDecoder::Items {
public:
    // Stores the pointer, not the text; the element name must live as long as the collector, as
    // string literals do.
    EachItem(const char* element, Read read) : element_(element), read_(read) {}
    void item(FragmentNode n) override {
        // One wrong element fails the whole call. If no item arrives, `out` stays empty, so an
        // enumeration without matches is a normal result.
        if (!is(n, element_)) unexpected(n, "IRETURNVALUE");
        out.append(read_(n));
    }
    Array<T> out;

private:
    const char* element_;
    Read read_;
};

template <class T, class Read>
EachItem<T, Read> eachItem(const char* element, Read read) {
    // A lambda's type cannot be written out, so this function deduces Read while the caller names
    // just T.
    return EachItem<T, Read>(element, read);
}

// The first item of the IRETURNVALUE, which must be an `element` (later ones are not read).
template <class T, class Read>
class FirstItem : public ResponseDecoder::Items {
public:
    FirstItem(const char* element, Read read) : element_(element), read_(read) {}
    void item(FragmentNode n) override {
        // The element's name is not compared here: the read function gets the node as it is and
        // fills `out`, so a check such as the one in createInstance belongs there. got_ is set
        // after the read, so a read that throws does not count as an item.
        read_(n, out);
        got_ = true;
    }
    // Turns false after the first item, which tells the decoder that further ones are not wanted.
    bool wantsMore() const override { return !got_; }
    void done() override {
        // Catches the answer that held no item; without it the caller would get a
        // default-constructed T that looks like a result.
        if (!got_) xml::throwXml(std::string("Expected ") + element_ + " element in IRETURNVALUE");
    }
    T out;

private:
    const char* element_;
    Read read_;
    bool got_ = false;
};

template <class T, class Read>
FirstItem<T, Read> firstItem(const char* element, Read read) {
    return FirstItem<T, Read>(element, read);
}

auto objectPathItems() {
    return eachItem<CIMObjectPath>("OBJECTPATH", [](FragmentNode n) { return xml::readObjectPath(n); });
}

// Accepts both forms of an object with its path and keeps them in the order received, so one
// answer may mix full and local paths.
class ObjectsWithPath : public ResponseDecoder::Items {
public:
    void item(FragmentNode c) override {
        if (is(c, "VALUE.OBJECTWITHPATH")) out.append(CIMObject(xml::readObjectWithPath(c)));
        else if (is(c, "VALUE.OBJECTWITHLOCALPATH")) out.append(CIMObject(xml::readObjectWithLocalPath(c)));
        else unexpected(c, "IRETURNVALUE");
    }
    Array<CIMObject> out;
};

// Operations that return nothing: an IRETURNVALUE answers another operation.
class NoReturn : public ResponseDecoder::Items {
public:
    void returnValue() override { xml::throwXml("Unexpected IRETURNVALUE element in IMETHODRESPONSE"); }
    void item(FragmentNode) override {}
};

}  // namespace

CIMInstance CIMClient::getInstance(const CIMNamespaceName& nameSpace, const CIMObjectPath& instanceName,
                                   Boolean localOnly, Boolean includeQualifiers, Boolean includeClassOrigin,
                                   const CIMPropertyList& propertyList) {
    auto items = firstItem<CIMInstance>("INSTANCE", [](FragmentNode n, CIMInstance& out) { out = xml::readInstance(n); });
    // The `true` marks a read as idempotent, as in the enumerations and association queries below;
    // create, modify and delete pass false.
    intrinsic(
        "GetInstance", nameSpace, true,
        [&](CimXmlWriter& w) {
            writeInstanceNameParam(w, "InstanceName", instanceName);
            w.writeIParamBoolean("LocalOnly", localOnly);
            writeObjectOptions(w, includeQualifiers, includeClassOrigin, propertyList);
        },
        items);
    // std::move is needed because `out` is a member of a local object, which the language does not
    // move from by itself on return; without it the result would be copied.
    return std::move(items.out);
}

Array<CIMInstance> CIMClient::enumerateInstances(const CIMNamespaceName& nameSpace, const CIMName& className,
                                                 Boolean deepInheritance, Boolean localOnly,
                                                 Boolean includeQualifiers, Boolean includeClassOrigin,
                                                 const CIMPropertyList& propertyList) {
    auto items = eachItem<CIMInstance>("VALUE.NAMEDINSTANCE", [](FragmentNode n) { return xml::readNamedInstance(n); });
    intrinsic(
        "EnumerateInstances", nameSpace, true,
        [&](CimXmlWriter& w) {
            w.writeIParamClassName("ClassName", className);
            w.writeIParamBoolean("LocalOnly", localOnly);
            w.writeIParamBoolean("DeepInheritance", deepInheritance);
            writeObjectOptions(w, includeQualifiers, includeClassOrigin, propertyList);
        },
        items);
    return std::move(items.out);
}

Array<CIMObjectPath> CIMClient::enumerateInstanceNames(const CIMNamespaceName& nameSpace, const CIMName& className) {
    auto items = eachItem<CIMObjectPath>("INSTANCENAME", [](FragmentNode n) { return xml::readInstanceName(n); });
    intrinsic(
        "EnumerateInstanceNames", nameSpace, true,
        [&](CimXmlWriter& w) { w.writeIParamClassName("ClassName", className); }, items);
    return std::move(items.out);
}

Array<CIMObjectPath> CIMClient::associatorNames(const CIMNamespaceName& nameSpace, const CIMObjectPath& objectName,
                                                const CIMName& assocClass, const CIMName& resultClass,
                                                const String& role, const String& resultRole) {
    auto items = objectPathItems();
    intrinsic(
        "AssociatorNames", nameSpace, true,
        [&](CimXmlWriter& w) { writeAssociatorFilter(w, objectName, assocClass, resultClass, role, resultRole); },
        items);
    return std::move(items.out);
}

Array<CIMObject> CIMClient::associators(const CIMNamespaceName& nameSpace, const CIMObjectPath& objectName,
                                        const CIMName& assocClass, const CIMName& resultClass, const String& role,
                                        const String& resultRole, Boolean includeQualifiers,
                                        Boolean includeClassOrigin, const CIMPropertyList& propertyList) {
    ObjectsWithPath items;
    intrinsic(
        "Associators", nameSpace, true,
        [&](CimXmlWriter& w) {
            writeAssociatorFilter(w, objectName, assocClass, resultClass, role, resultRole);
            writeObjectOptions(w, includeQualifiers, includeClassOrigin, propertyList);
        },
        items);
    return std::move(items.out);
}

Array<CIMObjectPath> CIMClient::referenceNames(const CIMNamespaceName& nameSpace, const CIMObjectPath& objectName,
                                               const CIMName& resultClass, const String& role) {
    auto items = objectPathItems();
    intrinsic(
        "ReferenceNames", nameSpace, true,
        [&](CimXmlWriter& w) { writeReferenceFilter(w, objectName, resultClass, role); }, items);
    return std::move(items.out);
}

Array<CIMObject> CIMClient::references(const CIMNamespaceName& nameSpace, const CIMObjectPath& objectName,
                                       const CIMName& resultClass, const String& role, Boolean includeQualifiers,
                                       Boolean includeClassOrigin, const CIMPropertyList& propertyList) {
    ObjectsWithPath items;
    intrinsic(
        "References", nameSpace, true,
        [&](CimXmlWriter& w) {
            writeReferenceFilter(w, objectName, resultClass, role);
            writeObjectOptions(w, includeQualifiers, includeClassOrigin, propertyList);
        },
        items);
    return std::move(items.out);
}

void CIMClient::modifyInstance(const CIMNamespaceName& nameSpace, const CIMInstance& modifiedInstance,
                               Boolean includeQualifiers, const CIMPropertyList& propertyList) {
    // Success shows only in the absence of an exception, because this call and deleteInstance have
    // no result to return.
    NoReturn items;
    intrinsic(
        "ModifyInstance", nameSpace, false,
        [&](CimXmlWriter& w) {
            w.beginIParamValue("ModifiedInstance");
            // The instance is written together with its name, which is how the server learns what
            // to modify; the call has no separate parameter for the path.
            w.writeNamedInstance(modifiedInstance);
            w.endIParamValue();
            w.writeIParamBoolean("IncludeQualifiers", includeQualifiers);
            w.writeIParamPropertyList("PropertyList", propertyList);
        },
        items);
}

CIMObjectPath CIMClient::createInstance(const CIMNamespaceName& nameSpace, const CIMInstance& newInstance) {
    auto items = firstItem<CIMObjectPath>("INSTANCENAME", [](FragmentNode n, CIMObjectPath& out) {
        // FirstItem does not compare element names, so the check is made here before the node is
        // read as an instance name.
        if (!is(n, "INSTANCENAME")) xml::throwXml("Expected INSTANCENAME element in IRETURNVALUE");
        out = xml::readInstanceName(n);
    });
    intrinsic(
        "CreateInstance", nameSpace, false,
        [&](CimXmlWriter& w) {
            w.beginIParamValue("NewInstance");
            w.writeInstance(newInstance);
            w.endIParamValue();
        },
        items);
    return std::move(items.out);
}

void CIMClient::deleteInstance(const CIMNamespaceName& nameSpace, const CIMObjectPath& instanceName) {
    NoReturn items;
    intrinsic(
        "DeleteInstance", nameSpace, false,
        [&](CimXmlWriter& w) { writeInstanceNameParam(w, "InstanceName", instanceName); }, items);
}

// ---- extrinsic methods ------------------------------------------------------------------------

namespace {
// A method's answer: the return value (the first RETURNVALUE) and the out parameters.
class MethodItems : public ResponseDecoder::Items {
public:
    void item(FragmentNode c) override {
        // The flag lets one RETURNVALUE through. A second one fails this test, is no PARAMVALUE
        // either, and so ends in unexpected(). Return value and out parameters may come in any
        // order.
        if (is(c, "RETURNVALUE") && !haveReturn_) {
            ret = xml::readReturnValue(c);
            haveReturn_ = true;
        } else if (is(c, "PARAMVALUE")) {
            out.append(xml::readParamValue(c));
        } else {
            unexpected(c, "METHODRESPONSE");
        }
    }
    // Stays a default CIMValue if the answer has no RETURNVALUE; the absence itself raises no
    // error in this class.
    CIMValue ret;
    Array<CIMParamValue> out;

private:
    bool haveReturn_ = false;
};
}  // namespace

// Differs from the intrinsic calls in writing the target path into the call element and sending it
// in the CIMObject header. The method's own return value is not judged: a refusal by the provider
// comes back as an ordinary value that the caller has to check.
CIMValue CIMClient::invokeMethod(const CIMNamespaceName& nameSpace, const CIMObjectPath& instanceName,
                                 const CIMName& methodName, const Array<CIMParamValue>& inParameters,
                                 Array<CIMParamValue>& outParameters) {
    String id = nextMessageId();
    std::string body;
    CimXmlWriter w(body);
    w.beginMessage(id);
    w.beginMethodCall(methodName, nameSpace, instanceName);
    for (Uint32 i = 0; i < inParameters.size(); ++i) w.writeParamValue(inParameters[i]);
    w.endMethodCall();
    w.endMessage();

    // CIMObject: "<namespace>:<path without host>".
    CIMObjectPath local(instanceName);
    // Works on a copy so that the caller's path keeps its host and namespace. The namespace
    // argument replaces the one in the path, so the two need not agree.
    local.setHost(String());
    local.setNameSpace(nameSpace);
    const std::string& method = methodName.getString().str();
    MethodItems items;
    ResponseDecoder decoder(id, method.c_str(), false, items, _workspace.get());
    send(method.c_str(), local.toString().str(), body, decoder);
    // Reached only if send() did not throw, so after a failure the caller's array still has its
    // old content. On success the array is replaced, not extended, which makes it fit for reuse
    // from call to call.
    outParameters = items.out;
    return items.ret;
}

}  // namespace kxcim

// CIM-XML client: the intrinsic operations and extrinsic method calls over HTTP or HTTPS.
//
// One client holds one persistent connection and is used by one thread at a time; separate clients
// may run in parallel threads. connect() opens the connection (TCP and TLS, no request);
// every operation then needs it (NotConnectedException otherwise). setTimeout() bounds connect and
// each operation from sending the request to receiving the whole response; after a time-out the
// connection is dropped and the next operation reconnects. A connection the server closed while idle
// is re-opened before the next request. connect() after the connection was dropped (a time-out) opens
// it again; only a live connection makes it AlreadyConnectedException.
//
// Failures (messages in the exception classes' comments, cim/Exception.h):
//   CannotConnectException, ConnectionTimeoutException, CIMClientHTTPErrorException (status != 200),
//   CIMClientMalformedHTTPException, CIMClientXmlException, CIMClientResponseException,
//   CIMException (the provider's ERROR, or the CIMStatusCode header of a 200 answer),
//   AlreadyConnectedException, NotConnectedException, InvalidLocatorException (connect to a text that
//   is no host name).
//
// Returned objects: getInstance gives an instance whose path holds the class name only;
// enumerateInstances / enumerateInstanceNames give paths without host and namespace; the
// association operations keep the host and namespace the provider sent.
#pragma once

#include "cim/Array.h"
#include "cim/CIMInstance.h"
#include "cim/CIMName.h"
#include "cim/CIMObjectPath.h"
#include "cim/CIMParamValue.h"
#include "cim/CIMPropertyList.h"
#include "cim/CIMValue.h"
#include "cim/Config.h"
#include "cim/Exception.h"
#include "cim/SSLContext.h"
#include "cim/String.h"

#include <memory>
#include <string>

namespace kxcim {

namespace transport {
class HttpConnection;
}
namespace xml {
class ResponseDecoder;
struct ResponseWorkspace;
}

class CIMClient {
public:
    static const Uint32 DEFAULT_TIMEOUT_MILLISECONDS = 20000;

    CIMClient();
    ~CIMClient();
    CIMClient(const CIMClient&) = delete;
    CIMClient& operator=(const CIMClient&) = delete;

    Uint32 getTimeout() const { return _timeoutMs; }
    void setTimeout(Uint32 timeoutMilliseconds) { _timeoutMs = timeoutMilliseconds; }

    // Largest response accepted, in bytes (default 1 GiB); a larger one is refused
    // (CIMClientMalformedHTTPException) before it is read whole. 0 restores the default.
    void setMaxResponseSize(Uint64 bytes) { _maxResponseBytes = bytes ? bytes : DEFAULT_MAX_RESPONSE_BYTES; }
    // Number of answers of which at least one byte arrived since the client was made (a server that took
    // a connection and closed or reset it before answering adds none).
    Uint64 answersBegun() const;
    Uint64 getMaxResponseSize() const { return _maxResponseBytes; }
    static const Uint64 DEFAULT_MAX_RESPONSE_BYTES = Uint64(1) << 30;

    // Tests only: a process-wide time-out that replaces every client's own (0 = none).
    static void setTimeoutOverrideForTests(Uint32 timeoutMilliseconds);

    void connect(const String& host, Uint32 portNumber, const String& userName, const String& password);
    void connect(const String& host, Uint32 portNumber, const SSLContext& sslContext, const String& userName,
                 const String& password);
    // Closes the connection; nothing happens when not connected.
    void disconnect();

    CIMInstance getInstance(const CIMNamespaceName& nameSpace, const CIMObjectPath& instanceName,
                            Boolean localOnly = true, Boolean includeQualifiers = false,
                            Boolean includeClassOrigin = false,
                            const CIMPropertyList& propertyList = CIMPropertyList());

    Array<CIMInstance> enumerateInstances(const CIMNamespaceName& nameSpace, const CIMName& className,
                                          Boolean deepInheritance = true, Boolean localOnly = true,
                                          Boolean includeQualifiers = false, Boolean includeClassOrigin = false,
                                          const CIMPropertyList& propertyList = CIMPropertyList());

    Array<CIMObjectPath> enumerateInstanceNames(const CIMNamespaceName& nameSpace, const CIMName& className);

    Array<CIMObjectPath> associatorNames(const CIMNamespaceName& nameSpace, const CIMObjectPath& objectName,
                                         const CIMName& assocClass = CIMName(),
                                         const CIMName& resultClass = CIMName(), const String& role = String(),
                                         const String& resultRole = String());

    Array<CIMObject> associators(const CIMNamespaceName& nameSpace, const CIMObjectPath& objectName,
                                 const CIMName& assocClass = CIMName(), const CIMName& resultClass = CIMName(),
                                 const String& role = String(), const String& resultRole = String(),
                                 Boolean includeQualifiers = false, Boolean includeClassOrigin = false,
                                 const CIMPropertyList& propertyList = CIMPropertyList());

    Array<CIMObjectPath> referenceNames(const CIMNamespaceName& nameSpace, const CIMObjectPath& objectName,
                                        const CIMName& resultClass = CIMName(), const String& role = String());

    Array<CIMObject> references(const CIMNamespaceName& nameSpace, const CIMObjectPath& objectName,
                                const CIMName& resultClass = CIMName(), const String& role = String(),
                                Boolean includeQualifiers = false, Boolean includeClassOrigin = false,
                                const CIMPropertyList& propertyList = CIMPropertyList());

    // The instance's path gives the keys of the instance to modify.
    void modifyInstance(const CIMNamespaceName& nameSpace, const CIMInstance& modifiedInstance,
                        Boolean includeQualifiers = true, const CIMPropertyList& propertyList = CIMPropertyList());

    CIMObjectPath createInstance(const CIMNamespaceName& nameSpace, const CIMInstance& newInstance);

    void deleteInstance(const CIMNamespaceName& nameSpace, const CIMObjectPath& instanceName);

    // Calls an extrinsic method on an instance (or on a class for a keyless path). outParameters is
    // replaced by the method's output parameters; the return value keeps its CIM type.
    CIMValue invokeMethod(const CIMNamespaceName& nameSpace, const CIMObjectPath& instanceName,
                          const CIMName& methodName, const Array<CIMParamValue>& inParameters,
                          Array<CIMParamValue>& outParameters);

private:
    void connectImpl(const String& host, Uint32 port, const SSLContext* ssl, const String& user,
                     const String& password);
    Uint32 effectiveTimeout() const;
    // Sends the request; the body of a 200 answer goes to `decoder` while it arrives. Throws for the
    // status, the headers and the content type once the whole answer is in, then the decoder's first
    // fault. Reads (idempotent) may be sent again once when a kept-alive connection died under them.
    void send(const char* cimMethod, const std::string& cimObject, const std::string& body,
              xml::ResponseDecoder& decoder, bool idempotent = false);
    // One intrinsic call: writeParams(CimXmlWriter&) writes the IPARAMVALUEs, the request is sent and the
    // answer is decoded into `items` (a response decoder's Items) while it arrives. CIMClient.cpp only.
    template <class Params, class Items>
    void intrinsic(const char* op, const CIMNamespaceName& nameSpace, bool idempotent, const Params& writeParams,
                   Items& items);

    std::unique_ptr<transport::HttpConnection> _conn;
    // Kept from one response to the next (one operation at a time).
    std::unique_ptr<xml::ResponseWorkspace> _workspace;
    std::unique_ptr<SSLContext> _ssl;
    Uint32 _timeoutMs = DEFAULT_TIMEOUT_MILLISECONDS;
    Uint64 _maxResponseBytes = DEFAULT_MAX_RESPONSE_BYTES;
    bool _connected = false;
};

}  // namespace kxcim

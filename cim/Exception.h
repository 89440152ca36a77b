// Exceptions of the CIM library. Every one derives from Exception.
#ifndef KXCIM_EXCEPTION_H
#define KXCIM_EXCEPTION_H

#include "cim/CIMStatusCode.h"
#include "cim/Config.h"
#include "cim/String.h"

namespace kxcim {

class Exception {
public:
    explicit Exception(const String& message) : _message(message) {}
    virtual ~Exception() = default;
    Exception(const Exception&) = default;
    Exception& operator=(const Exception&) = default;

    const String& getMessage() const { return _message; }
    void setMessage(const String& message) { _message = message; }

private:
    String _message;
};

// An error reported by the CIM server. The message is the server's
// description, verbatim (empty when it sent none).
class CIMException : public Exception {
public:
    explicit CIMException(CIMStatusCode code = CIM_ERR_SUCCESS, const String& description = String())
        : Exception(description), _code(code) {}
    CIMStatusCode getCode() const { return _code; }

private:
    CIMStatusCode _code;
};

// ---- object model -------------------------------------------------------

class IndexOutOfBoundsException : public Exception {
public:
    IndexOutOfBoundsException() : Exception("index out of bounds") {}
};

class TypeMismatchException : public Exception {
public:
    TypeMismatchException() : Exception("type mismatch") {}
    explicit TypeMismatchException(const String& detail)
        : Exception(detail.empty() ? String("type mismatch") : "type mismatch: " + detail) {}
};

class InvalidNameException : public Exception {
public:
    explicit InvalidNameException(const String& name) : Exception("The CIM name is not valid: " + name) {}
};

class InvalidNamespaceNameException : public Exception {
public:
    explicit InvalidNamespaceNameException(const String& name)
        : Exception("invalid CIM namespace name: " + name) {}
};

class InvalidDateTimeFormatException : public Exception {
public:
    InvalidDateTimeFormatException() : Exception("invalid datetime format") {}
    // The offending text is not part of the message.
    explicit InvalidDateTimeFormatException(const String&) : Exception("invalid datetime format") {}
};

// Object-path parse error. Message:
//   malformed object name: <input>, reason:"<reason>"
class MalformedObjectNameException : public Exception {
public:
    MalformedObjectNameException(const String& objectName, const String& reason)
        : Exception("malformed object name: " + objectName + ", reason:\"" + reason + "\"") {}
    // "malformed object name: <objectName>"
    explicit MalformedObjectNameException(const String& objectName) : Exception("malformed object name: " + objectName) {}
};

class AlreadyExistsException : public Exception {
public:
    explicit AlreadyExistsException(const String& what) : Exception("already exists: " + what) {}
};

class UninitializedObjectException : public Exception {
public:
    UninitializedObjectException() : Exception("uninitialized object") {}
};

// ---- client ---------------------------------------------------------------

// Connect failure (also a failed TLS handshake or a refused certificate).
class CannotConnectException : public Exception {
public:
    explicit CannotConnectException(const String& message) : Exception(message) {}
    // "Cannot connect to <host>:<port>. Connection failed."
    CannotConnectException(const String& host, Uint32 port)
        : Exception("Cannot connect to " + host + ":" + String(std::to_string(port)) + ". Connection failed.") {}
};

// An HTTP status other than 200. Message:
//   HTTP Error (<code>[ <reason>])[: [CIMError = "<cimError>"][ Detail = "<detail>"]].
// Constructors: (code, reason), (code, CIMError, detail) and (code, reason, CIMError, detail).
class CIMClientHTTPErrorException : public Exception {
public:
    CIMClientHTTPErrorException(Uint32 httpStatusCode, const String& reasonPhrase)
        : CIMClientHTTPErrorException(httpStatusCode, reasonPhrase, String(), String()) {}
    CIMClientHTTPErrorException(Uint32 httpStatusCode, const String& cimError, const String& cimErrorDetail)
        : CIMClientHTTPErrorException(httpStatusCode, String(), cimError, cimErrorDetail) {}
    CIMClientHTTPErrorException(Uint32 httpStatusCode, const String& reasonPhrase, const String& cimError,
                                const String& cimErrorDetail)
        : Exception(makeMessage(httpStatusCode, reasonPhrase, cimError, cimErrorDetail)),
          _code(httpStatusCode), _reason(reasonPhrase), _cimError(cimError), _detail(cimErrorDetail) {}

    // The HTTP status code.
    Uint32 getCode() const { return _code; }
    const String& getReasonPhrase() const { return _reason; }
    const String& getCIMError() const { return _cimError; }
    const String& getCIMErrorDetail() const { return _detail; }

    static String makeMessage(Uint32 code, const String& reason, const String& cimError, const String& detail) {
        String m("HTTP Error (");
        m.append(String(std::to_string(code)));
        if (!reason.empty()) m.append(' ').append(reason);
        m.append(')');
        if (!cimError.empty() || !detail.empty()) m.append(':');
        if (!cimError.empty()) m.append(" CIMError = \"").append(cimError).append('"');
        if (!detail.empty()) m.append(" Detail = \"").append(detail).append('"');
        m.append('.');
        return m;
    }

private:
    Uint32 _code;
    String _reason;
    String _cimError;
    String _detail;
};

// connect() to a text that is not a host name: "Invalid locator: <host>:<port>".
class InvalidLocatorException : public Exception {
public:
    InvalidLocatorException(const String& host, Uint32 port)
        : Exception("Invalid locator: " + host + ":" + String(std::to_string(port))) {}
};

class ConnectionTimeoutException : public Exception {
public:
    ConnectionTimeoutException() : Exception("connection timed out") {}
};

class AlreadyConnectedException : public Exception {
public:
    AlreadyConnectedException() : Exception("already connected") {}
};

class NotConnectedException : public Exception {
public:
    NotConnectedException() : Exception("not connected") {}
};

// "Connection closed by CIM Server.", "Malformed HTTP response message.",
// "Missing CIMOperation HTTP header", "Bad Content-Type HTTP header; <type>".
class CIMClientMalformedHTTPException : public Exception {
public:
    explicit CIMClientMalformedHTTPException(const String& message) : Exception(message) {}
};

// XML that does not parse or validate; the message is the parser's.
class CIMClientXmlException : public Exception {
public:
    explicit CIMClientXmlException(const String& message) : Exception(message) {}
};

// Wrong protocol version or message id in a response.
class CIMClientResponseException : public Exception {
public:
    explicit CIMClientResponseException(const String& message) : Exception(message) {}
};

} // namespace kxcim

#endif

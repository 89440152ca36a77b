// TLS settings of a client connection and the certificate information its callback receives.
//
// Verification (always on for an HTTPS connection):
// - The peer's chain is verified by OpenSSL against the trust store: a file of PEM certificates or a
//   directory of them under OpenSSL's hashed names (`openssl rehash`). Only that store is trusted.
//   An empty trust store means the system's default store; verification is never switched off.
// - The host name given to connect must be named by the peer certificate (subjectAltName DNS / IP,
//   or CN without SAN), checked by libcurl after the handshake.
// - The callback, when given, sees every certificate of the chain (possibly more than once) with
//   OpenSSL's verdict as the response code, and may refuse it by returning false. Returning true does
//   not accept a certificate that failed verification: a refused chain or host name fails the connect
//   whatever the callback answers.
//
// A callback that checks the provider host itself (as the plug-in's does) uses, for the peer's own
// certificate (getErrorDepth() == 0): getResponseCode() == 1 (chain verified so far) and
// namesConnectHost() (OpenSSL's host-name match of the certificate against getConnectHost(), with
// the subjectAltNames and CN also available as getSubjectAltNames() / getCommonName()).
#pragma once

#include "cim/Array.h"
#include "cim/CIMDateTime.h"
#include "cim/Config.h"
#include "cim/String.h"

#include <string>

struct x509_store_ctx_st;

namespace kxcim {

class SSLCertificateInfo {
public:
    // Certificate versions as stored in the certificate (0-based).
    static const int V1 = 0;
    static const int V2 = 1;
    static const int V3 = 2;
    // Response codes: OpenSSL's pre-verification result.
    static const int V_OK = 1;
    static const int V_FAILED = 0;

    SSLCertificateInfo() = default;

    // "/C=../O=../CN=.." form.
    const String& getSubjectName() const { return _subject; }
    const String& getIssuerName() const { return _issuer; }
    Uint32 getVersion() const { return _version; }
    long getSerialNumber() const { return _serial; }
    const CIMDateTime& getNotBefore() const { return _notBefore; }
    const CIMDateTime& getNotAfter() const { return _notAfter; }
    // 0 for the peer's own certificate, 1 for its issuer, ...
    Uint32 getErrorDepth() const { return _depth; }
    // OpenSSL's X509_V_* code and its text (0, "ok" when verified).
    Uint32 getErrorCode() const { return _errorCode; }
    const String& getErrorString() const { return _errorString; }
    // 1 when OpenSSL verified the certificate against the trust store, else 0.
    Uint32 getResponseCode() const { return _responseCode; }
    void setResponseCode(int code) { _responseCode = Uint32(code); }

    // subjectAltName entries of type DNS and IP address (IP addresses in text form).
    const Array<String>& getSubjectAltNames() const { return _altNames; }
    // The subject's common name ("" when none).
    const String& getCommonName() const { return _commonName; }
    // The host name or address the client was asked to connect to.
    const String& getConnectHost() const { return _connectHost; }
    // True when the certificate names getConnectHost() (OpenSSL's X509_check_host / X509_check_ip_asc).
    Boolean namesConnectHost() const { return _namesHost; }

    String toString() const;

    // Fills the information from OpenSSL's verification state (used by the transport).
    static SSLCertificateInfo fromStore(int preverifyOk, x509_store_ctx_st* store, const std::string& connectHost);

private:
    String _subject;
    String _issuer;
    Uint32 _version = 0;
    long _serial = 0;
    CIMDateTime _notBefore;
    CIMDateTime _notAfter;
    Uint32 _depth = 0;
    Uint32 _errorCode = 0;
    String _errorString;
    Uint32 _responseCode = 0;
    Array<String> _altNames;
    String _commonName;
    String _connectHost;
    Boolean _namesHost = false;
};

// Certificate callback: return true to go on, false to refuse the certificate.
typedef Boolean(SSLCertificateVerifyFunction)(SSLCertificateInfo& certInfo);

class SSLContext {
public:
    // trustStore: file or directory of trusted certificates ("" = system default store);
    // verifyCert: optional callback (nullptr = none); randomFile: accepted for compatibility (OpenSSL
    // seeds itself).
    SSLContext(const String& trustStore, SSLCertificateVerifyFunction* verifyCert,
               const String& randomFile = String());

    const String& getTrustStore() const { return _trustStore; }
    SSLCertificateVerifyFunction* getVerifyFunction() const { return _verify; }
    const String& getRandomFile() const { return _randomFile; }

    // Runs the callback for one certificate (used by the transport): false refuses it.
    bool verifyCertificate(int preverifyOk, x509_store_ctx_st* store, const std::string& connectHost) const;

private:
    String _trustStore;
    SSLCertificateVerifyFunction* _verify;
    String _randomFile;
};

}  // namespace kxcim

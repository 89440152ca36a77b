/*
 * Turns OpenSSL's state during chain verification into a plain SSLCertificateInfo and lets the
 * user's callback judge it. SSLContext::verifyCertificate has fromStore copy names, dates,
 * alternative names and OpenSSL's verdict out of the store, then passes the result to the
 * callback. The information holds no OpenSSL pointers, so it stays usable after the verification
 * state is gone.
 */
#include "cim/SSLContext.h"

#include "cim/Exception.h"

#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cstring>
#include <ctime>

namespace kxcim {

namespace {

String nameText(X509_NAME* name) {
    if (!name) return String();
    // With a null buffer OpenSSL allocates the text itself, so it must be released with
    // OPENSSL_free after the copy.
    char* s = X509_NAME_oneline(name, nullptr, 0);
    if (!s) return String();
    String out(s);
    OPENSSL_free(s);
    return out;
}

CIMDateTime asn1Time(const ASN1_TIME* t) {
    struct tm tm;
    std::memset(&tm, 0, sizeof tm);
    // An absent or unparsable time yields a default CIMDateTime, as does a date its constructor
    // rejects with an Exception.
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return CIMDateTime();
    try {
        // struct tm counts years from 1900 and months from 0: tm_year 125 and tm_mon 0 become 2025
        // and 1.
        return CIMDateTime(Uint32(tm.tm_year + 1900), Uint32(tm.tm_mon + 1), Uint32(tm.tm_mday), Uint32(tm.tm_hour),
                           Uint32(tm.tm_min), Uint32(tm.tm_sec), 0, 6, 0);
    } catch (const Exception&) {
        return CIMDateTime();
    }
}

}  // namespace

SSLCertificateInfo SSLCertificateInfo::fromStore(int preverifyOk, x509_store_ctx_st* store, const std::string& connectHost) {
    SSLCertificateInfo info;
    info._connectHost = String(connectHost);
    info._responseCode = preverifyOk ? 1 : 0;
    info._depth = Uint32(X509_STORE_CTX_get_error_depth(store));
    int err = X509_STORE_CTX_get_error(store);
    info._errorCode = Uint32(err);
    info._errorString = String(X509_verify_cert_error_string(err));
    X509* cert = X509_STORE_CTX_get_current_cert(store);
    // Without a current certificate only the verdict fields and the connect host are set; the
    // others keep their defaults, and namesConnectHost() stays false.
    if (!cert) return info;

    info._subject = nameText(X509_get_subject_name(cert));
    info._issuer = nameText(X509_get_issuer_name(cert));
    info._version = Uint32(X509_get_version(cert));
    info._serial = ASN1_INTEGER_get(X509_get0_serialNumber(cert));
    info._notBefore = asn1Time(X509_get0_notBefore(cert));
    info._notAfter = asn1Time(X509_get0_notAfter(cert));

    GENERAL_NAMES* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    if (names) {
        for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
            const GENERAL_NAME* g = sk_GENERAL_NAME_value(names, i);
            if (g->type == GEN_DNS) {
                const unsigned char* d = ASN1_STRING_get0_data(g->d.dNSName);
                // The length is passed because ASN.1 strings are counted: a zero byte inside stays
                // part of the name instead of cutting it short.
                info._altNames.append(String(reinterpret_cast<const char*>(d), Uint32(ASN1_STRING_length(g->d.dNSName))));
            } else if (g->type == GEN_IPADD) {
                const unsigned char* d = ASN1_STRING_get0_data(g->d.iPAddress);
                int len = ASN1_STRING_length(g->d.iPAddress);
                char buf[INET6_ADDRSTRLEN] = {0};
                // 4 bytes are an IPv4 address and 16 an IPv6 one; an entry of another length is
                // left out.
                if ((len == 4 && inet_ntop(AF_INET, d, buf, sizeof buf)) || (len == 16 && inet_ntop(AF_INET6, d, buf, sizeof buf)))
                    info._altNames.append(String(buf));
            }
        }
        GENERAL_NAMES_free(names);
    }
    X509_NAME* subject = X509_get_subject_name(cert);
    int idx = subject ? X509_NAME_get_index_by_NID(subject, NID_commonName, -1) : -1;
    if (idx >= 0) {
        ASN1_STRING* cn = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, idx));
        unsigned char* utf8 = nullptr;
        int n = ASN1_STRING_to_UTF8(&utf8, cn);
        if (n >= 0 && utf8) info._commonName = String(reinterpret_cast<const char*>(utf8), Uint32(n));
        OPENSSL_free(utf8);
    }
    if (!connectHost.empty()) {
        // The address check comes first and fails for text that is not an IP address, so a DNS
        // name goes on to the host check.
        if (X509_check_ip_asc(cert, connectHost.c_str(), 0) == 1) info._namesHost = true;
        else if (X509_check_host(cert, connectHost.data(), connectHost.size(), 0, nullptr) == 1) info._namesHost = true;
    }
    return info;
}

String SSLCertificateInfo::toString() const {
    std::string s = "Subject Name:\n\t" + _subject.str() + "\nIssuer Name:\n\t" + _issuer.str() +
                    "\nVersion:\t" + std::to_string(_version) + "\nSerial Number:\t" + std::to_string(_serial) +
                    "\nValidity:\n\tNotBefore:\t" + _notBefore.toString().str() + "\n\tNotAfter:\t" +
                    _notAfter.toString().str() + "\nVerification Status:\n\tErrorDepth:\t" + std::to_string(_depth) +
                    "\n\tErrorCode:\t" + std::to_string(_errorCode) + "\n\tErrorString:\t" + _errorString.str() +
                    "\n\tResponseCode:\t" + std::to_string(_responseCode) + "\n";
    return String(s);
}

SSLContext::SSLContext(const String& trustStore, SSLCertificateVerifyFunction* verifyCert, const String& randomFile)
    : _trustStore(trustStore), _verify(verifyCert), _randomFile(randomFile) {}

bool SSLContext::verifyCertificate(int preverifyOk, x509_store_ctx_st* store, const std::string& connectHost) const {
    // Without a callback nothing is refused here; preverifyOk is not consulted, so true says
    // nothing about OpenSSL's verdict.
    if (!_verify) return true;
    SSLCertificateInfo info = SSLCertificateInfo::fromStore(preverifyOk, store, connectHost);
    return _verify(info);
}

}  // namespace kxcim

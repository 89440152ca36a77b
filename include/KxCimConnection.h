// One connection to an SMI-S provider: the CIM client, the endpoint and the retry rules of the reads.
//
// Retry rules of GetInstance, GetInstances, GetInstanceNames and GetAssociatorNames:
// - A failure whose message contains "HTTP" (transport) or "timed out" is retried up to the
//   endpoint's retry limit; each granted retry reconnects (disconnect + connect). In fault-retry mode
//   (registry KX_PEGASUS_FAULT_RETRY) only every fourth granted retry of the connection's life
//   reconnects. When the retries give up, a copy of the exception reaches the caller (a CIMException
//   with the same code and message, or a plain Pegasus::Exception with the same message).
// - An HTTP error with "401" in its message is an authentication failure: reported to the host as
//   error 60555 (KxSmisTracer::DEBUG_SET_READ_ERROR: where the device's reports are held for a call, as
//   a read's failure, which a method the provider refuses for the device goes before), m_ErrorReported
//   set, and the read answers an empty result. In fault-retry mode it is retried like any other HTTP
//   error instead. A provider's CIMException is never taken for an authentication failure, even when
//   its description contains "401".
// - GetInstanceNames sends at most m_MaxRetries - 1 requests and then answers empty.
// - GetAssociatorNames answers empty for CIM_ERR_NOT_FOUND and CIM_ERR_INVALID_CLASS.
// - Everything else is traced and reaches the caller.
//
// Reads for a removal (the ...ForRemoval forms): a read whose answer decides whether something is
// removed from the array (a group's members, PiTs and views, a PiT's view, the deletion order's
// members and their keys) must never take a failure for "nothing there". These forms follow the same
// retry rules, but every failure raises: CIM_ERR_NOT_FOUND and CIM_ERR_INVALID_CLASS, an
// authentication failure (still reported once as 60555), a lost answer, a time-out, and retries that
// ran out. Lookups whose empty answer only means "not found" keep the rules above.
//
// Ownership of the CIM client (m_pCIMClient): the client lives in a slot shared by a connection and
// its copies. A copy made while connected refers to the same client and never deletes it on its own:
// the client is destroyed by DisconnectCimom, by a failed connect attempt (both empty the shared slot,
// so every copy then sees "no client" rather than a dangling pointer), or when the last connection
// referring to it is destroyed. A connect on a connection without a client makes a new slot for that
// connection alone: connecting a copy made before the connect does not give the original a client,
// and a reconnect inside a read replaces the client only for the connection it runs on. Operations
// therefore take the caller's connection by reference. Reads without a client throw
// Pegasus::NotConnectedException; m_pCIMClient-> does the same for the callers that use the client
// directly.
//
// HTTPS: the provider's certificate chain is verified against the trust store named by the registry
// key KX_SMIS_SSL_TRUSTSTORE (section "Vellomarch"; a PEM file or a hashed certificate directory,
// default "/etc/ssl/certs"), and the provider's certificate must name the endpoint address
// (VerifySslCert). Every HTTPS connect attempt holds KxCimConnection::m_ConnLock around the SSL
// context and the connect call, unless KX_PEGASUS_DISABLE_CONNLOCK is non-zero.
//
// One connection is used by one thread at a time.
#pragma once

#include "cim/Pegasus.h"
#include "include/KxCimom.h"
#include "include/KxCriticalSection.h"
#include "include/KxSmisTracer.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

class KxCimConnection;

// Shared handle to a connection's CIM client (see the header comment). Reads like a pointer:
// `conn.m_pCIMClient->invokeMethod(...)`, `if (conn.m_pCIMClient)`, `conn.m_pCIMClient.get()`.
class KxCimClientHandle {
public:
    KxCimClientHandle() = default;

    // The client, or nullptr when there is none.
    Pegasus::CIMClient* get() const { return m_Slot ? m_Slot->client.get() : nullptr; }
    // The client; throws Pegasus::NotConnectedException when there is none.
    Pegasus::CIMClient* operator->() const { return &require(); }
    Pegasus::CIMClient& operator*() const { return require(); }
    explicit operator bool() const { return get() != nullptr; }

private:
    friend class KxCimConnection;
    struct Slot {
        std::unique_ptr<Pegasus::CIMClient> client;
    };

    Pegasus::CIMClient& require() const {
        Pegasus::CIMClient* c = get();
        if (c == nullptr) throw Pegasus::NotConnectedException();
        return *c;
    }
    // A new client in a new slot of this handle alone.
    void create() {
        m_Slot = std::make_shared<Slot>();
        m_Slot->client.reset(new Pegasus::CIMClient);
    }
    // Destroys the client for every handle sharing the slot.
    void destroy() {
        if (m_Slot) m_Slot->client.reset();
        m_Slot.reset();
    }

    std::shared_ptr<Slot> m_Slot;
};

inline bool operator==(const KxCimClientHandle& h, std::nullptr_t) { return h.get() == nullptr; }
inline bool operator!=(const KxCimClientHandle& h, std::nullptr_t) { return h.get() != nullptr; }
inline bool operator==(std::nullptr_t, const KxCimClientHandle& h) { return h.get() == nullptr; }
inline bool operator!=(std::nullptr_t, const KxCimClientHandle& h) { return h.get() != nullptr; }

class KxCimConnection : public virtual KxSmisTracer {
public:
    // Host error number reported for an authentication failure.
    static const int kAuthFailureError = 60555;

    KxCimConnection() = default;

    // 0 connected (also when the client already was), 1 not connected.
    int ConnectCimom();
    // 0 done, 1 an exception was caught (the client then stays in place).
    int DisconnectCimom();

    Pegasus::CIMInstance GetInstance(const Pegasus::CIMObjectPath& path);
    Pegasus::Array<Pegasus::CIMInstance> GetInstances(const Pegasus::String& className,
                                                     const Pegasus::CIMPropertyList& propertyList);
    Pegasus::Array<Pegasus::CIMObjectPath> GetInstanceNames(const Pegasus::String& className);
    Pegasus::Array<Pegasus::CIMObjectPath> GetAssociatorNames(const Pegasus::CIMObjectPath& path,
                                                             const Pegasus::String& assocClass,
                                                             const Pegasus::String& resultClass,
                                                             const Pegasus::String& role,
                                                             const Pegasus::String& resultRole);

    // Reads for a removal (see the header comment): every failure raises.
    Pegasus::CIMInstance GetInstanceForRemoval(const Pegasus::CIMObjectPath& path);
    Pegasus::Array<Pegasus::CIMInstance> GetInstancesForRemoval(const Pegasus::String& className,
                                                               const Pegasus::CIMPropertyList& propertyList);
    Pegasus::Array<Pegasus::CIMObjectPath> GetInstanceNamesForRemoval(const Pegasus::String& className);
    Pegasus::Array<Pegasus::CIMObjectPath> GetAssociatorNamesForRemoval(const Pegasus::CIMObjectPath& path,
                                                                       const Pegasus::String& assocClass,
                                                                       const Pegasus::String& resultClass);

    // The retry decision of the reads: true retry now (after a reconnect where the rules ask for
    // one), false give up. Adds 1 to retries for a retryable message.
    bool ConnectionRetry(short& retries, const Pegasus::String& message);

    // 0 deleted, 1 failed or no client. No retry.
    int DeleteInstance(const Pegasus::CIMNamespaceName& nameSpace, const Pegasus::CIMObjectPath& path);

    KX_CIM_CONNECTION_STATE GetConnState() const { return m_ConnState; }
    // True while a KxDecidingReads scope lives on this connection.
    bool Deciding() const { return m_DecidingDepth > 0; }
    short GetFaultRetryCount() const { return m_FaultRetryCount; }
    // Answers of which at least one byte arrived, over every client this connection object has had: a
    // provider that takes no connection, or closes or resets each one before answering, adds none.
    std::uint64_t AnswersBegun() const;

    // The CIM client, shared with copies of this connection (see the header comment).
    KxCimClientHandle m_pCIMClient;
    // The provider endpoint.
    KxCimom m_Cimom;

    // Serialises HTTPS connect attempts of the whole process.
    static KxCriticalSection m_ConnLock;

private:
    // Lookup: the rules of the four reads. Removal: every failure raises.
    enum class ReadRule { Lookup, Removal };
    // emptyWhenMissing: under the lookup rule, CIM_ERR_NOT_FOUND and CIM_ERR_INVALID_CLASS answer empty.
    template <typename Result, typename Request>
    Result RetryingRead(const char* tag, short bound, bool emptyWhenMissing, ReadRule rule,
                        const Pegasus::String& assocClass, const Pegasus::String& resultClass, Request request);

    // Destroys the client (for every copy sharing it), keeping the count of the answers it began.
    void ForgetClient();
    std::uint64_t m_AnswersBegunBefore = 0;

    friend class KxDecidingReads;
    friend class KxLookupScope;
    int m_DecidingDepth = 0;
    // Lookups under way (KxLookupScope) since the innermost deciding scope opened, or outside any.
    int m_LookupDepth = 0;
    // Reads that failed inside deciding scopes, and the latest such failure.
    int m_DecidingFailures = 0;
    std::exception_ptr m_DecidingFailure;

    short m_FaultRetryCount = 0;
    short m_FaultRetryReconnectInterval = 3;
    // Becomes CIM_RECONNECTING the first time a read's failure is found retryable and stays so.
    KX_CIM_CONNECTION_STATE m_ConnState = CIM_DISCONNECTED;
};

// Reads whose answers decide what the plug-in does or reports: a detach, a HidePaths, a group's
// removal, a "not mapped" or "gone" status. While one lives, every read of the connection follows
// the removal rule (every failure raises, nothing answers empty for "not found", "invalid class" or a
// refused login), and a read that failed is remembered even where a lookup's handler swallowed its
// exception: a lookup run through KxLookup raises it as it answers, so that the caller never takes
// "could not be read" for "none there". Scopes nest.
class KxDecidingReads {
public:
    explicit KxDecidingReads(KxCimConnection& conn);
    ~KxDecidingReads();
    KxDecidingReads(const KxDecidingReads&) = delete;
    KxDecidingReads& operator=(const KxDecidingReads&) = delete;

    // True when a read of this scope failed.
    bool Failed() const { return m_Conn.m_DecidingFailures > m_FailuresBefore; }
    // The latest failure of this scope; null when none of its reads failed.
    std::exception_ptr Failure() const { return Failed() ? m_Conn.m_DecidingFailure : nullptr; }

private:
    KxCimConnection& m_Conn;
    int m_FailuresBefore;
    int m_LookupDepthBefore;
};

// A lookup under way on the connection, for KxLookup and KxNamingRead.
class KxLookupScope {
public:
    explicit KxLookupScope(KxCimConnection& conn);
    ~KxLookupScope();
    KxLookupScope(const KxLookupScope&) = delete;
    KxLookupScope& operator=(const KxLookupScope&) = delete;

    // Within a deciding scope, raises the scope's latest failure when a read failed since this lookup
    // began and no other lookup encloses it.
    void RaiseSwallowed() const;

private:
    KxCimConnection& m_Conn;
    bool m_Outermost;
    int m_FailuresBefore;
};

// Runs read, the body of a lookup whose handlers answer empty for a read that failed (its own, or
// those of the lookups it calls), and answers what it answers. Outside a deciding scope that is all.
// Within one, the outermost lookup raises such a failure as it answers; the lookups it calls answer
// empty as they do outside a decision, so that it reads and logs on as it would.
template <typename Read>
auto KxLookup(KxCimConnection& conn, Read&& read) -> decltype(read()) {
    const KxLookupScope lookup(conn);
    auto answer = read();
    lookup.RaiseSwallowed();
    return answer;
}

// Within a deciding scope, a read that only names something for a log line: the lookups read calls
// answer empty for a read that failed, as they do outside a decision.
template <typename Read>
auto KxNamingRead(KxCimConnection& conn, Read&& read) -> decltype(read()) {
    const KxLookupScope naming(conn);
    return read();
}

// True for a failure of the transport: the connection was closed or reset in the middle of an
// answer, the answer did not come in time, the provider could no longer be reached, or what came
// back cannot be read as an answer (no well-formed CIM-XML, a wrong protocol version or message id:
// the request may have been carried out all the same). The provider's answer was lost; it says
// nothing about the objects asked for, so no lookup may take it for "not found". A provider's
// CIMException and an HTTP error status are answers, never this.
bool KxIsLostAnswer(const Pegasus::Exception& e);

// The text a lost answer is reported with: the transport's own ("Connection closed by CIM Server.",
// "connection timed out", ...); an answer that came but cannot be read (an empty 200, CIM-XML that does
// not parse, a wrong protocol version or message id) in the same family, as a malformed response
// that names what could not be read.
std::string KxLostAnswerText(const Pegasus::Exception& e);

// True for an authentication failure: an HTTP error whose message holds "401". A provider's
// CIMException never is one, whatever its description holds.
bool KxIsAuthFailure(const Pegasus::Exception& e);

// Certificate callback of the HTTPS connect: accepts a certificate only when OpenSSL verified it
// against the trust store, and, for the provider's own certificate (depth 0), when it also names the
// host the client connects to (the endpoint address).
Pegasus::Boolean VerifySslCert(Pegasus::SSLCertificateInfo& certInfo);

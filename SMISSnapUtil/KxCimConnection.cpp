// CIM connection: connect and disconnect, the retrying reads and the certificate check.
#include "include/KxCimConnection.h"

#include "platform/EvDebug.h"
#include "platform/KXPlatformInfo.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

// Keeps one client connection to a CIM provider and sends reads and deletions over it. The public
// reads build a small request lambda and hand it to RetryingRead, which sends it, sorts the
// failures and asks ConnectionRetry whether to reconnect and send again. ConnectCimom and
// DisconnectCimom create and drop the client that all of them share. KxDecidingReads and
// KxLookupScope are stack objects that change counters on the connection, so that a failure
// swallowed inside a lookup can still be raised. The lock here is static: SSL connects of all
// connection objects in the process take turns on it.
KxCriticalSection KxCimConnection::m_ConnLock;

namespace {

const char* const kSection = "Vellomarch";
const char* const kDefaultTrustStore = "/etc/ssl/certs";

// The search is case-sensitive and matches anywhere in the text; the retry decisions below rest on
// such matches in message texts.
bool Contains(const Pegasus::String& text, const char* what) { return text.str().find(what) != std::string::npos; }

bool IsAuthFailure(const Pegasus::Exception& e) { return KxIsAuthFailure(e); }

// The port text as a number: decimal digits only, at most 65535; anything else gives 0 (which the
// client refuses as a failed connection).
Pegasus::Uint32 PortNumber(const Pegasus::String& text) {
    const std::string& s = text.str();
    // Five digits make at most 99999, so the sum below cannot overflow; "70000" passes this test
    // and becomes 0 at the final range check.
    if (s.empty() || s.size() > 5) return 0;
    Pegasus::Uint32 port = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return 0;
        port = port * 10 + Pegasus::Uint32(c - '0');
    }
    return port <= 65535 ? port : 0;
}

// Asked at each SSL connect attempt; any value other than 0 makes ConnectCimom connect without
// taking m_ConnLock.
bool ConnLockDisabled() {
    uint64_t value = 0;
    KXPlatformInfo().getNumber(kSection, "KX_PEGASUS_DISABLE_CONNLOCK", value);
    return value != 0;
}

Pegasus::String TrustStore() {
    std::string store = kDefaultTrustStore;
    KXPlatformInfo().getString(kSection, "KX_SMIS_SSL_TRUSTSTORE", store);
    // An empty value would mean the library's default store; keep the documented default instead.
    if (store.empty()) store = kDefaultTrustStore;
    return Pegasus::String(store);
}

// Largest provider response accepted, in bytes (KX_SMIS_MAX_RESPONSE_BYTES); absent, zero or not a
// number gives 0, which leaves the client's own maximum (1 GiB).
Pegasus::Uint64 MaxResponseBytes() {
    uint64_t value = 0;
    KXPlatformInfo().getNumber(kSection, "KX_SMIS_MAX_RESPONSE_BYTES", value);
    return Pegasus::Uint64(value);
}

// Client time-out in milliseconds; a non-positive value (only possible when a caller filled the
// record by hand) falls back to the 300 s minimum.
Pegasus::Uint32 TimeoutMs(short secs) { return Pegasus::Uint32(secs > 0 ? secs : 300) * 1000u; }

}  // namespace

// Tells failures in which no usable answer came back from those in which the provider did answer.
// A CIMException is ruled out first, because it carries a status the provider sent. RetryingRead
// uses the result to rethrow such a failure with its own type.
bool KxIsLostAnswer(const Pegasus::Exception& e) {
    if (dynamic_cast<const Pegasus::CIMException*>(&e) != nullptr) return false;
    return dynamic_cast<const Pegasus::CIMClientMalformedHTTPException*>(&e) != nullptr ||
           dynamic_cast<const Pegasus::ConnectionTimeoutException*>(&e) != nullptr ||
           dynamic_cast<const Pegasus::CannotConnectException*>(&e) != nullptr ||
           dynamic_cast<const Pegasus::NotConnectedException*>(&e) != nullptr ||
           dynamic_cast<const Pegasus::CIMClientXmlException*>(&e) != nullptr ||
           dynamic_cast<const Pegasus::CIMClientResponseException*>(&e) != nullptr;
}

// Connection failures keep their message as it is. For an answer that arrived but could not be
// parsed or matched, the message is wrapped: "bad tag" becomes "Malformed HTTP response message:
// the answer could not be read (bad tag)".
std::string KxLostAnswerText(const Pegasus::Exception& e) {
    const std::string message = e.getMessage().str();
    if (dynamic_cast<const Pegasus::CIMClientXmlException*>(&e) == nullptr &&
        dynamic_cast<const Pegasus::CIMClientResponseException*>(&e) == nullptr)
        return message;
    return "Malformed HTTP response message: the answer could not be read (" + message + ")";
}

// An authentication failure is an HTTP error whose message holds "401" ("HTTP Error (401
// Unauthorized)."). Other failures may hold "401" by chance (a class name, a host or port in a
// connect failure, a message id) and are handled as what they are.
bool KxIsAuthFailure(const Pegasus::Exception& e) {
    return dynamic_cast<const Pegasus::CIMClientHTTPErrorException*>(&e) != nullptr && Contains(e.getMessage(), "401");
}

// Returns 0 with a connected client, or 1 when parameters are missing or the attempts are used up.
// Each round ends in a return or in one of the handlers; only a CannotConnectException whose
// message holds "Connection failed" leads to another round, and there is no pause between rounds.
int KxCimConnection::ConnectCimom() {
    static const char* const TAG = "KxCimConnection::ConnectCimom";

    // The port is not part of this test: an empty one goes on to PortNumber and becomes 0.
    if (m_Cimom.GetAddress().empty() || m_Cimom.GetUserName().empty() || m_Cimom.GetPassword().empty() ||
        m_Cimom.GetNameSpace().empty()) {
        DEBUG_TRACE(TAG, "Insufficient parameters for CIMOM connection \n");
        return 1;
    }

    int attempts = 0;
    for (;;) {
        bool retry = false;
        // Host and port are declared outside the try block because the handlers below log them.
        const Pegasus::String host = m_Cimom.GetAddress();
        const Pegasus::String portText = m_Cimom.GetPort();
        const int port = int(PortNumber(portText));
        try {
            // A client left from an earlier call is used again, which is how
            // AlreadyConnectedException can arise; after ForgetClient each round starts with a new
            // one.
            if (!m_pCIMClient) m_pCIMClient.create();
            Pegasus::CIMClient& client = *m_pCIMClient;
            if (!m_Cimom.GetUseSSL()) {
                DEBUG_TRACE_NORMAL(TAG, " Trying connection over http port [%d]", port);
                client.connect(host, Pegasus::Uint32(port), m_Cimom.GetUserName(), m_Cimom.GetPassword());
            } else {
                // Held around the SSL context and the connect call only; released on every way out.
                std::optional<KxCriticalSectionLock> connLock;
                // The lock sits in an optional so that it can be left out by the setting and
                // released before the end of the block.
                if (!ConnLockDisabled()) {
                    DEBUG_TRACE_NORMAL(TAG, "Acquiring connection lock");
                    connLock.emplace(&m_ConnLock);
                    DEBUG_TRACE_NORMAL(TAG, "Connection lock acquired");
                }
                // Unwinding would release the lock anyway; this inner handler exists so that the
                // release is also traced, and it happens before the outer handlers do their
                // logging.
                try {
                    DEBUG_TRACE_NORMAL(TAG, " Trying connection over https port [%d]", port);
                    // The library calls VerifySslCert for the certificates of the chain during the
                    // handshake, so a refusal there makes the connect call below fail.
                    Pegasus::SSLContext sslContext(TrustStore(), VerifySslCert, Pegasus::String());
                    client.connect(host, Pegasus::Uint32(port), sslContext, m_Cimom.GetUserName(),
                                   m_Cimom.GetPassword());
                } catch (...) {
                    if (connLock) {
                        connLock.reset();
                        DEBUG_TRACE_NORMAL(TAG, "Connection lock released");
                    }
                    throw;
                }
                if (connLock) {
                    connLock.reset();
                    DEBUG_TRACE_NORMAL(TAG, "Connection lock released");
                }
            }
            // These limits belong to the client object, and a reconnect works with a new one, so
            // both have to be set again after each successful connect. The connect call itself
            // runs before they apply.
            client.setTimeout(TimeoutMs(m_Cimom.GetTimeoutSecs()));
            client.setMaxResponseSize(MaxResponseBytes());
            DEBUG_TRACE_NORMAL(TAG, "%s %s:%d, timeout = %d\n",
                               m_ConnState == CIM_RECONNECTING ? "Reconnected" : "Connected", host.c_str(), port,
                               int(m_Cimom.GetTimeoutSecs()));
            m_Cimom.SetConnState(CIM_CONNECTED);
            return 0;
        } catch (const Pegasus::CannotConnectException& e) {
            DEBUG_TRACE(TAG, "%s:%d: %s: Caught CIMClientConnectionException: %s", __FILE__, __LINE__, host.c_str(),
                        e.getMessage().c_str());
            DEBUG_TRACE(TAG, "%s:%d: Cannot connect to CIMOM %s:%s", __FILE__, __LINE__, host.c_str(),
                        portText.c_str());
            // Other messages of the same exception type leave retry false and end the method after
            // this attempt.
            if (Contains(e.getMessage(), "Connection failed")) {
                retry = true;
                ++attempts;
            }
        } catch (const Pegasus::AlreadyConnectedException&) {
            DEBUG_TRACE(TAG, "%s:%d  %s:%d : AlreadyConnectedException: Continuing ...", __FILE__, __LINE__,
                        host.c_str(), port);
            // Counts as success: the existing client stays in place with the limits it already
            // had, because the exception skipped the two setters above.
            m_Cimom.SetConnState(CIM_CONNECTED);
            return 0;
        } catch (const Pegasus::CIMException& e) {
            // A provider's CIM error is never taken for an authentication failure (its description
            // may hold "401" by chance, in a UUID or a path).
            DEBUG_TRACE(TAG, "%s:%d  Caught CIMException: %s: %s\n", __FILE__, __LINE__,
                        Pegasus::cimStatusCodeToString(e.getCode()), e.getMessage().c_str());
        } catch (const Pegasus::Exception& e) {
            DEBUG_TRACE(TAG, "%s:%d Caught Exception: %s\n", __FILE__, __LINE__, e.getMessage().c_str());
            if (IsAuthFailure(e)) DEBUG_SET_ERROR(kAuthFailureError, e.getMessage().c_str());
        } catch (...) {
            DEBUG_TRACE(TAG, "Caught unknown Exception\n");
        }

        // Every handler that does not return comes through here. Dropping the client gives the
        // next round a clean start, and on a failed return it leaves m_pCIMClient empty, which
        // DeleteInstance tests for.
        ForgetClient();
        // The maximum counts repeats, not attempts: with a maximum of 3 the fourth "Connection
        // failed" makes attempts 4 and ends the loop, so four connects are tried in all.
        if (!retry || attempts > m_Cimom.GetMaxRetries()) return 1;
    }
}

// The client's answer count dies with it, so it is added to the running total first. With 7 from
// earlier clients and 5 from this one the total becomes 12, and a later client that has begun 2
// answers makes AnswersBegun give 14. Destroying the client in any other way would lose its share.
void KxCimConnection::ForgetClient() {
    if (const Pegasus::CIMClient* client = m_pCIMClient.get()) m_AnswersBegunBefore += client->answersBegun();
    m_pCIMClient.destroy();
}

// Adds the current client's count to that of the clients already dropped, so the figure does not
// fall back on a reconnect; without a client it is the stored total alone.
std::uint64_t KxCimConnection::AnswersBegun() const {
    const Pegasus::CIMClient* client = m_pCIMClient.get();
    return m_AnswersBegunBefore + (client != nullptr ? client->answersBegun() : 0);
}

// Without a client there is nothing to close, but the state is still set to disconnected and the
// result is 0, so a repeated call does no harm. Exceptions do not leave the method; they become
// the result 1.
int KxCimConnection::DisconnectCimom() {
    static const char* const TAG = "KxCimConnection::DisconnectCimom";
    try {
        if (m_pCIMClient) {
            DEBUG_TRACE_NORMAL(TAG, "going to disconnect connection");
            m_pCIMClient->disconnect();
            ForgetClient();
            DEBUG_TRACE_NORMAL(TAG, "Disconnected from %s:%s\n", m_Cimom.GetAddress().c_str(),
                               m_Cimom.GetPort().c_str());
        }
        m_Cimom.SetConnState(CIM_DISCONNECTED);
        return 0;
    } catch (...) {
        DEBUG_TRACE(TAG, "Caught unknown Exception\n");
        return 1;
    }
}

// Decides from the failure's message text whether a read may be sent again, and reconnects where
// that is due. True means the caller should repeat its request; false means it should give up, be
// it for an unrelated error, too many retries or a failed reconnect. The counter belongs to the
// caller, so each read starts again from 0.
bool KxCimConnection::ConnectionRetry(short& retries, const Pegasus::String& message) {
    static const char* const TAG = "KxCimConnection::ConnectionRetry";
    try {
        const bool faultRetry = kxsmis_detail::FaultRetryMode();
        const bool transport = Contains(message, "HTTP");
        if (!transport && !Contains(message, "timed out")) return false;

        // This value makes ConnectCimom log "Reconnected" instead of "Connected".
        m_ConnState = CIM_RECONNECTING;
        m_Cimom.SetConnState(CIM_RECONNECTING);

        ++retries;
        const int timeoutSecs = m_Cimom.GetTimeoutSecs();
        // The counter has just been raised, so the maximum includes the failure at hand: with a
        // maximum of 3, the first and second failure may be retried and the third returns false
        // without a reconnect.
        if (retries >= m_Cimom.GetMaxRetries()) {
            DEBUG_TRACE(TAG, "Max Retries Exceeded (%d secs)", timeoutSecs);
            return false;
        }
        if (transport) DEBUG_TRACE(TAG, "Http Retry, timeout = %d: treat as timeout", timeoutSecs);

        // In the normal mode each granted retry replaces the client. The result of the disconnect
        // is ignored, since only the new connect decides.
        if (!faultRetry) {
            DisconnectCimom();
            if (ConnectCimom() != 0) return false;
        } else if (m_FaultRetryCount == m_FaultRetryReconnectInterval) {
            // In fault-retry mode the same client is kept for a while. With an interval of 3 and a
            // count of 0, three granted retries only raise the count and the fourth reconnects and
            // sets it back to 0. The count is a member, so it runs on across separate reads.
            DisconnectCimom();
            // A failed reconnect gives up before the count starts again, so that the next granted
            // retry reconnects at once.
            if (ConnectCimom() != 0) return false;
            m_FaultRetryCount = 0;
        } else {
            ++m_FaultRetryCount;
        }
        return true;
    } catch (...) {
        DEBUG_TRACE(TAG, "Caught unknown Exception\n");
        return false;
    }
}

// The procedure shared by the four reads. bound: the retry counter must stay below it for another
// request. emptyWhenMissing: CIM_ERR_NOT_FOUND and CIM_ERR_INVALID_CLASS answer the empty result
// (associators). Under ReadRule::Removal nothing answers empty: every failure raises.
template <typename Result, typename Request>
Result KxCimConnection::RetryingRead(const char* tag, short bound, bool emptyWhenMissing, ReadRule rule,
                                     const Pegasus::String& assocClass, const Pegasus::String& resultClass,
                                     Request request) {
    // Inside a KxDecidingReads scope the plain lookups follow the removal rule too:
    // GetAssociatorNames on a missing object then raises instead of giving an empty list.
    if (m_DecidingDepth > 0) rule = ReadRule::Removal;
    const bool forRemoval = rule == ReadRule::Removal;
    Result result;
    try {
        const Pegasus::String nameSpace = m_Cimom.GetNameSpace();
        const bool faultRetry = kxsmis_detail::FaultRetryMode();
        short retries = 0;
        // A bound of zero or less sends no request and goes straight to the code after the loop.
        // The client is fetched anew in each round because ConnectionRetry may have replaced it.
        while (retries < bound) {
            // Without a client (never connected, or a reconnect failed) the read cannot be sent.
            Pegasus::CIMClient& client = *m_pCIMClient;
            // The failure is handled after the handlers have ended, so it is copied out; past them
            // exactly one of these two is set. The copy in libError keeps only the message, which
            // is why the pointers below hold the original exception where its type matters.
            std::optional<Pegasus::CIMException> cimError;
            std::optional<Pegasus::Exception> libError;
            // A lost answer reaches the caller as what it is, so that no lookup takes it for "not found";
            // so does a refused login, so that a decision's report can tell it.
            std::exception_ptr lostAnswer;
            std::exception_ptr refusedLogin;
            bool authFailure = false;
            try {
                result = request(client, Pegasus::CIMNamespaceName(nameSpace));
                return result;
            } catch (const Pegasus::CIMException& e) {
                if (emptyWhenMissing &&
                    (e.getCode() == Pegasus::CIM_ERR_NOT_FOUND || e.getCode() == Pegasus::CIM_ERR_INVALID_CLASS)) {
                    DEBUG_TRACE(tag, "Objects or Assns do not exist: %s, %s", assocClass.c_str(),
                                resultClass.c_str());
                    // The throw below leaves the loop without a retry: sibling handlers do not
                    // catch it, so it goes to the outer handler, which notes it for a deciding
                    // scope.
                    if (!forRemoval) return Result();
                    // For a removal an object that cannot be read is not an object without members.
                    throw;
                }
                cimError.emplace(e.getCode(), e.getMessage());
            } catch (const Pegasus::Exception& e) {
                libError.emplace(e.getMessage());
                authFailure = IsAuthFailure(e);
                if (authFailure) refusedLogin = std::current_exception();
                if (KxIsLostAnswer(e)) lostAnswer = std::current_exception();
            }

            const Pegasus::String message = cimError ? cimError->getMessage() : libError->getMessage();
            // Only an HTTP error can carry an authentication failure, never a provider's CIM error.
            if (authFailure) {
                // With fault retry on, a refused login falls through to ConnectionRetry, where the
                // "HTTP" in a message such as "HTTP Error (401 Unauthorized)." lets it count as a
                // transport failure.
                if (faultRetry) {
                    DEBUG_TRACE(tag, "Unauthorized Exception [%s], continue with retry  as PEGASUS retry regkey present",
                                message.c_str());
                } else {
                    // A read that decides gives the device its own error; any other is a read the call
                    // may get past, which every other report of the device goes before.
                    if (m_DecidingDepth > 0)
                        DEBUG_SET_ERROR(kAuthFailureError, message.c_str());
                    else
                        DEBUG_SET_READ_ERROR(kAuthFailureError, message.c_str());
                    m_ErrorReported = true;
                    // A plain lookup gets an empty result for a refused login, with the error
                    // already recorded, so an empty answer alone does not prove that nothing
                    // exists. Under the removal rule the caller gets the exception.
                    if (forRemoval) std::rethrow_exception(refusedLogin);
                    return Result();
                }
            }
            if (!ConnectionRetry(retries, message)) {
                // Written for every failure that is not retried, so the words "Timed out" in the
                // trace may stand beside a CIM error that has nothing to do with time.
                DEBUG_TRACE(tag, "Client Timed out Exception %s", message.c_str());
                if (cimError) throw Pegasus::CIMException(*cimError);
                // Must come before the general throw: that one builds a plain Pegasus::Exception,
                // and a caller could no longer recognise the lost answer by its type.
                if (lostAnswer) std::rethrow_exception(lostAnswer);
                throw Pegasus::Exception(*libError);
            }
        }
        // The retries ran out without an answer.
        if (forRemoval) throw Pegasus::Exception(Pegasus::String("Max Retries Exceeded"));
        // Reached only by plain lookups, with the default-constructed result.
        return result;
    } catch (...) {
        DEBUG_TRACE(tag, "%s:%d Caught unknown Exception\n", __FILE__, __LINE__);
        // Raises from the loop above pass through here. Within a deciding scope the failure is
        // counted and the latest one kept, so that RaiseSwallowed can still raise it after code in
        // between has caught it.
        if (m_DecidingDepth > 0) {
            ++m_DecidingFailures;
            m_DecidingFailure = std::current_exception();
        }
        throw;
    }
}

// While such an object lives, reads on the connection raise their failures instead of answering
// empty. Scopes may nest: only the outermost clears the failure record, so failures inside an
// inner scope stay visible to the outer one. The lookup depth is saved and set to 0, which makes
// the next KxLookupScope an outermost one again.
KxDecidingReads::KxDecidingReads(KxCimConnection& conn)
    : m_Conn(conn), m_FailuresBefore(conn.m_DecidingFailures), m_LookupDepthBefore(conn.m_LookupDepth) {
    // The initialiser list took the failure count before this reset, so m_FailuresBefore has to be
    // set to 0 along with it; a stale 4, say, would hide the first four new failures from a
    // comparison.
    if (m_Conn.m_DecidingDepth++ == 0) {
        m_Conn.m_DecidingFailures = 0;
        m_Conn.m_DecidingFailure = nullptr;
        m_FailuresBefore = 0;
    }
    // A lookup this scope's code calls answers to this scope, also inside a lookup of an outer one.
    m_Conn.m_LookupDepth = 0;
}

// Puts back the saved lookup depth, which is right only if scopes end in the reverse order of
// their creation. The outermost scope also lets go of the stored exception; the count stays until
// the next outermost scope clears it.
KxDecidingReads::~KxDecidingReads() {
    m_Conn.m_LookupDepth = m_LookupDepthBefore;
    if (--m_Conn.m_DecidingDepth == 0) m_Conn.m_DecidingFailure = nullptr;
}

// Whether this is the outermost lookup is read before the body raises the depth. The failure count
// is noted as the mark that RaiseSwallowed compares with.
KxLookupScope::KxLookupScope(KxCimConnection& conn)
    : m_Conn(conn), m_Outermost(conn.m_LookupDepth == 0), m_FailuresBefore(conn.m_DecidingFailures) {
    ++m_Conn.m_LookupDepth;
}

// Only undoes the depth. Nothing is raised from here, so a lookup has to call RaiseSwallowed
// itself before the scope ends.
KxLookupScope::~KxLookupScope() { --m_Conn.m_LookupDepth; }

// Raises the latest failure that a read met since this scope began, even if the lookup's own code
// caught it. If the count was 2 at the start and one read failed, 3 > 2 and the exception is
// rethrown. An inner lookup stays silent and leaves this to the outermost one, and with no new
// failure the call does nothing.
void KxLookupScope::RaiseSwallowed() const {
    if (m_Outermost && m_Conn.Deciding() && m_Conn.m_DecidingFailures > m_FailuresBefore && m_Conn.m_DecidingFailure)
        std::rethrow_exception(m_Conn.m_DecidingFailure);
}

namespace {

// The lambda holds a reference to the path, so it must be used while the caller's argument lives;
// the reads below pass it straight to RetryingRead within one expression. The empty property list
// is a null list, which in CIM asks for all properties.
auto InstanceRequest(const Pegasus::CIMObjectPath& path) {
    return [&path](Pegasus::CIMClient& client, const Pegasus::CIMNamespaceName& ns) {
        return client.getInstance(ns, path, false, false, false, Pegasus::CIMPropertyList());
    };
}

// The first flag asks for deep inheritance, so properties added by subclasses come back too; the
// other three leave out the local-only limit, the qualifiers and the class origin.
auto InstancesRequest(const Pegasus::String& className, const Pegasus::CIMPropertyList& propertyList) {
    return [&className, &propertyList](Pegasus::CIMClient& client, const Pegasus::CIMNamespaceName& ns) {
        return client.enumerateInstances(ns, Pegasus::CIMName(className), true, false, false, false, propertyList);
    };
}

// The CIMName is built inside the lambda, so an exception over a malformed name is raised within
// RetryingRead's try block and handled like other failures of the request.
auto InstanceNamesRequest(const Pegasus::String& className) {
    return [&className](Pegasus::CIMClient& client, const Pegasus::CIMNamespaceName& ns) {
        return client.enumerateInstanceNames(ns, Pegasus::CIMName(className));
    };
}

// Captures references to all five arguments. Temporaries passed for the roles live until the end
// of the calling expression, which includes the whole RetryingRead call; storing the lambda for
// later would leave them dangling.
auto AssociatorNamesRequest(const Pegasus::CIMObjectPath& path, const Pegasus::String& assocClass,
                            const Pegasus::String& resultClass, const Pegasus::String& role,
                            const Pegasus::String& resultRole) {
    return [&](Pegasus::CIMClient& client, const Pegasus::CIMNamespaceName& ns) {
        return client.associatorNames(ns, path, Pegasus::CIMName(assocClass), Pegasus::CIMName(resultClass), role,
                                      resultRole);
    };
}

}  // namespace

// A missing instance raises the provider's CIM error here, since the empty answer for missing
// objects is switched off.
Pegasus::CIMInstance KxCimConnection::GetInstance(const Pegasus::CIMObjectPath& path) {
    return RetryingRead<Pegasus::CIMInstance>("KxCimConnection::GetInstance", m_Cimom.GetMaxRetries(), false,
                                              ReadRule::Lookup, Pegasus::String(), Pegasus::String(),
                                              InstanceRequest(path));
}

Pegasus::Array<Pegasus::CIMInstance> KxCimConnection::GetInstances(const Pegasus::String& className,
                                                                  const Pegasus::CIMPropertyList& propertyList) {
    return RetryingRead<Pegasus::Array<Pegasus::CIMInstance>>(
        "KxCimConnection::GetInstances", m_Cimom.GetMaxRetries(), false, ReadRule::Lookup, Pegasus::String(),
        Pegasus::String(), InstancesRequest(className, propertyList));
}

// The bound is one below the maximum, so the loop can end before ConnectionRetry refuses. With a
// maximum of 3, the second failure still reconnects, but retries is then 2 and the loop stops: a
// plain lookup gets an empty list, a deciding one "Max Retries Exceeded".
Pegasus::Array<Pegasus::CIMObjectPath> KxCimConnection::GetInstanceNames(const Pegasus::String& className) {
    return RetryingRead<Pegasus::Array<Pegasus::CIMObjectPath>>(
        "KxCimConnection::GetInstanceNames", short(m_Cimom.GetMaxRetries() - 1), false, ReadRule::Lookup,
        Pegasus::String(), Pegasus::String(), InstanceNamesRequest(className));
}

// The one plain read that takes "not found" and "invalid class" as an empty list, unless a
// deciding scope is open.
Pegasus::Array<Pegasus::CIMObjectPath> KxCimConnection::GetAssociatorNames(const Pegasus::CIMObjectPath& path,
                                                                          const Pegasus::String& assocClass,
                                                                          const Pegasus::String& resultClass,
                                                                          const Pegasus::String& role,
                                                                          const Pegasus::String& resultRole) {
    return RetryingRead<Pegasus::Array<Pegasus::CIMObjectPath>>(
        "KxCimConnection::GetAssociatorNames", m_Cimom.GetMaxRetries(), true, ReadRule::Lookup, assocClass,
        resultClass, AssociatorNamesRequest(path, assocClass, resultClass, role, resultRole));
}

// The removal variants share the trace tags of the plain reads, so the log does not tell them
// apart.
Pegasus::CIMInstance KxCimConnection::GetInstanceForRemoval(const Pegasus::CIMObjectPath& path) {
    return RetryingRead<Pegasus::CIMInstance>("KxCimConnection::GetInstance", m_Cimom.GetMaxRetries(), false,
                                              ReadRule::Removal, Pegasus::String(), Pegasus::String(),
                                              InstanceRequest(path));
}

Pegasus::Array<Pegasus::CIMInstance> KxCimConnection::GetInstancesForRemoval(
    const Pegasus::String& className, const Pegasus::CIMPropertyList& propertyList) {
    return RetryingRead<Pegasus::Array<Pegasus::CIMInstance>>(
        "KxCimConnection::GetInstances", m_Cimom.GetMaxRetries(), false, ReadRule::Removal, Pegasus::String(),
        Pegasus::String(), InstancesRequest(className, propertyList));
}

// Takes the full maximum as its bound, unlike GetInstanceNames, so a last failed request raises
// its own error.
Pegasus::Array<Pegasus::CIMObjectPath> KxCimConnection::GetInstanceNamesForRemoval(const Pegasus::String& className) {
    return RetryingRead<Pegasus::Array<Pegasus::CIMObjectPath>>(
        "KxCimConnection::GetInstanceNames", m_Cimom.GetMaxRetries(), false, ReadRule::Removal, Pegasus::String(),
        Pegasus::String(), InstanceNamesRequest(className));
}

// Missing objects are still picked out here, but under the removal rule that only traces them and
// raises at once, without asking ConnectionRetry. The empty roles set no filter on either end of
// the association.
Pegasus::Array<Pegasus::CIMObjectPath> KxCimConnection::GetAssociatorNamesForRemoval(
    const Pegasus::CIMObjectPath& path, const Pegasus::String& assocClass, const Pegasus::String& resultClass) {
    return RetryingRead<Pegasus::Array<Pegasus::CIMObjectPath>>(
        "KxCimConnection::GetAssociatorNames", m_Cimom.GetMaxRetries(), true, ReadRule::Removal, assocClass,
        resultClass, AssociatorNamesRequest(path, assocClass, resultClass, Pegasus::String(), Pegasus::String()));
}

// Sent once, with no retry or reconnect. The result is 1 without a client and for every failure;
// after a lost answer that does not prove the instance still exists. Exceptions do not reach the
// caller.
int KxCimConnection::DeleteInstance(const Pegasus::CIMNamespaceName& nameSpace, const Pegasus::CIMObjectPath& path) {
    static const char* const TAG = "KxCimConnection::DeleteInstance";
    if (!m_pCIMClient) return 1;
    try {
        m_pCIMClient->deleteInstance(nameSpace, path);
        return 0;
    } catch (const Pegasus::CIMException& e) {
        DEBUG_TRACE(TAG, "%s: %d: Caught CIMException: %s: %s", __FILE__, __LINE__,
                    Pegasus::cimStatusCodeToString(e.getCode()), e.getMessage().c_str());
    } catch (const Pegasus::Exception& e) {
        DEBUG_TRACE(TAG, "%s: %d: Caught Exception: %s", __FILE__, __LINE__, e.getMessage().c_str());
        if (IsAuthFailure(e)) DEBUG_SET_ERROR(kAuthFailureError, e.getMessage().c_str());
    } catch (...) {
        DEBUG_TRACE(TAG, "%s: %d: Caught unknown Exception", __FILE__, __LINE__);
    }
    return 1;
}

// Judges one certificate per call, with depth 0 for the provider's own. In a chain of three,
// depths 2 and 1 pass on the library's verdict alone, while depth 0 must also name the host. If
// the connect host is empty, the certificate at depth 0 is refused.
Pegasus::Boolean VerifySslCert(Pegasus::SSLCertificateInfo& certInfo) {
    const bool chainVerified = certInfo.getResponseCode() == Pegasus::SSLCertificateInfo::V_OK;
    const bool leaf = certInfo.getErrorDepth() == 0;
    // The provider's own certificate must also name the host the client connects to (the endpoint
    // address); issuers above it only need to verify against the trust store.
    const bool accepted =
        chainVerified && (!leaf || (!certInfo.getConnectHost().empty() && certInfo.namesConnectHost()));
    if (accepted) {
        // One line for every certificate of the chain that is accepted.
        EvDebug(nullptr).DebugLvl("VerifySslCert", 2, "%s", "SSL certificate verified, plain encryption");
    } else {
        // If the chain verified and the certificate was still refused, only the host name test can
        // have failed, so the reason is chosen from chainVerified alone.
        EvDebug(nullptr).DebugLvl("VerifySslCert", -1, "SSL certificate refused at depth %u: %s: %s",
                                  unsigned(certInfo.getErrorDepth()), certInfo.getSubjectName().c_str(),
                                  chainVerified ? "does not name the provider host"
                                                : certInfo.getErrorString().c_str());
    }
    return accepted;
}

// Provider endpoint (KxCimom) and the parameter record it is filled from (KxCimomParams).
//
// Registry tunables (section "Vellomarch"), read when an endpoint or a record is built:
//   KX_PEGASUS_FAULT_RETRY         non-zero: a new endpoint's retry limit is 15 instead of 5
//   KX_SMIS_CLIENT_TIMEOUT_IN_SEC  client time-out in seconds; values below 300 give 300, values
//                                  above 32767 (the largest the 16-bit field holds) give 32767
// The password is never written to a trace line.
#pragma once

#include "cim/Pegasus.h"
#include "platform/KXPlatformInfo.h"

#include <cstdint>
#include <string>

enum KX_CIM_CONNECTION_STATE {
    CIM_CONNECTED = 0,
    CIM_DISCONNECTED = 1,  // the initial state
    CIM_RECONNECTING = 2,
};

namespace kxsmis_detail {

inline const char* const kRegistrySection = "Vellomarch";

// The client time-out of the registry: at least 300 seconds. A value that does not fit the signed
// 16-bit field is clamped to 32767 instead of wrapping to a negative or tiny time-out.
inline short ClientTimeoutSecs() {
    uint64_t value = 0;
    KXPlatformInfo().getNumber(kRegistrySection, "KX_SMIS_CLIENT_TIMEOUT_IN_SEC", value);
    if (value < 300) return 300;
    if (value > 32767) return 32767;
    return static_cast<short>(value);
}

// KX_PEGASUS_FAULT_RETRY, read afresh at every call.
inline bool FaultRetryMode() {
    uint64_t value = 0;
    KXPlatformInfo().getNumber(kRegistrySection, "KX_PEGASUS_FAULT_RETRY", value);
    return value != 0;
}

}  // namespace kxsmis_detail

// The record callers fill an endpoint from (KxCimom::SetCimom).
struct KxCimomParams {
    KxCimomParams() : port(5988), timeoutSecs(300), maxRetries(5), useSSL(false) { GetTimeoutSecs(); }

    // Stores the registry's client time-out (at least 300 s) into timeoutSecs.
    void GetTimeoutSecs() { timeoutSecs = kxsmis_detail::ClientTimeoutSecs(); }

    Pegasus::String address;
    // 0 or less keeps the endpoint's port text. An int rather than 16 bits, so that ports above
    // 32767 (legal TCP ports, and where ephemeral ports lie) can be given.
    int port;
    Pegasus::String nameSpace;  // normally left empty: the namespace is set later by SetNameSpace
    Pegasus::String userName;
    Pegasus::String password;
    short timeoutSecs;
    short maxRetries;
    bool useSSL;
};

class KxCimom {
public:
    KxCimom() { InitCimom(); }

    // Defaults, then the two registry tunables of the header comment.
    void InitCimom() {
        m_Port = "5988";
        m_TimeoutSecs = 300;
        m_MaxRetries = 5;
        m_ConnState = CIM_DISCONNECTED;
        m_UseSSL = false;
        if (kxsmis_detail::FaultRetryMode()) m_MaxRetries = 15;
        m_TimeoutSecs = kxsmis_detail::ClientTimeoutSecs();
    }

    Pegasus::String GetAddress() const { return m_Address; }
    Pegasus::String GetPort() const { return m_Port; }
    Pegasus::String GetNameSpace() const { return m_NameSpace; }
    Pegasus::String GetUserName() const { return m_UserName; }
    Pegasus::String GetPassword() const { return m_Password; }
    bool GetUseSSL() const { return m_UseSSL; }
    short GetTimeoutSecs() const { return m_TimeoutSecs; }
    short GetMaxRetries() const { return m_MaxRetries; }
    KX_CIM_CONNECTION_STATE GetConnState() const { return m_ConnState; }

    void SetNameSpace(const Pegasus::String& nameSpace) { m_NameSpace = nameSpace; }
    void SetConnState(KX_CIM_CONNECTION_STATE state) { m_ConnState = state; }

    // Fills every field but the connection state from the record.
    void SetCimom(const KxCimomParams& params) {
        m_Address = params.address;
        if (params.port > 0) m_Port = Pegasus::String(std::to_string(params.port));
        m_NameSpace = params.nameSpace;
        m_UserName = params.userName;
        m_Password = params.password;
        m_TimeoutSecs = params.timeoutSecs;
        m_MaxRetries = params.maxRetries;
        m_UseSSL = params.useSSL;
    }

private:
    Pegasus::String m_Address;
    Pegasus::String m_Port;
    Pegasus::String m_NameSpace;
    Pegasus::String m_UserName;
    Pegasus::String m_Password;
    bool m_UseSSL;
    KX_CIM_CONNECTION_STATE m_ConnState;
    short m_TimeoutSecs;
    short m_MaxRetries;
};

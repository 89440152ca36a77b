#include "include/KxToleratedStep.h"

#include "include/KxDeviceRelay.h"
#include "platform/EvDebug.h"

namespace KX_SMIS_SNAP {

// The device's host object with its error reports held back; everything else passes through. A
// held report is handed on to the call's device as a weak one (KxHeldErrors::HoldWeak): the step did
// not fail the device, so it is reported only when the device fails after all with nothing else held.
// For a step of reads the device's work goes on past, its errors are handed on as reads the call got
// past instead (KxHeldErrors::HoldPassedRead), which every other report of the device goes before.
class ToleratedStep::HoldErrors : public KxDeviceRelay, public KxHeldErrors {
public:
    HoldErrors(KXSO::SnapInfo* dev, Holds holds) : KxDeviceRelay(dev), m_Holds(holds) {}
    int reportError(int number, const char* text) override {
        EvDebug(nullptr).DebugLvl("ToleratedStep", -1, "Host error %d held back, the step's failure is tolerated: %s",
                                  number, text != nullptr ? text : "");
        // Every report of the engine and the frame logs its text first.
        HoldError(number, text, true);
        return 0;
    }
    void HoldError(int number, const char* text, bool logged) override { HoldReadFailure(number, text, logged); }
    void HoldFallback(int number, const char* text, bool logged) override { HoldWeak(number, text, logged); }
    void HoldReadFailure(int number, const char* text, bool logged) override { HoldPassedRead(number, text, logged); }
    void HoldPassedRead(int number, const char* text, bool logged) override {
        if (m_Holds == Weak) return HoldWeak(number, text, logged);
        if (KxHeldErrors* call = dynamic_cast<KxHeldErrors*>(inner())) call->HoldPassedRead(number, text, logged);
    }
    void HoldWeak(int number, const char* text, bool logged) override {
        if (KxHeldErrors* call = dynamic_cast<KxHeldErrors*>(inner())) call->HoldWeak(number, text, logged);
    }
    // A method a tolerated step refused did not fail the device; one a step of reads met did.
    void MethodRefused() override {
        if (m_Holds == Weak) return;
        if (KxHeldErrors* call = dynamic_cast<KxHeldErrors*>(inner())) call->MethodRefused();
    }

private:
    Holds m_Holds;
};

ToleratedStep::ToleratedStep(Snapshot& snap, Holds holds)
    : m_Snap(snap),
      m_Logger(snap.m_Logger),
      m_ConnLogger(snap.m_Conn.m_Logger),
      m_ErrorReported(snap.m_Conn.m_ErrorReported) {
    if (m_Logger == nullptr) return;  // nothing reaches a host anyway
    m_Hold.reset(new HoldErrors(m_Logger, holds));
    m_Snap.m_Logger = m_Hold.get();
    if (m_ConnLogger == m_Logger) m_Snap.m_Conn.m_Logger = m_Hold.get();
}

ToleratedStep::~ToleratedStep() {
    m_Snap.m_Logger = m_Logger;
    m_Snap.m_Conn.m_Logger = m_ConnLogger;
    m_Snap.m_Conn.m_ErrorReported = m_ErrorReported;
}

void Snapshot::HoldPassedFailure(const char* tag, const Pegasus::Exception& e) {
    ToleratedStep reads(*this, ToleratedStep::ReadFailures);
    HoldFailure(tag, e);
}

}  // namespace KX_SMIS_SNAP

// A step whose failure the device's outcome does not hang on (a check, an informational lookup, the
// reads behind a line that only names what stays): while it runs, the object's host error reports are
// held back. Its log lines reach the device as they are; only the error number does not, so that a
// device that then succeeds carries no host error. The held error is the call's device's to keep
// as a weak one (KxHeldErrors::HoldWeak): a device that fails later in the call carries it only when
// nothing else is held or reported for it, since the step did not fail it. The connection's "error
// already reported" mark (a refused login) is put back afterwards, so that the step's report does
// not silence the later ones. Used by the plug-in's entry points and by engine operations alike, also
// for reads whose outcome another read settles.
#pragma once

#include "include/KxSnapshot.h"
#include "platform/KXSO.h"

#include <memory>

namespace KX_SMIS_SNAP {

class ToleratedStep {
public:
    // What the step's reports become for the call's device.
    enum Holds {
        // Weak reports (KxHeldErrors::HoldWeak): the step did not fail the device.
        Weak,
        // Reads the call got past (KxHeldErrors::HoldPassedRead) for a step of reads that the device's
        // work goes on past when they fail (a check ahead of the step that decides): any other report
        // of the device goes before an error of the step (its fallbacks are weak reports).
        ReadFailures,
    };
    explicit ToleratedStep(Snapshot& snap, Holds holds = Weak);
    ~ToleratedStep();
    ToleratedStep(const ToleratedStep&) = delete;
    ToleratedStep& operator=(const ToleratedStep&) = delete;

private:
    class HoldErrors;
    Snapshot& m_Snap;
    KXSO::SnapInfo* m_Logger;
    KXSO::SnapInfo* m_ConnLogger;
    bool m_ErrorReported;
    std::unique_ptr<HoldErrors> m_Hold;
};

// Runs step() as a tolerated step of snap; answers what it answers.
template <typename Step>
auto tolerated(Snapshot& snap, Step&& step) -> decltype(step()) {
    ToleratedStep quiet(snap);
    return step();
}

// Runs step(), reads the device's work goes on past when they fail, with its reports held as read
// failures (ToleratedStep::ReadFailures); answers what it answers.
template <typename Step>
auto readsGonePast(Snapshot& snap, Step&& step) -> decltype(step()) {
    ToleratedStep reads(snap, ToleratedStep::ReadFailures);
    return step();
}

}  // namespace KX_SMIS_SNAP

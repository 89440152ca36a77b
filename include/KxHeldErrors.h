// The host errors a device's host object keeps back for the length of one host call
// (KX_SMIS_SNAP::KxHeldErrors), for the layers that report through the tracer: the connection, the
// queries and the snapshot object.
#pragma once

namespace KX_SMIS_SNAP {

// A device's host object that keeps, for the length of one host call, the host errors not reported
// when they arose: a lost answer that a frame recording no exception left to its caller, an error a
// step whose failure the device's outcome does not hang on held back. The call reports the first of
// them when the device fails (before any later error of the device, or at its end), never for a
// device that succeeds. logged: the text is in the device's log already.
class KxHeldErrors {
public:
    virtual void HoldError(int number, const char* text, bool logged) = 0;
    // A failure that has no host number of its own (a provider's error answer with none in the error
    // table, a read the provider refused): held for a device that fails without any other error, and
    // dropped by any later report.
    virtual void HoldFallback(int number, const char* text, bool logged) = 0;
    // The report of a step the device got past (a tolerated step, a read whose outcome another read
    // settled, a refused login on either): it did not fail the device, so any later report, a fallback
    // included, goes before it; it is reported only for a device that fails with nothing else held.
    virtual void HoldWeak(int number, const char* text, bool logged) { HoldFallback(number, text, logged); }
    // The failure of a read (a refused login): the device's error, as HoldError keeps it, unless the
    // provider refuses a method of the device later in the call, or had refused one already
    // (MethodRefused): the call got past the read, and the refusal is what failed the device, so the
    // read's failure is then kept as a weak one.
    virtual void HoldReadFailure(int number, const char* text, bool logged) { HoldError(number, text, logged); }
    // The failure of a read the call got past (a step of reads the device's work goes on past, a job's
    // poll whose outcome a read settles): every other report of the device goes before it.
    virtual void HoldPassedRead(int number, const char* text, bool logged) { HoldWeak(number, text, logged); }
    // A settling read's verdict on an outcome left unread (an answer lost, a job no read showed the end
    // of), its own failure included: what the read shows is the device's report, above the report held
    // for the unread answer and any read the call got past.
    virtual void HoldVerdict(int number, const char* text, bool logged) { HoldError(number, text, logged); }
    // A copy the call made that could be neither recorded nor taken back (60558 naming it): the
    // device's report above everything held for it, a settling read's verdict included.
    virtual void HoldLeft(int number, const char* text, bool logged) { HoldVerdict(number, text, logged); }
    // The provider answered a method of the device with a failure.
    virtual void MethodRefused() {}

protected:
    ~KxHeldErrors() = default;
};

}  // namespace KX_SMIS_SNAP

// What a provider method came to (KxMethodOutcome): the one answer every extrinsic method call and the
// wait for its job give the plug-in. A method is done, refused or unread; nothing of it raises past the
// action that sent it. An unread outcome says nothing of what the array did: the caller settles it with
// a read (a removal, a revert, an exposure, an attach, a hide) or reports it as unknown. Whatever decides
// on a method reads this outcome, never a number an action made of it (an action answers 0 for a job
// the provider no longer finds, for instance).
#pragma once

#include "cim/Pegasus.h"

#include <string>

struct KxMethodOutcome {
    enum Kind {
        NotSent,  // no request went out (no connection could be opened, or the action stopped before it)
        Done,     // answered 0, or a read of its job showed it completed
        Refused,  // a return value other than 0 and 4096, a CIM error, an HTTP error status, or a read of
                  // its job showed it ended in another state than completed
        Unread,   // sent, and whether it was carried out is not known (see Unread below)
    };
    // Why an outcome is unread.
    enum UnreadWhy {
        NotUnread,
        AnswerLost,    // the connection was lost with the answer, or what came back could not be read
        LoginRefused,  // the provider refused the login (HTTP 401)
        JobGone,       // its job was no longer found, and no read showed it ending
        JobNotRead,    // a read of its job failed before one showed it ending
        JobRunning,    // its job still ran when the tries were used up
        NoJobNamed,    // it answered 4096 (job started) but named no job to follow
    };

    Kind kind = NotSent;
    UnreadWhy why = NotUnread;
    // The method's return value as read (0 when none came).
    Pegasus::Uint32 answer = 0;
    // The job the method started (an empty path when none), and the end state a read of it showed (0: no
    // read showed it ending; a job seen ending and then no longer found keeps the end seen).
    Pegasus::CIMObjectPath job;
    int jobEnd = 0;
    // The provider no longer had the job at the last read (after the end it showed, if any).
    bool jobGone = false;
    // What was met, for the device's report: the provider's words (a CIM error's status and text, an
    // HTTP status line), the transport's text, "answered N", "its job ended in state N", ...
    std::string text;
    // An unread answer: the device's report of it ("<the action's tag>: <the transport's text>"), for a
    // caller that reports it rather than settling it; the host number is the connection error's, or the
    // refused login's.
    std::string report;

    bool sent() const { return kind != NotSent; }
    bool done() const { return kind == Done; }
    bool refused() const { return kind == Refused; }
    bool unread() const { return kind == Unread; }
    // A job was started.
    bool jobStarted() const { return !job.getClassName().isNull(); }
    // Unread because of its job (it was answered 4096, with or without a job named).
    bool jobUnread() const {
        return kind == Unread && (why == JobGone || why == JobNotRead || why == JobRunning || why == NoJobNamed);
    }
    // Unread in a way that leaves its work possibly still going on: its job still ran, could not be read,
    // or was never named.
    bool mayStillRun() const {
        return kind == Unread && (why == JobNotRead || why == JobRunning || why == NoJobNamed);
    }
    // The answer itself did not come (lost, or the login refused).
    bool answerUnread() const { return kind == Unread && (why == AnswerLost || why == LoginRefused); }
    // A removal (a deletion, a detach, a take-back) counts on its outcome only when it was read to its end
    // with the provider still holding its job: an unread one, or a job seen ending and then no longer
    // found, is settled by a read of what it was to remove.
    bool settledByRemovalRead() const { return kind == Unread || jobGone; }
    // Why a read must settle it, for the line that names what it may have left ("the outcome of its
    // <action> job could not be read (...)", or "the answer to its <action> did not come (...)").
    std::string unsettledText(const std::string& action) const {
        if (kind != Unread && jobGone)
            return "the outcome of its " + action + " job could not be read (it ended in state " +
                   std::to_string(jobEnd) + " and was then no longer found)";
        const std::string met = text.empty() ? std::string("no answer could be read") : text;
        if (jobUnread()) return "the outcome of its " + action + " job could not be read (" + met + ")";
        return "the answer to its " + action + " did not come (" + met + ")";
    }
};

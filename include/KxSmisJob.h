// Provider jobs: a method that answers 4096 hands back a "Job" reference; KxSmisJob takes it out of
// the output parameters, reads the job's state, names it, and waits for the job to end by polling at
// a fixed interval up to a limit of tries. Every wait goes through the process clock seam
// (platform/KxClock.h), so tests run long watches in virtual time.
//
// KxCimUtil is a virtual base: the action and snapshot classes built on KxSmisJob share one
// KxCimUtil (one tracer) with every layer of the object. A KxSmisJob made on its own has no host
// logger and traces to the platform debug log.
#pragma once

#include "include/KxCimConnection.h"
#include "include/KxCimUtil.h"
#include "include/KxMethodOutcome.h"

#include "cim/Pegasus.h"

#include <exception>
#include <string>

// How the wait for a job ended (KxSmisJob::FollowJob).
struct KxJobFollow {
    // What WatchJob answers: the end state read, or 7 for a job the provider no longer had (without an
    // end shown) or one still running when the tries were used up.
    int state = 0;
    // Done: a read showed it completed; Refused: a read showed it ending in another state (also when
    // the provider no longer had it afterwards); Unread: no read showed its end (why says what was met).
    KxMethodOutcome::Kind kind = KxMethodOutcome::Unread;
    KxMethodOutcome::UnreadWhy why = KxMethodOutcome::NotUnread;
    // The end state a read showed (0: none), and whether the provider no longer had the job at the last read.
    int endShown = 0;
    bool gone = false;
    // A read of the job that failed: its exception (null when none failed) and its text.
    std::exception_ptr failure;
    std::string failureText;
};

// One row of the job-state name table.
struct KxJobStateName {
    int state;
    const char* text;
};

class KxSmisJob : public virtual KxCimUtil {
public:
    KxSmisJob() = default;
    KxSmisJob(const KxSmisJob&) = default;
    KxSmisJob& operator=(const KxSmisJob&) = default;

    // The CIM job states 2..11 with their names, in state order.
    static const KxJobStateName JobStateNames[10];

    // The first output parameter named exactly "Job" whose value is a reference, as a path; the
    // empty path when there is none.
    Pegasus::CIMObjectPath GetJobHandle(Pegasus::Array<Pegasus::CIMParamValue>& outParams);

    // The job read straight through the client (no retry rules) with JobStatus, JobState and
    // PercentComplete only; an empty instance when the provider no longer has the job (status 6).
    // Other failures are traced and rethrown.
    Pegasus::CIMInstance GetJobInstance(Pegasus::CIMObjectPath& jobPath, KxCimConnection& conn);

    // The state's name, or "<state>: Unknown state".
    std::string GetjobStateString(int state);

    // True for the done states 7 (the only success), 8, 9 and 10.
    bool IsJobDone(int state);
    // The state form on the instance's JobState (a missing JobState reads as 0).
    bool IsJobDone(Pegasus::CIMInstance jobInstance);
    // Reads the job; a job the provider no longer has counts as done.
    bool IsJobDone(Pegasus::CIMObjectPath jobPath, KxCimConnection& conn);

    // Reads the job, traces its state and progress, stores PercentComplete into percent and
    // answers the state; 7 without a trace (percent untouched) when the job is gone.
    int PrintJobSummary(Pegasus::CIMObjectPath& jobPath, KxCimConnection& conn, int& percent);

    // Sleeps ms rounded up to whole seconds (0 or less: no sleep).
    static void GotoSleep(int ms);

    // Waits for the job: at most maxTries sleeps of intervalSecs seconds, each followed by a
    // progress summary. Answers the final state, or 7 when the tries are used up or the job is gone;
    // a job a read showed ending and that is gone afterwards answers the end state it showed. The
    // polls are traced at normal level, the outcome at error level once. The number is for code that
    // needs it: a decision reads FollowJob's outcome, in which such a job is unread, never done.
    int WatchJob(Pegasus::CIMObjectPath& jobPath, KxCimConnection& conn, int maxTries, int intervalSecs);
    // The same wait, which never raises: a read of the job that fails ends it, unread (the failure is
    // kept in the answer and traced at error level once).
    KxJobFollow FollowJob(Pegasus::CIMObjectPath& jobPath, KxCimConnection& conn, int maxTries, int intervalSecs);

private:
    // PrintJobSummary's read; found tells whether the provider still had the job.
    int JobSummary(Pegasus::CIMObjectPath& jobPath, KxCimConnection& conn, int& percent, bool& found);
};

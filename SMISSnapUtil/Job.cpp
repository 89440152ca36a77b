// Provider jobs: job handle, job reads, state names, progress summary and the polling watch.
#include "include/KxSmisJob.h"

#include "platform/KxClock.h"

#include <cctype>
#include <climits>
#include <cstdio>

using namespace Pegasus;

namespace {

// A decimal number read the way atoi reads one (leading blanks, optional sign, digits up to the
// first other character; no number gives 0), clamped to the int range instead of overflowing.
int TextToInt(const std::string& text) {
    const char* p = text.c_str();
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    long long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    return static_cast<int>(value);
}

// A job instance that GetJobInstance gives for a vanished job has no class name.
bool IsEmptyInstance(const CIMInstance& instance) {
    return instance.isUninitialized() || instance.getClassName().isNull();
}

}  // namespace

const KxJobStateName KxSmisJob::JobStateNames[10] = {
    {2, "New"},       {3, "Starting"},   {4, "Running"}, {5, "Suspended"},  {6, "Shutting Down"},
    {7, "Completed"}, {8, "Terminated"}, {9, "Killed"},  {10, "Exception"}, {11, "Service"},
};

CIMObjectPath KxSmisJob::GetJobHandle(Array<CIMParamValue>& outParams) {
    for (Uint32 i = 0; i < outParams.size(); ++i) {
        const CIMParamValue& param = outParams[i];
        const CIMValue& value = param.getValue();
        if (value.getType() != CIMTYPE_REFERENCE || param.getParameterName() != "Job") continue;
        // A null or array reference has no path text: the job path stays empty, as for no job at all.
        try {
            return CIMObjectPath(value.toString());
        } catch (const Exception&) {
            return CIMObjectPath();
        }
    }
    return CIMObjectPath();
}

CIMInstance KxSmisJob::GetJobInstance(CIMObjectPath& jobPath, KxCimConnection& conn) {
    static const char* const tag = "SMIS::GetJobInstance";
    try {
        CIMPropertyList properties;
        properties.append(CIMName("JobStatus"));
        properties.append(CIMName("JobState"));
        properties.append(CIMName("PercentComplete"));
        return conn.m_pCIMClient->getInstance(CIMNamespaceName(conn.m_Cimom.GetNameSpace()), jobPath, false, false,
                                              false, properties);
    } catch (const CIMException& e) {
        // The provider no longer has the job: an empty instance, whose meaning is the caller's.
        if (e.getCode() == CIM_ERR_NOT_FOUND) return CIMInstance();
        TraceCaughtCIMException(tag, KX_SOURCE_FILE, __LINE__, e);
        throw;
    } catch (const Exception& e) {
        TraceCaughtException(tag, KX_SOURCE_FILE, __LINE__, e);
        throw;
    }
}

std::string KxSmisJob::GetjobStateString(int state) {
    for (const KxJobStateName& row : JobStateNames)
        if (row.state == state) return row.text;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d: Unknown state", state);
    return buf;
}

bool KxSmisJob::IsJobDone(int state) { return state == 7 || state == 8 || state == 9 || state == 10; }

bool KxSmisJob::IsJobDone(CIMInstance jobInstance) { return IsJobDone(TextToInt(GetCIMProp(jobInstance, "JobState"))); }

bool KxSmisJob::IsJobDone(CIMObjectPath jobPath, KxCimConnection& conn) {
    CIMInstance job = GetJobInstance(jobPath, conn);
    if (IsEmptyInstance(job)) return true;
    return IsJobDone(job);
}

int KxSmisJob::PrintJobSummary(CIMObjectPath& jobPath, KxCimConnection& conn, int& percent) {
    bool found = false;
    return JobSummary(jobPath, conn, percent, found);
}

int KxSmisJob::JobSummary(CIMObjectPath& jobPath, KxCimConnection& conn, int& percent, bool& found) {
    static const char* const tag = "SMIS::PrintJobSummary";
    CIMInstance job = GetJobInstance(jobPath, conn);
    found = !IsEmptyInstance(job);
    if (!found) return 7;

    int state = TextToInt(GetCIMProp(job, "JobState"));
    std::string status = GetCIMProp(job, "JobStatus");
    percent = TextToInt(GetCIMProp(job, "PercentComplete"));
    std::string stateText = GetjobStateString(state);
    DEBUG_TRACE_NORMAL(tag, "Job-State %d: %s, %d %%   %s\n", state, stateText.c_str(), percent, status.c_str());
    if (stateText == "Terminated" || stateText == "Exception" || stateText.find("Unknown") != std::string::npos) {
        // The job read asks for three properties only, so a provider that honours the list leaves
        // these texts empty; the line still marks the failed job.
        DEBUG_TRACE(tag, "\tStatus = %s, %s, %s\n", GetCIMProp(job, "Status").c_str(),
                    GetCIMProp(job, "StatusDescriptions").c_str(), GetCIMProp(job, "ErrorDescription").c_str());
    }
    return state;
}

void KxSmisJob::GotoSleep(int ms) {
    // A negative wait sleeps nothing (the seconds would otherwise wrap to a near-endless sleep).
    if (ms <= 0) return;
    unsigned seconds = static_cast<unsigned>(ms / 1000);
    if (ms % 1000 != 0) ++seconds;
    KxSleepSeconds(seconds);
}

int KxSmisJob::WatchJob(CIMObjectPath& jobPath, KxCimConnection& conn, int maxTries, int intervalSecs) {
    const KxJobFollow follow = FollowJob(jobPath, conn, maxTries, intervalSecs);
    if (follow.failure) std::rethrow_exception(follow.failure);
    return follow.state;
}

KxJobFollow KxSmisJob::FollowJob(CIMObjectPath& jobPath, KxCimConnection& conn, int maxTries, int intervalSecs) {
    static const char* const tag = "SMIS::WatchJob";
    // intervalSecs x 1000 in 64 bits: an interval from the registry must not overflow the int.
    long long intervalMs = static_cast<long long>(intervalSecs) * 1000;
    if (intervalMs > INT_MAX) intervalMs = INT_MAX;
    if (intervalMs < 0) intervalMs = 0;

    KxJobFollow follow;
    // The last end state a read of the job showed (0: none): a job seen ending and then no longer
    // found ended that way, a failure included.
    int lastEnd = 0;
    int tries = 0;
    int percent = 0;
    bool found = false;
    int ret = 0;
    try {
        auto done = [&]() {
            CIMInstance job = GetJobInstance(jobPath, conn);
            if (IsEmptyInstance(job)) return true;
            const int state = TextToInt(GetCIMProp(job, "JobState"));
            if (IsJobDone(state)) lastEnd = state;
            return IsJobDone(state);
        };
        while (tries < maxTries && !done()) {
            // The polls are progress, not the outcome: at normal level.
            DEBUG_TRACE_NORMAL(tag, "Try %u", static_cast<unsigned>(tries));
            ++tries;
            GotoSleep(static_cast<int>(intervalMs));
            const int state = JobSummary(jobPath, conn, percent, found);
            if (found && IsJobDone(state)) lastEnd = state;
        }
        ret = JobSummary(jobPath, conn, percent, found);
    } catch (const Exception& e) {
        follow.failure = std::current_exception();
        follow.failureText = e.getMessage().str();
        if (const CIMException* cim = dynamic_cast<const CIMException*>(&e))
            follow.failureText = std::string(cimStatusCodeToString(cim->getCode())) +
                                 (follow.failureText.empty() ? "" : ": " + follow.failureText);
    } catch (...) {
        follow.failure = std::current_exception();
        follow.failureText = "unknown failure";
    }
    if (!follow.failure) {
        if (found && IsJobDone(ret)) lastEnd = ret;
        if (!found && lastEnd != 0) ret = lastEnd;
        follow.gone = !found;
    }
    follow.endShown = lastEnd;
    if (lastEnd != 0) {
        follow.kind = lastEnd == 7 ? KxMethodOutcome::Done : KxMethodOutcome::Refused;
        // A job read ending failed refused what its method asked, as a failure answer would have,
        // also when a later read of it failed.
        if (lastEnd != 7) NoteMethodRefused();
    }
    if (follow.failure) {
        if (lastEnd == 0) follow.why = KxMethodOutcome::JobNotRead;
        follow.state = lastEnd;
        DEBUG_TRACE(tag, "Job [%s] could not be read: %s", GetObjectPathString(jobPath).c_str(),
                    follow.failureText.c_str());
        return follow;
    }
    // The job may have ended between the last done test and the summary: a failed end is reported
    // as such, never taken for a success.
    const bool running = tries >= maxTries && !IsJobDone(ret);
    if (lastEnd == 0) follow.why = running ? KxMethodOutcome::JobRunning : KxMethodOutcome::JobGone;
    // The outcome is written at error level once: the state, or that the tries ran out.
    if (!running) {
        DEBUG_TRACE(tag, "ret %u", static_cast<unsigned>(ret));
        follow.state = ret;
        return follow;
    }
    DEBUG_TRACE_NORMAL(tag, "ret %u", static_cast<unsigned>(ret));
    DEBUG_TRACE(tag, "Max tries exceeded if its Running assuming, it will complete");
    follow.state = 7;
    return follow;
}

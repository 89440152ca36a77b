// Names of the consistency groups a job's preparations make, built and recognised in one place, the
// line that names a group left on the array, what a batch's group lookup found and where a batch's
// group came from.
//
// A name is one count digit followed by the job's part: the count is the most groups one of the
// batch's sources belongs to already, plus one, written in upper-case hex (1 to 4 as the plug-in
// makes them); the job's part is host value 18 in upper-case hex, "_", host value 1 in upper-case
// hex. Example: job 0x2A, sub-client 7, sources in one group already: "22A_7".
#pragma once

#include <string>

namespace lsi_eseries {

class JobGroupName {
public:
    // value18 and value1: the job's host values 18 and 1 (a negative value18 is written as its 64-bit
    // two's complement).
    JobGroupName(int value18, int value1);

    // The name of a new group for a batch whose sources belong to at most groupCount groups.
    std::string Make(int groupCount) const;
    // True when name is one of this job's: one digit 1 to 9, then exactly the job's part.
    bool IsOurs(const std::string& name) const;
    // The job's part of every name.
    const std::string& JobPart() const { return m_JobPart; }

private:
    std::string m_JobPart;
};

// The count a found group's name starts with: 0 for an empty name, the value of a leading decimal
// digit, else -1.
int GroupNameCount(const std::string& name);

// The error-level text naming a consistency group that was to be removed and stays on the array: its
// name and its path (the name again when the path is not known).
std::string GroupLeftText(const std::string& name, const std::string& path);

// What the lookup of a batch's group found besides its answer.
struct GroupLookup {
    // The path of the group holding exactly the batch's sources, when the batch may join it as found:
    // its members were read with a removal read that answered, it is on the object's array and its
    // name (the batch's group name from then on) was read. Empty otherwise.
    std::string joinPath;
    // The first source volume found in 4 groups or more (the array's limit), when the count is -2.
    std::string sourceAtLimit;
};

// Where a batch's consistency group came from, as far as the call can tell. Only a group this call's
// "CreateGroup" provably made is this call's to remove again.
enum class GroupOrigin {
    Found,      // found by its name (or holding the batch's sources) before any creation
    MayBeMade,  // found by its name after a creation whose answer was lost or named nothing
    Made,       // this call's "CreateGroup" answer or its job named it
};

}  // namespace lsi_eseries

// A host OS-utility object for tests: answers from values the test sets, with the host's
// size-asking protocols, and records the bus rescans. Thread-safe.
#pragma once

#include "platform/KXSO.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kxtest {

class FakeOSUtil : public KXSO::KXOSUtil {
public:
    struct Rescan {
        std::string hostId;
        std::vector<std::string> initiators;
        std::vector<std::string> devicePaths;
    };
    struct Initiator {
        std::string name;
        bool iscsi = false;
    };

    int rescanDevices(const char* hostId, const char* const* initiators, const char* const* devicePaths) override;
    int listDevices(const char* hostId, const char* vendor, char separator, int size, char* buf) override;
    int listArrays(const char* vendor, char separator, int size, char* buf) override;
    bool detectInitiatorList(const char* hostId, const char* arrayId, char* list, unsigned short& listSize,
                             char* types, unsigned short& typeSize, unsigned short reserved) override;
    bool detectInitiator(const char* hostId, const char* arrayId, char* buf, unsigned short& size,
                         bool& isIscsi) override;
    int getArrayDetails(const char* arrayName, char* buf, unsigned short& size) override;
    int getEngineId() override;
    int getOperationType() override;

    // Entries joined with the caller's separator; nullopt makes the call fail (-1).
    void setDevices(std::optional<std::vector<std::string>> devices);
    void setArrays(std::optional<std::vector<std::string>> arrays);
    void setArrayDetails(const std::string& arrayName, const std::string& record);
    // The first initiator of the list is the preferred one; an empty list: no initiator detected.
    void setInitiators(std::vector<Initiator> initiators);
    void setEngineId(int id);
    void setOperationType(int type);

    std::vector<Rescan> rescans() const;

private:
    int answerList(const std::optional<std::vector<std::string>>& entries, char separator, int size, char* buf);

    mutable std::mutex m_Mutex;
    std::optional<std::vector<std::string>> m_Devices, m_Arrays;
    std::map<std::string, std::string> m_ArrayDetails;
    std::vector<Initiator> m_Initiators;
    int m_EngineId = 0;
    int m_OperationType = 0;
    std::vector<Rescan> m_Rescans;
};

}  // namespace kxtest

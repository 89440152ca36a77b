// The host database client: which copies the host records for a snapshot engine and its control
// hosts. Here it reads the test host's catalogue (SQLite), opened read-only for each query. The
// catalogue file is named by the environment variable KX_HOST_CATALOGUE, else by the registry key
// KX_HOST_CATALOGUE (section "Vellomarch"); kxso-host sets the variable before it loads the plug-in.
//
// Query: the recorded copies (table recorded_copies) of the record's engine id whose control host
// is one of the record's control hosts, in the order they were recorded. The selection flags are
// kept on the record and not interpreted (the catalogue holds only valid copies).
//
// getVolumeSnaps answers true with the entries in the record, or false with the record's error code:
// KXMM_ERR_NO_SNAPS (60320) when no copy is recorded, KXMM_ERR_DATABASE when the catalogue is not
// named, cannot be opened or cannot be read.
#pragma once

#include <string>
#include <vector>

constexpr int KXMM_ERR_NO_SNAPS = 60320;
constexpr int KXMM_ERR_DATABASE = 60300;

class SMControlHostInfo {
public:
    SMControlHostInfo() = default;
    explicit SMControlHostInfo(int id) : m_Id(id) {}
    void setControlHostId(int id) { m_Id = id; }
    int getControlHostId() const { return m_Id; }

private:
    int m_Id = 0;
};

class SMMetaDataInfo {
public:
    SMMetaDataInfo() = default;
    SMMetaDataInfo(int metaDataType, int refType, std::string text)
        : m_MetaDataType(metaDataType), m_RefType(refType), m_Text(std::move(text)) {}
    int getMetaDataType() const { return m_MetaDataType; }
    int getRefType() const { return m_RefType; }
    // The stored text (for the copies used by the plug-in, a unique identifier).
    const std::string& getMetaData() const { return m_Text; }

private:
    int m_MetaDataType = 0;
    int m_RefType = 0;
    std::string m_Text;
};

class SMVolSnapInfo {
public:
    void setSnapShotEngineId(short id) { m_EngineId = id; }
    short getSnapShotEngineId() const { return m_EngineId; }
    void setRetrieveValidFlags(unsigned int flags) { m_Flags = flags; }
    unsigned int getRetrieveValidFlags() const { return m_Flags; }
    void addControlHost(const SMControlHostInfo& host) { m_Hosts.push_back(host); }
    const std::vector<SMControlHostInfo>& getControlHosts() const { return m_Hosts; }

    // After a query: 0, or the error code of the failure.
    int getErrorCode() const { return m_Error; }
    void setErrorCode(int code) { m_Error = code; }
    const std::vector<SMMetaDataInfo>& getMetaDataList() const { return m_MetaData; }
    void addMetaData(const SMMetaDataInfo& entry) { m_MetaData.push_back(entry); }
    void clearMetaData() { m_MetaData.clear(); }

private:
    short m_EngineId = 0;
    unsigned int m_Flags = 0;
    std::vector<SMControlHostInfo> m_Hosts;
    int m_Error = 0;
    std::vector<SMMetaDataInfo> m_MetaData;
};

class KXMMbase {
public:
    explicit KXMMbase(int kind) : m_Kind(kind) {}
    virtual ~KXMMbase() = default;
    int getKind() const { return m_Kind; }

private:
    int m_Kind;
};

class KXMMSnapAPI : public KXMMbase {
public:
    explicit KXMMSnapAPI(int kind = 2) : KXMMbase(kind) {}
    // Fills info with the recorded copies (see above). The entries found before are replaced.
    bool getVolumeSnaps(SMVolSnapInfo& info);
    // The catalogue file in use ("" when none is named).
    static std::string cataloguePath();
};

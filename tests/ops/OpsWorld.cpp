#include "ops/OpsWorld.h"

#include "platform/KXPassword.h"
#include "sim/AspectMethods.h"
#include "sim/ElementReplicaMethods.h"
#include "sim/MaskingMethods.h"
#include "sim/ProvisioningMethods.h"
#include "sim/ReplicationMethods.h"
#include "sim/SettingsStateMethods.h"
#include "sim/SimTestSupport.h"
#include "sim/SyncMethods.h"
#include "sim/eseries/EseriesGroups.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace opstest {

using namespace kxcim;

namespace {

const char* const kUser = "ops-user";
const char* const kPassword = "ops-pw-7d1";

std::string newUuid(int n) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "60080E50001F2A1B00001234%08X", 0x5F000000u + static_cast<unsigned>(n));
    return buf;
}

CIMObjectPath pathOf(const CIMInstance& inst) { return inst.getPath(); }

// A device that forwards to the host's object, refusing to store some metadata.
class RefusingSnapInfo : public KXSO::SnapInfo {
public:
    RefusingSnapInfo(KXSO::SnapInfo* in, std::vector<int> refused, bool throws)
        : m_In(in), m_Refused(std::move(refused)), m_Throws(throws) {}
    int getSnapName(char* b, unsigned short& l) override {
        if (m_Throws) throw std::runtime_error("host object failure");
        return m_In->getSnapName(b, l);
    }
    int getArrayInfo(char* b, unsigned short& l) override { return m_In->getArrayInfo(b, l); }
    int selectArray(const char* a) override { return m_In->selectArray(a); }
    int getHostId(char* b, unsigned short& l) override { return m_In->getHostId(b, l); }
    int setSnapFlag(int f) override { return m_In->setSnapFlag(f); }
    unsigned int getSnapFlags() override { return m_In->getSnapFlags(); }
    int getStatus() override { return m_In->getStatus(); }
    int setStatus(int s) override { return m_In->setStatus(s); }
    int getDevicePath(char* b, unsigned short& l) override { return m_In->getDevicePath(b, l); }
    int getSnapDevicePath(char* b, unsigned short& l) override { return m_In->getSnapDevicePath(b, l); }
    int setSnapDevicePath(const char* n) override { return m_In->setSnapDevicePath(n); }
    int getMetadata(int id, char* b, unsigned short& l) override { return m_In->getMetadata(id, b, l); }
    int setMetadata(int id, const char* t) override {
        for (int r : m_Refused)
            if (r == id) return 1;
        return m_In->setMetadata(id, t);
    }
    int reportError(int n, const char* t) override { return m_In->reportError(n, t); }
    int getError(int& c, char* t, int l) override { return m_In->getError(c, t, l); }
    int logMessage(int level, const char* t) override { return m_In->logMessage(level, t); }
    int logFormat(int level, const char* tag, const char* format, ...) override {
        char buf[8192];
        va_list ap;
        va_start(ap, format);
        std::vsnprintf(buf, sizeof buf, format, ap);
        va_end(ap);
        return m_In->logFormat(level, tag, "%s", buf);
    }
    unsigned short getEngineId() override { return m_In->getEngineId(); }
    int getConfigNumber(const char* k, int& v) override { return m_In->getConfigNumber(k, v); }
    int getConfigString(const char* k, char* b, int& l) override { return m_In->getConfigString(k, b, l); }
    int setMetadataString(int id, const char* t) override {
        for (int r : m_Refused)
            if (r == id) return 1;
        return m_In->setMetadataString(id, t);
    }
    int getValue(int id, int& v) override { return m_In->getValue(id, v); }
    int getControlHostId() override { return m_In->getControlHostId(); }
    int getSourceDevice(std::string& n) override { return m_In->getSourceDevice(n); }
    int getMetadataString(int id, std::string& t) override { return m_In->getMetadataString(id, t); }
    int getConfigText(const char* k, std::string& t) override { return m_In->getConfigText(k, t); }

private:
    KXSO::SnapInfo* m_In;
    std::vector<int> m_Refused;
    bool m_Throws;
};

// The host's OS utility, whose initiator detection fails from a given call on.
class RefusingOSUtil : public KXSO::KXOSUtil {
public:
    RefusingOSUtil(KXSO::KXOSUtil* in, int failFrom) : m_In(in), m_FailFrom(failFrom) {
    }
    int rescanDevices(const char* h, const char* const* i, const char* const* d) override {
        return m_In->rescanDevices(h, i, d);
    }
    int listDevices(const char* h, const char* v, char s, int size, char* b) override {
        return m_In->listDevices(h, v, s, size, b);
    }
    int listArrays(const char* v, char s, int size, char* b) override { return m_In->listArrays(v, s, size, b); }
    bool detectInitiatorList(const char* h, const char* a, char* l, unsigned short& ls, char* t, unsigned short& ts,
                             unsigned short r) override {
        return m_In->detectInitiatorList(h, a, l, ls, t, ts, r);
    }
    bool detectInitiator(const char* h, const char* a, char* b, unsigned short& size, bool& iscsi) override {
        if (m_FailFrom > 0 && ++m_Calls >= m_FailFrom) {
            size = 0;
            return false;
        }
        return m_In->detectInitiator(h, a, b, size, iscsi);
    }
    int getArrayDetails(const char* n, char* b, unsigned short& s) override { return m_In->getArrayDetails(n, b, s); }
    int getEngineId() override { return m_In->getEngineId(); }
    int getOperationType() override { return m_In->getOperationType(); }

private:
    KXSO::KXOSUtil* m_In;
    int m_FailFrom;
    int m_Calls = 0;
};

}  // namespace

OpsWorld::OpsWorld(WorldOptions options) : m_Options(std::move(options)) {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kxops-XXXXXX";
    if (!::mkdtemp(&tmpl[0])) throw std::runtime_error("mkdtemp failed");
    m_Dir = tmpl;
    KxSetClock(&m_Clock);

    kxsim::SimulatorOptions so;
    so.user = kUser;
    so.password = kPassword;
    if (m_Options.https) {
        simtest::TempDir certDir;
        simtest::TestCerts certs(certDir);
        for (const char* f : {"ca.pem", "server.pem", "server.key"})
            std::filesystem::copy_file(certDir.path() + "/" + f, m_Dir + "/" + f,
                                       std::filesystem::copy_options::overwrite_existing);
        so.https = true;
        so.certFile = m_Dir + "/server.pem";
        so.keyFile = m_Dir + "/server.key";
        m_Registry.set("Vellomarch", "KX_SMIS_SSL_TRUSTSTORE", m_Dir + "/ca.pem");
    }
    m_Sim = std::make_unique<kxsim::Simulator>(so);
    const int extra = m_Options.extraVolumes;
    m_Sim->loadFixture([this, extra](kxsim::Repository& r) {
        kxsim::EseriesFixtureOptions fx;
        m_Info = kxsim::loadEseriesFixture(r, fx);
        kxsim::masking::installMaskingMethods(r);
        kxsim::provisioning::addProvisioningModel(r, fx.nameSpace, fx.prefix, fx.systemName);
        kxsim::provisioning::installProvisioningMethods(r);
        kxsim::replication::installReplicationMethods(r);
        kxsim::sync::installSyncMethods(r);
        kxsim::elementreplica::installElementReplicaMethods(r);
        kxsim::aspects::installAspectMethods(r);
        kxsim::settings::installSettingsStateMethods(r, fx.nameSpace, fx.prefix);
        kxsim::eseries::installEseriesGroupMethods(r, fx.nameSpace, fx.prefix);
        m_Volumes = m_Info.volumeIds;
        if (extra <= 0) return;
        const std::string& ns = m_Info.nameSpace;
        const CIMInstance model = *r.instancesOf(ns, "CIM_StorageVolume").front();
        const CIMObjectPath modelPath = pathOf(model);
        std::vector<CIMInstance> assocs;
        for (const CIMInstance* a : r.referencesTo(ns, modelPath, "", ""))
            if (a->getClassName().getString() == String("CIM_SystemDevice") ||
                a->getClassName().getString() == String("CIM_AllocatedFromStoragePool"))
                assocs.push_back(*a);
        for (int i = 0; i < extra; ++i) {
            CIMInstance v = model.clone();
            const std::string id = newUuid(i);
            v.getProperty(v.findProperty(CIMName("DeviceID"))).setValue(CIMValue(String(id.c_str())));
            v.getProperty(v.findProperty(CIMName("Name"))).setValue(CIMValue(String(id.c_str())));
            char name[24];
            std::snprintf(name, sizeof name, "Extra_%03d", i);
            v.getProperty(v.findProperty(CIMName("ElementName"))).setValue(CIMValue(String(name)));
            v.setPath(CIMObjectPath());
            CIMObjectPath vp = r.addInstance(ns, v);
            for (const CIMInstance& a : assocs) {
                CIMInstance c = a.clone();
                for (Uint32 k = 0; k < c.getPropertyCount(); ++k) {
                    CIMProperty& p = c.getProperty(k);
                    if (p.getValue().getType() != CIMTYPE_REFERENCE) continue;
                    CIMObjectPath ref;
                    p.getValue().get(ref);
                    if (kxsim::Repository::samePath(ref, modelPath)) p.setValue(CIMValue(vp));
                }
                c.setPath(CIMObjectPath());
                r.addInstance(ns, c);
            }
            m_Volumes.push_back(id);
        }
    });
    m_Sim->start();

    m_Host = std::make_unique<kxhost::HostSession>(m_Dir + "/host.db",
                                                   std::make_shared<kxhost::SimulatorSource>(*m_Sim));
    kxhost::Catalogue& c = m_Host->catalogue();
    c.setInitiators({kxhost::Initiator{m_Info.initiators[0], 0}});
    c.putEngine(kxhost::EngineRecord{54, "LSI", 0});
    c.setSetting(kxhost::keys::kEngineId, "54");
    c.setSetting(kxhost::keys::kControlHostId, "1");
    const std::string keyFile = m_Host->keyFile();
    std::string error;
    if (!KXPassword::createKeyFile(keyFile, &error)) throw std::runtime_error("key file: " + error);
    std::string enc;
    KXPassword pw(keyFile);
    const std::string plain = m_Options.arrayPassword.empty() ? kPassword : m_Options.arrayPassword;
    if (!pw.encrypt(plain.c_str(), enc)) throw std::runtime_error("cannot encrypt the array password");
    kxhost::ArrayRecord a;
    a.arrayId = m_Info.systemName;
    a.engineId = 54;
    a.providerHost = "127.0.0.1";
    a.user = kUser;
    a.passwordEnc = enc;
    a.port = m_Sim->port();
    a.https = m_Options.https;
    c.putArray(a);
    // This world's registry file (the host's key file among its values), not one a former world named.
    ::unsetenv("KX_REGISTRY_FILE");
    m_Host->exportEnvironment();
    m_Registry.useFile(m_Host->registryPath());
    m_Registry.set("Vellomarch", "KX_PASSWORD_KEY_FILE", keyFile);
}

OpsWorld::~OpsWorld() {
    m_Host.reset();
    m_Sim.reset();
    KxSetClock(nullptr);
    ::unsetenv("KX_REGISTRY_FILE");
    std::error_code ec;
    std::filesystem::remove_all(m_Dir, ec);
}

std::vector<std::int64_t> OpsWorld::addSources(const std::vector<std::string>& volumeIds, const std::string& job,
                                               unsigned snapFlags) {
    const std::string ns = m_Info.nameSpace;
    m_Sim->withRepository([&](kxsim::Repository& r) {
        const CIMInstance* first = r.instancesOf(ns, "CIM_ProtocolControllerForUnit").front();
        CIMObjectPath view;
        first->getProperty(first->findProperty(CIMName("Antecedent"))).getValue().get(view);
        for (const std::string& id : volumeIds) {
            CIMObjectPath vol;
            for (const CIMInstance* v : r.instancesOf(ns, "CIM_StorageVolume")) {
                String name;
                v->getProperty(v->findProperty(CIMName("Name"))).getValue().get(name);
                if (std::string(name.getCString()) == id) vol = v->getPath();
            }
            if (!r.referencesTo(ns, vol, "CIM_ProtocolControllerForUnit", "").empty()) continue;
            CIMInstance pc(CIMName("CIM_ProtocolControllerForUnit"));
            pc.addProperty(CIMProperty(CIMName("Antecedent"), CIMValue(view)));
            pc.addProperty(CIMProperty(CIMName("Dependent"), CIMValue(vol)));
            pc.addProperty(CIMProperty(CIMName("DeviceNumber"), CIMValue(String(std::to_string(m_NextLun++).c_str()))));
            pc.addProperty(CIMProperty(CIMName("DeviceAccess"), CIMValue(Uint16(2))));
            r.addInstance(ns, pc);
        }
    });
    m_Host->devices().rescan();
    std::vector<std::int64_t> ids;
    int n = static_cast<int>(cat().devices(job).size());
    for (const std::string& id : volumeIds) {
        const std::string path = hostPathOf(id);
        if (path.empty()) throw std::runtime_error("source volume not seen by the host: " + id);
        ids.push_back(cat().addDevice(job, path, m_Info.systemName, "snap_" + job + "_" + std::to_string(n++), snapFlags));
    }
    return ids;
}

std::string OpsWorld::hostPathOf(const std::string& volumeId) {
    for (const kxhost::HostDevice& d : cat().hostDevices())
        if (d.present && d.lunUuid == volumeId) return d.path;
    return "";
}

void OpsWorld::setArrayConfig(const std::string& key, const std::string& value) {
    cat().putArrayConfig(m_Info.systemName, key, value);
}

int OpsWorld::run(BatchFn fn, const std::string& entry, const std::string& job, int opType) {
    const int rc = m_Host->runBatch(fn, entry, job, opType, m_Outcomes);
    if (std::getenv("KX_OPS_TRACE")) {
        for (const kxhost::DeviceRow& d : cat().devices(job))
            for (const kxhost::LogLine& l : cat().logLines(d.id))
                std::fprintf(stderr, "[%s dev %lld L%d] %s %s\n", entry.c_str(), static_cast<long long>(d.id), l.level,
                             l.tag.c_str(), l.text.c_str());
    }
    return rc;
}

int OpsWorld::runWith(BatchFn fn, const Refusals& refusals, const std::string& job, int opType) {
    if (opType >= 0) cat().setSetting(kxhost::keys::kOperationType, std::to_string(opType));
    const std::string keyFile = m_Host->keyFile();
    std::vector<std::unique_ptr<kxhost::HostSnapInfo>> infos;
    std::vector<std::unique_ptr<RefusingSnapInfo>> wrapped;
    std::vector<KXSO::SnapInfo*> ptrs;
    for (const kxhost::DeviceRow& d : cat().devices(job)) {
        cat().clearError(d.id);
        infos.push_back(std::make_unique<kxhost::HostSnapInfo>(cat(), d.id, keyFile));
        wrapped.push_back(std::make_unique<RefusingSnapInfo>(infos.back().get(), refusals.refuseMetadataIds,
                                                             static_cast<int>(wrapped.size()) == refusals.throwingDevice));
        ptrs.push_back(wrapped.back().get());
    }
    kxhost::HostOSUtil os(cat(), m_Host->devices(), keyFile);
    RefusingOSUtil ros(&os, refusals.failInitiatorFromCall);
    for (const kxhost::EngineRecord& e : cat().engines())
        ros.setEngineRecord(e.engineId, kxhost::engineRecordText(e));
    const int rc = fn(ptrs.data(), static_cast<short>(ptrs.size()), &ros);
    m_Outcomes = m_Host->outcomes(job);
    return rc;
}

int OpsWorld::identify(KxsoDeviceMap& map, int operationType, const std::string& job) {
    const std::string keyFile = m_Host->keyFile();
    std::vector<std::unique_ptr<kxhost::HostSnapInfo>> infos;
    std::vector<KXSO::SnapInfo*> ptrs;
    for (const kxhost::DeviceRow& d : cat().devices(job)) {
        infos.push_back(std::make_unique<kxhost::HostSnapInfo>(cat(), d.id, keyFile));
        ptrs.push_back(infos.back().get());
    }
    kxhost::HostOSUtil os(cat(), m_Host->devices(), keyFile);
    return kxso_identifyDevices(ptrs.data(), static_cast<short>(ptrs.size()), map, operationType, nullptr, &os);
}

std::vector<int> OpsWorld::statuses(const std::string& job) {
    std::vector<int> out;
    for (const kxhost::DeviceRow& d : cat().devices(job)) out.push_back(d.status);
    return out;
}

std::string OpsWorld::uid(std::int64_t deviceId) {
    auto m = cat().metadata(deviceId, 1);
    return m ? *m : std::string();
}

std::size_t OpsWorld::count(const std::string& className) {
    std::size_t n = 0;
    m_Sim->withRepository([&](kxsim::Repository& r) { n = r.instancesOf(m_Info.nameSpace, className).size(); });
    return n;
}

std::vector<std::string> OpsWorld::names(const std::string& className, const std::string& property) {
    std::vector<std::string> out;
    m_Sim->withRepository([&](kxsim::Repository& r) {
        for (const CIMInstance* i : r.instancesOf(m_Info.nameSpace, className)) {
            Uint32 k = i->findProperty(CIMName(property.c_str()));
            if (k == PEG_NOT_FOUND) continue;
            String s;
            CIMValue v = i->getProperty(k).getValue();
            if (v.isNull() || v.getType() != CIMTYPE_STRING) continue;
            v.get(s);
            out.push_back(static_cast<const char*>(s.getCString()));
        }
    });
    return out;
}

std::vector<std::string> OpsWorld::mappedVolumes() {
    std::vector<std::string> out;
    m_Sim->withRepository([&](kxsim::Repository& r) {
        for (const auto& m : kxsim::hoststate::collect(r)) out.push_back(m.lunUuid);
    });
    return out;
}

std::size_t OpsWorld::logCount(std::int64_t deviceId, const std::string& text, int level) {
    std::size_t n = 0;
    for (const kxhost::LogLine& l : cat().logLines(deviceId))
        if ((level < 0 || l.level == level) && l.text.find(text) != std::string::npos) ++n;
    return n;
}

}  // namespace opstest

// Shared pieces of the benchmarks: the storage volume instance the large answers are made of, and a
// loopback HTTP server that answers CIM-XML posts.
#pragma once

#include "cim/Array.h"
#include "cim/CIMDateTime.h"
#include "cim/CIMInstance.h"
#include "cim/CIMName.h"
#include "cim/CIMObjectPath.h"
#include "cim/CIMProperty.h"
#include "cim/CIMValue.h"
#include "cim/String.h"

#include <httplib.h>

#include <cstdio>
#include <string>
#include <thread>
#include <utility>

namespace kxbench {

// Properties of volume(i, withStatus).
constexpr unsigned volumePropertyCount(bool withStatus) { return withStatus ? 28 : 25; }

// Storage volume number `i`; `withStatus` adds Usage, ExtentStatus and StatusDescriptions.
inline kxcim::CIMInstance volume(int i, bool withStatus) {
    using namespace kxcim;
    char id[40];
    std::snprintf(id, sizeof id, "60080E50001F%020d", i);
    const String sys("600A098000A4B28D000000005F1A2B3C");
    CIMInstance v(CIMName("NETAPP_StorageVolume"));
    auto add = [&](const char* n, const CIMValue& x) { v.addProperty(CIMProperty(CIMName(n), x)); };
    add("SystemCreationClassName", CIMValue(String("NETAPP_StorageSystem")));
    add("SystemName", CIMValue(sys));
    add("CreationClassName", CIMValue(String("NETAPP_StorageVolume")));
    add("DeviceID", CIMValue(String(id)));
    add("Name", CIMValue(String(id)));
    add("ElementName", CIMValue(String("vol_" + std::to_string(i))));
    add("Caption", CIMValue(String("Storage volume")));
    add("Description", CIMValue(String("A volume of the array <with> \"markup\" & such")));
    add("NameFormat", CIMValue(Uint16(2)));
    add("NameNamespace", CIMValue(Uint16(2)));
    add("BlockSize", CIMValue(Uint64(512)));
    add("NumberOfBlocks", CIMValue(Uint64(2097152ull * Uint64(i % 7 + 1))));
    add("ConsumableBlocks", CIMValue(Uint64(2097152ull * Uint64(i % 7 + 1))));
    add("IsBasedOnUnderlyingRedundancy", CIMValue(true));
    add("NoSinglePointOfFailure", CIMValue(true));
    add("DataRedundancy", CIMValue(Uint16(2)));
    add("PackageRedundancy", CIMValue(Uint16(1)));
    add("DeltaReservation", CIMValue(Uint8(0)));
    add("Primordial", CIMValue(false));
    add("OperationalStatus", CIMValue(Array<Uint16>{2, 32768}));
    add("HealthState", CIMValue(Uint16(5)));
    add("EnabledState", CIMValue(Uint16(2)));
    add("RequestedState", CIMValue(Uint16(12)));
    add("InstallDate", CIMValue(CIMDateTime("20240102030405.000000+000")));
    add("CurrentManager", CIMValue(String("SX12345678:A")));
    if (withStatus) {
        add("Usage", CIMValue(Uint16(2)));
        add("ExtentStatus", CIMValue(Array<Uint16>{2}));
        add("StatusDescriptions", CIMValue(Array<String>{String("Optimal")}));
    }
    Array<CIMKeyBinding> keys;
    keys.append(CIMKeyBinding(CIMName("CreationClassName"), String("NETAPP_StorageVolume"), CIMKeyBinding::STRING));
    keys.append(CIMKeyBinding(CIMName("DeviceID"), String(id), CIMKeyBinding::STRING));
    keys.append(CIMKeyBinding(CIMName("SystemCreationClassName"), String("NETAPP_StorageSystem"), CIMKeyBinding::STRING));
    keys.append(CIMKeyBinding(CIMName("SystemName"), sys, CIMKeyBinding::STRING));
    v.setPath(CIMObjectPath(String(), CIMNamespaceName(), CIMName("NETAPP_StorageVolume"), keys));
    return v;
}

// The MESSAGE ID of a CIM-XML request body ("" when there is none).
inline std::string messageId(const std::string& body) {
    std::size_t b = body.find("MESSAGE ID=\"");
    if (b == std::string::npos) return "";
    b += 12;
    return body.substr(b, body.find('"', b) - b);
}

// An HTTP server on 127.0.0.1 (any free port) that hands posts to /cimom to `onPost` on its own thread;
// it is listening when the constructor returns and stopped by the destructor.
class LoopbackServer {
public:
    explicit LoopbackServer(httplib::Server::Handler onPost) {
        svr_.Post("/cimom", std::move(onPost));
        svr_.set_tcp_nodelay(true);  // headers and body go out in separate writes
        port_ = svr_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { svr_.listen_after_bind(); });
        while (!svr_.is_running()) std::this_thread::yield();
    }
    ~LoopbackServer() {
        svr_.stop();
        thread_.join();
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }

private:
    httplib::Server svr_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace kxbench

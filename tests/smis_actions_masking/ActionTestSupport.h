// Shared fixture of the masking action tests: a simulator with the masking methods installed on one
// of the masking fixtures, a connection, an action object logging to a recording host logger, and
// readers of what was sent and of the mappings left in the repository.
#pragma once

#include "include/SmisAction.h"
#include "sim/EseriesFixture.h"
#include "sim/MaskingMethods.h"
#include "smis_masking/MaskingTestSupport.h"

#include "cim/CIMProperty.h"

#include <string>
#include <vector>

namespace actiontest {

using Args = std::vector<std::string>;
using masktest::Ids;
using Pegasus::CIMObjectPath;

const char* const kEseriesNs = "root/netapp/santricity";
// Controller ids of the E-Series fixture's two host views.
const char* const kHost1Ref = "8400000060080E50001F2A1B0000A001";
const char* const kHost2Ref = "8400000060080E50001F2A1B0000A002";

class ActionTest : public masktest::MaskingTest {
protected:
    // The default E-Series array with its masking methods.
    void StartEseries() {
        Start(
            [this](kxsim::Repository& r) {
                info = kxsim::loadEseriesFixture(r, kxsim::EseriesFixtureOptions());
                kxsim::masking::installMaskingMethods(r);
            },
            kEseriesNs);
        action.m_Logger = &log;
        sys = info.systemName;
        vols = info.volumeIds;
        ports = info.initiators;
        view1 = sys + ":" + kHost1Ref;
        view2 = sys + ":" + kHost2Ref;
    }
    // A masking fixture given services and the masking methods.
    void StartWithServices(const std::function<void(kxsim::Repository&)>& fixture, const char* ns,
                           const std::string& systemClass, const std::string& prefix) {
        Start(
            [=](kxsim::Repository& r) {
                fixture(r);
                kxsim::masking::addMaskingServices(r, ns, systemClass, prefix);
                kxsim::masking::installMaskingMethods(r);
            },
            ns);
        action.m_Logger = &log;
    }

    // The extrinsic calls of that method, in order.
    std::vector<kxsim::RecordedRequest> Calls(const std::string& method) const {
        std::vector<kxsim::RecordedRequest> out;
        for (const auto& r : sim->requests())
            if (!r.intrinsic && r.operation == method) out.push_back(r);
        return out;
    }
    // A parameter as sent: "null", the elements of an array in brackets (references by DeviceID),
    // a scalar's text; "absent" when not sent.
    static std::string Sent(const kxsim::RecordedRequest& r, const std::string& name) {
        const kxsim::RecordedParam* p = r.param(name);
        if (p == nullptr) return "absent";
        if (p->isNull) return "null";
        if (!p->isArray) return p->text;
        std::string out = "[";
        const Pegasus::CIMValue& v = p->value;
        auto add = [&](const std::string& s) { out += (out.size() > 1 ? "," : "") + s; };
        if (v.getType() == Pegasus::CIMTYPE_STRING) {
            Pegasus::Array<Pegasus::String> a;
            v.get(a);
            for (Pegasus::Uint32 i = 0; i < a.size(); ++i) add(a[i].str());
        } else if (v.getType() == Pegasus::CIMTYPE_UINT16) {
            Pegasus::Array<Pegasus::Uint16> a;
            v.get(a);
            for (Pegasus::Uint32 i = 0; i < a.size(); ++i) add(std::to_string(a[i]));
        } else if (v.getType() == Pegasus::CIMTYPE_REFERENCE) {
            Pegasus::Array<CIMObjectPath> a;
            v.get(a);
            for (Pegasus::Uint32 i = 0; i < a.size(); ++i) add(KeyOf(a[i], "DeviceID"));
        }
        return out + "]";
    }
    static std::string KeyOf(const CIMObjectPath& p, const char* name) {
        for (const auto& k : p.getKeyBindings())
            if (k.getName().getString() == name) return k.getValue().str();
        return std::string();
    }

    // The views (DeviceID) and LUN numbers through which the volume (Name) is mapped, from the
    // repository: "DeviceID#LUN".
    Ids MappingsOf(const std::string& volumeName, const std::string& ns = kEseriesNs) {
        Ids out;
        sim->withRepository([&](kxsim::Repository& r) {
            for (const Pegasus::CIMInstance* v : r.instancesOf(ns, "CIM_StorageVolume")) {
                if (KeyOf(v->getPath(), "DeviceID") != volumeName) continue;
                for (const Pegasus::CIMInstance* m : r.referencesTo(ns, v->getPath(), "CIM_ProtocolControllerForUnit",
                                                                     "Dependent")) {
                    Pegasus::CIMObjectPath view;
                    std::string lun;
                    for (Pegasus::Uint32 i = 0; i < m->getPropertyCount(); ++i) {
                        const auto& p = m->getProperty(i);
                        if (p.getName().getString() == "Antecedent") p.getValue().get(view);
                        if (p.getName().getString() == "DeviceNumber") lun = p.getValue().toString().str();
                    }
                    out.push_back(KeyOf(view, "DeviceID") + "#" + lun);
                }
            }
        });
        return out;
    }
    // The text of an E-Series volume's object path.
    std::string VolumePathText(const std::string& id) const {
        return "NETAPP_StorageVolume.CreationClassName=\"NETAPP_StorageVolume\",DeviceID=\"" + id +
               "\",SystemCreationClassName=\"NETAPP_StorageSystem\",SystemName=\"" + sys + "\"";
    }
    // A method answer the provider gives instead of running the method, from its callNumber-th call on.
    std::size_t Answer(const std::string& method, Pegasus::Uint32 value, unsigned callNumber = 0, int times = -1) {
        kxsim::Fault f;
        f.kind = kxsim::FaultKind::MethodAnswer;
        f.operation = method;
        f.returnValue = Pegasus::CIMValue(value);
        f.callNumber = callNumber;
        f.times = times;
        return sim->inject(f);
    }
    // Takes the array's service of that class out of the repository, with its associations.
    void RemoveService(const char* cls) {
        sim->withRepository([&](kxsim::Repository& r) {
            auto all = r.instancesOf(kEseriesNs, cls);
            ASSERT_FALSE(all.empty());
            const CIMObjectPath service = all.front()->getPath();
            std::vector<CIMObjectPath> links;
            for (const auto* a : r.referencesTo(kEseriesNs, service, "", "")) links.push_back(a->getPath());
            for (const auto& l : links) r.remove(kEseriesNs, l);
            r.remove(kEseriesNs, service);
        });
    }
    // The host log lines of every level and tag, in order (text only).
    std::vector<std::string> AllLines() const {
        std::vector<std::string> out;
        const auto all = log.logLines();
        for (size_t i = logStart; i < all.size(); ++i) out.push_back(all[i].text);
        return out;
    }
    bool HasLineStarting(const std::string& tag, const std::string& prefix) const {
        for (const auto& l : Lines(tag))
            if (l.compare(0, prefix.size(), prefix) == 0) return true;
        return false;
    }

    SmisAction action;
    kxsim::EseriesFixtureInfo info;
    std::string sys;
    Ids vols;
    Ids ports;
    std::string view1;
    std::string view2;
};

}  // namespace actiontest

// The simulator's E-Series group methods as an independent client (wbemcli) calls them, and the
// provider rules they enforce: PiT-group labels, group names, the member limit, oldest-first deletion.
#include "cim/CIMClient.h"
#include "cim/CIMDateTime.h"
#include "sim/AspectMethods.h"
#include "sim/EseriesFixture.h"
#include "sim/MethodSupport.h"
#include "sim/SettingsStateMethods.h"
#include "sim/Simulator.h"
#include "sim/eseries/EseriesGroups.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/wait.h>

namespace {

namespace kes = kxsim::eseries;
using kxcim::CIMObjectPath;

struct CmdResult {
    int status = -1;
    std::string out;
};

CmdResult run(const std::string& cmd) {
    CmdResult r;
    FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

class GroupMethodsTest : public ::testing::Test {
protected:
    void SetUp() override {
        kxsim::SimulatorOptions opt;
        opt.user = "smis";
        opt.password = "sim-pw";
        sim = std::make_unique<kxsim::Simulator>(opt);
        sim->loadFixture([this](kxsim::Repository& r) {
            info = kxsim::loadEseriesFixture(r, kxsim::EseriesFixtureOptions());
            kxsim::aspects::installAspectMethods(r);
            kxsim::settings::installSettingsStateMethods(r, info.nameSpace, "NETAPP");
            kes::installEseriesGroupMethods(r, info.nameSpace, "NETAPP");
        });
        sim->start();
        sys = info.systemName;
        service = "NETAPP_ReplicationService.CreationClassName=\"NETAPP_ReplicationService\",Name=\"" + sys +
                  ":ReplicationService\",SystemCreationClassName=\"NETAPP_StorageSystem\",SystemName=\"" + sys + "\"";
    }
    std::string Volume(int i) const {
        return "NETAPP_StorageVolume.CreationClassName=\"NETAPP_StorageVolume\",DeviceID=\"" +
               info.volumeIds.at(static_cast<size_t>(i)) +
               "\",SystemCreationClassName=\"NETAPP_StorageSystem\",SystemName=\"" + sys + "\"";
    }
    // wbemcli cm on the replication service; the answer line.
    CmdResult Cm(const std::string& call) {
        const std::string url = "http://smis:sim-pw@127.0.0.1:" + std::to_string(sim->port()) + "/" +
                                info.nameSpace + ":" + service;
        return run("timeout 30 wbemcli cm " + quote(url) + " " + quote(call));
    }
    std::unique_ptr<kxsim::Simulator> sim;
    kxsim::EseriesFixtureInfo info;
    std::string sys;
    std::string service;
};

TEST_F(GroupMethodsTest, WbemcliCallsEachMethod) {
    ASSERT_EQ(run("command -v wbemcli").status, 0) << "wbemcli is missing: run scripts/setup";
    struct Step {
        std::string call;
        std::string answer;  // expected in the output
    };
    const std::string group = "NETAPP_ConsistencyGroup.InstanceID=\"" + sys + ":CG:1\"";
    const Step steps[] = {
        {"CreatePiTGroup.BaseVolume=" + Volume(2) + ",Label=\"Oracle_Logs_SMIS_PG\",RepositorySize=8589934592",
         "CreatePiTGroup: 0"},
        {"CreatePiTGroup.BaseVolume=" + Volume(3) + ",Label=\"Oracle_Logs_smis_pg\",RepositorySize=1", "CreatePiTGroup: 4"},
        {"CreatePiTGroup.BaseVolume=" + Volume(3) + ",Label=\"" + std::string(31, 'L') + "\",RepositorySize=1",
         "CreatePiTGroup: 4"},
        {"CreateGroup.GroupName=\"1Nightly\"", "CreateGroup: 0"},
        {"CreateGroup.GroupName=\"1NIGHTLY\"", "CreateGroup: 4"},
        {"AddMembers.ReplicationGroup=" + group + ",Members=" + Volume(0), "AddMembers: 0"},
        {"AddMembers.ReplicationGroup=" + group + ",Members=" + Volume(0), "AddMembers: 4"},
        {"RemoveMembers.DeleteOnEmptyElement=false,ReplicationGroup=" + group + ",Members=" + Volume(0),
         "RemoveMembers: 0"},
        {"DeleteGroup.RemoveElements=true,ReplicationGroup=" + group, "DeleteGroup: 0"},
        {"DeleteGroup.RemoveElements=true,ReplicationGroup=" + group, "DeleteGroup: 5"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.call);
        const CmdResult r = Cm(s.call);
        EXPECT_EQ(0, r.status) << r.out;
        EXPECT_NE(std::string::npos, r.out.find(s.answer)) << r.out;
    }
    // The shared secret: written by ModifyInstance, read by GetInstance, never listed.
    const std::string base = "http://smis:sim-pw@127.0.0.1:" + std::to_string(sim->port()) + "/" + info.nameSpace + ":";
    const std::string secret = "NETAPP_SharedSecret.RemoteID=\"" + sys +
                               "\",ServiceCreationClassName=\"NETAPP_SharedSecretService\",ServiceName=\"" + sys +
                               ":SharedSecretService\",SystemCreationClassName=\"NETAPP_StorageSystem\",SystemName=\"" +
                               sys + "\"";
    EXPECT_EQ(0, run("timeout 30 wbemcli mi " + quote(base + secret) + " 'Secret=\"new-secret\"'").status);
    EXPECT_NE(std::string::npos, run("timeout 30 wbemcli gi " + quote(base + secret)).out.find("Secret=\"new-secret\""));
    const CmdResult listed = run("timeout 30 wbemcli ei " + quote(base + "CIM_SharedSecret"));
    EXPECT_NE(std::string::npos, listed.out.find("RemoteID")) << listed.out;
    EXPECT_EQ(std::string::npos, listed.out.find("new-secret")) << listed.out;

    sim->withRepository([&](kxsim::Repository& r) {
        const CIMObjectPath pg = kxsim::aspects::pitGroupOf(r, info.nameSpace, CIMObjectPath(kxcim::String(Volume(2))));
        ASSERT_FALSE(pg.getClassName().isNull());
        EXPECT_EQ("8589934592", r.find(info.nameSpace, pg)->getProperty(
                                    r.find(info.nameSpace, pg)->findProperty(kxcim::CIMName("RepositorySize")))
                                    .getValue()
                                    .toString()
                                    .str());
        EXPECT_TRUE(kes::findGroup(r, info.nameSpace, sys, "1Nightly").getClassName().isNull());
    });
}

// A volume joins at most four groups; a group with a viewed PiT is not deleted; only the oldest PiT
// of a container may be deleted.
TEST_F(GroupMethodsTest, ProviderRules) {
    sim->withRepository([&](kxsim::Repository& r) {
        const std::string& ns = info.nameSpace;
        const CIMObjectPath vol{kxcim::String(Volume(0))};
        std::vector<CIMObjectPath> groups;
        for (const char* name : {"1a", "2b", "3c", "4d", "1e"}) groups.push_back(kes::addConsistencyGroup(r, ns, sys, name));
        for (size_t i = 0; i < 4; ++i) kes::addGroupMember(r, ns, groups[i], vol);
        EXPECT_EQ(4u, kes::groupsOf(r, ns, vol).size());

        const kxsim::MethodHandler* add = r.findMethodHandler(ns, "NETAPP_ReplicationService", "AddMembers");
        ASSERT_NE(nullptr, add);
        kxsim::MethodCall call;
        call.nameSpace = ns;
        call.target = CIMObjectPath(kxcim::String(service));
        call.method = "AddMembers";
        kxcim::Array<CIMObjectPath> members;
        members.append(vol);
        call.in.push_back(kxcim::CIMParamValue("ReplicationGroup", kxcim::CIMValue(groups[4])));
        call.in.push_back(kxcim::CIMParamValue("Members", kxcim::CIMValue(members)));
        kxcim::Uint32 code = 0;
        (*add)(r, call).returnValue.get(code);
        EXPECT_EQ(4u, code);

        // Group PiTs: two, the younger viewed.
        const CIMObjectPath older = kxsim::aspects::addGroupPiT(r, ns, groups[0], sys);
        const CIMObjectPath younger = kxsim::aspects::addGroupPiT(r, ns, groups[0], sys);
        const CIMObjectPath view = kes::addGroupPiTViewOf(r, ns, younger);
        EXPECT_EQ(1u, kes::memberViews(r, ns, view).size());  // one member volume: one member view

        const kxsim::MethodHandler* modify =
            r.findMethodHandler(ns, "NETAPP_ReplicationService", "ModifySettingsDefineState");
        auto remove = [&](const CIMObjectPath& pit) {
            kxsim::MethodCall m;
            m.nameSpace = ns;
            m.target = CIMObjectPath(kxcim::String(service));
            m.method = "ModifySettingsDefineState";
            m.in.push_back(kxcim::CIMParamValue("Operation", kxcim::CIMValue(kxcim::Uint16(4))));
            m.in.push_back(kxcim::CIMParamValue(
                "SettingsState", kxcim::CIMValue(kxsim::aspects::settingsStateOf(r, ns, pit))));
            kxcim::Uint32 rc = 0;
            (*modify)(r, m).returnValue.get(rc);
            return rc;
        };
        EXPECT_EQ(4u, remove(younger));  // an older one is still there (and it has a view)
        EXPECT_EQ(0u, remove(older));
        EXPECT_EQ(4u, remove(younger));  // now the oldest, but viewed

        const kxsim::MethodHandler* del = r.findMethodHandler(ns, "NETAPP_ReplicationService", "DeleteGroup");
        kxsim::MethodCall d;
        d.nameSpace = ns;
        d.target = CIMObjectPath(kxcim::String(service));
        d.method = "DeleteGroup";
        d.in.push_back(kxcim::CIMParamValue("ReplicationGroup", kxcim::CIMValue(groups[0])));
        d.in.push_back(kxcim::CIMParamValue("RemoveElements", kxcim::CIMValue(true)));
        (*del)(r, d).returnValue.get(code);
        EXPECT_EQ(4u, code);
        EXPECT_NE(nullptr, r.find(ns, groups[0]));
    });
}

}  // namespace

namespace {

using kxcim::CIMParamValue;
using kxcim::CIMValue;

kxcim::Uint64 u64Of(const kxcim::CIMInstance& i, const char* name) {
    kxcim::Uint64 v = 0;
    i.getProperty(i.findProperty(kxcim::CIMName(name))).getValue().get(v);
    return v;
}

kxcim::CIMDateTime timeOf(const kxcim::CIMInstance& i) {
    kxcim::CIMDateTime t;
    i.getProperty(i.findProperty(kxcim::CIMName("WhenPointInTime"))).getValue().get(t);
    return t;
}

CIMParamValue typed(const char* name, const CIMValue& v) { return CIMParamValue(kxcim::String(name), v, true); }

// The array's clock and its sequence counter disagree: a PiT group is ordered by sequence, a
// consistency group by time; each deletes only its oldest or its newest PiT.
TEST_F(GroupMethodsTest, PiTStampsOrderEachContainerByItsOwnKey) {
    const std::string& ns = info.nameSpace;
    const CIMObjectPath vol{kxcim::String(Volume(0))};
    struct Made {
        CIMObjectPath older, middle, younger;
    };
    Made pg, cg;
    sim->withRepository([&](kxsim::Repository& r) {
        kxsim::aspects::addPiTGroup(r, ns, vol);
        pg.older = kxsim::aspects::addPiT(r, ns, vol);
        pg.middle = kxsim::aspects::addPiT(r, ns, vol);
        pg.younger = kxsim::aspects::addPiT(r, ns, vol);
        const CIMObjectPath group = kes::addConsistencyGroup(r, ns, sys, "1g");
        kes::addGroupMember(r, ns, group, vol);
        cg.older = kxsim::aspects::addGroupPiT(r, ns, group, sys);
        cg.middle = kxsim::aspects::addGroupPiT(r, ns, group, sys);
        cg.younger = kxsim::aspects::addGroupPiT(r, ns, group, sys);
    });
    kxcim::CIMClient c;
    c.connect("127.0.0.1", sim->port(), "smis", "sim-pw");
    const kxcim::CIMNamespaceName cns(ns.c_str());
    auto get = [&](const CIMObjectPath& p) { return c.getInstance(cns, p); };
    // PiT group: sequence grows, the clock runs back.
    EXPECT_LT(u64Of(get(pg.older), "SequenceNumber"), u64Of(get(pg.younger), "SequenceNumber"));
    EXPECT_GT(timeOf(get(pg.older)), timeOf(get(pg.younger)));
    // Consistency group: the clock grows, the sequence runs back.
    EXPECT_LT(timeOf(get(cg.older)), timeOf(get(cg.younger)));
    EXPECT_GT(u64Of(get(cg.older), "SequenceNumber"), u64Of(get(cg.younger), "SequenceNumber"));

    auto remove = [&](const CIMObjectPath& pit) {
        CIMObjectPath state;
        sim->withRepository([&](kxsim::Repository& r) { state = kxsim::aspects::settingsStateOf(r, ns, pit); });
        kxcim::Array<CIMParamValue> in, out;
        in.append(typed("Operation", CIMValue(kxcim::Uint16(4))));
        in.append(typed("SettingsState", CIMValue(state)));
        kxcim::Uint32 rc = 99;
        c.invokeMethod(cns, CIMObjectPath(kxcim::String(service)), kxcim::CIMName("ModifySettingsDefineState"), in, out)
            .get(rc);
        return rc;
    };
    for (const Made* m : {&pg, &cg}) {
        EXPECT_EQ(4u, remove(m->middle));   // neither the oldest nor the newest
        EXPECT_EQ(0u, remove(m->younger));  // the newest: a PiT just taken can be taken back
        EXPECT_EQ(0u, remove(m->older));
        EXPECT_EQ(0u, remove(m->middle));
    }
}

// A consistency-group PiT of a group without members is refused, and nothing is made.
TEST_F(GroupMethodsTest, GroupPiTOfAnEmptyGroupIsRefused) {
    const std::string& ns = info.nameSpace;
    CIMObjectPath group;
    sim->withRepository([&](kxsim::Repository& r) { group = kes::addConsistencyGroup(r, ns, sys, "1empty"); });
    kxcim::CIMClient c;
    c.connect("127.0.0.1", sim->port(), "smis", "sim-pw");
    const kxcim::CIMNamespaceName cns(ns.c_str());
    auto take = [&]() {
        kxcim::Array<CIMParamValue> in, out;
        in.append(typed("SyncType", CIMValue(kxcim::Uint16(7))));
        in.append(typed("SourceGroup", CIMValue(group)));
        kxcim::Uint32 rc = 99;
        c.invokeMethod(cns, CIMObjectPath(kxcim::String(service)), kxcim::CIMName("CreateSynchronizationAspect"), in,
                       out)
            .get(rc);
        return rc;
    };
    EXPECT_EQ(4u, take());
    EXPECT_EQ(0u, c.enumerateInstanceNames(cns, kxcim::CIMName("NETAPP_ConsistencyGroupPiT")).size());
    sim->withRepository([&](kxsim::Repository& r) {
        kes::addGroupMember(r, ns, group, CIMObjectPath(kxcim::String(Volume(1))));
    });
    EXPECT_EQ(0u, take());
    EXPECT_EQ(1u, c.enumerateInstanceNames(cns, kxcim::CIMName("NETAPP_ConsistencyGroupPiT")).size());
}

// A creation answered with a job (and without the object's path) names what it made through the
// job's CIM_AffectedJobElement associations.
TEST_F(GroupMethodsTest, JobsNameWhatTheyMadeAsAffectedElements) {
    const std::string& ns = info.nameSpace;
    kxsim::JobScript script;
    script.states = {};
    sim->withRepository([&](kxsim::Repository& r) {
        kxsim::aspects::AspectOptions ao;
        ao.createJob = script;
        ao.settingsStateWithJob = false;
        kxsim::aspects::installAspectMethods(r, ao);
        kes::GroupOptions go;
        go.groupJob = script;
        go.pathWithJob = false;
        kes::installEseriesGroupMethods(r, ns, "NETAPP", go);
        kxsim::settings::SettingsStateOptions so;
        so.modifyJob = script;
        kxsim::settings::installSettingsStateMethods(r, ns, "NETAPP", so);
    });
    kxcim::CIMClient c;
    c.connect("127.0.0.1", sim->port(), "smis", "sim-pw");
    const kxcim::CIMNamespaceName cns(ns.c_str());
    const CIMObjectPath svc{kxcim::String(service)};
    // Calls the method; answers the classes of the job's affected elements.
    auto affected = [&](const char* method, const kxcim::Array<CIMParamValue>& in) {
        kxcim::Array<CIMParamValue> out;
        kxcim::Uint32 rc = 0;
        c.invokeMethod(cns, svc, kxcim::CIMName(method), in, out).get(rc);
        EXPECT_EQ(4096u, rc) << method;
        CIMObjectPath job;
        for (kxcim::Uint32 i = 0; i < out.size(); ++i) {
            const std::string name = out[i].getParameterName().str();
            EXPECT_TRUE(name == "Job" || name == "TargetElement") << method << " answered " << name;
            if (name == "Job") out[i].getValue().get(job);
        }
        std::vector<std::string> classes;
        for (const CIMObjectPath& p : c.associatorNames(cns, job, kxcim::CIMName("CIM_AffectedJobElement")))
            classes.push_back(p.getClassName().getString().str());
        return classes;
    };
    kxcim::Array<CIMParamValue> pg;
    pg.append(typed("BaseVolume", CIMValue(CIMObjectPath(kxcim::String(Volume(1))))));
    pg.append(typed("Label", CIMValue(kxcim::String("Vol1_SMIS_PG"))));
    pg.append(typed("RepositorySize", CIMValue(kxcim::Uint64(1) << 30)));
    EXPECT_EQ(std::vector<std::string>{"NETAPP_PiTGroup"}, affected("CreatePiTGroup", pg));
    kxcim::Array<CIMParamValue> group;
    group.append(typed("GroupName", CIMValue(kxcim::String("1Jobs"))));
    EXPECT_EQ(std::vector<std::string>{"NETAPP_ConsistencyGroup"}, affected("CreateGroup", group));
    kxcim::Array<CIMParamValue> pit;
    pit.append(typed("SyncType", CIMValue(kxcim::Uint16(7))));
    pit.append(typed("SourceElement", CIMValue(CIMObjectPath(kxcim::String(Volume(1))))));
    EXPECT_EQ(std::vector<std::string>{"NETAPP_PiT"}, affected("CreateSynchronizationAspect", pit));
    CIMObjectPath state;
    sim->withRepository([&](kxsim::Repository& r) {
        state = kxsim::aspects::settingsStateOf(
            r, ns, kxsim::aspects::pitsOf(r, ns, CIMObjectPath(kxcim::String(Volume(1)))).front());
    });
    kxcim::Array<CIMParamValue> view;
    view.append(typed("Operation", CIMValue(kxcim::Uint16(5))));
    view.append(typed("SettingsState", CIMValue(state)));
    EXPECT_EQ(std::vector<std::string>{"NETAPP_PiTView"}, affected("ModifySettingsDefineState", view));
}

// A new object never gets the id of a removed one: a consistency group made in place of a removed one,
// of the same name or of another (ids are not counted per name), its group PiT, a PiT of a volume's
// new PiT group (also under another label), a PiT view and a group view's member view each get an id
// of their own, so a client holding a removed object's path meets "not found".
TEST_F(GroupMethodsTest, NewObjectsNeverTakeARemovedObjectsId) {
    const std::string& ns = info.nameSpace;
    const CIMObjectPath vol{kxcim::String(Volume(0))};
    struct Made {
        CIMObjectPath pitGroup, group, groupPiT, groupView, memberView, pit, view;
    };
    auto make = [&](kxsim::Repository& r, const std::string& groupName, const std::string& pitGroupLabel) {
        Made m;
        m.group = kes::addConsistencyGroup(r, ns, sys, groupName);
        kes::addGroupMember(r, ns, m.group, vol);
        m.groupPiT = kxsim::aspects::addGroupPiT(r, ns, m.group, sys);
        m.groupView = kes::addGroupPiTViewOf(r, ns, m.groupPiT);
        m.memberView = kes::memberViews(r, ns, m.groupView).at(0);
        m.pitGroup = kxsim::aspects::addPiTGroup(r, ns, vol, pitGroupLabel);
        m.pit = kxsim::aspects::addPiT(r, ns, vol);
        m.view = kxsim::settings::addPiTView(r, ns, m.pit);
        return m;
    };
    auto removeWithLinks = [&](kxsim::Repository& r, const CIMObjectPath& object) {
        std::vector<CIMObjectPath> links;
        for (const kxcim::CIMInstance* a : r.referencesTo(ns, object, "", "")) links.push_back(a->getPath());
        for (const CIMObjectPath& l : links) r.remove(ns, l);
        EXPECT_TRUE(r.remove(ns, object)) << object.toString();
    };
    auto removeAll = [&](kxsim::Repository& r, const Made& m) {
        for (const CIMObjectPath& o : {m.memberView, m.groupView, m.groupPiT, m.group, m.view, m.pit, m.pitGroup})
            removeWithLinks(r, o);
    };
    // Made, removed, made again under the same names, removed, and made under other names.
    std::vector<Made> made;
    sim->withRepository([&](kxsim::Repository& r) {
        made.push_back(make(r, "1same", ""));
        removeAll(r, made.back());
        made.push_back(make(r, "1same", ""));
        removeAll(r, made.back());
        made.push_back(make(r, "2other", "Other_SMIS_PG"));
    });
    auto id = [](const CIMObjectPath& p) { return p.toString().str(); };
    for (std::size_t later = 1; later < made.size(); ++later) {
        for (std::size_t earlier = 0; earlier < later; ++earlier) {
            SCOPED_TRACE(std::to_string(later) + " after " + std::to_string(earlier));
            // One PiT group per volume, known by its volume.
            EXPECT_EQ(id(made[earlier].pitGroup), id(made[later].pitGroup));
            for (auto member :
                 {&Made::group, &Made::groupPiT, &Made::groupView, &Made::memberView, &Made::pit, &Made::view})
                EXPECT_NE(id(made[earlier].*member), id(made[later].*member));
        }
    }
}

// A group PiT copies the volumes that are members of its group when it is taken: a volume that joins
// later has no copy in it, one taken out of the group loses its copy. A group view gets a member view
// of each volume copied, and a restore restores only those volumes.
TEST_F(GroupMethodsTest, GroupPiTHoldsWhatItsGroupHeldWhenTaken) {
    const std::string& ns = info.nameSpace;
    const CIMObjectPath v1{kxcim::String(Volume(1))}, v2{kxcim::String(Volume(2))}, v3{kxcim::String(Volume(3))};
    const std::string id1 = info.volumeIds.at(1), id2 = info.volumeIds.at(2), id3 = info.volumeIds.at(3);
    CIMObjectPath group;
    sim->withRepository([&](kxsim::Repository& r) {
        group = kes::addConsistencyGroup(r, ns, sys, "1held");
        kes::addGroupMember(r, ns, group, v1);
        kes::addGroupMember(r, ns, group, v2);
    });
    kxcim::CIMClient c;
    c.connect("127.0.0.1", sim->port(), "smis", "sim-pw");
    const kxcim::CIMNamespaceName cns(ns.c_str());
    const CIMObjectPath svc{kxcim::String(service)};
    auto call = [&](const char* method, const kxcim::Array<CIMParamValue>& in, kxcim::Array<CIMParamValue>& out) {
        kxcim::Uint32 rc = 99;
        c.invokeMethod(cns, svc, kxcim::CIMName(method), in, out).get(rc);
        return rc;
    };
    kxcim::Array<CIMParamValue> in, out;
    in.append(typed("SyncType", CIMValue(kxcim::Uint16(7))));
    in.append(typed("SourceGroup", CIMValue(group)));
    ASSERT_EQ(0u, call("CreateSynchronizationAspect", in, out));
    CIMObjectPath state;
    for (kxcim::Uint32 i = 0; i < out.size(); ++i)
        if (out[i].getParameterName() == "SettingsState") out[i].getValue().get(state);
    CIMObjectPath pit;
    sim->withRepository([&](kxsim::Repository& r) {
        for (const kxcim::CIMInstance* p : r.instancesOf(ns, "NETAPP_ConsistencyGroupPiT")) pit = p->getPath();
        kes::addGroupMember(r, ns, group, v3);
    });
    auto holds = [&](const std::string& id) {
        bool h = false;
        sim->withRepository([&](kxsim::Repository& r) { h = kxsim::aspects::holdsVolume(r, ns, pit, id); });
        return h;
    };
    EXPECT_TRUE(holds(id1));
    EXPECT_TRUE(holds(id2));
    EXPECT_FALSE(holds(id3)) << "joined after the PiT was taken";

    kxcim::Array<CIMParamValue> remove, none;
    remove.append(typed("ReplicationGroup", CIMValue(group)));
    remove.append(typed("Members", CIMValue(kxcim::Array<CIMObjectPath>{v1})));
    remove.append(typed("DeleteOnEmptyElement", CIMValue(false)));
    ASSERT_EQ(0u, call("RemoveMembers", remove, none));
    EXPECT_FALSE(holds(id1)) << "taken out of the group";
    EXPECT_TRUE(holds(id2));

    std::vector<std::string> members;
    sim->withRepository([&](kxsim::Repository& r) {
        for (const CIMObjectPath& m : kes::memberViews(r, ns, kes::addGroupPiTViewOf(r, ns, pit)))
            members.push_back(kxsim::keyOf(m, "DeviceID"));
    });
    EXPECT_EQ(1u, members.size()) << "one member view: of the one volume the PiT still copies";
    sim->withRepository([&](kxsim::Repository& r) {
        for (const CIMObjectPath& v : kxsim::settings::viewsOf(r, ns, pit)) kxsim::settings::detachView(r, ns, v);
    });

    kxcim::Array<CIMParamValue> restore;
    restore.append(typed("Operation", CIMValue(kxcim::Uint16(32768))));
    restore.append(typed("SettingsState", CIMValue(state)));
    ASSERT_EQ(0u, call("ModifySettingsDefineState", restore, none));
    sim->withRepository([&](kxsim::Repository& r) {
        EXPECT_EQ(1u, kxsim::settings::restoresOf(r, ns, pit));
        EXPECT_EQ(0u, kxsim::settings::restoresOfVolume(r, ns, pit, id1));
        EXPECT_EQ(1u, kxsim::settings::restoresOfVolume(r, ns, pit, id2));
        EXPECT_EQ(0u, kxsim::settings::restoresOfVolume(r, ns, pit, id3));
    });
}

// An array the provider no longer lists is served to no client: its system, volumes and groups are
// left out of every enumeration and association, and a request naming one of them is not found; the
// repository keeps them.
TEST_F(GroupMethodsTest, AnUnlistedArrayIsServedToNoClient) {
    const std::string& ns = info.nameSpace;
    kxcim::CIMClient c;
    c.connect("127.0.0.1", sim->port(), "smis", "sim-pw");
    const kxcim::CIMNamespaceName cns(ns.c_str());
    const CIMObjectPath volume{kxcim::String(Volume(1))};
    ASSERT_GT(c.enumerateInstanceNames(cns, kxcim::CIMName("CIM_StorageVolume")).size(), 0u);
    sim->withRepository([&](kxsim::Repository& r) { kxsim::unlistSystem(r, sys); });
    EXPECT_EQ(0u, c.enumerateInstanceNames(cns, kxcim::CIMName("CIM_ComputerSystem")).size());
    EXPECT_EQ(0u, c.enumerateInstanceNames(cns, kxcim::CIMName("CIM_StorageVolume")).size());
    try {
        c.getInstance(cns, volume);
        ADD_FAILURE() << "the unlisted array's volume was served";
    } catch (const kxcim::CIMException& e) {
        EXPECT_EQ(kxcim::CIM_ERR_NOT_FOUND, e.getCode());
    }
    sim->withRepository([&](kxsim::Repository& r) { EXPECT_NE(nullptr, r.find(ns, volume)); });
}

}  // namespace

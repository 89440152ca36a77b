// Volume lookups against small simulator fixtures: the UUID lookup with its three cache modes
// (counted in volume enumerations the provider saw), concurrent cached lookups, the existence check
// with each failure kind, the IBM SVC lookup through its concise class, and the volume text lookup.
#include "LookupTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

using namespace Pegasus;
using kxsim::Repository;
using lookuptest::kNameSpace;

namespace {

// The names differ only in their last digit, so the short text "0000000000000000000000003" further
// down is part of U3 and of no other name here. Tests look U9 up as the missing UUID until they
// add a volume with it.
const std::string U1 = "600A0B80000000000000000000000001";
const std::string U2 = "600A0B80000000000000000000000002";
const std::string U3 = "600A0B80000000000000000000000003";
const std::string U4 = "600A0B80000000000000000000000004";
const std::string U9 = "600A0B80000000000000000000000009";
const char* const kVol = "TST_StorageVolume";

// Lookup results carry the namespace, so an expected path gets it too before the texts are
// compared. It is set on the parameter, a copy, and the caller's path keeps its form.
std::string InNamespace(CIMObjectPath p) {
    p.setNameSpace(CIMNamespaceName(kNameSpace));
    return p.toString().str();
}

// Fixture for all volume lookups. The cached volume list belongs to the class KxCimUtil and not to
// one util object, so a fresh fixture alone does not give an empty cache; it has to be emptied
// explicitly around each test.
class VolumeLookup : public lookuptest::LookupTest {
protected:
    KxCimUtil util;
    // The base set-up runs first, then util is pointed at the host log. The tests that read a log
    // of their own replace this pointer for each case.
    void SetUp() override {
        LookupTest::SetUp();
        util.m_Logger = &host;
        KxCimUtil::ResetVolumeCacheForTest();
    }
    // Empties the shared list again so that volumes of this test's simulator cannot answer a
    // lookup in a later test.
    void TearDown() override {
        KxCimUtil::ResetVolumeCacheForTest();
        LookupTest::TearDown();
    }
    // Sets the tunable that picks the mode: "0" fetches on each call, "1" keeps the list and may
    // refetch on a miss, "-1" keeps it and never refetches. Tests that do not call this run in
    // per-call mode.
    void CacheMode(const char* value) { reg.set("Vellomarch", "KX_SMIS_CACHE_VOLUME_INSTANCES", value); }
    // An empty system means that the volume's system is not compared; the first volume with the
    // Name wins.
    std::string ByUUID(const std::string& uuid, const std::string& system = std::string()) {
        return util.GetVolObjPathByUUID(conn, String(uuid), String(system));
    }
    // Adds one volume to the simulator's repository and returns its path. A name of nullopt gives
    // a volume without a Name, which the lookups have to pass over or report.
    CIMObjectPath AddVolume(const std::string& system, const std::string& id, std::optional<std::string> name,
                            const char* cls = kVol) {
        CIMObjectPath p;
        Load([&](Repository& r, const std::string& ns) { p = kxsim::addVolume(r, ns, cls, system, id, name); });
        return p;
    }
    // Counts since the last sim->reset(), so a test resets after its preparation when only the
    // lookup under test should count.
    size_t Enumerations() const { return Requests("EnumerateInstances"); }
};

// No cache mode is set, so each case runs the per-call lookup. A match needs the exact Name and,
// if a system is given, the whole system name; for the IBM SVC class the part before the colon is
// compared instead, so "CL1:0" answers to "CL1" and not to "CL1:0".
TEST_F(VolumeLookup, ByUUIDMatchRules) {
    struct Vol {
        const char* cls;
        std::string system;
        std::optional<std::string> name;
    };
    struct Case {
        const char* what;
        std::vector<Vol> vols;
        std::string uuid, system;
        int expected;  // index into vols, -1 empty text
        // Log lines expected for volumes with the right Name on the wrong system. With U1 on S1
        // and on S2 and a lookup for S2, the first volume logs one such line and the second is
        // returned.
        size_t mismatchLines = 0;
    } cases[] = {
        {"first with the Name, no system", {{kVol, "S1", U2}, {kVol, "S1", U1}, {kVol, "S2", U1}}, U1, "", 1},
        {"Name compared exactly", {{kVol, "S1", std::string("600a0b80000000000000000000000001")}}, U1, "", -1},
        {"entry without Name passed over", {{kVol, "S1", std::nullopt}, {kVol, "S1", U1}}, U1, "", 1},
        {"same Name on two systems", {{kVol, "S1", U1}, {kVol, "S2", U1}}, U1, "S2", 1, 1},
        {"system name compared in full", {{kVol, "S10", U1}}, U1, "S1", -1, 1},
        {"IBM SVC: cluster part of SystemName", {{"IBMTSSVC_StorageVolume", "CL1:0", U1}}, U1, "CL1", 0},
        {"IBM SVC: whole key value is no match", {{"IBMTSSVC_StorageVolume", "CL1:0", U1}}, U1, "CL1:0", -1, 1},
        {"other vendors keep the colon", {{"NETAPP_StorageVolume", "CL1:0", U1}}, U1, "CL1", -1, 1},
        {"no volumes", {}, U1, "", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a repository with classes but no volumes. Volumes left by the case
        // before would change both the match and the instance count in the log.
        sim->loadFixture([](Repository& r) { kxsim::addLookupClasses(r, kNameSpace); });
        sim->reset();
        kxtest::RecordingSnapInfo log;
        util.m_Logger = &log;
        std::vector<CIMObjectPath> paths;
        int n = 0;
        // Device ids D0, D1 and so on keep the paths distinct even when two volumes share Name and
        // system. The paths stay in the order of vols, so expected can index them.
        for (const auto& v : c.vols) paths.push_back(AddVolume(v.system, "D" + std::to_string(n++), v.name, v.cls));

        EXPECT_EQ(ByUUID(c.uuid, c.system), c.expected < 0 ? std::string() : InNamespace(paths[c.expected]));
        EXPECT_EQ(Enumerations(), 1u);
        // Per-call mode: the volumes are read with Name only, counted, and no lock is taken.
        std::vector<kxsim::RecordedRequest> recorded = sim->requests();
        // Stops the test before recorded[0] is read if no request was made.
        ASSERT_FALSE(recorded.empty());
        const kxsim::RecordedParam* pl = recorded[0].param("PropertyList");
        ASSERT_NE(pl, nullptr);
        EXPECT_EQ(pl->text, "Name");
        std::vector<std::string> texts;
        // Mismatch lines are counted apart, and the remaining lines must be exactly the one with
        // the instance count. A lock or cache message in per-call mode would therefore fail the
        // comparison.
        size_t mismatches = 0;
        for (const auto& l : log.logLines()) {
            if (l.text.find("For the given UUID [" + c.uuid + "], System name given [" + c.system) != std::string::npos)
                ++mismatches;
            else
                texts.push_back(l.text);
        }
        EXPECT_EQ(texts, std::vector<std::string>{"SMIS::GetVolObjPathByUUID: Class [CIM_StorageVolume] got " +
                                                  std::to_string(c.vols.size()) + " instances"});
        EXPECT_EQ(mismatches, c.mismatchLines);
    }
}

TEST_F(VolumeLookup, CachedModeFetchesOnceForManyLookups) {
    CacheMode("1");
    CIMObjectPath v1 = AddVolume("S1", "D1", U1);
    CIMObjectPath v2 = AddVolume("S1", "D2", U2);
    AddVolume("S1", "D3", U3);
    // This first lookup fills the list with all three volumes; the ten that follow must be served
    // from it.
    EXPECT_EQ(ByUUID(U1), InNamespace(v1));
    // Even rounds ask for U2 and odd ones for U1, so the kept list has to answer for different
    // entries and not just repeat its last result.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(ByUUID(i % 2 ? U1 : U2, "S1"), InNamespace(i % 2 ? v1 : v2));
    EXPECT_EQ(Enumerations(), 1u);

    const std::string t = "SMIS::GetVolObjPathByUUID: ";
    // With fewer than four log lines the vector stays empty and the comparison below fails,
    // instead of the loop reading past the end of the log.
    std::vector<std::string> first(host.logLines().size() >= 4 ? 4 : 0);
    for (size_t i = 0; i < first.size(); ++i) first[i] = host.logLines()[i].text;
    // The order matters: the lock is taken before the fetch and released after it, so that no
    // other thread sees a half-filled list.
    EXPECT_EQ(first, (std::vector<std::string>{
                         t + "Found volume caching enabled, not going to fetch volumes if already cached",
                         t + "Acquired CimUtil lock", t + "Class [CIM_StorageVolume] got 3 instances",
                         t + "Released CimUtil lock"}));
    EXPECT_EQ(Lines("Not fetching volumes as already cached").size(), 10u);
    EXPECT_EQ(Lines("Found Class [CIM_StorageVolume] 3 instances in cache").size(), 10u);
    // One release for the filling lookup and one for each of the ten cached ones: a cache hit
    // takes and gives back the lock as well.
    EXPECT_EQ(Lines("Released CimUtil lock").size(), 11u);

    // Per-call mode neither reads nor changes the cached list.
    sim->reset();
    CacheMode("0");
    // Added after the list was kept, so only a new fetch can see it. That tells the two modes
    // apart: per-call mode finds U9, and the kept list does not.
    AddVolume("S1", "D9", U9);
    EXPECT_FALSE(ByUUID(U9).empty());
    EXPECT_EQ(Enumerations(), 1u);
    CacheMode("-1");
    EXPECT_EQ(ByUUID(U9), "");  // still the cached three; -1 never refetches
    EXPECT_EQ(Enumerations(), 1u);
}

// The cases show that the refetch hangs on the last cached entry: it must have a Name, and that
// Name must differ from the UUID looked up. With U1 and "x" kept, a lookup of U9 reaches "x",
// fetches once and finds the new volume; with a nameless last entry it gives up without a fetch.
TEST_F(VolumeLookup, OneRefetchOnAMissInTheCachedList) {
    struct Case {
        const char* what;
        const char* mode;
        bool newFirst;         // the new volume is the first entry of the new list
        const char* lastName;  // Name of the last cached entry: "" none, "U9@S2" U9 on another system
        std::string lookup;    // UUID looked up after the cache was filled
        bool found;
        size_t enumerations;  // after the filling lookup
    } cases[] = {
        {"new volume found after one refetch", "1", false, "x", U9, true, 1},
        {"new volume first in the new list", "1", true, "x", U9, true, 1},
        {"still missing: no second refetch", "1", false, "x", "600A0B800000000000000000000000FF", false, 1},
        {"last entry without Name: no refetch", "1", false, "", U9, false, 0},
        {"last entry is the UUID on another system: no refetch", "1", false, "U9@S2", U9, false, 0},
        {"tunable -1: never refetched", "-1", false, "x", U9, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        util.m_Logger = &host;  // the previous case's log is gone
        sim->loadFixture([](Repository& r) { kxsim::addLookupClasses(r, kNameSpace); });
        KxCimUtil::ResetVolumeCacheForTest();
        CacheMode(c.mode);
        AddVolume("S1", "D1", U1);
        // The last volume added before the fill becomes the last entry of the cached list, the one
        // that decides about the refetch.
        std::string last = c.lastName;
        if (last == "U9@S2")
            AddVolume("S2", "D2", U9);
        else
            AddVolume("S1", "D2", last.empty() ? std::optional<std::string>() : std::optional<std::string>(last));
        ASSERT_FALSE(ByUUID(U1).empty());  // fills the cache

        // The volume appears only after the fill, so the lookup can find it through a refetch and
        // not in the kept list.
        CIMObjectPath added = AddVolume("S1", "D9", U9);
        // Puts the new volume at index 0, which shows that the search of the refreshed list starts
        // at its beginning and does not carry on from where the old one ended.
        if (c.newFirst) sim->withRepository([&](Repository& r) { r.moveTo(kNameSpace, added, 0); });
        // Drops the filling lookup from the count, so that enumerations covers the refetch alone.
        sim->reset();
        kxtest::RecordingSnapInfo log;
        util.m_Logger = &log;
        std::string got = ByUUID(c.lookup, "S1");
        EXPECT_EQ(got, c.found ? InNamespace(added) : std::string());
        EXPECT_EQ(Enumerations(), c.enumerations);
        EXPECT_EQ(smistest::LinesWith(log, "refreshed cached volume instances").size(), c.enumerations);
        EXPECT_EQ(smistest::LinesWith(log, "Found volume UUID [" + U9 + "] in the refreshed cache list").size(),
                  c.found ? 1u : 0u);
    }
}

// The last entry is U1, which differs from U9 and would lead to a refetch if the list were an old
// one. Here the same lookup has just fetched it, so a second fetch is not made.
TEST_F(VolumeLookup, MissInAFreshlyFetchedListIsFinal) {
    CacheMode("1");
    AddVolume("S1", "D1", U1);
    EXPECT_EQ(ByUUID(U9), "");
    EXPECT_EQ(Enumerations(), 1u);
}

// A fetch that throws must neither leave the lock held, which would block later lookups, nor leave
// a list behind. Both the first fill and the refetch after a miss are tried.
TEST_F(VolumeLookup, FailedFetchReleasesTheLockAndKeepsNothing) {
    CacheMode("1");
    CIMObjectPath v1 = AddVolume("S1", "D1", U1);
    struct Case {
        const char* what;
        bool cacheFirst;  // fill the cache, then fail the refetch of a miss
    } cases[] = {{"first fetch fails", false}, {"refetch fails", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        util.m_Logger = &host;  // the previous case's log is gone
        KxCimUtil::ResetVolumeCacheForTest();
        if (c.cacheFirst) {
            ASSERT_FALSE(ByUUID(U1).empty());
        }
        sim->reset();
        kxtest::RecordingSnapInfo log;
        util.m_Logger = &log;
        kxsim::Fault f = smistest::MakeFault(kxsim::FaultKind::CimError, "EnumerateInstances", 1);
        f.cimCode = CIM_ERR_FAILED;
        f.description = "busy";
        sim->inject(f);
        EXPECT_EQ(ByUUID(U9), "");
        auto lines = log.logLines();
        // Guards the index size() - 2 below. The last two lines are the caught error and then the
        // release of the lock, in that order.
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[lines.size() - 2].level, 2);
        EXPECT_NE(lines[lines.size() - 2].text.find("Caught CIMException: CIM_ERR_FAILED: busy"), std::string::npos);
        EXPECT_EQ(lines.back().text, "SMIS::GetVolObjPathByUUID: Released CimUtil lock");

        // The lock is free and the list empty: the next lookup fetches again.
        sim->reset();
        EXPECT_EQ(ByUUID(U1), InNamespace(v1));
        // In the refetch case U1 was in the list before the failure. A count of 0 would mean that
        // the old list had survived; 1 shows that it was dropped.
        EXPECT_EQ(Enumerations(), 1u);
    }
}

// Many threads, each with its own connection, look volumes up through the shared cache while a
// lookup that always misses keeps replacing it.
TEST_F(VolumeLookup, ConcurrentCachedLookups) {
    CacheMode("1");
    const int kVolumes = 6, kThreads = 6, kRounds = 15;
    std::vector<std::pair<std::string, std::string>> expected;  // uuid, path text
    for (int i = 0; i < kVolumes; ++i) {
        // Thirty characters of U1, an "A" and one digit give 32 again, for example ending in "A0".
        // None of them equals U9, so thread 0 misses in each round.
        std::string uuid = U1.substr(0, 30) + "A" + std::to_string(i);
        expected.push_back({uuid, InNamespace(AddVolume("S1", "D" + std::to_string(i), uuid))});
    }
    // Workers only count their errors here; the main thread checks the total after the joins.
    std::atomic<int> wrong{0};
    auto worker = [&](int t) {
        KxCimConnection c;
        smistest::FillConnection(c, *sim, nullptr);
        if (c.ConnectCimom() != 0) {
            ++wrong;
            return;
        }
        // Each thread has its own util as well as its own connection. The cached list and its lock
        // are what they share.
        KxCimUtil u;
        for (int r = 0; r < kRounds; ++r) {
            if (t == 0) {
                if (u.GetVolObjPathByUUID(c, String(U9), String()) != "") ++wrong;
                continue;
            }
            // Thread and round shift the index, so threads ask for different volumes at the same
            // time: thread 1 starts with volume 1 and reaches volume 0 in round 5.
            const auto& e = expected[(t + r) % kVolumes];
            if (u.GetVolObjPathByUUID(c, String(e.first), String("S1")) != e.second) ++wrong;
        }
        c.DisconnectCimom();
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker, t);
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    // One fill, and at most one refetch per missing lookup.
    EXPECT_GE(Enumerations(), 1u);
    // The limit is 16: one fill and fifteen misses by thread 0. If thread 0 does the fill itself,
    // that miss is final and the total is 15.
    EXPECT_LE(Enumerations(), 1u + kRounds);
}

// The result is 1 for a volume that exists, 0 for one that is gone and -1 when it cannot be
// decided. The volume text may be a path, which is read directly, or a Name, which is searched for
// ignoring case and also matches as a part of a longer Name.
TEST_F(VolumeLookup, ExistenceCheck) {
    CIMObjectPath v1, noName, otherName, idOnly;
    Load([&](Repository& r, const std::string& ns) {
        v1 = kxsim::addVolume(r, ns, kVol, "SYS1", "D1", U1);
        noName = kxsim::addVolume(r, ns, kVol, "SYS1", "D2", std::nullopt);
        otherName = kxsim::addVolume(r, ns, kVol, "SYS1", "D3", U3);
        idOnly = kxsim::addInstanceIdVolume(r, ns, "SYS2:77", U9);
    });
    // A well-formed path with the keys of the test class, whose DeviceID was never added. The read
    // fails with "not found", which counts as gone and not as undecided.
    CIMObjectPath deleted(
        "TST_StorageVolume.CreationClassName=\"TST_StorageVolume\",DeviceID=\"GONE\","
        "SystemCreationClassName=\"TST_System\",SystemName=\"SYS1\"");
    struct Case {
        const char* what;
        std::string system, volume, uuid;
        int expected;
        const char* line = nullptr;  // one host line expected to contain this
        int faultCode = 0;           // CIM error injected on the first request
        const char* faultText = "";  // its description
        int httpStatus = 0;          // HTTP error injected on the first request instead
    } cases[] = {
        {"path, no UUID", "SYS1", v1.toString().str(), "", 1, "Instance "},
        {"path, UUID in other case", "SYS1", v1.toString().str(), "600a0b80000000000000000000000001", 1},
        {"path of a deleted volume", "SYS1", deleted.toString().str(), U1, 0, "Caught CIMException: CIM_ERR_NOT_FOUND"},
        {"path of another volume", "SYS1", otherName.toString().str(), U1, 0, "it must be recreated object"},
        {"path, no UUID, volume without Name", "SYS1", noName.toString().str(), "", 1},
        {"path, volume without Name", "SYS1", noName.toString().str(), U1, -1, "Name property not found"},
        {"provider error", "SYS1", v1.toString().str(), U1, -1, "Caught CIMException: CIM_ERR_FAILED", CIM_ERR_FAILED},
        // A provider error that says "malformed" counts as the parse error: the text is taken as a Name.
        {"provider error saying malformed", "SYS1", v1.toString().str(), U1, 0, "assuming UUID(Name)",
         CIM_ERR_INVALID_PARAMETER, "malformed key"},
        {"Name", "SYS1", U1, "ignored", 1, "assuming UUID(Name)"},
        {"Name in other case", "SYS1", "600a0b80000000000000000000000001", "", 1},
        {"part of a Name", "SYS1", "0000000000000000000000003", "", 1},
        {"Name on another system", "SYS2", U1, "", 0, " Lun 600A0B80000000000000000000000001 not found"},
        {"Name, no system", "", U3, "", 1},
        {"system only in the InstanceID key", "SYS2", U9, "", 0, "does not match with provided system name [SYS2 ]"},
        {"Name, provider error", "SYS1", U1, "", -1,
         "SMIS::CheckInstanceExistence: CimUtilLookups.cpp: ", CIM_ERR_ACCESS_DENIED},
        // A refused login reads as empty: undecided, never "gone".
        {"path, authentication failure", "SYS1", v1.toString().str(), U1, -1, "authentication failure", 0, "", 401},
        {"Name, authentication failure", "SYS1", U1, "", -1, "authentication failure", 0, "", 401},
        // A stale report of an earlier refused login does not make a real miss undecided.
        {"Name on another system after a refused login", "SYS2", U1, "", 0, " Lun 600A0B80000000000000000000000001 not found"},
    };
    // The order of the cases matters: the last one needs the refused logins just before it, on the
    // same util and connection.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim->reset();
        if (c.faultCode != 0) {
            kxsim::Fault f = smistest::MakeFault(kxsim::FaultKind::CimError, "", 1);
            f.cimCode = static_cast<CIMStatusCode>(c.faultCode);
            // Without a text in the case, the fault keeps its own default description.
            if (*c.faultText != '\0') f.description = c.faultText;
            sim->inject(f);
        }
        if (c.httpStatus != 0) {
            kxsim::Fault f = smistest::MakeFault(kxsim::FaultKind::HttpStatus, "", 1);
            f.httpStatus = c.httpStatus;
            sim->inject(f);
        }
        kxtest::RecordingSnapInfo log;
        util.m_Logger = &log;
        // The call gets copies, and the checks after it make sure that it leaves both texts as
        // they were.
        std::string system = c.system, volume = c.volume;
        EXPECT_EQ(util.CheckInstanceExistence(conn, system, volume, c.uuid), c.expected);
        EXPECT_EQ(system, c.system);
        EXPECT_EQ(volume, c.volume);
        if (c.line != nullptr) {
            EXPECT_EQ(smistest::LinesWith(log, c.line).size(), 1u) << c.line;
        }
    }
}

// The UUID is looked up in the concise class, which gives the cluster and the device id. From
// these the path of the full volume is built and then read to confirm it.
TEST_F(VolumeLookup, IBMSVCThroughTheConciseVolume) {
    // Text of the path the lookup is expected to build. Its SystemName is the cluster name with
    // ":0", whether the concise volume says "CL1:1" or just "CL2".
    auto keysOf = [](const std::string& deviceId, const std::string& systemName) {
        Array<CIMKeyBinding> keys;
        keys.append(CIMKeyBinding(CIMName("CreationClassName"), "IBMTSSVC_StorageVolume", CIMKeyBinding::STRING));
        keys.append(CIMKeyBinding(CIMName("DeviceID"), String(deviceId), CIMKeyBinding::STRING));
        keys.append(CIMKeyBinding(CIMName("SystemCreationClassName"), "IBMTSSVC_IOGroup", CIMKeyBinding::STRING));
        keys.append(CIMKeyBinding(CIMName("SystemName"), String(systemName), CIMKeyBinding::STRING));
        return CIMObjectPath("", CIMNamespaceName(kNameSpace), CIMName("IBMTSSVC_StorageVolume"), keys)
            .toString()
            .str();
    };
    CIMObjectPath fallback;
    Load([&](Repository& r, const std::string& ns) {
        kxsim::addConciseVolume(r, ns, "CL1:1", "7", U1);
        kxsim::addConciseVolume(r, ns, "CL2", "8", U2);
        kxsim::addConciseVolume(r, ns, "CL3:5:6", "9", U3);
        kxsim::addConciseVolume(r, ns, "CL4", "", U4);
        kxsim::addVolume(r, ns, "IBMTSSVC_StorageVolume", "CL1:0", "7", U1, "IBMTSSVC_IOGroup");
        kxsim::addVolume(r, ns, "IBMTSSVC_StorageVolume", "CL2:0", "8", U2, "IBMTSSVC_IOGroup");
        // Not at the built path (another I/O group): found by DeviceID only when the read is empty.
        fallback = kxsim::addVolume(r, ns, "IBMTSSVC_StorageVolume", "CL3:1", "9", U3, "IBMTSSVC_IOGroup");
    });
    struct Case {
        const char* what;
        std::string uuid, system;
        std::string expected;
        const char* line;
        // Separates two outcomes for U3: a read that reports "not found" ends the lookup with
        // empty text, while a read that comes back empty leads to the search by DeviceID.
        bool emptyRead = false;  // the built path's read gives an empty instance (401)
    } cases[] = {
        {"cluster with a colon", U1, "CL1", keysOf("7", "CL1:0"), "Instance ["},
        {"cluster without a colon", U2, "CL2", keysOf("8", "CL2:0"), "Instance ["},
        {"built path not found: no fallback", U3, "CL3", "", "Caught CIMException: CIM_ERR_NOT_FOUND"},
        {"empty read: lookup by DeviceID", U3, "CL3", fallback.toString().str(), "fetch all object paths and compare",
         true},
        {"unknown UUID", U9, "CL1", "",
         "Class IBMTSSVC_ConciseVolume: UUID 600A0B80000000000000000000000009 not found"},
        // Empty names never stand for "the first volume".
        {"empty UUID", "", "CL1", "", "Empty UUID"},
        {"concise volume without a device id, empty read", U4, "CL4", "", "has no DeviceID", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim->reset();
        if (c.emptyRead) {
            kxsim::Fault f = smistest::MakeFault(kxsim::FaultKind::HttpStatus, "GetInstance", 1);
            f.httpStatus = 401;
            sim->inject(f);
        }
        kxtest::RecordingSnapInfo log;
        util.m_Logger = &log;
        EXPECT_EQ(util.GetIBMSVCVolObjPathByUUID(conn, c.uuid, c.system), c.expected);
        EXPECT_EQ(smistest::LinesWith(log, c.line).size(), 1u) << c.line;
        // Even the caught "not found" is logged at level 0 here, unlike the failed fetch of the
        // cached lookup, which logs its error at level 2.
        for (const auto& l : log.logLines()) EXPECT_EQ(l.level, 0) << l.text;
    }
}

// The vendor number decides how a text that is not a path is read: 7 compares it with DeviceID,
// while 8 and 13 compare it with the Name. Case is ignored, but the whole Name must match, unlike
// in the existence check.
TEST_F(VolumeLookup, VolumeTextToPath) {
    CIMObjectPath v1, v2;
    Load([&](Repository& r, const std::string& ns) {
        v1 = kxsim::addVolume(r, ns, kVol, "SYS1", "D1", U1);
        v2 = kxsim::addVolume(r, ns, kVol, "SYS1", "0042", U2);
    });
    struct Case {
        const char* what;
        std::string volume;
        unsigned vendor;
        bool result;
        std::string path;  // text of the resulting path ("untouched": as it was)
        size_t requests;
    } cases[] = {
        {"empty text", "", 8, false, "untouched", 0},
        {"a path is taken as it is", v1.toString().str(), 8, true, v1.toString().str(), 0},
        {"a UUID by Name", U1, 8, true, InNamespace(v1), 1},
        {"a UUID in other case", "600a0b80000000000000000000000002", 13, true, InNamespace(v2), 1},
        {"part of a UUID is no match", "0000000000000000000000002", 8, false, "", 1},
        {"EMC: by DeviceID", "0042", 7, true, InNamespace(v2), 1},
        {"EMC: a UUID is no DeviceID", U1, 7, false, "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim->reset();
        // The marker tells "not written" from "set to an empty path". Empty input leaves it in
        // place, while a lookup that finds nothing replaces it with an empty path.
        CIMObjectPath result("TST_Marker.Id=\"1\"");
        EXPECT_EQ(util.GetVolumeObjectPath(conn, "SYS1", c.volume, result, c.vendor), c.result);
        EXPECT_EQ(result.toString().str(), c.path == "untouched" ? "TST_Marker.Id=\"1\"" : c.path);
        // A text that is already a path costs no request, so it is not checked against the
        // provider; the other non-empty texts cost one.
        EXPECT_EQ(sim->requests().size(), c.requests);
    }
    // The host log is not swapped in this test, so these counts run over all cases. Both vendor 7
    // cases log the DeviceID assumption, and only the one given a UUID ends in "not found".
    EXPECT_EQ(Lines("KxCimUtil::GetVolumeObjectPath:  Volume DeviceID [" + U1 + "] not found", 2).size(), 1u) << Log();
    EXPECT_EQ(Lines("Supplied volume is not a object path, assuming [DeviceNumber(DeviceID)]", 0).size(), 2u);
}

}  // namespace

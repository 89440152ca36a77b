// Object-property and synchronisation-path operations of the snapshot object.
#include "EngineTestSupport.h"

namespace enginetest {
namespace {

// Volume UUIDs that serve as test data. SyncPathsFromSourceAndTarget pairs kSource with both
// targets through AddPair; kLone starts in no pair and so stands for the missing association,
// until the last step pairs it with kTarget1.
const char* const kSource = "60080E50001F2A1B000012345E8A0002";
const char* const kTarget1 = "60080E50001F2A1B000012345E8A0004";
const char* const kTarget2 = "60080E50001F2A1B000012345E8A0005";
const char* const kLone = "60080E50001F2A1B000012345E8A0008";

TEST_F(EngineTest, ObjectProperties) {
    LSISnapshot s;
    Fill(s);
    const std::string path = VolumePathText(kLone);
    EXPECT_EQ("Scratch", s.GetSnapObjectProperty(path, "ElementName"));
    // An unknown property reads as the empty string, which is also what an emptied property reads
    // as below. Only the write tells the two apart: 0 for the emptied one, -1 for the unknown one.
    EXPECT_EQ("", s.GetSnapObjectProperty(path, "NoSuchProperty"));
    EXPECT_EQ(0, s.SetSnapObjectProperty(path, "ElementName", "Renamed"));
    EXPECT_EQ("Renamed", s.GetSnapObjectProperty(path, "ElementName"));
    EXPECT_EQ(0, s.SetSnapObjectProperty(path, "ElementName", ""));
    EXPECT_EQ("", s.GetSnapObjectProperty(path, "ElementName"));
    EXPECT_EQ(-1, s.SetSnapObjectProperty(path, "NoSuchProperty", "x"));
    EXPECT_EQ(-1, s.SetSnapObjectProperty(VolumePathText("60080E50001F2A1B000012345E8AFFFF"), "ElementName", "x"));
    // Checked after a failing call: the connection has to be given back on the -1 path too.
    EXPECT_EQ(nullptr, s.m_Conn.m_pCIMClient.get());
}

TEST_F(EngineTest, SyncPathsFromSourceAndTarget) {
    AddPair(kSource, kTarget1);
    AddPair(kSource, kTarget2);
    LSISnapshot s;
    Fill(s);
    s.m_SourceDevPath = VolumePathText(kSource);
    // The call adds to the map it is given: one entry kept plus two targets makes the 3 expected
    // below.
    std::map<std::string, std::string> targets{{"keep", "me"}};
    EXPECT_EQ(0, s.GetSyncPathFromSource(targets, false, ""));
    EXPECT_EQ(3u, targets.size());
    EXPECT_EQ(VolumePathText(kTarget1), targets[kTarget1]);
    // Cleared because results are added to the map. With the earlier entries left in, the size of
    // 1 would not show that the filter dropped kTarget1.
    targets.clear();
    EXPECT_EQ(0, s.GetSyncPathFromSource(targets, false, "Logs"));  // Exchange_Logs only
    EXPECT_EQ(1u, targets.count(kTarget2));
    EXPECT_EQ(1u, targets.size());
    s.m_SourceDevPath = VolumePathText(kLone);
    targets = {{"keep", "me"}};
    EXPECT_EQ(-1, s.GetSyncPathFromSource(targets, false, ""));
    EXPECT_EQ(1u, targets.size());
    // Only a UUID: no object path to start from.
    s.m_SourceDevPath.clear();
    s.m_SourceDev = kSource;
    EXPECT_EQ(-1, s.GetSyncPathFromSource(targets, false, ""));

    LSISnapshot t;
    Fill(t);
    t.m_TargetDevPath = VolumePathText(kTarget1);
    // With only the target path set, the lookup fills in three members: the sync path, the source
    // UUID and the source path.
    EXPECT_EQ(0, t.GetSyncPathFromTarget());
    EXPECT_NE(std::string::npos, t.m_SyncPath.find("VolumeCopySynchronized"));
    EXPECT_EQ(kSource, t.m_SourceDev);
    EXPECT_NE(std::string::npos, t.m_SourceDevPath.find(kSource));
    // Kept as the reference for the next object: the lookup by target and source must end at the
    // same association.
    const std::string sync = t.m_SyncPath;

    LSISnapshot u;
    Fill(u);
    u.m_TargetDevPath = VolumePathText(kTarget1);
    u.m_SourceDevPath = VolumePathText(kSource);
    EXPECT_EQ(0, u.GetSyncPathFromTargetAndSource());
    EXPECT_EQ(sync, u.m_SyncPath);
    // Another source: -1, the sync path untouched.
    u.m_SourceDevPath = VolumePathText(kLone);
    u.m_SyncPath = "kept";
    EXPECT_EQ(-1, u.GetSyncPathFromTargetAndSource());
    EXPECT_EQ("kept", u.m_SyncPath);
    // No association: 1, members untouched.
    LSISnapshot v;
    Fill(v);
    v.m_TargetDevPath = VolumePathText(kLone);
    v.m_SourceDev = "unchanged";
    EXPECT_EQ(1, v.GetSyncPathFromTarget());
    EXPECT_EQ("unchanged", v.m_SourceDev);
    EXPECT_EQ("", v.m_SyncPath);
    // Two associations on the target: -1, members untouched.
    AddPair(kLone, kTarget1);
    // t still holds the path from its first call, so a marker is needed to tell an untouched
    // member from one rewritten with the same text.
    t.m_SyncPath = "kept";
    EXPECT_EQ(-1, t.GetSyncPathFromTarget());
    EXPECT_EQ("kept", t.m_SyncPath);
}

}  // namespace
}  // namespace enginetest

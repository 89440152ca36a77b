// The simulator's PiT model: names and identities of PiTs, their associations, removal, and the
// limit of a PiT group as the PiT methods apply it.
#include "AspectTestSupport.h"

#include <algorithm>
#include <cctype>

namespace aspecttest {
namespace {

class AspectModelTest : public AspectTest {};

TEST_F(AspectModelTest, PiTIdentitiesAndRemoval) {
    StartAspects();
    const CIMObjectPath vol = Volume(kVol1);
    std::vector<std::string> names;
    WithRepo([&](kxsim::Repository& r) {
        const CIMObjectPath group = ka::pitGroupOf(r, ns, vol);
        ASSERT_FALSE(group.getClassName().isNull());
        EXPECT_TRUE(kxsim::Repository::samePath(vol, ka::baseVolumeOf(r, ns, group)));
        const CIMObjectPath first = ka::addPiT(r, ns, vol);
        const CIMObjectPath second = ka::addPiT(r, ns, vol);
        EXPECT_EQ((std::vector<CIMObjectPath>{first, second}), ka::pitsOfGroup(r, ns, group));
        EXPECT_TRUE(kxsim::Repository::samePath(vol, ka::pitSourceOf(r, ns, second)));
        // Removing the newest PiT takes its associations with it; its name is not given out again.
        ASSERT_TRUE(ka::removePiT(r, ns, second));
        EXPECT_FALSE(ka::removePiT(r, ns, second));
        EXPECT_TRUE(ka::settingsStateOf(r, ns, second).getClassName().isNull());
        EXPECT_EQ(std::vector<CIMObjectPath>{first}, ka::pitsOfGroup(r, ns, group));
        const CIMObjectPath third = ka::addPiT(r, ns, vol);
        const CIMObjectPath groupPiT = ka::addGroupPiT(r, ns, groupPath, systemName);
        for (const CIMObjectPath& p : {first, second, third, groupPiT}) names.push_back(KeyOf(p, "InstanceID"));
        EXPECT_TRUE(kxsim::Repository::samePath(third, ka::findPiTByName(r, ns, names[2])));
        EXPECT_TRUE(kxsim::Repository::samePath(groupPath, ka::pitSourceOf(r, ns, groupPiT)));
    });
    EXPECT_NE(names[1], names[2]);
    EXPECT_NE(names[0], names[2]);
    for (const std::string& name : names) {
        EXPECT_NE(std::string::npos, name.find(systemName)) << name;
        EXPECT_EQ(std::string::npos, name.find('*')) << name;
        std::string low = name;
        std::transform(low.begin(), low.end(), low.begin(), [](unsigned char ch) { return std::tolower(ch); });
        EXPECT_EQ(std::string::npos, low.find("_consistencygroup")) << name;
        EXPECT_THROW(CIMObjectPath{String(name)}, Pegasus::Exception) << name;
    }
}

// A full PiT group refuses further PiTs (4) and nothing is taken; the list form checks every source,
// counting a volume named twice twice, before taking any.
TEST_F(AspectModelTest, FullGroupRefusesAndListIsAllOrNothing) {
    ka::AspectOptions options;
    options.maxPiTsPerGroup = 1;
    StartAspects(options);
    Pegasus::Array<Pegasus::CIMParamValue> out;
    const Named list{{"SystemName", systemName}, {"SyncType", "7"},
                     {"SourceElements", std::string(kVol2) + "|" + kVol2}};
    EXPECT_EQ(4, action.CreateListSynchronizationAspect(conn, list, out));
    EXPECT_EQ(0u, PiTCount());
    const Named single{{"SystemName", systemName}, {"SyncType", "7"}, {"SourceElement", kVol1}};
    EXPECT_EQ(0, action.CreateSynchronizationAspect(conn, single, out));
    EXPECT_EQ(4, action.CreateSynchronizationAspect(conn, single, out));
    const Named both{{"SystemName", systemName}, {"SyncType", "7"},
                     {"SourceElements", std::string(kVol2) + "|" + kVol1}};
    EXPECT_EQ(4, action.CreateListSynchronizationAspect(conn, both, out));
    EXPECT_EQ(1u, PiTCount());
}

}  // namespace
}  // namespace aspecttest

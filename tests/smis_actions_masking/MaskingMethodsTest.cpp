// The simulator's masking methods called directly: typed parameters checked, refusals leave the
// array unchanged, one mapping per volume, LUN numbers unique per view, new views from ports.
#include "sim/EseriesFixture.h"
#include "sim/MaskingMethods.h"

#include "cim/CIMInstance.h"
#include "cim/CIMProperty.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kxcim::Array;
using kxcim::CIMObjectPath;
using kxcim::CIMParamValue;
using kxcim::CIMValue;
using kxcim::String;

// Calls the ExposePaths and HidePaths handlers straight from the repository, with no client action
// in between. SetUp loads the E-Series fixture, installs the handlers and notes the configuration
// service and the views. A test passes parameters to Call, which folds return values and CIM
// errors into one number, and then checks the array with Count or Luns. Inside a test the steps
// build on each other: a mapping made by one call is what the next call meets.
class MaskingMethodsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixture comes first: it fills the repository and gives the name space used by the
        // searches below. The views keep the repository's order; views[0] already maps
        // volumeIds[0] as LUN 0.
        info = kxsim::loadEseriesFixture(repo, kxsim::EseriesFixtureOptions());
        kxsim::masking::installMaskingMethods(repo);
        for (const auto* s : repo.instancesOf(info.nameSpace, "CIM_ControllerConfigurationService"))
            service = s->getPath();
        for (const auto* v : repo.instancesOf(info.nameSpace, "CIM_SCSIProtocolController")) views.push_back(v->getPath());
    }
    static CIMValue Strings(const std::vector<std::string>& items) {
        Array<String> a;
        for (const auto& s : items) a.append(String(s));
        return CIMValue(a);
    }
    static CIMValue Refs(const std::vector<CIMObjectPath>& items) {
        Array<CIMObjectPath> a;
        for (const auto& p : items) a.append(p);
        return CIMValue(a);
    }
    // Runs the method; the return value, or -1 for a CIM error of code CIM_ERR_INVALID_PARAMETER.
    long Call(const std::string& method, const std::vector<CIMParamValue>& in) {
        kxsim::MethodCall call;
        call.nameSpace = info.nameSpace;
        call.target = service;
        call.method = method;
        call.in = in;
        const kxsim::MethodHandler* h = repo.findMethodHandler(info.nameSpace, service.getClassName().getString().str(),
                                                               method);
        // The methods answer with an unsigned value, so negative numbers are free for the test's
        // own use: -2 means no handler, -3 a CIM error with another code. No test expects either.
        if (h == nullptr) return -2;
        try {
            kxsim::MethodResult r = (*h)(repo, call);
            kxcim::Uint32 v = 0;
            r.returnValue.get(v);
            return v;
        } catch (const kxcim::CIMException& e) {
            return e.getCode() == kxcim::CIM_ERR_INVALID_PARAMETER ? -1 : -3;
        }
    }
    // Counts the instances of the whole name space, so that a host, view, privilege or mapping
    // left behind by a refused call shows. A property changed in place does not alter it.
    size_t Count() const { return repo.allInstances(info.nameSpace).size(); }
    std::vector<std::string> Luns(const CIMObjectPath& view) const {
        std::vector<std::string> out;
        for (const auto* m : repo.referencesTo(info.nameSpace, view, "CIM_ProtocolControllerForUnit", "Antecedent"))
            out.push_back(m->getProperty(m->findProperty("DeviceNumber")).getValue().toString().str());
        return out;
    }

    kxsim::Repository repo;
    kxsim::EseriesFixtureInfo info;
    CIMObjectPath service;
    std::vector<CIMObjectPath> views;
};

TEST_F(MaskingMethodsTest, ExposePathsChecksBeforeChanging) {
    const auto& v = info.volumeIds;
    const char* const kNewPort = "20000000C90000BB";
    // v[1] is not mapped in the fixture, v[0] is, so a refusal of a case using names has to come
    // from its other parameters.
    const CIMParamValue names("LUNames", Strings({v[1]}));
    const CIMParamValue view1("ProtocolControllers", Refs({views[0]}));
    struct Case {
        const char* what;
        std::vector<CIMParamValue> in;
        long result;
    };
    // The results fall into groups: -1 for a wrong type or an unknown parameter name, 5 for a
    // value or combination that is not allowed, 4 for a clash with a mapping or LUN number, 4097
    // for an unknown volume, 4098 for ports that do not fit one host. DeviceAccesses {2} as uint32
    // gives -1, while {1} as uint16 passes the type check and gives 5.
    const std::vector<Case> cases = {
        {"volume names as one string", {CIMParamValue("LUNames", CIMValue(String(v[1]))), view1}, -1},
        {"accesses as uint32", {names, CIMParamValue("DeviceAccesses", CIMValue(Array<kxcim::Uint32>({2}))), view1}, -1},
        {"a parameter the array does not know", {names, CIMParamValue("Force", CIMValue(true)), view1}, -1},
        {"no volume", {view1}, 5},
        {"access out of range", {names, CIMParamValue("DeviceAccesses", CIMValue(Array<kxcim::Uint16>({1}))), view1}, 5},
        {"two views", {names, CIMParamValue("ProtocolControllers", Refs({views[0], views[1]}))}, 5},
        {"neither view nor ports", {names}, 5},
        {"unknown volume", {CIMParamValue("LUNames", Strings({"60080E5000000000000000000000FFFF"})), view1}, 4097},
        {"the same volume twice", {CIMParamValue("LUNames", Strings({v[1], v[1]})), view1}, 5},
        {"the same volume twice for new ports",
         {CIMParamValue("LUNames", Strings({v[1], v[1]})), CIMParamValue("InitiatorPortIDs", Strings({"20000000C90000AA"}))},
         5},
        {"already mapped volume", {CIMParamValue("LUNames", Strings({v[0]})), view1}, 4},
        {"LUN in use", {names, CIMParamValue("DeviceNumbers", Strings({"0"})), view1}, 4},
        {"ports of two hosts",
         {names, CIMParamValue("InitiatorPortIDs", Strings({info.initiators[0], info.initiators[2]}))}, 4098},
        {"another host's port with the view",
         {names, CIMParamValue("InitiatorPortIDs", Strings({info.initiators[2]})), view1}, 4098},
        // Refusals of the LUN numbers come before a host, view, privilege or hardware id is made for a
        // port the array does not know yet.
        {"LUN number not a number, new port",
         {names, CIMParamValue("DeviceNumbers", Strings({"x"})), CIMParamValue("InitiatorPortIDs", Strings({kNewPort}))},
         5},
        {"LUN number too long, new port",
         {names, CIMParamValue("DeviceNumbers", Strings({"1000"})), CIMParamValue("InitiatorPortIDs", Strings({kNewPort}))},
         5},
        {"LUN number twice, new port",
         {CIMParamValue("LUNames", Strings({v[1], v[2]})), CIMParamValue("DeviceNumbers", Strings({"3", "3"})),
          CIMParamValue("InitiatorPortIDs", Strings({kNewPort}))},
         4},
        {"LUN in use, new port with the view",
         {names, CIMParamValue("DeviceNumbers", Strings({"0"})), CIMParamValue("InitiatorPortIDs", Strings({kNewPort})),
          view1},
         4},
    };
    // Taken once for all cases: as no case may succeed, each starts from the same array, and an
    // instance left by one case would also fail the ones after it.
    const size_t before = Count();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.result, Call("ExposePaths", c.in));
        EXPECT_EQ(before, Count());
    }

    // Free LUN numbers are taken lowest first.
    EXPECT_EQ(0, Call("ExposePaths", {CIMParamValue("LUNames", Strings({v[1], v[2]})), view1}));
    // LUN 0 is the fixture's mapping of v[0]; v[1] and v[2] then take 1 and 2. The refused cases
    // above have used up no number.
    EXPECT_EQ((std::vector<std::string>{"0", "1", "2"}), Luns(views[0]));
}

TEST_F(MaskingMethodsTest, NewViewFromPortsAndHiding) {
    const auto& v = info.volumeIds;
    const size_t viewsBefore = views.size();
    EXPECT_EQ(0, Call("ExposePaths", {CIMParamValue("LUNames", Strings({v[1]})),
                                      CIMParamValue("InitiatorPortIDs", Strings({"20000000C9000001", "iqn.x:y"}))}));
    auto all = repo.instancesOf(info.nameSpace, "CIM_SCSIProtocolController");
    ASSERT_EQ(viewsBefore + 1, all.size());
    // Takes the last instance as the new view, which relies on the repository listing instances in
    // the order they were added.
    CIMObjectPath created = all.back()->getPath();
    // Numbering starts afresh in the new view: 0 is free here although views[0] uses it.
    EXPECT_EQ((std::vector<std::string>{"0"}), Luns(created));
    // The new host's ports now reach that view: a second call with one of them maps into it.
    EXPECT_EQ(0, Call("ExposePaths", {CIMParamValue("LUNames", Strings({v[2]})),
                                      CIMParamValue("InitiatorPortIDs", Strings({"IQN.X:Y"}))}));
    // Had IQN.X:Y been taken for a port other than iqn.x:y, the volume would not have landed in
    // this view and the list would still be {0}. LUN 1 therefore shows that letter case is
    // ignored.
    EXPECT_EQ((std::vector<std::string>{"0", "1"}), Luns(created));

    // Hiding: through the ports, through the view; a volume not in that view is refused.
    EXPECT_EQ(4, Call("HidePaths", {CIMParamValue("LUNames", Strings({v[0]})),
                                    CIMParamValue("InitiatorPortIDs", Strings({"20000000C9000001"}))}));
    EXPECT_EQ(0, Call("HidePaths", {CIMParamValue("LUNames", Strings({v[1]})),
                                    CIMParamValue("InitiatorPortIDs", Strings({"20000000C9000001"}))}));
    EXPECT_EQ(0, Call("HidePaths", {CIMParamValue("LUNames", Strings({v[2]})),
                                    CIMParamValue("ProtocolControllers", Refs({created}))}));
    EXPECT_TRUE(Luns(created).empty());
    EXPECT_EQ(4098, Call("HidePaths", {CIMParamValue("LUNames", Strings({v[0]})),
                                       CIMParamValue("InitiatorPortIDs", Strings({"20000000C900FFFF"}))}));
    EXPECT_EQ(-1, Call("HidePaths", {CIMParamValue("LUNames", Strings({v[0]})),
                                     CIMParamValue("Force", CIMValue(true))}));
    // v[0] was named in three refused calls and is still mapped where the fixture put it.
    EXPECT_EQ((std::vector<std::string>{"0"}), Luns(views[0]));
}

}  // namespace

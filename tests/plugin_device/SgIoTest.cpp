// The SG_IO path of the device tree, through its seam: what is sent, sense data, a short answer,
// a failing ioctl, a device that is no SCSI generic device, a device that cannot be opened.
#include "lsi_plugin/plugin/KxsoPlugin.h"
#include "platform/KxDeviceTree.h"
#include "support/RecordingSnapInfo.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <scsi/sg.h>

namespace {

// The script and the record of the fake device behind the SG_IO seam. A test sets the first fields
// to decide what fakeOpen and fakeIoctl answer; the fakes fill the fields under "seen" for the
// test to check. Each SG_IO overwrites cdb, timeoutMs and dxferLen, so they describe the last
// command only, while closes adds up.
struct Driver {
    bool openFails = false;
    bool notSg = false;
    // Zero lets the SG_IO succeed. Another value becomes errno with a return of -1, and status,
    // sense and data then go unused.
    int ioctlErrno = 0;
    unsigned char status = 0;
    std::vector<unsigned char> sense;
    std::vector<unsigned char> data;
    // seen
    std::vector<unsigned char> cdb;
    unsigned timeoutMs = 0;
    int dxferLen = 0;
    int closes = 0;
};
// The seam takes plain functions with no context argument, so the fakes find the running test's
// Driver here. They dereference it unchecked: a device has to be released before TearDown sets it
// to null.
Driver* g_Driver = nullptr;

int fakeOpen(const char*, int) {
    if (g_Driver->openFails) {
        errno = ENOENT;
        return -1;
    }
    // No real file stands behind this number. fakeIoctl expects the same one back, so the two have
    // to change together.
    return 42;
}

int fakeIoctl(int fd, unsigned long request, void* arg) {
    EXPECT_EQ(42, fd);
    if (request == SG_GET_VERSION_NUM) {
        if (g_Driver->notSg) {
            errno = ENOTTY;
            return -1;
        }
        *static_cast<int*>(arg) = 30536;
        return 0;
    }
    EXPECT_EQ(static_cast<unsigned long>(SG_IO), request);
    auto* io = static_cast<sg_io_hdr_t*>(arg);
    // The bytes are copied because cmdp points into memory of the caller, which need not outlive
    // the call.
    g_Driver->cdb.assign(io->cmdp, io->cmdp + io->cmd_len);
    g_Driver->timeoutMs = io->timeout;
    g_Driver->dxferLen = static_cast<int>(io->dxfer_len);
    if (g_Driver->ioctlErrno != 0) {
        errno = g_Driver->ioctlErrno;
        return -1;
    }
    // Clipping to the caller's buffer keeps the copy in bounds. With 5 bytes of data and a
    // 255-byte buffer, n is 5 and resid is 250, from which the caller can work out 255 - 250 = 5
    // bytes received.
    const size_t n = std::min(g_Driver->data.size(), static_cast<size_t>(io->dxfer_len));
    if (n > 0) std::memcpy(io->dxferp, g_Driver->data.data(), n);
    io->resid = static_cast<int>(io->dxfer_len - n);
    // A SCSI failure still returns 0 from the ioctl: it shows in the header's status and sense
    // bytes, not in errno.
    io->status = g_Driver->status;
    const size_t s = std::min(g_Driver->sense.size(), static_cast<size_t>(io->mx_sb_len));
    if (s > 0) std::memcpy(io->sbp, g_Driver->sense.data(), s);
    io->sb_len_wr = static_cast<unsigned char>(s);
    return 0;
}

int fakeClose(int) {
    ++g_Driver->closes;
    return 0;
}

const KxSgIoOps kFakeOps = {fakeOpen, fakeIoctl, fakeClose};

// Puts the fakes in place for each test and removes both kinds of simulated table first, since a
// table would answer getDevice in place of the SG_IO path.
class SgIo : public ::testing::Test {
protected:
    void SetUp() override {
        KxDeviceTree::clearSimulatedDevices();
        const char* table = std::getenv("KX_DEVICE_TABLE");
        // The string takes a copy before unsetenv, after which the pointer from getenv may no
        // longer be valid.
        if (table != nullptr) m_SavedTable = table;
        unsetenv("KX_DEVICE_TABLE");
        g_Driver = &m_Driver;
        KxDeviceTree::setSgIoOpsForTest(&kFakeOps);
    }
    void TearDown() override {
        KxDeviceTree::setSgIoOpsForTest(nullptr);
        g_Driver = nullptr;
        if (!m_SavedTable.empty()) setenv("KX_DEVICE_TABLE", m_SavedTable.c_str(), 1);
    }
    Driver m_Driver;
    std::string m_SavedTable;
};

// Builds fixed-format sense data: the key in byte 2, ASC and ASCQ in bytes 12 and 13. Byte 7
// counts the bytes after it, so 8 + 10 gives the 18 allocated.
std::vector<unsigned char> fixedSense(unsigned key, unsigned asc, unsigned ascq) {
    std::vector<unsigned char> s(18, 0);
    s[0] = 0x70;
    s[2] = static_cast<unsigned char>(key);
    s[7] = 10;
    s[12] = static_cast<unsigned char>(asc);
    s[13] = static_cast<unsigned char>(ascq);
    return s;
}

}  // namespace

TEST_F(SgIo, SendsTheCommandWithItsTimeoutAndReportsTheBytesReceived) {
    m_Driver.data = {1, 2, 3, 4, 5};
    {
        CZoError err;
        KxDeviceTree tree;
        SP<KxDevice> dev = tree.getDevice("/dev/sg3", err);
        ASSERT_TRUE(dev);
        auto* scsi = dynamic_cast<KxDeviceScsiIface*>(dev->getInterface("KxDeviceScsiIface"));
        ASSERT_NE(nullptr, scsi);
        EXPECT_EQ(nullptr, dev->getInterface("OtherIface"));
        unsigned char cdb[6] = {0x12, 0x01, 0x80, 0x00, 0xFF, 0x00};
        unsigned char reply[255];
        // The filler differs from every byte of the scripted answer, so an overwritten reply[5]
        // would show.
        std::memset(reply, 0xEE, sizeof reply);
        EXPECT_EQ(5, scsi->sendCdb(cdb, 6, reply, 255, 0, 1, 0, 0, 10, err));
        EXPECT_EQ(std::vector<unsigned char>(cdb, cdb + 6), m_Driver.cdb);
        // sendCdb was given 10 seconds; the sg header counts in milliseconds.
        EXPECT_EQ(10000u, m_Driver.timeoutMs);
        EXPECT_EQ(255, m_Driver.dxferLen);
        EXPECT_EQ(5, reply[4]);
        EXPECT_EQ(0xEE, reply[5]);  // past the answer: left alone
        EXPECT_EQ(0, m_Driver.closes);
        // Dropping this reference closes the descriptor while the tree is still alive, so the tree
        // itself keeps no device open. scsi points into the device and must not be used after
        // this.
        dev = nullptr;
        EXPECT_EQ(1, m_Driver.closes);
    }
}

TEST_F(SgIo, FailuresCarryTheirReason) {
    // The two sense rows cover both layouts: fixed sense is read at bytes 2, 12 and 13, descriptor
    // sense (0x72) at bytes 1, 2 and 3. The reason is matched as a substring, which leaves the
    // text after "SG_IO failed: " open.
    struct Row {
        const char* name;
        int ioctlErrno;
        unsigned char status;
        std::vector<unsigned char> sense;
        const char* reason;
    } rows[] = {
        {"check condition", 0, 0x02, fixedSense(0x5, 0x24, 0x00), "sense key 0x5 ASC 0x24 ASCQ 0x00"},
        {"descriptor sense", 0, 0x02, {0x72, 0x3, 0x11, 0x01, 0, 0, 0, 0}, "sense key 0x3 ASC 0x11 ASCQ 0x01"},
        {"busy without sense", 0, 0x08, {}, "SCSI status 0x8"},
        {"ioctl fails", EIO, 0, {}, "SG_IO failed: "},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        m_Driver.ioctlErrno = r.ioctlErrno;
        m_Driver.status = r.status;
        m_Driver.sense = r.sense;
        // Data is offered in every row, so the -1 below shows that a bad status outweighs bytes
        // that did arrive.
        m_Driver.data = {9, 9};
        CZoError err;
        KxDeviceTree tree;
        SP<KxDevice> dev = tree.getDevice("/dev/sdq", err);
        ASSERT_TRUE(dev);
        auto* scsi = dynamic_cast<KxDeviceScsiIface*>(dev->getInterface("KxDeviceScsiIface"));
        ASSERT_NE(nullptr, scsi);
        unsigned char cdb[6] = {0x12, 0, 0, 0, 0xFF, 0};
        unsigned char reply[255] = {};
        EXPECT_EQ(-1, scsi->sendCdb(cdb, 6, reply, 255, 0, 1, 0, 0, 10, err));
        EXPECT_NE(std::string::npos, std::string(err.AsString()).find(r.reason)) << err.AsString();
        EXPECT_NE(0, err.code());
    }
}

TEST_F(SgIo, IdentificationOverTheRealPath) {
    // A short answer (36 bytes) of a supported device, the same for every command.
    std::vector<unsigned char> std36(36, ' ');
    // Fills bytes 8 to 31 of the inquiry answer: 8 for the vendor and 16 for the product, both
    // padded with spaces that the results below no longer have.
    std::memcpy(&std36[8], "NETAPP  INF-01-00       ", 24);
    m_Driver.data = std36;
    kxtest::RecordingSnapInfo si;
    std::string vendor, product, arrayId, lun;
    EXPECT_TRUE(getDevArrayInfo(nullptr, &si, "/dev/sdq", vendor, product, arrayId, lun, false, false));
    EXPECT_EQ("NETAPP", vendor);
    EXPECT_EQ("INF-01-00", product);
    // Only the last command is kept, so this pins the request for page 0xC8 as the final one.
    EXPECT_EQ(std::vector<unsigned char>({0x12, 0x01, 0xC8, 0x00, 0xFF, 0x00}), m_Driver.cdb);
    EXPECT_EQ(std::string(32, '0'), arrayId);  // past the short answer: zeros

    m_Driver.notSg = true;
    kxtest::RecordingSnapInfo si2;
    EXPECT_FALSE(getDevArrayInfo(nullptr, &si2, "/dev/sdq", vendor, product, arrayId, lun, false, false));
    ASSERT_FALSE(si2.logLines().empty());
    EXPECT_EQ("'/dev/sdq' is not SCSI device", si2.logLines().back().text);

    m_Driver.notSg = false;
    m_Driver.openFails = true;
    kxtest::RecordingSnapInfo si3;
    EXPECT_FALSE(getDevArrayInfo(nullptr, &si3, "/dev/sdq", vendor, product, arrayId, lun, false, false));
    ASSERT_FALSE(si3.logLines().empty());
    EXPECT_EQ(0u, si3.logLines().back().text.find("KxDeviceTree::getDevice exception caught :/dev/sdq: cannot open"));
}

TEST(DeviceTable, FileRoundTripAndPrecedence) {
    const std::string path = ::testing::TempDir() + "kx_device_table.txt";
    KxSimulatedDevice d;
    d.standardInquiry = {0, 1, 2};
    d.vpdPages[0xC8] = {0xAB, 0xCD};
    // An empty page stands for one the device fails to answer: it is absent after reading back,
    // and sendCdb returns -1 for it below.
    d.vpdPages[0x80] = {};
    ASSERT_TRUE(KxDeviceTree::writeDeviceTable(path, {{"/dev/sim0", d}}));
    auto back = KxDeviceTree::readDeviceTable(path);
    ASSERT_EQ(1u, back.count("/dev/sim0"));
    EXPECT_EQ(d.standardInquiry, back["/dev/sim0"].standardInquiry);
    EXPECT_EQ(d.vpdPages[0xC8], back["/dev/sim0"].vpdPages[0xC8]);
    // count is used because operator[] would insert the missing page.
    EXPECT_EQ(0u, back["/dev/sim0"].vpdPages.count(0x80));  // written as a failing page

    // The in-process table takes precedence, so it has to be empty for the file to be consulted.
    KxDeviceTree::clearSimulatedDevices();
    setenv("KX_DEVICE_TABLE", path.c_str(), 1);
    CZoError err;
    KxDeviceTree tree;
    SP<KxDevice> dev = tree.getDevice("/dev/sim0", err);
    ASSERT_TRUE(dev);
    auto* scsi = dynamic_cast<KxDeviceScsiIface*>(dev->getInterface("KxDeviceScsiIface"));
    unsigned char cdbC8[6] = {0x12, 0x01, 0xC8, 0, 0xFF, 0}, cdb80[6] = {0x12, 0x01, 0x80, 0, 0xFF, 0};
    unsigned char reply[255] = {};
    EXPECT_EQ(2, scsi->sendCdb(cdbC8, 6, reply, 255, 0, 1, 0, 0, 10, err));
    EXPECT_EQ(0xCD, reply[1]);
    EXPECT_EQ(-1, scsi->sendCdb(cdb80, 6, reply, 255, 0, 1, 0, 0, 10, err));
    EXPECT_FALSE(tree.getDevice("/dev/sda", err));  // a table names every device there is

    // An in-process table wins over the file.
    KxDeviceTree::setSimulatedDevices({{"/dev/other", d}});
    // The same tree follows the new table although KX_DEVICE_TABLE is still set, so the source is
    // chosen at each getDevice call and not when the tree is built.
    EXPECT_FALSE(tree.getDevice("/dev/sim0", err));
    EXPECT_TRUE(tree.getDevice("/dev/other", err));
    // Both sources are process-wide and would otherwise carry over into later tests.
    KxDeviceTree::clearSimulatedDevices();
    unsetenv("KX_DEVICE_TABLE");
}

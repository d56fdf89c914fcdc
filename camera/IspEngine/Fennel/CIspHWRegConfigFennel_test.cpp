/*
 * Runs the register store against a simulated ISP and checks what reaches its banks. The fixture
 * builds the store on top of the bench, and the tests change software images through ports,
 * AccessTable or plain words, then copy them to another image or to a bank. Results are compared
 * with the image's own accessors and with the simulated registers and tables. Many checks turn on
 * the version stamps: an unforced copy moves only what has a different stamp, so tests plant
 * values that a skipped copy must leave alone.
 */
#include "camera/IspEngine/Fennel/CIspHWRegConfigFennel.h"

#include <gtest/gtest.h>

#include <vector>

#include "camera/IspEngine/Fennel/CIspUUId.h"
#include "camera/IspEngine/Fennel/CPIODMA.h"
#include "tests/isp/IspBench.h"

namespace {

using isp::testing::IspBench;

// Each test gets a fresh store with four buffers per table and four images. Software images are
// locals of the test body, so they are gone before TearDown destroys the store they draw on.
class RegisterStore : public IspBench {
protected:
    void SetUp() override {
        IspBench::SetUp();
        // The store needs the simulated hardware, so it is built after the bench and destroyed
        // before it.
        ASSERT_EQ(CIspHWRegConfigFennel::Init(4, 4), 0);
    }
    void TearDown() override {
        CIspHWRegConfigFennel::Destroy();
        IspBench::TearDown();
    }
    static CIspHWRegConfigFennel* Bank(uint32_t n) {
        return static_cast<CIspHWRegConfigFennel*>(CIspHWRegConfig::pHWBank[n]);
    }
    static CIspHWRegConfigFennel* Defaults() {
        return static_cast<CIspHWRegConfigFennel*>(CIspHWRegConfig::pDefaultHWRegValue);
    }
    // Every written register and every writable table of a section of `image` is in the bank.
    void ExpectBankHolds(const CIspHWRegConfigFennel& image, uint32_t section, uint32_t bank) {
        // Stops at the first difference to keep the output short. A failed ASSERT or an early
        // return leaves only this helper; the calling test goes on.
        sIspSectionRanges ranges;
        ASSERT_TRUE(IspSectionWriteRanges(section, ranges));
        const sim::camera::IspBank& hardware = isp->bank(bank);
        for (uint32_t i = 0; i < ranges.count; i++) {
            for (uint32_t o = ranges.ranges[i].start; o <= ranges.ranges[i].last; o += 4) {
                if (hardware.IsTablePort(o)) {
                    continue;  // the ports lead into the tables, compared below
                }
                if (image.Words()[o / 4] != hardware.Get(o)) {
                    ADD_FAILURE() << "section " << section << " offset 0x" << std::hex << o;
                    return;
                }
            }
        }
        const sIspSectionInfo& info = kIspSections[section];
        for (uint32_t i = 0; i < info.tableCount; i++) {
            const uint32_t t = info.tables[i];
            // Result tables are filled by the hardware and read back, so a copy to the bank isn't
            // expected to write them.
            if (kIspTables[t].result) {
                continue;
            }
            for (uint32_t k = 0; k < kIspTables[t].components; k++) {
                for (uint32_t e = 0; e < kIspTables[t].entries; e++) {
                    if (image.TableEntry(t, k, e) != hardware.TableEntry(t, k, e)) {
                        ADD_FAILURE() << "table " << t << " component " << k << " entry " << e;
                        return;
                    }
                }
            }
        }
    }
};

// Table 0: section 18, 257 entries, one component, ports at 0x20084 and 0x20088.
constexpr uint32_t kTable = 0;
// In the control word the low bits are the entry index, bit 16 is auto-increment and the top byte
// selects the component.
constexpr uint32_t kControl = 0x20084;
constexpr uint32_t kData = 0x20088;

TEST_F(RegisterStore, DefaultImageStartsAsBankZeroWithTheTunablesApplied) {
    // The first default tunable sets bit 0 of 0x8 under mask 0xFF01.
    uint32_t value = 0;
    Defaults()->ReadRegValue(0x8, value);
    // The mask also covers bits 8 to 15, which must be clear.
    EXPECT_EQ(value & 0xFF01, 1u);
    CIspHWRegConfigFennel image("image", nullptr, 0, 0);
    EXPECT_EQ(image.Table(kTable).buffer, Defaults()->Table(kTable).buffer)
        << "a new image shares the default's tables";
    EXPECT_EQ(image.Table(kTable).version, Defaults()->Table(kTable).version);
}

TEST_F(RegisterStore, DataPortWritesWrapAndGiveAPrivateBufferWithANewStamp) {
    CIspHWRegConfigFennel a("a", nullptr, 0, 0);
    CIspHWRegConfigFennel b("b", nullptr, 0, 0);
    const uint32_t shared = a.Table(kTable).version;
    a.WriteRegValue(kControl, 0x10000);
    // Exactly one write per entry: the last one puts 500 + 256 = 756 in entry 256 and wraps the
    // index.
    for (uint32_t i = 0; i < 257; i++) {
        a.WriteRegValue(kData, 500 + i);
    }
    uint32_t control = 0;
    a.ReadRegValue(kControl, control);
    EXPECT_EQ(control, 0x10000u) << "the index wrapped back to 0";
    EXPECT_NE(a.Table(kTable).buffer, b.Table(kTable).buffer);
    EXPECT_NE(a.Table(kTable).version, shared);
    EXPECT_EQ(b.Table(kTable).version, shared);
    EXPECT_EQ(a.TableEntry(kTable, 0, 256), 756u);
    EXPECT_EQ(b.TableEntry(kTable, 0, 256), Defaults()->TableEntry(kTable, 0, 256));

    // Writes to a buffer that is already private take new stamps too, so that a bank that holds
    // the previous content is written again.
    const uint32_t before = a.Table(kTable).version;
    a.WriteRegValue(kData, 1);
    EXPECT_NE(a.Table(kTable).version, before);

    // Select 0xAB, auto-increment and index 7 must all come back from the shadow of the control
    // port.
    a.WriteRegValue(kControl, 0xAB000000 | 0x10000 | 7);
    a.ReadRegValue(kControl, control);
    EXPECT_EQ(control, 0xAB010007u) << "bits 17-23 read as 0";
}

TEST_F(RegisterStore, AccessTableOfOneComponentKeepsTheOthers) {
    CIspHWRegConfigFennel a("a", nullptr, 0, 0);
    const uint32_t t = 114;  // three components of 4913 entries
    std::vector<uint32_t> values(kIspTables[t].entries);
    // AccessTable counts components from 1, as 0 stands for all of them, while TableEntry counts
    // from 0. Component 2 here is TableEntry's component 1.
    for (uint32_t k = 1; k <= 3; k++) {
        std::fill(values.begin(), values.end(), 100 * k);
        a.AccessTable(t, values.data(), static_cast<uint32_t>(values.size()), 0, k, true);
    }
    CIspHWRegConfigFennel b("b", nullptr, 0, 0);
    b.CopyTableFrom(&a, t, true, false);
    std::fill(values.begin(), values.end(), 7);
    // The copy made `b` share `a`'s buffer, so this write must first duplicate it with its
    // contents. Only 10 entries of one component are replaced; entry 10 onwards must still read
    // 200.
    b.AccessTable(t, values.data(), 10, 0, 2, true);
    EXPECT_EQ(b.TableEntry(t, 0, 0), 100u) << "component 1 of the shared buffer was kept";
    EXPECT_EQ(b.TableEntry(t, 1, 0), 7u);
    EXPECT_EQ(b.TableEntry(t, 1, 10), 200u);
    EXPECT_EQ(b.TableEntry(t, 2, 4912), 300u);
    EXPECT_EQ(a.TableEntry(t, 1, 0), 200u) << "the other image is unchanged";
}

TEST_F(RegisterStore, AccessTableStopsAtTheEntriesOfAComponent) {
    CIspHWRegConfigFennel a("a", nullptr, 0, 0);
    // Table 72 states 0xFC4 bytes for 1089 entries; its buffer holds them all.
    const sIspTableInfo& t = kIspTables[72];
    ASSERT_EQ(t.entries, 1089u);
    // The stated 0xFC4 bytes would hold only 1009 words, so a limit taken from them would lose the
    // last 80 entries. The 50 surplus values check the other side: the write must end at the
    // component's last entry.
    std::vector<uint32_t> values(t.entries + 50, 9);
    a.AccessTable(72, values.data(), static_cast<uint32_t>(values.size()), 0, 0, true);
    EXPECT_EQ(a.TableEntry(72, 0, t.entries - 1), 9u);
}

TEST_F(RegisterStore, SectionCopyToABankWritesRegistersAndTablesAndSkipsMatchingStamps) {
    CIspHWRegConfigFennel image("image", nullptr, 0, 0);
    image.WriteRegValue(0x20250, 0x1234);
    image.WriteRegValue(0x4000, 0x55);  // critical path: not in any write range
    image.WriteRegValue(kControl, 0x10000);
    image.WriteRegValue(kData, 42);
    // Forced, so the section is written whatever stamps the bank holds; the bank then takes over
    // the image's stamps, on which the unforced copies below depend.
    ASSERT_EQ(Bank(1)->CopySectionFrom(&image, 18, true, true, true), 0);
    ExpectBankHolds(image, 18, 1);
    EXPECT_EQ(isp->bank(1).TableEntry(kTable, 0, 0), 42u);
    EXPECT_EQ(isp->bank(0).TableEntry(kTable, 0, 0), 0u) << "bank 0 untouched";
    EXPECT_EQ(Bank(1)->Table(kTable).version, image.Table(kTable).version);

    // Same stamp: the table is not written again; a changed table is. (Entry 0 travels with the
    // port registers of every section copy.)
    isp->bank(1).SetTableEntry(kTable, 0, 5, 99);
    ASSERT_EQ(Bank(1)->CopySectionFrom(&image, 18, true, true, false), 0);
    EXPECT_EQ(isp->bank(1).TableEntry(kTable, 0, 5), 99u);
    // Points the port at entry 5, so the write below gives the table a new stamp and replaces the
    // planted value.
    image.WriteRegValue(kControl, 0x10000 | 5);
    image.WriteRegValue(kData, 43);
    ASSERT_EQ(Bank(1)->CopySectionFrom(&image, 18, true, true, false), 0);
    EXPECT_EQ(isp->bank(1).TableEntry(kTable, 0, 5), 43u);

    Bank(0)->HWCriticalPathCopy(&image, 26);
    EXPECT_EQ(isp->bank(0).Get(0x4000), 0x55u);
}

TEST_F(RegisterStore, PoweredOffSectionsAreWrittenAgain) {
    CIspHWRegConfigFennel image("image", nullptr, 0, 0);
    const uint32_t t = kIspSections[25].tables[0];
    ASSERT_EQ(Bank(0)->CopySectionFrom(&image, 25, true, true, false), 0);
    const uint32_t stamp = Bank(0)->Table(t).version;
    // Powering off gives the bank's tables new stamps. They no longer match the image's, so even
    // an unforced copy writes the section again.
    Bank(0)->PowerOffSection(25);
    EXPECT_NE(Bank(0)->Table(t).version, stamp);
    ASSERT_EQ(Bank(0)->CopySectionFrom(&image, 25, true, true, false), 0);
    EXPECT_EQ(Bank(0)->Table(t).version, image.Table(t).version);
}

TEST_F(RegisterStore, ResultsAreReadBackFromTheBank) {
    CIspHWRegConfigFennel image("image", nullptr, 0, 0);
    // Statistics pipe 0 (section 20) holds result tables; the model fills them at a job's end.
    const sIspSectionInfo& info = kIspSections[20];
    // The table count is no valid index and so means that none was found; the ASSERT_LT below
    // stops the test before it is used.
    uint32_t resultTable = kIspTableCount;
    for (uint32_t i = 0; i < info.tableCount; i++) {
        if (kIspTables[info.tables[i]].result) {
            resultTable = info.tables[i];
        }
    }
    ASSERT_LT(resultTable, kIspTableCount);
    isp->bank(1).SetTableEntry(resultTable, 0, 3, 0xBEEF);
    const sIspResultRange& group = kIspResultGroups[info.resultGroups[0]].ranges[0];
    isp->bank(1).Set(group.start, 0xCAFE);
    // Called on the software image that receives the results; the bank to read is only an
    // argument.
    ASSERT_EQ(image.ReadResultFromHW(20, 1), 0);
    EXPECT_EQ(image.TableEntry(resultTable, 0, 3), 0xBEEFu);
    EXPECT_EQ(image.Words()[group.start / 4], 0xCAFEu);
}

TEST_F(RegisterStore, CopiesBetweenSoftwareImagesFollowTheStamps) {
    CIspHWRegConfigFennel a("a", nullptr, 0, 0);
    CIspHWRegConfigFennel b("b", nullptr, 0, 0);
    // A write through Words() takes no stamp, unlike WriteRegValue. Whoever writes this way must
    // force the copy or the change stays behind.
    a.Words()[0x20250 / 4] = 77;  // written straight into the image, as a block driver does
    b.CopySectionFrom(&a, 18, true, true, false);
    EXPECT_NE(b.Words()[0x20250 / 4], 77u) << "equal stamps: nothing copied";
    b.CopySectionFrom(&a, 18, true, true, true);
    EXPECT_EQ(b.Words()[0x20250 / 4], 77u) << "forced";
}

TEST_F(RegisterStore, AnEngineThatTakesNoCommandFailsTheCopyWithoutWaiting) {
    CIspHWRegConfigFennel image("image", nullptr, 0, 0);
    isp->pio(0).RefuseCommands(true);
    // Simulated time must stand still: a refused command has no completion to wait for, so the
    // copy has to fail at once and not after kTransferTicks.
    const uint64_t before = Now();
    EXPECT_EQ(Bank(0)->CopySectionFrom(&image, 18, true, true, true), -1);
    EXPECT_EQ(Now(), before);
    isp->pio(0).RefuseCommands(false);
    EXPECT_EQ(Bank(0)->CopySectionFrom(&image, 18, true, true, true), 0);
}

TEST_F(RegisterStore, AStalledEngineFailsTheCopy) {
    CIspHWRegConfigFennel image("image", nullptr, 0, 0);
    // Here the engine accepts the command but doesn't finish it, so the copy fails only once its
    // wait runs out.
    isp->pio(0).Stall(true);
    EXPECT_EQ(Bank(0)->CopySectionFrom(&image, 18, true, true, true), -1);
    EXPECT_TRUE(CIspHWRegConfigFennel::pPioDma->Stalled() || !isp->pio(0).idle())
        << "the command is still with the engine";
    isp->pio(0).Stall(false);
    Wait(1);
    // The abandoned command was already with the engine, so the test lets time pass and
    // initialises the engine again before it copies. After a refused command the copy works
    // without this.
    CIspHWRegConfigFennel::pPioDma->Init(true);
    EXPECT_EQ(Bank(0)->CopySectionFrom(&image, 18, true, true, true), 0);
}

}  // namespace

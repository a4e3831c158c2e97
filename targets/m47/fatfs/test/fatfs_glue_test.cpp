// The FAT library on the card through the disk glue: both volumes land on their partitions of
// the card, the disk is not ready until the card is up (and after a failed transfer), and the
// driver's queries answer from the card's information.

#include "../../tovu_hal/test/board_test_util.h"

#include "dolv/sim/sdmmc.h"
#include "fatfs_glue.h"
#include "tovu_hal_clock.h"
#include "tovu_hal_sdmmc.h"

#include "diskio.h"
#include "ff.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using dolv::sim::CardConfig;
using dolv::sim::CardFault;
using dolv::sim::CardKind;
using dolv::test::CoreResult;

namespace {

CoreResult on_card(std::function<void()> body) {
    dolv::test::FirmwareOptions o = board_test::board(false);
    auto before = o.before_boot;
    o.before_boot = [before] {
        before();
        CardConfig c;
        c.kind = CardKind::SdHigh;
        c.bytes = 512ull << 20; // partition 1: 256 MiB from sector 63, partition 2: the rest
        dolv::sim::attach_sdmmc(c);
    };
    return dolv::test::run_firmware(
        [body] {
            board_test::init_early();
            tovu_hal_clock_init();
            tovu_hal_sdmmc_init(false);
            body();
        },
        o);
}

TEST(FatfsGlue, BothVolumesLiveOnTheirPartitionsOfTheCard) {
    CoreResult r = on_card([] {
        static char paths[2][4];
        ASSERT_EQ(fatfs_init(paths[0], 0), 0);
        ASSERT_EQ(fatfs_init(paths[1], 1), 0);
        EXPECT_STREQ(paths[0], "0:/");
        EXPECT_STREQ(paths[1], "1:/");

        // Before the card is up the disk is not initialised: its initialisation leaves the card
        // to the storage service, so a mount finds no blocks to read
        static FATFS fs[2];
        EXPECT_EQ(disk_status(0) & STA_NOINIT, STA_NOINIT);
        EXPECT_EQ(f_mount(&fs[1], "1:/", 1), FR_DISK_ERR);
        DWORD count = 0;
        EXPECT_EQ(disk_ioctl(0, GET_SECTOR_COUNT, &count), RES_NOTRDY);

        ASSERT_TRUE(tovu_hal_sdmmc_init_card());
        EXPECT_EQ(disk_status(0), 0);
        ASSERT_EQ(disk_ioctl(0, GET_SECTOR_COUNT, &count), RES_OK);
        EXPECT_EQ(count, (512u << 20) / 512);
        WORD size = 0;
        ASSERT_EQ(disk_ioctl(0, GET_SECTOR_SIZE, &size), RES_OK);
        EXPECT_EQ(size, 512);
        DWORD block = 0;
        ASSERT_EQ(disk_ioctl(0, GET_BLOCK_SIZE, &block), RES_OK);
        EXPECT_EQ(block, 512u);
        EXPECT_EQ(disk_ioctl(0, CTRL_SYNC, nullptr), RES_OK);
        EXPECT_EQ(disk_ioctl(0, 99, &block), RES_PARERR);

        static uint8_t work[512];
        MKFS_PARM fat{FM_FAT32, 0, 0, 0, 0};
        ASSERT_EQ(f_mkfs("0:/", &fat, work, sizeof work), FR_OK);
        MKFS_PARM exfat{FM_EXFAT, 0, 0, 0, 0};
        ASSERT_EQ(f_mkfs("1:/", &exfat, work, sizeof work), FR_OK);
        ASSERT_EQ(f_mount(&fs[0], "0:/", 1), FR_OK);
        ASSERT_EQ(f_mount(&fs[1], "1:/", 1), FR_OK);
        EXPECT_EQ(fs[0].fs_type, FS_FAT32);
        EXPECT_EQ(fs[1].fs_type, FS_EXFAT);
        EXPECT_EQ(fs[0].volbase, 63u);
        EXPECT_EQ(fs[1].volbase, 63u + 0x80000u);

        // A file on each volume, read back; an odd buffer goes through the card's bounce buffer
        static uint8_t data[3000];
        for (unsigned i = 0; i < sizeof data; ++i) data[i] = uint8_t(i * 7 + 1);
        for (const char* name : {"0:/one.bin", "1:/two.bin"}) {
            FIL f;
            UINT n = 0;
            ASSERT_EQ(f_open(&f, name, FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
            ASSERT_EQ(f_write(&f, data + 1, sizeof data - 1, &n), FR_OK);
            EXPECT_EQ(n, sizeof data - 1);
            ASSERT_EQ(f_close(&f), FR_OK);
        }
        for (const char* name : {"0:/one.bin", "1:/two.bin"}) {
            static uint8_t back[3001];
            FIL f;
            UINT n = 0;
            ASSERT_EQ(f_open(&f, name, FA_READ), FR_OK);
            ASSERT_EQ(f_read(&f, back + 1, sizeof back - 1, &n), FR_OK);
            EXPECT_EQ(n, sizeof data - 1);
            EXPECT_EQ(0, std::memcmp(back + 1, data + 1, sizeof data - 1)) << name;
            f_close(&f);
        }
        FILINFO info;
        EXPECT_EQ(f_stat("0:/two.bin", &info), FR_NO_FILE); // the volumes are apart

        // A transient failure passes: the card is brought up again and the transfer repeated
        FIL f;
        static uint8_t big[2048];
        UINT n = 0;
        dolv::sim::sdmmc()->inject(CardFault::DataCrc);
        ASSERT_EQ(f_open(&f, "1:/two.bin", FA_READ), FR_OK);
        EXPECT_EQ(f_read(&f, big, sizeof big, &n), FR_OK);
        EXPECT_EQ(n, sizeof big);
        EXPECT_EQ(0, std::memcmp(big, data + 1, sizeof big));
        f_close(&f);
        EXPECT_EQ(disk_status(0), 0);

        // A failure that outlasts the tries leaves the disk not initialised until the card is
        // brought up again
        dolv::sim::sdmmc()->inject(CardFault::DataCrc, 3);
        ASSERT_EQ(f_open(&f, "1:/two.bin", FA_READ), FR_OK);
        EXPECT_EQ(f_read(&f, big, sizeof big, &n), FR_DISK_ERR);
        EXPECT_EQ(disk_status(0) & STA_NOINIT, STA_NOINIT);
        EXPECT_EQ(disk_ioctl(0, CTRL_SYNC, nullptr), RES_NOTRDY);
        f_close(&f);
        // A mounted volume on a disk that is no longer initialised is not ready
        EXPECT_EQ(f_stat("1:/two.bin", &info), FR_NOT_READY);
        ASSERT_TRUE(tovu_hal_sdmmc_init_card());
        EXPECT_EQ(disk_status(1), 0);
        EXPECT_EQ(f_stat("1:/two.bin", &info), FR_OK);
        EXPECT_EQ(info.fsize, sizeof data - 1);

        // A sync asks the card: one that went away since the last write fails it
        ASSERT_EQ(f_open(&f, "1:/two.bin", FA_WRITE), FR_OK);
        ASSERT_EQ(f_write(&f, data, 100, &n), FR_OK);
        dolv::sim::sdmmc()->remove_card();
        EXPECT_EQ(disk_ioctl(0, CTRL_SYNC, nullptr), RES_ERROR);
        EXPECT_EQ(disk_status(0) & STA_NOINIT, STA_NOINIT);
    });
    EXPECT_NE(r.output.find("Address out of range"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("failed, bringing the card up again (1 of 2)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("failed, bringing the card up again (2 of 2)"), std::string::npos) << r.output;
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

} // namespace

// Initial RAM disk: the load-file-2 media path first, then "initrd=" files
// joined into one buffer; the table for the kernel body; every failure.
#include <gtest/gtest.h>

#include <string.h>

#include "fake_files.h"
#include "fake_measurement.h"
#include "firmware_fixture.h"
#include "stub_initrd.h"
#include "stub_options.h"

namespace {

using fake_uefi::device_path_bytes;
using fake_uefi::fake_load_file2;
using fake_uefi::fake_text_to_path;
using fake_uefi::fake_volume;
using fake_uefi::service;
using fake_uefi::operator+;

// The highest hard limit a 32-bit address allows. Tests that pass it leave placement to the soft
// limit and to the memory the fake firmware reports.
constexpr uint32_t anywhere = 0xFFFFFFFF;
constexpr uint32_t soft_limit = 0x7FFFFFFF;

// Byte i is seed + 7 * i + i / 256, cut to eight bits. Without the last term the bytes would
// repeat every 256; with it each block is shifted by one from the block before. For seed 1, byte 0
// is 1, byte 1 is 8 and byte 256 is 2. Different seeds keep joined files apart, so a comparison
// catches a wrong order.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(seed + i * 7 + (i >> 8));
  return bytes;
}

// Takes the 32-bit address as a pointer in this process, so it must lie in memory the fake
// firmware has really mapped. The bytes are copied, so the result stays valid after the pages are
// freed.
std::vector<uint8_t> memory_at(uint32_t address, uint32_t size) {
  const uint8_t *p = reinterpret_cast<const uint8_t *>(uintptr_t(address));
  return std::vector<uint8_t>(p, p + size);
}

class Initrd : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    // These switches are globals that outlive a test. Some tests set them to 1, so each test has
    // to start from a known value.
    opt_noinitrd = 0;
    opt_nochunk = 0;
    // Null makes the stub locate the protocol again. A pointer kept from an earlier test would
    // lead to an object that no longer exists.
    devpath_from_text_proto = nullptr;
    boot_volume.install();
    // Names that carry no device of their own are looked up on the volume behind this handle, so
    // the image has to appear to come from boot_volume.
    fake_uefi::loaded_image()->DeviceHandle = boot_volume.handle;
  }

  // The stub keeps the located protocol; ours dies with the test.
  void TearDown() override { devpath_from_text_proto = nullptr; }

  void options(const std::u16string &text) { fake_uefi::set_load_options(text); }

  // Runs the whole load with the hard limit wide open. The table pointer is cleared first, so a
  // failed or empty load cannot pass by showing the table of an earlier call in the same test. A
  // null image stands for the handover road, which has no option text to search.
  efi_status load(efi_loaded_image *image = fake_uefi::loaded_image(), uint32_t soft = soft_limit) {
    table = nullptr;
    return load_initrd(image, soft, anywhere, &table);
  }

  // The disk the table describes, as it lies in memory.
  std::vector<uint8_t> disk() const {
    // An ASSERT macro returns without a value and cannot be used in a function that returns one.
    // The expectation records the failure, and the next line then avoids reading through null.
    EXPECT_NE(table, nullptr);
    if (!table) return {};
    // The kernel body finds the disk through the configuration table, so the pointer handed back
    // must be the very one installed under the GUID.
    EXPECT_EQ(fake_uefi::config_table(VARNU_EFI_INITRD_MEDIA_GUID), table);
    return memory_at(table->base, table->size);
  }

  // For loads that failed or found nothing: no pages, no pool memory, no installed table and no
  // open file may remain. A successful load keeps its disk and table, so this check does not fit
  // after one.
  void expect_nothing_left() {
    EXPECT_TRUE(fake_uefi::allocated_pages().empty());
    EXPECT_EQ(fake_uefi::pool_outstanding(), 0u);
    EXPECT_EQ(fake_uefi::config_table(VARNU_EFI_INITRD_MEDIA_GUID), nullptr);
    EXPECT_EQ(boot_volume.open_handles, 0);
  }

  // The volume the image was loaded from. It records opened names and read sizes in order, which
  // the tests compare.
  fake_volume boot_volume;
  initrd_table *table = nullptr;
};

// Both sources hold a disk, so a null table can come only from the switch. The checks on calls and
// opened names show that neither source was even asked.
TEST_F(Initrd, NoinitrdLoadsNothingEvenFromTheMediaPath) {
  fake_load_file2 media(pattern(100, 1));
  media.install();
  opt_noinitrd = 1;
  options(u"initrd=a");
  boot_volume.files[u"a"] = pattern(10, 2);
  EXPECT_EQ(load(), EFI_SUCCESS);
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(media.calls, 0u);
  EXPECT_TRUE(boot_volume.opened.empty());
}

// The soft limit is set to 1 MiB and the disk must still land above it: the media path obeys the
// hard limit alone. 10000 bytes need three 4 KiB pages, since two hold just 8192.
TEST_F(Initrd, MediaPathDiskLiesAnywhereBelowTheHardLimit) {
  stub_loglevel = 10;
  fake_load_file2 media(pattern(10000, 3));
  media.install();
  options(u"initrd=a");
  boot_volume.files[u"a"] = pattern(10, 2);
  EXPECT_EQ(load(fake_uefi::loaded_image(), 0x100000), EFI_SUCCESS);
  EXPECT_EQ(disk(), pattern(10000, 3));
  EXPECT_GT(table->base, 0x100000u);
  EXPECT_EQ(fake_uefi::allocated_pages().at(table->base), 3u);
  EXPECT_TRUE(boot_volume.opened.empty());
  EXPECT_EQ(fake_uefi::console_text(),
            "EFI stub: Loaded initrd from VARNU_EFI_INITRD_MEDIA_GUID device path\r\n");
}

// The null image rules out files, yet the media path needs none. The last call shows that the
// caller may also pass null for the table's place.
TEST_F(Initrd, MediaPathIsUsedOnTheHandoverRoadToo) {
  fake_load_file2 media(pattern(64, 4));
  media.install();
  EXPECT_EQ(load(nullptr), EFI_SUCCESS);
  EXPECT_EQ(disk(), pattern(64, 4));
  EXPECT_EQ(load_initrd(nullptr, soft_limit, anywhere, nullptr), EFI_SUCCESS);
}

// Whatever goes wrong in the media protocol comes back as EFI_LOAD_ERROR. The device error from
// the second load is replaced too, so both messages show 0x80000001, not 0x80000007.
TEST_F(Initrd, MediaPathFailuresAreLoadErrors) {
  fake_load_file2 media(pattern(5000, 5));
  media.install();
  media.size_status = EFI_SUCCESS;  // a size query must say "too small"
  // The size query is expected to fail with EFI_BUFFER_TOO_SMALL, because it is made without a
  // buffer. A plain success gives no size to rely on and ends the load.
  EXPECT_EQ(load(), EFI_LOAD_ERROR);
  media.size_status = EFI_BUFFER_TOO_SMALL;
  media.load_status = EFI_DEVICE_ERROR;
  EXPECT_EQ(load(), EFI_LOAD_ERROR);
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(fake_uefi::console_text(),
            "EFI stub: ERROR: Failed to load initrd: 0x80000001\r\n"
            "EFI stub: ERROR: Failed to load initrd: 0x80000001\r\n");
  expect_nothing_left();
}

// The measured length is the exact 3000 bytes, not the page the disk occupies. A wrong length
// would change the digest.
TEST_F(Initrd, DiskIsMeasuredAndAFailedMeasurementDoesNotStopIt) {
  stub_loglevel = 10;
  fake_load_file2 media(pattern(3000, 8));
  media.install();
  fake_uefi::measurement_fake &tpm = fake_uefi::install_tcg2();
  EXPECT_EQ(load(), EFI_SUCCESS);
  ASSERT_EQ(tpm.measured.size(), 1u);
  EXPECT_EQ(tpm.measured[0].data, table->base);
  EXPECT_EQ(tpm.measured[0].length, 3000u);
  EXPECT_NE(fake_uefi::console_text().find("EFI stub: Measured initrd data into PCR 9\r\n"),
            std::string::npos);

  tpm.hash_status = EFI_DEVICE_ERROR;
  EXPECT_EQ(load(), EFI_SUCCESS);
  EXPECT_EQ(disk(), pattern(3000, 8));
  std::string text = fake_uefi::console_text();
  // Equal first and last positions mean the word occurs once, so the failed measurement printed no
  // claim of success.
  EXPECT_EQ(text.find("Measured"), text.rfind("Measured"));  // only the first time
}

TEST_F(Initrd, NoPagesForTheMediaDiskFallsBackToFiles) {
  // A media disk larger than the free memory, answered as the firmware
  // answers it.
  fake_uefi::set_memory_map({{EfiConventionalMemory, 0x100000, 0x10}});
  // The map offers 16 pages, 64 KiB, while this disk needs 128 KiB. The small file still fits, so
  // the load can succeed through the option.
  fake_load_file2 media(pattern(0x20000, 5));
  media.install();
  options(u"initrd=a");
  boot_volume.files[u"a"] = pattern(10, 2);
  EXPECT_EQ(load(), EFI_SUCCESS);
  EXPECT_EQ(disk(), pattern(10, 2));

  // The same fallback, now with the status injected into one allocation. The file's own allocation
  // comes later and succeeds.
  fake_uefi::inject_fault(service::allocate_pages, EFI_NOT_FOUND);
  EXPECT_EQ(load(), EFI_SUCCESS);
  EXPECT_EQ(disk(), pattern(10, 2));

  // Only a lack of memory leads to the files. A device error from the allocator ends the load with
  // its own status, although a usable file is named.
  fake_uefi::inject_fault(service::allocate_pages, EFI_DEVICE_ERROR);
  EXPECT_EQ(load(), EFI_DEVICE_ERROR);
  EXPECT_EQ(fake_uefi::console_text(), "EFI stub: ERROR: Failed to load initrd: 0x80000007\r\n");
}

// Three ways to end up without a disk: no image, options without the word, and a named file of
// zero bytes. All count as success with a null table. The empty file is opened, so the final check
// also shows that its handle was closed.
TEST_F(Initrd, NothingAskedForGivesNoDiskAndNoMessage) {
  EXPECT_EQ(load(nullptr), EFI_SUCCESS);  // handover road: no "initrd=" words
  options(u"root=/dev/sda1 quiet");
  EXPECT_EQ(load(), EFI_SUCCESS);
  options(u"initrd=empty");
  boot_volume.files[u"empty"] = {};
  EXPECT_EQ(load(), EFI_SUCCESS);
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(fake_uefi::console_text(), "");
  expect_nothing_left();
}

// The first load stays within the pages the first file already needed; the second crosses the
// boundary and has to move. Names are also rewritten: "/dir/b.img" loses its leading slash and the
// inner one becomes a backslash.
TEST_F(Initrd, FilesAreJoinedAndTheBufferGrowsOnlyWithItsPageCount) {
  stub_loglevel = 10;
  options(u"initrd=a.img initrd=/dir/b.img");
  boot_volume.files[u"a.img"] = pattern(5000, 1);
  boot_volume.files[u"dir\\b.img"] = pattern(3000, 2);
  boot_volume.files[u"c.img"] = pattern(200, 3);
  EXPECT_EQ(load(), EFI_SUCCESS);
  std::vector<uint8_t> joined = pattern(5000, 1);
  std::vector<uint8_t> second = pattern(3000, 2);
  joined.insert(joined.end(), second.begin(), second.end());
  EXPECT_EQ(disk(), joined);
  // 5000 bytes already take two pages, 8192 bytes, so the 3000 bytes of the second file go into
  // the rest of the same buffer.
  EXPECT_EQ(fake_uefi::calls(service::allocate_pages), 1u);  // 8000 bytes fit two pages
  EXPECT_EQ(boot_volume.opened, (std::vector<std::u16string>{u"a.img", u"dir\\b.img"}));
  EXPECT_EQ(fake_uefi::console_text(), "EFI stub: Loaded initrd from command line option\r\n");
  EXPECT_EQ(boot_volume.open_handles, 0);

  // Starting over clears the call counts and allocations of the first half. It also drops what was
  // installed, so the system table, the volume and the image's device handle must be set up again
  // before the next load.
  fake_uefi::reset();
  stub_systab = fake_uefi::system_table();
  fake_volume volume;
  volume.files = boot_volume.files;
  volume.install();
  fake_uefi::loaded_image()->DeviceHandle = volume.handle;
  options(u"initrd=a.img initrd=/dir/b.img initrd=c.img");
  EXPECT_EQ(load(), EFI_SUCCESS);
  std::vector<uint8_t> third = pattern(200, 3);
  joined.insert(joined.end(), third.begin(), third.end());
  EXPECT_EQ(disk(), joined);
  // 8200 bytes exceed two pages. The first file makes one allocation, the second none, and the
  // third a new buffer of three pages into which the earlier bytes are copied.
  EXPECT_EQ(fake_uefi::calls(service::allocate_pages), 2u);
  // The old pages were freed: only the new buffer of three pages is left.
  EXPECT_EQ(fake_uefi::allocated_pages(), (std::map<uint64_t, uint64_t>{{table->base, 3}}));
}

// An option text and the names it must lead to, in the order they are opened.
struct name_case {
  std::u16string options;
  std::vector<std::u16string> opened;
};

class InitrdNames : public Initrd, public ::testing::WithParamInterface<name_case> {};

TEST_P(InitrdNames, NamesFollowEveryOccurrenceOfTheOption) {
  options(GetParam().options);
  // Each expected name gets a file of one byte. A missing file would stop the load at the first
  // name and hide the later ones.
  for (const std::u16string &name : GetParam().opened) boot_volume.files[name] = {1};
  load();
  EXPECT_EQ(boot_volume.opened, GetParam().opened);
}

const std::u16string long_name(300, u'n');

// The option is found even inside a longer word, as in "xinitrd=a". A space, a newline or a NUL
// ends a name, a tab does not, and an empty name opens nothing. Leading separators of either kind
// are dropped. The text with a NUL needs its length, 8 + 1 + 8 = 17 units, or the string would
// stop at the NUL. The 300-unit name is cut to 255; the 45 units left hold no further option.
INSTANTIATE_TEST_SUITE_P(Options, InitrdNames,
                         ::testing::Values(name_case{u"xinitrd=a", {u"a"}}, name_case{u"quiet initrd=", {}},
                                           name_case{u"initrd=a\tb", {u"a\tb"}},
                                           name_case{u"initrd=a\nb initrd=c", {u"a", u"c"}},
                                           name_case{std::u16string(u"initrd=a\0initrd=b", 17), {u"a", u"b"}},
                                           name_case{u"initrd=\\/\\x/y", {u"x\\y"}},
                                           name_case{u"initrd=a  initrd=b", {u"a", u"b"}},
                                           // Cut at 255 units; the next search starts right after the cut.
                                           name_case{u"initrd=" + std::u16string(255, u'n') + u"initrd=c",
                                                     {std::u16string(255, u'n'), u"c"}},
                                           name_case{u"initrd=" + long_name, {std::u16string(255, u'n')}}));

TEST_F(Initrd, OptionsEndAtTheirSizeWithoutATerminator) {
  options(u"initrd=abcdef");
  // The size counts bytes, not units: 20 bytes are ten units, and the single byte left over cannot
  // form another. The name must therefore end at "abc" although "def" follows in memory.
  fake_uefi::loaded_image()->LoadOptionsSize = 2 * 10 + 1;  // "initrd=abc" and an odd byte
  boot_volume.files[u"abc"] = {1};
  load();
  EXPECT_EQ(boot_volume.opened, std::vector<std::u16string>{u"abc"});
}

// Firmware that hands over a whole boot-option record: its optional data
// holds the options.
TEST_F(Initrd, OptionsComeFromTheOptionalDataOfABootOptionRecord) {
  // Built from 16-bit units, so on this little-endian machine each unit is stored low byte first.
  // The path length of 4 covers just the end node, 7F FF 04 00, and the option text starts right
  // after it.
  std::u16string record;
  record += u"\x0001";                  // Attributes (low half): active
  // Appended as a single character, because appending a literal stops at its first NUL and would
  // add nothing. The description below passes its length for the same reason.
  record += u'\0';                      // Attributes (high half)
  record += u"\x0004";                  // FilePathListLength
  record += std::u16string(u"d\0", 2);  // Description
  record += u"\xFF7F\x0004";            // the end node
  record += u"initrd=a";
  options(record);
  boot_volume.files[u"a"] = pattern(20, 4);
  EXPECT_EQ(load(), EFI_SUCCESS);
  EXPECT_EQ(disk(), pattern(20, 4));
}

// A device path of odd length leaves the optional data at an odd address:
// its units are still read, bytewise.
TEST_F(Initrd, OptionsAtAnOddAddressAreRead) {
  // The path list is 9 bytes: a node of 5 and the end node of 4. With 4 bytes of attributes, 2 of
  // length and 4 of description, the optional data starts at offset 19.
  std::vector<uint8_t> record = {1,   0, 0, 0,                           // Attributes: active
                                 9,   0,                                 // FilePathListLength
                                 'd', 0, 0, 0,                           // Description
                                 4,   4, 5, 0, 0xAA, 0x7F, 0xFF, 4, 0};  // a node, the end node
  // Each character becomes a 16-bit unit, low byte first. The vector must be complete before its
  // address is taken, since growing it can move the bytes.
  for (char c : std::string("initrd=a")) record.insert(record.end(), {uint8_t(c), 0});
  fake_uefi::loaded_image()->LoadOptions = record.data();
  fake_uefi::loaded_image()->LoadOptionsSize = uint32_t(record.size());
  boot_volume.files[u"a"] = pattern(20, 4);
  EXPECT_EQ(load(), EFI_SUCCESS);
  EXPECT_EQ(disk(), pattern(20, 4));
}

// One way for the second file to fail. The name becomes the suffix of the test's name, so it must
// be unique and a valid identifier part. The message is the specific line printed before the
// general one with the status.
struct file_fault {
  const char *name;
  void (*inject)(fake_volume &volume);
  efi_status status;
  const char *message;
};

class InitrdFileFault : public Initrd, public ::testing::WithParamInterface<file_fault> {};

// The second file fails: the first file's buffer is freed, every handle closed.
TEST_P(InitrdFileFault, FailsTheLoadAndFreesWhatWasGathered) {
  // The first file takes two pages, and together the files need 15000 bytes, four pages. The
  // second file therefore cannot use the first buffer.
  options(u"initrd=first initrd=second");
  boot_volume.files[u"first"] = pattern(6000, 1);
  boot_volume.files[u"second"] = pattern(9000, 2);
  GetParam().inject(boot_volume);
  EXPECT_EQ(load(), GetParam().status);
  // The specific message comes first, then the general one with the status in hexadecimal.
  EXPECT_EQ(
      fake_uefi::console_text(), std::string(GetParam().message) +
                                     "EFI stub: ERROR: Failed to load initrd: 0x" +
                                     [](efi_status s) {
                                       char text[16];
                                       snprintf(text, sizeof(text), "%x", s);
                                       return std::string(text);
                                     }(GetParam().status) +
                                     "\r\n");
  expect_nothing_left();
}

// Both size cases would look small if cut to 32 bits. 0x100000010 would become 0x10, and
// 0xFFFFF000 plus the first file's 6000 bytes (0x1770) would become 0x770. Either would give a
// buffer far too small for the file, so both must be refused as a lack of memory.
INSTANTIATE_TEST_SUITE_P(
    Faults, InitrdFileFault,
    ::testing::Values(
        file_fault{"open", [](fake_volume &v) { v.files.erase(u"second"); }, EFI_NOT_FOUND,
                   "EFI stub: ERROR: Failed to open file: second\r\n"},
        file_fault{"allocate",
                   [](fake_volume &) {
                     // The first allocation has to succeed, otherwise there would be no earlier
                     // buffer whose release could be checked.
                     fake_uefi::inject_fault(service::allocate_pages, EFI_OUT_OF_RESOURCES, 1, 2);
                   },
                   EFI_OUT_OF_RESOURCES, "EFI stub: ERROR: Failed to allocate memory for files\r\n"},
        // Sizes are 32-bit: a FileSize above 4 GiB, or a sum that wraps.
        file_fault{"huge", [](fake_volume &v) { v.size_override[u"second"] = 0x100000010ull; },
                   EFI_OUT_OF_RESOURCES, "EFI stub: ERROR: Failed to allocate memory for files\r\n"},
        file_fault{"wrap", [](fake_volume &v) { v.size_override[u"second"] = 0xFFFFF000u; },
                   EFI_OUT_OF_RESOURCES, "EFI stub: ERROR: Failed to allocate memory for files\r\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// Unlike the media path, files pass the firmware's own status on. The read status is restored
// before the second load, so that load can fail only at the file information.
TEST_F(Initrd, UnreadableFileFailsTheLoad) {
  options(u"initrd=a");
  boot_volume.files[u"a"] = pattern(6000, 1);
  boot_volume.read_status = EFI_DEVICE_ERROR;
  EXPECT_EQ(load(), EFI_DEVICE_ERROR);
  boot_volume.read_status = EFI_SUCCESS;
  boot_volume.get_info_status = EFI_VOLUME_CORRUPTED;
  EXPECT_EQ(load(), EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(fake_uefi::console_text(),
            "EFI stub: ERROR: Failed to read file\r\n"
            "EFI stub: ERROR: Failed to load initrd: 0x80000007\r\n"
            "EFI stub: ERROR: Failed to get file info\r\n"
            "EFI stub: ERROR: Failed to load initrd: 0x8000000a\r\n");
  expect_nothing_left();
}

// A read that returns no byte before the file's size would loop for ever.
TEST_F(Initrd, FileEndingBeforeItsSizeFailsTheLoad) {
  options(u"initrd=a");
  boot_volume.files[u"a"] = pattern(6000, 1);
  boot_volume.reads_return_nothing = true;
  EXPECT_EQ(load(), EFI_END_OF_FILE);
  // A single request shows that the loop gave up after the first empty read.
  EXPECT_EQ(boot_volume.read_requests.size(), 1u);
  EXPECT_NE(fake_uefi::console_text().find("ERROR: Failed to read file\r\n"), std::string::npos);
  expect_nothing_left();
}

TEST_F(Initrd, FilesAreReadInMegabyteChunksUnlessNochunk) {
  options(u"initrd=big");
  boot_volume.files[u"big"] = pattern(0x280000, 9);
  EXPECT_EQ(load(), EFI_SUCCESS);
  EXPECT_EQ(disk(), pattern(0x280000, 9));
  // 0x280000 bytes are 2.5 MiB: two full chunks and a rest of 0x80000. The rest is asked for by
  // its exact size, not as another full chunk.
  EXPECT_EQ(boot_volume.read_requests, (std::vector<efi_uintn>{0x100000, 0x100000, 0x80000}));
  // The record grows across loads, so it is emptied before the second load is judged.
  boot_volume.read_requests.clear();
  opt_nochunk = 1;
  EXPECT_EQ(load(), EFI_SUCCESS);
  EXPECT_EQ(boot_volume.read_requests, std::vector<efi_uintn>{0x280000});
}

TEST_F(Initrd, FilesGoBelowTheSoftLimitWhileMemoryThereSuffices) {
  // The low range is 2 MiB at 0x100000 and ends at 0x300000, below the soft limit of 0x400000. The
  // high one is 16 MiB at 0x10000000. A 1 MiB file fits low; a 3 MiB file does not, and it must go
  // high instead of failing.
  fake_uefi::set_memory_map(
      {{EfiConventionalMemory, 0x100000, 0x200}, {EfiConventionalMemory, 0x10000000, 0x1000}});
  options(u"initrd=a");
  boot_volume.files[u"a"] = pattern(0x100000, 1);
  EXPECT_EQ(load(fake_uefi::loaded_image(), 0x400000), EFI_SUCCESS);
  EXPECT_LT(table->base, 0x400000u);
  boot_volume.files[u"a"] = pattern(0x300000, 1);
  EXPECT_EQ(load(fake_uefi::loaded_image(), 0x400000), EFI_SUCCESS);
  EXPECT_GE(table->base, 0x10000000u);
  EXPECT_EQ(disk(), pattern(0x300000, 1));
}

// A device without a file system (an ext2 partition, say): a disk asked
// for fails the boot instead of going missing; none asked for is no error.
TEST_F(Initrd, ImageDeviceWithoutFileSystemFailsOnlyANamedDisk) {
  // The new handle carries no file system protocol. The first load succeeds because the file
  // system is needed only once a name has been found.
  fake_uefi::loaded_image()->DeviceHandle = fake_uefi::new_handle();
  options(u"root=/dev/sda2");
  EXPECT_EQ(load(), EFI_SUCCESS);
  EXPECT_EQ(fake_uefi::console_text(), "");
  options(u"root=/dev/sda2 initrd=a");
  EXPECT_EQ(load(), EFI_UNSUPPORTED);
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(fake_uefi::console_text(),
            "EFI stub: ERROR: Failed to handle fs_proto\r\n"
            "EFI stub: ERROR: Failed to load initrd: 0x80000003\r\n");
  expect_nothing_left();
}

// The disk is already in memory when the table is made, so both failures must release its pages.
// When the installation fails, the table's own pool memory has to go as well. The statuses reach
// the caller unchanged.
TEST_F(Initrd, TableFailuresFreeTheDisk) {
  fake_load_file2 media(pattern(5000, 5));
  media.install();
  fake_uefi::inject_fault(service::allocate_pool, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(load(), EFI_OUT_OF_RESOURCES);
  fake_uefi::inject_fault(service::install_configuration_table, EFI_DEVICE_ERROR);
  EXPECT_EQ(load(), EFI_DEVICE_ERROR);
  EXPECT_EQ(fake_uefi::console_text(),
            "EFI stub: ERROR: Failed to load initrd: 0x80000009\r\n"
            "EFI stub: ERROR: Failed to load initrd: 0x80000007\r\n");
  expect_nothing_left();
}

// The address and the size are both results, so null for either is refused. The 14 is the size of
// the seven-unit option word in bytes.
TEST_F(Initrd, MissingPlacesAreInvalid) {
  uint32_t value;
  EXPECT_EQ(load_files_from_option(fake_uefi::loaded_image(), u"initrd=", 14, soft_limit, anywhere, nullptr,
                                   &value),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(load_files_from_option(fake_uefi::loaded_image(), u"initrd=", 14, soft_limit, anywhere, &value,
                                   nullptr),
            EFI_INVALID_PARAMETER);
}

// Names that the firmware turns into a device path with a file part.
class InitrdDevicePath : public Initrd {
 protected:
  // The base set-up goes first, since it prepares the firmware into which the protocol and the
  // second volume are installed. The text "disk2:x" turns into the second volume's device node
  // followed by a file node, so the stub can find the volume by the first part and the file by the
  // rest.
  void SetUp() override {
    Initrd::SetUp();
    text.install();
    other.files[u"dir\\x.img"] = pattern(700, 6);
    other.install(nullptr, &other_path);
    text.paths[u"disk2:x"] = disk2 + fake_uefi::file_path_node(u"\\dir\\x.img") + fake_uefi::end_node();
    options(u"initrd=disk2:x");
  }

  device_path_bytes disk2 = fake_uefi::device_node(1, 4, {0xD2, 0, 0, 0});
  // Built from disk2, so it must stay declared after it: members are initialised in the order of
  // their declaration.
  device_path_bytes other_path = disk2 + fake_uefi::end_node();
  fake_text_to_path text;
  fake_volume other;
};

TEST_F(InitrdDevicePath, FileComesFromTheNamedVolume) {
  EXPECT_EQ(load(), EFI_SUCCESS);
  EXPECT_EQ(disk(), pattern(700, 6));
  // The name comes from the file node as it stands, with its leading backslash. Names from the
  // option text lose theirs.
  EXPECT_EQ(other.opened, std::vector<std::u16string>{u"\\dir\\x.img"});
  EXPECT_EQ(other.open_handles, 0);
  EXPECT_EQ(fake_uefi::pool_outstanding(), 1u);  // the table alone
}

// The text protocol is asked first and receives the name with its leading slash already dropped.
// No path is set up for this name, and the file is then read from boot_volume.
TEST_F(InitrdDevicePath, NameWithoutDeviceIsLookedUpOnTheImagesVolume) {
  options(u"initrd=/local.img");
  boot_volume.files[u"local.img"] = pattern(30, 7);
  EXPECT_EQ(load(), EFI_SUCCESS);
  EXPECT_EQ(disk(), pattern(30, 7));
  EXPECT_EQ(text.converted, std::vector<std::u16string>{u"local.img"});
}

// Without the text protocol a name stays as typed; one that could not be
// located is asked for again by the next file.
TEST_F(InitrdDevicePath, WithoutTheTextProtocolNamesStayAsTyped) {
  // The protocol is missing for the first file and present for the second. The same text thus
  // means a file called "disk2:x" on boot_volume first, and then the file on the named volume. The
  // single converted name shows that the first file did without the protocol.
  fake_uefi::inject_fault(service::locate_protocol, EFI_NOT_FOUND);
  options(u"initrd=disk2:x initrd=disk2:x");
  boot_volume.files[u"disk2:x"] = pattern(30, 7);
  EXPECT_EQ(load(), EFI_SUCCESS);
  EXPECT_EQ(boot_volume.opened, std::vector<std::u16string>{u"disk2:x"});
  EXPECT_EQ(text.converted, std::vector<std::u16string>{u"disk2:x"});
  std::vector<uint8_t> joined = pattern(30, 7), second = pattern(700, 6);
  joined.insert(joined.end(), second.begin(), second.end());
  EXPECT_EQ(disk(), joined);
}

// A volume alone is not enough: the path must end in a file node. Another kind is reported by type
// and subtype and fails the load, without a try on the image's volume. No pool memory is left, so
// the converted path was freed too.
TEST_F(InitrdDevicePath, PathEndingInAnotherNodeIsALoadError) {
  text.paths[u"disk2:x"] =
      disk2 + fake_uefi::vendor_media_node(VARNU_EFI_INITRD_MEDIA_GUID) + fake_uefi::end_node();
  EXPECT_EQ(load(), EFI_LOAD_ERROR);
  EXPECT_EQ(fake_uefi::console_text(),
            "EFI stub: WARNING: Unexpected device path node type: (4, 3)\r\n"
            "EFI stub: ERROR: Failed to load initrd: 0x80000001\r\n");
  EXPECT_EQ(fake_uefi::pool_outstanding(), 0u);
}

// By the time the volume fails to open, the typed name has been replaced by the one from the path.
// The fallback therefore looks for "dir\x.img" on boot_volume, not for "disk2:x". The message
// about the volume stays on the console although the load succeeds.
TEST_F(InitrdDevicePath, UnopenableNamedVolumeFallsBackWithTheConvertedName) {
  other.open_volume_status = EFI_NOT_FOUND;
  boot_volume.files[u"dir\\x.img"] = pattern(40, 8);
  EXPECT_EQ(load(), EFI_SUCCESS);
  EXPECT_EQ(disk(), pattern(40, 8));
  EXPECT_EQ(fake_uefi::console_text(), "EFI stub: ERROR: Failed to open volume\r\n");

  // Only "not found" leads to the image's volume; another error ends the load.
  other.open_volume_status = EFI_DEVICE_ERROR;
  EXPECT_EQ(load(), EFI_DEVICE_ERROR);
}

// A file path that fills the whole name field keeps a terminating NUL.
TEST_F(InitrdDevicePath, FullLengthFilePathIsCutToTheNameField) {
  // 512 bytes are 256 units of 'p' with no NUL among them; the zero bytes are the high halves. The
  // last unit has to give way to the terminator, which leaves the 255 units expected below.
  std::vector<uint8_t> units(512);
  for (size_t i = 0; i < units.size(); i += 2) units[i] = 'p';
  text.paths[u"disk2:x"] = disk2 + fake_uefi::device_node(4, 4, units) + fake_uefi::end_node();
  other.files[std::u16string(255, u'p')] = pattern(10, 1);
  EXPECT_EQ(load(), EFI_SUCCESS);
  EXPECT_EQ(other.opened, std::vector<std::u16string>{std::u16string(255, u'p')});
}

}  // namespace

// Finding the filesystem: boot-sector test, MBR and GPT candidates, 4Kn disks, the
// medium's size, extensions, and the driver's filter, callbacks and progress.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <system_error>

#include "engine/fsscan/fsscan.hpp"
#include "engine/fsscan/fsscan_internal.hpp"
#include "tests/engine/fsscan/test_image.hpp"
#include "tests/support/test_support.hpp"

namespace sorvel {
namespace {

using namespace sorvel::test;

// ---- extensions ----

struct ExtCase {
  // Ends up as the test's name suffix through the generator at the end of the instantiation.
  // GoogleTest takes only ASCII letters, digits and underscores there and wants each name once per
  // instantiation, so the non-ASCII rows keep their text in file_name and ext.
  const char* name;
  const char* file_name;
  // The expected extension without its dot. An empty string stands both for a name with no dot and
  // for one that ends in a dot.
  const char* ext;
  // GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
  // failure would show the struct as raw bytes. The other case structs below do the same.
  friend void PrintTo(const ExtCase& c, std::ostream* os) { *os << c.name; }
};

class ExtOf : public ::testing::TestWithParam<ExtCase> {};

// Compares whole strings, so a row checks where the name is split as well as how it is
// lower-cased: "archive.tar.gz" must give "gz", not "tar.gz".
TEST_P(ExtOf, TakesTheTextAfterTheLastDotLowerCased) { EXPECT_EQ(_ext_of(GetParam().file_name), GetParam().ext); }

INSTANTIATE_TEST_SUITE_P(
    Names, ExtOf,
    ::testing::Values(ExtCase{"upper_ascii", "photo.JPG", "jpg"}, ExtCase{"last_dot_wins", "archive.tar.gz", "gz"},
                      ExtCase{"no_dot", "README", ""}, ExtCase{"trailing_dot", "name.", ""},
                      ExtCase{"leading_dot_counts", ".profile", "profile"}, ExtCase{"only_dots", "...", ""},
                      // Full Unicode mapping: final sigma by context, not one code point at a time.
                      ExtCase{"greek_final_sigma", "notes.ΚΕΙΜΕΝΟΣ", "κειμενος"},
                      ExtCase{"latin_umlauts", "x.ÄÖÜ", "äöü"},
                      // U+0130 lower-cases to i followed by U+0307 in the root locale.
                      ExtCase{"dotted_capital_i", "x.İMG", "i\xCC\x87mg"}, ExtCase{"cyrillic", "отчёт.ДОК", "док"},
                      ExtCase{"astral_kept", "x.J😀G", "j😀g"}),
    [](const auto& i) { return std::string(i.param.name); });

// ---- boot-sector test ----

struct BootCase {
  const char* name;
  // Writes into an image of 512 zero bytes that the test has just made, so a row sets only the
  // bytes its case depends on.
  std::function<void(Image&)> make;
  // The expected answer; nullopt means the sector must not be taken for a filesystem.
  std::optional<FsKind> fs;
  friend void PrintTo(const BootCase& c, std::ostream* os) { *os << c.name; }
};

// Gives a sector the bare shape of a FAT boot sector with no label: a jump opcode at byte 0, bytes
// per sector at 11, sectors per cluster at 13 and the signature at the end. The defaults describe
// 512 * 8 = 4096-byte clusters. Rows call it first and then overwrite single bytes to break one
// condition at a time.
void shape5(Image& img, std::uint16_t bps = 512, std::uint8_t spc = 8) {
  img.put8(0, 0xEB);
  img.put16(11, bps);
  img.put8(13, spc);
  img.boot_signature(0);
}

// An NTFS boot sector whose geometry holds (4 KiB clusters, 1 KiB records) at `at`.
void ntfs_boot(Image& img, std::uint64_t at = 0) {
  // Built in an image of its own because shape5 writes at fixed offsets from byte 0, then copied
  // to `at`. The numbers have to agree with each other: 65536 sectors of 512 bytes are 32 MiB, or
  // 8192 clusters of 4 KiB, so the file table at cluster 4 and its mirror at cluster 2000 both lie
  // inside the volume. Byte 64 holds 0xF6, which is -10 as a signed byte and means records of 2^10
  // = 1024 bytes.
  Image b(512);
  shape5(b);
  b.put_str(3, "NTFS    ");
  b.put64(40, 65536);
  b.put64(48, 4);
  b.put64(56, 2000);
  b.put8(64, 0xF6);
  b.put8(68, 1);
  img.put_bytes(at, b.bytes());
}

class DetectFsBytes : public ::testing::TestWithParam<BootCase> {};

// Passes the bytes straight to the classifier, with no device or partition table involved, so a
// failing row points at the boot-sector test itself.
TEST_P(DetectFsBytes, ClassifiesOneBootSector) {
  Image img(512);
  GetParam().make(img);
  EXPECT_EQ(detect_fs_bytes(img.bytes()), GetParam().fs);
}

// The rows fall into three groups: exFAT sectors with geometry at and beyond the limits, FAT
// recognised by label alone, and FAT recognised by shape alone. In the shape group each rejected
// row differs from an accepted sector in one field or in the OEM name, so it shows which condition
// turned it down.
INSTANTIATE_TEST_SUITE_P(
    Sectors, DetectFsBytes,
    ::testing::Values(BootCase{"zeros", [](Image&) {}, std::nullopt},
                      BootCase{"exfat_label", [](Image& i) { exfat_boot(i, 0); }, FsKind::exfat},
                      BootCase{"exfat_4096_byte_sectors_32mib_clusters",
                               [](Image& i) {
                                 // The largest geometry that is accepted: sectors of 2^12 = 4096
                                 // bytes and clusters of 2^(12+13) = 2^25 bytes, which is 32 MiB.
                                 exfat_boot(i, 0, ExfatGeometry{12, 13, 128, 1024, 4});
                               },
                               FsKind::exfat},
                      // Geometry exFAT does not allow is damage, not a volume to allocate gigabytes for.
                      BootCase{"exfat_sector_shift_8",
                               [](Image& i) {
                                 // 2^8 = 256-byte sectors, one step below the 512-byte minimum.
                                 exfat_boot(i, 0, ExfatGeometry{8, 3, 128, 1024, 4});
                               },
                               std::nullopt},
                      BootCase{"exfat_sector_shift_13",
                               [](Image& i) {
                                 // 2^13 = 8192-byte sectors, one step above the maximum. The
                                 // cluster shift is 0, so clusters are a modest 8 KiB and only the
                                 // sector size can be the reason to refuse.
                                 exfat_boot(i, 0, ExfatGeometry{13, 0, 128, 1024, 4});
                               },
                               std::nullopt},
                      BootCase{"exfat_cluster_64mib",
                               [](Image& i) {
                                 // Sector shift 12 is allowed by itself, but 12 + 14 = 26 makes
                                 // clusters of 64 MiB, twice the limit. The sum of the two shifts
                                 // has to be tested, not each one alone.
                                 exfat_boot(i, 0, ExfatGeometry{12, 14, 128, 1024, 4});
                               },
                               std::nullopt},
                      BootCase{"exfat_shift_255",
                               [](Image& i) {
                                 // The shifts add up to 264, more than the width of a 64-bit
                                 // integer. Shifting by that much is undefined in C++, so the
                                 // value has to be refused before it is used.
                                 exfat_boot(i, 0, ExfatGeometry{9, 255, 128, 1024, 4});
                               },
                               std::nullopt},
                      BootCase{"fat32_label_alone", [](Image& i) { i.put_str(82, "FAT32"); }, FsKind::fat},
                      BootCase{"fat16_label_alone", [](Image& i) { i.put_str(54, "FAT16"); }, FsKind::fat},
                      BootCase{"fat12_label_alone", [](Image& i) { i.put_str(54, "FAT12"); }, FsKind::fat},
                      BootCase{"fat_three_letters", [](Image& i) { i.put_str(54, "FAT"); }, FsKind::fat},
                      BootCase{"label_wins_over_bad_shape",
                               [](Image& i) {
                                 // Neither 777 bytes per sector nor 3 sectors per cluster is a
                                 // power of two, so the shape test alone would refuse this sector;
                                 // the label at byte 54 is enough to make it FAT.
                                 shape5(i, 777, 3);
                                 i.put_str(54, "FAT16   ");
                               },
                               FsKind::fat},
                      BootCase{"shape_jump_eb", [](Image& i) { shape5(i); }, FsKind::fat},
                      BootCase{"shape_jump_e9",
                               [](Image& i) {
                                 // Covers the upper end of both fields, 4096-byte sectors and 128
                                 // sectors per cluster, together with the other accepted jump
                                 // opcode.
                                 shape5(i, 4096, 128);
                                 i.put8(0, 0xE9);
                               },
                               FsKind::fat},
                      BootCase{"shape_other_jump",
                               [](Image& i) {
                                 // The sector is first made valid and then loses only its jump
                                 // byte; with the order reversed shape5 would put 0xEB back.
                                 shape5(i);
                                 i.put8(0, 0x90);
                               },
                               std::nullopt},
                      BootCase{"shape_without_signature",
                               [](Image& i) {
                                 // Byte 511 is the second half of the signature. Clearing it shows
                                 // that the shape counts only with both signature bytes present.
                                 shape5(i);
                                 i.put8(511, 0);
                               },
                               std::nullopt},
                      BootCase{"shape_bps_513", [](Image& i) { shape5(i, 513, 8); }, std::nullopt},
                      BootCase{"shape_bps_8192", [](Image& i) { shape5(i, 8192, 8); }, std::nullopt},
                      BootCase{"shape_spc_0", [](Image& i) { shape5(i, 512, 0); }, std::nullopt},
                      BootCase{"shape_spc_3", [](Image& i) { shape5(i, 512, 3); }, std::nullopt},
                      // NTFS and BitLocker sectors have the FAT shape but are not FAT.
                      BootCase{"ntfs",
                               [](Image& i) {
                                 // The OEM name at byte 3 rules out FAT, but the fields that
                                 // ntfs_boot fills stay zero here, so the sector does not pass as
                                 // NTFS either. The next row adds them and is recognised.
                                 shape5(i);
                                 i.put_str(3, "NTFS    ");
                               },
                               std::nullopt},
                      BootCase{"ntfs_volume", [](Image& i) { ntfs_boot(i); }, FsKind::ntfs},
                      BootCase{"bitlocker",
                               [](Image& i) {
                                 shape5(i);
                                 i.put_str(3, "-FVE-FS-");
                               },
                               std::nullopt},
                      BootCase{"other_oem_name_keeps_shape",
                               [](Image& i) {
                                 // Guards against refusing too much: an OEM name other than the
                                 // two above must leave the shape test's answer alone.
                                 shape5(i);
                                 i.put_str(3, "mkfs.fat");
                               },
                               FsKind::fat}),
    [](const auto& i) { return std::string(i.param.name); });

// The same bytes would be an exFAT sector at full length, so the missing last byte is the only
// reason for nullopt. The default ByteView covers empty input.
TEST(DetectFsBytesShort, FewerThan512BytesIsNoFilesystem) {
  Image img(512);
  exfat_boot(img, 0);
  const Bytes short_sector(img.bytes().begin(), img.bytes().begin() + 511);
  EXPECT_EQ(detect_fs_bytes(short_sector), std::nullopt);
  EXPECT_EQ(detect_fs_bytes(ByteView()), std::nullopt);
}

// ---- finding the filesystem ----

// An exFAT volume at `base` whose root holds one file named `file`; its offset shows the
// base the scan used.
void exfat_volume(Image& img, std::uint64_t base, const std::string& file = "A.TXT") {
  // The root directory fits in one cluster, so its FAT entry is set to the end-of-chain mark and
  // the walk stops after it. The file's data at cluster 5 is left as it is, since the tests look
  // at its offset and not at its contents.
  const ExfatLayout v = exfat_boot(img, base);
  exfat_fat_set(img, v, v.g.root_cluster, 0xFFFFFFFF);
  put_entries(img, v.cl_off(v.g.root_cluster), exfat_set({.name = file, .first_cluster = 5, .size = 10}));
}

// Recomputes where exfat_volume puts its file, from the default geometry and the same cluster 5.
// If either changes in exfat_volume, it has to change here too.
std::uint64_t exfat_file_offset(std::uint64_t base) {
  const ExfatLayout v{base, ExfatGeometry{}};
  return v.cl_off(5);
}

// A FAT32 volume at `base` whose root holds one file.
void fat32_volume(Image& img, std::uint64_t base, const std::string& file11 = "B       TXT") {
  // The FAT size is changed before fat_boot runs, because the layout it returns, and with it
  // cl_off, is derived from this geometry.
  FatGeometry g = fat32_geometry();
  g.fatsz32 = 16;
  const FatLayout v = fat_boot(img, base, g);
  // Cluster 2 holds the root directory and is closed with the FAT32 end-of-chain value, which uses
  // 28 of the 32 bits.
  fat_set(img, v, 32, 2, 0x0FFFFFFF);
  // file11 is the on-disk short name: eight characters and three more, padded with spaces and
  // without a dot. "B       TXT" is listed as "B.TXT".
  put_entries(img, v.cl_off(2), {short_entry(file11, 0x20, 3, 10)});
}

struct LocateCase {
  const char* name;
  std::function<void(Image&)> make;
  std::optional<FsKind> fs;
  // The byte offset expected for the volume. Rows that expect no filesystem carry 0 here, since
  // that is what find_fs_base returns beside nullopt.
  std::uint64_t base;
  friend void PrintTo(const LocateCase& c, std::ostream* os) { *os << c.name; }
};

class FindFsBase : public ::testing::TestWithParam<LocateCase> {};

// Checks the located base directly, and for exFAT a second time through a full scan, where a wrong
// base would show up as a wrong file offset.
TEST_P(FindFsBase, PicksTheFirstCandidateWithARecognisedBootSector) {
  Image img;
  GetParam().make(img);
  // Makes sure there is at least one whole sector to read, whatever the row wrote.
  img.grow(512);
  RawDevice dev = memory_device(img);
  const auto [fs, base] = find_fs_base(dev);
  EXPECT_EQ(fs, GetParam().fs);
  EXPECT_EQ(base, GetParam().base);
  // Rows that end at an exFAT volume use the default file name for the right one and names such as
  // HIDDEN.TXT for decoys, so a scan that begins at the wrong volume fails on the name as well.
  if (fs == FsKind::exfat) {
    // The walk's offsets include the base; its volume's files come first.
    const auto [scan_fs, files, cancelled, volumes] = quick_scan(dev);
    // At least one and not exactly one: a row may hold a further volume, as the hybrid MBR does,
    // and its files follow in the same list.
    ASSERT_GE(files.size(), 1u);
    EXPECT_EQ(files[0].name, "A.TXT");
    EXPECT_EQ(files[0].offset, exfat_file_offset(base));
  }
}

// Also the byte offset of LBA 2048 with 512-byte sectors, which is why rows pair a table entry of
// 2048 with a volume at kMiB.
constexpr std::uint64_t kMiB = 1048576;

INSTANTIATE_TEST_SUITE_P(
    Media, FindFsBase,
    ::testing::Values(LocateCase{"volume_at_byte_0", [](Image& i) { exfat_volume(i, 0); }, FsKind::exfat, 0},
                      LocateCase{"mbr_fat32_at_2048",
                                 [](Image& i) {
                                   // The entry's start is an LBA and the expected base is in
                                   // bytes: 2048 * 512 = 1048576.
                                   mbr_entry(i, 0, 0x0C, 2048);
                                   fat32_volume(i, 2048 * 512);
                                 },
                                 FsKind::fat, kMiB},
                      LocateCase{"mbr_type_0_is_no_candidate",
                                 [](Image& i) {
                                   // A valid volume does lie where the entry points, so only the
                                   // type byte 0, which marks an unused entry, keeps it from being
                                   // found.
                                   mbr_entry(i, 0, 0x00, 2048);
                                   fat32_volume(i, kMiB);
                                 },
                                 std::nullopt, 0},
                      LocateCase{"mbr_start_0_is_no_candidate",
                                 [](Image& i) {
                                   // A start of 0 would lead back to the table's own sector. The
                                   // volume at 1 MiB has no entry pointing at it and must stay
                                   // unfound, as the scan does not search the medium for boot
                                   // sectors.
                                   mbr_entry(i, 0, 0x0C, 0);
                                   exfat_volume(i, kMiB);
                                 },
                                 std::nullopt, 0},
                      LocateCase{"mbr_fourth_entry",
                                 [](Image& i) {
                                   // Uses the last of the four slots and leaves the first three
                                   // zero, so the search must not stop at the first unused entry.
                                   mbr_entry(i, 3, 0x07, 4096);
                                   exfat_volume(i, 4096 * 512);
                                 },
                                 FsKind::exfat, 4096 * 512},
                      LocateCase{"mbr_first_recognised_entry_wins",
                                 [](Image& i) {
                                   mbr_entry(i, 0, 0x83, 100);  // a Linux partition: zeros here
                                   mbr_entry(i, 1, 0x0B, 2048);
                                   mbr_entry(i, 2, 0x07, 4096);
                                   fat32_volume(i, 2048 * 512);
                                   exfat_volume(i, 4096 * 512);
                                 },
                                 FsKind::fat, kMiB},
                      LocateCase{"extended_partition_start_is_a_candidate",
                                 [](Image& i) {
                                   // Type 0x05 normally leads to a chain of further records; here
                                   // the start holds a boot sector, and that takes precedence.
                                   mbr_entry(i, 0, 0x05, 2048);
                                   exfat_volume(i, kMiB);
                                 },
                                 FsKind::exfat, kMiB},
                      LocateCase{"no_signature_no_table_read",
                                 [](Image& i) {
                                   mbr_entry(i, 0, 0x0C, 2048);
                                   fat32_volume(i, kMiB);
                                   // Has to come after the calls that set up the sector. It clears
                                   // one signature byte, and the table entry, though complete, is
                                   // then ignored.
                                   i.put8(510, 0);
                                 },
                                 std::nullopt, 0},
                      LocateCase{"candidate_past_the_end_is_skipped",
                                 [](Image& i) {
                                   // 0xFFFFFFF0 * 512 is just under 2 TiB, far past the end of
                                   // this small image. The failed candidate must not end the
                                   // search, because the second entry is good.
                                   mbr_entry(i, 0, 0x0C, 0xFFFFFFF0);
                                   mbr_entry(i, 1, 0x0C, 2048);
                                   fat32_volume(i, kMiB);
                                 },
                                 FsKind::fat, kMiB},
                      // A Windows disk: the NTFS system partition is the first listable one (the
                      // FAT32 one behind it is read as well, as every volume is).
                      LocateCase{"ntfs_partition_before_fat32",
                                 [](Image& i) {
                                   mbr_entry(i, 0, 0x07, 64);
                                   mbr_entry(i, 1, 0x0C, 2048);
                                   // The shape and the name are enough for an NTFS partition to be
                                   // named here, although detect_fs_bytes refuses the same bytes
                                   // for want of geometry.
                                   Image ntfs(512);
                                   shape5(ntfs);
                                   ntfs.put_str(3, "NTFS    ");
                                   i.put_bytes(64 * 512, ntfs.bytes());
                                   fat32_volume(i, kMiB);
                                 },
                                 FsKind::ntfs, 64 * 512},
                      // Without one, the NTFS partition is what there is.
                      LocateCase{"ntfs_partition_alone",
                                 [](Image& i) {
                                   // Both partitions are valid, so this row also settles the tie:
                                   // the one that starts first is returned.
                                   mbr_entry(i, 0, 0x07, 2048);
                                   mbr_entry(i, 1, 0x07, 4096);
                                   ntfs_boot(i, kMiB);
                                   ntfs_boot(i, 2 * kMiB);
                                 },
                                 FsKind::ntfs, kMiB},
                      LocateCase{"protective_mbr_gpt_exfat",
                                 [](Image& i) {
                                   // Type 0xEE in the MBR is what sends the scan to the GPT; the
                                   // partition itself is known only from the GPT entry at LBA
                                   // 2048.
                                   mbr_entry(i, 0, 0xEE, 1);
                                   gpt(i, {{true, 2048}});
                                   exfat_volume(i, kMiB);
                                 },
                                 FsKind::exfat, kMiB},
                      // A hybrid MBR beside the GPT: every partition is a volume, in the order of their starts.
                      LocateCase{"hybrid_mbr_volumes_in_offset_order",
                                 [](Image& i) {
                                   // LBA 4096 stands only in the MBR and LBA 2048 only in the GPT.
                                   // The exFAT volume wins because it starts at 1 MiB, before the
                                   // FAT32 one at 2 MiB, and not because of the table it came
                                   // from.
                                   mbr_entry(i, 0, 0xEE, 1);
                                   mbr_entry(i, 1, 0x0C, 4096);
                                   gpt(i, {{true, 2048}});
                                   exfat_volume(i, kMiB);
                                   fat32_volume(i, 4096 * 512);
                                 },
                                 FsKind::exfat, kMiB},
                      LocateCase{"gpt_zero_guid_skipped",
                                 [](Image& i) {
                                   // `false` leaves the entry's type GUID zero, which marks it
                                   // unused. A real volume lies at its start, so taking the entry
                                   // by mistake gives base 1 MiB instead of 2 MiB.
                                   mbr_entry(i, 0, 0xEE, 1);
                                   gpt(i, {{false, 2048}, {true, 4096}});
                                   exfat_volume(i, 2048 * 512, "HIDDEN.TXT");
                                   exfat_volume(i, 4096 * 512);
                                 },
                                 FsKind::exfat, 4096 * 512},
                      LocateCase{"gpt_zero_start_skipped",
                                 [](Image& i) {
                                   mbr_entry(i, 0, 0xEE, 1);
                                   gpt(i, {{true, 0}, {true, 4096}});
                                   exfat_volume(i, 0 + 4096 * 512);
                                 },
                                 FsKind::exfat, 4096 * 512},
                      LocateCase{"gpt_entry_size_0_means_128",
                                 [](Image& i) {
                                   // The volume belongs to the second entry, since the first
                                   // points at empty space at LBA 100. It can be found only if the
                                   // step between entries is right, here 128 bytes for a stored
                                   // size of 0.
                                   mbr_entry(i, 0, 0xEE, 1);
                                   gpt(i, {{true, 100}, {true, 2048}}, 512, 2, 0, 0);
                                   exfat_volume(i, kMiB);
                                 },
                                 FsKind::exfat, kMiB},
                      LocateCase{"gpt_entry_size_512",
                                 [](Image& i) {
                                   // The second entry lies 512 bytes into the table. A reader
                                   // stepping by a fixed 128 bytes would look for it in the
                                   // padding of the first.
                                   mbr_entry(i, 0, 0xEE, 1);
                                   gpt(i, {{true, 100}, {true, 2048}}, 512, 2, 0, 512);
                                   exfat_volume(i, kMiB);
                                 },
                                 FsKind::exfat, kMiB},
                      LocateCase{"gpt_table_elsewhere",
                                 [](Image& i) {
                                   // The table starts at byte 1000 * 512 = 512000, so its place
                                   // must be read from the header and not assumed to be LBA 2. It
                                   // still ends before the volume at 1 MiB.
                                   mbr_entry(i, 0, 0xEE, 1);
                                   gpt(i, {{true, 2048}}, 512, 1000);
                                   exfat_volume(i, kMiB);
                                 },
                                 FsKind::exfat, kMiB},
                      // A table past a megabyte is damage: the GPT gives nothing, the MBR still counts.
                      LocateCase{"gpt_table_over_1mib_unreadable",
                                 [](Image& i) {
                                   // 128 entries of 16384 bytes make a table of 2 MiB. The only
                                   // MBR entry is the protective one, so nothing is left to try
                                   // and no filesystem is reported.
                                   mbr_entry(i, 0, 0xEE, 1);
                                   gpt(i, {{true, 4096}}, 512, 2, 128, 16384);
                                   exfat_volume(i, 4096 * 512);
                                 },
                                 std::nullopt, 0},
                      LocateCase{"gpt_table_over_1mib_mbr_stands",
                                 [](Image& i) {
                                   mbr_entry(i, 0, 0xEE, 1);
                                   mbr_entry(i, 1, 0x0C, 2048);
                                   gpt(i, {{true, 4096}}, 512, 2, 128, 16384);
                                   fat32_volume(i, kMiB);
                                 },
                                 FsKind::fat, kMiB},
                      LocateCase{"gpt_table_of_exactly_1mib_read",
                                 [](Image& i) {
                                   // 128 * 8192 is 1048576 bytes, exactly the limit, so the
                                   // comparison has to let equality through. The volume lies at 4
                                   // MiB to stay clear of the table.
                                   mbr_entry(i, 0, 0xEE, 1);
                                   gpt(i, {{true, 8192}}, 512, 2, 128, 8192);
                                   exfat_volume(i, 8192 * 512);
                                 },
                                 FsKind::exfat, 8192 * 512},
                      LocateCase{"gpt_table_lba_beyond_offsets",
                                 [](Image& i) {
                                   // The table's LBA is 2^62, and times 512 that is 2^71, which
                                   // wraps to 0 in 64 bits. An unchecked product would read the
                                   // table from the start of the disk; the expected result is that
                                   // the GPT gives nothing and the MBR entry is used.
                                   mbr_entry(i, 0, 0xEE, 1);
                                   mbr_entry(i, 1, 0x0C, 2048);
                                   gpt(i, {}, 512, 0x4000000000000000ull, 4, 128);
                                   fat32_volume(i, kMiB);
                                 },
                                 FsKind::fat, kMiB},
                      LocateCase{"gpt_start_beyond_offsets_skipped",
                                 [](Image& i) {
                                   // The same overflow in a partition's start. Only that entry is
                                   // dropped, and the one after it still counts.
                                   mbr_entry(i, 0, 0xEE, 1);
                                   gpt(i, {{true, 0x4000000000000000ull}, {true, 2048}});
                                   exfat_volume(i, kMiB);
                                 },
                                 FsKind::exfat, kMiB},
                      LocateCase{"gpt_without_protective_entry_not_read",
                                 [](Image& i) {
                                   // The GPT is complete and points at a real volume, but the MBR
                                   // has no 0xEE entry, so the header is not consulted. LBA 1
                                   // itself holds that header and no filesystem.
                                   mbr_entry(i, 0, 0x83, 1);
                                   gpt(i, {{true, 2048}});
                                   exfat_volume(i, kMiB);
                                 },
                                 std::nullopt, 0},
                      // 4Kn: header at byte 4096, and every LBA of the disk counts 4096 bytes.
                      LocateCase{"gpt_4096_byte_lbas",
                                 [](Image& i) {
                                   // 256 * 4096 is 1 MiB. Counted in 512-byte sectors the same
                                   // entry would point at 128 KiB, where there is nothing.
                                   mbr_entry(i, 0, 0xEE, 1);
                                   gpt(i, {{true, 256}}, 4096, 2);
                                   exfat_volume(i, 256 * 4096);
                                 },
                                 FsKind::exfat, kMiB},
                      LocateCase{"gpt_4096_mbr_candidate_counts_4096",
                                 [](Image& i) {
                                   // The GPT is empty and serves only to show the sector size,
                                   // which then applies to the MBR too: LBA 512 means 2 MiB. The
                                   // volume at 512 * 512 = 256 KiB is a decoy for a reader that
                                   // still counts in 512-byte sectors.
                                   mbr_entry(i, 0, 0xEE, 1);
                                   mbr_entry(i, 1, 0x0C, 512);
                                   gpt(i, {}, 4096, 2);
                                   fat32_volume(i, 512 * 4096);
                                   exfat_volume(i, 512 * 512, "WRONG.TXT");
                                 },
                                 FsKind::fat, 512 * 4096},
                      LocateCase{"gpt_at_512_wins_over_4096",
                                 [](Image& i) {
                                   // Puts a header at both places. The first one says LBA 256 of
                                   // 512 bytes, byte 131072, where the volume is; the second
                                   // describes a partition that does not exist.
                                   mbr_entry(i, 0, 0xEE, 1);
                                   gpt(i, {{true, 256}}, 512, 2);
                                   Image other;
                                   gpt(other, {{true, 2048}}, 4096, 3);
                                   // Copies from byte 4096 on, so the protective MBR, the header
                                   // at 512 and its table at 1024 stay as they were written.
                                   i.put_bytes(4096, std::span(other.bytes()).subspan(4096));
                                   exfat_volume(i, 256 * 512);
                                 },
                                 FsKind::exfat, 256 * 512}),
    [](const auto& i) { return std::string(i.param.name); });

// The entries at index 127 and 128 sit on either side of the limit. The table is 200 * 128 = 25600
// bytes, well below the one-megabyte limit, so it is the entry count that cuts it off.
TEST(GptPartitionStarts, OnlyTheFirst128EntriesAreExamined) {
  Image img;
  mbr_entry(img, 0, 0xEE, 1);
  std::vector<GptEntry> entries(200, GptEntry{false, 0});
  entries[127] = {true, 5000};
  entries[128] = {true, 6000};
  entries[199] = {true, 7000};
  gpt(img, entries, 512, 2, 200, 128);
  RawDevice dev = memory_device(img);
  EXPECT_EQ(_gpt_partition_starts(dev), std::vector<std::uint64_t>{5000});
}

// The starts are deliberately out of order: this function returns them as the table has them, and
// sorting by offset is seen only in the volumes built from them. The entry with a zero GUID and
// the one that starts at 0 drop out.
TEST(GptPartitionStarts, TableOrderKeptAndNothingWithoutHeader) {
  Image img;
  mbr_entry(img, 0, 0xEE, 1);
  gpt(img, {{true, 9000}, {true, 34}, {false, 77}, {true, 0}, {true, 2048}});
  RawDevice dev = memory_device(img);
  EXPECT_EQ(_gpt_partition_starts(dev), (std::vector<std::uint64_t>{9000, 34, 2048}));
  EXPECT_EQ(_gpt_lba_size(dev), 512u);

  Image plain;
  mbr_entry(plain, 0, 0x0C, 2048);
  // Long enough that both places a header can be, byte 512 and byte 4096, exist and hold zeros.
  // The empty answer then comes from what is read there and not from a failed read.
  plain.grow(8192);
  RawDevice dev2 = memory_device(plain);
  EXPECT_TRUE(_gpt_partition_starts(dev2).empty());
  EXPECT_EQ(_gpt_lba_size(dev2), std::nullopt);
}

TEST(GptPartitionStarts, TableCutByItsEntrySizeStopsAtTheLastWholeEntry) {
  // 3 entries of 48 bytes: the third ends at 144, inside the 144-byte table.
  Image img;
  // 48 bytes are enough for an entry to be usable: the two GUIDs take bytes 0 to 31 and the
  // starting LBA bytes 32 to 39. The entries begin at 0, 48 and 96.
  mbr_entry(img, 0, 0xEE, 1);
  gpt(img, {{true, 10}, {true, 20}, {true, 30}}, 512, 2, 3, 48);
  RawDevice dev = memory_device(img);
  EXPECT_EQ(_gpt_partition_starts(dev), (std::vector<std::uint64_t>{10, 20, 30}));
}

// The protective entry is no volume: the GPT header it covers is not tested as one.
TEST(FindFsBase, ProtectiveEntryIsNoVolume) {
  Image img;
  mbr_entry(img, 0, 0xEE, 1);
  gpt(img, {{true, 2048}});
  exfat_volume(img, kMiB);
  RawDevice dev = memory_device(img);
  const auto volumes = find_volumes(dev);
  ASSERT_EQ(volumes.size(), 1u);
  EXPECT_EQ(volumes[0].offset, kMiB);
  // Partition numbers count from 1 in the table the entry came from, so the first GPT entry is 1
  // even though the MBR's first slot is taken by the protective entry.
  EXPECT_EQ(volumes[0].partition, 1u);
}

// ---- every volume ----

// An extended boot record at `lba`: its logical partition starts `start` LBAs after it;
// the next record lies `next` LBAs into the extended partition (0: none).
void ebr(Image& img, std::uint64_t lba, std::uint32_t start, std::uint32_t sectors, std::uint32_t next,
         std::uint8_t type = 0x0C) {
  // A record has the layout of an MBR: entries of 16 bytes from byte 446, with the type at +4, the
  // start at +8 and the length at +12.
  const std::uint64_t at = lba * 512;
  img.put8(at + 446 + 4, type);
  img.put32(at + 446 + 8, start);
  img.put32(at + 446 + 12, sectors);
  // The link occupies the second entry, at 446 + 16 = 462. Its start counts from the beginning of
  // the whole extended partition, while the first entry's start counts from this record, so the
  // two must not be added to the same base.
  if (next != 0) {
    img.put8(at + 462 + 4, 0x05);
    img.put32(at + 462 + 8, next);
    img.put32(at + 462 + 12, 100);
  }
  img.boot_signature(at);
}

// An ext4 superblock 1024 bytes into the volume at `base`, labelled `label`.
void ext4_volume(Image& img, std::uint64_t base, std::string_view label) {
  // The magic number at byte 56 is shared with ext2 and ext3; the feature flags below tell ext4
  // apart. Nothing is written to the volume's first 1024 bytes, so its boot sector stays empty.
  img.put16(base + 1024 + 56, 0xEF53);
  img.put32(base + 1024 + 96, 0x0040 | 0x0200);  // extents, flexible block groups
  img.put_str(base + 1024 + 120, label);
}

// Only the shape and the name, with the geometry left zero. The tests below expect such a volume
// to be named NTFS and to count as supported, but the quick scan gets no files from it. Use
// ntfs_boot where the geometry has to hold.
void ntfs_volume(Image& img, std::uint64_t base) {
  Image ntfs(512);
  shape5(ntfs);
  ntfs.put_str(3, "NTFS    ");
  img.put_bytes(base, ntfs.bytes());
}

// The fields of a FoundVolume that depend on the partition tables and the volume's header,
// gathered so that whole lists can be compared at once. The file count is left out because
// find_volumes is tested here without a listing.
struct Seen {
  std::uint32_t partition;
  std::uint64_t offset;
  std::uint64_t size;
  // nullopt is a volume the tables name but whose content is not recognised; it is still expected
  // in the list.
  std::optional<FsKind> fs;
  std::string label;
  bool supported;
  friend bool operator==(const Seen&, const Seen&) = default;
  // GoogleTest uses this operator to print the elements when two lists differ.
  friend std::ostream& operator<<(std::ostream& os, const Seen& v) {
    return os << "{#" << v.partition << " @" << v.offset << " +" << v.size << " " << (v.fs ? fs_name(*v.fs) : "null")
              << " '" << v.label << "'" << (v.supported ? " listed" : "") << "}";
  }
};

struct VolumesCase {
  const char* name;
  std::function<void(Image&)> make;
  std::vector<Seen> volumes;
  friend void PrintTo(const VolumesCase& c, std::ostream* os) { *os << c.name; }
};

class FindVolumes : public ::testing::TestWithParam<VolumesCase> {};

// Compares the complete list, so an extra volume, a missing one or a different order fails as much
// as a wrong field.
TEST_P(FindVolumes, NamesEveryVolumeByWhatItHolds) {
  Image img;
  GetParam().make(img);
  // Fixes the size of the medium, which the NTFS and ext4 images at byte 0 are expected to report
  // as their own. The exFAT image at byte 0 expects (1024 + 2^21) * 512 bytes, about 1 GiB, so its
  // size cannot come from the medium.
  img.grow(64 * kMiB);
  RawDevice dev = memory_device(img);
  std::vector<Seen> got;
  for (const FoundVolume& v : find_volumes(dev))
    got.push_back({v.partition, v.offset, v.size, v.fs, v.label, v.supported});
  EXPECT_EQ(got, GetParam().volumes);
}

constexpr std::uint64_t kPart = 1000 * 512;  // the size mbr_entry gives a partition

INSTANTIATE_TEST_SUITE_P(
    Media, FindVolumes,
    ::testing::Values(
        VolumesCase{"exfat_at_byte_0",
                    [](Image& i) { exfat_volume(i, 0); },
                    {{0, 0, (1024 + (std::uint64_t{1} << 21)) * 512, FsKind::exfat, "", true}}},
        VolumesCase{"fat32_and_exfat_on_mbr",
                    [](Image& i) {
                      // Each volume's number is its slot plus one, and its size comes from the
                      // table entry: 1000 sectors, not the size in the volume's own boot sector.
                      // LBA 8192 is byte 4 MiB.
                      mbr_entry(i, 0, 0x0C, 2048);
                      mbr_entry(i, 1, 0x07, 8192);
                      fat32_volume(i, 2048 * 512);
                      exfat_volume(i, 8192 * 512);
                    },
                    {{1, kMiB, kPart, FsKind::fat, "", true}, {2, 4 * kMiB, kPart, FsKind::exfat, "", true}}},
        VolumesCase{"empty_partition_then_exfat",
                    [](Image& i) {
                      // The first partition holds zeros. It is reported with its number, offset
                      // and size but without a filesystem, and it does not shift the numbering of
                      // the next one.
                      mbr_entry(i, 0, 0x83, 2048);
                      mbr_entry(i, 1, 0x07, 8192);
                      exfat_volume(i, 8192 * 512);
                    },
                    {{1, kMiB, kPart, std::nullopt, "", false}, {2, 4 * kMiB, kPart, FsKind::exfat, "", true}}},
        VolumesCase{"entries_in_offset_order",
                    [](Image& i) {
                      // The list is sorted by offset while the numbers stay with the slots, so
                      // partition 2 at 1 MiB comes before partition 1 at 4 MiB.
                      mbr_entry(i, 0, 0x07, 8192);
                      mbr_entry(i, 1, 0x0C, 2048);
                      exfat_volume(i, 8192 * 512);
                      fat32_volume(i, 2048 * 512);
                    },
                    {{2, kMiB, kPart, FsKind::fat, "", true}, {1, 4 * kMiB, kPart, FsKind::exfat, "", true}}},
        // Two logical partitions behind a primary FAT32: numbered 5 and 6 in chain order.
        VolumesCase{"logical_partitions_behind_an_extended_entry",
                    [](Image& i) {
                      // The extended entry spans 40000 sectors from LBA 8192 and yields no volume
                      // itself. Logical numbers begin at 5 because 1 to 4 belong to the four MBR
                      // slots, used or not.
                      mbr_entry(i, 0, 0x0C, 2048);
                      mbr_entry(i, 1, 0x0F, 8192, 40000);
                      fat32_volume(i, 2048 * 512);
                      // The first logical partition starts at LBA 8192 + 2048 = 10240, byte 5 MiB.
                      // The link leads to the next record at 8192 + 12288 = 20480.
                      ebr(i, 8192, 2048, 1000, 12288);
                      fat32_volume(i, (8192 + 2048) * 512, "L5      TXT");
                      // The second logical partition is counted from its own record: 20480 + 2048
                      // = 22528, byte 11 MiB. A next of 0 writes no link and so ends the chain.
                      ebr(i, 8192 + 12288, 2048, 1000, 0, 0x07);
                      exfat_volume(i, (8192 + 12288 + 2048) * 512);
                    },
                    {{1, kMiB, kPart, FsKind::fat, "", true},
                     {5, 5 * kMiB, kPart, FsKind::fat, "", true},
                     {6, 11 * kMiB, kPart, FsKind::exfat, "", true}}},
        // A chain whose second record points back at the first ends there.
        VolumesCase{"looping_chain_of_extended_records",
                    [](Image& i) {
                      mbr_entry(i, 0, 0x05, 8192, 40000);
                      // The first record is sound and leads to LBA 20480; the record there names
                      // 12288 again, which is 20480 once more. Both partitions must come out once,
                      // and the walk has to notice the repeat or it would go on without end.
                      ebr(i, 8192, 2048, 1000, 12288);
                      ebr(i, 8192 + 12288, 2048, 1000, 12288);  // a second record that links to itself
                      fat32_volume(i, (8192 + 2048) * 512);
                      exfat_volume(i, (8192 + 12288 + 2048) * 512);
                    },
                    {{5, 5 * kMiB, kPart, FsKind::fat, "", true}, {6, 11 * kMiB, kPart, FsKind::exfat, "", true}}},
        // A record past the extended partition's end is not followed.
        VolumesCase{"extended_record_outside_its_partition",
                    [](Image& i) {
                      // The extended partition covers LBAs 8192 to 18191, since it is 10000
                      // sectors long. The link leads to 20480, outside it, so the volume at 11 MiB
                      // stays unlisted although its record and boot sector are valid.
                      mbr_entry(i, 0, 0x05, 8192, 10000);
                      ebr(i, 8192, 2048, 1000, 12288);
                      ebr(i, 8192 + 12288, 2048, 1000, 0);
                      fat32_volume(i, (8192 + 2048) * 512);
                      exfat_volume(i, (8192 + 12288 + 2048) * 512);
                    },
                    {{5, 5 * kMiB, kPart, FsKind::fat, "", true}}},
        // An empty EFI system partition in front of the data partition, as Windows lays out a GPT disk.
        VolumesCase{"gpt_efi_then_exfat",
                    [](Image& i) {
                      // A GPT entry stores its last LBA inclusively, which is why the sizes
                      // expected here are 1001 sectors where an MBR entry gives 1000.
                      mbr_entry(i, 0, 0xEE, 1);
                      gpt(i, {{true, 2048}, {true, 8192}});
                      fat32_volume(i, 2048 * 512);
                      exfat_volume(i, 8192 * 512);
                    },
                    {{1, kMiB, 1001 * 512, FsKind::fat, "", true}, {2, 4 * kMiB, 1001 * 512, FsKind::exfat, "", true}}},
        VolumesCase{"ntfs_and_ext4_partitions_are_named",
                    [](Image& i) {
                      // Types are set as a real disk would have them, but the expected names
                      // follow the content of each volume. The ext4 volume gets its label read and
                      // is still marked as not supported for listing.
                      mbr_entry(i, 0, 0x07, 2048);
                      mbr_entry(i, 1, 0x83, 8192);
                      mbr_entry(i, 2, 0x0C, 16384);
                      ntfs_volume(i, 2048 * 512);
                      ext4_volume(i, 8192 * 512, "home");
                      fat32_volume(i, 16384 * 512);
                    },
                    {{1, kMiB, kPart, FsKind::ntfs, "", true},
                     {2, 4 * kMiB, kPart, FsKind::ext4, "home", false},
                     {3, 8 * kMiB, kPart, FsKind::fat, "", true}}},
        // An extended entry whose start holds a filesystem is that filesystem's volume.
        VolumesCase{"extended_entry_holding_a_filesystem",
                    [](Image& i) {
                      // Without a boot sector at its start the same entry would be followed as a
                      // chain of extended records; with one it is an ordinary volume numbered by
                      // its slot, 1 and not 5.
                      mbr_entry(i, 0, 0x05, 2048);
                      exfat_volume(i, 2048 * 512);
                    },
                    {{1, kMiB, kPart, FsKind::exfat, "", true}}},
        // An NTFS volume image: its boot code lies where an MBR keeps its entries.
        VolumesCase{"ntfs_at_byte_0",
                    [](Image& i) {
                      // Written first, because it fills the whole sector and would wipe out the
                      // false entry added below.
                      ntfs_volume(i, 0);
                      // Bytes 450 and 454 now read as a FAT32 entry that starts at LBA 2048, and a
                      // valid volume really lies there. Expecting one volume at byte 0 shows that
                      // a filesystem in the first sector keeps the partition table from being
                      // read.
                      i.put32(446 + 8, 2048);
                      i.put8(446 + 4, 0x0C);
                      fat32_volume(i, kMiB);
                    },
                    {{0, 0, 64 * kMiB, FsKind::ntfs, "", true}}},
        VolumesCase{"ext4_at_byte_0",
                    [](Image& i) { ext4_volume(i, 0, "rootfs"); },
                    {{0, 0, 64 * kMiB, FsKind::ext4, "rootfs", false}}},
        VolumesCase{"no_table_no_filesystem", [](Image&) {}, {}}),
    [](const auto& i) { return std::string(i.param.name); });

// Every listed volume's files, each naming its volume; on_volume tells each volume once,
// in order, before its files, and unsupported ones too.
TEST(QuickScanVolumes, ListsTheFilesOfEveryVolume) {
  Image img;
  mbr_entry(img, 0, 0x07, 2048);
  mbr_entry(img, 1, 0x0C, 8192);
  mbr_entry(img, 2, 0x07, 16384);
  // A volume that is recognised but gives no files, so the events must contain its on_volume call
  // with no file after it.
  ntfs_volume(img, 2048 * 512);
  fat32_volume(img, 8192 * 512, "B       TXT");
  exfat_volume(img, 16384 * 512, "C.TXT");
  img.grow(16 * kMiB);
  RawDevice dev = memory_device(img);
  std::vector<std::string> events;
  QuickScanOptions opts;
  // Both callbacks append to one list, so the comparison below checks how volumes and files
  // interleave and not just which of them were reported.
  opts.on_volume = [&](std::uint32_t i, const FoundVolume& v) {
    events.push_back("volume " + std::to_string(i) + " " + std::string(v.fs ? fs_name(*v.fs) : "null"));
  };
  opts.on_file = [&](const FoundFile& f) { events.push_back(f.name + " in " + std::to_string(f.volume)); };
  const QuickScanResult r = quick_scan(dev, opts);
  EXPECT_EQ(events,
            (std::vector<std::string>{"volume 0 ntfs", "volume 1 fat", "B.TXT in 1", "volume 2 exfat", "C.TXT in 2"}));
  // The NTFS volume comes first but has no files, so the overall filesystem is taken from the FAT
  // volume behind it.
  EXPECT_EQ(r.fs, FsKind::fat);
  ASSERT_EQ(r.volumes.size(), 3u);
  EXPECT_EQ(r.volumes[0].files, 0u);
  EXPECT_EQ(r.volumes[1].files, 1u);
  EXPECT_EQ(r.volumes[2].files, 1u);
  ASSERT_EQ(r.files.size(), 2u);
  // File offsets are absolute on the medium: the volume's start at 8 MiB is included.
  EXPECT_EQ(r.files[1].offset, exfat_file_offset(16384 * 512));
}

// An empty first volume leaves the result's filesystem to the volume that holds files.
TEST(QuickScanVolumes, FilesystemIsTheFirstVolumeWithFiles) {
  Image img;
  mbr_entry(img, 0, 0xEE, 1);
  gpt(img, {{true, 2048}, {true, 8192}});
  // Set up by hand instead of through fat32_volume, which would add a file. The root cluster is
  // closed in the FAT and holds only zeros, so the volume is valid and empty.
  FatGeometry g = fat32_geometry();
  g.fatsz32 = 16;
  const FatLayout v = fat_boot(img, 2048 * 512, g);
  fat_set(img, v, 32, 2, 0x0FFFFFFF);
  exfat_volume(img, 8192 * 512);
  img.grow(8 * kMiB);
  RawDevice dev = memory_device(img);
  const QuickScanResult r = quick_scan(dev);
  EXPECT_EQ(r.fs, FsKind::exfat);
  ASSERT_EQ(r.files.size(), 1u);
  // The index into the result's volumes, counted from 0. It is not the partition number, which
  // would be 2 for this volume.
  EXPECT_EQ(r.files[0].volume, 1u);
}

// A cancel in the first volume leaves the later ones unread, still named.
TEST(QuickScanVolumes, CancelLeavesLaterVolumesUnread) {
  Image img;
  mbr_entry(img, 0, 0x0C, 2048);
  mbr_entry(img, 1, 0x07, 8192);
  fat32_volume(img, 2048 * 512);
  exfat_volume(img, 8192 * 512);
  img.grow(8 * kMiB);
  RawDevice dev = memory_device(img);
  QuickScanOptions opts;
  int asked = 0;
  // Answers no the first time and yes from then on. This lets the first volume's file through
  // before the scan stops, so the test depends on how often and where the scan asks; an additional
  // query ahead of the first file would change the outcome.
  opts.cancel = [&] { return ++asked > 1; };
  const QuickScanResult r = quick_scan(dev, opts);
  EXPECT_TRUE(r.cancelled);
  // Both volumes are in the result because they are located before the first one is read.
  EXPECT_EQ(r.volumes.size(), 2u);
  // What was found before the cancel is kept and returned.
  EXPECT_EQ(names_of(r.files), std::vector<std::string>{"B.TXT"});
}

// ---- medium size, driver ----

// Three files in an exFAT root: a.jpg at cluster 5, b.PNG at cluster 6, c.txt at 7.
Image three_file_volume() {
  // The files' order in the directory, their clusters and so their offsets all rise together,
  // which lets the tests below pair the n-th progress call with the n-th file.
  Image img;
  const ExfatLayout v = exfat_boot(img, 0);
  exfat_fat_set(img, v, v.g.root_cluster, 0xFFFFFFFF);
  put_entries(img, v.cl_off(v.g.root_cluster),
              exfat_set({.name = "a.jpg", .first_cluster = 5, .size = 1}) +
                  exfat_set({.name = "b.PNG", .first_cluster = 6, .size = 2}) +
                  exfat_set({.name = "c.txt", .first_cluster = 7, .size = 3}));
  img.grow(v.cl_off(8));  // the files lie inside the medium, so done follows their offsets
  return img;
}

// One progress call with its arguments in the order the callback receives them; the comparison
// lets a whole sequence be checked at once.
struct Call {
  std::uint64_t done, total, found;
  friend bool operator==(const Call&, const Call&) = default;
};

struct FilterCase {
  const char* name;
  // Matched as given against the lower-cased extension of each file, so entries must be lower
  // case; an empty set means no filter.
  std::set<std::string> only;
  std::vector<std::string> names;
  friend void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }
};

class QuickScanFilter : public ::testing::TestWithParam<FilterCase> {};

// Collects the records, the file callbacks and the progress calls of the same scan and requires
// that the three agree in number and order.
TEST_P(QuickScanFilter, DroppedFilesGetNoRecordNoCallbackNoProgress) {
  const Image img = three_file_volume();
  RawDevice dev = memory_device(img);
  std::vector<std::string> delivered;
  std::vector<Call> calls;
  QuickScanOptions opts;
  opts.only_exts = GetParam().only;
  opts.on_file = [&](const FoundFile& f) { delivered.push_back(f.name); };
  opts.progress = [&](std::uint64_t d, std::uint64_t t, std::uint64_t n) { calls.push_back({d, t, n}); };
  const auto [fs, files, cancelled, volumes] = quick_scan(dev, opts);
  EXPECT_EQ(fs, FsKind::exfat);
  EXPECT_EQ(names_of(files), GetParam().names);
  EXPECT_EQ(delivered, GetParam().names);
  // One progress call for each file reported, so a dropped file must not appear as a call with an
  // unchanged count.
  ASSERT_EQ(calls.size(), files.size());
  for (std::size_t k = 0; k < calls.size(); ++k) {
    // `done` is the position of the file just reported, not an amount of data read.
    EXPECT_EQ(calls[k].done, files[k].offset);
    EXPECT_EQ(calls[k].total, img.bytes().size());
    EXPECT_EQ(calls[k].found, k + 1);
  }
}

// "b.PNG" has the extension "png", so the filter "png" finds it and "PNG" does not. The last row
// keeps the scan from lower-casing the filter as well without anyone noticing.
INSTANTIATE_TEST_SUITE_P(Sets, QuickScanFilter,
                         ::testing::Values(FilterCase{"empty_set_reports_all", {}, {"a.jpg", "b.PNG", "c.txt"}},
                                           FilterCase{"one_ext", {"jpg"}, {"a.jpg"}},
                                           FilterCase{"matched_after_lower_casing", {"png", "txt"}, {"b.PNG", "c.txt"}},
                                           FilterCase{"upper_case_filter_matches_nothing", {"PNG"}, {}}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(QuickScanProgress, DoneIsCappedAtTheEndAndTotalIsTheUnknownSizeWhenSizeIsZero) {
  const Image img = three_file_volume();
  // Only used for cl_off, with the default geometry that three_file_volume also uses.
  const ExfatLayout v{0, ExfatGeometry{}};
  {
    // The medium claims fewer bytes than the first file's offset.
    RawDevice dev = memory_device_sized(img, v.cl_off(6));
    std::vector<Call> calls;
    QuickScanOptions opts;
    opts.progress = [&](std::uint64_t d, std::uint64_t t, std::uint64_t n) { calls.push_back({d, t, n}); };
    (void)quick_scan(dev, opts);
    // The claimed size ends where cluster 6 begins. The first file at cluster 5 is below it and
    // reports its own offset; the second lies exactly at the end; the third at cluster 7 would
    // exceed it and is capped, so `done` does not pass `total`.
    EXPECT_EQ(calls, (std::vector<Call>{
                         {v.cl_off(5), v.cl_off(6), 1}, {v.cl_off(6), v.cl_off(6), 2}, {v.cl_off(6), v.cl_off(6), 3}}));
  }
  {
    // Size 0 stands for a medium that cannot tell its size. Its files are still listed, and
    // `total` is then the kUnknownSize marker and not 0.
    RawDevice dev = memory_device_sized(img, std::uint64_t{0});
    std::vector<Call> calls;
    QuickScanOptions opts;
    opts.progress = [&](std::uint64_t d, std::uint64_t t, std::uint64_t n) { calls.push_back({d, t, n}); };
    (void)quick_scan(dev, opts);
    ASSERT_EQ(calls.size(), 3u);
    for (const auto& c : calls) EXPECT_EQ(c.total, kUnknownSize);
  }
}

TEST(QuickScanDriver, UnrecognisedMediumGivesAbsentAndNoCallbacks) {
  // 64 KiB of zeros: no boot sector, no table signature and no GPT header at either place.
  Image img(1 << 16);
  RawDevice dev = memory_device(img);
  int calls = 0;
  QuickScanOptions opts;
  opts.on_file = [&](const FoundFile&) { ++calls; };
  opts.progress = [&](std::uint64_t, std::uint64_t, std::uint64_t) { ++calls; };
  // The cancel query is counted too: with no volume to read, the scan is expected not to ask even
  // once.
  opts.cancel = [&] {
    ++calls;
    return false;
  };
  const auto [fs, files, cancelled, volumes] = quick_scan(dev, opts);
  EXPECT_EQ(fs, std::nullopt);
  EXPECT_TRUE(files.empty());
  EXPECT_EQ(calls, 0);
}

// Uses the overload that takes a path, so opening the image is covered along with the scan.
TEST(QuickScanDriver, OpensImageFilesByPathAndRaisesForMissingOnes) {
  TempDir dir;
  Image img;
  mbr_entry(img, 0, 0x0C, 2048);
  fat32_volume(img, kMiB, "PHOTO   JPG");
  write_file(dir / "disk.img", img.bytes());
  const auto [fs, files, cancelled, volumes] = quick_scan((dir / "disk.img").string());
  EXPECT_EQ(fs, FsKind::fat);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, "PHOTO.JPG");
  // The listed name keeps its upper case; only the extension field is lowered, and that is the
  // field filters compare with.
  EXPECT_EQ(files[0].ext, "jpg");

  // A file that cannot be opened must raise an error and not come back as an empty result, which
  // would look like a medium without a filesystem.
  EXPECT_THROW((void)quick_scan((dir / "missing.img").string()), std::system_error);
}

}  // namespace
}  // namespace sorvel

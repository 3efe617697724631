/*
 * Checks how the text answers of the system's disk and volume queries become sorted records with
 * defaults filled in, how sizes are printed and how child programs are run. Query text is parsed
 * into a list of JSON objects, each object is turned into a disk or volume record, and the records
 * are sorted. Outside Windows the lsblk listing is first rewritten into objects with the same
 * keys, so one parser serves both and the table cases here apply to both. The tests that list the
 * real machine's disks cannot know the result, so they check just for an answer or an expected
 * error.
 */
#include "platform/devices.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/process.hpp"
#include "platform/raw_file.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace sorvel::platform {
namespace {

using nlohmann::json;

// PowerShell's ConvertTo-Json writes nothing or null for no result, a bare object for one and an
// array for several, so each of these forms has to come out as a list.
TEST(AsList, EmptyNullSingleAndArray) {
  EXPECT_EQ(_as_list("").size(), 0u);
  EXPECT_EQ(_as_list("  \r\n").size(), 0u);
  EXPECT_EQ(_as_list("null").size(), 0u);
  EXPECT_EQ(_as_list(R"({"Index":1})").size(), 1u);
  EXPECT_EQ(_as_list(R"([{"Index":1},{"Index":2}])").size(), 2u);
  // The parse errors of nlohmann::json derive from std::exception and not from std::runtime_error,
  // so this holds only while they are converted on the way out.
  EXPECT_THROW((void)_as_list("{not json"), std::runtime_error);
  EXPECT_THROW((void)_disks_from_output("[1, 2]"), std::runtime_error);  // elements must be objects
}

struct DiskCase {
  const char* name;
  const char* json_text;
  std::string model;
  std::int64_t size;
  bool removable;
  bool card;
  // GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
  // raw bytes.
  friend void PrintTo(const DiskCase& c, std::ostream* os) { *os << c.name; }
};

// The plain tests below can use the same suite name, because the parameterized ones are registered
// as Table/DiskRecords.
class DiskRecords : public ::testing::TestWithParam<DiskCase> {};

// The order shows in a model of blanks: it is not empty, so it escapes the default "Unknown" and
// is then trimmed to "". A missing, empty or false model does get the default.
TEST_P(DiskRecords, DefaultsAreTakenBeforeTrimming) {
  const auto& c = GetParam();
  const auto disks = _disks_from_output(c.json_text);
  ASSERT_EQ(disks.size(), 1u);
  EXPECT_EQ(disks[0].model, c.model);
  EXPECT_EQ(disks[0].size_bytes, c.size);
  EXPECT_EQ(disks[0].is_removable(), c.removable);
  EXPECT_EQ(disks[0].is_card(), c.card);
}

// A disk is removable when its whole media type matches, whatever the case: "Removable Media" and
// "removable" do, "removable media x" does not. To be a card it must be removable and also have a
// telling model, so "SD Card Reader" on a fixed disk is no card while "Generic SD" on removable
// media is one. The case names become test names, so they must be unique and keep to letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, DiskRecords,
    ::testing::Values(
        DiskCase{"model_missing", R"({"Index":0,"Size":100})", "Unknown", 100, false, false},
        DiskCase{"model_empty", R"({"Model":"","Size":null})", "Unknown", 0, false, false},
        DiskCase{"model_blanks", R"({"Model":"   "})", "", 0, false, false},
        DiskCase{"model_false_and_zero", R"({"Model":false,"Size":0})", "Unknown", 0, false, false},
        DiskCase{"model_trimmed", R"({"Model":"  Samsung SSD  ","MediaType":"Fixed hard disk media"})", "Samsung SSD",
                 0, false, false},
        DiskCase{"removable_media_any_case", R"({"MediaType":"Removable Media"})", "Unknown", 0, true, false},
        DiskCase{"removable_media_prefix_only", R"({"MediaType":"removable media x"})", "Unknown", 0, false, false},
        DiskCase{"external_disk", R"({"MediaType":"External hard disk media","Model":"WD"})", "WD", 0, true, false},
        DiskCase{"card_by_mmc", R"({"MediaType":"Removable Media","Model":"xMMCx"})", "xMMCx", 0, true, true},
        DiskCase{"card_by_ssd_blank", R"({"MediaType":"removable","Model":"Kingston SSD Stick"})", "Kingston SSD Stick",
                 0, true, true},
        DiskCase{"card_needs_removable", R"({"MediaType":"Fixed hard disk media","Model":"SD Card Reader"})",
                 "SD Card Reader", 0, false, false},
        DiskCase{"card_sd_at_end", R"({"InterfaceType":"USB","MediaType":"Removable Media","Model":"Generic SD"})",
                 "Generic SD", 0, true, true},
        DiskCase{"size_as_text", R"({"Size":"31914983424"})", "Unknown", 31914983424, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Defaults cover absent or empty values, not wrong ones: a size may be text if it is a number, as
// "31914983424" is, but "big" throws, and a model of false means none while 42 throws.
TEST(DiskRecords, BadValuesAreErrors) {
  EXPECT_THROW((void)_disks_from_output(R"({"Size":"big"})"), std::runtime_error);
  EXPECT_THROW((void)_disks_from_output(R"({"Index":[1]})"), std::runtime_error);
  EXPECT_THROW((void)_disks_from_output(R"({"Model":42})"), std::runtime_error);
}

// The two records with index 2 show the stability: c stands before d in the input and must still
// do so after sorting. The input order c, a, d, b therefore becomes a, b, c, d.
TEST(DiskRecords, SortedByIndexStably) {
  const auto disks = _disks_from_output(R"([{"Index":2,"Model":"c"},{"Index":0,"Model":"a"},{"Index":2,"Model":"d"},
                                            {"Index":1,"Model":"b"}])");
  std::string order;
  for (const auto& d : disks) order += d.model;
  EXPECT_EQ(order, "abcd");
  // These records carry no path of their own, so the path is made from the index, not from the
  // position in the query's answer.
  EXPECT_EQ(disks[1].path(), "\\\\.\\PhysicalDrive1");
}

// A count of 0 means that the record is dropped for want of a drive letter; the other expected
// values are then not looked at.
struct VolumeCase {
  const char* name;
  const char* json_text;
  std::size_t count;
  std::string fs;
  std::string drive_type;
  friend void PrintTo(const VolumeCase& c, std::ostream* os) { *os << c.name; }
};

class VolumeRecords : public ::testing::TestWithParam<VolumeCase> {};

// Blanks count as no file system here and give "RAW", unlike a disk's model, where blanks end up
// as an empty string. A drive type of 0 gives an empty string, any other number tried is kept as
// its digits, and text is trimmed.
TEST_P(VolumeRecords, FileSystemAndDriveTypeRules) {
  const auto& c = GetParam();
  const auto vols = _volumes_from_output(c.json_text);
  ASSERT_EQ(vols.size(), c.count);
  // With no volume there is no first element to read.
  if (c.count == 0) return;
  EXPECT_EQ(vols[0].fs, c.fs);
  EXPECT_EQ(vols[0].drive_type, c.drive_type);
}

INSTANTIATE_TEST_SUITE_P(
    Table, VolumeRecords,
    ::testing::Values(VolumeCase{"fs_missing", R"({"DriveLetter":"E"})", 1, "RAW", ""},
                      VolumeCase{"fs_null", R"({"DriveLetter":"E","FileSystem":null})", 1, "RAW", ""},
                      VolumeCase{"fs_empty", R"({"DriveLetter":"E","FileSystem":""})", 1, "RAW", ""},
                      VolumeCase{"fs_blanks", R"({"DriveLetter":"E","FileSystem":"   "})", 1, "RAW", ""},
                      VolumeCase{"fs_exfat", R"({"DriveLetter":"E","FileSystem":"exFAT"})", 1, "exFAT", ""},
                      VolumeCase{"drive_type_zero", R"({"DriveLetter":"E","DriveType":0})", 1, "RAW", ""},
                      VolumeCase{"drive_type_number", R"({"DriveLetter":"E","DriveType":2})", 1, "RAW", "2"},
                      VolumeCase{"drive_type_text", R"({"DriveLetter":"E","DriveType":"  Removable "})", 1, "RAW",
                                 "Removable"},
                      VolumeCase{"letter_empty", R"({"DriveLetter":"","FileSystem":"NTFS"})", 0, "", ""},
                      VolumeCase{"letter_blank", R"({"DriveLetter":" ","FileSystem":"NTFS"})", 0, "", ""},
                      VolumeCase{"letter_missing", R"({"FileSystem":"NTFS"})", 0, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VolumeRecords, SortedByLetterAndPathFromLetter) {
  const auto vols = _volumes_from_output(R"([{"DriveLetter":"E"},{"DriveLetter":"C"},{"DriveLetter":"D"}])");
  ASSERT_EQ(vols.size(), 3u);
  EXPECT_EQ(vols[0].letter + vols[1].letter + vols[2].letter, "CDE");
  EXPECT_EQ(vols[0].path(), "\\\\.\\C:");
}

// Get-PhysicalDisk's MediaType as text or as its number, or lsblk's ROTA turned into it.
TEST(StorageMediaType, SaysWhetherTheDiskSpins) {
  // Text is matched after trimming and without regard to case, and the numbers 3 and 4 stand for
  // the same as HDD and SSD. "Unspecified", 0, null and a missing key must stay an empty optional:
  // reading them as false would claim that the disk is known not to spin.
  const std::pair<const char*, std::optional<bool>> cases[] = {
      {R"({"StorageMediaType":"HDD"})", true},       {R"({"StorageMediaType":"SSD"})", false},
      {R"({"StorageMediaType":" ssd "})", false},    {R"({"StorageMediaType":"SCM"})", false},
      {R"({"StorageMediaType":3})", true},           {R"({"StorageMediaType":4})", false},
      {R"({"StorageMediaType":"Unspecified"})", {}}, {R"({"StorageMediaType":0})", {}},
      {R"({"StorageMediaType":null})", {}},          {R"({})", {}},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(_rotational_from_json(json::parse(text)), want) << text;
    EXPECT_EQ(_disk_from_json(json::parse(text)).rotational, want) << text;
  }
  // The volume is filled in through the reference and the return value tells whether the record
  // was usable, so the fields are read only after the assertion has passed.
  Volume v;
  ASSERT_TRUE(_volume_from_json(json::parse(R"({"DriveLetter":"C","FileSystem":"NTFS","StorageMediaType":"HDD"})"), v));
  EXPECT_EQ(v.fs, "NTFS");
  EXPECT_EQ(v.rotational, true);
}

// 1280 bytes are exactly 1.25 KB and go down to 1.2, while 1792 bytes are 1.75 KB and go up to
// 1.8. The unit is chosen before rounding, which is why 1048575 bytes, 1023.999 KB, print as
// "1024.0 KB" and not as "1.0 MB". INT64_MIN is in the table because its magnitude does not fit in
// an int64_t, so simply negating it would overflow.
TEST(HumanSize, RoundsTheTenthHalfToEven) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0 B"},
      {512, "512 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1280, "1.2 KB"},
      {1536, "1.5 KB"},
      {1792, "1.8 KB"},
      {1000000000, "953.7 MB"},
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {std::int64_t{1} << 60, "1.0 EB"},
      {std::int64_t{1} << 50, "1.0 PB"},
      {-2048, "-2.0 KB"},
      {-1023, "-1023 B"},
      {INT64_MAX, "8.0 EB"},
      {INT64_MIN, "-8.0 EB"},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(human_size(n), want) << n;
}

TEST(Process, MissingProgramIsAnError) {
  EXPECT_THROW((void)run_process({"sorvel-no-such-program-xyz"}, std::chrono::seconds(10)), std::system_error);
}

#ifndef _WIN32
// The child would sleep for 30 seconds, so returning within 10 shows that the call gave up at its
// limit of 300 ms and did not wait for the child's normal end. The generous bound leaves room for
// a slow machine.
TEST(Process, TimeOutEndsTheChild) {
  const auto t0 = std::chrono::steady_clock::now();
  try {
    (void)run_process({"sleep", "30"}, std::chrono::milliseconds(300));
    FAIL() << "expected a time-out";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::make_error_code(std::errc::timed_out));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
}

// A non-zero exit status is a result and not an exception: the caller gets it together with both
// streams and has to look at it.
TEST(Process, OutputAndErrorAreSeparateAndExitStatusKept) {
  const auto r = run_process({"sh", "-c", "echo out; echo err >&2; exit 3"}, std::chrono::seconds(10));
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");
  EXPECT_EQ(r.exit_code, 3);
}

// The listing mixes the forms in which lsblk gives its values: flags as booleans or as "0" and
// "1", sizes as numbers or as text. The blocks of size 0, zram0 and loop0, must not show up among
// the disks.
TEST(Lsblk, RecordsUseTheKeysOfTheWindowsQueries) {
  const json lsblk = json::parse(R"({"blockdevices":[
    {"name":"zram0","kname":"zram0","path":"/dev/zram0","type":"disk","size":0,"model":null,"serial":null,
     "tran":null,"rm":false,"hotplug":false,"fstype":null,"label":null,"fsavail":null,"fssize":null},
    {"name":"sda","kname":"sda","path":"/dev/sda","type":"disk","size":500107862016,"model":"Samsung SSD 860  ",
     "serial":"S3Z","tran":"sata","rm":false,"hotplug":false,"rota":false,"fstype":null,"label":null,"fsavail":null,
     "fssize":null},
    {"name":"sda1","kname":"sda1","path":"/dev/sda1","type":"part","size":536870912,"model":null,"serial":null,
     "tran":null,"rm":false,"hotplug":false,"rota":"0","fstype":"vfat","label":"EFI","fsavail":"500000000",
     "fssize":"536000000"},
    {"name":"mmcblk0","kname":"mmcblk0","path":"/dev/mmcblk0","type":"disk","size":31914983424,"model":null,
     "serial":"0x1234","tran":null,"rm":"1","hotplug":"0","fstype":null,"label":null,"fsavail":null,"fssize":null},
    {"name":"mmcblk0p1","kname":"mmcblk0p1","path":"/dev/mmcblk0p1","type":"part","size":31910000000,"model":null,
     "serial":null,"tran":null,"rm":true,"hotplug":false,"fstype":"exfat","label":"CAMERA","fsavail":null,"fssize":null},
    {"name":"loop0","kname":"loop0","path":"/dev/loop0","type":"loop","size":0,"model":null,"serial":null,
     "tran":null,"rm":false,"hotplug":false,"fstype":null,"label":null,"fsavail":null,"fssize":null},
    {"name":"loop1","kname":"loop1","path":"/dev/loop1","type":"loop","size":1048576,"model":null,"serial":null,
     "tran":null,"rm":false,"hotplug":false,"rota":false,"fstype":"exfat","label":null,"fsavail":null,"fssize":null},
    {"name":"vda","kname":"vda","path":"/dev/vda","type":"disk","size":274877906944,"model":null,"serial":null,
     "tran":null,"rm":false,"hotplug":false,"rota":true,"maj:min":"254:0","fstype":null,"label":null,
     "fsavail":79966310400,"fssize":270553174016},
    {"name":"vdb","kname":"vdb","path":"/dev/vdb","type":"disk","size":1073741824,"model":null,"serial":null,
     "tran":null,"rm":false,"hotplug":false,"maj:min":"254:16","fstype":null,"label":null,
     "fsavail":1000,"fssize":2000}
  ]})");
  // The rewritten list is dumped to text and parsed again so that it goes through the same
  // function as the PowerShell answer. Left over are sda, mmcblk0, loop1, vda and vdb, indexed
  // from 0 in the order of the listing.
  const auto disks = _disks_from_output(_lsblk_disks(lsblk).dump());
  ASSERT_EQ(disks.size(), 5u);
  EXPECT_EQ(disks[0].rotational, false) << "ROTA 0: no spinning disk";
  EXPECT_EQ(disks[1].rotational, std::nullopt) << "no ROTA: not known";
  EXPECT_EQ(disks[2].rotational, std::nullopt) << "a loop device's ROTA says nothing of a disk";
  EXPECT_EQ(disks[3].rotational, true);
  EXPECT_EQ(disks[0].path(), "/dev/sda");
  EXPECT_EQ(disks[0].model, "Samsung SSD 860");
  EXPECT_EQ(disks[0].interface, "SATA");
  EXPECT_FALSE(disks[0].is_removable());
  EXPECT_EQ(disks[1].path(), "/dev/mmcblk0");
  EXPECT_EQ(disks[1].index, 1);
  // The card is recognised although lsblk gives it neither a model nor a transport, and its
  // removable flag is the text "1".
  EXPECT_TRUE(disks[1].is_card());
  EXPECT_EQ(disks[2].path(), "/dev/loop1");
  EXPECT_EQ(disks[2].size_bytes, 1048576);

  // Without a udev database lsblk names no filesystem; the mount table does, for vda.
  const auto vols = _volumes_from_output(_lsblk_volumes(lsblk, {{"254:0", "ext4"}}).dump());
  // The order is by name: loop1, mmcblk0p1, sda1, vda, vdb. The whole disks vda and vdb, which
  // have no partitions in the listing, count as volumes themselves; sda and mmcblk0 are
  // represented by their partitions.
  ASSERT_EQ(vols.size(), 5u);
  EXPECT_EQ(vols[3].letter, "vda");
  EXPECT_EQ(vols[3].fs, "ext4");
  EXPECT_EQ(vols[3].rotational, true);
  EXPECT_EQ(vols[4].letter, "vdb");
  EXPECT_EQ(vols[4].fs, "RAW") << "no name anywhere: RAW";
  EXPECT_EQ(vols[4].rotational, std::nullopt);
  EXPECT_EQ(vols[2].rotational, false);
  EXPECT_EQ(vols[0].letter, "loop1");
  EXPECT_EQ(vols[1].letter, "mmcblk0p1");
  EXPECT_EQ(vols[1].drive_type, "Removable");
  EXPECT_EQ(vols[1].fs, "exfat");
  EXPECT_EQ(vols[1].label, "CAMERA");
  // Its fssize is null, so the size of the partition is used.
  EXPECT_EQ(vols[1].size_bytes, 31910000000);
  EXPECT_EQ(vols[2].letter, "sda1");
  EXPECT_EQ(vols[2].path(), "/dev/sda1");
  // The size of the file system, 536000000, wins over the size of the partition, 536870912.
  EXPECT_EQ(vols[2].size_bytes, 536000000);
  EXPECT_EQ(vols[2].free_bytes, 500000000);
  EXPECT_EQ(vols[2].drive_type, "Fixed");
}

// In a mountinfo line the third field is the device number and the type follows the lone dash. The
// dash has to be searched for, since optional fields such as master:1 can stand before it and
// shift the columns. Device 254:0 occurs twice and keeps ext4 from its first line, and a line that
// does not fit the format is skipped.
TEST(Lsblk, MountTableGivesEachDevicesFirstType) {
  const auto types = _mount_types(
      "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
      "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw,discard\n"
      "36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw,errors=continue\n"
      "37 35 254:0 /home /home rw - btrfs /dev/vda rw\n"
      "bad line\n");
  EXPECT_EQ(types, (std::map<std::string, std::string>{{"0:21", "proc"}, {"254:0", "ext4"}, {"98:0", "ext3"}}));
}

TEST(Lsblk, ThisMachineListsWithoutError) {
  EXPECT_NO_THROW((void)list_physical_disks());
  EXPECT_NO_THROW((void)list_volumes());
}
#else
TEST(PowerShell, MissingPowerShellIsAnErrorNotAnEmptyList) {
  // With nothing on PATH the program cannot be found: that must surface as an error.
  std::wstring saved(32767, L'\0');
  // On success the call returns the length without the terminating null, so the resize leaves
  // exactly the old value.
  saved.resize(GetEnvironmentVariableW(L"PATH", saved.data(), static_cast<DWORD>(saved.size())));
  SetEnvironmentVariableW(L"PATH", L"C:\\sorvel-nowhere");
  try {
    (void)_run_powershell("Get-Volume");
    ADD_FAILURE() << "a missing powershell must raise";
  } catch (const std::system_error& e) {
    EXPECT_EQ(error_kind(e.code()), ErrorKind::not_found) << e.what();
  }
  // The environment belongs to the whole process, so PATH is put back for the tests that run after
  // this one.
  SetEnvironmentVariableW(L"PATH", saved.c_str());
}

// std::system_error derives from std::runtime_error and so must be caught first. It means that
// PowerShell could not be run, which is accepted here; a query that ran and failed has to say so
// in its message.
TEST(PowerShell, AQueryEitherAnswersOrFailsWithItsMessage) {
  try {
    const auto disks = list_physical_disks();
    SUCCEED() << disks.size() << " disks";
  } catch (const std::system_error&) {
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("PowerShell query failed"), std::string::npos) << e.what();
  }
}
#endif

}  // namespace
}  // namespace sorvel::platform

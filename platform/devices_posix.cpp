/*
 * Turns what lsblk reports into disk and volume records by way of the field names the Windows
 * queries use. For either list, lsblk runs and its text is parsed, the flat device array is
 * filtered and renamed entry by entry, and the result is dumped back to text for the shared
 * builders. The volume list also reads the kernel's mount table, which fills in filesystem types
 * lsblk leaves out. No device data is kept between calls.
 */
#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/devices.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"

namespace sorvel::platform {
namespace {

using nlohmann::json;

constexpr std::chrono::seconds kQueryTimeout{60};

std::string str_or_empty(const json& obj, const char* key) {
  const auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// lsblk prints flags as JSON booleans (util-linux 2.37 and later) or as "0"/"1".
bool flag(const json& obj, const char* key) {
  // A missing key, a null or a value of another type counts as false.
  const auto it = obj.find(key);
  if (it == obj.end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_string()) return it->get<std::string>() == "1";
  if (it->is_number()) return *it != 0;
  return false;
}

// Null stands for "not known", so callers can tell it from a real 0.
json number_or_null(const json& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  if (it->is_number()) return *it;
  if (it->is_string()) {
    try {
      // stoll throws on text without leading digits and on values beyond 64 bits; both end up as
      // null.
      return std::stoll(it->get<std::string>());
    } catch (const std::exception&) {
      return nullptr;
    }
  }
  return nullptr;
}

std::string upper(std::string s) {
  // toupper is undefined for negative values, so bytes above 127 go through unsigned char first.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The result refers into `lsblk` or to the static empty array, so the argument must outlive the
// loop over it.
const json& entries(const json& lsblk) {
  static const json kEmpty = json::array();
  if (!lsblk.is_object()) throw std::runtime_error("lsblk output is not a JSON object");
  const auto it = lsblk.find("blockdevices");
  // A missing or null list means no devices, while one of the wrong type throws.
  if (it == lsblk.end() || it->is_null()) return kEmpty;
  if (!it->is_array()) throw std::runtime_error("lsblk output has no device list");
  return *it;
}

bool removable(const json& dev) { return flag(dev, "rm") || flag(dev, "hotplug"); }

// ROTA as the Windows queries' StorageMediaType: "HDD" for a spinning disk, "SSD" for
// one that does not, null where lsblk gives no flag or, as for a loop device, the flag
// says nothing of a disk.
json media_kind(const json& dev) {
  const auto it = dev.find("rota");
  if (it == dev.end() || it->is_null() || str_or_empty(dev, "type") == "loop") return nullptr;
  return flag(dev, "rota") ? "HDD" : "SSD";
}

}  // namespace

// --list keeps partitions as top-level entries, the only level entries() reads. --bytes matters
// because a size such as "1.5G" would pass through stoll as 1.
std::string _run_lsblk() {
  const auto r =
      run_process({"lsblk", "--json", "--bytes", "--list", "--output",
                   "NAME,KNAME,PATH,TYPE,SIZE,MODEL,SERIAL,TRAN,RM,HOTPLUG,ROTA,MAJ:MIN,FSTYPE,LABEL,FSAVAIL,FSSIZE"},
                  kQueryTimeout);
  if (r.exit_code != 0) {
    throw std::runtime_error("lsblk query failed: " + trim_white_space(r.err));
  }
  return r.out;
}

json _lsblk_disks(const json& lsblk) {
  json out = json::array();
  std::int64_t index = 0;
  for (const auto& dev : entries(lsblk)) {
    if (!dev.is_object()) continue;
    const std::string type = str_or_empty(dev, "type");
    const std::string name =
        str_or_empty(dev, "kname").empty() ? str_or_empty(dev, "name") : str_or_empty(dev, "kname");
    const json size = number_or_null(dev, "size");
    // A loop device counts as a disk only while it has a nonzero size, that is, with a file
    // attached.
    const bool attached_loop = type == "loop" && size.is_number() && size != 0;
    if (type != "disk" && !attached_loop) continue;
    // RAM-backed disks hold nothing a user could have lost.
    if (name.starts_with("zram") || name.starts_with("ram")) continue;
    std::string tran = upper(str_or_empty(dev, "tran"));
    if (tran.empty() && name.starts_with("mmcblk")) tran = "MMC";
    if (tran.empty() && type == "loop") tran = "LOOP";
    json d;
    // Counts kept entries only: sda, zram0, sdb give sda 0 and sdb 1. The number is a position in
    // this listing and can shift when devices come or go.
    d["Index"] = index++;
    d["Model"] =
        type == "loop" && str_or_empty(dev, "model").empty() ? json("Loop device") : dev.value("model", json());
    d["Size"] = size;
    d["InterfaceType"] = tran;
    d["MediaType"] = removable(dev) ? "Removable Media" : "Fixed hard disk media";
    d["SerialNumber"] = dev.value("serial", json());
    // `name` prefers the kernel name, such as dm-0, over the mapped one, so the fallback path is
    // built from that.
    d["RawPath"] = str_or_empty(dev, "path").empty() ? "/dev/" + name : str_or_empty(dev, "path");
    d["StorageMediaType"] = media_kind(dev);
    out.push_back(std::move(d));
  }
  return out;
}

json _lsblk_volumes(const json& lsblk, const std::map<std::string, std::string>& mount_types) {
  json out = json::array();
  for (const auto& dev : entries(lsblk)) {
    if (!dev.is_object()) continue;
    std::string fstype = str_or_empty(dev, "fstype");
    // lsblk's own answer wins; the mount table is asked only when it is empty, by a key such as
    // "8:1".
    if (fstype.empty())
      if (const auto m = mount_types.find(str_or_empty(dev, "maj:min")); m != mount_types.end()) fstype = m->second;
    const json fssize = number_or_null(dev, "fssize");
    // A whole disk that merely holds partitions has neither type nor filesystem size and drops out
    // here. An unmounted filesystem stays, since its type is known.
    if ((fstype.empty() || fstype == "swap") && fssize.is_null()) continue;
    const std::string name =
        str_or_empty(dev, "kname").empty() ? str_or_empty(dev, "name") : str_or_empty(dev, "kname");
    if (name.starts_with("zram") || name.starts_with("ram")) continue;
    json v;
    v["DriveLetter"] = name;
    v["FileSystemLabel"] = dev.value("label", json());
    v["FileSystem"] = fstype.empty() ? json() : json(fstype);
    // lsblk gives a filesystem size only for mounted ones; otherwise the size of the device stands
    // in, and the free space below stays null.
    v["Size"] = fssize.is_null() ? number_or_null(dev, "size") : fssize;
    v["SizeRemaining"] = number_or_null(dev, "fsavail");
    v["DriveType"] = removable(dev) ? "Removable" : "Fixed";
    v["RawPath"] = str_or_empty(dev, "path").empty() ? "/dev/" + name : str_or_empty(dev, "path");
    v["StorageMediaType"] = media_kind(dev);
    out.push_back(std::move(v));
  }
  return out;
}

std::map<std::string, std::string> _mount_types(std::string_view mountinfo) {
  // "36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw,errors=continue":
  // the device's major:minor is the third field, the type the first after " - ".
  std::map<std::string, std::string> out;
  std::size_t from = 0;
  while (from < mountinfo.size()) {
    // The min turns npos into the end of the text, so a last line without a newline is still read.
    const std::size_t end = std::min(mountinfo.find('\n', from), mountinfo.size());
    const std::string_view line = mountinfo.substr(from, end - from);
    from = end + 1;
    std::size_t at = 0;
    // Stops at the second space. In "36 35 98:0 /mnt1" `at` goes 0, 2, 5, so the id starts at 6
    // and ends before the space at 10.
    for (int field = 0; field < 2 && at != std::string_view::npos; ++field) at = line.find(' ', at + 1);
    // The number of optional fields before the dash varies, so the type cannot be found by
    // counting from the left.
    const std::size_t dash = line.find(" - ");
    if (at == std::string_view::npos || dash == std::string_view::npos || dash < at) continue;
    const std::size_t id_end = line.find(' ', at + 1);
    const std::size_t type_end = line.find(' ', dash + 3);
    if (id_end == std::string_view::npos) continue;
    const std::string id(line.substr(at + 1, id_end - at - 1));
    const std::string type(
        line.substr(dash + 3, type_end == std::string_view::npos ? std::string_view::npos : type_end - dash - 3));
    if (!type.empty()) out.emplace(id, type);
  }
  return out;
}

namespace {
// What the kernel says is mounted; nothing when it cannot be read.
std::map<std::string, std::string> mounted_types() {
  std::ifstream in("/proc/self/mountinfo");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return _mount_types(text);
}

json lsblk_json() {
  const std::string text = _run_lsblk();
  // With exceptions off, bad input yields a discarded value, which becomes the runtime_error the
  // header promises.
  json parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded()) throw std::runtime_error("lsblk output is not valid JSON");
  return parsed;
}
}  // namespace

std::vector<PhysicalDisk> list_physical_disks() { return _disks_from_output(_lsblk_disks(lsblk_json()).dump()); }

std::vector<Volume> list_volumes() {
  return _volumes_from_output(_lsblk_volumes(lsblk_json(), mounted_types()).dump());
}

}  // namespace sorvel::platform

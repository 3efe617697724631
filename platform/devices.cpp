/*
 * Turns the JSON text that a device query prints into sorted disk and volume records, and formats
 * byte counts for display. _disks_from_output and _volumes_from_output pass the text through
 * _as_list, which hands back an array or throws, then build records from its elements with the
 * field readers. Those readers share present(), so a missing, null or zero value takes a default.
 * A number or text field that can't be converted throws std::runtime_error, and the whole list is
 * lost with it.
 */
#include "platform/devices.hpp"

#include "platform/text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace sorvel::platform {
namespace {

using nlohmann::json;

std::string trim(std::string_view s) { return trim_white_space(s); }

// The default applies when the key is missing or its value is null, false, 0 or "".
const json* present(const json& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end()) return nullptr;
  const json& v = *it;
  if (v.is_null()) return nullptr;
  if (v.is_boolean() && !v.get<bool>()) return nullptr;
  if (v.is_number() && v == 0) return nullptr;
  if (v.is_string() && v.get_ref<const std::string&>().empty()) return nullptr;
  return &v;
}

// Gives 0 for a field that present() treats as missing, takes numbers and decimal text alike, and
// throws when the value can't become a 64-bit integer.
std::int64_t integer_field(const json& obj, const char* key) {
  const json* v = present(obj, key);
  if (!v) return 0;
  if (v->is_number_integer()) return v->get<std::int64_t>();
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) throw std::runtime_error(std::string(key) + " is out of range");
    return static_cast<std::int64_t>(u);
  }
  if (v->is_number_float()) {
    const double d = v->get<double>();
    // The negated test also refuses NaN, and the bounds keep the cast inside int64, where an
    // overflow would be undefined. The cast drops the fraction, so 2.9 gives 2.
    if (!(d > -9.2e18 && d < 9.2e18)) throw std::runtime_error(std::string(key) + " is out of range");
    return static_cast<std::int64_t>(d);
  }
  if (v->is_boolean()) return 1;
  if (v->is_string()) {
    const std::string t = trim(v->get_ref<const std::string&>());
    std::int64_t out = 0;
    const char* b = t.data();
    if (!t.empty() && t.front() == '+') ++b;
    const auto [p, ec] = std::from_chars(b, t.data() + t.size(), out);
    // The text must be used up to its end: "64" and "+64" are taken, while "64 GB" stops at the
    // space and falls to the throw.
    if (ec == std::errc() && p == t.data() + t.size() && b != p) return out;
  }
  throw std::runtime_error(std::string(key) + " is not an integer");
}

std::string text_field(const json& obj, const char* key, const char* fallback) {
  const json* v = present(obj, key);
  if (!v) return trim(fallback);
  if (!v->is_string()) throw std::runtime_error(std::string(key) + " is not text");
  return trim(v->get_ref<const std::string&>());
}

// DriveType is turned into text whatever it holds, then trimmed.
std::string any_as_text(const json& obj, const char* key) {
  // The number 2 comes out as "2", but 0 and false count as missing and give an empty text, so a
  // boolean that gets further is true.
  const json* v = present(obj, key);
  if (!v) return "";
  if (v->is_string()) return trim(v->get_ref<const std::string&>());
  if (v->is_boolean()) return "True";
  return trim(v->dump());
}

void require_object(const json& v) {
  if (!v.is_object()) throw std::runtime_error("device query output holds an element that is not an object");
}

}  // namespace

std::string PhysicalDisk::path() const {
  if (!raw_path.empty()) return raw_path;
  return "\\\\.\\PhysicalDrive" + std::to_string(index);
}

bool PhysicalDisk::is_removable() const {
  const std::string m = ascii_lower(media_type);
  return m == "removable media" || m == "removable" || m == "external hard disk media";
}

bool PhysicalDisk::is_card() const {
  if (!is_removable()) return false;
  // The added spaces let words with a space in them match at the ends too: a model ending in "SD"
  // is found by "sd ".
  const std::string hay = " " + ascii_lower(interface + " " + media_type + " " + model) + " ";
  static constexpr std::array<std::string_view, 10> kCardWords = {
      "sd ", "sdhc", "sdxc", "microsd", "micro sd", " mmc", "card", "cardreader", "card reader", "mmc"};
  return std::any_of(kCardWords.begin(), kCardWords.end(),
                     [&](std::string_view w) { return hay.find(w) != std::string::npos; });
}

std::string Volume::path() const {
  if (!raw_path.empty()) return raw_path;
  return "\\\\.\\" + letter + ":";
}

json _as_list(std::string_view output) {
  const std::string text = trim(output);
  if (text.empty()) return json::array();
  json parsed = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) throw std::runtime_error("device query output is not valid JSON");
  if (parsed.is_null()) return json::array();
  if (parsed.is_array()) return parsed;
  // A bare object, as for a single result, is wrapped so that callers can loop over it:
  // {"Index":0} becomes [{"Index":0}].
  return json::array({std::move(parsed)});
}

PhysicalDisk _disk_from_json(const json& obj) {
  require_object(obj);
  PhysicalDisk d;
  d.index = integer_field(obj, "Index");
  d.model = text_field(obj, "Model", "Unknown");
  d.size_bytes = integer_field(obj, "Size");
  d.interface = text_field(obj, "InterfaceType", "");
  d.media_type = text_field(obj, "MediaType", "");
  d.serial = text_field(obj, "SerialNumber", "");
  // Taken untrimmed; a value that isn't a string is ignored, and path() then builds the name from
  // index.
  if (const auto it = obj.find("RawPath"); it != obj.end() && it->is_string()) d.raw_path = it->get<std::string>();
  return d;
}

// Returns false, with out untouched, for a volume without a drive letter; the caller then skips
// it.
bool _volume_from_json(const json& obj, Volume& out) {
  require_object(obj);
  Volume v;
  v.letter = text_field(obj, "DriveLetter", "");
  if (v.letter.empty()) return false;
  v.label = text_field(obj, "FileSystemLabel", "");
  v.fs = text_field(obj, "FileSystem", "RAW");
  // A name of only spaces passes present() and is trimmed to nothing, so the fallback has to be
  // applied again.
  if (v.fs.empty()) v.fs = "RAW";
  v.size_bytes = integer_field(obj, "Size");
  v.free_bytes = integer_field(obj, "SizeRemaining");
  v.drive_type = any_as_text(obj, "DriveType");
  if (const auto it = obj.find("RawPath"); it != obj.end() && it->is_string()) v.raw_path = it->get<std::string>();
  out = std::move(v);
  return true;
}

std::vector<PhysicalDisk> _disks_from_output(std::string_view output) {
  std::vector<PhysicalDisk> disks;
  for (const auto& el : _as_list(output)) disks.push_back(_disk_from_json(el));
  std::stable_sort(disks.begin(), disks.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
  return disks;
}

std::vector<Volume> _volumes_from_output(std::string_view output) {
  std::vector<Volume> vols;
  for (const auto& el : _as_list(output)) {
    Volume v;
    if (_volume_from_json(el, v)) vols.push_back(std::move(v));
  }
  std::stable_sort(vols.begin(), vols.end(), [](const auto& a, const auto& b) { return a.letter < b.letter; });
  return vols;
}

std::string human_size(std::int64_t n) {
  static constexpr std::array<const char*, 7> kUnits = {"B", "KB", "MB", "GB", "TB", "PB", "EB"};
  const bool negative = n < 0;
  // Negating INT64_MIN would overflow, so 1 is added first and given back after the cast to
  // unsigned.
  const std::uint64_t mag = negative ? static_cast<std::uint64_t>(-(n + 1)) + 1 : static_cast<std::uint64_t>(n);
  if (mag < 1024) return std::to_string(n) + " B";
  // Dividing by powers of two is exact, so the unit is chosen on the exact value.
  std::size_t unit = 1;
  std::uint64_t divisor = 1024;
  while (unit < 6 && mag / divisor >= 1024) {
    divisor *= 1024;
    ++unit;
  }
  // Tenths, rounded to nearest with an exact half going to the even digit; split so that
  // nothing overflows 64 bits (divisor <= 2^60).
  const std::uint64_t r10 = (mag % divisor) * 10;
  std::uint64_t tenths = (mag / divisor) * 10 + r10 / divisor;
  const std::uint64_t rem = r10 % divisor;
  // 1280 bytes give 12 tenths and rem 512 of 1024, an exact half on an even digit, so 1.2 KB; 1792
  // bytes give 17 tenths and the same half, so 1.8 KB.
  if (rem > divisor - rem || (rem == divisor - rem && (tenths & 1) != 0)) ++tenths;
  const auto whole = static_cast<std::uint64_t>(tenths / 10);
  const auto frac = static_cast<unsigned>(tenths % 10);
  return std::string(negative ? "-" : "") + std::to_string(whole) + "." + std::to_string(frac) + " " + kUnits[unit];
}

}  // namespace sorvel::platform

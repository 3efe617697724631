#pragma once
// The card of one disk or volume on a location page: its name, badge, usage bar and size
// line. The whole card is one target (its Scan button too, where it has one); a click
// says the card's source was chosen.

#include <cstdint>
#include <optional>
#include <string>

#include "app/shell/source.hpp"
#include "app/shell/theme.hpp"

namespace sorvel::app {

// What the system says of the medium under a card: no badge when it says nothing.
enum class MediaKind : std::uint8_t { unknown, ssd, hdd };

// A spinning disk is an HDD, any other an SSD; absent: not known.
[[nodiscard]] constexpr MediaKind media_kind(std::optional<bool> rotational) {
  return !rotational ? MediaKind::unknown : *rotational ? MediaKind::hdd : MediaKind::ssd;
}

// What a device card shows, and the source it stands for.
struct DeviceCardInfo {
  Source source;
  std::string sub;                       // the line under the name; none when empty
  std::int64_t total = 0;                // bytes; no usage bar or size line when 0
  std::optional<std::int64_t> used;      // absent for a raw disk
  std::string fs;                        // filesystem label; none when empty
  MediaKind media = MediaKind::unknown;  // an "SSD" or "HDD" badge beside the name when known
  bool scan_button = false;              // a "Scan ▶" button of its own
};

class DeviceCard : public PlainFrame {
  Q_OBJECT

 public:
  DeviceCard(DeviceCardInfo info, QWidget* parent);

  [[nodiscard]] const Source& source() const { return info_.source; }

 signals:
  void chosen(const sorvel::app::Source& source);

 private:
  // A usage bar: `used` of `total`, at least 3 % filled.
  QWidget* _draw_bar(std::optional<std::int64_t> used, std::int64_t total);

  DeviceCardInfo info_;
};

}  // namespace sorvel::app

#pragma once
// The source record: what the user chose to scan.

#include <cstdint>
#include <string>
#include <string_view>

namespace sorvel::app {

enum class SourceKind : std::uint8_t { vol, drive, image };

// "vol", "drive" or "image": how a source's kind is written where it is kept as text.
[[nodiscard]] constexpr std::string_view kind_name(SourceKind k) {
  switch (k) {
    case SourceKind::vol:
      return "vol";
    case SourceKind::drive:
      return "drive";
    case SourceKind::image:
      break;
  }
  return "image";
}

struct Source {
  SourceKind kind = SourceKind::image;
  std::string id;    // drive letter (kernel name on Linux), disk index in decimal, or the image's path
  std::string path;  // the raw path of the volume or disk, or the image's path
  std::string name;  // display name

  friend bool operator==(const Source&, const Source&) = default;
};

}  // namespace sorvel::app

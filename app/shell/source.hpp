#pragma once
// The source record: what the user chose to scan.

#include <string>

namespace sorvel::app {

struct Source {
  std::string kind;  // "vol", "drive" or "image"
  std::string id;    // drive letter (kernel name on Linux), disk index in decimal, or the image's path
  std::string path;  // the raw path of the volume or disk, or the image's path
  std::string name;  // display name

  friend bool operator==(const Source&, const Source&) = default;
};

}  // namespace sorvel::app

#pragma once
// The found records of a scan, kept packed until they are used: a card of two million
// deleted entries gives two million records, and a FoundRecord (three strings, two
// optional strings, a vector and shared pointers, some 300 bytes before the heap) per
// file would take gigabytes where its packed bytes take a tenth.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/session/scan_session.hpp"

namespace sorvel::core {

class KeptRecords {
 public:
  // Keeps `f` as record number size() (numbered as the scan numbers its files).
  void add(const FoundRecord& f);
  // Record `index` becomes `f` (the deep scan changed it); an index never added is ignored.
  void replace(std::size_t index, const FoundRecord& f);
  // Record `index` is gone (the deep scan withdrew it); at() then gives nothing.
  void withdraw(std::size_t index);

  [[nodiscard]] std::size_t size() const noexcept { return where_.size(); }
  // Record `index` as it was kept; absent when withdrawn or never added.
  [[nodiscard]] std::optional<FoundRecord> at(std::size_t index) const;
  // Its status alone, without unpacking the rest; absent as for at().
  [[nodiscard]] std::optional<TileStatus> status_at(std::size_t index) const;

 private:
  static constexpr std::uint64_t kGone = ~std::uint64_t{0};
  static constexpr std::size_t kChunk = std::size_t{1} << 20;

  // Where the packed bytes of `f` now lie (chunk << 32 | offset).
  std::uint64_t pack(const FoundRecord& f);
  std::uint32_t folder_index(const FolderPath& folder);

  // Chunks that never move, so growing costs no copy of what is already kept.
  struct Chunk {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t capacity = 0, used = 0;
  };
  std::vector<Chunk> chunks_;
  std::vector<std::uint64_t> where_;
  std::vector<FolderPath> folders_;
  std::map<std::string_view, std::uint32_t, std::less<>> folder_of_;  // views into folders_' strings
  std::vector<SharedFileData> data_;
  std::vector<std::uint8_t>
      scratch_;  // one record's bytes before they go into a chunk  // the few records that have one (NTFS), by number
};

}  // namespace sorvel::core

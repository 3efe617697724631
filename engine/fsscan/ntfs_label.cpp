/*
 * Reads the volume's label from the first unnamed, resident volume name attribute of the volume
 * record. An empty result means either no label or one that could not be read.
 */
#include "engine/fsscan/ntfs_label_internal.hpp"

#include <system_error>

#include "engine/fsscan/walk_internal.hpp"

namespace sorvel::fsscan_detail {

std::string ntfs_volume_label(Mft& mft) {
  Bytes rec;
  if (mft.read(kVolumeRecord, rec) != RecordState::ok) return {};
  const auto h = record_header(rec);
  // Only a live base record counts; a nonzero base reference marks an extension of another record.
  if (!h || !h->in_use() || h->base_ref != 0) return {};
  AttributeWalk walk(rec, *h);
  while (auto a = walk.next()) {
    if (a->type != kAttrVolumeName || a->non_resident || !a->name.empty()) continue;
    return trimmed(to_utf8(decode_utf16le(a->value)));
  }
  return {};
}

std::string ntfs_volume_label(RawDevice& dev, std::uint64_t base, const NtfsGeometry& g) {
  try {
    auto mft = Mft::open(dev, base, g);
    return mft ? ntfs_volume_label(*mft) : std::string();
  } catch (const std::system_error&) {
    return {};
  }
}

}  // namespace sorvel::fsscan_detail

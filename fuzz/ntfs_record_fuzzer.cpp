// One NTFS file record of anything (512 bytes to 4 KiB of the input, in whole strides):
// the update sequence checked and put back, then, whether it held or not, the header, every
// attribute, the values this scan reads, the run lists and LZNT1 over resident values.
// Nothing is read past the record.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/fsscan/ntfs_lznt1_internal.hpp"
#include "engine/fsscan/ntfs_record_internal.hpp"
#include "engine/fsscan/ntfs_runs_internal.hpp"

namespace d = sorvel::fsscan_detail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t n = std::min<std::size_t>(size, 4096) / 512 * 512;
  if (n == 0) return 0;
  sorvel::Bytes record(data, data + n);
  (void)d::apply_fixups(record);
  const auto header = d::record_header(record);
  if (!header) return 0;
  d::AttributeWalk walk(record, *header);
  std::vector<d::RunPiece> pieces;
  sorvel::Bytes unit(65536);
  while (auto a = walk.next()) {
    if (a->non_resident) {
      d::RunList runs = d::decode_runs(a->mapping_pairs, a->lowest_vcn, 1ULL << 32, 4096);
      (void)d::first_overlapping_run(runs.runs);
      pieces.push_back({a->lowest_vcn, a->highest_vcn, std::move(runs)});
      continue;
    }
    switch (a->type) {
      case d::kAttrStandardInformation:
        (void)d::parse_standard_information(a->value);
        break;
      case d::kAttrFileName:
        (void)d::parse_file_name(a->value);
        break;
      case d::kAttrAttributeList:
        (void)d::parse_attribute_list(a->value);
        break;
      default:
        (void)d::lznt1_decompress(a->value, unit);
        break;
    }
  }
  d::RunList joined = d::join_pieces(std::move(pieces));
  d::keep_first_clusters(joined.runs, 1000);
  return 0;
}

// A file's attributes from its base record and the extension records its attribute list
// names, each of those checked to belong to it before anything of it is taken.

#include "engine/fsscan/ntfs_file_internal.hpp"

#include <algorithm>

namespace sorvel::fsscan_detail {
namespace {

class Gather {
 public:
  Gather(Mft& mft, std::uint64_t number, const RecordHeader& header, bool want_data)
      : mft_(mft), want_data_(want_data) {
    file_.number = number;
    file_.header = header;
  }

  FileRecord run(ByteView record) {
    take(record, file_.header, file_.number, true);
    if (list_) follow_list();
    if (want_data_ && !file_.data && !pieces_.empty()) {
      // Pieces without the one at VCN 0: the sizes are unknown, the stream is lost.
      file_.extensions_missing = true;
    }
    if (file_.data && !file_.data->resident) file_.data->runs = join_pieces(std::move(pieces_));
    return std::move(file_);
  }

 private:
  void take(ByteView rec, const RecordHeader& h, std::uint64_t rec_no, bool base) {
    const NtfsGeometry& g = mft_.geometry();
    AttributeWalk walk(rec, h);
    while (auto a = walk.next()) {
      switch (a->type) {
        case kAttrStandardInformation:
          if (base && !a->non_resident && !file_.info) file_.info = parse_standard_information(a->value);
          break;
        case kAttrAttributeList:
          if (base) list_ = *a;
          break;
        case kAttrFileName:
          if (!a->non_resident)
            if (auto fn = parse_file_name(a->value)) file_.names.push_back(std::move(*fn));
          break;
        case kAttrData:
          if (want_data_ && a->name.empty()) take_data(*a, rec_no, g);
          break;
        default:
          break;
      }
    }
  }

  void take_data(const Attribute& a, std::uint64_t rec_no, const NtfsGeometry& g) {
    if (!a.non_resident) {
      if (file_.data || !pieces_.empty()) return;  // one unnamed stream per file
      DataAttribute d;
      d.resident = true;
      d.record = rec_no;
      d.value_offset = a.value_offset;
      d.data_size = d.allocated_size = d.initialized_size = a.value.size();
      d.flags = a.flags;
      file_.data = d;
      return;
    }
    if (file_.data && file_.data->resident) return;
    const std::size_t left = kMaxFileRuns - std::min(kMaxFileRuns, runs_);
    RunPiece piece{a.lowest_vcn, a.highest_vcn, decode_runs(a.mapping_pairs, a.lowest_vcn, g.total_clusters, left)};
    runs_ += piece.list.runs.size();
    if (a.lowest_vcn == 0 && !file_.data) {
      DataAttribute d;
      d.data_size = a.data_size;
      d.allocated_size = a.allocated_size;
      d.initialized_size = a.initialized_size;
      d.flags = a.flags;
      d.compression_shift = a.compression_shift;
      file_.data = d;
    }
    pieces_.push_back(std::move(piece));
  }

  void follow_list() {
    Bytes held;
    ByteView list = list_->value;
    if (list_->non_resident) {
      const RunList runs = decode_runs(list_->mapping_pairs, 0, mft_.geometry().total_clusters, kMaxFileRuns);
      held = mft_.read_runs(runs.runs, std::min(list_->data_size, kMaxAttributeListBytes));
      list = held;
    }
    // Each record once, in the order the list first names it: a list that names a record
    // again, or the base itself, adds nothing.
    std::vector<std::uint64_t> records;
    for (const AttributeListEntry& e : parse_attribute_list(list)) {
      const bool wanted = e.type == kAttrFileName || (want_data_ && e.type == kAttrData && !e.named);
      const std::uint64_t n = ref_record(e.record_ref);
      if (!wanted || n == file_.number || std::find(records.begin(), records.end(), n) != records.end()) continue;
      if (records.size() == kMaxExtensionRecords) {
        file_.extensions_missing = true;
        break;
      }
      records.push_back(n);
    }
    Bytes ext;
    for (const std::uint64_t n : records) {
      const RecordState s = mft_.read(n, ext);
      const auto h = s == RecordState::ok ? record_header(ext) : std::nullopt;
      if (!h || !belongs(*h)) {
        file_.extensions_missing = true;
        continue;
      }
      take(ext, *h, n, false);
    }
  }

  // An extension record names its base and the base's sequence number at the time it was
  // written; freeing a record raises its sequence number, so a deleted file's extensions
  // name the sequence number one below the base's.
  [[nodiscard]] bool belongs(const RecordHeader& ext) const {
    const RecordHeader& base = file_.header;
    if (ref_record(ext.base_ref) != file_.number) return false;
    const std::uint16_t seq = ref_sequence(ext.base_ref);
    if (base.in_use()) return ext.in_use() && seq == base.sequence;
    return !ext.in_use() && (seq == base.sequence || static_cast<std::uint16_t>(seq + 1) == base.sequence);
  }

  Mft& mft_;
  bool want_data_;
  FileRecord file_;
  std::optional<Attribute> list_;
  std::vector<RunPiece> pieces_;
  std::size_t runs_ = 0;
};

}  // namespace

FileRecord gather_file(Mft& mft, std::uint64_t number, ByteView record, const RecordHeader& header, bool want_data) {
  return Gather(mft, number, header, want_data).run(record);
}

std::vector<std::size_t> listed_names(const std::vector<FileName>& names) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const FileName& n = names[i];
    const auto same = [&](std::size_t j) { return names[j].parent_ref == n.parent_ref && names[j].name == n.name; };
    if (std::any_of(out.begin(), out.end(), same)) continue;
    if (n.name_space == kNamespaceDos && std::any_of(names.begin(), names.end(), [&](const FileName& o) {
          return o.parent_ref == n.parent_ref && o.name_space != kNamespaceDos;
        }))
      continue;
    out.push_back(i);
  }
  return out;
}

std::optional<std::size_t> shown_name(const std::vector<FileName>& names) {
  std::optional<std::size_t> best;
  int best_rank = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::uint8_t ns = names[i].name_space;
    const int rank = ns == kNamespaceWin32 || ns == kNamespaceWin32AndDos ? 3 : ns == kNamespaceDos ? 1 : 2;
    if (rank > best_rank) {
      best = i;
      best_rank = rank;
    }
  }
  return best;
}

}  // namespace sorvel::fsscan_detail

/*
 * Stores folders in record order with their names packed into blocks, and builds a path by
 * climbing parent references until the root, $Extend or a break. The climb collects folders from
 * the bottom up, and the path is then written from the top down. Folders must be added in
 * increasing record order because lookups bisect the list. A place is worked out only once every
 * record on its chain has been passed by the reader, and is then cached by parent reference.
 */
#include "engine/fsscan/ntfs_folders_internal.hpp"

#include <algorithm>

#include "engine/fsscan/ntfs_record_internal.hpp"

namespace sorvel::fsscan_detail {

namespace {

// Also the longest name that can be kept, as a name never spans two blocks.
constexpr std::size_t kNameBlock = 1048576;

}  // namespace

void FolderMap::add(std::uint64_t record, std::uint16_t sequence, bool in_use, std::uint64_t parent_ref,
                    std::optional<std::string_view> name) {
  // A repeated or lower record is dropped, which keeps the list strictly sorted for find.
  if (!folders_.empty() && folders_.back().record >= record) return;  // read once, in order
  Folder f;
  f.record = record;
  f.parent_ref = parent_ref;
  f.sequence = sequence;
  f.in_use = in_use;
  if (name && name->size() <= kNameBlock && name_bytes_ + name->size() <= kMaxFolderNameBytes) {
    if (name_blocks_.empty() || name_blocks_.back().size() + name->size() > kNameBlock) {
      name_blocks_.emplace_back();
      name_blocks_.back().reserve(kNameBlock);
    }
    std::string& block = name_blocks_.back();
    // Block number and offset in one value: 100 bytes into the third block is 2 * 1048576 + 100 =
    // 2097252, which name_of splits again by division and remainder.
    f.name_at = static_cast<std::uint32_t>((name_blocks_.size() - 1) * kNameBlock + block.size());
    f.name_len = static_cast<std::uint32_t>(name->size());
    f.named = true;
    block.append(*name);
    name_bytes_ += name->size();
  }
  folders_.push_back(f);
}

const FolderMap::Folder* FolderMap::find(std::uint64_t record) const {
  const auto it = std::lower_bound(folders_.begin(), folders_.end(), record,
                                   [](const Folder& f, std::uint64_t r) { return f.record < r; });
  return it != folders_.end() && it->record == record ? &*it : nullptr;
}

std::string_view FolderMap::name_of(const Folder& f) const {
  return std::string_view(name_blocks_[f.name_at / kNameBlock]).substr(f.name_at % kNameBlock, f.name_len);
}

std::optional<FolderMap::Place> FolderMap::place(std::uint64_t parent_ref, std::uint64_t read_below) {
  Cached& slot = cache_[(parent_ref ^ (parent_ref >> 17)) % cache_.size()];
  if (slot.parent_ref == parent_ref) return slot.place;
  Place out;
  std::vector<const Folder*> chain;
  bool lost = false;
  for (std::uint64_t ref = parent_ref;;) {
    const std::uint64_t rec = ref_record(ref);
    // Returns without touching the cache, so the same reference can be asked again once more of
    // the table has been read.
    if (rec >= read_below) return std::nullopt;
    const Folder* f = find(rec);
    // The folder the reference names: the same record, at the sequence number it had.
    const bool same =
        f != nullptr && (f->in_use ? f->sequence : static_cast<std::uint16_t>(f->sequence - 1)) == ref_sequence(ref);
    // A root record that was never added still ends the chain normally; one present under another
    // sequence number counts as a break.
    if (rec == kNtfsRootRecord && (same || f == nullptr)) break;
    if (rec == kNtfsExtendRecord && same) {
      out.system = true;
      break;
    }
    // The search of the chain catches loops: if A lies in B and B in A, the climb from A meets A
    // again and the path becomes "Lost files/B/A".
    if (!same || std::find(chain.begin(), chain.end(), f) != chain.end() ||
        chain.size() == static_cast<std::size_t>(kNtfsMaxDepth)) {
      lost = true;
      break;
    }
    if (!f->in_use) out.below_deleted = true;
    chain.push_back(f);
    ref = f->parent_ref;
  }
  if (lost) out.folder = kLostFiles;
  // The chain begins with the nearest folder, so it is walked backwards: c, b gives "b/c".
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!out.folder.empty()) out.folder += '/';
    if ((*it)->named) {
      out.folder += name_of(**it);
    } else {
      out.folder += "folder_" + std::to_string((*it)->record);
    }
  }
  slot = {parent_ref, out};
  return out;
}

}  // namespace sorvel::fsscan_detail

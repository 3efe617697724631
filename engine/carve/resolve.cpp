// End resolution: each row's rule, with what the header pass already learnt of the hit.

#include <algorithm>
#include <stdexcept>

#include "engine/carve/content_names_internal.hpp"
#include "engine/carve/end_internal.hpp"
#include "engine/carve/end_reads_internal.hpp"
#include "engine/carve/end_walk_internal.hpp"
#include "engine/carve/footer_tracker_internal.hpp"
#include "engine/carve/jpeg_walk_internal.hpp"
#include "engine/carve/signatures_internal.hpp"
#include "engine/io/reader_internal.hpp"

namespace sorvel {
namespace {

// The RIFF row whose extension the form names, else `fallback` (the hit's own row).
std::size_t riff_row(const std::string& ext, std::size_t fallback) {
  const auto& table = SIGNATURES();
  for (std::size_t r = 0; r < table.size(); ++r)
    if (table[r].end == EndRule::riff_walk && table[r].ext == ext) return r;
  return fallback;
}

// What the header pass knew of one hit.
struct Streamed {
  Known known = Known::nothing;  // as ScanHit
  std::uint32_t length = 0;
  bool guess = false;
  std::uint64_t streamed_end = 0;
  bool head_checked = false;  // the header pass checked the hit's head
};

class Resolver {
 public:
  Resolver(EndReads& reads, std::uint64_t offset, std::size_t row, const Streamed& streamed, const NextHit& next)
      : reads_(reads), offset_(offset), row_(row), sig_(SIGNATURES().at(row)), streamed_(streamed), next_(next) {}

  std::optional<Resolved> run() {
    if (!streamed_.head_checked && sig_.head_check) {
      try {
        if (!sig_.head_check(reads_.bytes(offset_, kSizerHead))) return std::nullopt;
      } catch (const std::out_of_range&) {
        return std::nullopt;  // a check that would read past the head: no file's head
      }
    }
    auto r = by_rule();
    if (r) {
      if (const auto kind = content_kind(*r)) r->ext = *kind;
      r->name = kind_name(r->ext, r->row);
    }
    return r;
  }

 private:
  // What the file's content names it, beyond its row.
  std::optional<std::string> content_kind(const Resolved& r) {
    DeviceSource src(reads_, offset_, sig_.max_size);
    switch (sig_.end) {
      case EndRule::isobmff_walk:
        return _isobmff_kind(src);
      case EndRule::tiff_walk:
        return _tiff_kind(src);
      case EndRule::ole_walk:
        return _ole_kind(src);
      case EndRule::zip_walk:
        if (r.exact) return _zip_kind(src, r.end - offset_);
        return std::nullopt;
      default:
        return std::nullopt;
    }
  }

  std::optional<Resolved> by_rule() {
    switch (sig_.end) {
      case EndRule::isobmff_walk:
        if (const auto total = whole(_walk_isobmff(reads_, offset_, sig_.max_size))) return exact(*total);
        return std::nullopt;
      case EndRule::sizer:
        if (const auto size = sized()) return exact(*size);
        return std::nullopt;
      case EndRule::footer:
        if (const auto end = first_footer()) return Resolved{*end, row_, true, sig_.ext};
        return std::nullopt;
      case EndRule::jpeg_walk:
        return jpeg();
      case EndRule::cap_or_next:
        return cap_or_next();
      case EndRule::gif_walk:
        return walked(_gif_end, _gif_sound);
      case EndRule::tiff_walk:
        return walked(_tiff_end, _tiff_sound);
      case EndRule::mp3_walk:
        return mp3();
      case EndRule::sevenzip_walk:
        return walked(_7z_end);
      case EndRule::sqlite_walk:
        return walked(_sqlite_end);
      case EndRule::ole_walk:
        return walked(_ole_end);
      case EndRule::gzip_walk:
        return walked(_gzip_end, _gzip_sound);
      case EndRule::pdf_walk:
        return pdf();
      case EndRule::zip_walk:
        return zip();
      case EndRule::riff_walk:
        return riff();
      case EndRule::quicktime_walk:
        if (const auto total = whole(_walk_quicktime(reads_, offset_, sig_.max_size))) return exact(*total);
        return std::nullopt;
      case EndRule::rar_walk:
        return walked(_rar_end);
      case EndRule::raf_walk:
        return walked(_raf_end);
    }
    return std::nullopt;
  }

  Resolved exact(std::uint64_t size) const { return {offset_ + std::min(size, sig_.max_size), row_, true, sig_.ext}; }

  // A walk's answer, unless the budget refused it a read: a walk that could not see all
  // it asked for (a marker chain, the frames, the boxes) would end the file short.
  template <typename T>
  std::optional<T> whole(std::optional<T> walked) const {
    if (reads_.spent()) return std::nullopt;
    return walked;
  }

  // A fallback's end: the extraction pass delivers the file but lets it hide no header.
  Resolved guessed(std::uint64_t end) const { return {end, row_, false, sig_.ext}; }

  std::optional<Resolved> cap_or_next() const {
    const std::uint64_t cap_end = offset_ + sig_.max_size;
    if (next_.offset) return guessed(std::min(cap_end, *next_.offset));
    Resolved r = guessed(cap_end);
    r.waits = cap_end > next_.none_before;
    return r;
  }

  // The size field: settled by the header pass, or read from the head.
  std::optional<std::uint64_t> sized() {
    if (streamed_.known == Known::length) return streamed_.length;
    return sig_.sizer(reads_.bytes(offset_, kSizerHead), 0);
  }

  // The end of the first footer after the header: settled in the stream, searched on
  // from where the stream stopped, or searched from the header.
  std::optional<std::uint64_t> first_footer() {
    switch (streamed_.known) {
      case Known::nothing:
      case Known::tracking:  // never handed out so; read as nothing known
        return reads_.find_footer(offset_, offset_ + sig_.header.size(), sig_, sig_.max_size);
      case Known::absent:
      case Known::refused:
        return std::nullopt;
      case Known::search_on: {
        const std::uint64_t keep = sig_.footer->size() - 1;
        const std::uint64_t from = streamed_.streamed_end - std::min(streamed_.streamed_end, keep);
        return reads_.find_footer(offset_, from, sig_, sig_.max_size);
      }
      case Known::length:
        return offset_ + streamed_.length;
    }
    return std::nullopt;
  }

  // The row's walk; when it fails, the file is damaged and falls back to its footer or to
  // the cap or the next header, unless its first structures already fail (`sound`), when
  // it is no file at all.
  std::optional<Resolved> walked(std::optional<std::uint64_t> (*walk)(EndSource&),
                                 bool (*sound)(EndSource&) = nullptr) {
    DeviceSource src(reads_, offset_, sig_.max_size);
    if (sound && !sound(src) && !reads_.spent()) return std::nullopt;
    if (const auto size = whole(walk(src))) return exact(*size);
    if (sig_.footer) {
      if (const auto end = first_footer()) return guessed(*end);
      return std::nullopt;
    }
    return cap_or_next();
  }

  // "ID3" followed by bytes that are no tag header is chance, as on random bytes, where
  // these three letters come once in 16 MiB: no file. A valid tag whose frames fail still
  // falls back to the cap or the next header.
  std::optional<Resolved> mp3() {
    DeviceSource src(reads_, offset_, sig_.max_size);
    if (!_id3_tag_length(src)) return std::nullopt;
    return walked(_mp3_end);
  }

  std::optional<Resolved> jpeg() {
    if (streamed_.known != Known::nothing && streamed_.known != Known::tracking) {
      const auto end = first_footer();
      if (!end) return std::nullopt;
      if (streamed_.guess) return guessed(*end);
      return Resolved{*end, row_, true, sig_.ext};
    }
    const auto walk = whole(_walk_jpeg(reads_, offset_, sig_.max_size, reads_.medium_size()));
    if (walk && walk->kind == JpegWalk::Kind::refused) return std::nullopt;
    if (walk && walk->kind == JpegWalk::Kind::ends) return Resolved{walk->pos, row_, true, sig_.ext};
    if (walk && walk->kind == JpegWalk::Kind::scan) {
      if (const auto end = reads_.find_footer(offset_, walk->pos, sig_, sig_.max_size))
        return Resolved{*end, row_, true, sig_.ext};
      return std::nullopt;
    }
    if (const auto end = reads_.find_footer(offset_, offset_ + sig_.header.size(), sig_, sig_.max_size))
      return guessed(*end);
    return std::nullopt;
  }

  // The chain of "%%EOF" markers from the first one after the header.
  std::optional<Resolved> pdf() {
    const auto first = first_footer();
    if (!first) return std::nullopt;
    const std::uint64_t marker = *first - sig_.footer->size() - sig_.footer_trailer;
    DeviceSource src(reads_, offset_, sig_.max_size);
    if (const auto size = whole(_pdf_end(src, marker - offset_))) return exact(*size);
    return guessed(*first);
  }

  // The first end record after the header, checked; when it is not the archive's own
  // (a stored archive inside ends first), the search goes on behind it.
  std::optional<Resolved> zip() {
    const auto first = first_footer();
    if (!first) return std::nullopt;
    const std::uint64_t record = *first - sig_.footer->size() - sig_.footer_trailer - offset_;
    DeviceSource src(reads_, offset_, sig_.max_size);
    if (const auto size = whole(_zip_end_at(src, record))) return exact(*size);
    if (const auto size = whole(_zip_end(src, record + 1))) return exact(*size);
    return guessed(*first);
  }

  std::optional<Resolved> riff() {
    DeviceSource src(reads_, offset_, sig_.max_size);
    if (const auto r = whole(_riff_end(src))) {
      const std::size_t row = riff_row(r->ext, row_);
      const Signature& as = SIGNATURES()[row];
      return Resolved{offset_ + std::min(r->size, as.max_size), row, true, r->ext};
    }
    if (const auto size = sized()) return Resolved{offset_ + std::min(*size, sig_.max_size), row_, false, sig_.ext};
    return std::nullopt;
  }

  EndReads& reads_;
  const std::uint64_t offset_;
  const std::size_t row_;
  const Signature& sig_;
  const Streamed streamed_;
  const NextHit next_;
};

}  // namespace

std::optional<Resolved> _resolve_scan_hit(EndReads& reads, const ScanHit& hit, const NextHit& next,
                                          std::uint64_t streamed_end) {
  if (hit.known == Known::refused) return std::nullopt;
  auto r =
      Resolver(reads, hit.offset, hit.row, Streamed{hit.known, hit.length, hit.guess, streamed_end, true}, next).run();
  // A structure read with zeros in place of unreadable sectors can say anything: a FAT
  // of zeros claims every sector, a size field of zeros ends the file early. Its end is
  // kept, but as a guess, so that the damaged file hides no file behind it.
  if (r && r->exact && reads.unreadable_between(hit.offset, r->end)) r->exact = false;
  return r;
}

std::optional<Resolved> _resolve_scan_hit(RawDevice& dev, const ScanHit& hit, std::optional<std::uint64_t> next_offset,
                                          std::uint64_t streamed_end) {
  EndReads reads(dev);
  return _resolve_scan_hit(reads, hit, NextHit{next_offset}, streamed_end);
}

std::optional<std::uint64_t> _resolve_end(RawDevice& dev, const Hit& hit, std::optional<std::uint64_t> next_offset) {
  EndReads reads(dev);
  const auto r = Resolver(reads, hit.offset, hit.sig_index, Streamed{}, NextHit{next_offset}).run();
  if (!r) return std::nullopt;
  return r->end;
}

}  // namespace sorvel

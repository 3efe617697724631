#include "engine/carve/end_reads_internal.hpp"

#include <algorithm>
#include <cstring>

#include "engine/carve/end_internal.hpp"
#include "engine/io/align.hpp"
#include "engine/io/reader_internal.hpp"

namespace sorvel {
namespace {

constexpr std::uint64_t kWindow = 65536;
constexpr std::uint64_t kWindowAlign = 4096;
constexpr std::uint64_t kFooterChunk = 1048576;

std::uint64_t add_capped(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

}  // namespace

std::uint64_t end_work_budget(std::uint64_t scanned) {
  const std::uint64_t per = scanned > UINT64_MAX / kEndWorkPerByte ? UINT64_MAX : scanned * kEndWorkPerByte;
  return add_capped(kEndWorkBase, per);
}

EndReads::EndReads(RawDevice& dev, std::optional<std::uint64_t> budget)
    : dev_(dev), budget_(budget), medium_size_(dev.size_or_unknown()) {}

void EndReads::allow(std::uint64_t budget) {
  if (!budget_ || budget <= *budget_) return;
  budget_ = budget;
  exhausted_ = false;
}

bool EndReads::spend(std::uint64_t units) {
  if (!budget_) return true;
  if (exhausted_ || units > *budget_ - used_) {
    // What is left could not finish this step, nor would it finish the next.
    exhausted_ = true;
    return false;
  }
  used_ += units;
  return true;
}

ByteView EndReads::bytes(std::uint64_t at, std::size_t n, std::uint64_t until) {
  ++clock_;
  const std::uint64_t ss = dev_.sector_size() ? dev_.sector_size() : 1;
  if (medium_size_) until = std::min(until, *medium_size_);
  // The first byte no window may hold: a sector boundary at or after the request's end.
  const std::uint64_t stop = round_up(std::max(until, at + n), ss);
  const std::uint64_t first = round_down(at, kWindowAlign);
  if (n > kWindow) {
    large_.resize(static_cast<std::size_t>(round_up(at + n, ss) - first));
    _read_aligned_into(dev_, first, large_.span());
    return ByteView(large_.span().subspan(static_cast<std::size_t>(at - first), n));
  }
  for (Window& w : windows_) {
    if (w.data.size() == 0 || at < w.base || at - w.base > w.data.size() || n > w.data.size() - (at - w.base)) continue;
    w.used = clock_;
    return ByteView(w.data.span().subspan(static_cast<std::size_t>(at - w.base), n));
  }
  Window& w = *std::min_element(windows_.begin(), windows_.end(),
                                [](const Window& a, const Window& b) { return a.used < b.used; });
  w.base = first;
  w.data.resize(static_cast<std::size_t>(std::min(std::max(first + kWindow, round_up(at + n, ss)), stop) - first));
  _read_aligned_into(dev_, w.base, w.data.span());
  w.used = clock_;
  return ByteView(w.data.span().subspan(static_cast<std::size_t>(at - w.base), n));
}

EndReads::Memo& EndReads::memo_of(const Bytes& footer) {
  for (Memo& m : memos_)
    if (m.footer == footer) return m;
  memos_.push_back(Memo{footer, 0, 0, std::nullopt});
  return memos_.back();
}

std::optional<std::uint64_t> EndReads::search(const Bytes& footer, std::uint64_t from, std::uint64_t limit,
                                              bool& gave_up) {
  gave_up = false;
  const std::size_t keep = footer.size() - 1;
  const std::uint64_t ss = dev_.sector_size() ? dev_.sector_size() : 1;
  // Whole sectors are read, so that no read needs a buffer of its own; the bytes before
  // `from` and from `limit` on are not searched.
  std::uint64_t pos = round_down(from, ss);
  std::size_t skip = static_cast<std::size_t>(from - pos);
  const std::size_t chunk = static_cast<std::size_t>(round_up(std::min(kFooterChunk, limit - pos), ss));
  search_.resize(keep + chunk);
  const std::span<std::uint8_t> buf = search_.span();
  std::size_t carry = 0;
  std::uint64_t carry_base = pos;  // the offset of buf[0]
  while (pos < limit) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, round_up(limit - pos, ss)));
    if (!spend(n)) {
      gave_up = true;
      return std::nullopt;
    }
    const std::uint64_t bad_before = dev_.bad_sectors();
    const bool nothing = _read_aligned_into(dev_, pos, buf.subspan(carry, n)) == 0;
    const std::size_t valid = static_cast<std::size_t>(std::min<std::uint64_t>(n, limit - pos));
    const std::span<const std::uint8_t> hay = buf.subspan(skip, carry + valid - skip);
    if (const auto i = _find_literal(hay, footer)) return carry_base + skip + *i;
    // On a medium of unknown size, a read that brings nothing and fails nowhere is past
    // its end: all that follows reads as zeros, as these did.
    if (nothing && !medium_size_ && dev_.bad_sectors() == bad_before) return std::nullopt;
    const std::size_t new_carry = std::min(keep, hay.size());
    std::memmove(buf.data(), hay.subspan(hay.size() - new_carry).data(), new_carry);
    carry_base += skip + hay.size() - new_carry;
    carry = new_carry;
    skip = 0;
    pos += n;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> EndReads::find_footer(std::uint64_t start, std::uint64_t from, const Signature& sig,
                                                   std::uint64_t cap) {
  if (!sig.footer || sig.footer->empty()) return std::nullopt;
  const Bytes& footer = *sig.footer;
  const std::uint64_t len = footer.size();
  const std::uint64_t tail = len + sig.footer_trailer;
  std::uint64_t limit = add_capped(start, cap);
  // Past the medium's end every byte reads as zero, and no footer is all zeros: nothing
  // beyond the end plus one footer's length can match.
  if (medium_size_ && std::any_of(footer.begin(), footer.end(), [](std::uint8_t b) { return b != 0; }))
    limit = std::min(limit, add_capped(*medium_size_, len));
  if (from >= limit || limit - from < len) return std::nullopt;
  auto answer = [&](std::optional<std::uint64_t> at) -> std::optional<std::uint64_t> {
    if (!at || *at + len > limit) return std::nullopt;
    return *at + tail;
  };

  Memo& m = memo_of(footer);
  bool gave_up = false;
  if (m.to > 0 && m.from <= from) {
    if (m.found && *m.found >= from) return answer(m.found);  // the first one after m.from is the first after from
    // Nothing ends at or before m.to: go on from where a footer could still begin.
    const std::uint64_t resume = m.to - std::min<std::uint64_t>(m.to, len - 1);
    if (!m.found && from <= resume) {
      if (limit <= m.to) return std::nullopt;
      const auto at = search(footer, resume, limit, gave_up);
      if (gave_up) return std::nullopt;
      m.found = at;
      m.to = at ? *at + len : limit;
      return answer(at);
    }
  }
  const auto at = search(footer, from, limit, gave_up);
  if (gave_up) return std::nullopt;
  m.from = from;
  m.found = at;
  m.to = at ? *at + len : limit;
  return answer(at);
}

}  // namespace sorvel

/*
 * Builds one output file from spans of a medium, bytes made by the caller and runs of zeros,
 * appended in call order. Spans of the medium pass through one reused buffer, piece by piece. The
 * first span that runs past a known end sets a flag that is never cleared; from then on every
 * append only adds to the count of bytes left out. Finishing commits the output and reports that
 * count with the unreadable sectors.
 */
#include "engine/carve/medium_copy_internal.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace sorvel {

// The device's bad-sector count is noted here so that later differences leave out earlier
// failures.
MediumCopy::MediumCopy(RawDevice& dev, platform::OutputFile& out, const ExtractOptions& opts, std::uint64_t largest)
    : dev_(dev),
      out_(out),
      opts_(opts),
      size_known_(dev.size_or_unknown().has_value()),
      bad_at_start_(dev.bad_sectors()),
      medium_end_(dev.size_or_unknown().value_or(UINT64_MAX)) {
  buf_.resize(static_cast<std::size_t>(std::min(largest, kCopyChunk)));
}

std::optional<std::span<const std::uint8_t>> MediumCopy::read(std::uint64_t pos, std::uint64_t length) {
  if (opts_.cancel && opts_.cancel()) return std::nullopt;
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, buf_.size()));
  const std::span<std::uint8_t> chunk = buf_.span().first(n);
  const std::uint64_t bad_before = dev_.bad_sectors();
  const std::size_t got = dev_.read_into(pos, chunk);
  if (dev_.bad_sectors() > bad_before && !opts_.allow_unreadable)
    throw std::system_error(dev_.last_read_error(), "could not read " + dev_.path() + " (" +
                                                        std::to_string(dev_.bad_sectors() - bad_before) +
                                                        " unreadable sectors in bytes " + std::to_string(pos) + "-" +
                                                        std::to_string(pos + n - 1) + ")");
  // Without a known size, the end of the medium shows only as a read that brings nothing.
  if (got == 0 && dev_.bad_sectors() == bad_before && !size_known_)
    throw std::system_error(ENXIO, std::generic_category(),
                            "could not read " + dev_.path() + ": it ends before byte " + std::to_string(pos));
  return chunk;
}

void MediumCopy::write(std::span<const std::uint8_t> bytes) {
  if (ended_) {
    cut_short_ += bytes.size();
    return;
  }
  out_.write(bytes);
  written_ += bytes.size();
}

bool MediumCopy::copy(std::uint64_t pos, std::uint64_t length) {
  // The medium ends before these bytes: they and everything after are left out, so that
  // no byte of the file lands where another belongs.
  const std::uint64_t held = ended_ || pos >= medium_end_ ? 0 : std::min(length, medium_end_ - pos);
  if (held < length) ended_ = true;
  cut_short_ += length - held;
  for (std::uint64_t left = held; left > 0;) {
    const auto chunk = read(pos, std::min<std::uint64_t>(left, kCopyChunk));
    if (!chunk) return false;
    out_.write(*chunk);
    written_ += chunk->size();
    // Advance by what came back: a buffer smaller than kCopyChunk returns less than was asked.
    pos += chunk->size();
    left -= chunk->size();
  }
  return true;
}

Extracted MediumCopy::finish(NameClash on_clash) {
  // An output that is empty because nothing was asked for is still committed.
  if (written_ == 0 && cut_short_ > 0)
    throw std::system_error(ENXIO, std::generic_category(),
                            "could not read " + dev_.path() + ": it ends before the file's first byte");
  return Extracted{out_.commit(on_clash), unreadable(), false, cut_short_};
}

bool MediumCopy::zeros(std::uint64_t length) {
  if (ended_) {
    cut_short_ += length;
    // True, since false would tell the caller it was cancelled.
    return true;
  }
  written_ += length;
  static constexpr std::uint8_t kZeros[65536] = {};
  for (std::uint64_t done = 0; length > 0; done += std::min<std::uint64_t>(length, sizeof kZeros)) {
    if (done % kCopyChunk == 0 && opts_.cancel && opts_.cancel()) return false;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, sizeof kZeros));
    out_.write(std::span(kZeros, n));
    length -= n;
  }
  return true;
}

}  // namespace sorvel

#include <cctype>

#include "engine/carve/end_walk_internal.hpp"
#include "platform/text.hpp"

namespace sorvel {
namespace {

// The extension a RIFF form names: "AVI " avi, "WAVE" wav, others in lower case with
// their padding spaces dropped.
std::optional<std::string> form_ext(ByteView form) {
  if (form.matches(0, "AVI ")) return "avi";
  if (form.matches(0, "WAVE")) return "wav";
  std::string ext;
  for (std::size_t k = 0; k < 4; ++k) {
    const std::uint8_t c = form.u8(k);
    if (c == ' ') continue;
    if (!std::isalnum(c)) return std::nullopt;  // a form type is four letters, digits or spaces
    ext.push_back(static_cast<char>(c));
  }
  if (ext.empty()) return std::nullopt;
  return platform::ascii_lower(ext);
}

// A RIFF chunk at pos: its length with the 8 header bytes, when it lies within the limit.
std::optional<std::uint64_t> riff_at(EndSource& src, std::uint64_t pos, std::string_view form) {
  const auto h = src.get(pos, 12);
  if (!h || !h->matches(0, "RIFF") || !h->matches(8, form)) return std::nullopt;
  const std::uint64_t size = std::uint64_t{h->u32le(4)} + 8;
  if (size < 12 || size > src.limit() - pos) return std::nullopt;
  return size;
}

}  // namespace

std::optional<RiffEnd> _riff_end(EndSource& src) {
  const auto h = src.get(0, 12);
  if (!h || !h->matches(0, "RIFF")) return std::nullopt;
  const auto ext = form_ext(h->sub(8, 4));
  if (!ext) return std::nullopt;
  const std::string form(reinterpret_cast<const char*>(h->sub(8, 4).data()),
                         4);  // kept: the view goes with the next read
  const auto size = riff_at(src, 0, form);
  if (!size) return std::nullopt;
  std::uint64_t end = *size;
  // An AVI over 1 GiB goes on in "AVIX" RIFF chunks (OpenDML), each after the last.
  if (*ext == "avi") {
    while (const auto more = riff_at(src, end, "AVIX")) end += *more;
  }
  return RiffEnd{end, *ext};
}

}  // namespace sorvel

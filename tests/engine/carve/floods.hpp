#pragma once
// Crafted media that hold little but headers, the worst a deep scan can meet: each
// header of the table repeated, with its footer after it where it has one, every header
// in turn, and heads that pass the first checks of their walk before they fail (their
// sizes or chains running off, a checksum wrong), so that every hit costs its walk.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/carve/signatures.hpp"
#include "tests/engine/carve/test_media.hpp"

namespace sorvel::test {

struct Flood {
  std::string name;
  Bytes unit;  // repeated to fill the medium
  Bytes tail;  // the medium's last bytes
  friend void PrintTo(const Flood& f, std::ostream* os) { *os << f.name; }
};

inline Bytes u32le_bytes(std::uint32_t v) {
  Bytes b(4);
  put_u32le(b, 0, v);
  return b;
}

inline const std::vector<Flood>& floods() {
  static const std::vector<Flood> all = [] {
    std::vector<Flood> f;
    const auto& table = SIGNATURES();
    Bytes every, every_with_footers;
    std::vector<std::string> seen;
    for (const Signature& s : table) {
      const Bytes head = join({Bytes(s.header_offset, 0), s.header});
      every.insert(every.end(), head.begin(), head.end());
      every_with_footers.insert(every_with_footers.end(), head.begin(), head.end());
      const std::string key(s.header.begin(), s.header.end());
      if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;  // rows sharing a header
      seen.push_back(key);
      // Several rows of one type (GIF87a and GIF89a, both byte orders of TIFF, the ways a
      // QuickTime file begins): the later ones' names are numbered.
      // Built by appending only: GCC 12 at -O3 warns falsely (-Wrestrict) on chains of +.
      std::string name = "header_";
      name += s.ext;
      std::string numbered = name;
      numbered += '_';
      const auto same = std::count_if(f.begin(), f.end(),
                                      [&](const Flood& x) { return x.name == name || x.name.rfind(numbered, 0) == 0; });
      std::string suffix = s.ext;
      if (same > 0) {
        suffix += '_';
        suffix += std::to_string(same + 1);
      }
      f.push_back({"header_" + suffix, head, {}});
      if (s.footer) {
        f.push_back({"header_footer_" + suffix, join({head, *s.footer}), {}});
        every_with_footers.insert(every_with_footers.end(), s.footer->begin(), s.footer->end());
      }
    }
    f.push_back({"every_header", every, {}});
    f.push_back({"every_header_and_footer", every_with_footers, {}});

    // Heads that pass their first checks.
    f.push_back({"riff_past_the_end",
                 join({textb("RIFF"), u32le_bytes(0x7FFFFFF0), textb("AVI LIST"), u32le_bytes(4), textb("hdrl")}),
                 {}});
    Bytes riff512 =
        join({textb("RIFF"), u32le_bytes(0xFFFFFFF0), textb("AVI LIST"), u32le_bytes(200), textb("hdrlavih")});
    riff512.resize(512, 0);
    f.push_back({"riff_4gib_every_512_bytes", riff512, {}});
    // A JPEG start every 3 KiB whose APP1 segments run on through the starts after it: the
    // third segment of each ends two bytes into the next unit, past its start.
    Bytes app1(3072, 0);
    for (const std::size_t at : {0u, 2u, 1026u, 2050u}) {
      app1[at] = 0xFF;
      app1[at + 1] = at == 0 ? 0xD8 : 0xE1;
      if (at != 0) {
        app1[at + 2] = 0x03;  // 1022: the segment is 1024 bytes
        app1[at + 3] = 0xFE;
      }
    }
    f.push_back({"jpeg_app1_chains_through_the_next_starts", app1, {}});
    f.push_back({"gzip_magic_back_to_back", hexb({0x1F, 0x8B, 0x08}), {}});
    const Bytes app0 = hexb({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
    // A quantisation table makes the start a JPEG's; the bytes after it are no segment.
    Bytes dqt = hexb({0xFF, 0xDB, 0x00, 0x43, 0x00});
    dqt.resize(dqt.size() + 64, 0x01);
    f.push_back({"jpeg_app0_then_garbage", join({app0, dqt, hexb({0xFF, 0x00})}), hexb({0xFF, 0xD9})});
    f.push_back({"jpeg_long_segments", hexb({0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xF0}), {}});
    f.push_back({"id3_tag_then_a_frame", join({textb("ID3"), hexb({3, 0, 0, 0, 0, 0, 0xFF, 0xFB, 0x90, 0x64})}), {}});
    f.push_back({"gzip_member_heads", hexb({0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0, 3, 0xED, 0xC1}), {}});
    // A local header, then an end record whose directory never adds up, before every next one.
    Bytes eocd = hexb({0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 1, 0, 1, 0});
    eocd = join({eocd, u32le_bytes(46), u32le_bytes(0), hexb({0, 0})});
    f.push_back({"zip_end_records_that_fail", join({hexb({0x50, 0x4B, 0x03, 0x04}), Bytes(26, 0), eocd}), {}});
    // A 7z signature header whose own checksum holds, naming a next header far away.
    Bytes sz = hexb({0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, 0, 4});
    Bytes start(20, 0);
    put_u32le(start, 0, 0);       // next header offset, low
    put_u32le(start, 8, 0x8000);  // next header size: 32 KiB, read for its checksum
    const std::uint32_t crc = [&] {
      std::uint32_t c = 0xFFFFFFFFu;
      for (std::uint8_t b : start) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
      }
      return ~c;
    }();
    f.push_back({"sevenzip_far_next_header", join({sz, u32le_bytes(crc), start}), {}});
    // A TIFF whose first IFD lies a megabyte on.
    f.push_back({"tiff_far_ifd", join({hexb({0x49, 0x49, 0x2A, 0x00}), u32le_bytes(1 << 20)}), {}});
    f.push_back({"pdf_markers_with_bodies", textb("%PDF-1.4\n%%EOF\n1 0 obj\n"), {}});
    return f;
  }();
  return all;
}

// `flood`'s unit repeated over `size` bytes, its tail at the end.
inline Bytes flood_bytes(const Flood& flood, std::size_t size) {
  Bytes out;
  out.reserve(size);
  while (out.size() + flood.unit.size() <= size - std::min(size, flood.tail.size()))
    out.insert(out.end(), flood.unit.begin(), flood.unit.end());
  out.resize(size - std::min(size, flood.tail.size()), 0);
  out.insert(out.end(), flood.tail.begin(), flood.tail.end());
  return out;
}

}  // namespace sorvel::test

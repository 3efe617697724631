// Thumbnails and photo dates from arbitrary bytes, for every extension a thumbnail is
// tried for: the first input byte picks the extension, the rest are the file's head.

#include <QCoreApplication>
#include <cstddef>
#include <cstdint>
#include <span>

#include "app/thumbs/preview.hpp"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // Qt finds its image plugins through the application object.
  static QCoreApplication app(*argc, *argv);
  sorvel::app::load_decoders();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using sorvel::app::IMAGE_EXTS;
  if (size == 0) return 0;
  const auto ext = IMAGE_EXTS[data[0] % IMAGE_EXTS.size()];
  (void)sorvel::app::preview_from_bytes(std::span(data + 1, size - 1), ext);
  return 0;
}

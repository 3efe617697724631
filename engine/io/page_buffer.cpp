/*
 * Manages a page-aligned block that is reused until more is asked for.
 */
#include "engine/io/page_buffer_internal.hpp"

#include <new>

namespace sorvel {
namespace {

constexpr std::size_t kPage = 4096;

}  // namespace

void PageBuffer::Free::operator()(std::uint8_t* p) const { ::operator delete[](p, std::align_val_t{kPage}); }

void PageBuffer::resize(std::size_t n) {
  if (n > capacity_) {
    // Growing drops the old bytes, and the new ones are left uninitialised.
    data_.reset(static_cast<std::uint8_t*>(::operator new[](n, std::align_val_t{kPage})));
    capacity_ = n;
  }
  size_ = n;
}

}  // namespace sorvel

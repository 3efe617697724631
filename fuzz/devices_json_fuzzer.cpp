// The device queries' output as any program might print it: every record builder either
// gives its records or throws, never worse.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/devices.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace p = sorvel::platform;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    (void)p::_disks_from_output(text);
  } catch (const std::exception&) {
  }
  try {
    (void)p::_volumes_from_output(text);
  } catch (const std::exception&) {
  }
#ifndef _WIN32
  try {
    const auto lsblk = nlohmann::json::parse(text);
    (void)p::_lsblk_disks(lsblk);
    (void)p::_lsblk_volumes(lsblk);
  } catch (const std::exception&) {
  }
#endif
  return 0;
}

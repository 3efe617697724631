#include "platform/output_file.hpp"

#include <atomic>
#include <cstdio>
#include <random>

#include "platform/output_file_parts.hpp"

namespace sorvel::platform {

namespace output_detail {

std::string temp_file_name() {
  static std::atomic<std::uint64_t> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}()};
  const std::uint64_t v = rng() ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  char buf[40];
  std::snprintf(buf, sizeof buf, ".sorvel-%016llx.part", static_cast<unsigned long long>(v));
  return buf;
}

std::string folder_of(const std::string& path) {
#ifdef _WIN32
  const auto sep = path.find_last_of("\\/");
#else
  const auto sep = path.rfind('/');
#endif
  return sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
}

}  // namespace output_detail

std::string numbered_name(const std::string& name, unsigned n) {
  // Built by appending only: GCC 12 at -O3 warns falsely (-Wrestrict) on chains of +.
  const std::string number = std::to_string(n);
  // The extension runs from the last dot, unless only dots stand before that dot.
  const auto dot = name.rfind('.');
  const bool has_ext = dot != std::string::npos && name.find_first_not_of('.') < dot;
  std::string out = has_ext ? name.substr(0, dot) : name;
  out.push_back('_');
  out.append(number);
  if (has_ext) out.append(name, dot, std::string::npos);
  return out;
}

}  // namespace sorvel::platform

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/command.hpp"
#include "cli/medium_guard.hpp"
#include "cli/progress.hpp"
#include "engine/carve/carver.hpp"

namespace sorvel::cli {
namespace {

std::uint64_t parse_count(const std::string& option, const std::string& text) {
  std::uint64_t v = 0;
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || p != text.data() + text.size())
    throw UsageError(option + " needs a non-negative whole number of bytes, not '" + text + "'");
  return v;
}

std::set<std::string> parse_types(const std::string& list) {
  std::set<std::string> known;
  for (const auto& s : SIGNATURES()) known.insert(s.ext);
  std::set<std::string> out;
  std::size_t from = 0;
  while (from <= list.size()) {
    const std::size_t comma = std::min(list.find(',', from), list.size());
    std::string t = list.substr(from, comma - from);
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    while (!t.empty() && t.front() == ' ') t.erase(t.begin());
    while (!t.empty() && t.back() == ' ') t.pop_back();
    if (!t.empty() && t.front() == '.') t.erase(t.begin());
    if (!t.empty()) {
      if (!known.count(t)) {
        std::string names;
        for (const auto& k : known) names += (names.empty() ? "" : ",") + k;
        throw UsageError("unknown type '" + t + "' (known: " + names + ")");
      }
      out.insert(t);
    }
    from = comma + 1;
  }
  if (out.empty()) throw UsageError("--types needs at least one type");
  return out;
}

std::string json_line(const Recovered& r) {
  const nlohmann::ordered_json line = {
      {"path", r.path}, {"sig_name", r.sig_name}, {"ext", r.ext}, {"offset", r.offset}, {"size", r.size}};
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

int run_carve(const std::vector<std::string>& args) {
  std::optional<std::string> source, out_dir;
  bool force = false;
  CarveOptions opts;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i], value;
    bool has_value = false;
    if (a.rfind("--", 0) == 0) {
      if (const auto eq = a.find('='); eq != std::string::npos) {
        value = a.substr(eq + 1);
        a = a.substr(0, eq);
        has_value = true;
      }
      auto take = [&]() -> std::string {
        if (has_value) return value;
        if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
        return args[++i];
      };
      if (a == "--force") {
        if (has_value) throw UsageError("--force takes no value");
        force = true;
      } else if (a == "--types") {
        opts.only_exts = parse_types(take());
      } else if (a == "--out") {
        out_dir = take();
        if (out_dir->empty()) throw UsageError("--out needs a folder");
      } else if (a == "--block-size") {
        opts.block_size = parse_count(a, take());
        if (opts.block_size == 0) throw UsageError("--block-size must be at least 1");
      } else if (a == "--start") {
        opts.start = parse_count(a, take());
      } else if (a == "--end") {
        opts.end = parse_count(a, take());
      } else if (a == "--min-size") {
        opts.min_size = parse_count(a, take());
      } else {
        throw UsageError("unknown option '" + a + "'");
      }
    } else if (!source) {
      source = a;
    } else {
      throw UsageError("unexpected argument '" + a + "'");
    }
  }
  if (!source) throw UsageError("missing SOURCE");
  if (opts.end && *opts.end < opts.start) throw UsageError("--end lies before --start");

  // The medium is opened (read-only) before anything is created, so that the range can
  // be checked against it.
  RawDevice dev(*source);
  if (opts.start % dev.sector_size() != 0)
    throw UsageError("--start must be a multiple of the sector size (" + std::to_string(dev.sector_size()) + ")");
  if (const auto total = dev.size(); total && opts.start >= *total)
    throw UsageError("--start lies at or past the end of " + *source + " (" + std::to_string(*total) + " bytes)");
  if (out_dir) refuse_unsafe_output(*source, *out_dir, force);

  install_interrupt_flag();
  ProgressBar bar;
  opts.deliver = out_dir ? Delivery::file : Delivery::defer;
  opts.cancel = [] { return interrupted(); };
  opts.progress = [&](std::uint64_t d, std::uint64_t t, std::uint64_t f) { bar.update(d, t, f); };
  std::uint64_t count = 0;
  opts.on_file = [&](const Recovered& r) {
    bar.clear();
    print_line(json_line(r));
    ++count;
  };
  carve(dev, out_dir.value_or(""), opts);
  bar.clear();
  require_something_read(dev);
  const nlohmann::ordered_json summary = {{"count", count}, {"unreadable_sectors", dev.unreadable_sectors()}};
  print_line(summary.dump());
  return interrupted() ? kInterruptedExit : 0;
}

}  // namespace sorvel::cli

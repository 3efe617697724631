// sorvel-cli list: the quick scan of one source as JSON Lines.

#include <cstdio>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cli/command.hpp"
#include "cli/medium_guard.hpp"
#include "cli/progress.hpp"
#include "engine/fsscan/fsscan.hpp"
#include "platform/text.hpp"
#include "platform/unicode_lower.hpp"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace sorvel::cli {
namespace {

bool is_terminal(std::FILE* f) {
#ifdef _WIN32
  return _isatty(_fileno(f)) != 0;
#else
  return isatty(fileno(f)) != 0;
#endif
}

std::set<std::string> parse_types(std::string_view list) {
  std::set<std::string> out;
  std::size_t from = 0;
  while (from <= list.size()) {
    const std::size_t comma = std::min(list.find(',', from), list.size());
    std::string item = platform::trim_white_space(list.substr(from, comma - from));
    if (!item.empty() && item.front() == '.') item.erase(0, 1);
    if (!item.empty()) out.insert(platform::unicode_lower(item));
    from = comma + 1;
  }
  if (out.empty()) throw UsageError("--types needs at least one extension, e.g. --types jpg,png");
  return out;
}

std::string dump_line(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

int run_list(const std::vector<std::string>& args) {
  std::optional<std::string> source;
  std::set<std::string> types;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string& a = args[k];
    if (a == "--types") {
      if (k + 1 >= args.size()) throw UsageError("--types needs a value");
      types = parse_types(args[++k]);
    } else if (a.starts_with("--types=")) {
      types = parse_types(std::string_view(a).substr(8));
    } else if (a.starts_with("-") && a.size() > 1) {
      throw UsageError("unknown option '" + a + "'");
    } else if (source) {
      throw UsageError("unexpected argument '" + a + "'");
    } else {
      source = a;
    }
  }
  if (!source) throw UsageError("missing SOURCE");

  install_interrupt_flag();
  ProgressBar live;
  const bool shared_terminal = live.enabled() && is_terminal(stdout);

  QuickScanOptions opts;
  opts.only_exts = types;
  // Each file is printed the moment it is found, so an interrupted scan keeps what it showed.
  opts.on_file = [&live, shared_terminal](const FoundFile& f) {
    if (shared_terminal) live.clear();
    nlohmann::ordered_json j;
    j["name"] = f.name;
    j["ext"] = f.ext;
    j["offset"] = f.offset;
    j["size"] = f.size;
    j["deleted"] = f.deleted;
    j["date"] = f.date ? nlohmann::ordered_json(*f.date) : nlohmann::ordered_json(nullptr);
    print_line(dump_line(j));
  };
  opts.progress = [&live](std::uint64_t done, std::uint64_t total, std::uint64_t found) {
    live.update(done, total, found);
  };
  opts.cancel = [] { return interrupted(); };

  // Opened here, not by the scan, so that what its reads met can be told.
  RawDevice dev(*source);
  const QuickScanResult result = quick_scan(dev, opts);
  live.clear();
  require_something_read(dev);

  nlohmann::ordered_json summary;
  summary["fs"] = result.first ? nlohmann::ordered_json(*result.first) : nlohmann::ordered_json(nullptr);
  summary["count"] = result.second.size();
  summary["unreadable_sectors"] = dev.unreadable_sectors();
  print_line(dump_line(summary));
  return interrupted() ? kInterruptedExit : 0;
}

}  // namespace sorvel::cli

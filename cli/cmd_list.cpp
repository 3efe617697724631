// sorvel-cli list: the quick scan of one source as JSON Lines.

#include <cstdio>
#include <iostream>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cli/command.hpp"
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

const char* fs_name(FsKind fs) { return fs == FsKind::exfat ? "exfat" : "fat"; }

std::string dump_line(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

int run_list(const std::vector<std::string>& args) {
  std::optional<std::string> source;
  std::set<std::string> types;
  bool enter_deleted_folders = true;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string& a = args[k];
    if (a == "--types") {
      if (k + 1 >= args.size()) throw UsageError("--types needs a value");
      types = parse_types(args[++k]);
    } else if (a.starts_with("--types=")) {
      types = parse_types(std::string_view(a).substr(8));
    } else if (a == "--no-deleted-folders") {
      enter_deleted_folders = false;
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
  opts.enter_deleted_folders = enter_deleted_folders;
  // Each file is printed the moment it is found, so an interrupted scan keeps what it showed.
  // One object for every line: its keys stay in place (in the order printed) and only the
  // values change, which spares a hundred thousand small allocations on a large card.
  nlohmann::ordered_json j = {{"name", ""}, {"folder", ""},     {"ext", ""},      {"offset", 0},
                              {"size", 0},  {"deleted", false}, {"date", nullptr}};
  opts.on_file = [&live, &j, shared_terminal](const FoundFile& f) {
    if (shared_terminal) live.clear();
    j["name"] = f.name;
    j["folder"] = f.folder;
    j["ext"] = f.ext;
    j["offset"] = f.offset;
    j["size"] = f.size;
    j["deleted"] = f.deleted;
    j["date"] = f.date ? nlohmann::ordered_json(*f.date) : nlohmann::ordered_json(nullptr);
    // Only a fragmented file needs its runs: a file in one run starts at its offset.
    if (f.extents.size() >= 2) {
      nlohmann::ordered_json runs = nlohmann::ordered_json::array();
      for (const Extent& e : f.extents) runs.push_back({e.offset, e.length});
      j["extents"] = std::move(runs);
    } else if (j.contains("extents")) {
      j.erase("extents");
    }
    std::cout << dump_line(j) << '\n';
  };
  opts.progress = [&live](std::uint64_t done, std::uint64_t total, std::uint64_t found) {
    live.update(done, total, found);
  };
  opts.cancel = [] { return interrupted(); };

  const QuickScanResult result = quick_scan(*source, opts);
  live.clear();

  nlohmann::ordered_json summary;
  summary["fs"] = result.fs ? nlohmann::ordered_json(fs_name(*result.fs)) : nlohmann::ordered_json(nullptr);
  summary["count"] = result.files.size();
  std::cout << dump_line(summary) << '\n';
  std::cout.flush();
  return interrupted() ? kInterruptedExit : 0;
}

}  // namespace sorvel::cli

// sorvel-cli list: the quick scan of one source as JSON Lines.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cli/command.hpp"
#include "engine/fsscan.hpp"
#include "platform/text.hpp"
#include "platform/unicode_lower.hpp"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace sorvel::cli {
namespace {

// Set by Ctrl-C; a lock-free atomic is what a signal handler may touch.
std::atomic<bool> g_cancel{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_interrupt(int /*sig*/) { g_cancel.store(true); }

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

// One live line on a terminal's stderr, rewritten at most ten times a second.
class LiveLine {
 public:
  explicit LiveLine(bool on) : on_(on) {}
  ~LiveLine() { clear(); }
  LiveLine(const LiveLine&) = delete;
  LiveLine& operator=(const LiveLine&) = delete;

  // Erases the line, so that a listing written to the same terminal starts on a clean line.
  void clear() {
    if (!on_ || !shown_) return;
    std::fprintf(stderr, "\r%*s\r", kWidth, "");
    std::fflush(stderr);
    shown_ = false;
  }

  void update(std::uint64_t done, std::uint64_t total, std::uint64_t found) {
    if (!on_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    shown_ = true;
    const double pct = total == 0 ? 0.0 : 100.0 * static_cast<double>(done) / static_cast<double>(total);
    // Padded to a fixed width instead of an erase sequence, which older Windows consoles print.
    std::fprintf(stderr, "\r%-*s", kWidth, line(found, pct).c_str());
    std::fflush(stderr);
  }

 private:
  static constexpr int kWidth = 60;

  static std::string line(std::uint64_t found, double pct) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "quick scan: %llu files, at %.1f%%", static_cast<unsigned long long>(found), pct);
    return buf;
  }

  bool on_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point last_{};
};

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

  g_cancel.store(false);
  const auto previous = std::signal(SIGINT, on_interrupt);
  LiveLine live(is_terminal(stderr));
  const bool shared_terminal = is_terminal(stderr) && is_terminal(stdout);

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
    std::cout << dump_line(j) << '\n';
  };
  opts.progress = [&live](std::uint64_t done, std::uint64_t total, std::uint64_t found) {
    live.update(done, total, found);
  };
  opts.cancel = [] { return g_cancel.load(); };

  QuickScanResult result;
  try {
    result = quick_scan(*source, opts);
  } catch (...) {
    std::signal(SIGINT, previous);
    throw;
  }
  std::signal(SIGINT, previous);
  live.clear();

  nlohmann::ordered_json summary;
  summary["fs"] = result.first ? nlohmann::ordered_json(*result.first) : nlohmann::ordered_json(nullptr);
  summary["count"] = result.second.size();
  std::cout << dump_line(summary) << '\n';
  std::cout.flush();
  return g_cancel.load() ? 130 : 0;
}

}  // namespace sorvel::cli

// sorvel-cli list: the quick scan of one source as JSON Lines.

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cli/arguments.hpp"
#include "cli/batched_lines.hpp"
#include "cli/command.hpp"
#include "cli/found_json.hpp"
#include "cli/medium_guard.hpp"
#include "cli/progress.hpp"
#include "engine/fsscan/fsscan.hpp"

namespace sorvel::cli {
namespace {

struct ListArgs {
  std::string source, types;
  CLI::Option* types_given = nullptr;
  bool no_deleted_folders = false;
};

int run_list(const ListArgs& a) {
  std::set<std::string> types;
  if (a.types_given->count() > 0) types = parse_types(a.types, TypeScope::any);

  install_interrupt_flag();
  ProgressBar live;
  const bool shared_terminal = live.enabled() && is_terminal(stdout);

  QuickScanOptions opts;
  opts.only_exts = types;
  opts.enter_deleted_folders = !a.no_deleted_folders;
  // Each file is printed as it is found (in batches at most 50 ms old), so an interrupted
  // or killed scan keeps what it showed.
  BatchedLines out;
  // One object serves every line: its keys stay in place (in the order printed) and only
  // the values change, through references taken once, which spares a hundred thousand
  // small allocations and key searches on a large card.
  nlohmann::ordered_json j = {{"name", ""},       {"folder", ""},      {"ext", ""},       {"offset", 0}, {"size", 0},
                              {"deleted", false}, {"state", "intact"}, {"date", nullptr}, {"volume", 0}};
  struct Fields {
    nlohmann::ordered_json &name, &folder, &ext, &offset, &size, &deleted, &state, &date, &volume;
  } field{j["name"], j["folder"], j["ext"], j["offset"], j["size"], j["deleted"], j["state"], j["date"], j["volume"]};
  // Each file is printed and let go: the list need not hold them all as well.
  opts.keep_files = false;
  std::uint64_t count = 0;
  opts.on_file = [&live, &out, &j, &field, &count, shared_terminal](const FoundFile& f) {
    ++count;
    field.name = f.name;
    field.folder = f.folder;
    field.ext = f.ext;
    field.offset = f.offset;
    field.size = f.size;
    field.deleted = f.deleted;
    field.state = state_text(f.state);
    field.date = f.date ? nlohmann::ordered_json(*f.date) : nlohmann::ordered_json(nullptr);
    field.volume = f.volume;
    std::string line = json_text(j);
    // Said only of the few files it is true of, so that every other line stays as it is.
    if (f.encrypted) {
      line.pop_back();
      line.append(",\"encrypted\":true}");
    }
    // A file in one run of its size starts at its offset; any other needs its runs, last.
    if (!(f.extents.size() == 1 && f.extents[0].offset == f.offset && f.extents[0].length == f.size)) {
      nlohmann::ordered_json runs = nlohmann::ordered_json::array();
      for (const Extent& e : f.extents) runs.push_back({e.offset, e.length});
      line.pop_back();
      line.append(",\"extents\":").append(json_text(runs)).push_back('}');
    }
    // On a shared terminal the bar is wiped before each line, so lines go out one by one.
    if (shared_terminal) {
      live.clear();
      out.add(line);
      out.flush();
    } else {
      out.add(line);
    }
  };
  opts.progress = [&live, &out](std::uint64_t done, std::uint64_t total, std::uint64_t found) {
    out.flush_if_due();
    live.update(done, total, found);
  };
  opts.cancel = [&out] {
    out.flush_if_due();
    return interrupted();
  };

  // Opened here, not by the scan, so that what its reads met can be told.
  RawDevice dev(a.source);
  const QuickScanResult result = quick_scan(dev, opts);
  out.flush();
  live.clear();
  require_something_read(dev);

  std::uint64_t not_entered = 0;
  for (std::size_t i = 0; i < result.volumes.size(); ++i) {
    const FoundVolume& v = result.volumes[i];
    nlohmann::ordered_json line;
    line["volume"] = i;
    line["partition"] = v.partition;
    line["offset"] = v.offset;
    line["size"] = v.size;
    line["fs"] = fs_json(v.fs);
    line["label"] = v.label;
    line["supported"] = v.supported;
    line["count"] = v.files;
    if (v.folders_not_entered > 0) line["folders_not_entered"] = v.folders_not_entered;
    print_line(json_text(line));
    not_entered += v.folders_not_entered;
  }
  nlohmann::ordered_json summary;
  summary["fs"] = fs_json(result.fs);
  summary["volumes"] = result.volumes.size();
  summary["count"] = count;
  summary["unreadable_sectors"] = dev.unreadable_sectors();
  if (not_entered > 0) summary["folders_not_entered"] = not_entered;
  print_line(json_text(summary));
  return interrupted() ? kInterruptedExit : 0;
}

}  // namespace

Command add_list(CLI::App& app) {
  auto args = std::make_shared<ListArgs>();
  CLI::App* sub = app.add_subcommand(
      "list", "Quick scan: lists the files of every FAT, exFAT and NTFS volume, deleted ones included");
  sub->add_option("SOURCE", args->source, "the disk, volume or image file to list")->required();
  args->types_given = add_types_option(sub, args->types);
  sub->add_flag("--no-deleted-folders", args->no_deleted_folders, "do not look inside deleted folders");
  sub->footer(
      "Runs the quick scan of SOURCE (a disk, a volume or an image file) over every volume it\nholds (a filesystem "
      "at byte 0, or every partition of its MBR or GPT) and prints JSON\nLines: one {\"name\", \"folder\", "
      "\"ext\", \"offset\", \"size\", \"deleted\", \"state\", \"date\",\n\"volume\"} line per file found, "
      "\"state\" being \"intact\", \"partly overwritten\",\n\"overwritten\" or \"damaged\" (a chain that loops, "
      "breaks or leaves the volume before the\nsize), with \"encrypted\": true after \"volume\" for a file NTFS "
      "encrypts (EFS: its\nbytes are listed and copied as stored, never decrypted), and \"extents\": [[offset, "
      "length],\n...] last for a file that is not one run of its size from its offset (an NTFS file kept\ninside "
      "its file record: where its bytes lie in the record; a compressed or sparse one:\nwhere its stored bytes "
      "lie); then one {\"volume\", \"partition\", \"offset\",\n"
      "\"size\", \"fs\", \"label\", \"supported\", \"count\"} line per volume (\"volume\" is its index, which "
      "file\nlines name; an ext4 or other unread volume has \"supported\": false and no files), then "
      "{\"fs\",\n\"volumes\", "
      "\"count\": N, \"unreadable_sectors\": M}, M being the sectors that could not be read\nand were taken as "
      "zeros; after M, \"folders_not_entered\": K when K folders nested more than 128\nlevels deep were left "
      "unread (their volume's line says so too). Live files come in directory order as each volume is read, "
      "its\ndeleted ones after them. Deleted "
      "folders are looked into while their clusters are still\nfree. A medium of which nothing at all could be read "
      "is an error (status 1).\n\nCtrl-C stops reading further folders; the files found so far are printed and the "
      "exit\nstatus is 130.");
  return {sub, [args] { return run_list(*args); }};
}

}  // namespace sorvel::cli

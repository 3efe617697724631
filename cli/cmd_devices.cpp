/*
 * Prints the disks and volumes that the platform layer lists as one indented JSON document on
 * stdout. The two lists are gathered in turn into arrays and joined under their keys just before
 * printing, so nothing is written until both are complete.
 */
#include <iostream>
#include <optional>

#include <nlohmann/json.hpp>

#include "cli/command.hpp"
#include "platform/devices.hpp"

namespace sorvel::cli {

namespace {

// true for a spinning disk, false for an SSD or flash, null when the system does not say.
nlohmann::ordered_json rotational(const std::optional<bool>& r) {
  // Both arms are spelled out as JSON values because the conditional needs one common type; an
  // absent value becomes null and is not mistaken for false.
  return r ? nlohmann::ordered_json(*r) : nlohmann::ordered_json(nullptr);
}

int run_devices() {
  // Begun as an explicit array so that a machine with no disks prints []; a default JSON value
  // would print null. The volumes below follow the same rule.
  nlohmann::ordered_json disks = nlohmann::ordered_json::array();
  for (const auto& d : platform::list_physical_disks()) {
    disks.push_back({{"index", d.index},
                     {"model", d.model},
                     {"size_bytes", d.size_bytes},
                     {"interface", d.interface},
                     {"media_type", d.media_type},
                     {"serial", d.serial},
                     {"path", d.path()},
                     {"is_removable", d.is_removable()},
                     {"is_card", d.is_card()},
                     {"rotational", rotational(d.rotational)}});
  }
  nlohmann::ordered_json volumes = nlohmann::ordered_json::array();
  for (const auto& v : platform::list_volumes()) {
    volumes.push_back({{"letter", v.letter},
                       {"label", v.label},
                       {"fs", v.fs},
                       {"size_bytes", v.size_bytes},
                       {"free_bytes", v.free_bytes},
                       {"drive_type", v.drive_type},
                       {"path", v.path()},
                       {"rotational", rotational(v.rotational)}});
  }
  const nlohmann::ordered_json doc = {{"disks", disks}, {"volumes", volumes}};
  // Bytes in a model or label that are not valid UTF-8 are replaced, where the default handler
  // would throw and lose the whole document.
  std::cout << doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
  return 0;
}

}  // namespace

Command add_devices(CLI::App& app) {
  CLI::App* sub = app.add_subcommand("devices", "Lists the disks and volumes this machine sees");
  sub->footer(
      "Prints them as one JSON document: {\"disks\": [...], \"volumes\": [...]}; \"rotational\" is true\nfor a "
      "spinning disk, false for an SSD or flash, null when the system does not say.");
  return {sub, run_devices};
}

}  // namespace sorvel::cli

// sorvel-cli: the engines from a shell, for scripts and servers.

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/command.hpp"

// Registers the commands, finds the one named by the first argument, parses the command line and
// runs that command, returning its exit status. The name is looked up before parsing so that parse
// errors can carry it.
int main(int argc, char** argv) {
  using sorvel::cli::Command;
  CLI::App app{"Recovers files from disks, cards and disk images, which it only ever reads.", "sorvel-cli"};
  app.get_formatter()->label("Usage", "usage");
  app.require_subcommand(1);
  app.footer("sorvel-cli COMMAND --help describes one command.");
  // `chosen` points into this vector, so it must not change after the lookup.
  const std::vector<Command> commands = {sorvel::cli::add_devices(app), sorvel::cli::add_list(app),
                                         sorvel::cli::add_carve(app),   sorvel::cli::add_extract(app),
                                         sorvel::cli::add_scan(app),    sorvel::cli::add_recover(app)};

  if (argc < 2) {
    std::fprintf(stderr, "sorvel-cli: missing command (see sorvel-cli --help)\n");
    return 2;
  }
  const std::string first = argv[1];
  const Command* chosen = nullptr;
  for (const auto& c : commands)
    if (c.sub->get_name() == first) chosen = &c;
  if (chosen == nullptr && !first.starts_with("-")) {
    std::fprintf(stderr, "sorvel-cli: unknown command '%s' (see sorvel-cli --help)\n", first.c_str());
    return 2;
  }
  const std::string who = chosen ? "sorvel-cli " + first : "sorvel-cli";

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(e);  // --help
    std::fprintf(stderr, "%s: %s\n", who.c_str(), e.what());
    return 2;
  }
  // A first argument starting with "-" passes the unknown-command check with `chosen` still null,
  // so it has to be stopped before the call below.
  if (chosen == nullptr) return 2;
  try {
    return chosen->run();
  } catch (const sorvel::cli::UsageError& e) {
    std::fprintf(stderr, "%s: %s\n", who.c_str(), e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", who.c_str(), e.what());
    return 1;
  }
}

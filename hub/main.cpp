// z3815a-hub: owns the receiver's serial port and shares it between programs, putting their
// exchanges in a row so that each gets only the replies to its own commands.
#include <cstdio>

#include "common/fatal_error.h"
#include "hub/hub.h"
#include "hub/options.h"

int main(int argc, char** argv) {
  using monitor::hub::HubOptions;
  const HubOptions options = monitor::hub::ParseHubOptions(argc, argv);
  switch (options.action) {
    case HubOptions::Action::kHelp:
      std::fputs(monitor::hub::kUsage, stdout);
      return 0;
    case HubOptions::Action::kVersion:
      std::printf("z3815a-hub %s\n", HUB_VERSION);
      return 0;
    case HubOptions::Action::kBadUsage:
      std::fprintf(stderr, "z3815a-hub: %s\n%s", options.problem.c_str(), monitor::hub::kUsage);
      return 2;
    case HubOptions::Action::kRun:
      break;
  }
  try {
    monitor::hub::Hub hub(options);
    return hub.Run();
  } catch (const monitor::FatalError& e) {
    std::fprintf(stderr, "z3815a-hub: %s", e.what());
    if (!e.Detail().empty()) std::fprintf(stderr, ": %s", e.Detail().c_str());
    std::fputc('\n', stderr);
    return 1;
  }
}

// z3815a-sim: a pseudo-terminal that answers like the receiver, for tests and demonstrations.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/fatal_error.h"
#include "sim/options.h"
#include "sim/pty_server.h"

// Parses the arguments, reads any replay file whole into memory and hands both to a PtyServer,
// whose Run result becomes the exit status; a FatalError on the way is printed to stderr and gives
// status 2.
int main(int argc, char** argv) {
  try {
    const monitor::sim::Options options =
        monitor::sim::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    // Help and version leave before the replay file is opened, so an unreadable path does not stop
    // them; help wins when both are given.
    if (options.help) {
      std::fputs(monitor::sim::kUsage, stdout);
      return 0;
    }
    if (options.version) {
      std::printf("z3815a-sim %s\n", MONITOR_VERSION);
      return 0;
    }
    std::string replay;
    if (!options.replayPath.empty()) {
      std::ifstream in(options.replayPath, std::ios::binary);
      if (!in) {
        throw monitor::FatalError("z3815a-sim: cannot read " + options.replayPath + ": " +
                                  std::strerror(errno));
      }
      std::ostringstream bytes;
      bytes << in.rdbuf();
      replay = bytes.str();
    }
    monitor::sim::PtyServer server(options, std::move(replay));
    return server.Run();
  } catch (const monitor::FatalError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
}

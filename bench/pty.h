// A pseudo-terminal for the benchmarks that feed a program through a real serial link: the
// program opens the slave side (linked as COM1), the benchmark writes to the master side.
#pragma once

#include <fcntl.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

namespace monitor {

struct Pty {
  int master = -1;
  std::string slave;
};

// Ends the benchmark when no pseudo-terminal can be had.
inline Pty OpenPty(bool nonBlockingMaster) {
  Pty pty;
  pty.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (pty.master < 0 || grantpt(pty.master) != 0 || unlockpt(pty.master) != 0) {
    std::perror("posix_openpt");
    std::exit(1);
  }
  pty.slave = ptsname(pty.master);
  if (nonBlockingMaster) fcntl(pty.master, F_SETFL, fcntl(pty.master, F_GETFL) | O_NONBLOCK);
  return pty;
}

}  // namespace monitor

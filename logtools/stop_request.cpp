// The noted stop signal: one flag written by the handler and read by the command's own thread.
#include "logtools/stop_request.h"

#include <signal.h>

#include <csignal>
#include <cstdlib>
#include <initializer_list>

namespace monitor::logtools {
namespace {

volatile std::sig_atomic_t notedSignal = 0;

extern "C" void NoteSignal(int signal) {
  notedSignal = signal;
}

}  // namespace

void NoteStopSignals() {
  struct sigaction action {};
  action.sa_handler = NoteSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a wait for gnuplot must wake up
  for (int signal : {SIGINT, SIGTERM, SIGHUP})
    ::sigaction(signal, &action, nullptr);
}

int NotedStopSignal() {
  return notedSignal;
}

void ThrowIfStopRequested() {
  if (notedSignal != 0) throw StopRequested{notedSignal};
}

void EndBySignal(int signal) {
  std::signal(signal, SIG_DFL);
  std::raise(signal);
  std::_Exit(128 + signal);
}

}  // namespace monitor::logtools

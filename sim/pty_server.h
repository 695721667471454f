// The simulator's platform side: a pseudo-terminal linked as COM1/COM2 in a folder, the paced
// writer that puts the exchange's emissions on the line at the speed the monitor set, the record
// and trace, signals and the hangup misbehaviour. All receiver behaviour lives in Exchange.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "sim/exchange.h"
#include "sim/options.h"

namespace monitor::sim {

class PtyServer {
 public:
  PtyServer(Options options, std::string replayBytes);
  ~PtyServer();
  PtyServer(const PtyServer&) = delete;
  PtyServer& operator=(const PtyServer&) = delete;

  // Serves until SIGINT, SIGTERM or SIGHUP; returns the exit status. Throws FatalError on a
  // failure to set up.
  int Run();

 private:
  int Serve();
  double Elapsed() const;
  void OpenPty();
  // Our own slave descriptor, in raw mode at 9600 bits per second.
  void OpenKeeper();
  void ClosePty();
  void PublishLink();
  void RemoveLink();
  void Announce();
  long LineSpeedBitsPerSecond() const;
  // Writes whatever is due at now; returns when nothing more can go out yet.
  void Pump(double now);
  void ReadInput(double now);
  void FinishCurrent(double now);
  void Hangup(double now);
  // Whether the next --vanish is due: at its time, once the line is quiet (or at the latest a
  // little after).
  bool VanishDue(double now);
  void Vanish(double now, const VanishOption& vanish);
  // Reads the signals that came: true when one of them asks to stop; SIGUSR1 asks for a reset.
  bool TakeSignals();
  // Whether the receiver restarts now: asked for, or its --reset-every time, and nothing half sent.
  bool ResetDue(double now) const;
  void Reset(double now);
  // Waits up to seconds for a stop signal; true when one came.
  bool SleepUnlessStopped(double seconds);
  void Note(double now, const char* dir, const std::string& bytes, const std::string& kind,
            const std::string& command);

  Options options_;
  Exchange exchange_;
  std::string linkPath_;
  std::string slavePath_;
  int master_ = -1;
  int keeper_ =
      -1;  // our own slave descriptor: the master never sees a hangup when a monitor closes
  int signalFd_ = -1;
  int recordFd_ = -1;
  bool stop_ = false;
  bool hungUp_ = false;
  std::size_t nextVanish_ = 0;
  bool resetAsked_ = false;
  double nextResetAt_ = 0;
  bool waitWritable_ = false;
  std::optional<Emission> current_;
  std::size_t offset_ = 0;
  double nextByteAt_ = 0;
  double lineFreeAt_ = 0;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace monitor::sim

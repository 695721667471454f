// Lines for standard error written from a thread that must never wait for it (the receiving
// thread): a line that cannot be written at once is dropped and counted, and the count is said
// before the next line that can be written. A standard error nobody reads (a stalled SSH link, a
// paused pane, a journal that does not drain) then costs a notice, never the bytes behind it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace monitor {

class NoticeWriter {
 public:
  // fd is looked at afresh for every line, as it may be pointed elsewhere meanwhile (the terminal
  // host diverts standard error while it holds the terminal). programName begins the count line.
  NoticeWriter(int fd, std::string_view programName);

  // Writes line (ending in a line feed) without waiting; false when it was dropped. What a
  // terminal took only part of is finished before anything else is written.
  bool Write(std::string_view line);
  // Says the count of dropped lines now, if there is one and standard error takes it at once (at
  // the end, when no further line may come to carry it).
  void WriteDroppedCount();
  // Lines dropped since the count was last said.
  std::uint64_t Dropped() const;

 private:
  int fd_;
  std::string programName_;
  mutable std::mutex mutex_;
  std::string unfinished_;  // the rest of a line a terminal took only part of
  std::uint64_t dropped_ = 0;

  bool WriteLocked(std::string_view line);
};

}  // namespace monitor

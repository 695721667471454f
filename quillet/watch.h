// What watches Quillet for its user without changing what the screen or z3801.log get: the event
// program (--on-event), the Prometheus metrics (--metrics) and the record log (--records). The
// loop tells it of readings and label states (QuilletObserver) and publishes after each pass.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "link/link.h"
#include "link/notice_writer.h"
#include "quillet/event_runner.h"
#include "quillet/events.h"
#include "quillet/log.h"
#include "quillet/metrics.h"
#include "quillet/metrics_server.h"
#include "quillet/quillet.h"
#include "quillet/record_log.h"

namespace monitor {

struct WatchOptions {
  std::string eventProgram;               // --on-event; empty: none
  std::optional<double> ppsLimitSeconds;  // --pps-limit (given in ns)
  std::optional<MetricsAddress> metrics;  // --metrics
  std::string recordsPath;                // --records; empty: none
};

// The link as Quillet uses it, counting the command lines sent and the bytes received.
class CountingLink : public Link {
 public:
  explicit CountingLink(Link& link) : link_(link) {}
  void OpenLink(std::string_view comPort, std::string_view baudRate) override;
  void SendCommand(std::string_view command) override;
  int BytesWaiting() override { return link_.BytesWaiting(); }
  std::uint8_t ReadByte() override;
  void CloseLink() override { link_.CloseLink(); }
  bool PortPresent() override { return link_.PortPresent(); }

  std::int64_t CommandsSent() const { return commandsSent_; }
  std::int64_t BytesReceived() const { return bytesReceived_; }
  const std::string& DeviceName() const { return deviceName_; }  // "COM1", once opened

 private:
  Link& link_;
  std::int64_t commandsSent_ = 0;
  std::int64_t bytesReceived_ = 0;
  std::string deviceName_;
};

class QuilletWatch : public QuilletObserver {
 public:
  using Clock = std::chrono::system_clock;
  // Opens the record log and starts the metrics server: throws FatalError naming what failed.
  QuilletWatch(const WatchOptions& options, const CountingLink& link);
  ~QuilletWatch() override;

  void ReadingHandled(const QuilletReading& reading) override;
  void ReceiverStateChanged(ReceiverState from, ReceiverState to) override;
  void Ticked() override;
  // z3801.log could not be written; the failure's message and detail.
  void LogFailed(const std::string& reason);
  // After each pass: the figures for the metrics server.
  void Publish(const Quillet& q);

  const MetricsServer* Server() const { return server_.get(); }
  const MetricsBoard& Board() const { return board_; }

 private:
  void Fire(const QuilletEvent& event, Clock::time_point at);
  // From the loop, so never waiting for standard error.
  void Notice(const std::string& line);

  const CountingLink& link_;
  EventDetector detector_;
  NoticeWriter notices_;
  std::unique_ptr<EventRunner> runner_;
  std::unique_ptr<RecordFile> records_;
  MetricsValues values_;
  MetricsValues published_;
  bool publishedOnce_ = false;
  MetricsBoard board_;
  std::unique_ptr<MetricsServer> server_;  // last: stopped first, while the board is still there
};

// z3801.log's file as Quillet writes it, telling the watch of a failure before it goes on to the
// fatal error report.
class WatchedLogSink : public LogSink {
 public:
  WatchedLogSink(LogSink& sink, QuilletWatch& watch) : sink_(sink), watch_(watch) {}
  void Open() override;
  void Write(std::string_view bytes) override;
  void Close() override;
  bool EarlierFileUntouched() const override { return sink_.EarlierFileUntouched(); }

 private:
  template <typename Action>
  void Watched(Action action);
  LogSink& sink_;
  QuilletWatch& watch_;
};

}  // namespace monitor

// The watch over Quillet; see watch.h.
#include "quillet/watch.h"

#include <unistd.h>

#include "common/fatal_error.h"

namespace monitor {
namespace {

// The poll step whose reading holds text in timeCode; ReadingHandled turns that text into seconds
// instead of taking the numeric value.
constexpr int kTimeCodeStep = 4;

double UnixSeconds(std::chrono::system_clock::time_point at) {
  return std::chrono::duration<double>(at.time_since_epoch()).count();
}

}  // namespace

// The name is set only after the link has opened, so a failed open leaves it as it was. Port "1"
// becomes "COM1", the device name that Fire hands to the event program.
void CountingLink::OpenLink(std::string_view comPort, std::string_view baudRate) {
  link_.OpenLink(comPort, baudRate);
  deviceName_ = "COM" + std::string(comPort);
}

// Counts after the call returns: a send that throws is not counted. ReadByte keeps the same order.
void CountingLink::SendCommand(std::string_view command) {
  link_.SendCommand(command);
  ++commandsSent_;
}

std::uint8_t CountingLink::ReadByte() {
  const std::uint8_t byte = link_.ReadByte();
  ++bytesReceived_;
  return byte;
}

QuilletWatch::QuilletWatch(const WatchOptions& options, const CountingLink& link)
    : link_(link), detector_(options.ppsLimitSeconds), notices_(STDERR_FILENO, "quillet") {
  // The server first: a failure to listen then leaves no header in the record log.
  board_.Publish(values_);
  if (options.metrics) {
    server_ = std::make_unique<MetricsServer>(*options.metrics, board_);
    Notice("metrics on " + server_->Url());
  }
  if (!options.recordsPath.empty()) {
    // The callback holds this, so the watch must stay at one address while the record file lives.
    // A failure gives both a notice and an event.
    records_ = std::make_unique<RecordFile>(options.recordsPath, [this](const std::string& reason) {
      Notice("record log: " + reason);
      Fire(EventDetector::LogFailed(reason), Clock::now());
    });
    records_->Open();
  }
  // Until the runner exists, Fire still counts an event but starts no program.
  if (!options.eventProgram.empty()) {
    runner_ = std::make_unique<EventRunner>(EventRunnerSetup{options.eventProgram});
  }
}

QuilletWatch::~QuilletWatch() = default;

void QuilletWatch::Notice(const std::string& line) {
  notices_.Write("quillet: " + line + "\n");
}

// One clock reading serves the record line, the metrics and the events, so the three agree on when
// the reading came.
void QuilletWatch::ReadingHandled(const QuilletReading& reading) {
  const Clock::time_point at = Clock::now();
  if (records_) records_->Write(RecordLine(at, reading));

  // Each step has one slot, overwritten by its next reading. A time code that fails to convert
  // therefore also clears received after an earlier good one.
  MetricsValues::Reading& r = values_.readings.at(static_cast<std::size_t>(reading.step));
  if (reading.step == kTimeCodeStep) {
    double unixSeconds = 0.0;
    // A time code that is no date is left out rather than shown as a wrong one.
    r.received = TimeCodeUnixSeconds(reading.timeCode, unixSeconds);
    r.value = unixSeconds;
  } else {
    r.received = true;
    r.value = reading.value;
  }
  r.atUnixSeconds = UnixSeconds(at);

  for (const QuilletEvent& event : detector_.ReadingHandled(reading))
    Fire(event, at);
}

void QuilletWatch::ReceiverStateChanged(ReceiverState from, ReceiverState to) {
  const Clock::time_point at = Clock::now();
  for (const QuilletEvent& event : detector_.ReceiverStateChanged(from, to))
    Fire(event, at);
}

// The clock is read only when there is an event to stamp.
void QuilletWatch::Ticked() {
  const std::vector<QuilletEvent> events = detector_.Ticked();
  if (events.empty()) return;
  const Clock::time_point at = Clock::now();
  for (const QuilletEvent& event : events)
    Fire(event, at);
}

void QuilletWatch::LogFailed(const std::string& reason) {
  Fire(EventDetector::LogFailed(reason), Clock::now());
}

// The kind is the index of its counter. The new count reaches the metrics server only at the next
// Publish.
void QuilletWatch::Fire(const QuilletEvent& event, Clock::time_point at) {
  ++values_.events.at(static_cast<std::size_t>(event.kind));
  if (runner_) runner_->Fire(event, at, link_.DeviceName());
}

void QuilletWatch::Publish(const Quillet& q) {
  // A port that is there but whose receiver is silent gives portPresent true and answering false.
  values_.portPresent = q.receiverWatch.State() != ReceiverState::kPortLost;
  values_.answering = q.receiverWatch.State() == ReceiverState::kAnswering;
  values_.recordsLogged = q.log.RecordLinesWritten();
  values_.bytesReceived = link_.BytesReceived();
  values_.lineErrors = q.lineErrors;
  values_.commandsSent = link_.CommandsSent();
  // Most passes change nothing the server shows.
  if (publishedOnce_ && values_ == published_) return;
  // The copy in published_ is what the next pass compares with; it must change together with the
  // board, or a later change could be missed.
  board_.Publish(values_);
  published_ = values_;
  publishedOnce_ = true;
}

// Runs one sink call and rethrows its FatalError after reporting it, so the caller still sees the
// failure. Message and detail are joined by a colon, or the message stands alone when the detail
// is empty. Other exceptions pass through unreported.
template <typename Action>
void WatchedLogSink::Watched(Action action) {
  try {
    action();
  } catch (const FatalError& failure) {
    const std::string detail = failure.Detail();
    watch_.LogFailed(std::string(failure.Message()) + (detail.empty() ? "" : ": " + detail));
    throw;
  }
}

void WatchedLogSink::Open() {
  Watched([this] { sink_.Open(); });
}
void WatchedLogSink::Write(std::string_view bytes) {
  Watched([this, bytes] { sink_.Write(bytes); });
}
void WatchedLogSink::Close() {
  Watched([this] { sink_.Close(); });
}

}  // namespace monitor

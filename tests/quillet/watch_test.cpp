// The watch as the program puts it between the module state and its devices: the log sink it
// wraps behaves as the sink itself (every member passed on) and tells a failure as log-failed; the
// counting link counts what goes through; Publish gives the board the loop's figures.
#include <gtest/gtest.h>

#include "common/fatal_error.h"
#include "quillet/watch.h"
#include "tests/support/fakes.h"
#include "tests/support/memory_log_sink.h"
#include "tests/support/quillet_rig.h"

namespace monitor {
namespace {

class FailingSink : public testing::MemoryLogSink {
 public:
  void Write(std::string_view bytes) override {
    if (fail) throw FatalError(message::kDiskFull, "z3801.log: No space left on device");
    MemoryLogSink::Write(bytes);
  }
  bool EarlierFileUntouched() const override { return untouched; }
  bool fail = false;
  bool untouched = true;
};

std::int64_t LogFailures(const QuilletWatch& watch) {
  return watch.Board().Read().events[static_cast<std::size_t>(EventKind::kLogFailed)];
}

TEST(QuilletWatchTest, TheWrappedSinkPassesEverythingOnAndTellsAFailure) {
  testing::FakeLink fake;
  CountingLink link(fake);
  QuilletWatch watch({}, link);
  FailingSink sink;
  WatchedLogSink watched(sink, watch);

  watched.Open();
  EXPECT_TRUE(sink.open);
  EXPECT_TRUE(watched.EarlierFileUntouched());
  sink.untouched = false;
  EXPECT_FALSE(watched.EarlierFileUntouched());
  watched.Write("UTC,EFC,PPS\r\n");
  EXPECT_EQ(sink.Contents(), "UTC,EFC,PPS\r\n");
  EXPECT_EQ(LogFailures(watch), 0);

  sink.fail = true;
  EXPECT_THROW(watched.Write("202612211740,+6104,"), FatalError);
  watch.Publish(testing::QuilletRig().q);
  EXPECT_EQ(LogFailures(watch), 1);
  watched.Close();
  EXPECT_FALSE(sink.open);
}

TEST(QuilletWatchTest, PublishesWhatTheLinkCountedAndTheLoopKnows) {
  testing::QuilletRig rig;
  CountingLink link(rig.link);
  QuilletWatch watch({}, link);
  link.OpenLink("2", "9600");
  EXPECT_EQ(link.DeviceName(), "COM2");
  link.SendCommand("*CLS");
  link.SendCommand(":PTIM:TINT?");
  rig.link.Receive("ab");
  link.ReadByte();
  rig.q.lineErrors = 3;
  rig.link.present = false;
  rig.q.receiverWatch.Update(false);

  watch.Publish(rig.q);
  const MetricsValues v = watch.Board().Read();
  EXPECT_EQ(v.commandsSent, 2);
  EXPECT_EQ(v.bytesReceived, 1);
  EXPECT_EQ(v.lineErrors, 3);
  EXPECT_FALSE(v.portPresent);
  EXPECT_FALSE(v.answering);
  EXPECT_FALSE(v.readings[0].received);
}

}  // namespace
}  // namespace monitor

// The receiver's time-code form. Quillet selects F2 at start-up; a receiver that restarts (power
// cycled, reset, replaced) comes back in its own default form, and every later record line of the
// log would start with the wrong text. So the set-up command goes out again when the port comes
// back, and when a time-code reply is not in F2, at most once per rotation.
#include <string_view>

#include "link/receiver_commands.h"
#include "quillet/quillet.h"

namespace monitor {
namespace {

// F2: "T2", then YYYYMMDDhhmmss, the two figures of merit, leap second, service request,
// validity and two checksum digits.
constexpr std::string_view kTimeCodeF2Letter = "T2";
constexpr std::size_t kTimeCodeF2Chars = 23;

bool InTimeCodeF2(std::string_view line) {
  return line.size() == kTimeCodeF2Chars && line.starts_with(kTimeCodeF2Letter);
}

}  // namespace

void SelectTimeCodeForm(Quillet& q) {
  q.link.SendCommand(kSelectTimeCodeF2);
}

void FollowPortForTimeCodeForm(Quillet& q) {
  const bool present = q.link.PortPresent();
  if (present && !q.portPresent) SelectTimeCodeForm(q);
  q.portPresent = present;
}

void CheckTimeCodeForm(Quillet& q, std::string_view line) {
  if (InTimeCodeF2(line) || q.timeCodeFormSentInRotation) return;
  q.timeCodeFormSentInRotation = true;
  SelectTimeCodeForm(q);
}

}  // namespace monitor

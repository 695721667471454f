// The host chosen when the display opens; see host_choice.h.
#include "runtime/host_choice.h"

#include <utility>

namespace monitor {

// Calls go to whichever host active_ points at: the first until its Open() finds no graphical
// display, then the fallback's for good. active_ can read first_ here because first_ is declared,
// and so initialized, before it.
HostChoice::HostChoice(std::unique_ptr<MonitorHost> first, Fallback fallback)
    : first_(std::move(first)), fallback_(std::move(fallback)), active_(first_.get()) {}

void HostChoice::AttachSurface(const DisplaySurface* surface) {
  // Kept as well as passed on, so that Open() can hand it to a fallback host made later.
  surface_ = surface;
  Active().AttachSurface(surface);
}

void HostChoice::SetWatch(LoopWatch* watch) {
  watch_ = watch;
  Active().SetWatch(watch);
}

void HostChoice::ClearConsole() {
  if (!opened_) {
    clearPending_ = true;
    return;
  }
  Active().ClearConsole();
}

void HostChoice::Open() {
  if (takenOver_) {
    takenOver_->Open();
    return;
  }
  // The clear asked for before the opening, for the first host's console.
  auto clearFirst = [this] {
    opened_ = true;
    if (std::exchange(clearPending_, false)) first_->ClearConsole();
  };
  try {
    first_->Open();
  } catch (const NoGraphicalDisplay&) {
    if (!fallback_) {
      clearFirst();
      throw;
    }
    opened_ = true;
    clearPending_ = false;
    // Held locally until its Open() succeeds: if that throws, the new host is destroyed and
    // active_ still points at the first.
    std::unique_ptr<MonitorHost> host = fallback_();
    host->AttachSurface(surface_);
    host->SetWatch(watch_);
    host->Open();
    takenOver_ = std::move(host);
    // The release store pairs with the acquire load in Active(), so a Wake from another thread
    // that sees the new pointer sees a fully opened host.
    active_.store(takenOver_.get(), std::memory_order_release);
    return;
  } catch (...) {
    clearFirst();
    throw;
  }
  clearFirst();
}

}  // namespace monitor

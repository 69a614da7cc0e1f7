/*
 * Delivers signals to TSignalWatch through a self-pipe. The handler writes each signal's number as
 * one byte into a non-blocking pipe, and a QSocketNotifier on the read end calls Handler from the
 * event loop, one byte at a time. Received and HardEndAfter are set for each watch and let the
 * handler end the process by itself.
 */
#include "uSignalWatch.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <vector>

#include "uMainThread.h"
#include "uSysUtils.h"

namespace {

// The self-pipe: the signal handler only writes the signal number.
int PipeEnds[2] = {-1, -1};
std::atomic<int> Received{0};
std::atomic<int> HardEndAfter{0};

void OnSignal(int Signal) {
  const int Limit = HardEndAfter.load();
  // With Limit 2, the first two signals go into the pipe and the third calls _exit.
  if (Received.fetch_add(1) >= Limit && Limit > 0)
    _exit(128 + Signal);
  const unsigned char Byte = static_cast<unsigned char>(Signal);
  [[maybe_unused]] const ssize_t Ignored = write(PipeEnds[1], &Byte, 1);
}

}  // namespace

TSignalWatch::TSignalWatch(std::initializer_list<int> Signals, std::function<void(int Signal)> Handler,
                           int HandledBeforeHardEnd)
    : FSignals(Signals) {
  if (pipe2(PipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
    throw Exception("Cannot watch signals: no pipe");
  // Reset for each watch, so the count starts over.
  Received = 0;
  HardEndAfter = HandledBeforeHardEnd;
  FNotifier = std::make_unique<QSocketNotifier>(PipeEnds[0], QSocketNotifier::Read);
  QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [Handler = std::move(Handler)] {
    unsigned char Byte;
    // The read end is non-blocking, so the loop stops once the pipe is drained instead of stalling
    // the event loop.
    while (read(PipeEnds[0], &Byte, 1) == 1)
      CallGuarded([&] { Handler(Byte); });
  });
  struct sigaction Action {};
  Action.sa_handler = OnSignal;
  sigemptyset(&Action.sa_mask);
  Action.sa_flags = SA_RESTART;
  for (int Signal : FSignals)
    sigaction(Signal, &Action, nullptr);
}

TSignalWatch::~TSignalWatch() {
  // The default reactions come back before the pipe closes, so no handler writes to a closed
  // descriptor.
  for (int Signal : FSignals)
    std::signal(Signal, SIG_DFL);
  FNotifier.reset();
  close(PipeEnds[0]);
  close(PipeEnds[1]);
  PipeEnds[0] = PipeEnds[1] = -1;
}

#include "uSignalWatch.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <memory>

#include "uMainThread.h"
#include "uSysUtils.h"

namespace {

// The self-pipe: the signal handler only writes the signal number.
int PipeEnds[2] = {-1, -1};
std::atomic<int> Received{0};
bool SecondEnds = false;

void OnSignal(int Signal) {
  if (Received.fetch_add(1) > 0 && SecondEnds)
    _exit(128 + Signal);
  const unsigned char Byte = static_cast<unsigned char>(Signal);
  [[maybe_unused]] const ssize_t Ignored = write(PipeEnds[1], &Byte, 1);
}

}  // namespace

void WatchSignals(std::initializer_list<int> Signals, std::function<void(int Signal)> Handler,
                  bool SecondEndsAtOnce) {
  if (pipe2(PipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
    throw Exception("Cannot watch signals: no pipe");
  SecondEnds = SecondEndsAtOnce;
  // Lives as long as the process.
  auto* Notifier = new QSocketNotifier(PipeEnds[0], QSocketNotifier::Read);
  QObject::connect(Notifier, &QSocketNotifier::activated, [Handler = std::move(Handler)] {
    unsigned char Byte;
    while (read(PipeEnds[0], &Byte, 1) == 1)
      CallGuarded([&] { Handler(Byte); });
  });
  struct sigaction Action {};
  Action.sa_handler = OnSignal;
  sigemptyset(&Action.sa_mask);
  Action.sa_flags = SA_RESTART;
  for (int Signal : Signals)
    sigaction(Signal, &Action, nullptr);
}

#include "uMainThread.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>

TTimer::TTimer() : FTimer(std::make_unique<QTimer>()) {
  FTimer->setTimerType(Qt::PreciseTimer);
  QObject::connect(FTimer.get(), &QTimer::timeout, [this] { Tick(); });
}

TTimer::~TTimer() = default;

// Setting the value a timer has changes nothing: a running timer is not
// restarted, so its ticks keep their pace.
void TTimer::SetInterval(int Milliseconds) {
  if (Milliseconds == FInterval)
    return;
  FInterval = Milliseconds;
  Update();
}

void TTimer::SetEnabled(bool Value) {
  if (Value == FEnabled)
    return;
  FEnabled = Value;
  Update();
}

void TTimer::Update() {
  // A timer without interval or handler does not run, as on the original platform.
  if (FEnabled && FInterval > 0 && FOnTimer)
    FTimer->start(FInterval);
  else
    FTimer->stop();
}

void TTimer::Tick() {
  if (FOnTimer)
    CallGuarded([this] { FOnTimer(this); });
}

void ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void WaitAndProcessMessages() {
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

namespace {

class TMainThreadQueue;
// The queue once it is complete; published for the main thread, which may
// first meet a queue that a worker made.
std::atomic<TMainThreadQueue*> ReadyQueue = nullptr;

// Calls from workers wait in a queue of our own; the event posted to the
// main thread only wakes it up. Keeping the calls out of Qt's event queue
// makes their hand-over visible to the thread sanitizer.
class TMainThreadQueue : public QObject {
 public:
  TMainThreadQueue() {
    moveToThread(QCoreApplication::instance()->thread());
    ReadyQueue.store(this, std::memory_order_release);
  }

  void Post(std::function<void()> Call) {
    // The wake-up is made and posted under the lock, and event() takes the
    // lock before it looks at an event: Qt's own queue locks are invisible to
    // the thread sanitizer, ours order the hand-over of the event object.
    std::lock_guard Lock(FLock);
    FCalls.push_back(std::move(Call));
    // One wake-up per call: a call that waits for others while processing
    // messages must find their wake-ups in the event queue.
    QCoreApplication::postEvent(this, new QEvent(QEvent::User));
  }

 protected:
  bool event(QEvent* Event) override {
    SynchronizeWithPosters();
    if (Event->type() != QEvent::User)
      return QObject::event(Event);
    // One call at a time, so a call that processes messages itself still
    // sees the later calls run in the order they were queued.
    for (;;) {
      std::function<void()> Call;
      {
        std::lock_guard Lock(FLock);
        if (FCalls.empty())
          break;
        Call = std::move(FCalls.front());
        FCalls.pop_front();
      }
      CallGuarded(Call);
    }
    return true;
  }

 private:
  void SynchronizeWithPosters();

  std::mutex FLock;
  std::deque<std::function<void()>> FCalls;
};

TMainThreadQueue& MainThreadQueue() {
  static auto* Queue = new TMainThreadQueue;  // lives as long as the process
  return *Queue;
}

void TMainThreadQueue::SynchronizeWithPosters() {
  // A worker may have made the queue and the event: the published pointer
  // and the lock order both before this thread reads them. While the queue is
  // still being made (moveToThread sends an event) there is nothing to order.
  if (ReadyQueue.load(std::memory_order_acquire) == this) {
    std::lock_guard Lock(FLock);
  }
}

std::mutex ExceptionHandlerLock;
TExceptionHandler ExceptionHandler;

}  // namespace

void RunOnMainThread(std::function<void()> Call) { MainThreadQueue().Post(std::move(Call)); }

void SetExceptionHandler(TExceptionHandler Handler) {
  std::lock_guard Lock(ExceptionHandlerLock);
  ExceptionHandler = std::move(Handler);
}

void HandleException(std::exception_ptr Error) {
  std::string Message;
  try {
    std::rethrow_exception(Error);
  } catch (const std::exception& E) {
    Message = E.what();
  } catch (...) {
    Message = "Unknown exception";
  }
  TExceptionHandler Handler;
  {
    std::lock_guard Lock(ExceptionHandlerLock);
    Handler = ExceptionHandler;
  }
  if (Handler)
    Handler(Message);
  else
    std::fprintf(stderr, "%s\n", Message.c_str());
}

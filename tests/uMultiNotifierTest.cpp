/*
 * Exercises TMultiNotifier, which calls subscribed handlers in turn with an event whose sender is
 * the notifier's owner. It also covers TCoreObject, which announces its own destruction through
 * its notifier. Each subscriber writes its name into one shared log, so the order of calls across
 * subscribers shows up as a single vector. An optional Action lets a handler subscribe,
 * unsubscribe, notify again, throw or destroy the notifier mid-delivery. The cases check which
 * handlers that delivery and the next one still reach, and that the notifier leaves its delivering
 * state.
 */
#include "uMultiNotifier.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "uCoreObject.h"
#include "uCoreObjectList.h"
#include "uMainThread.h"

// At namespace level: its class name appears in messages.
class TSample : public TCoreObject {};

namespace {

class TOwner : public TObject {};

// A subscriber that records its calls in a shared log and runs an optional
// action during each call.
class TSubscriber {
 public:
  // FLog is held by reference, so the log vector must outlive the subscriber; the fixture and the
  // tests declare the log first for that reason.
  TSubscriber(std::string Name, std::vector<std::string>& Log) : FName(std::move(Name)), FLog(Log) {}
  // Each call binds the same member function to the same object, so two results compare equal,
  // which is what lets Unsubscribe find an earlier subscription.
  TEventHandler Handler() { return TEventHandler::Bind<&TSubscriber::Handle>(this); }
  TEventHandler Other() { return TEventHandler::Bind<&TSubscriber::HandleOther>(this); }
  std::function<void(const std::shared_ptr<IEvent>&)> Action;
  TObject* LastSender = nullptr;

 private:
  // The name is logged before Action runs, so any entry Action adds, such as "A finished", follows
  // the handler's own.
  void Handle(const std::shared_ptr<IEvent>& Event) {
    FLog.push_back(FName);
    LastSender = Event->GetSender();
    if (Action)
      Action(Event);
  }
  void HandleOther(const std::shared_ptr<IEvent>&) { FLog.push_back(FName + ".other"); }

  std::string FName;
  std::vector<std::string>& FLog;
};

// Member order matters: Owner exists before the notifier that points to it, and Log before the
// subscribers that reference it, with destruction in reverse.
class TMultiNotifierTest : public testing::Test {
 protected:
  TOwner Owner;
  TMultiNotifier Notifier{&Owner};
  std::vector<std::string> Log;
  TSubscriber A{"A", Log}, B{"B", Log}, C{"C", Log};
};

TEST_F(TMultiNotifierTest, DeliversInSubscriptionOrderWithTheOwnerAsSender) {
  Notifier.Subscribe(B.Handler());
  Notifier.Subscribe(A.Handler());
  Notifier.Subscribe(A.Other());
  Notifier.Notify();
  EXPECT_EQ(Log, (std::vector<std::string>{"B", "A", "A.other"}));
  EXPECT_EQ(A.LastSender, &Owner);
  EXPECT_FALSE(Notifier.Notifying());
}

// A handler subscribed twice is called once per subscription, but a single Unsubscribe removes
// every copy, leaving only B.
TEST_F(TMultiNotifierTest, DoubleSubscriptionIsCalledTwiceAndOneUnsubscribeRemovesBoth) {
  Notifier.Subscribe(A.Handler());
  Notifier.Subscribe(B.Handler());
  Notifier.Subscribe(A.Handler());
  Notifier.Notify();
  EXPECT_EQ(Log, (std::vector<std::string>{"A", "B", "A"}));

  Log.clear();
  Notifier.Unsubscribe(A.Handler());
  Notifier.Notify();
  EXPECT_EQ(Log, (std::vector<std::string>{"B"}));
  EXPECT_EQ(Notifier.HandlerCount(), 1);
}

TEST_F(TMultiNotifierTest, UnsubscribingWhatIsNotSubscribedChangesNothing) {
  Notifier.Subscribe(A.Handler());
  Notifier.Unsubscribe(B.Handler());
  Notifier.Unsubscribe(A.Other());  // same object, other method
  // Unsubscribing an empty handler changes nothing, whereas subscribing one trips an assertion, as
  // the assertion test shows.
  Notifier.Unsubscribe(TEventHandler());
  Notifier.Notify();
  EXPECT_EQ(Log, (std::vector<std::string>{"A"}));
}

// A removes itself and the not-yet-called C mid-delivery: C is skipped at once, B still runs, and
// only B remains afterwards.
TEST_F(TMultiNotifierTest, HandlerUnsubscribingItselfAndALaterOneDuringDelivery) {
  A.Action = [&](const auto&) {
    Notifier.Unsubscribe(A.Handler());
    Notifier.Unsubscribe(C.Handler());
    Log.push_back("A finished");
  };
  Notifier.Subscribe(A.Handler());
  Notifier.Subscribe(B.Handler());
  Notifier.Subscribe(C.Handler());
  Notifier.Notify();
  EXPECT_EQ(Log, (std::vector<std::string>{"A", "A finished", "B"}));
  EXPECT_EQ(Notifier.HandlerCount(), 1);

  Log.clear();
  Notifier.Notify();
  EXPECT_EQ(Log, (std::vector<std::string>{"B"}));
}

// A handler added while delivering is not called in that same delivery.
TEST_F(TMultiNotifierTest, HandlerSubscribedDuringDeliveryIsFirstCalledByTheNextOne) {
  A.Action = [&](const auto&) { Notifier.Subscribe(B.Handler()); };
  Notifier.Subscribe(A.Handler());
  Notifier.Notify();
  EXPECT_EQ(Log, (std::vector<std::string>{"A"}));
  Log.clear();
  A.Action = nullptr;
  Notifier.Notify();
  EXPECT_EQ(Log, (std::vector<std::string>{"A", "B"}));
}

TEST_F(TMultiNotifierTest, NestedDeliveryKeepsTheOuterOneOnItsHolders) {
  // A announces again from inside the delivery; during that inner delivery
  // B cancels A and C. The outer delivery must go on with B and D, skipping
  // C, and the holders go only when the outer delivery ends.
  TSubscriber D{"D", Log};
  bool Inner = false;
  A.Action = [&](const auto&) {
    if (Inner)
      return;
    Inner = true;
    Notifier.Notify();
    Inner = false;
    // Right after the inner delivery both cancelled handlers still count, four in all, because
    // removal waits until the outermost delivery ends.
    EXPECT_EQ(Notifier.HandlerCount(), 4);
  };
  B.Action = [&](const auto&) {
    if (Inner) {
      Notifier.Unsubscribe(A.Handler());
      Notifier.Unsubscribe(C.Handler());
    }
  };
  for (TSubscriber* Subscriber : {&A, &B, &C, &D})
    Notifier.Subscribe(Subscriber->Handler());
  Notifier.Notify();
  // Read as: outer A, inner A returning early, inner B cancelling A and C, inner D, then the outer
  // delivery resuming with B and D while skipping C.
  EXPECT_EQ(Log, (std::vector<std::string>{"A", "A", "B", "D", "B", "D"}));
  EXPECT_EQ(Notifier.HandlerCount(), 2);
  EXPECT_FALSE(Notifier.Notifying());
}

// The throw leaves Notify, so B and C are not called. C's removal, made before the throw, still
// holds, and the next delivery reaches A and B.
TEST_F(TMultiNotifierTest, RaisingHandlerEndsTheDeliveryAndLeavesTheNotifierUsable) {
  A.Action = [&](const auto&) {
    Notifier.Unsubscribe(C.Handler());
    throw Exception("handler failed");
  };
  Notifier.Subscribe(A.Handler());
  Notifier.Subscribe(B.Handler());
  Notifier.Subscribe(C.Handler());
  EXPECT_THROW(Notifier.Notify(), Exception);
  EXPECT_EQ(Log, (std::vector<std::string>{"A"}));
  EXPECT_FALSE(Notifier.Notifying());

  Log.clear();
  A.Action = nullptr;
  Notifier.Notify();
  EXPECT_EQ(Log, (std::vector<std::string>{"A", "B"}));
}

// The handler destroys the notifier that is calling it; delivery must stop there without reaching
// B.
TEST_F(TMultiNotifierTest, NotifierDestroyedByItsOwnHandlerStopsTheDelivery) {
  auto Doomed = std::make_unique<TMultiNotifier>(&Owner);
  A.Action = [&](const auto&) { Doomed.reset(); };
  Doomed->Subscribe(A.Handler());
  Doomed->Subscribe(B.Handler());
  Doomed->Notify();
  EXPECT_EQ(Log, (std::vector<std::string>{"A"}));
  EXPECT_EQ(Doomed, nullptr);
}

// Only A's copy keeps the event after Notify returns, so releasing it must expire B's weak
// reference: the notifier keeps no copy of its own.
TEST_F(TMultiNotifierTest, EventLivesWhileAHandlerKeepsIt) {
  std::shared_ptr<IEvent> Kept;
  std::weak_ptr<IEvent> Seen;
  A.Action = [&](const std::shared_ptr<IEvent>& Event) { Kept = Event; };
  B.Action = [&](const std::shared_ptr<IEvent>& Event) { Seen = Event; };
  Notifier.Subscribe(A.Handler());
  Notifier.Subscribe(B.Handler());
  Notifier.Notify();
  ASSERT_NE(Kept, nullptr);
  EXPECT_EQ(Kept->GetSender(), &Owner);
  Kept.reset();
  EXPECT_TRUE(Seen.expired());
}

// Each bad call must throw EAssertionFailed before any handler runs, hence the empty log although
// A is subscribed.
TEST_F(TMultiNotifierTest, AssertionsNameTheUnitAndLine) {
  const struct {
    const char* What;
    std::function<void()> Call;
    const char* Message;
  } Cases[] = {
      {"unassigned handler", [&] { Notifier.Subscribe(TEventHandler()); },
       "Assertion failure (Sources/uMultiNotifier, line 63)"},
      {"nil event", [&] { Notifier.NotifyEvent(nullptr); },
       "Assertion failure (Sources/uMultiNotifier, line 76)"},
      {"nil owner", [&] { TMultiNotifier Orphan(nullptr); },
       "Assertion failure (Sources/uMultiNotifier, line 85)"},
  };
  Notifier.Subscribe(A.Handler());
  for (const auto& Case : Cases) {
    try {
      Case.Call();
      ADD_FAILURE() << "no assertion: " << Case.What;
    } catch (const EAssertionFailed& E) {
      EXPECT_EQ(E.Message(), Case.Message) << Case.What;
    }
  }
  EXPECT_TRUE(Log.empty());
}

// TCoreObject's own Assign accepts nothing: a null source and an object of another class both
// throw EConvertError naming the source, or nil, and the target class.
TEST(TCoreObject, BaseAssignRefusesEverySource) {
  TSample Target;
  TCoreObjectList List(false);
  const struct {
    const TPersistent* Source;
    const char* Message;
  } Cases[] = {
      {nullptr, "Cannot assign a nil to a TSample"},
      {&List, "Cannot assign a TCoreObjectList to a TSample"},
  };
  for (const auto& Case : Cases) {
    try {
      Target.Assign(Case.Source);
      ADD_FAILURE() << "accepted: " << Case.Message;
    } catch (const EConvertError& E) {
      EXPECT_EQ(E.Message(), Case.Message);
    }
  }
}

TEST(TCoreObject, AnnouncesItsDestructionOnceWithItselfAsSender) {
  std::vector<std::string> Log;
  TSubscriber Watcher("W", Log);
  auto Object = std::make_unique<TSample>();
  // The address is kept as an integer because the object is gone when it is compared, and it is
  // taken through TObject* since LastSender has that type.
  const auto Address = reinterpret_cast<std::uintptr_t>(static_cast<TObject*>(Object.get()));
  Object->Notifier().Subscribe(Watcher.Handler());
  Object.reset();
  // One log entry means the destruction is announced exactly once.
  EXPECT_EQ(Log, (std::vector<std::string>{"W"}));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(Watcher.LastSender), Address);
}

TEST(TCoreObject, ExceptionOfADestructionHandlerGoesToTheErrorDisplay) {
  std::vector<std::string> Shown;
  // An exception from a destruction handler does not leave the destructor; it reaches the handler
  // set here, which is reset at the end so later tests see the default display.
  SetExceptionHandler([&](const std::string& Message) { Shown.push_back(Message); });
  std::vector<std::string> Log;
  TSubscriber Watcher("W", Log);
  Watcher.Action = [](const auto&) { throw Exception("refused"); };
  auto Object = std::make_unique<TSample>();
  Object->Notifier().Subscribe(Watcher.Handler());
  Object.reset();
  EXPECT_EQ(Shown, (std::vector<std::string>{"refused"}));
  SetExceptionHandler(nullptr);
}

}  // namespace

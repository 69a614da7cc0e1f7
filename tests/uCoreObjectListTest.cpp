#include "uCoreObjectList.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "uMainThread.h"

namespace {

// A member that reports its destruction into a counter of the test.
class TMember : public TCoreObject {
 public:
  explicit TMember(int& Destroyed) : FDestroyed(Destroyed) {}
  ~TMember() override { ++FDestroyed; }

 private:
  int& FDestroyed;
};

// Counts the announcements of a notifier and runs an optional action in each.
class TCounter {
 public:
  void Handle(const std::shared_ptr<IEvent>& Event) {
    ++Calls;
    Sender = Event->GetSender();
    if (Action)
      Action();
  }
  TEventHandler Handler() { return TEventHandler::Bind<&TCounter::Handle>(this); }
  int Calls = 0;
  TObject* Sender = nullptr;
  std::function<void()> Action;
};

class TCoreObjectListTest : public testing::Test {
 protected:
  void Watch(TCoreObjectList& List) { List.Notifier().Subscribe(Changes.Handler()); }

  int Destroyed = 0;
  TCounter Changes;
};

TEST_F(TCoreObjectListTest, EveryMembershipChangeAnnouncesOnce) {
  TMember X(Destroyed), Y(Destroyed), Z(Destroyed);
  TCoreObjectList List(false);
  Watch(List);
  List.Add(&X);
  List.Add(&Z);
  List.Insert(1, &Y);
  EXPECT_EQ(Changes.Calls, 3);
  EXPECT_EQ(Changes.Sender, &List);
  ASSERT_EQ(List.Count(), 3);
  EXPECT_EQ(List.Items(0), &X);
  EXPECT_EQ(List.Items(1), &Y);
  EXPECT_EQ(List.Items(2), &Z);

  EXPECT_EQ(List.Extract(&Y), nullptr);  // a list that does not own hands back no ownership
  List.Remove(&X);
  EXPECT_EQ(Changes.Calls, 5);
  EXPECT_EQ(List.Count(), 1);
  EXPECT_EQ(Destroyed, 0);
}

TEST_F(TCoreObjectListTest, BadIndexRaisesTheListError) {
  TMember X(Destroyed);
  TCoreObjectList List(false);
  List.Add(&X);
  for (const int Index : {-1, 1, 5}) {
    try {
      List.Items(Index);
      ADD_FAILURE() << "index " << Index;
    } catch (const EListError& E) {
      EXPECT_EQ(E.Message(), Format("List index out of bounds (%d)", Index));
    }
  }
  EXPECT_THROW(List.Insert(3, &X), EListError);
  EXPECT_EQ(List.Count(), 1);
}

TEST_F(TCoreObjectListTest, RemovingANonMemberAnnouncesAndLeavesItAlive) {
  TCoreObjectList List(true);
  Watch(List);
  auto Stranger = std::make_unique<TMember>(Destroyed);
  List.Remove(Stranger.get());
  EXPECT_EQ(Changes.Calls, 1);
  EXPECT_EQ(Destroyed, 0);
}

TEST_F(TCoreObjectListTest, ClearAnnouncesOnceWhateverItHolds) {
  TCoreObjectList List(true);
  Watch(List);
  List.Clear();
  EXPECT_EQ(Changes.Calls, 1);

  List.BeginUpdate();
  for (int I = 0; I < 5; ++I)
    List.Add(std::make_unique<TMember>(Destroyed));
  List.EndUpdate();
  Changes.Calls = 0;
  List.Clear();
  EXPECT_EQ(Changes.Calls, 1);
  EXPECT_EQ(Destroyed, 5);
  EXPECT_EQ(List.Count(), 0);
}

TEST_F(TCoreObjectListTest, BulkClearDestroysLastFirstEachOnceWithOneAnnouncement) {
  // A member that logs its number when it is destroyed.
  class TNumbered : public TCoreObject {
   public:
    TNumbered(int Number, std::vector<int>& Log) : FNumber(Number), FLog(Log) {}
    ~TNumbered() override { FLog.push_back(FNumber); }

   private:
    int FNumber;
    std::vector<int>& FLog;
  };
  constexpr int Members = 200000;
  std::vector<int> Order;
  // Before the list: its destruction announces too.
  int CountAtAnnouncement = -1;
  TCoreObjectList List(true);
  List.BeginUpdate();
  for (int I = 0; I < Members; ++I)
    List.Add(std::make_unique<TNumbered>(I, Order));
  List.EndUpdate();
  Watch(List);
  Changes.Action = [&] { CountAtAnnouncement = List.Count(); };

  // While the clear runs, the last member's destruction takes the first one
  // with it, and a member in the middle sees the members before it still in
  // the list.
  TCounter Last, Middle;
  Last.Action = [&] { List.Remove(List.Items(0)); };
  int CountSeenByMiddle = -1;
  Middle.Action = [&] { CountSeenByMiddle = List.Count(); };
  List.Items(Members - 1)->Notifier().Subscribe(Last.Handler());
  List.Items(1000)->Notifier().Subscribe(Middle.Handler());

  List.Clear();
  EXPECT_EQ(Changes.Calls, 1);
  EXPECT_EQ(CountAtAnnouncement, 0);
  EXPECT_EQ(Last.Calls, 1);
  EXPECT_EQ(Middle.Calls, 1);
  EXPECT_EQ(CountSeenByMiddle, 999);  // members 1 to 999
  ASSERT_EQ(Order.size(), static_cast<size_t>(Members));
  EXPECT_EQ(Order[0], Members - 1);
  EXPECT_EQ(Order[1], 0);
  bool LastFirst = true;
  for (size_t I = 2; I < Order.size() && LastFirst; ++I)
    LastFirst = Order[I] == Members - static_cast<int>(I);
  EXPECT_TRUE(LastFirst) << "the members after the first two are not destroyed last first";
  EXPECT_EQ(List.Count(), 0);
}

TEST_F(TCoreObjectListTest, ClearLetsGoOfAMemberThatIsInTwice) {
  // Never done by the program; after the clear the list must hold no
  // subscription to it, so that destroying it later leaves the list alone.
  auto X = std::make_unique<TMember>(Destroyed);
  auto Y = std::make_unique<TMember>(Destroyed);
  TCoreObjectList List(false);
  List.Add(X.get());
  List.Add(Y.get());
  List.Add(X.get());
  List.Clear();
  EXPECT_EQ(List.Count(), 0);
  EXPECT_EQ(X->Notifier().HandlerCount(), 0);
  EXPECT_EQ(Y->Notifier().HandlerCount(), 0);
  Watch(List);
  X.reset();
  EXPECT_EQ(Changes.Calls, 0);
  EXPECT_EQ(Destroyed, 1);
}

TEST_F(TCoreObjectListTest, NestedUpdatesAnnounceAtTheOutermostEnd) {
  TCoreObjectList List(true);
  Watch(List);
  List.BeginUpdate();
  List.BeginUpdate();
  for (int I = 0; I < 3; ++I)
    List.Add(std::make_unique<TMember>(Destroyed));
  List.EndUpdate();
  EXPECT_EQ(Changes.Calls, 0);
  EXPECT_TRUE(List.IsUpdating());
  List.EndUpdate();
  EXPECT_EQ(Changes.Calls, 1);
  EXPECT_EQ(List.Count(), 3);

  // An update with no change at all still announces.
  List.BeginUpdate();
  List.EndUpdate();
  EXPECT_EQ(Changes.Calls, 2);
}

TEST_F(TCoreObjectListTest, MemberDestroyedElsewhereLeavesTheListByItself) {
  auto X = std::make_unique<TMember>(Destroyed);
  auto Y = std::make_unique<TMember>(Destroyed);
  // Before the lists: their destruction announces too.
  int CountSeen = -1;
  TCoreObjectList List(false), Other(false);
  List.Add(X.get());
  List.Add(Y.get());
  Other.Add(X.get());
  Watch(List);

  // The list's own subscribers already see the list without the member.
  Changes.Action = [&] { CountSeen = List.Count(); };
  X.reset();
  EXPECT_EQ(Changes.Calls, 1);
  EXPECT_EQ(CountSeen, 1);
  ASSERT_EQ(List.Count(), 1);
  EXPECT_EQ(List.Items(0), Y.get());
  EXPECT_EQ(Other.Count(), 0);
  EXPECT_EQ(Destroyed, 1);

  // Inside an update the removal is silent until the end.
  List.BeginUpdate();
  Y.reset();
  EXPECT_EQ(Changes.Calls, 1);
  List.EndUpdate();
  EXPECT_EQ(Changes.Calls, 2);
  EXPECT_EQ(List.Count(), 0);
}

TEST_F(TCoreObjectListTest, ExtractFromAnOwningListHandsTheMemberOver) {
  TCoreObjectList List(true);
  TMember* X = List.Add(std::make_unique<TMember>(Destroyed));
  List.Add(std::make_unique<TMember>(Destroyed));
  Watch(List);

  std::unique_ptr<TCoreObject> Taken = List.Extract(X);
  EXPECT_EQ(Taken.get(), X);
  EXPECT_EQ(Changes.Calls, 1);
  EXPECT_EQ(List.Count(), 1);
  EXPECT_EQ(Destroyed, 0);

  // No longer subscribed by the list: destroying it leaves the list alone.
  Taken.reset();
  EXPECT_EQ(Destroyed, 1);
  EXPECT_EQ(Changes.Calls, 1);
  EXPECT_EQ(List.Count(), 1);
}

TEST_F(TCoreObjectListTest, DestroyingAnOwningListDestroysItsMembersAndAnnouncesOnce) {
  auto List = std::make_unique<TCoreObjectList>(true);
  for (int I = 0; I < 4; ++I)
    List->Add(std::make_unique<TMember>(Destroyed));
  Watch(*List);
  List.reset();
  EXPECT_EQ(Destroyed, 4);
  EXPECT_EQ(Changes.Calls, 1);
}

TEST_F(TCoreObjectListTest, ListThatDoesNotOwnLeavesItsMembersAliveAndUnsubscribed) {
  auto X = std::make_unique<TMember>(Destroyed);
  {
    TCoreObjectList List(false);
    List.Add(X.get());
  }
  EXPECT_EQ(Destroyed, 0);
  EXPECT_EQ(X->Notifier().HandlerCount(), 0);
  X.reset();  // must not reach the list that is gone
  EXPECT_EQ(Destroyed, 1);
}

TEST_F(TCoreObjectListTest, ObjectInTwiceStaysTrackedUntilItsLastOccurrenceGoes) {
  // Never done by the program; the list must still not keep a dangling
  // pointer nor destroy a member twice.
  auto X = std::make_unique<TMember>(Destroyed);
  TCoreObjectList List(false);
  List.Add(X.get());
  List.Add(X.get());
  List.Remove(X.get());
  ASSERT_EQ(List.Count(), 1);
  X.reset();
  EXPECT_EQ(List.Count(), 0);
}

TEST_F(TCoreObjectListTest, DestructionHandlerFailureDuringClearIsShownAndClearCompletes) {
  std::vector<std::string> Shown;
  SetExceptionHandler([&](const std::string& Message) { Shown.push_back(Message); });
  TCoreObjectList List(true);
  TMember* X = List.Add(std::make_unique<TMember>(Destroyed));
  List.Add(std::make_unique<TMember>(Destroyed));
  TCounter Watcher;
  Watcher.Action = [] { throw Exception("cannot let go"); };
  X->Notifier().Subscribe(Watcher.Handler());
  Watch(List);
  List.Clear();
  EXPECT_EQ(Shown, (std::vector<std::string>{"cannot let go"}));
  EXPECT_EQ(Destroyed, 2);
  EXPECT_EQ(Changes.Calls, 1);
  SetExceptionHandler(nullptr);
}

TEST_F(TCoreObjectListTest, SubscriberFailureAtTheEndOfClearPropagatesWithTheListCleared) {
  TCoreObjectList List(true);
  List.Add(std::make_unique<TMember>(Destroyed));
  Changes.Action = [] { throw Exception("display failed"); };
  Watch(List);
  EXPECT_THROW(List.Clear(), Exception);
  EXPECT_EQ(List.Count(), 0);
  EXPECT_FALSE(List.IsUpdating());
  Changes.Action = nullptr;
}

TEST_F(TCoreObjectListTest, CollectionViewReadsTheListAndRefusesTheRest) {
  TCoreObjectList List(true);
  TMember* X = List.Add(std::make_unique<TMember>(Destroyed));
  IObjectCollection& View = List;
  EXPECT_EQ(View.GetCount(), 1);
  EXPECT_EQ(View.GetItem(0), X);
  EXPECT_EQ(View.GetNotifier(), &List.Notifier());
  EXPECT_THROW(View.GetItem(1), EListError);
  for (const auto& Call :
       std::vector<std::function<void()>>{[&] { View.IndexOf(X); }, [&] { View.Move(0, 0); }}) {
    try {
      Call();
      ADD_FAILURE() << "supported";
    } catch (const EOperationNotSupported& E) {
      EXPECT_EQ(E.Message(), "Operation not supported");
    }
  }
}

TEST_F(TCoreObjectListTest, NilItemsAreAssertionFailures) {
  TCoreObjectList List(false);
  const struct {
    std::function<void()> Call;
    int Line;
  } Cases[] = {
      {[&] { List.Remove(nullptr); }, 135},
      {[&] { List.Extract(nullptr); }, 143},
      {[&] { List.Insert(0, static_cast<TCoreObject*>(nullptr)); }, 208},
  };
  for (const auto& Case : Cases) {
    try {
      Case.Call();
      ADD_FAILURE() << "line " << Case.Line;
    } catch (const EAssertionFailed& E) {
      EXPECT_EQ(E.Message(),
                Format("Assertion failure (Sources/CoreObject/uCoreObjectList, line %d)", Case.Line));
    }
  }
}

}  // namespace

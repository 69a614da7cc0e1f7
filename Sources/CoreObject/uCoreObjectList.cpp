#include "uCoreObjectList.h"

#include <algorithm>

#include "uMainThread.h"

namespace {

[[noreturn]] void RaiseIndexError(int Index) {
  throw EListError(Format("List index out of bounds (%d)", Index));
}

}  // namespace

TCoreObjectList::TCoreObjectList(bool OwnsObjects)
    : FNotifier(std::make_unique<TMultiNotifier>(this)), FOwnsObjects(OwnsObjects) {}

TCoreObjectList::~TCoreObjectList() {
  CallGuarded([this] { Clear(); });
}

TCoreObject* TCoreObjectList::Items(int Index) const {
  if (Index < 0 || Index >= Count())
    RaiseIndexError(Index);
  return FList[static_cast<size_t>(Index)];
}

void TCoreObjectList::Insert(int Index, TCoreObject* Item) {
  Assert(Item != nullptr, "Sources/CoreObject/uCoreObjectList", 208);
  // Handing a plain pointer to an owning list would leave its owner unclear.
  Assert(!FOwnsObjects, "Sources/CoreObject/uCoreObjectList");
  InsertItem(Index, Item);
}

void TCoreObjectList::Insert(int Index, std::unique_ptr<TCoreObject> Item) {
  Assert(Item != nullptr, "Sources/CoreObject/uCoreObjectList", 208);
  Assert(FOwnsObjects, "Sources/CoreObject/uCoreObjectList");
  if (Index < 0 || Index > Count())
    RaiseIndexError(Index);
  // Room is made before the list takes Item over, so that the insertion
  // cannot fail with Item owned by nobody; it grows by half at a time, so
  // that filling a list stays linear.
  if (FList.size() == FList.capacity())
    FList.reserve(FList.size() + FList.size() / 2 + 8);
  InsertItem(Index, Item.release());
}

void TCoreObjectList::InsertItem(int Index, TCoreObject* Item) {
  if (Index < 0 || Index > Count())
    RaiseIndexError(Index);
  FList.insert(FList.begin() + Index, Item);
  Item->Notifier().Subscribe(ItemEventHandler());
  Changed();
}

bool TCoreObjectList::ReleaseOccurrence(TCoreObject* Item) {
  TMultiNotifier& Notifier = Item->Notifier();
  const TEventHandler Handler = ItemEventHandler();
  const int Left = Notifier.SubscriptionCount(Handler) - 1;
  Notifier.Unsubscribe(Handler);
  for (int I = 0; I < Left; ++I)
    Notifier.Subscribe(Handler);
  return Left <= 0;
}

bool TCoreObjectList::TakeOut(TCoreObject* Item) {
  const auto Found = std::find(FList.begin(), FList.end(), Item);
  if (Found == FList.end())
    return false;
  FList.erase(Found);
  return ReleaseOccurrence(Item);
}

void TCoreObjectList::Remove(TCoreObject* Item) {
  Assert(Item != nullptr, "Sources/CoreObject/uCoreObjectList", 135);
  // The list unsubscribed first, so the member's destruction announcement
  // does not come back here.
  if (TakeOut(Item) && FOwnsObjects) {
    const std::unique_ptr<TCoreObject> Destroyed(Item);
  }
  Changed();
}

std::unique_ptr<TCoreObject> TCoreObjectList::Extract(TCoreObject* Item) {
  Assert(Item != nullptr, "Sources/CoreObject/uCoreObjectList", 143);
  std::unique_ptr<TCoreObject> Result;
  if (TakeOut(Item) && FOwnsObjects)
    Result.reset(Item);
  Changed();
  return Result;
}

void TCoreObjectList::Clear() {
  BeginUpdate();
  try {
    // Members leave from the end, so no search and no shift is needed. Each
    // stays in the list, and subscribed, until its turn: a member whose
    // destruction takes others with it finds them leaving by themselves
    // (HandleItemEvent) instead of being destroyed twice.
    while (!FList.empty()) {
      TCoreObject* Item = FList.back();
      FList.pop_back();
      if (ReleaseOccurrence(Item) && FOwnsObjects) {
        const std::unique_ptr<TCoreObject> Destroyed(Item);
      }
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TCoreObjectList::EndUpdate() {
  --FUpdateCount;
  if (!IsUpdating())
    Changed();
}

void TCoreObjectList::Changed() {
  if (!IsUpdating())
    FNotifier->Notify();
}

int TCoreObjectList::IndexOf(const TObject*) { RaiseOperationNotSupported(); }

void TCoreObjectList::Move(int, int) { RaiseOperationNotSupported(); }

void TCoreObjectList::HandleItemEvent(const std::shared_ptr<IEvent>& Event) {
  TCoreObject* Item = dynamic_cast<TCoreObject*>(Event->GetSender());
  if (!Item)
    throw EInvalidCast("Invalid class typecast");
  // The member is being destroyed: take it out wherever it stands, without
  // destroying it a second time.
  Item->Notifier().Unsubscribe(ItemEventHandler());
  FList.erase(std::remove(FList.begin(), FList.end(), Item), FList.end());
  Changed();
}

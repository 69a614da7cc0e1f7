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
  FList.reserve(FList.size() + 1);
  InsertItem(Index, Item.release());
}

void TCoreObjectList::InsertItem(int Index, TCoreObject* Item) {
  if (Index < 0 || Index > Count())
    RaiseIndexError(Index);
  FList.insert(FList.begin() + Index, Item);
  Item->Notifier().Subscribe(ItemEventHandler());
  Changed();
}

bool TCoreObjectList::Contains(const TCoreObject* Item) const {
  return std::find(FList.begin(), FList.end(), Item) != FList.end();
}

bool TCoreObjectList::TakeOut(TCoreObject* Item) {
  Item->Notifier().Unsubscribe(ItemEventHandler());
  const auto Found = std::find(FList.begin(), FList.end(), Item);
  if (Found == FList.end())
    return false;
  FList.erase(Found);
  // Unsubscribe dropped every subscription to Item; keep one per membership.
  for (const TCoreObject* Member : FList)
    if (Member == Item)
      Item->Notifier().Subscribe(ItemEventHandler());
  return true;
}

void TCoreObjectList::Remove(TCoreObject* Item) {
  Assert(Item != nullptr, "Sources/CoreObject/uCoreObjectList", 135);
  // The list unsubscribed first, so the member's destruction announcement
  // does not come back here.
  if (TakeOut(Item) && FOwnsObjects && !Contains(Item)) {
    const std::unique_ptr<TCoreObject> Destroyed(Item);
  }
  Changed();
}

std::unique_ptr<TCoreObject> TCoreObjectList::Extract(TCoreObject* Item) {
  Assert(Item != nullptr, "Sources/CoreObject/uCoreObjectList", 143);
  std::unique_ptr<TCoreObject> Result;
  if (TakeOut(Item) && FOwnsObjects && !Contains(Item))
    Result.reset(Item);
  Changed();
  return Result;
}

void TCoreObjectList::Clear() {
  BeginUpdate();
  try {
    // A member's destruction may take others with it: re-check the bound.
    for (int I = Count() - 1; I >= 0; I = std::min(I - 1, Count() - 1))
      Remove(Items(I));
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

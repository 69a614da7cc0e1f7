#pragma once

// An ordered list of model objects that announces every change of its
// membership, batches announcements between BeginUpdate and EndUpdate, and
// lets a member that is destroyed elsewhere leave by itself. Main thread only.
//
// An owning list (OwnsObjects) is handed its members as std::unique_ptr and
// destroys them on Remove, Clear and its own destruction; Extract hands a
// member back. A list that does not own is handed plain pointers and never
// destroys anything. Interface references to the list never own it.

#include <memory>
#include <vector>

#include "uCoreObject.h"
#include "uObjectCollection.h"

class TCoreObjectList : public TPersistent, public IObjectCollection {
 public:
  explicit TCoreObjectList(bool OwnsObjects);
  // Clear (one announcement), then the notifier goes.
  ~TCoreObjectList() override;
  TCoreObjectList(const TCoreObjectList&) = delete;
  TCoreObjectList& operator=(const TCoreObjectList&) = delete;

  bool OwnsObjects() const { return FOwnsObjects; }
  int Count() const { return static_cast<int>(FList.size()); }
  // Raises EListError "List index out of bounds (%d)" outside 0 .. Count - 1.
  TCoreObject* Items(int Index) const;

  // Lists that do not own their members. Item must not be nil; Index runs
  // from 0 to Count.
  void Add(TCoreObject* Item) { Insert(Count(), Item); }
  void Insert(int Index, TCoreObject* Item);
  // Owning lists: the list takes Item over.
  template <class T>
  T* Add(std::unique_ptr<T> Item) {
    T* Result = Item.get();
    Insert(Count(), std::unique_ptr<TCoreObject>(std::move(Item)));
    return Result;
  }
  void Insert(int Index, std::unique_ptr<TCoreObject> Item);

  // Takes the first occurrence of Item out and, in an owning list, destroys
  // it. A non-member is left alone, but the change is announced all the same.
  void Remove(TCoreObject* Item);
  // Takes the first occurrence of Item out without destroying it and
  // announces. An owning list hands ownership back; otherwise (or for a
  // non-member) the result is empty.
  std::unique_ptr<TCoreObject> Extract(TCoreObject* Item);
  // Removes every member, last first, with one announcement; the time it
  // takes grows linearly with the number of members.
  void Clear();

  void BeginUpdate() { ++FUpdateCount; }
  // Announces once when the outermost update ends, changed or not.
  void EndUpdate();
  bool IsUpdating() const { return FUpdateCount > 0; }

  TMultiNotifier& Notifier() { return *FNotifier; }

  // IObjectCollection.
  TObject* GetItem(int Index) override { return Items(Index); }
  TMultiNotifier* GetNotifier() override { return FNotifier.get(); }
  int GetCount() override { return Count(); }
  // Not supported: raise EOperationNotSupported.
  int IndexOf(const TObject* Item) override;
  void Move(int CurIndex, int NewIndex) override;

 protected:
  // Announces unless the list is updating.
  void Changed();

 private:
  // Subscribed to the notifier of every member, once per membership.
  void HandleItemEvent(const std::shared_ptr<IEvent>& Event);
  TEventHandler ItemEventHandler() { return TEventHandler::Bind<&TCoreObjectList::HandleItemEvent>(this); }
  void InsertItem(int Index, TCoreObject* Item);
  // Takes the first occurrence of Item out; true when Item was a member and
  // no occurrence of it is left.
  bool TakeOut(TCoreObject* Item);
  // Drops one of the subscriptions to Item, after one of its occurrences has
  // left the list (the list is subscribed once per occurrence); true when it
  // was the last.
  bool ReleaseOccurrence(TCoreObject* Item);

  int FUpdateCount = 0;
  std::vector<TCoreObject*> FList;
  std::unique_ptr<TMultiNotifier> FNotifier;
  const bool FOwnsObjects;
};

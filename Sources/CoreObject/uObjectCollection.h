#pragma once

// The read-only view of a collection of model objects, as a list view shows
// and follows it: subscribe to GetNotifier, and on every announcement read
// GetCount and GetItem again (the event says nothing about what changed).
// Unsubscribe before letting the collection go. The view does not own the
// collection.

#include "uMultiNotifier.h"
#include "uSysUtils.h"

// Raised by collection operations that a collection does not support.
class EOperationNotSupported : public Exception {
  using Exception::Exception;
};

// Raises EOperationNotSupported with "Operation not supported".
[[noreturn]] inline void RaiseOperationNotSupported() {
  throw EOperationNotSupported("Operation not supported");
}

class IObjectCollection {
 public:
  // The member at Index, untyped. Raises EListError outside 0 .. count - 1.
  virtual TObject* GetItem(int Index) = 0;
  virtual TMultiNotifier* GetNotifier() = 0;
  virtual int GetCount() = 0;
  // The position of Item; a collection may not support it.
  virtual int IndexOf(const TObject* Item) = 0;
  // Moves a member to another position; a collection may not support it.
  virtual void Move(int CurIndex, int NewIndex) = 0;

 protected:
  // Interface references never own the collection.
  ~IObjectCollection() = default;
};

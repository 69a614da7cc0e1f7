#pragma once

// Filters for presentations: which objects of a collection are shown.

#include "uSysUtils.h"

class IObjectAccepter {
public:
  virtual bool AcceptObject(TObject* Object) = 0;

protected:
  ~IObjectAccepter() = default;
};

// Accepts every object.
class TNullObjectAccepter final : public IObjectAccepter {
public:
  bool AcceptObject(TObject*) override { return true; }
};

// One shared accepter of everything, alive until the program ends.
inline IObjectAccepter& NullAccepter() {
  static TNullObjectAccepter Accepter;
  return Accepter;
}

#pragma once

// A reference to a model object that clears itself when that object is
// destroyed: it listens to the object's destruction announcement. One thread
// (the owner's).

#include <memory>

#include "uCoreObject.h"

class TComponentLink : public TObject {
 public:
  explicit TComponentLink(TCoreObject* Component = nullptr);
  // Unlinks first.
  ~TComponentLink() override;
  TComponentLink(const TComponentLink&) = delete;
  TComponentLink& operator=(const TComponentLink&) = delete;

  // The linked object, or nil once it is destroyed or unlinked.
  TCoreObject* Component() const { return FComponent; }
  // Linking the object already linked does nothing; otherwise the old one
  // stops being listened to and the new one (may be nil) is.
  void SetComponent(TCoreObject* Value);

 private:
  void HandleComponentEvent(const std::shared_ptr<IEvent>& Event);
  TEventHandler ComponentEventHandler() {
    return TEventHandler::Bind<&TComponentLink::HandleComponentEvent>(this);
  }

  TCoreObject* FComponent = nullptr;
};

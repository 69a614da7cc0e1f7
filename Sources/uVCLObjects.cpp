/*
 * Holds a model object pointer and stays subscribed to that object's notifier, so the destruction
 * announcement nulls the pointer. The destructor unlinks through SetComponent(nullptr).
 */
#include "uVCLObjects.h"

TComponentLink::TComponentLink(TCoreObject* Component) { SetComponent(Component); }

TComponentLink::~TComponentLink() { SetComponent(nullptr); }

void TComponentLink::SetComponent(TCoreObject* Value) {
  if (Value == FComponent)
    return;
  if (FComponent)
    FComponent->Notifier().Unsubscribe(ComponentEventHandler());
  FComponent = Value;
  if (FComponent)
    FComponent->Notifier().Subscribe(ComponentEventHandler());
}

void TComponentLink::HandleComponentEvent(const std::shared_ptr<IEvent>& Event) {
  // A model object announces nothing but its destruction.
  if (Event->GetSender() == FComponent) {
    // This unsubscribes while FComponent still points at the sender, since the handler is found
    // through it.
    FComponent->Notifier().Unsubscribe(ComponentEventHandler());
    FComponent = nullptr;
  }
}

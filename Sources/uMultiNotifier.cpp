/*
 * Keeps handler holders in a vector and calls them in order on each delivery. Deliveries can nest:
 * FDepth counts the running ones and FDelivery chains their stack frames. While any delivery runs,
 * Unsubscribe only marks holders, and the outermost delivery sweeps them out when it ends. The
 * destructor flags every chained delivery, which then returns without touching the freed notifier.
 */
#include "uMultiNotifier.h"

#include <algorithm>

TMultiNotifier::TMultiNotifier(TObject* Owner) : FOwner(Owner) {
  Assert(Owner != nullptr, "Sources/uMultiNotifier", 85);
}

TMultiNotifier::~TMultiNotifier() {
  for (TDelivery* Delivery = FDelivery; Delivery; Delivery = Delivery->Outer)
    Delivery->Destroyed = true;
}

void TMultiNotifier::Subscribe(const TEventHandler& Handler) {
  Assert(Handler.Assigned(), "Sources/uMultiNotifier", 63);
  FHandlers.push_back({Handler, false});
}

void TMultiNotifier::Unsubscribe(const TEventHandler& Handler) {
  if (!Handler.Assigned())
    return;
  // Walking from the back keeps the indices still to visit valid when an entry is erased.
  for (size_t I = FHandlers.size(); I-- > 0;) {
    if (FHandlers[I].Handler != Handler)
      continue;
    if (FDepth > 0)
      FHandlers[I].Deleted = true;
    else
      FHandlers.erase(FHandlers.begin() + static_cast<std::ptrdiff_t>(I));
  }
}

int TMultiNotifier::SubscriptionCount(const TEventHandler& Handler) const {
  return static_cast<int>(std::count_if(
      FHandlers.begin(), FHandlers.end(),
      [&](const TEventHandlerHolder& Holder) { return !Holder.Deleted && Holder.Handler == Handler; }));
}

void TMultiNotifier::Notify() { NotifyEvent(std::make_shared<TEvent>(FOwner)); }

void TMultiNotifier::NotifyEvent(const std::shared_ptr<IEvent>& Event) {
  // Our own reference: a handler may drop the caller's.
  const std::shared_ptr<IEvent> Held = Event;
  // This record lives in this stack frame and heads the chain, so the destructor can reach every
  // running delivery.
  TDelivery Delivery{FDelivery, false};
  FDelivery = &Delivery;
  ++FDepth;
  struct TGuard {
    TMultiNotifier* Self;
    TDelivery& Delivery;
    ~TGuard() {
      if (Delivery.Destroyed)
        return;
      Self->FDelivery = Delivery.Outer;
      // Holders cancelled meanwhile go only when no delivery is left that
      // walks the list by index.
      if (--Self->FDepth == 0)
        Self->DeleteMarkedHandlers();
    }
  } Guard{this, Delivery};

  // Count is fixed at the start, so holders subscribed during this delivery are not called by it.
  const size_t Count = FHandlers.size();
  for (size_t I = 0; I < Count; ++I) {
    if (FHandlers[I].Deleted)
      continue;
    Assert(Held != nullptr, "Sources/uMultiNotifier", 76);
    // A copy: the handler may subscribe and so move the holders.
    const TEventHandler Handler = FHandlers[I].Handler;
    Handler(Held);
    // Once the notifier is gone FHandlers must not be read. The guard then leaves FDepth and
    // FDelivery untouched as well.
    if (Delivery.Destroyed)
      return;
  }
}

void TMultiNotifier::DeleteMarkedHandlers() {
  FHandlers.erase(std::remove_if(FHandlers.begin(), FHandlers.end(),
                                 [](const TEventHandlerHolder& Holder) { return Holder.Deleted; }),
                  FHandlers.end());
}

#pragma once

// Multicast change announcements: any number of subscribers register a bound
// method, and every announcement calls them all, in subscription order, with
// one event that names the notifier's owner.
//
// One thread at a time (the model lives on the main thread). Subscribing and
// unsubscribing during a delivery, nested deliveries on the same notifier and
// destroying the notifier from one of its own handlers are all safe.

#include <memory>
#include <vector>

#include "uSysUtils.h"

// An announcement. Reference-counted: it lives while some holder keeps it.
class IEvent {
 public:
  virtual ~IEvent() = default;
  // The object that raised the event: the owner of the delivering notifier.
  virtual TObject* GetSender() const = 0;
};

class TEvent final : public IEvent {
 public:
  explicit TEvent(TObject* Sender) : FSender(Sender) {}
  TObject* GetSender() const override { return FSender; }

 private:
  TObject* FSender;  // not owned
};

// A subscriber: an object and one of its methods. Equal when both are equal.
using TEventHandler = TMethod<void(const std::shared_ptr<IEvent>& Event)>;

class TMultiNotifier : public TObject {
 public:
  // Owner must not be nil; it is the sender of every event of Notify.
  explicit TMultiNotifier(TObject* Owner);
  // Frees the subscriptions without announcing anything.
  ~TMultiNotifier() override;
  TMultiNotifier(const TMultiNotifier&) = delete;
  TMultiNotifier& operator=(const TMultiNotifier&) = delete;

  TObject* Owner() const { return FOwner; }
  bool Notifying() const { return FDepth > 0; }
  // Subscriptions held, including those cancelled during the running delivery.
  int HandlerCount() const { return static_cast<int>(FHandlers.size()); }
  // Subscriptions of Handler that are not cancelled.
  int SubscriptionCount(const TEventHandler& Handler) const;

  // Appends a subscription; no test for duplicates. Handler must be assigned.
  void Subscribe(const TEventHandler& Handler);
  // Cancels every subscription of Handler. During a delivery they are only
  // marked and are dropped when the outermost delivery ends.
  void Unsubscribe(const TEventHandler& Handler);

  // Announces a new TEvent whose sender is Owner.
  void Notify();
  // Delivers Event to the subscriptions present when the delivery starts,
  // skipping those cancelled meanwhile. An exception from a handler ends the
  // delivery and propagates.
  void NotifyEvent(const std::shared_ptr<IEvent>& Event);

 private:
  struct TEventHandlerHolder {
    TEventHandler Handler;
    bool Deleted = false;
  };
  // One running delivery; lets the destructor tell every running delivery
  // that the notifier is gone.
  struct TDelivery {
    TDelivery* Outer;
    bool Destroyed;
  };

  void DeleteMarkedHandlers();

  std::vector<TEventHandlerHolder> FHandlers;
  TObject* FOwner;
  int FDepth = 0;
  TDelivery* FDelivery = nullptr;
};

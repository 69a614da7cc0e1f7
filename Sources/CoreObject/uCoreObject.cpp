#include "uCoreObject.h"

#include "uMainThread.h"

void TPersistent::Assign(const TPersistent* Source) { AssignError(Source); }

void TPersistent::AssignError(const TPersistent* Source) const {
  const std::string SourceName = Source ? Source->ClassName() : "nil";
  throw EConvertError(Format("Cannot assign a %s to a %s", SourceName.c_str(), ClassName().c_str()));
}

TCoreObject::~TCoreObject() { AnnounceDestruction(); }

TMultiNotifier& TCoreObject::Notifier() {
  if (!FNotifier)
    FNotifier = std::make_unique<TMultiNotifier>(this);
  return *FNotifier;
}

void TCoreObject::AnnounceDestruction() {
  if (FDestructionAnnounced)
    return;
  FDestructionAnnounced = true;
  if (!FNotifier)
    return;
  // The notifier stays alive for the whole delivery (handlers unsubscribe
  // from it) and goes right after. An exception cannot leave a destructor:
  // it goes to the application's error display instead.
  CallGuarded([this] { FNotifier->Notify(); });
  FNotifier.reset();
}

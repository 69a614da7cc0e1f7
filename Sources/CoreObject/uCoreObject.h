#pragma once

// The base of model objects: the framework's copy operation Assign, and the
// announcement that an object is being destroyed. Main thread only.

#include <memory>

#include "uMultiNotifier.h"
#include "uSysUtils.h"

// An object with the virtual copy operation Assign.
class TPersistent : public TObject {
 public:
  // Copies the state of Source (may be nil). The base accepts nothing and
  // raises EConvertError "Cannot assign a <source class or nil> to a <class>".
  virtual void Assign(const TPersistent* Source);

 protected:
  [[noreturn]] void AssignError(const TPersistent* Source) const;
};

// A model object. Whoever created it destroys it; interface references to it
// never do. At destruction an object whose notifier exists announces once,
// with itself as sender, and then drops the notifier: that is how lists that
// hold it elsewhere let it go. It announces nothing else through Notifier.
class TCoreObject : public TPersistent {
 public:
  TCoreObject() = default;
  ~TCoreObject() override;
  TCoreObject(const TCoreObject&) = delete;
  TCoreObject& operator=(const TCoreObject&) = delete;

  // Created on the first call; an object never asked for it has none.
  TMultiNotifier& Notifier();
  bool HasNotifier() const { return FNotifier != nullptr; }

 protected:
  // Announces the destruction now, once. A class whose state the handlers
  // may read calls it first thing in its destructor, so they see the whole
  // object; otherwise the base destructor announces, when only the
  // TCoreObject part is left.
  void AnnounceDestruction();

 private:
  std::unique_ptr<TMultiNotifier> FNotifier;
  bool FDestructionAnnounced = false;
};

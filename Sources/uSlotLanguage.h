#pragma once

// The options the slot driver sends to every slot it starts, with a change
// announcement so that a running slot is told at once. Used on the driver's
// thread only.

#include <memory>
#include <string>

#include "uCoreObject.h"
#include "uStorage.h"

class TSlotOptions : public TPersistent, public IStorable {
 public:
  TSlotOptions();
  ~TSlotOptions() override;
  TSlotOptions(const TSlotOptions&) = delete;
  TSlotOptions& operator=(const TSlotOptions&) = delete;

  bool CompletelyDownload() const { return FCompletelyDownload; }
  // A value different from the current one is stored and announced; the
  // same value does nothing.
  void SetCompletelyDownload(bool Value);
  const std::string& LogFileName() const { return FLogFileName; }
  void SetLogFileName(const std::string& Value);

  // The sender of every announcement is the options object.
  TMultiNotifier& Notifier() { return *FNotifier; }
  void Changed();

  // "completely_download" only when false (as "false"), then always
  // "log_file_name".
  void Store(TStorageItem& Item) override;
  // Missing or non-Boolean "completely_download" reads as true; a missing
  // "log_file_name" as empty. Both go through the setters.
  void Restore(const TStorageItem& Item) override;

 private:
  bool FCompletelyDownload = true;
  std::string FLogFileName;
  std::unique_ptr<TMultiNotifier> FNotifier;
};

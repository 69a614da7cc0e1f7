/*
 * Keeps the slot options and announces each real change through the notifier. Store writes
 * completely_download only when it differs from its default of true, and Restore goes through the
 * setters, so only restored values that differ are announced.
 */
#include "uSlotLanguage.h"

TSlotOptions::TSlotOptions() : FNotifier(std::make_unique<TMultiNotifier>(this)) {}

TSlotOptions::~TSlotOptions() = default;

void TSlotOptions::SetCompletelyDownload(bool Value) {
  // This early return is why a Restore that brings back the current values announces nothing.
  if (Value == FCompletelyDownload)
    return;
  FCompletelyDownload = Value;
  Changed();
}

void TSlotOptions::SetLogFileName(const std::string& Value) {
  if (Value == FLogFileName)
    return;
  FLogFileName = Value;
  Changed();
}

void TSlotOptions::Changed() { FNotifier->Notify(); }

void TSlotOptions::Store(TStorageItem& Item) {
  if (!FCompletelyDownload)
    Item.Properties().Add("completely_download", "false");
  Item.Properties().Add("log_file_name", FLogFileName);
}

void TSlotOptions::Restore(const TStorageItem& Item) {
  SetCompletelyDownload(Item.Properties().ReadBool("completely_download", true));
  SetLogFileName(Item.Properties().ReadString("log_file_name", ""));
}

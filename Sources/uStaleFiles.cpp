/*
 * Gathers the names removed by the three cleanups into one list: temporary folders first, then
 * unfinished provider-file copies, then abandoned start semaphores.
 */
#include "uStaleFiles.h"

#include "uFileIO.h"
#include "uFileUtils.h"
#include "uNamedSemaphore.h"
#include "uSlotHandshake.h"

std::vector<std::string> RemoveStaleFiles(const std::string& ProvidersFile) {
  std::vector<std::string> Removed = RemoveStaleTempFolders();
  for (std::string& Name : RemoveStaleNewFiles(ProvidersFile))
    Removed.push_back(std::move(Name));
  for (std::string& Name : TNamedSemaphore::RemoveAbandoned(GetStartEventName))
    Removed.push_back(std::move(Name));
  return Removed;
}

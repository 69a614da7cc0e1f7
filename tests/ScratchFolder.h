/*
 * Gives each test a private temporary folder, made by MakePrivateTempFolder and removed
 * recursively on destruction, with helpers to build paths in it, list it and read its files.
 */
#pragma once

// A private folder for one test's files, removed with everything in it when
// the test ends.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "uFileIO.h"
#include "uOSUtils.h"

class TScratchFolder {
 public:
  TScratchFolder() : FPath(MakePrivateTempFolder("proxychecker-test")) {}
  ~TScratchFolder() {
    std::error_code Ignored;
    // The error code keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(FPath, Ignored);
  }
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;

  const std::string& Path() const { return FPath; }
  std::string operator/(const std::string& Name) const { return FPath + "/" + Name; }

  // The names in the folder, sorted.
  std::string Listing() const {
    std::string Names;
    std::vector<std::string> Sorted;
    for (const auto& Entry : std::filesystem::directory_iterator(FPath))
      Sorted.push_back(Entry.path().filename().string());
    std::sort(Sorted.begin(), Sorted.end());
    for (const std::string& Name : Sorted)
      Names += (Names.empty() ? "" : " ") + Name;
    return Names;
  }

  std::string Read(const std::string& Name) const {
    std::string Bytes;
    ReadWholeFile(*this / Name, Bytes);
    return Bytes;
  }

 private:
  std::string FPath;
};

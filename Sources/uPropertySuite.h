#pragma once

// Named string properties of a storage node, with typed reads and writes.
//
// Names and values are byte strings; a property's writer decides what its
// bytes mean. Texts of the user (captions) travel as UTF-16 code units, each
// unit encoded on its own into one to three bytes (UTF8Encode), and come back
// through ReadWideString. In memory the engine keeps such texts as UTF-8:
// TextToWide and WideToText convert, losslessly for every UTF-16 string (a
// surrogate pair becomes one four-byte sequence; an unpaired surrogate keeps
// its three-byte form).
//
// One thread at a time; trees are built for one store or restore.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "uCoreObject.h"

class TStorageItemProperty {
 public:
  TStorageItemProperty(std::string Name, std::string Value)
      : FName(std::move(Name)), FValue(std::move(Value)) {}

  const std::string& Name() const { return FName; }
  void SetName(std::string Value) { FName = std::move(Value); }
  const std::string& Value() const { return FValue; }
  void SetValue(std::string Value) { FValue = std::move(Value); }

 private:
  std::string FName;
  std::string FValue;
};

// Properties in the order of addition; names need not be unique.
class TPropertySuite : public TPersistent {
 public:
  // Appends a property and returns it (valid until the next change).
  TStorageItemProperty& Add(std::string Name, std::string Value);
  // "true" or "false".
  TStorageItemProperty& AddBool(std::string Name, bool B);
  // Decimal, with a minus sign for negative numbers.
  TStorageItemProperty& AddInt(std::string Name, int32_t N);
  // Add only when Value differs from Default (exact comparison).
  void AddIfNotDefault(std::string Name, std::string Value, std::string_view Default);
  void AddBoolIfNotDefault(std::string Name, bool B, bool Default);

  int Count() const { return static_cast<int>(FItems.size()); }
  // Raises EListError "List index out of bounds (%d)" outside 0 .. Count - 1.
  const TStorageItemProperty& Items(int Index) const;
  TStorageItemProperty& Items(int Index);

  // The first property whose name equals Name, ignoring the case of A to Z.
  const TStorageItemProperty* Find(std::string_view Name) const;
  bool Exists(std::string_view Name) const { return Find(Name) != nullptr; }

  // The value, or Default when there is no such property.
  std::string ReadString(std::string_view Name, std::string_view Default) const;
  // True for a non-zero number and "True" (any case), false for zero and
  // "False"; Default for anything else.
  bool ReadBool(std::string_view Name, bool Default) const;
  // Optional leading spaces and sign, then decimal digits or hexadecimal ones
  // after "$", "x" or "0x"; Default for anything else, overflow included.
  int32_t ReadInt(std::string_view Name, int32_t Default) const;
  // The value decoded by UTF8Decode; a value that does not decode gives the
  // empty text.
  std::u16string ReadWideString(std::string_view Name, std::u16string_view Default) const;

  void Clear() { FItems.clear(); }
  // Copies another suite's properties in order; assigning a suite to itself
  // changes nothing; any other source raises the assign error.
  void Assign(const TPersistent* Source) override;

 private:
  std::vector<TStorageItemProperty> FItems;
};

// Each UTF-16 code unit on its own: one byte below 128, two below 2048,
// three otherwise (a surrogate pair gives two three-byte sequences).
std::string UTF8Encode(std::u16string_view Text);
// The reverse of UTF8Encode: a byte of 128 or more starts three bytes when
// its bit of value 32 is set, two otherwise; every further byte must be
// 10xxxxxx. A cut-short or malformed sequence gives the empty text.
std::u16string UTF8Decode(std::string_view Bytes);

// UTF-8 in memory to UTF-16. Three-byte forms of surrogates are taken as
// those code units; a byte that starts no valid sequence becomes U+FFFD.
std::u16string TextToWide(std::string_view Text);
// UTF-16 to UTF-8 in memory; unpaired surrogates keep their three-byte form.
std::string WideToText(std::u16string_view Text);

// A-Z compared without regard to case; every other byte exactly.
bool SameName(std::string_view A, std::string_view B);

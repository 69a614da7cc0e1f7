#pragma once

// A storage subtree in one line, for comparing trees in tests: the name,
// the properties in brackets, then "=value" or the children in braces.

#include <string>

#include "uStorage.h"

inline std::string DumpStorageItem(const TStorageItem* Item) {
  if (!Item)
    return "(nil)";
  std::string Text = Item->Name();
  const TPropertySuite& Properties = Item->Properties();
  if (Properties.Count() > 0) {
    Text += '[';
    for (int I = 0; I < Properties.Count(); ++I)
      Text += (I ? "," : "") + Properties.Items(I).Name() + "=" + Properties.Items(I).Value();
    Text += ']';
  }
  if (Item->HasValue())
    Text += "=" + Item->Value();
  if (Item->ChildCount() > 0) {
    Text += '{';
    for (int I = 0; I < Item->ChildCount(); ++I)
      Text += (I ? " " : "") + DumpStorageItem(Item->Children(I));
    Text += '}';
  }
  return Text;
}

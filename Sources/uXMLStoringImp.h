#pragma once

// The XML form of storage trees: TXMLStorer writes a tree as text (and to a
// file), TXMLRestorer reads a document back into a tree.
//
// The written form is fixed to the byte: no declaration, one element per
// node, two spaces of indent per level, CR LF after every line, properties
// as attributes in their order, only " & < > escaped (and the NUL byte,
// written as &#0;, since a file that holds a NUL byte is refused when read),
// element names as they stand (provider elements are named "0", "1", ...,
// which is why the reader is a scanner of our own and not a strict parser).
//
// Bytes and texts: the storer writes the bytes that the properties hold and
// the restorer hands back the bytes it reads, with no translation, as long as
// the document has no declaration naming UTF-8 (ours never have one). A
// document whose declaration names UTF-8 (or names no encoding) has its text
// and attribute values decoded from UTF-8 and mapped to Windows-1252, every
// character outside it becoming the byte 191 ("¿"); a hand-written file that
// declares UTF-8 therefore loses its Cyrillic. The engine keeps user texts
// as UTF-8 in memory; the provider model stores them as UTF-16 code units
// encoded one by one (see uPropertySuite.h), which for every character of
// the Basic Multilingual Plane are the same bytes as UTF-8.
//
// Any thread; every call works on its own storer, restorer and tree.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "uStorage.h"

class TXMLStorer : public TStorageItemVisitor {
 public:
  // FileName: where Finish writes; empty when only Text is wanted.
  explicit TXMLStorer(std::string FileName = {});

  // Writes Item and its subtree at the current depth.
  void Visit(TStorageItem& Item) override;
  // Writes Text to FileName, every line ended by CR LF (a lone CR or LF
  // inside a value becomes CR LF), replacing an old file only once the new
  // one is complete. A file that did not exist is made readable and
  // writable by its owner only (a provider list may hold passwords); an
  // existing one keeps its permissions. Raises EInOutError when the file
  // cannot be created or written (see SaveFileAtomically).
  void Finish() override;

  const std::string& Text() const { return FText; }
  const std::string& FileName() const { return FFileName; }
  int Depth() const { return FDepth; }

 private:
  void WriteStartTag(const TStorageItem& Item);
  void WriteEndTag(const TStorageItem& Item);

  std::string FText;
  std::string FFileName;
  int FDepth = 0;
};

struct TXMLAttribute {
  std::string Name;
  std::string Value;
};

class TXMLRestorer : public TObject {
 public:
  // Reads the whole file and builds the tree. Never raises for malformed
  // markup; raises EInOutError "Cannot read file ..." when the file cannot
  // be read completely (missing, a folder, a FIFO or device, no permission,
  // a read error, more than XMLFileSizeLimit bytes) and when it is no text
  // of ours: UTF-16 (a byte order mark), or a NUL byte anywhere.
  void LoadFromFile(const std::string& FileName);
  // The same for a document in memory, which is taken as it is: a NUL byte
  // is one byte of text like any other.
  void LoadFromText(std::string_view Document);

  // The root built from the document; nil when it held no element. Owned by
  // the restorer.
  TStorageItem* Root() const { return FRoot.get(); }
  TStorageItem* Current() const { return FCurrent; }

 private:
  void OpenElement(const std::string& Name, std::vector<TXMLAttribute>& Attributes);
  void OpenCloseElement(const std::string& Name, std::vector<TXMLAttribute>& Attributes);
  void CloseElement(const std::string& Name);
  void SetText(std::string Text);

  std::unique_ptr<TStorageItem> FRoot;
  TStorageItem* FCurrent = nullptr;
};

// The largest document file read: 256 MiB, far above any list of providers.
constexpr size_t XMLFileSizeLimit = size_t{256} << 20;

// Value with " & < > and NUL replaced by references; unchanged when none occur.
std::string EscapeXML(std::string_view Value);
std::string Spaces(int N);

// The XML text of the tree under Item, which must exist. Writes no file.
std::string StorageItemToXML(TStorageItem* Item);
// Stores Object into a new root named RootName and returns its XML text.
std::string SaveToXMLString(IStorable& Object, const std::string& RootName);
// Restores Object from the document's root element, whatever its name. A
// missing file or one that holds no element leaves Object untouched; a file
// that is there but cannot be read completely, or is no text of ours, raises
// EInOutError as TXMLRestorer::LoadFromFile does and leaves Object
// untouched too; exceptions of Restore propagate.
void LoadFromXMLFile(IStorable& Object, const std::string& FileName);
// Stores Object into a new root named RootName and writes it to FileName.
void SaveToXMLFile(IStorable& Object, const std::string& FileName, const std::string& RootName);

#include "uXMLStoringImp.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "uFileIO.h"
#include "uFileUtils.h"

namespace {

using TTagEvent = TMethod<void(const std::string& Name, std::vector<TXMLAttribute>& Attributes)>;
using TEndTagEvent = TMethod<void(const std::string& Name)>;
using TTextEvent = TMethod<void(std::string Text)>;

bool IsBlank(char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; }

bool CanBeginAttributeName(char C) {
  const auto B = static_cast<unsigned char>(C);
  return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '_' || C == ':' ||
         (B >= 192 && B != 215 && B != 247);
}

std::string UpperCase(std::string_view Text) {
  std::string Result(Text);
  for (char& C : Result)
    if (C >= 'a' && C <= 'z')
      C = static_cast<char>(C - 'a' + 'A');
  return Result;
}

// Windows-1252 bytes 128 to 159; the five codes it leaves undefined stand
// for the control characters of the same number, as Windows maps them.
constexpr char16_t Windows1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                          0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                          0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                          0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

constexpr char NotInWindows1252 = static_cast<char>(191);

char ToWindows1252(uint32_t Code) {
  if (Code < 0x80 || (Code >= 0xA0 && Code <= 0xFF))
    return static_cast<char>(Code);
  for (int I = 0; I < 32; ++I)
    if (Windows1252High[I] == Code)
      return static_cast<char>(0x80 + I);
  return NotInWindows1252;
}

// UTF-8 to Windows-1252. A byte that starts no valid sequence counts as one
// character outside the set.
std::string UTF8ToWindows1252(std::string_view Text) {
  std::string Result;
  Result.reserve(Text.size());
  // NotUTF8 and the surrogate halves are outside the set too.
  ForEachUTF8Code(Text, [&Result](uint32_t Code) { Result += ToWindows1252(Code); });
  return Result;
}

// One left-to-right pass over Text: the five predefined entities and
// numeric references to codes 0 to 255 become their byte; anything else
// that starts with "&" stays as it stands.
std::string ReplaceReferences(std::string_view Text) {
  if (Text.find('&') == std::string_view::npos)
    return std::string(Text);
  static constexpr struct {
    std::string_view Name;
    char Char;
  } Entities[] = {{"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"apos;", '\''}, {"quot;", '"'}};
  std::string Result;
  Result.reserve(Text.size());
  for (size_t I = 0; I < Text.size();) {
    if (Text[I] != '&') {
      Result += Text[I++];
      continue;
    }
    const std::string_view Rest = Text.substr(I + 1);
    bool Replaced = false;
    if (!Rest.empty() && Rest[0] == '#') {
      size_t J = 1;
      int Base = 10;
      if (J < Rest.size() && (Rest[J] == 'x' || Rest[J] == 'X'))
        Base = 16, ++J;
      const size_t DigitsStart = J;
      unsigned Code = 0;
      for (; J < Rest.size(); ++J) {
        const char C = Rest[J];
        int Digit = -1;
        if (C >= '0' && C <= '9')
          Digit = C - '0';
        else if (Base == 16 && C >= 'a' && C <= 'f')
          Digit = C - 'a' + 10;
        else if (Base == 16 && C >= 'A' && C <= 'F')
          Digit = C - 'A' + 10;
        if (Digit < 0)
          break;
        if (Code <= 255)
          Code = Code * static_cast<unsigned>(Base) + static_cast<unsigned>(Digit);
      }
      if (J > DigitsStart && J < Rest.size() && Rest[J] == ';' && Code <= 255) {
        Result += static_cast<char>(Code);
        I += 1 + J + 1;
        Replaced = true;
      }
    } else {
      for (const auto& Entity : Entities)
        if (Rest.substr(0, Entity.Name.size()) == Entity.Name) {
          Result += Entity.Char;
          I += 1 + Entity.Name.size();
          Replaced = true;
          break;
        }
    }
    if (!Replaced)
      Result += Text[I++];
  }
  return Result;
}

// Reports the parts of a document in order: tags with their attributes,
// text and CDATA. Never raises and never reads beyond the document.
class TXMLScanner {
 public:
  TTagEvent OnStartTag;
  TTagEvent OnEmptyTag;
  TEndTagEvent OnEndTag;
  TTextEvent OnText;
  TTextEvent OnCData;

  explicit TXMLScanner(std::string_view Document) : FDoc(Document) {}

  void Run() {
    size_t P = 0;
    while (P < FDoc.size()) {
      if (FDoc[P] != '<')
        P = ScanText(P);
      else if (StartsWith(P, "<?xml") && P + 5 < FDoc.size() && IsBlank(FDoc[P + 5]))
        P = ScanDeclaration(P + 5);
      else if (StartsWith(P, "<?"))
        P = SkipPast(P + 2, "?>");
      else if (StartsWith(P, "<!--"))
        P = SkipPast(P + 4, "-->");
      else if (StartsWith(P, "<!DOCTYPE"))
        P = SkipDocType(P + 9);
      else if (StartsWith(P, "<![CDATA["))
        P = ScanCData(P + 9);
      else
        P = ScanTag(P);
    }
  }

 private:
  bool StartsWith(size_t P, std::string_view Prefix) const { return FDoc.substr(P, Prefix.size()) == Prefix; }

  // The position after the next Terminator from P, or the end.
  size_t SkipPast(size_t P, std::string_view Terminator) const {
    const size_t Found = FDoc.find(Terminator, P);
    return Found == std::string_view::npos ? FDoc.size() : Found + Terminator.size();
  }

  std::string Translate(std::string Text) const {
    return FEncoding == "UTF-8" ? UTF8ToWindows1252(Text) : Text;
  }

  size_t ScanText(size_t P) {
    const size_t End = std::min(FDoc.find('<', P), FDoc.size());
    std::string Text = Trim(Translate(ReplaceReferences(FDoc.substr(P, End - P))));
    if (!Text.empty() && OnText)
      OnText(std::move(Text));
    return End;
  }

  size_t ScanCData(size_t P) {
    const size_t Found = FDoc.find("]]>", P);
    const size_t End = Found == std::string_view::npos ? FDoc.size() : Found;
    if (OnCData)
      OnCData(Translate(std::string(FDoc.substr(P, End - P))));
    return Found == std::string_view::npos ? FDoc.size() : Found + 3;
  }

  size_t ScanDeclaration(size_t P) {
    const size_t Found = FDoc.find("?>", P);
    const size_t End = Found == std::string_view::npos ? FDoc.size() : Found;
    std::vector<TXMLAttribute> Pseudo;
    ScanAttributes(FDoc.substr(0, End), P, Pseudo, false);
    FEncoding = "UTF-8";
    for (const TXMLAttribute& Attribute : Pseudo)
      if (Attribute.Name == "encoding") {
        FEncoding = UpperCase(Attribute.Value);
        break;
      }
    return Found == std::string_view::npos ? FDoc.size() : Found + 2;
  }

  // Skips to the ">" that ends the document type, past quoted strings,
  // comments and an internal subset in brackets. Declarations in the subset
  // are not honoured.
  size_t SkipDocType(size_t P) const {
    char Quote = 0;
    int Depth = 0;
    while (P < FDoc.size()) {
      const char C = FDoc[P];
      if (Quote) {
        if (C == Quote)
          Quote = 0;
      } else if (StartsWith(P, "<!--")) {
        P = SkipPast(P + 4, "-->");
        continue;
      } else if (C == '"' || C == '\'') {
        Quote = C;
      } else if (C == '[') {
        ++Depth;
      } else if (C == ']') {
        Depth = std::max(0, Depth - 1);
      } else if (C == '>' && Depth == 0) {
        return P + 1;
      }
      ++P;
    }
    return P;
  }

  // Attributes of Source from I on, up to the first character that cannot
  // begin a name; I is left there. Values of tags have their references
  // replaced, blanks made spaces and their encoding translated.
  void ScanAttributes(std::string_view Source, size_t& I, std::vector<TXMLAttribute>& Attributes,
                      bool TagValues) const {
    for (;;) {
      while (I < Source.size() && IsBlank(Source[I]))
        ++I;
      if (I >= Source.size() || !CanBeginAttributeName(Source[I]))
        return;
      const size_t NameStart = I;
      while (I < Source.size() && !IsBlank(Source[I]) && Source[I] != '/' && Source[I] != '=' &&
             Source[I] != '>')
        ++I;
      TXMLAttribute& Attribute = Attributes.emplace_back();
      Attribute.Name = Source.substr(NameStart, I - NameStart);
      while (I < Source.size() && IsBlank(Source[I]))
        ++I;
      if (I >= Source.size() || Source[I] != '=')
        continue;
      ++I;
      while (I < Source.size() && IsBlank(Source[I]))
        ++I;
      if (I >= Source.size() || (Source[I] != '"' && Source[I] != '\''))
        return;
      const char Quote = Source[I++];
      const size_t End = std::min(Source.find(Quote, I), Source.size());
      std::string_view Raw = Source.substr(I, End - I);
      I = End < Source.size() ? End + 1 : End;
      if (!TagValues) {
        Attribute.Value = Raw;
        continue;
      }
      std::string Value = ReplaceReferences(Raw);
      std::replace_if(
          Value.begin(), Value.end(), [](char C) { return C == '\t' || C == '\r' || C == '\n'; }, ' ');
      Attribute.Value = Translate(std::move(Value));
    }
  }

  size_t ScanTag(size_t P) {
    const bool EndTag = P + 1 < FDoc.size() && FDoc[P + 1] == '/';
    size_t I = P + (EndTag ? 2 : 1);
    const size_t NameStart = I;
    while (I < FDoc.size() && !IsBlank(FDoc[I]) && FDoc[I] != '/' && FDoc[I] != '>')
      ++I;
    const std::string Name(FDoc.substr(NameStart, I - NameStart));
    FAttributes.clear();
    bool Empty = false;
    if (!EndTag) {
      ScanAttributes(FDoc, I, FAttributes, true);
      Empty = I < FDoc.size() && FDoc[I] == '/';
      SortAttributes();
    }
    const size_t Close = FDoc.find('>', I);
    if (EndTag) {
      if (OnEndTag)
        OnEndTag(Name);
    } else if (Empty) {
      if (OnEmptyTag)
        OnEmptyTag(Name, FAttributes);
    } else if (OnStartTag) {
      OnStartTag(Name, FAttributes);
    }
    return Close == std::string_view::npos ? FDoc.size() : Close + 1;
  }

  // By name in ascending byte order; equal names in the reverse of their
  // order in the tag.
  void SortAttributes() {
    const auto Before = [](const TXMLAttribute& A, const TXMLAttribute& B) { return A.Name < B.Name; };
    if (std::adjacent_find(FAttributes.begin(), FAttributes.end(),
                           [&](const auto& A, const auto& B) { return !Before(A, B); }) == FAttributes.end())
      return;
    std::stable_sort(FAttributes.begin(), FAttributes.end(), Before);
    for (auto First = FAttributes.begin(); First != FAttributes.end();) {
      const auto Last = std::upper_bound(First, FAttributes.end(), *First, Before);
      std::reverse(First, Last);
      First = Last;
    }
  }

  std::string_view FDoc;
  std::string FEncoding;
  std::vector<TXMLAttribute> FAttributes;
};

void AppendEscaped(std::string& Out, std::string_view Value) {
  size_t From = 0;
  for (size_t I = 0; I < Value.size(); ++I) {
    const char* Reference = nullptr;
    switch (Value[I]) {
      case '"':
        Reference = "&quot;";
        break;
      case '&':
        Reference = "&amp;";
        break;
      case '<':
        Reference = "&lt;";
        break;
      case '>':
        Reference = "&gt;";
        break;
      case '\0':
        Reference = "&#0;";
        break;
      default:
        continue;
    }
    Out.append(Value.substr(From, I - From));
    Out.append(Reference);
    From = I + 1;
  }
  Out.append(Value.substr(From));
}

// Our documents are single-byte text without a NUL byte (the writer
// escapes one as &#0;). A file in UTF-16, or one with a NUL byte anywhere,
// was written by something else, and a reader that went on would lose
// everything after the first NUL: it is not read at all.
void CheckDocumentBytes(const std::string& FileName, std::string_view Document) {
  if (Document.starts_with("\xFF\xFE") || Document.starts_with("\xFE\xFF"))
    throw EInOutError(
        Format("Cannot read file \"%s\". It is UTF-16 text; only single-byte or UTF-8 text can be read",
               ExpandFileName(FileName).c_str()));
  if (const size_t Nul = Document.find('\0'); Nul != std::string_view::npos)
    throw EInOutError(Format("Cannot read file \"%s\". It holds a NUL byte at offset %zu",
                             ExpandFileName(FileName).c_str(), Nul));
}

// A document that could not be read, with the size limit named.
[[noreturn]] void RaiseReadError(const std::string& FileName, int Error) {
  if (Error == EFBIG)
    throw EInOutError(Format("Cannot read file \"%s\". It is larger than %zu MiB", ExpandFileName(FileName).c_str(),
                             XMLFileSizeLimit >> 20));
  RaiseFileError("read", FileName, Error);
}

}  // namespace

std::string EscapeXML(std::string_view Value) {
  std::string Result;
  AppendEscaped(Result, Value);
  return Result;
}

std::string Spaces(int N) { return std::string(static_cast<size_t>(std::max(N, 0)), ' '); }

TXMLStorer::TXMLStorer(std::string FileName) : FFileName(std::move(FileName)) {}

void TXMLStorer::WriteStartTag(const TStorageItem& Item) {
  FText.append(static_cast<size_t>(std::max(2 * FDepth, 0)), ' ');
  FText += '<';
  FText += Item.Name();
  const TPropertySuite& Properties = Item.Properties();
  for (int I = 0; I < Properties.Count(); ++I) {
    const TStorageItemProperty& Property = Properties.Items(I);
    FText += ' ';
    FText += Property.Name();
    FText += "=\"";
    AppendEscaped(FText, Property.Value());
    FText += '"';
  }
  FText += Item.IsEmpty() ? "/>\r\n" : ">\r\n";
}

void TXMLStorer::WriteEndTag(const TStorageItem& Item) {
  FText.append(static_cast<size_t>(std::max(2 * FDepth, 0)), ' ');
  FText += "</";
  FText += Item.Name();
  FText += ">\r\n";
}

void TXMLStorer::Visit(TStorageItem& Item) {
  // Nodes whose end tag is still due, with the index of their next child:
  // the walk keeps deep trees off the call stack.
  std::vector<std::pair<TStorageItem*, int>> Open;
  const auto Start = [&](TStorageItem& Node) {
    WriteStartTag(Node);
    if (Node.IsEmpty())
      return;
    ++FDepth;
    if (Node.HasValue()) {
      AppendEscaped(FText, Node.Value());
      --FDepth;
      WriteEndTag(Node);
      return;
    }
    Open.emplace_back(&Node, 0);
  };
  Start(Item);
  while (!Open.empty()) {
    TStorageItem* Node = Open.back().first;
    const int Next = Open.back().second;
    if (Next < Node->ChildCount()) {
      ++Open.back().second;
      Start(*Node->Children(Next));
    } else {
      Open.pop_back();
      --FDepth;
      WriteEndTag(*Node);
    }
  }
}

void TXMLStorer::Finish() { SaveFileAtomically(FFileName, WithCRLFLines(FText), 0600); }

void TXMLRestorer::LoadFromFile(const std::string& FileName) {
  std::string Document;
  if (const int Error = ReadFileBytes(FileName, Document, XMLFileSizeLimit))
    RaiseReadError(FileName, Error);
  CheckDocumentBytes(FileName, Document);
  LoadFromText(Document);
}

void TXMLRestorer::LoadFromText(std::string_view Document) {
  FRoot.reset();
  FCurrent = nullptr;
  TXMLScanner Scanner(Document);
  Scanner.OnStartTag = TTagEvent::Bind<&TXMLRestorer::OpenElement>(this);
  Scanner.OnEmptyTag = TTagEvent::Bind<&TXMLRestorer::OpenCloseElement>(this);
  Scanner.OnEndTag = TEndTagEvent::Bind<&TXMLRestorer::CloseElement>(this);
  Scanner.OnText = TTextEvent::Bind<&TXMLRestorer::SetText>(this);
  Scanner.OnCData = TTextEvent::Bind<&TXMLRestorer::SetText>(this);
  Scanner.Run();
}

void TXMLRestorer::OpenElement(const std::string& Name, std::vector<TXMLAttribute>& Attributes) {
  if (!FCurrent) {
    FRoot = std::make_unique<TStorageItem>(Name);
    FCurrent = FRoot.get();
  } else {
    FCurrent = FCurrent->AddChild(Name);
  }
  for (TXMLAttribute& Attribute : Attributes)
    FCurrent->Properties().Add(std::move(Attribute.Name), std::move(Attribute.Value));
}

void TXMLRestorer::OpenCloseElement(const std::string& Name, std::vector<TXMLAttribute>& Attributes) {
  OpenElement(Name, Attributes);
  CloseElement(Name);
}

void TXMLRestorer::CloseElement(const std::string&) {
  // The name is not compared: any end tag closes the open element. One that
  // comes before every start tag finds nothing to close.
  if (!FCurrent)
    return;
  FCurrent = FCurrent->Parent() ? FCurrent->Parent() : FRoot.get();
}

void TXMLRestorer::SetText(std::string Text) {
  if (FCurrent)
    FCurrent->SetValue(std::move(Text));
}

std::string StorageItemToXML(TStorageItem* Item) {
  Assert(Item != nullptr, "Sources/uXMLStoringImp", 102);
  TXMLStorer Storer;
  Item->Accept(&Storer);
  return Storer.Text();
}

std::string SaveToXMLString(IStorable& Object, const std::string& RootName) {
  TStorageItem Root(RootName);
  Object.Store(Root);
  return StorageItemToXML(&Root);
}

void LoadFromXMLFile(IStorable& Object, const std::string& FileName) {
  std::string Document;
  if (const int Error = ReadFileBytes(FileName, Document, XMLFileSizeLimit)) {
    // No such file: nothing to load.
    if (Error == ENOENT || Error == ENOTDIR)
      return;
    RaiseReadError(FileName, Error);
  }
  CheckDocumentBytes(FileName, Document);
  TXMLRestorer Restorer;
  Restorer.LoadFromText(Document);
  if (Restorer.Root())
    Object.Restore(*Restorer.Root());
}

void SaveToXMLFile(IStorable& Object, const std::string& FileName, const std::string& RootName) {
  TStorageItem Root(RootName);
  Object.Store(Root);
  TXMLStorer Storer(FileName);
  Root.Accept(&Storer);
  Storer.Finish();
}

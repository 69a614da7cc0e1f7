/*
 * Exercises the XML writer and reader that turn a TStorageItem tree into text and back, and the
 * LoadFromXMLFile and SaveToXMLFile helpers that move an IStorable object through such a file. The
 * writer tests pin the exact layout and escaping. The reader tests pass each document through
 * Restore, which flattens the parsed tree with DumpStorageItem so that every case compares a
 * single string. The file tests work in a scratch folder and check the saved text, the folder
 * listing, file modes and error messages, including failures forced by a file-size limit and by a
 * child process that drops privileges.
 */
#include "uXMLStoringImp.h"

#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ScopedEnvironment.h"
#include "ScratchFolder.h"
#include "StorageDump.h"
#include "TestUtils.h"

namespace fs = std::filesystem;

namespace {

using namespace std::string_literals;

// Parses the text and dumps the root, so a document without any element yields "(nil)", as the
// last cases of ReadsDocuments expect.
std::string Restore(std::string_view Document) {
  TXMLRestorer Restorer;
  Restorer.LoadFromText(Document);
  return DumpStorageItem(Restorer.Root());
}

// Stores a copy of a given tree and keeps the tree it is restored from.
class TTreeObject : public TObject, public IStorable {
 public:
  // Copies Tree into the item but keeps the item's own name, so the name given to SaveToXMLFile,
  // such as "providers", becomes the root tag instead of "tree".
  void Store(TStorageItem& Item) override {
    const std::string Name = Item.Name();
    Item.Assign(&Tree);
    Item.SetName(Name);
  }
  // Replaces Tree wholesale with the loaded root, so a Tree that still holds "kept" after a load
  // shows that Restore was not called.
  void Restore(const TStorageItem& Item) override { Tree.Assign(&Item); }
  TStorageItem Tree{"tree"};
};

// Each level is indented two more spaces and every line ends in CRLF. A childless node closes with
// "/>", and duplicate attribute names are written in the order they were added.
TEST(TXMLStorer, WritesTheFixedLayout) {
  TStorageItem Root("r");
  Root.AddChild("a", "v");
  TStorageItem* B = Root.AddChild("b");
  B->Properties().Add("x", "1");
  B->Properties().Add("x", "2");
  B->AddChild("c")->Properties().Add("y", "");
  // The value follows the start tag's line break directly, and the end tag's indentation comes
  // after it, giving "v  </a>".
  EXPECT_EQ(StorageItemToXML(&Root),
            "<r>\r\n"
            "  <a>\r\n"
            "v  </a>\r\n"
            "  <b x=\"1\" x=\"2\">\r\n"
            "    <c y=\"\"/>\r\n"
            "  </b>\r\n"
            "</r>\r\n");

  TStorageItem Empty("providers");
  EXPECT_EQ(StorageItemToXML(&Empty), "<providers/>\r\n");
}

// Names are not escaped. In values only the quote, ampersand, angle brackets and NUL change, with
// NUL written as "&#0;"; apostrophe, tab and high bytes pass through raw.
TEST(TXMLStorer, EscapesOnlyQuoteAmpersandAngleBracketsAndNul) {
  TStorageItem Root("r<&>");  // names are written as they are
  Root.Properties().Add("p", "\"&<>' \t\xE9");
  Root.SetValue("a&b"s + '\0' + "c");
  EXPECT_EQ(StorageItemToXML(&Root), "<r<&> p=\"&quot;&amp;&lt;&gt;' \t\xE9\">\r\na&amp;b&#0;c</r<&>>\r\n");
  EXPECT_EQ(EscapeXML("plain text"), "plain text");
}

TEST(TXMLStorer, EveryByteOfAValueReadsBack) {
  // Tab, CR and LF in attributes come back as spaces and blanks at the ends
  // of a node value are trimmed: the written form cannot keep those.
  std::string Bytes;
  // Collects 253 bytes: every byte value except tab, CR and LF.
  for (int C = 0; C < 256; ++C)
    if (C != '\t' && C != '\r' && C != '\n')
      Bytes += static_cast<char>(C);
  TStorageItem Root("r");
  Root.Properties().Add("p", Bytes);
  // The angle brackets keep the value from starting or ending with a blank, which the reader would
  // trim.
  Root.AddChild("v", "<" + Bytes + ">");
  TXMLRestorer Restorer;
  Restorer.LoadFromText(StorageItemToXML(&Root));
  ASSERT_NE(Restorer.Root(), nullptr);
  EXPECT_EQ(Restorer.Root()->Properties().ReadString("p", ""), Bytes);
  ASSERT_EQ(Restorer.Root()->ChildCount(), 1);
  EXPECT_EQ(Restorer.Root()->Children(0)->Value(), "<" + Bytes + ">");
}

// The expected message names the source file and line of the assertion, so it changes if that
// assertion moves.
TEST(TXMLStorer, StorageItemToXMLNeedsANode) {
  try {
    StorageItemToXML(nullptr);
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& E) {
    EXPECT_EQ(E.Message(), "Assertion failure (Sources/uXMLStoringImp, line 102)");
  }
}

// Each case pairs a document with its dump, where braces list children, square brackets list
// attributes and "=" gives a value. The cases show attributes sorted bytewise by name ('B' < '_' <
// 'b'), equal names in reverse document order, and tab, CR and LF in attributes read as spaces, so
// "x\ty\r\nz" becomes "x y  z".
TEST(TXMLRestorer, ReadsDocuments) {
  const struct {
    const char* What;
    std::string Document;
    std::string Tree;
  } Cases[] = {
      {"the written form",
       "<providers>\r\n  <0 caption=\"My list\" provider_type=\"0\">\r\n    <ProxyList "
       "item_00000=\"10.0.0.1:8080\"/>\r\n  </0>\r\n</providers>\r\n",
       "providers{0[caption=My list,provider_type=0]{ProxyList[item_00000=10.0.0.1:8080]}}"},
      {"attributes ordered by name", "<a provider_type=\"1\" caption=\"c\" enabled=\"false\"/>",
       "a[caption=c,enabled=false,provider_type=1]"},
      {"upper case before _ before lower case", "<a b=\"1\" _=\"2\" B=\"3\"/>", "a[B=3,_=2,b=1]"},
      {"equal names in reverse", "<a x=\"1\" y=\"0\" x=\"2\"/>", "a[x=2,x=1,y=0]"},
      {"blanks in attribute values", "<a v=\"x\ty\r\nz\" w='single \"q\"' />", "a[v=x y  z,w=single \"q\"]"},
      {"references", "<a v=\"&amp;#65;|&#65;|&#x41;|&#X4a;|&lt;&gt;&apos;&quot;\">&amp;#65;</a>",
       "a[v=&#65;|A|A|J|<>'\"]=&#65;"},
      {"references left alone", "<a v=\"&foo;|&#300;|&#;|&#x;|& x|&amp|&#65\"/>",
       "a[v=&foo;|&#300;|&#;|&#x;|& x|&amp|&#65]"},
      {"comments and processing instructions", "<!-- <x/> --><?pi <y/> ?><a><!--c--><b/><?q?></a>", "a{b}"},
      {"CDATA unchanged", "<a><![CDATA[ <b>&amp; ]]></a>", "a= <b>&amp; "},
      {"blank CDATA", "<a><![CDATA[  ]]></a>", "a=  "},
      {"document type with an internal subset", "<!DOCTYPE r [ <!ENTITY e \"a>b\"> <!-- ] > --> ]><r/>", "r"},
      {"element names that are numbers", "<0><1/><2></2></0>", "0{1 2}"},
      {"indentation is no value", "<r>\r\n  <a>  v  </a>\r\n\t</r>\r\n", "r{a=v}"},
      {"mismatched end tag closes the open element", "<r><a><b></x><c/></r>", "r{a{b c}}"},
      {"text before the root is ignored", "junk<r/>", "r"},
      {"elements after the root become its children", "<r><a/></r><b/>", "r{a b}"},
      {"text after the root replaces its children", "<r><a/></r>tail", "r=tail"},
      {"a child empties the text before it", "<r>text<a/></r>", "r{a}"},
      {"text destroys the children before it", "<r><a/>text</r>", "r=text"},
      {"end tag before any element", "</x><r/>", "r"},
      {"a NUL byte in memory is a byte like any other", "<r><a v=\"x\0y\"/>\0<b/></r>"s, "r{a[v=x\0y] b}"s},
      {"slash where an attribute would begin", "<r><a x=\"1\" / ><b></b></r>", "r{a[x=1] b}"},
      {"attribute list ends at a character that begins no name", "<r><a x=\"1\" 9=\"2\"/><b/></r>",
       "r{a[x=1]{b}}"},
      {"attribute names may begin with Latin-1 letters", "<a \xC0x=\"1\" \xD7y=\"2\"/>", "a[\xC0x=1]"},
      {"truncated document", "<r><a v=\"unterminated", "r{a[v=unterminated]}"},
      {"no element at all", "just text <!-- and a comment -->", "(nil)"},
      {"empty document", "", "(nil)"},
  };
  // The What label is streamed into the failure message, so a failing case names itself.
  for (const auto& Case : Cases)
    EXPECT_EQ(Restore(Case.Document), Case.Tree) << Case.What;
}

// With a declaration that gives no encoding or UTF-8 in any letter case, the text is decoded as
// UTF-8 and stored as Windows-1252 bytes. Each of the two letters has no Windows-1252 byte and
// becomes 191, giving "\xBF\xBF".
TEST(TXMLRestorer, DeclaredUTF8IsReadAsWindows1252) {
  const std::string Cyrillic = "\xD0\x9F\xD1\x80";  // two letters in UTF-8
  const struct {
    const char* What;
    std::string Declaration;
    std::string Expected;
  } Cases[] = {
      {"no declaration: bytes unchanged", "", Cyrillic},
      {"declaration without encoding means UTF-8", "<?xml version=\"1.0\"?>", "\xBF\xBF"},
      {"UTF-8 in any case", "<?xml version='1.0' encoding='utf-8'?>", "\xBF\xBF"},
      {"another encoding: bytes unchanged", "<?xml version=\"1.0\" encoding=\"windows-1251\"?>", Cyrillic},
      {"not a declaration", "<?xml-stylesheet href=\"a\"?>", Cyrillic},
  };
  // The same letters appear in an attribute and in the element's text, so each case checks the
  // conversion in both places.
  for (const auto& Case : Cases)
    EXPECT_EQ(Restore(Case.Declaration + "\r\n<a t=\"" + Cyrillic + "\">" + Cyrillic + "</a>"),
              "a[t=" + Case.Expected + "]=" + Case.Expected)
        << Case.What;

  // Characters of Windows-1252 map to their byte, the rest and broken
  // sequences to 191.
  EXPECT_EQ(Restore("<?xml version=\"1.0\"?><a t=\"\xC3\xA9\xE2\x82\xAC\xC2\x81\xC2\x80\xF0\x9F\x98\x80\xFF"
                    "A\xC3\"/>"),
            "a[t=\xE9\x80\x81\xBF\xBF\xBF"
            "A\xBF]");
}

// 300000 start tags with no end tags. The test can only finish if neither the parse nor the
// Restorer's destruction at the end of the scope exhausts the stack.
TEST(TXMLRestorer, DeepDocumentIsReadAndReleasedWithoutRecursion) {
  std::string Document;
  for (int I = 0; I < 300000; ++I)
    Document += "<a>";
  TXMLRestorer Restorer;
  Restorer.LoadFromText(Document);
  ASSERT_NE(Restorer.Root(), nullptr);
  // With no end tag read, Current stays at the innermost element, so its grandparent is also an
  // "a".
  EXPECT_EQ(Restorer.Current()->Parent()->Parent()->Name(), "a");
}

// Covers three loads that find no element: a missing file, a file holding only a comment, and a
// path that runs through a regular file as if it were a folder. None may raise or change Tree.
TEST(LoadFromXMLFile, MissingOrElementlessFileLeavesTheObjectAlone) {
  TScratchFolder Scratch;
  TTreeObject Object;
  Object.Tree.AddChild("kept");
  LoadFromXMLFile(Object, Scratch / "missing.xml");
  SaveFileAtomically(Scratch / "empty.xml", "<!-- nothing -->\r\n");
  LoadFromXMLFile(Object, Scratch / "empty.xml");
  LoadFromXMLFile(Object, Scratch / "empty.xml/below");
  EXPECT_EQ(DumpStorageItem(&Object.Tree), "tree{kept}");
}

class TSaveToXMLFileTest : public testing::Test {
 protected:
  // Every test starts with Object holding one "item" child with p=new and an existing file at
  // FileName whose content is Old, so saves replace a real file.
  void SetUp() override {
    Object.Tree.AddChild("item")->Properties().Add("p", "new");
    ASSERT_NO_THROW(SaveFileAtomically(FileName, Old));
  }

  // Saves and returns the error message, or "" when it succeeded.
  std::string Save(const std::string& Name) {
    try {
      // The root name passed here is what Store keeps as the tag, which is why the saved text is
      // New.
      SaveToXMLFile(Object, Name, "providers");
      return {};
    } catch (const EInOutError& E) {
      return E.Message();
    }
  }

  TScratchFolder Scratch;
  const std::string FileName = Scratch / "providers.xml";
  const std::string Old = "<providers/>\r\n";
  const std::string New = "<providers>\r\n  <item p=\"new\"/>\r\n</providers>\r\n";
  TTreeObject Object;
};

// A successful save must leave only the target in the folder, with nothing left beside it.
TEST_F(TSaveToXMLFileTest, ReplacesTheFileAndLeavesNothingElse) {
  EXPECT_EQ(Save(FileName), "");
  EXPECT_EQ(Scratch.Read("providers.xml"), New);
  EXPECT_EQ(Scratch.Listing(), "providers.xml");

  TTreeObject Loaded;
  // Loading the saved file back gives the same tree under the "providers" name.
  LoadFromXMLFile(Loaded, FileName);
  EXPECT_EQ(DumpStorageItem(&Loaded.Tree), "providers{item[p=new]}");
}

TEST_F(TSaveToXMLFileTest, CreatesMissingFolders) {
  EXPECT_EQ(Save(Scratch / "a/b/providers.xml"), "");
  EXPECT_EQ(Scratch.Read("a/b/providers.xml"), New);
}

// A bare LF and a bare CR are both written as CRLF. The value's leading break and the end tag's
// four-space indentation at depth two frame it.
TEST_F(TSaveToXMLFileTest, LineBreaksInsideValuesBecomeCRLF) {
  Object.Tree.Children(0)->AddChild("text", "one\ntwo\rthree");
  EXPECT_EQ(Save(FileName), "");
  EXPECT_NE(Scratch.Read("providers.xml").find("\r\none\r\ntwo\r\nthree    </text>\r\n"), std::string::npos);
}

// folder.xml is a directory and plain is a regular file. Each error gives the expanded name
// followed by the system's error text.
TEST_F(TSaveToXMLFileTest, FileThatCannotBeCreatedRaisesAndLeavesTheFolderAlone) {
  fs::create_directory(Scratch / "folder.xml");
  SaveFileAtomically(Scratch / "plain", "x");
  const std::string Listing = Scratch.Listing();

  EXPECT_EQ(Save(Scratch / "folder.xml"),
            "Cannot create file \"" + Scratch / "folder.xml" + "\". Is a directory");
  {
    // A relative name is reported expanded.
    const TScopedWorkingFolder InScratch(Scratch.Path());
    EXPECT_EQ(Save("plain/providers.xml"),
              "Cannot create file \"" + Scratch / "plain/providers.xml" + "\". Not a directory");
    // An empty name is reported as it is, not expanded to the working folder.
    EXPECT_EQ(Save(""), "Cannot create file \"\". No such file or directory");
  }

  // A failed save leaves no stray file and keeps the old content.
  EXPECT_EQ(Scratch.Listing(), Listing);
  EXPECT_EQ(Scratch.Read("providers.xml"), Old);
}

TEST_F(TSaveToXMLFileTest, FailedWriteKeepsTheOldFile) {
  // A file-size limit below the new content stands in for a full disk.
  signal(SIGXFSZ, SIG_IGN);
  rlimit Saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &Saved), 0);
  rlimit Small = Saved;
  // Ten bytes is shorter than New, so the write fails partway through.
  Small.rlim_cur = 10;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &Small), 0);
  const std::string Error = Save(FileName);
  // The limit is restored before any assertion, so later tests keep the usual limit.
  setrlimit(RLIMIT_FSIZE, &Saved);

  EXPECT_EQ(Error, "Cannot write file \"" + FileName + "\". File too large");
  EXPECT_EQ(Scratch.Read("providers.xml"), Old);
  // The partly written content must not remain as a separate file.
  EXPECT_EQ(Scratch.Listing(), "providers.xml");
}

// A 0640 mode must survive the replacement, and a save through link.xml must write the link's
// target while the link stays a link.
TEST_F(TSaveToXMLFileTest, KeepsPermissionsAndSymbolicLinks) {
  ASSERT_EQ(chmod(FileName.c_str(), 0640), 0);
  fs::create_directory(Scratch / "real");
  SaveFileAtomically(Scratch / "real/target.xml", Old);
  // The relative link target resolves against Scratch, where link.xml lives.
  fs::create_symlink("real/target.xml", Scratch / "link.xml");

  EXPECT_EQ(Save(FileName), "");
  EXPECT_EQ(Save(Scratch / "link.xml"), "");

  struct stat Info {};
  ASSERT_EQ(stat(FileName.c_str(), &Info), 0);
  EXPECT_EQ(Info.st_mode & 07777, 0640u);
  EXPECT_TRUE(fs::is_symlink(Scratch / "link.xml"));
  EXPECT_EQ(Scratch.Read("real/target.xml"), New);
  EXPECT_EQ(Scratch.Listing(), "link.xml providers.xml real");
}

TEST_F(TSaveToXMLFileTest, ANewFileIsForItsOwnerOnlyAnOldOneKeepsItsMode) {
  // Provider lists may hold user names and passwords.
  const TScopedUmask Umask(022);
  ASSERT_EQ(chmod(FileName.c_str(), 0644), 0);
  const struct {
    std::string Name;
    unsigned Mode;
  } Cases[] = {{Scratch / "new.xml", 0600}, {Scratch / "folder/new.xml", 0600}, {FileName, 0644}};
  for (const auto& Case : Cases) {
    EXPECT_EQ(Save(Case.Name), "") << Case.Name;
    struct stat Info {};
    ASSERT_EQ(stat(Case.Name.c_str(), &Info), 0) << Case.Name;
    EXPECT_EQ(Info.st_mode & 07777, Case.Mode) << Case.Name;
  }
}

// Root may write any file: the save runs in a child that, under root, drops
// to the unprivileged user 65534, who owns the folder and the file. Only the
// file's mode stands in the way; a replacement through the folder would work.
TEST_F(TSaveToXMLFileTest, ReadOnlyFileIsNotReplaced) {
  constexpr uid_t Nobody = 65534;
  ASSERT_EQ(chmod(FileName.c_str(), 0444), 0);
  const bool Root = geteuid() == 0;
  if (Root) {
    ASSERT_EQ(chown(Scratch.Path().c_str(), Nobody, Nobody), 0);
    ASSERT_EQ(chown(FileName.c_str(), Nobody, Nobody), 0);
  }
  // Runs in a child process so that dropping to the other user never affects the test process; the
  // child's returned string becomes Outcome.
  const std::string Outcome = RunInChildProcess([&] {
    if (Root && (setgroups(0, nullptr) != 0 || setgid(Nobody) != 0 || setuid(Nobody) != 0))
      return std::string("cannot drop to user 65534");
    // If the process is still root, or the folder is not writable, the file's mode would not be
    // what blocks the save. These guards return a message that makes the expectation below fail.
    if (geteuid() == 0 || access(Scratch.Path().c_str(), W_OK) != 0)
      return std::string("the folder is not the user's to write");
    return Save(FileName);
  });
  // Only the read-only mode blocks the save, so it must fail on create and leave Old in place.
  EXPECT_EQ(Outcome, "Cannot create file \"" + FileName + "\". Permission denied");
  EXPECT_EQ(Scratch.Read("providers.xml"), Old);
}

}  // namespace

// The model and the engine object: ownership, dates, cells, kinds,
// list filling, browsing and opening.
#include <gtest/gtest.h>

#include "ext_api.h"
#include "fake_tree.h"
#include "opened_image.h"
#include "recording_host.h"
#include "temp_dir.h"

using namespace ql;

namespace {

// Each test gets an engine on a real four-byte file and a fake image holding one tree. The root
// holds b.txt (3000), A.txt (20), docs and Apps, and docs holds deep and note. The sort settings
// are globals, so they are reset to ascending by column 0 before every test.
struct ApiFixture : ::testing::Test {
  RecordingHost host;
  // It is declared after host, so it is built after host and torn down before it.
  HostScope scope{host};
  TempDir tmp;
  std::unique_ptr<TQLApi> api;
  FakeImage* image = nullptr;
  FakeTree* tree = nullptr;
  TDirectoryEntry* docs = nullptr;
  TDirectoryEntry* deep = nullptr;

  void SetUp() override {
    // The constructor opens the file, so the file must exist; a missing one throws EFOpenError.
    api = std::make_unique<TQLApi>(tmp.Write("x.iso", "data"));
    auto img = std::make_unique<FakeImage>();
    image = img.get();
    // The engine takes ownership, and image stays a borrowed pointer that is valid while api
    // lives.
    api->Image = std::move(img);
    tree = image->AddTree("ISO-9660");
    TDirectoryEntry* root = tree->Root();
    tree->File(root, "b.txt", 3000);
    tree->File(root, "A.txt", 20);
    docs = tree->Folder(root, "docs");
    tree->Folder(root, "Apps");
    deep = tree->Folder(docs, "deep");
    tree->File(docs, "note", 5);
    CurrentApi = api.get();
    SortColumn = 0;
    SortAscending = true;
    SortLessResult = -1;
    SortGreaterResult = 1;
  }
  void TearDown() override { CurrentApi = nullptr; }
};

}  // namespace

TEST_F(ApiFixture, UpLinksLeadToTheFolderAbove) {
  TDirectoryEntry* root = tree->Root();
  EXPECT_EQ(root->Parent, nullptr);
  for (TDirectoryEntry* d : root->Directories) EXPECT_FALSE(d->IsUpLink()) << "a root has no up-link";
  // A sub-folder's first directory item is its up-link, and its Parent is the folder itself.
  TDirectoryEntry* up = docs->Directories.GetItem(0);
  ASSERT_TRUE(up->IsUpLink());
  EXPECT_EQ(up->Parent, docs);
  EXPECT_EQ(up->Parent->Parent, root);
  EXPECT_EQ(up->Owner, tree);
  EXPECT_EQ(deep->Directories.Count(), 1) << "an empty folder holds only its up-link";
  EXPECT_EQ(deep->Directories.GetItem(0)->Parent->Parent, docs);
  EXPECT_EQ(image->Sessions.IndexOf(nullptr), -1);
  // GetItem past the end throws, while Last on an empty list returns null.
  EXPECT_THROW(root->Files.GetItem(7), std::out_of_range);
  TSessionList empty;
  TTrackList none;
  EXPECT_EQ(empty.Last(), nullptr);
  EXPECT_EQ(none.Last(), nullptr);
}

TEST(EntryDate, FormatsAndReadsBack) {
  EXPECT_EQ(FormatEntryDate(2009, 3, 7, 14, 5, 9), "2009-03-07 14:05:09");
  struct Case {
    const char* text;
    bool ok;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  } cases[] = {
      {"2009-03-07 14:05:09", true, 2009, 3, 7, 14, 5, 9},
      {"2009-03-07 14:05", true, 2009, 3, 7, 14, 5, 0},  // archives carry no seconds
      {"2024-02-29 00:00:00", true, 2024, 2, 29, 0, 0, 0},
      {"2023-02-29 00:00:00", false},
      {"\?\?\?\?-\?\?-\?\? 12:00:00", false},
      {"2009-03-07 \?\?:\?\?:\?\?", false},
      {"2009-13-07 14:05:09", false},
      {"2009-03-07 24:05:09", false},
      {"2009-03-07 14:05:09x", false},
      {"", false},
  };
  for (const Case& c : cases) {
    auto d = ParseEntryDate(c.text);
    ASSERT_EQ(d.has_value(), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(d->Year, c.y);
    EXPECT_EQ(d->Month, c.mo);
    EXPECT_EQ(d->Day, c.d);
    EXPECT_EQ(d->Hour, c.h);
    EXPECT_EQ(d->Minute, c.mi);
    EXPECT_EQ(d->Second, c.s);
  }
}

TEST_F(ApiFixture, CellsReadPropertiesByName) {
  // Five billion does not fit in 32 bits, so the tkInt64 column must print every digit. A property
  // the entry lacks gives empty text.
  TFileEntry* big = tree->File(tree->Root(), "big", 5000000000LL);
  TColumnItem size{"Size", tkInt64, "Size", 1};
  TColumnItem name{"Name", tkAString, "File Name", 0};
  TColumnItem missing{"Artist", tkAString, "Artist", 0};
  EXPECT_EQ(CellText(*big, size), "5000000000");
  EXPECT_EQ(CellText(*big, name), "big");
  EXPECT_EQ(CellText(*big, missing), "");
}

TEST(DetectImageKind, ByLowerCasedExtension) {
  TempDir tmp;
  struct Case {
    const char* name;
    TImageKind kind;
  } cases[] = {{"IMAGE.ISO", ikDisc}, {"a.Nrg", ikDisc}, {"a.bin", ikDisc}, {"a.cue", ikDisc}, {"a.mdf", ikDisc},
               {"a.mds", ikDisc},    {"a.ccd", ikDisc}, {"a.img", ikDisc}, {"a.ST", ikST},    {"a.msa", ikMSA},
               {"a.cab", ikCAB},     {"x.iso.bak", ikNone}, {"noext", ikNone}, {"dir.iso/plain", ikNone}};
  qlp::CreateDirectory(tmp / "dir.iso");
  // The kind comes from the last extension of the last path part. So x.iso.bak and dir.iso/plain
  // give ikNone, while IMAGE.ISO and a.Nrg still match.
  for (const Case& c : cases) {
    TQLApi api(tmp.Write(c.name, "x"));
    EXPECT_EQ(api.DetectImageKind(), c.kind) << c.name;
  }
  // Unlike a missing .iso, a missing .rar constructs without throwing, since its stream is never
  // opened.
  TQLApi rar(tmp / "absent.rar");  // no stream is opened for archives
  EXPECT_EQ(rar.Stream, nullptr);
  EXPECT_EQ(rar.DetectImageKind(), ikRAR);
}

TEST(OpenFailures, UnreadableAndUnrecognisedFiles) {
  RecordingHost host;
  HostScope scope(host);
  TempDir tmp;
  try {
    TQLApi api(tmp / "missing.iso");
    FAIL() << "opening a missing file must fail";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to open file \"" + tmp / "missing.iso" + "\"");
  }
  // Readable files with an unknown extension or none make Open return false, and each tells the
  // host once.
  for (const char* name : {"notes.txt", "noext"}) {
    OpenedImage api;
    EXPECT_FALSE(api.Open(tmp.Write(name, "hello")));
  }
  EXPECT_EQ(host.Messages, (std::vector<std::string>{"Unrecognized image file!", "Unrecognized image file!"}));
}

TEST_F(ApiFixture, FillListPutsFoldersFirstAndUpLinkOnTop) {
  // Widths are asked per tree class and property; this host answers 0 for every column but Size.
  host.ColumnWidth = [](const std::string& cls, const std::string& prop) {
    EXPECT_EQ(cls, "TFakeTree");
    return prop == "Size" ? 80 : 0;
  };
  api->ShowDirectory(tree->Root());
  ASSERT_EQ(host.Columns.size(), 4u);
  EXPECT_EQ(host.Columns[0].Width, 120) << "absent or 0 gives 120";
  EXPECT_EQ(host.Columns[1].Width, 80);
  EXPECT_EQ(host.Columns[1].Alignment, 1);
  EXPECT_EQ(host.Columns[0].Image, 5);
  // Folders precede files. Folders show image 0, files show image 1, and the first item starts
  // selected.
  EXPECT_EQ(host.Captions(), (std::vector<std::string>{"Apps", "docs", "A.txt", "b.txt"}));
  EXPECT_EQ(host.Items[0].Image, 0);
  EXPECT_EQ(host.Items[2].Image, 1);
  EXPECT_EQ(host.Items[1].Cells[1], "") << "folders show no size";
  EXPECT_EQ(host.Items[3].Cells[1], "3000");
  EXPECT_EQ(host.SelectedItem()->Entry->Name, "Apps");

  // Descending by size keeps folders on top; folders have no size and keep their order.
  SortColumn = 1;
  SortAscending = false;
  SortLessResult = 1;
  SortGreaterResult = -1;
  api->FillList(tree->Root(), nullptr);
  EXPECT_EQ(host.Captions(), (std::vector<std::string>{"docs", "Apps", "b.txt", "A.txt"}));
  EXPECT_EQ(host.Columns[1].Image, 6);
}

TEST_F(ApiFixture, EnteringAndLeavingFolders) {
  // Calling PageChanged builds the folder tree as Open would; up-links get no node.
  host.PageChanged();  // what Open ends with
  ASSERT_EQ(host.TopNodes().size(), 1u);
  RecordingHost::Node* rootNode = host.TopNodes()[0];
  ASSERT_EQ(rootNode->Children.size(), 2u) << "no node for up-links";
  EXPECT_EQ(rootNode->Children[0]->Text, "Apps");

  host.SelectItems({"docs"});
  // A null argument acts on the selected list item.
  api->OpenListItem(nullptr);
  EXPECT_EQ(tree->CurrentDir, docs);
  EXPECT_EQ(host.Selected->Text, "docs");
  EXPECT_EQ(host.Captions(), (std::vector<std::string>{"..", "deep", "note"}));
  EXPECT_EQ(host.SelectedItem()->Entry->Name, "..");

  api->OpenListItem(nullptr);  // ".." is selected
  EXPECT_EQ(tree->CurrentDir, tree->Root());
  EXPECT_EQ(host.Selected, rootNode);
  // Leaving a folder selects the folder just left, not the up-link at the top.
  EXPECT_EQ(host.SelectedItem()->Entry, docs) << "the folder just left is selected";

  host.SelectItems({"b.txt"});
  api->OpenListItem(nullptr);
  EXPECT_EQ(tree->CurrentDir, tree->Root()) << "a file does nothing";
}

TEST_F(ApiFixture, ScanProgressGoesToTheFirstPanel) {
  // Progress shows the entry count on status panel 0 and raises the host's ProcessCount exactly
  // once.
  tree->TotalEntries = 1234;
  int before = host.ProcessCount;
  tree->ShowScanProgress();
  EXPECT_EQ(host.Status[0], "Scanning 1234");
  EXPECT_EQ(host.ProcessCount, before + 1);
}

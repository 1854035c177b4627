// The table of formats against the orders the program's users and files
// rely on: the open dialog's patterns, the association dialog's boxes
// (whose positions are also the type icons' indexes in the executable)
// and the lookup by extension.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "ext_formats.h"

using namespace ql;

TEST(Formats, OpenDialogPatternsInTheirOrder) {
  EXPECT_EQ(FormatPatterns(-1), "*.st;*.msa;*.iso;*.nrg;*.bin;*.cue;*.mdf;*.mds;*.ccd;*.img;*.rar;*.cab");
  const std::pair<const char*, const char*> groups[] = {
      {"Atari ST images", "*.st;*.msa"},
      {"CD/DVD Images", "*.iso;*.nrg;*.bin;*.cue;*.mdf;*.mds;*.ccd;*.img"},
      {"Archives", "*.rar"},
      {"Installer archives", "*.cab"},
  };
  ASSERT_EQ(FormatGroups().size(), std::size(groups));
  for (size_t g = 0; g < std::size(groups); ++g) {
    EXPECT_EQ(FormatGroups()[g].Description, groups[g].first);
    EXPECT_EQ(FormatPatterns(static_cast<int>(g)), groups[g].second);
  }
}

TEST(Formats, EveryBoxOnceWithItsIcon) {
  const char* const boxes[] = {"ISO", "NRG", "ST", "MSA", "MDS", "MDF", "CCD", "IMG", "BIN", "RAR", "CUE", "CAB"};
  std::set<int> seen;
  for (const TFormat& f : Formats()) EXPECT_TRUE(seen.insert(f.Box).second) << f.Extension;
  for (int i = 0; i < FormatCount; ++i) {
    const TFormat& f = BoxFormat(i);
    EXPECT_EQ(f.BoxCaption, boxes[i]);
    // Icon index i + 1 selects the letters of the box's own extension; the
    // last box, CAB, points one past the executable's icons.
    EXPECT_EQ(f.Icon, i < FormatCount - 1 ? f.Extension : std::string_view()) << f.BoxCaption;
    EXPECT_FALSE(f.Mime.empty());
  }
  EXPECT_THROW(BoxFormat(FormatCount), std::out_of_range);
}

TEST(Formats, LookupByExactExtension) {
  ASSERT_NE(FindFormat(".iso"), nullptr);
  EXPECT_EQ(FindFormat(".iso"), FindFormat("iso"));
  EXPECT_EQ(FindFormat(".msa")->Kind, ikMSA);
  EXPECT_FALSE(FindFormat(".rar")->OpensStream);
  for (const char* other : {".ISO", ".is", "", ".", ".iso.bak", ".hdr"}) EXPECT_EQ(FindFormat(other), nullptr) << other;
}

// A disc description is only ever tried when its file, and the data file
// beside it, open as discs; each one comes with its reader.
TEST(Formats, EveryDescriptionHasItsReaderAndDiscRows) {
  const auto isDiscRow = [](std::string_view Ext) {
    const TFormat* f = FindFormat(Ext);
    return f && f->Kind == ikDisc;
  };
  ASSERT_FALSE(DescriptionFormats().empty());
  for (const TDescriptionFormat& d : DescriptionFormats()) {
    ASSERT_NE(d.CreateReader, nullptr) << d.Extension;
    EXPECT_NE(d.CreateReader(), nullptr) << d.Extension;
    EXPECT_TRUE(isDiscRow(d.Extension)) << d.Extension;
    // Empty when the description lies in the data file itself.
    EXPECT_TRUE(d.DataExtension.empty() || isDiscRow(d.DataExtension)) << d.DataExtension;
  }
}

// The Windows resource script numbers the type icons by hand: it must
// follow the boxes, so that "<program>,<box + 1>" shows the box's letters.
TEST(Formats, WindowsIconResourcesFollowTheBoxes) {
  const std::string resources = std::string(QL_FIXTURES) + "/../../resources/";
  std::ifstream rc(resources + "quillarium.rc");
  ASSERT_TRUE(rc) << "resources/quillarium.rc";
  std::vector<std::string> lines;
  for (std::string line; std::getline(rc, line);)
    if (!line.empty() && line.rfind("//", 0) != 0) lines.push_back(line);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "MAINICON ICON \"icons/quillarium.ico\"") << "index 0 is the main icon";
  std::vector<std::string> expected{lines.front()};
  for (int i = 0; i < FormatCount; ++i) {
    const TFormat& f = BoxFormat(i);
    if (f.Icon.empty()) continue;
    const std::string icon = "icons/types/" + std::string(f.Icon);
    expected.push_back(std::to_string(i + 1) + " ICON \"" + icon + ".ico\"");
    EXPECT_TRUE(std::ifstream(resources + icon + ".ico")) << icon;
    EXPECT_TRUE(std::ifstream(resources + icon + ".png")) << icon;
  }
  EXPECT_EQ(lines, expected);
}

// The installed desktop entry offers the program for every format.
TEST(Formats, InstalledDesktopEntryNamesEveryType) {
  std::ifstream in(std::string(QL_FIXTURES) + "/../../resources/Kavrel.Quillarium.desktop.in");
  ASSERT_TRUE(in);
  std::string types;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("MimeType=", 0) == 0) types = line.substr(9);
  std::string expected;
  for (int i = 0; i < FormatCount; ++i) expected += std::string(BoxFormat(i).Mime) + ";";
  EXPECT_EQ(types, expected);
}

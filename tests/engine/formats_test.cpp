// The table of formats against what it promises: a file of every extension
// opens as the row's kind of image, through the description reader its
// row leads to; every format has its box in the association dialog's form,
// its type icon in the shell's resources and in the Windows resource
// script (where the box's position numbers it), its type in the desktop
// entry, and the fuzz targets it seeds. The lookup by extension is exact.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "cab_builder.h"
#include "ext_formats.h"
#include "ext_iso9660.h"
#include "opened_image.h"
#include "recording_host.h"
#include "temp_dir.h"

using namespace ql;
using namespace ql::cabtest;

namespace {

const std::string kFixtures = std::string(QL_FIXTURES) + "/";
const std::string kSource = kFixtures + "../../";

std::string ReadText(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The description format a disc file of Ext is read through: its own, or
// the one whose data file it is; none for a plain image.
const TDescriptionFormat* DescriptionOf(std::string_view Ext) {
  for (const TDescriptionFormat& d : DescriptionFormats())
    if (d.Extension == Ext || d.DataExtension == Ext) return &d;
  return nullptr;
}

}  // namespace

// One file of each extension (the fixtures' scripts made them; the
// cabinet is built here), opened as the main window opens a file.
TEST(Formats, EachExtensionOpensItsReader) {
  TempDir tmp;
  CabLayout cab;
  cab.groups = {CabGroup{"Files", {CabFile{"", "a.txt", "a", false}}, 0}};
  const std::map<std::string_view, std::string> samples = {
      {"st", kFixtures + "atari/atari_ds.st"},      {"msa", kFixtures + "atari/atari_ds.msa"},
      {"iso", kFixtures + "iso/plain.iso"},         {"nrg", kFixtures + "described/dao.nrg"},
      {"bin", kFixtures + "described/disc.bin"},    {"cue", kFixtures + "described/disc.cue"},
      {"mdf", kFixtures + "described/disc.mdf"},    {"mds", kFixtures + "described/disc.mds"},
      {"ccd", kFixtures + "described/mixed.ccd"},   {"img", kFixtures + "described/mixed.img"},
      {"rar", kFixtures + "rar/tree.rar"},          {"cab", BuildCab(cab).Write(tmp)},
  };
  for (const TFormat& f : Formats()) {
    SCOPED_TRACE(std::string(f.Extension));
    EXPECT_EQ(FindFormat(f.Extension), &f);
    EXPECT_EQ(FindFormat("." + std::string(f.Extension)), &f);
    const auto sample = samples.find(f.Extension);
    ASSERT_NE(sample, samples.end()) << "no file of this extension to open";
    if (f.Kind == ikRAR && !QL_HAVE_UNRAR) continue;  // this build says it cannot read them
    RecordingHost host;
    HostScope scope(host);
    OpenedImage api;
    ASSERT_TRUE(api.Open(sample->second)) << (host.Messages.empty() ? "" : host.Messages.front());
    EXPECT_EQ(api->ImageKind, f.Kind);
    EXPECT_GT(api->Image->Trees.Count(), 0);
    if (f.Kind != ikDisc) continue;
    const auto* disc = dynamic_cast<TISOImage*>(api->Image.get());
    ASSERT_NE(disc, nullptr);
    if (const TDescriptionFormat* d = DescriptionOf(f.Extension)) {
      ASSERT_NE(disc->Detection, nullptr) << "read through its description";
      const std::unique_ptr<TDetection> reader = d->CreateReader();
      const TDetection& detected = *disc->Detection;
      const TDetection& made = *reader;
      EXPECT_EQ(typeid(detected), typeid(made));
    } else {
      EXPECT_EQ(disc->Detection, nullptr);
    }
  }
  for (const char* other : {".ISO", ".is", "", ".", ".iso.bak", ".hdr"}) EXPECT_EQ(FindFormat(other), nullptr) << other;
}

// The association dialog's form (resources/ql_fileassoc.ui) holds a box
// named for every format's caption; the shell lists its type icon as a
// resource (resources/quillarium.qrc), beside the Windows icon file.
TEST(Formats, EveryFormatHasItsBoxAndIcon) {
  const std::string form = ReadText(kSource + "resources/ql_fileassoc.ui");
  const std::string qrc = ReadText(kSource + "resources/quillarium.qrc");
  ASSERT_FALSE(form.empty());
  ASSERT_FALSE(qrc.empty());
  std::set<int> groups;
  for (const TFormat& f : Formats()) {
    SCOPED_TRACE(std::string(f.Extension));
    EXPECT_EQ(&BoxFormat(f.Box), &f) << "one box each";
    ASSERT_LT(static_cast<size_t>(f.Group), FormatGroups().size());
    groups.insert(f.Group);
    const std::string box = "<widget class=\"QCheckBox\" name=\"CB" + std::string(f.BoxCaption) + "\">";
    const size_t at = form.find(box);
    ASSERT_NE(at, std::string::npos) << box;
    const size_t text = form.find("<string>", at);
    EXPECT_EQ(form.substr(text, form.find("</string>", text) - text), "<string>" + std::string(f.BoxCaption));
    EXPECT_FALSE(f.Mime.empty());
    if (f.Icon.empty()) continue;
    const std::string icon = "icons/types/" + std::string(f.Icon);
    EXPECT_NE(qrc.find("<file>" + icon + ".png</file>"), std::string::npos) << icon;
    EXPECT_TRUE(std::ifstream(kSource + "resources/" + icon + ".png")) << icon;
    EXPECT_TRUE(std::ifstream(kSource + "resources/" + icon + ".ico")) << icon;
  }
  EXPECT_EQ(groups.size(), FormatGroups().size()) << "no open-dialog group without a format";
  EXPECT_THROW(BoxFormat(FormatCount), std::out_of_range);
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
  std::ifstream rc(kSource + "resources/quillarium.rc");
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
    expected.push_back(std::to_string(i + 1) + " ICON \"icons/types/" + std::string(f.Icon) + ".ico\"");
  }
  EXPECT_EQ(lines, expected);
}

// The installed desktop entry offers the program for every format.
TEST(Formats, InstalledDesktopEntryNamesEveryType) {
  std::ifstream in(kSource + "resources/Kavrel.Quillarium.desktop.in");
  ASSERT_TRUE(in);
  std::string types;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("MimeType=", 0) == 0) types = line.substr(9);
  std::string expected;
  for (int i = 0; i < FormatCount; ++i) expected += std::string(BoxFormat(i).Mime) + ";";
  EXPECT_EQ(types, expected);
}

// The fuzz targets a format seeds are targets of the fuzz build.
TEST(Formats, SeededFuzzTargetsExist) {
  std::ifstream in(kSource + "tests/fuzz/CMakeLists.txt");
  ASSERT_TRUE(in);
  std::set<std::string> targets;
  for (std::string line; std::getline(in, line);) {
    if (line.find("QL_FUZZ_TARGETS ") == std::string::npos) continue;
    std::istringstream words(line.substr(line.find("QL_FUZZ_TARGETS ") + 16));
    for (std::string w; words >> w;) targets.insert(w.substr(0, w.find(')')));
  }
  for (const TFormat& f : Formats()) {
    std::istringstream seeds{std::string(f.FuzzSeeds)};
    for (std::string t; seeds >> t;) EXPECT_EQ(targets.count(t), 1u) << f.Extension << ": " << t;
  }
}

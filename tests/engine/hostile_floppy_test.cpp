// Hostile Atari ST and MSA floppies: FAT12 names that try to leave their
// folder, folders and cluster chains that lead back to themselves, deep
// nesting, geometries of size 0 or near the limits of their fields, and
// MSA headers and runs that promise far more than the file holds. Each
// disk is built here; each must open with a message or list what is
// sound, extract nothing outside the destination, and end.
#include "hostile_fixture.h"
#include "hostile_images.h"
#include "row_names.h"

using namespace hostile;

namespace {

class HostileFloppy : public HostileTest {};

// A disk with README.TXT in cluster 2 and whatever the test adds after it.
StImage Disk() {
  StImage st;
  st.Entry(st.RootOffset(), "README", "TXT", 0x20, 2, 6);
  st.Fat(2, 0xFFF);
  PutText(st.Bytes, st.Cluster(2), "hello\n");
  return st;
}

}  // namespace

TEST_F(HostileFloppy, NamesStayInTheirFolder) {
  StImage st = Disk();
  size_t at = st.RootOffset() + 32;
  const struct {
    std::string Name, Ext;
    uint8_t Attr;
  } entries[] = {
      {"..", "", 0x20}, {".", "", 0x20}, {"A/B", "", 0x20}, {std::string("X\0Y", 3), "Z", 0x20}, {"\x01\x1f", "", 0x20},
      {"UP", "/..", 0x20}, {"..", "", 0x10}, {"A/B", "", 0x10}, {"\x7f\xff", "", 0x20},
  };
  for (const auto& e : entries) {
    st.Entry(at, e.Name, e.Ext, e.Attr, e.Attr == 0x10 ? 3 : 2, e.Attr == 0x10 ? 0 : 6);
    at += 32;
  }
  st.Fat(3, 0xFFF);
  st.Entry(st.Cluster(3), "INNER", "TXT", 0x20, 2, 6);
  for (const char* ext : {"st", "msa"}) {
    SCOPED_TRACE(ext);
    const std::string name = std::string("names.") + ext;
    Put(name, std::string(ext) == "st" ? st.Bytes : st.Msa());
    Outcome o = Open(name, 32 * 6);
    EXPECT_TRUE(o.Opened) << o.Error;
    size_t files = 0;
    Extracted(&files);
    EXPECT_GT(files, 0u) << "the sound part of the disk is extracted";
  }
}

TEST_F(HostileFloppy, ClusterLoopsEnd) {
  StImage st = Disk();
  const size_t r = st.RootOffset();
  // A folder that holds itself and its parent, and a file whose chain loops.
  st.Entry(r + 32, "SELF", "", 0x10, 3, 0);
  st.Fat(3, 0xFFF);
  st.Entry(st.Cluster(3), "AGAIN", "", 0x10, 3, 0);
  st.Entry(st.Cluster(3) + 32, "DEEPER", "", 0x10, 4, 0);
  st.Fat(4, 0xFFF);
  st.Entry(st.Cluster(4), "BACK", "", 0x10, 3, 0);
  st.Entry(r + 64, "LOOP", "BIN", 0x20, 5, 0xFFFFFFFFu);
  st.Fat(5, 6);
  st.Fat(6, 5);
  st.Entry(r + 96, "SELFLOOP", "BIN", 0x20, 7, 0x7FFFFFFFu);
  st.Fat(7, 7);
  Put("loop.st", st.Bytes);
  Outcome o = Open("loop.st", 4 * st.Bytes.size());
  if (o.Opened) {
    EXPECT_TRUE(Lists(o, "ST Image:README.TXT")) << "the sound part is listed";
  }
}

TEST_F(HostileFloppy, NestingThousandsDeepEnds) {
  // 128-byte clusters of four entries: ".", "..", the next folder, nothing.
  StImage st(1000000);
  st.Bps = 128;
  st.Spc = 1;
  st.Fats = 1;
  st.Spf = 48;
  st.RootEntries = 16;
  st.Boot();
  constexpr uint16_t kDepth = 4000;
  st.Entry(st.RootOffset(), "D", "", 0x10, 2, 0);
  for (uint16_t c = 2; c < 2 + kDepth; ++c) {
    st.Fat(c, 0xFFF);
    st.Entry(st.Cluster(c), ".", "", 0x10, c, 0);
    st.Entry(st.Cluster(c) + 32, "..", "", 0x10, c - 1, 0);
    st.Entry(st.Cluster(c) + 64, "D", "", 0x10, static_cast<uint16_t>(c + 1), 0);
  }
  Put("deep.st", st.Bytes);
  Open("deep.st", 0);
}

namespace {

struct GeometryCase {
  const char* Name;
  uint16_t Bps;
  uint8_t Spc, Fats;
  uint16_t Spf, RootEntries;
};

class HostileGeometry : public HostileFloppy, public ::testing::WithParamInterface<GeometryCase> {};

}  // namespace

TEST_P(HostileGeometry, OfSizeZeroOrNearItsLimits) {
  const GeometryCase& c = GetParam();
  StImage st = Disk();
  Put16(st.Bytes, 11, c.Bps);
  Put8(st.Bytes, 13, c.Spc);
  Put8(st.Bytes, 16, c.Fats);
  Put16(st.Bytes, 22, c.Spf);
  Put16(st.Bytes, 17, c.RootEntries);
  st.Entry(st.RootOffset() + 32, "HUGE", "BIN", 0x20, 2, 0xFFFFFFFFu);
  st.Entry(st.RootOffset() + 64, "FAR", "BIN", 0x20, 4080, 100);
  Put("g.st", st.Bytes);
  Put("g.msa", st.Msa());
  // Reading on after a chain ends may bring the rest of the disk, no more.
  Open("g.st", 4 * st.Bytes.size());
  Open("g.msa", 4 * st.Bytes.size());
}
INSTANTIATE_TEST_SUITE_P(Each, HostileGeometry,
                         ::testing::Values(GeometryCase{"sector size 0", 0, 2, 2, 3, 112},
                                           GeometryCase{"sector size 300", 300, 2, 2, 3, 112},
                                           GeometryCase{"cluster size 0", 512, 0, 2, 3, 112},
                                           GeometryCase{"cluster size 32 KiB", 512, 64, 2, 3, 112},
                                           GeometryCase{"cluster size 255 sectors", 1024, 255, 2, 3, 112},
                                           GeometryCase{"no FAT", 512, 2, 0, 3, 112},
                                           GeometryCase{"FATs past the end", 1024, 2, 255, 0xFFFF, 112},
                                           GeometryCase{"root entries 65535", 512, 2, 2, 3, 0xFFFF}),
                         ql::NameBy<&GeometryCase::Name>());

// Disks that end before their geometry, or soon after it.
TEST_F(HostileFloppy, DisksCutShort) {
  for (size_t size : {0, 29, 30, 600}) {
    SCOPED_TRACE(size);
    Put("short.st", Disk().Bytes.substr(0, size));
    Open("short.st", 0);
  }
}

namespace {

struct MsaCase {
  const char* Name;
  uint16_t Spt, Sides, First, Last;
  std::string Body;
};

std::vector<MsaCase> MsaCases() {
  const std::string disk = Disk().Bytes;
  // Runs of 65535 bytes each, far more than a track side of the header.
  std::string runs;
  for (int i = 0; i < 4096; ++i) runs += std::string("\xe5\x00\xff\xff", 4);
  return {
      {"every field at its limit", 0xFFFF, 0xFFFF, 0, 0xFFFF, std::string("\x00\x04", 2) + runs},
      {"sides wrap to zero", 9, 0xFFFF, 0, 79, std::string("\x12\x00", 2) + disk.substr(0, 4608)},
      {"last before first", 9, 0, 79, 0, std::string("\x12\x00", 2) + disk.substr(0, 4608)},
      {"zero sectors per track", 0, 0, 0, 79, std::string("\x00\x00", 2) + runs},
      {"record longer than the file", 9, 0, 0, 79, std::string("\xff\xff", 2) + disk.substr(0, 100)},
      {"run cut short", 9, 0, 0, 0, std::string("\x00\x10\xe5", 3)},
      {"runs beyond the tracks", 9, 0, 0, 1, std::string("\x00\x04", 2) + runs},
  };
}

class HostileMsa : public HostileFloppy, public ::testing::WithParamInterface<MsaCase> {};

}  // namespace

TEST_P(HostileMsa, HeadersAndRunsPromisingTooMuch) {
  const MsaCase& c = GetParam();
  std::string m(10, '\0');
  Put16BE(m, 0, 0x0E0F);
  Put16BE(m, 2, c.Spt);
  Put16BE(m, 4, c.Sides);
  Put16BE(m, 6, c.First);
  Put16BE(m, 8, c.Last);
  Put("m.msa", m + c.Body);
  Open("m.msa", 4 << 20);
}
INSTANTIATE_TEST_SUITE_P(Each, HostileMsa, ::testing::ValuesIn(MsaCases()), ql::NameBy<&MsaCase::Name>());

// Images whose entries share their data: a floppy whose directory entries
// share one cluster chain, an ISO whose records share one extent, an NRG
// and a media descriptor whose tracks lie over the same sectors. Each
// would write many times its own size; the run stops at kSharedDataBound
// times the image's size, says so once, and what lies below the bound (a
// few records of one extent, as hard links make them) comes out whole.
#include <string>
#include <vector>

#include "ext_extract.h"
#include "hostile_fixture.h"
#include "hostile_images.h"

using namespace hostile;

namespace {

class HostileShared : public HostileTest {
 protected:
  // Opens the image (with its companion files written beside it) and
  // checks the bound and its one message.
  void ExpectBounded(const std::string& Name, uintmax_t ImageBytes) {
    const Outcome o = Open(Name, ql::kSharedDataBound * ImageBytes + 64 * 1024);
    EXPECT_TRUE(o.Opened) << o.Error;
    int said = 0;
    for (const std::string& m : o.Messages)
      if (m.find("The entries of this image share their data: the extraction stops at 8 times the image's size") == 0)
        ++said;
    EXPECT_EQ(said, 1) << Name;
    EXPECT_GT(Extracted(), ImageBytes) << "what lies below the bound still comes out";
  }
};

std::string Pattern(size_t Size) {
  std::string s(Size, '\0');
  for (size_t i = 0; i < Size; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

}  // namespace

TEST_F(HostileShared, FloppyEntriesOfOneClusterChain) {
  StImage st;  // 720 sectors of 512 bytes, 1,024-byte clusters
  const uint32_t clusters = 98;
  for (uint32_t c = 0; c < clusters; ++c) st.Fat(3 + c, c + 1 < clusters ? static_cast<uint16_t>(4 + c) : 0xFFF);
  PutText(st.Bytes, st.Cluster(3), Pattern(clusters * 1024));
  for (int i = 0; i < 110; ++i) {
    char name[9];
    std::snprintf(name, sizeof name, "E%03d", i);
    st.Entry(st.RootOffset() + 32 * static_cast<size_t>(i), name, "BIN", 0x20, 3, clusters * 1024);
  }
  Put("crosslink.st", st.Bytes);
  ExpectBounded("crosslink.st", st.Bytes.size());
}

TEST_F(HostileShared, IsoRecordsOfOneExtent) {
  IsoImage iso(30);
  const uint32_t data = 22, size = 8 * 2048;
  iso.Text(data, Pattern(size));
  std::vector<IsoRecord> records;
  for (int i = 0; i < 2000; ++i) records.push_back({"F" + std::to_string(i) + ".BIN;1", data, size});
  iso.Descriptor(16, 1, 40, 2048 * 48);
  iso.Descriptor(17, 255);
  iso.Directory(40, 40, records, 48);
  Put("shared.iso", iso.Bytes);
  ExpectBounded("shared.iso", iso.Bytes.size());
}

TEST_F(HostileShared, IsoHardLinksBelowTheBoundComeOutWhole) {
  IsoImage iso(40);
  iso.Text(30, Pattern(5 * 2048));
  iso.Descriptor(16, 1, 20, 2048);
  iso.Descriptor(17, 255);
  iso.Directory(20, 20, {{"A.BIN;1", 30, 5 * 2048}, {"B.BIN;1", 30, 5 * 2048}, {"C.BIN;1", 30, 5 * 2048}});
  Put("links.iso", iso.Bytes);
  const Outcome o = Open("links.iso");
  EXPECT_TRUE(o.Messages.empty()) << o.Messages[0];
  for (const char* n : {"A.BIN", "B.BIN", "C.BIN"}) EXPECT_EQ(ql::ReadFile(dest + "/0/" + n), Pattern(5 * 2048)) << n;
}

TEST_F(HostileShared, NrgTracksOverTheSameSectors) {
  const std::string audio = Pattern(2352 * 200);
  std::vector<NrgTrack> tracks(99, NrgTrack{0, audio.size(), 7, 0});
  const std::string nrg = Nrg(audio, tracks);
  Put("tracks.nrg", nrg);
  ExpectBounded("tracks.nrg", nrg.size());
}

TEST_F(HostileShared, MediaDescriptorTracksOverTheSameSectors) {
  const std::string audio = Pattern(2352 * 200);
  std::vector<MdsTrack> tracks(99, MdsTrack{0xA9, 2352, 0, 0, 200});
  Put("tracks.mds", Mds(tracks));
  Put("tracks.mdf", audio);
  ExpectBounded("tracks.mds", audio.size());
}

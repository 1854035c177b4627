// Hostile UDF file systems: names that try to leave their folder, folders
// whose ICB leads back to themselves, deep nesting, and lengths, counts and
// block numbers near 2^32 and 2^64. Each image is built here; each must
// open with a message or list what is sound, extract nothing outside the
// destination, and end.
#include "hostile_fixture.h"
#include "hostile_images.h"
#include "row_names.h"

using namespace hostile;

namespace {

class HostileUdf : public HostileTest {
 protected:
  // A file of six bytes: its entry at block, its data at block + 1.
  static void File(UdfImage& u, uint32_t block) {
    u.FileEntry(block, 6, 6, block + 1);
    PutText(u.Bytes(), u.Block(block + 1), "hello\n");
  }
};

std::string Cs16(std::u16string_view s) { return "\x10" + Ucs2(s); }

}  // namespace

TEST_F(HostileUdf, NamesStayInTheirFolder) {
  UdfImage u;
  std::vector<UdfImage::Fid> fids;
  uint32_t block = 10;
  for (const std::string& name :
       {UdfImage::Cs0(".."), UdfImage::Cs0("."), UdfImage::Cs0("a/b"), UdfImage::Cs0(std::string("x\0y", 3)),
        UdfImage::Cs0("\x01\x1f"), UdfImage::Cs0("../../up"), Cs16(u"../x"), Cs16(std::u16string(u"n\0l", 3)),
        std::string("\xff" "odd id"), std::string(1, '\x08'), UdfImage::Cs0(std::string(250, 'L'))}) {
    File(u, block);
    fids.push_back({name, block});
    block += 2;
  }
  File(u, block);
  const uint32_t inner = block;
  block += 2;
  for (const std::string& name : {UdfImage::Cs0(".."), UdfImage::Cs0("a/b"), UdfImage::Cs0(".")}) {
    u.Folder(block, 1, {{UdfImage::Cs0("F"), inner}});
    fids.push_back({name, block, true});
    block += 2;
  }
  u.Folder(1, 1, fids);
  Put("names.iso", u.Bytes());

  Outcome o = Open("names.iso", 4 * u.Bytes().size());
  EXPECT_TRUE(o.Opened) << o.Error;
  size_t files = 0;
  Extracted(&files);
  EXPECT_GT(files, 0u) << "the sound part of the image is extracted";
}

TEST_F(HostileUdf, IcbLoopsEnd) {
  UdfImage u;
  File(u, 3);
  // The root holds itself; A holds B, which holds A and the root again.
  u.Folder(1, 1, {{UdfImage::Cs0("README.TXT"), 3}, {UdfImage::Cs0("SELF"), 1, true}, {UdfImage::Cs0("A"), 5, true}});
  u.Folder(5, 1, {{UdfImage::Cs0("B"), 7, true}});
  u.Folder(7, 5, {{UdfImage::Cs0("A"), 5, true}, {UdfImage::Cs0("ROOT"), 1, true}});
  Put("loop.iso", u.Bytes());
  Outcome o = Open("loop.iso", 16 * u.Bytes().size());
  if (o.Opened) {
    EXPECT_TRUE(Lists(o, "ISO-13346 [UDF]:README.TXT")) << "the sound part is listed";
  }
}

TEST_F(HostileUdf, NestingThousandsDeepEnds) {
  constexpr uint32_t kDepth = 2000;
  UdfImage u;
  for (uint32_t i = 0; i < kDepth; ++i) u.Folder(1 + 2 * i, i ? 2 * i - 1 : 1, {{UdfImage::Cs0("D"), 3 + 2 * i, true}});
  File(u, 3 + 2 * kDepth);
  u.Folder(1 + 2 * kDepth, 2 * kDepth - 1, {{UdfImage::Cs0("LAST.TXT"), 3 + 2 * kDepth}});
  Put("deep.iso", u.Bytes());
  ExpectDepthBound(Open("deep.iso", 4096), "ISO-13346 [UDF]");
}

TEST_F(HostileUdf, LengthsAndBlocksNear2To32) {
  UdfImage u;
  File(u, 3);
  u.FileEntry(5, ~0ull, 0xFFFFFFFFu, 4);            // a size near 2^64 over a huge extent
  u.FileEntry(7, 0xFFFFFFFFull, 100, 0xFFFFFFF0u);  // data far past the end
  u.FileEntry(9, 16, 16, 4);
  Put32(u.Bytes(), u.Block(9) + 168, 0xFFFFFFF0u);  // extended attributes longer than the image
  u.FileEntry(11, 100, 100, 4);
  Put32(u.Bytes(), u.Block(11) + 172, 0xFFFFFFF8u);  // allocation descriptors longer than the image
  u.FileEntry(13, 10, 10, 4);
  Put32(u.Bytes(), u.Block(13) + 172, 10);  // ten bytes "embedded" past the entry
  Put16(u.Bytes(), u.Block(13) + 34, 3);
  u.Folder(15, 1, {{UdfImage::Cs0("IN.TXT"), 3}});
  Put64(u.Bytes(), u.Block(15) + 56, ~0ull);  // a folder of 2^64 bytes of identifiers
  Put32(u.Bytes(), u.Block(15) + 176, 0xFFFFFFFFu);
  u.Folder(1, 1,
           {{UdfImage::Cs0("README.TXT"), 3},
            {UdfImage::Cs0("HUGE"), 5},
            {UdfImage::Cs0("FAR"), 7},
            {UdfImage::Cs0("EA"), 9},
            {UdfImage::Cs0("AD"), 11},
            {UdfImage::Cs0("EMB"), 13},
            {UdfImage::Cs0("BIGDIR"), 15, true},
            {UdfImage::Cs0("FARDIR"), 0xFFFFFFF0u, true},
            {UdfImage::Cs0("FARFILE"), 0xFFFFFFF0u},
            {UdfImage::Cs0("BADFID"), 17, true}});
  // An identifier whose lengths run past its folder.
  std::string fid = UdfImage::FidBytes({UdfImage::Cs0("X"), 3});
  Put16(fid, 36, 0xFFFF);
  Put8(fid, 19, 0xFF);
  u.Folder(17, 1, {{UdfImage::Cs0("X"), 3}});
  PutText(u.Bytes(), u.Block(18) + 40, fid);
  Put("sizes.iso", u.Bytes());
  Open("sizes.iso", 8 * u.Bytes().size());
}

namespace {

struct VolumeCase {
  const char* Name;
  size_t At;  // byte offset of a 32-bit field
  uint32_t Value;
};

class HostileUdfVolume : public HostileUdf, public ::testing::WithParamInterface<VolumeCase> {};

}  // namespace

TEST_P(HostileUdfVolume, StructuresPointingPastTheEnd) {
  const VolumeCase& c = GetParam();
  UdfImage u;
  File(u, 3);
  u.Folder(1, 1, {{UdfImage::Cs0("README.TXT"), 3}});
  Put32(u.Bytes(), c.At, c.Value);
  Put("v.iso", u.Bytes());
  Open("v.iso", 4 * u.Bytes().size());
}
INSTANTIATE_TEST_SUITE_P(Each, HostileUdfVolume,
                         ::testing::Values(VolumeCase{"sequence length near 2^32", 256 * 2048 + 16, 0xFFFFFFFFu},
                                           VolumeCase{"sequence far away", 256 * 2048 + 20, 0xFFFFFFF0u},
                                           VolumeCase{"partition far away", 33 * 2048 + 188, 0xFFFFFFF0u},
                                           VolumeCase{"file set far away", 34 * 2048 + 252, 0xFFFFFFF0u},
                                           VolumeCase{"root far away", UdfImage::kPartition * 2048 + 404, 0xFFFFFFF0u},
                                           VolumeCase{"root of no length", UdfImage::kPartition * 2048 + 400, 0},
                                           VolumeCase{"root of 4 GiB", UdfImage::kPartition * 2048 + 400, 0xFFFFFFFFu}),
                         ql::NameBy<&VolumeCase::Name>());

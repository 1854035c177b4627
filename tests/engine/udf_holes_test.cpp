// UDF extents that are allocated but not recorded read as zeros: written as
// holes, they cost neither disk nor time, and a damaged file cannot make
// extraction write more than its image holds.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ext_api.h"
#include "ext_extract.h"
#include "hostile_images.h"
#include "opened_image.h"
#include "recording_host.h"
#include "row_names.h"
#include "temp_dir.h"
#include "tree_lookup.h"

using namespace ql;
using hostile::Put32;
using hostile::Put64;
using hostile::PutText;
using hostile::UdfImage;

namespace {

// A file entry at Block whose short allocation descriptors are Extents:
// (length with the extent type in its top two bits, block).
void FileWithExtents(UdfImage& u, uint32_t Block, uint64_t InfoLength,
                     const std::vector<std::pair<uint32_t, uint32_t>>& Extents) {
  u.FileEntry(Block, InfoLength, 0, 0);
  const size_t at = u.Block(Block);
  Put32(u.Bytes(), at + 172, static_cast<uint32_t>(8 * Extents.size()));
  for (size_t i = 0; i < Extents.size(); ++i) {
    Put32(u.Bytes(), at + 176 + 8 * i, Extents[i].first);
    Put32(u.Bytes(), at + 180 + 8 * i, Extents[i].second);
  }
}

constexpr uint32_t kUnrecorded = 1u << 30;  // allocated, not recorded
constexpr uint32_t kMaxExtent = 0x3FFFF800;  // the largest whole-sector extent

// The same sectors stored as 2336-byte sectors (subheader, data, room for EDC/ECC).
std::string Raw2336(const std::string& Plain) {
  std::string raw;
  for (size_t at = 0; at + 2048 <= Plain.size(); at += 2048)
    raw += std::string(8, '\0') + Plain.substr(at, 2048) + std::string(280, '\0');
  return raw;
}

struct Layout {
  const char* name;
  std::string (*store)(const UdfImage&);
  int unrecorded;  // extents of almost 1 GiB each
};

class UdfHoles : public ::testing::TestWithParam<Layout> {};

}  // namespace

// Holes on every layout: a raw-sector image serves its recorded extents
// block by block, and the unrecorded ones after them stay holes.
TEST_P(UdfHoles, UnrecordedExtentsAreHolesAndRecordedBytesAreBoundedByTheImage) {
  const Layout& layout = GetParam();
  RecordingHost host;
  HostScope scope{host};
  TempDir tmp;
  UdfImage u;
  // BIG: 2048 recorded bytes, the unrecorded extents, 4 recorded bytes at the end.
  std::vector<std::pair<uint32_t, uint32_t>> big = {{2048, 20}};
  for (int i = 0; i < layout.unrecorded; ++i) big.push_back({kUnrecorded | kMaxExtent, 0});
  big.push_back({4, 21});
  const uint64_t bigSize = 2048 + uint64_t(layout.unrecorded) * kMaxExtent + 4;
  FileWithExtents(u, 10, bigSize, big);
  u.Iso.Grow(UdfImage::kPartition + 22);
  PutText(u.Bytes(), u.Block(20), "head");
  PutText(u.Bytes(), u.Block(21), "tail");
  // LOOP: 200 recorded extents that all claim the same sectors.
  std::vector<std::pair<uint32_t, uint32_t>> loop(200, {kMaxExtent, 20});
  FileWithExtents(u, 12, uint64_t{200} * kMaxExtent, loop);
  u.Folder(1, 1, {{UdfImage::Cs0("BIG"), 10}, {UdfImage::Cs0("LOOP"), 12}});
  const std::string image = tmp.Write("holes.iso", layout.store(u));

  OpenedImage api;
  ASSERT_TRUE(api.Open(image));
  TTree* tree = api->Image->Trees.Last();
  ASSERT_EQ(tree->Caption, "ISO-13346 [UDF]");
  EXPECT_EQ(EntryNames(tree->Root()), std::vector<std::string>{"BIG"}) << "the looping file is not read";
  ASSERT_EQ(host.Messages.size(), 1u);
  EXPECT_NE(host.Messages[0].find("1 entry could not be read"), std::string::npos) << host.Messages[0];
  host.Messages.clear();

  // Every block and run the loop takes passes the host once; a hole takes
  // no step, where zeros served block by block would take millions.
  const int before = host.ProcessCount;
  std::string name = "BIG";
  ExtractFile(tmp.path(), FileIn(tree->Root(), "BIG"), name, &host.FileBar, &host.TotalBar);
  const int steps = host.ProcessCount - before;
  api.Close();
  EXPECT_TRUE(host.Messages.empty()) << host.Messages.front();
  struct stat st {};
  ASSERT_EQ(stat((tmp / "BIG").c_str(), &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), bigSize);
  EXPECT_LT(st.st_blocks * 512, 64 << 20) << "the unrecorded extents take no disk";
  EXPECT_LE(steps, 8) << "steps of the extraction";
  std::ifstream in(tmp / "BIG", std::ios::binary);
  std::string head(6, '\0'), middle(8, 'x'), tail(4, '\0');
  in.read(head.data(), 6);
  in.seekg(static_cast<std::streamoff>(bigSize / 2));
  in.read(middle.data(), 8);
  in.seekg(static_cast<std::streamoff>(bigSize - 4));
  in.read(tail.data(), 4);
  EXPECT_EQ(head, std::string("head\0\0", 6));
  EXPECT_EQ(middle, std::string(8, '\0'));
  EXPECT_EQ(tail, "tail");
}
INSTANTIATE_TEST_SUITE_P(
    Each, UdfHoles,
    // 8 GiB: a reader that writes the zeros must not fill the disk of the
    // machine the tests run on, so the raw layouts are kept to 2 GiB.
    ::testing::Values(Layout{"2048-byte sectors", [](const UdfImage& u) { return u.Iso.Bytes; }, 8},
                      Layout{"2352-byte sectors", [](const UdfImage& u) { return u.Iso.Raw2352(); }, 2},
                      Layout{"2336-byte sectors", [](const UdfImage& u) { return Raw2336(u.Iso.Bytes); }, 2}),
    NameBy<&Layout::name>());

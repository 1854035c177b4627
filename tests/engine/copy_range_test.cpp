// The file-to-file copy under plain-sector extraction: every pairing of
// image and output offsets (equal within a page or not), lengths around
// the pieces it works in, an image that ends early, an output the kernel
// cannot copy into, and a failing write followed by a copy that must not
// see anything of the failed one. Then the copy of the user parts of raw
// sectors: starts inside a part, runs across many windows, small parts,
// an image that ends inside a part, a failed write and its retry.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

#include "ext_stream.h"
#include "ql_platform.h"
#include "temp_dir.h"
#include "write_limit.h"

using namespace ql;

namespace {

constexpr int64_t kImageSize = 5 << 20;

std::string ImageBytes() {
  std::string s(static_cast<size_t>(kImageSize), '\0');
  // A period that is no power of two, so a shift by any page fraction shows.
  for (size_t k = 0; k < s.size(); ++k) s[k] = static_cast<char>((k * 7 + k / 251) & 0xFF);
  return s;
}

struct Copied {
  int64_t total = 0;
  int64_t last = 0;  // what the final call returned: 0 when the image ended, -1 on a failed write
  int error = 0;
};

// Copies n bytes from inPos to out's current position outPos, calling as
// the extraction does until done, the image ends or a write fails.
Copied CopyAll(int in, int64_t inPos, int out, int64_t outPos, int64_t n) {
  Copied c;
  while (c.total < n) {
    c.last = qlp::CopyRange(in, inPos + c.total, out, outPos + c.total, n - c.total);
    if (c.last <= 0) {
      c.error = errno;
      break;
    }
    c.total += c.last;
  }
  return c;
}

struct CopyRangeTest : ::testing::Test {
  TempDir tmp;
  std::string bytes = ImageBytes();
  qlp::FileHandle image = qlp::OpenForRead(tmp.Write("image", bytes));
};

TEST_F(CopyRangeTest, EveryOffsetPairingGivesTheImageBytes) {
  ASSERT_TRUE(image.valid());
  struct Case {
    int64_t inPos, outStart, length;
  } cases[] = {
      {2048, 0, 1},                // a file at an odd sector
      {2048, 0, 5000},
      {2048, 0, 300000},           // several 128 KiB writes, the last one short
      {2048, 0, 3 << 20},          // several pipefuls
      {4096 * 3, 0, 3 << 20},      // equal within a page: the kernel's own copy
      {4096 * 3 + 100, 100, 400000},
      {1, 4096, 200000},           // output already part-written
      {kImageSize - 1000, 0, 1000} // up to the image's last byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "in " << c.inPos << ", out " << c.outStart << ", " << c.length << " bytes");
    const std::string path = tmp / "out";
    qlp::FileHandle out = qlp::CreateForWrite(path);
    ASSERT_TRUE(out.valid());
    const std::string head(static_cast<size_t>(c.outStart), 'h');
    ASSERT_EQ(write(out.fd(), head.data(), head.size()), static_cast<ssize_t>(head.size()));
    const Copied got = CopyAll(image.fd(), c.inPos, out.fd(), c.outStart, c.length);
    EXPECT_EQ(got.total, c.length);
    EXPECT_EQ(lseek(out.fd(), 0, SEEK_CUR), c.outStart + c.length) << "the output's position moves on";
    EXPECT_EQ(lseek(image.fd(), 0, SEEK_CUR), 0) << "the image's own position stays";
    out.Close();
    const std::string want = head + bytes.substr(static_cast<size_t>(c.inPos), static_cast<size_t>(c.length));
    EXPECT_TRUE(ReadFile(path) == want);
  }
}

TEST_F(CopyRangeTest, AnImageThatEndsEarlyGivesWhatItHasThenZero) {
  for (int64_t inPos : {kImageSize - 300000 + 2048, kImageSize - 300000 + 4096}) {
    SCOPED_TRACE(inPos);
    qlp::FileHandle out = qlp::CreateForWrite(tmp / "out");
    const Copied got = CopyAll(image.fd(), inPos, out.fd(), 0, 1 << 20);
    EXPECT_EQ(got.total, kImageSize - inPos);
    EXPECT_EQ(got.last, 0);
    EXPECT_EQ(qlp::CopyRange(image.fd(), kImageSize, out.fd(), got.total, 4096), 0) << "nothing at the end";
    EXPECT_EQ(qlp::CopyRange(image.fd(), kImageSize + 4096, out.fd(), got.total, 4096), 0) << "nor past it";
  }
}

TEST_F(CopyRangeTest, AnImageOutOfTheCacheIsReadFromTheDisk) {
  // Reads that must wait for the disk are no end of the image.
  ASSERT_EQ(fdatasync(image.fd()), 0);
  ASSERT_EQ(posix_fadvise(image.fd(), 0, 0, POSIX_FADV_DONTNEED), 0);
  const std::string path = tmp / "out";
  qlp::FileHandle out = qlp::CreateForWrite(path);
  const Copied got = CopyAll(image.fd(), 2048, out.fd(), 0, kImageSize - 2048);
  EXPECT_EQ(got.total, kImageSize - 2048);
  out.Close();
  EXPECT_TRUE(ReadFile(path) == bytes.substr(2048));
}

TEST_F(CopyRangeTest, AnOutputTheKernelCannotCopyIntoGoesThroughMemory) {
  // Splicing into a file opened for appending is refused.
  const std::string path = tmp / "appended";
  qlp::FileHandle out(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666));
  ASSERT_TRUE(out.valid());
  const Copied got = CopyAll(image.fd(), 2048, out.fd(), 0, 700000);
  EXPECT_EQ(got.total, 700000);
  out.Close();
  EXPECT_TRUE(ReadFile(path) == bytes.substr(2048, 700000));
}

TEST_F(CopyRangeTest, AFailedWriteLeavesNothingForTheNextCopy) {
  const std::string path = tmp / "full";
  qlp::FileHandle out = qlp::CreateForWrite(path);
  Copied got;
  {
    // No file may grow past 1,000,000 bytes: writes fail as on a full disk.
    WriteLimit limit(1000000);
    got = CopyAll(image.fd(), 2048, out.fd(), 0, 3 << 20);
  }
  EXPECT_EQ(got.total, 1000000) << "every byte the file could take is there";
  EXPECT_EQ(got.last, -1);
  EXPECT_EQ(got.error, EFBIG);
  out.Close();
  EXPECT_TRUE(ReadFile(path) == bytes.substr(2048, 1000000));

  // The next copy, somewhere else in the image, gets its own bytes only.
  const std::string next = tmp / "next";
  qlp::FileHandle out2 = qlp::CreateForWrite(next);
  EXPECT_EQ(CopyAll(image.fd(), 6144, out2.fd(), 0, 500000).total, 500000);
  out2.Close();
  EXPECT_TRUE(ReadFile(next) == bytes.substr(6144, 500000));
}

TEST(CopyRangeInMemory, AnOutputOnTmpfsGetsTheImageBytes) {
  // tmpfs takes every write whole: another path through the copy.
  struct statfs fs {};
  if (statfs("/dev/shm", &fs) != 0 || fs.f_type != 0x01021994)
    GTEST_SKIP() << "/dev/shm is not a tmpfs here";
  TempDir tmp;
  const std::string bytes = ImageBytes();
  qlp::FileHandle image = qlp::OpenForRead(tmp.Write("image", bytes));
  char name[] = "/dev/shm/qltest-copy-XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  qlp::FileHandle out(fd);
  unlink(name);
  const Copied got = CopyAll(image.fd(), 2048, out.fd(), 0, 3 << 20);
  EXPECT_EQ(got.total, 3 << 20);
  std::string back(static_cast<size_t>(3 << 20), '\0');
  ASSERT_EQ(pread(out.fd(), back.data(), back.size(), 0), static_cast<ssize_t>(back.size()));
  EXPECT_TRUE(back == bytes.substr(2048, 3 << 20));
}

// The user parts of the sectors of an image laid out as Stride-byte
// sectors with Header bytes before a Part-byte user part: the bytes from
// InSector into the part of sector First on, Count of them at most.
std::string UserParts(const std::string& Image, int64_t Stride, int64_t Header, int64_t Part, int64_t First,
                      int64_t InSector, int64_t Count) {
  std::string s;
  for (int64_t sector = First; static_cast<int64_t>(s.size()) < Count; ++sector, InSector = 0) {
    const int64_t at = sector * Stride + Header + InSector;
    if (at >= static_cast<int64_t>(Image.size())) break;
    s += Image.substr(static_cast<size_t>(at), static_cast<size_t>(std::min(Part - InSector, Count - static_cast<int64_t>(s.size()))));
  }
  return s;
}

TEST_F(CopyRangeTest, SectorPartsComeOutAsTheImageHoldsThem) {
  struct Case {
    const char* what;
    int64_t stride, header, part, first, inSector, count;
  } cases[] = {
      {"one byte", 2352, 16, 2048, 3, 0, 1},
      {"from inside a part", 2352, 16, 2048, 3, 1000, 5000},
      {"across many windows", 2352, 16, 2048, 0, 0, 2048 * 500},
      {"mode 2 form 1, from inside a part", 2352, 24, 2048, 7, 2047, 2048 * 200 + 5},
      {"2336-byte sectors", 2336, 8, 2048, 1, 0, 2048 * 130},
      {"small parts, many to a window", 16, 4, 4, 0, 1, 4 * 70000},
      {"the image ends inside a part", 2352, 16, 2048, kImageSize / 2352 - 2, 100, 2048 * 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = tmp / "sectors";
    {
      // Each case in a fresh stream pair, so no window is left from the last.
      TFileStream image(tmp / "image", TFileStream::fmOpenRead);
      TFileStream out(path, TFileStream::fmCreate);
      ASSERT_EQ(out.Write("head", 4), 4) << "buffered bytes go out first";
      const std::string want = UserParts(bytes, c.stride, c.header, c.part, c.first, c.inSector, c.count);
      bool ended = false;
      const int64_t got = out.CopySectorsFrom(image, c.first * c.stride + c.header + c.inSector, c.count, c.stride,
                                              c.part, c.inSector, ended);
      EXPECT_EQ(got, static_cast<int64_t>(want.size()));
      EXPECT_EQ(ended, got < c.count) << "only a short image ends the copy";
      EXPECT_EQ(out.Position(), 4 + got);
      ASSERT_EQ(out.Write("tail", 4), 4);
      ASSERT_TRUE(out.Flush());
      EXPECT_TRUE(ReadFile(path) == "head" + want + "tail");
    }
  }
}

TEST_F(CopyRangeTest, AFailedSectorWriteKeepsWhatWentOutAndSaysWhy) {
  const std::string path = tmp / "full";
  TFileStream image(tmp / "image", TFileStream::fmOpenRead);
  TFileStream out(path, TFileStream::fmCreate);
  int64_t got = 0;
  bool ended = false;
  {
    WriteLimit limit(1000000);
    got = out.CopySectorsFrom(image, 16 + 10, 3 << 20, 2352, 2048, 10, ended);
  }
  EXPECT_FALSE(ended);
  EXPECT_EQ(out.LastError(), EFBIG);
  EXPECT_EQ(ReadFile(path).size(), 1000000u) << "every byte the file could take is there";
  // What was taken and did not reach the file waits in the buffer, at most one buffer of it.
  EXPECT_GE(got, 1000000);
  EXPECT_LT(got, 1000000 + (128 << 10));
  // The retry goes on where the copy stopped.
  const int64_t done = 10 + got;
  EXPECT_EQ(out.CopySectorsFrom(image, done / 2048 * 2352 + 16 + done % 2048, 3000, 2352, 2048, done % 2048, ended),
            3000);
  ASSERT_TRUE(out.Flush());
  EXPECT_TRUE(ReadFile(path) == UserParts(bytes, 2352, 16, 2048, 0, 10, got + 3000));
}

}  // namespace

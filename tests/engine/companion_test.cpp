// Files that an image names beside itself (the data file of a cue sheet or
// another description, cabinet headers and volumes) and the image itself
// must be regular files: a FIFO of that name ends the open with a message
// that names it instead of waiting for a writer for ever.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <functional>

#include "cab_builder.h"
#include "ext_api.h"
#include "opened_image.h"
#include "recording_host.h"
#include "row_names.h"
#include "temp_dir.h"
#include "unprivileged.h"

using namespace ql;

namespace {

const std::string kDescribed = std::string(QL_FIXTURES) + "/described/";

// A description fixture copied into the case's folder, to be opened.
std::function<std::string(const TempDir&)> Described(const std::string& Name) {
  return [Name](const TempDir& t) {
    std::filesystem::copy_file(kDescribed + Name, t / Name);
    return t / Name;
  };
}

// A cabinet set of one file, to be opened by its first volume.
std::string SmallCab(const TempDir& t) {
  cabtest::CabLayout layout;
  layout.groups.push_back({"Group", {{"", "a.txt", "data", false}}, 0});
  return cabtest::BuildCab(layout).Write(t);
}

struct FifoCase {
  const char* what;
  std::function<std::string(const TempDir&)> make;  // returns the file to open
  const char* fifo;                                 // made in place of this file
};

class CompanionFifo : public ::testing::TestWithParam<FifoCase> {};

struct LockedCase {
  const char* what;
  std::function<std::string(const TempDir&)> make;  // returns the file to open
  const char* locked;                               // made unreadable
  const char* said;                                 // the start of what the user is told
};

class CompanionLocked : public ::testing::TestWithParam<LockedCase> {};

}  // namespace

TEST_P(CompanionFifo, EndsTheOpenWithAMessageThatNamesIt) {
  const FifoCase& c = GetParam();
  RecordingHost host;
  HostScope scope(host);
  TempDir tmp;
  const std::string image = c.make(tmp);
  const std::string fifo = tmp / c.fifo;
  std::filesystem::remove(fifo);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  alarm(30);  // a regression hangs here: let it fail instead
  std::string said;
  {
    OpenedImage api;
    api.TryOpen(image);
    said = api.Error;
  }
  alarm(0);
  for (const std::string& m : host.Messages) said += "\n" + m;
  // Companions are found without regard to case, and named as looked for.
  EXPECT_NE(qlp::LowerAscii(said).find(c.fifo), std::string::npos) << said;
}
INSTANTIATE_TEST_SUITE_P(
    Each, CompanionFifo,
    ::testing::Values(FifoCase{"the image itself", [](const TempDir& t) { return t / "plain.iso"; }, "plain.iso"},
                      FifoCase{"an archive, opened by its library", [](const TempDir& t) { return t / "set.rar"; },
                               "set.rar"},
                      FifoCase{"the data file of a cue sheet", Described("disc.cue"), "disc.bin"},
                      FifoCase{"the image of a control file", Described("twosession.ccd"), "twosession.img"},
                      FifoCase{"the data file of a media descriptor", Described("disc.mds"), "disc.mdf"},
                      FifoCase{"a cabinet's header", SmallCab, "data1.hdr"}),
    NameBy<&FifoCase::what>());

TEST_P(CompanionLocked, SaysWhyItCannotBeOpened) {
  const LockedCase& c = GetParam();
  TempDir tmp;
  const std::string image = c.make(tmp);
  if (!qlp::FileExists(tmp / c.locked)) std::filesystem::copy_file(kDescribed + c.locked, tmp / c.locked);
  ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod((tmp / c.locked).c_str(), 0), 0);
  const std::string said = RunUnprivileged([&] {
    RecordingHost host;
    HostScope scope(host);
    std::string out;
    {
      OpenedImage api;
      api.TryOpen(image);
      out = api.Error;
    }
    for (const std::string& m : host.Messages) out += m + "\n";
    return out;
  });
  EXPECT_EQ(said.rfind(c.said, 0), 0u) << said;
  EXPECT_NE(qlp::LowerAscii(said).find(c.locked), std::string::npos) << said;
  EXPECT_NE(said.find("Permission denied"), std::string::npos) << said;
}
INSTANTIATE_TEST_SUITE_P(
    Each, CompanionLocked,
    ::testing::Values(LockedCase{"the data file of a cue sheet", Described("disc.cue"), "disc.bin",
                                 "Error: Cannot open corresponding file: "},
                      LockedCase{"the image of a control file", Described("twosession.ccd"), "twosession.img",
                                 "Error: Cannot open corresponding file: "},
                      LockedCase{"the description of an image", Described("disc.mdf"), "disc.mds",
                                 "Error: Cannot open corresponding MDS file: "},
                      LockedCase{"a cabinet's header", SmallCab, "data1.hdr", "Unable to open corresponding "}),
    NameBy<&LockedCase::what>());

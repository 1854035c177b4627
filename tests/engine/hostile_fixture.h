// The frame of every hostile input test: the image goes into in/, the
// extraction into out/dest/, and after the run nothing else under the
// test's folder may have changed (out/ holds dest/ and nothing beside it,
// in/ holds what the test wrote). The run must either open with a message
// or list what is sound, and its work grows with what it lists and writes:
// the host is passed once per file and once per block or run piece. (A run
// that never ends is stopped by the test's timeout.)
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "hostile_run.h"
#include "temp_dir.h"

namespace hostile {

class HostileTest : public ::testing::Test {
 protected:
  ql::TempDir tmp;
  std::string in = tmp / "in";
  std::string out = tmp / "out";
  std::string dest = out + "/dest";

  void SetUp() override {
    qlp::CreateDirectory(in);
    qlp::CreateDirectory(out);
  }

  std::string Put(const std::string& name, const std::string& bytes) {
    const std::string p = in + "/" + name;
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    return p;
  }

  // Path and size of everything under Root, dest/ left out.
  std::map<std::string, uintmax_t> Snapshot() const {
    namespace fs = std::filesystem;
    std::map<std::string, uintmax_t> r;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(tmp.path(), ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->path() == dest) {
        it.disable_recursion_pending();
        continue;
      }
      r[it->path().string()] = it->is_regular_file() ? it->file_size() : 0;
    }
    return r;
  }

  // Bytes and files under dest/; every name there is one the platform made safe.
  uintmax_t Extracted(size_t* files = nullptr) const {
    namespace fs = std::filesystem;
    uintmax_t bytes = 0;
    size_t n = 0;
    std::error_code ec;
    if (!fs::exists(dest)) return 0;
    for (auto it = fs::recursive_directory_iterator(dest, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      const std::string name = it->path().filename().string();
      EXPECT_TRUE(name != "." && name != ".." && !name.empty()) << it->path();
      if (it->is_regular_file()) {
        bytes += it->file_size();
        ++n;
      }
    }
    if (files) *files = n;
    return bytes;
  }

  // Opens in/<name>, lists and extracts it, and checks the frame above.
  // At most MaxBytes may come out of the image.
  Outcome Open(const std::string& name, uintmax_t MaxBytes = 64u << 20) {
    qlp::DeleteTree(dest);
    const auto before = Snapshot();
    Outcome o = OpenListExtract(in + "/" + name, dest);
    EXPECT_EQ(before, Snapshot()) << name << ": something was written outside the destination";
    EXPECT_TRUE(o.Opened || !o.Error.empty() || !o.Messages.empty())
        << name << ": refused without a word";
    size_t files = 0;
    const uintmax_t bytes = Extracted(&files);
    EXPECT_LE(bytes, MaxBytes) << name << ": more data came out than the image holds";
    // Blocks are a sector (512 bytes or more), but a file's last.
    EXPECT_LE(uintmax_t(o.Steps), 2 * o.List.Paths.size() + bytes / 256 + 8) << name << ": steps of the run";
    if (std::getenv("QL_HOSTILE_VERBOSE")) {
      std::printf("%s: %s%s, %zu entries, %zu files (%ju bytes) out, %d steps\n", name.c_str(),
                  o.Opened ? "opened" : "not opened", o.Error.empty() ? "" : (": " + o.Error).c_str(),
                  o.List.Paths.size(), files, bytes, o.Steps);
      for (const std::string& m : o.Messages) std::printf("  message: %s\n", m.substr(0, 160).c_str());
    }
    return o;
  }

  static bool Lists(const Outcome& o, const std::string& path) {
    for (const std::string& p : o.List.Paths)
      if (p == path) return true;
    return false;
  }

  // A chain of folders named D nested deeper than folders may nest: 1024
  // of them are listed, what lies below is passed over and said once.
  static void ExpectDepthBound(const Outcome& o, const std::string& Caption) {
    std::string deepest = Caption + ":";
    for (int i = 0; i < 1024; ++i) deepest += "D/";
    EXPECT_TRUE(Lists(o, deepest));
    EXPECT_FALSE(Lists(o, deepest + "D/"));
    EXPECT_EQ(std::count(o.Messages.begin(), o.Messages.end(),
                         "The folders of this image nest deeper than 1024 levels: 1 entry below that depth is not shown."),
              1);
  }
};

}  // namespace hostile

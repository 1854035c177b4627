// Writes the builders' small sound images as starting seeds, one folder
// per fuzz target, and OUTDIR/patterns: per target a line with its name
// and the file patterns of the fixtures that seed it, from the table of
// formats, which tests/fuzz/run.sh then adds:
//   make_seeds OUTDIR
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "ext_formats.h"

#include "hostile_images.h"
#include "small_cab.h"
#include "ql_platform.h"

namespace {

bool Write(const std::string& dir, const std::string& name, const std::string& bytes) {
  qlp::CreateDirectory(dir);
  std::ofstream f(dir + "/" + name, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

std::string SmallUdf() {
  hostile::UdfImage u;
  u.Folder(1, 1, {{hostile::UdfImage::Cs0("README.TXT"), 3}, {hostile::UdfImage::Cs0("DOCS"), 5, true}});
  u.FileEntry(3, 6, 6, 4);
  hostile::PutText(u.Bytes(), u.Block(4), "hello\n");
  u.Folder(5, 1, {{hostile::UdfImage::Cs0("NOTE.TXT"), 7}});
  u.FileEntry(7, 5, 5, 8);
  hostile::PutText(u.Bytes(), u.Block(8), "note\n");
  return u.Bytes();
}

// Target name -> " *.ext *.ext".
std::string Patterns() {
  std::map<std::string, std::string> targets;
  for (const ql::TFormat& f : ql::Formats()) {
    std::istringstream seeds{std::string(f.FuzzSeeds)};
    for (std::string t; seeds >> t;) targets[t] += " *." + std::string(f.Extension);
  }
  // The header beside a cabinet volume has no row of its own: it is
  // opened through the volume.
  targets["cab"] += " *.hdr";
  std::string out;
  for (const auto& [name, patterns] : targets) out += name + patterns + "\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds OUTDIR\n");
    return 2;
  }
  const std::string out = argv[1];
  qlp::CreateDirectory(out);
  const hostile::IsoImage iso = hostile::IsoImage::Small();
  const std::string raw = iso.Raw2352();
  const hostile::StImage st = hostile::StImage::Small();
  const ql::cabtest::CabSet cab = qlfuzz::SmallSet();
  bool ok = Write(out + "/iso", "small.iso", iso.Bytes) && Write(out + "/iso", "small-raw.iso", raw) &&
            Write(out + "/udf", "small-udf.iso", SmallUdf()) &&
            Write(out + "/nrg", "small.nrg", hostile::Nrg(iso.Bytes, {{0, iso.Bytes.size(), 0, 0}})) &&
            Write(out + "/desc", "small.cue",
                  "FILE \"image.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n") &&
            Write(out + "/desc", "small.ccd",
                  "[CloneCD]\r\nVersion=3\r\n[Disc]\r\nTocEntries=4\r\nSessions=1\r\n"
                  "[Entry 0]\r\nSession=1\r\nPoint=0xa0\r\nPLBA=0\r\n"
                  "[Entry 1]\r\nSession=1\r\nPoint=0xa1\r\nPLBA=0\r\n"
                  "[Entry 2]\r\nSession=1\r\nPoint=0xa2\r\nPLBA=24\r\n"
                  "[Entry 3]\r\nSession=1\r\nPoint=0x01\r\nPLBA=0\r\n[TRACK 1]\r\nMODE=1\r\n") &&
            Write(out + "/desc", "small.mds", hostile::Mds({{0xAA, 2352, 0, 0, 24}})) &&
            Write(out + "/desc_data", "small-raw.bin", raw) && Write(out + "/st", "small.st", st.Bytes) &&
            Write(out + "/msa", "small.msa", st.Msa()) && Write(out + "/cab", "data1.hdr", cab.header) &&
            Write(out + "/cab_volume", "data1.cab", cab.volumes.front()) && Write(out, "patterns", Patterns());
  if (!ok) {
    std::fprintf(stderr, "make_seeds: cannot write into %s\n", out.c_str());
    return 1;
  }
  return 0;
}

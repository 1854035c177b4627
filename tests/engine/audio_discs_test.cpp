// Described discs end to end: every fixture of tests/fixtures/described
// (made by make.sh there: genisoimage, sox and make_described.py) opens
// from either file of its pair with its sessions, trees and track names,
// and its WAV files hold exactly the samples sox made.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>

#include "ext_extract.h"
#include "ext_iso9660.h"
#include "ext_iso9660_audio.h"
#include "hostile_images.h"
#include "opened_image.h"
#include "recording_host.h"
#include "row_names.h"
#include "temp_dir.h"

using namespace ql;

namespace {

const std::string kDir = std::string(QL_FIXTURES) + "/described/";

// A volume label without the blanks that pad it.
std::string Label(const TTree* t) { return t->Title.substr(0, t->Title.find_last_not_of(' ') + 1); }

// The two audio tracks of every fixture, as they stand in disc.bin (after
// 35 data sectors and a 2-sector pregap).
std::string Samples(int Track) {
  const std::string bin = ReadFile(kDir + "disc.bin");
  return Track == 1 ? bin.substr(37 * 2352, 8 * 2352) : bin.substr(45 * 2352, 5 * 2352);
}

struct DiscFixture : ::testing::Test {
  RecordingHost host;
  HostScope scope{host};
  TempDir tmp;
  OpenedImage api;

  bool Open(const std::string& FileName) { return api.Open(FileName); }

  // "session:caption" of every tree, in order.
  std::vector<std::string> Trees() const {
    std::vector<std::string> out;
    for (TTree* t : api->Image->Trees)
      out.push_back(std::to_string(api->Image->Sessions.IndexOf(t->Session) + 1) + ":" + t->Caption);
    return out;
  }
  TTree* Audio() const {
    for (TTree* t : api->Image->Trees)
      if (t->TreeType == ttAudio) return t;
    return nullptr;
  }
  TTree* Data() const {
    for (TTree* t : api->Image->Trees)
      if (t->TreeType == ttData) return t;
    return nullptr;
  }
  std::vector<std::string> AudioNames() const {
    std::vector<std::string> out;
    if (TTree* t = Audio())
      for (TFileEntry* f : t->Root()->Files) out.push_back(f->Name);
    return out;
  }
  std::string Extract(TEntry* e) {
    std::string name = e->Name;
    ExtractFile(tmp.path(), e, name, &host.FileBar, &host.TotalBar);
    return ReadFile(tmp / name);
  }
  // disc.bin as dumping tools write it: a file per track (the pregap of
  // track 2 at the start of its file), or the one file named again before
  // every track. disc.bin: 35 data sectors, a 2-sector pregap, 8 and 5
  // audio sectors.
  void WriteDumps() {
    const std::string bin = ReadFile(kDir + "disc.bin");
    Split(bin, {{"x (Track 1).bin", 35}, {"x (Track 2).bin", 10}, {"x (Track 3).bin", 0}});
    tmp.Write("pertrack.cue",
              "FILE \"x (Track 1).bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n"
              "FILE \"x (Track 2).bin\" BINARY\r\n  TRACK 02 AUDIO\r\n    INDEX 00 00:00:00\r\n    INDEX 01 00:00:02\r\n"
              "FILE \"x (Track 3).bin\" BINARY\r\n  TRACK 03 AUDIO\r\n    INDEX 01 00:00:00\r\n");
    // The same files in a folder, named by a sheet written on Windows.
    qlp::CreateDirectory(tmp / "dump");
    for (const char* n : {"x (Track 1).bin", "x (Track 2).bin", "x (Track 3).bin"})
      tmp.Write(std::string("dump/") + n, ReadFile(tmp / n));
    tmp.Write("windows.cue",
              "FILE \"dump\\x (Track 1).bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n"
              "FILE \"dump\\x (Track 2).bin\" BINARY\r\n  TRACK 02 AUDIO\r\n    INDEX 00 00:00:00\r\n    INDEX 01 00:00:02\r\n"
              "FILE \"dump\\x (Track 3).bin\" BINARY\r\n  TRACK 03 AUDIO\r\n    INDEX 01 00:00:00\r\n");
    tmp.Write("disc.bin", bin);
    tmp.Write("repeated.cue",
              "FILE \"disc.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n"
              "FILE \"disc.bin\" BINARY\r\n  TRACK 02 AUDIO\r\n    INDEX 00 00:00:35\r\n    INDEX 01 00:00:37\r\n"
              "FILE \"disc.bin\" BINARY\r\n  TRACK 03 AUDIO\r\n    INDEX 01 00:00:45\r\n");
  }
  // Bin's sectors one file after another, each of so many sectors (0: the rest).
  void Split(const std::string& bin, std::initializer_list<std::pair<const char*, size_t>> files) {
    size_t at = 0;
    for (const auto& [name, sectors] : files) {
      const size_t n = sectors ? sectors * 2352 : std::string::npos;
      tmp.Write(name, bin.substr(at, n));
      at += sectors * 2352;
    }
  }
  // The files of the first session (make.sh's files1) read whole from Data.
  void ExpectTheFirstSessionsFiles(TTree* Data) {
    ASSERT_NE(Data, nullptr);
    TEntry* hello = Find(Data, "hello.txt");
    TEntry* notes = Find(Data, "sub/notes.txt");
    ASSERT_TRUE(hello && notes) << "the data track opened empty";
    EXPECT_EQ(Extract(hello), "Hello from the first session.\n");
    EXPECT_EQ(Extract(notes), "Notes in a folder.\n");
  }
  TEntry* Find(TTree* t, const std::string& name) { return Find(t->Root(), name); }
  TEntry* Find(TDirectoryEntry* d, const std::string& name) {
    for (TFileEntry* f : d->Files)
      if (f->Name == name) return f;
    for (TDirectoryEntry* sub : d->Directories)
      if (name.rfind(sub->Name + "/", 0) == 0) return Find(sub, name.substr(sub->Name.size() + 1));
    return nullptr;
  }
};

struct DumpCase {
  const char* file;
  bool made;  // by the test, in its folder; else a fixture
  int sessions;
  size_t wavs;
};

struct DiscDump : DiscFixture, ::testing::WithParamInterface<DumpCase> {};

}  // namespace

TEST_F(DiscFixture, EveryDescriptionOpensFromEitherFile) {
  const std::string joliet = "ISO-9660 [Joliet]", audio = "Audio tracks";
  struct Case {
    std::vector<std::string> files;
    int sessions;
    std::vector<std::string> trees, names;
  } cases[] = {
      {{"disc.cue", "disc.bin"}, 1, {"1:" + joliet, "1:" + audio}, {"track1.wav", "track2.wav"}},
      {{"mode2.cue", "mode2.bin"}, 1, {"1:" + joliet}, {}},
      {{"mode1_2048.cue"}, 1, {"1:" + joliet}, {}},
      {{"disc.mds", "disc.mdf"}, 1, {"1:" + joliet, "1:" + audio}, {"track1.wav", "track2.wav"}},
      {{"dao.nrg"}, 1, {"1:" + joliet, "1:" + audio},
       {"1 Quill Ensemble - Sine _ A4.wav", "2 Quill Ensemble - Square.wav"}},
      {{"tao.nrg"}, 2, {"1:" + joliet, "1:" + audio, "2:" + joliet}, {"track1.wav"}},
      {{"twosession.ccd", "twosession.img"}, 2, {"1:" + joliet, "2:" + audio, "2:" + joliet},
       {"1 Quill Ensemble - Sine _ A4.wav", "3 Quill Ensemble - Square, late.wav"}},
      {{"xa.mds", "xa.mdf"}, 1, {"1:" + joliet}, {}},
      {{"isrc.nrg"}, 1, {"1:" + audio}, {"track0.wav", "track1.wav"}},
      {{"audiofirst.nrg", "audiofirst_tao.nrg"}, 1, {"1:" + audio, "1:" + joliet}, {"track0.wav", "track1.wav"}},
  };
  for (const auto& c : cases)
    for (const std::string& f : c.files) {
      SCOPED_TRACE(f);
      ASSERT_TRUE(Open(kDir + f));
      EXPECT_TRUE(host.Messages.empty()) << host.Messages.front();
      EXPECT_EQ(api->Image->Sessions.Count(), c.sessions);
      EXPECT_EQ(Trees(), c.trees);
      EXPECT_EQ(AudioNames(), c.names);
      EXPECT_EQ(host.PageCount(), c.sessions);
      if (TTree* data = Data()) {
        EXPECT_EQ(Label(data), "DESCRIBED");
      }
    }
}

TEST_F(DiscFixture, WavFilesHoldTheSamples) {
  for (const char* f :
       {"disc.cue", "disc.mds", "dao.nrg", "twosession.ccd", "tao.nrg", "isrc.nrg", "audiofirst.nrg", "audiofirst_tao.nrg"}) {
    SCOPED_TRACE(f);
    ASSERT_TRUE(Open(kDir + f));
    TTree* t = Audio();
    ASSERT_NE(t, nullptr);
    for (int i = 0; i < t->Root()->Files.Count(); ++i) {
      const std::string samples = Samples(i + 1);
      const std::string wav = Extract(t->Root()->Files[i]);
      ASSERT_EQ(wav.size(), samples.size() + 46);
      auto header = WavHeader(static_cast<int64_t>(samples.size()));
      EXPECT_EQ(wav.substr(0, 46), std::string(header.begin(), header.end()));
      EXPECT_TRUE(wav.substr(46) == samples) << "track " << i + 1;
    }
  }
  EXPECT_TRUE(host.Messages.empty());
}

TEST_F(DiscFixture, CDTextAndPatternsFromTheSettings) {
  host.AudioCDTextPattern = "[TRACK]. [Title] ([album]; [composer])";
  host.AudioPattern = "Track [track]";
  ASSERT_TRUE(Open(kDir + "dao.nrg"));
  EXPECT_EQ(AudioNames(), (std::vector<std::string>{"1. Sine _ A4 (Described disc; Composer One).wav",
                                                    "2. Square (Described disc; Composer Two).wav"}));
  auto* e = static_cast<TAudioTrackEntry*>(Audio()->Root()->Files[0]);
  EXPECT_EQ(e->Title, "Sine / A4");
  EXPECT_EQ(e->Artist, "Quill Ensemble");
  EXPECT_EQ(e->Album, "Described disc");
  ASSERT_TRUE(Open(kDir + "disc.cue"));
  EXPECT_EQ(AudioNames(), (std::vector<std::string>{"Track 1.wav", "Track 2.wav"})) << "cue sheets give no CD-Text";
}

TEST_F(DiscFixture, TheSecondSessionReadsItsOwnAndEarlierSectors) {
  for (const char* f : {"twosession.ccd", "tao.nrg"}) {
    SCOPED_TRACE(f);
    ASSERT_TRUE(Open(kDir + f));
    TTree* second = api->Image->Trees.Last();
    ASSERT_EQ(second->Session, api->Image->Sessions[1]);
    EXPECT_EQ(Label(second), "SESSION2");
    TEntry* added = Find(second, "second.txt");
    TEntry* kept = Find(second, "hello.txt");
    ASSERT_TRUE(added && kept);
    EXPECT_EQ(Extract(added), "Added in the second session.\n");
    EXPECT_EQ(Extract(kept), "Hello from the first session.\n");
  }
}

// Sessions whose sectors differ in size or header: every tree, the later
// session's included (it lists the earlier session's files too), reads
// each file with the layout of the track that holds its sectors.
TEST_F(DiscFixture, SessionsOfDifferentLayoutsGiveEveryFileItsOwnBytes) {
  const std::map<std::string, std::string> sources = {{"hello.txt", "Hello from the first session.\n"},
                                                      {"sub/notes.txt", "Notes in a folder.\n"},
                                                      {"second.txt", "Added in the second session.\n"}};
  for (const char* f : {"mixed.nrg", "mixed.ccd", "mixed.img"}) {
    SCOPED_TRACE(f);
    ASSERT_TRUE(Open(kDir + f));
    EXPECT_EQ(Trees(), (std::vector<std::string>{"1:ISO-9660 [Joliet]", "2:ISO-9660 [Joliet]"}));
    std::vector<size_t> counts;
    for (TTree* t : api->Image->Trees) {
      size_t n = 0;
      std::function<void(TDirectoryEntry*, const std::string&)> walk = [&](TDirectoryEntry* d, const std::string& at) {
        for (TDirectoryEntry* sub : d->Directories)
          if (!sub->IsUpLink()) walk(sub, at + sub->Name + "/");
        for (TFileEntry* file : d->Files) {
          ++n;
          auto source = sources.find(at + file->Name);
          ASSERT_NE(source, sources.end()) << at + file->Name;
          EXPECT_EQ(Extract(file), source->second) << t->Caption << " of session " << api->Image->Sessions.IndexOf(t->Session) + 1;
        }
      };
      walk(t->Root(), "");
      counts.push_back(n);
    }
    EXPECT_EQ(counts, (std::vector<size_t>{2, 3}));
    EXPECT_TRUE(host.Messages.empty()) << host.Messages.front();
  }
}

// Sectors with sub-channel data after their 2352 bytes: a WAV file holds
// the samples of its own track and nothing else, whatever the sector size
// of the others; a disc made only of such tracks opens.
TEST_F(DiscFixture, SubChannelDataNeverLandsInTheSamples) {
  for (const char* f : {"subchannel.mds", "subchannel.mdf", "subchannel.nrg"}) {
    SCOPED_TRACE(f);
    ASSERT_TRUE(Open(kDir + f));
    TTree* t = Audio();
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->Root()->Files.Count(), 2);
    for (int i = 0; i < 2; ++i) {
      const std::string wav = Extract(t->Root()->Files[i]);
      EXPECT_EQ(t->Root()->Files[i]->Size, static_cast<int64_t>(Samples(i + 1).size()) + 46);
      EXPECT_TRUE(wav.size() == Samples(i + 1).size() + 46 && wav.substr(46) == Samples(i + 1)) << "track " << i + 1;
    }
    if (std::string(f) != "subchannel.nrg") {
      EXPECT_EQ(Extract(Find(api->Image->Trees[0], "hello.txt")), "Hello from the first session.\n");
    }
    EXPECT_TRUE(host.Messages.empty()) << host.Messages.front();
  }
}

// Audio files are numbered by the tracks' places in the description,
// counting tracks that cannot be read, and the user is told once which
// tracks were passed over (a cue sheet's FILE of another type than BINARY
// holds no raw sectors).
TEST_F(DiscFixture, TracksPassedOverKeepTheirNumbersAndAreSaid) {
  const std::string a1 = Samples(1), a2 = Samples(2);
  tmp.Write("a1.bin", a1);
  tmp.Write("a2.bin", a2);
  const auto header = WavHeader(static_cast<int64_t>(a1.size()));
  tmp.Write("song.wav", std::string(header.begin(), header.end()) + a1);
  tmp.Write("wave.cue",
            "FILE \"a1.bin\" BINARY\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n"
            "FILE \"song.wav\" WAVE\r\n  TRACK 02 AUDIO\r\n    INDEX 01 00:00:00\r\n"
            "FILE \"a2.bin\" BINARY\r\n  TRACK 03 AUDIO\r\n    INDEX 01 00:00:00\r\n");
  // ETN2: a track of a mode without geometry, then the two audio tracks.
  tmp.Write("gap.nrg", hostile::Nrg(std::string(2352, '\0') + a1 + a2,
                                    {{0, 2352, 99, 0}, {2352, a1.size(), 7, 1}, {2352 + a1.size(), a2.size(), 7, 9}}));
  struct Case {
    const char* file;
    std::vector<std::string> names;
    std::vector<std::string> said;  // in the one message
    std::vector<std::string> samples;
  } cases[] = {
      {"wave.cue", {"track0.wav", "track2.wav"}, {"track 2 (\"song.wav\" is of type WAVE, not raw sectors)"}, {a1, a2}},
      {"gap.nrg", {"track1.wav", "track2.wav"}, {"track 1 (a sector layout that cannot be read)"}, {a1, a2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    host.Messages.clear();
    ASSERT_TRUE(Open(tmp / c.file));
    EXPECT_EQ(AudioNames(), c.names);
    ASSERT_EQ(host.Messages.size(), 1u);
    for (const std::string& part : c.said) EXPECT_NE(host.Messages[0].find(part), std::string::npos) << host.Messages[0];
    for (size_t i = 0; i < c.samples.size(); ++i) EXPECT_TRUE(Extract(Audio()->Root()->Files[static_cast<int>(i)]).substr(46) == c.samples[i]);
  }
}

// Discs laid out as dumping and burning tools write them: a cue sheet with
// a file per track (in a folder named with "\" too) or the same file
// before every track, track 1 with its
// pregap in the file, audio before data in one NRG session, a Mode 2 data
// track of a media descriptor. Every track reads from where it lies: the
// data track's files and every WAV file hold what make.sh put there.
TEST_P(DiscDump, EveryTrackReadsFromWhereItLies) {
  const DumpCase& c = GetParam();
  WriteDumps();
  const std::string bin = ReadFile(kDir + "disc.bin");
  // 150 sectors of pregap before the data track, as a drive reads them.
  tmp.Write("pregap.bin", std::string(150 * 2352, '\0') + bin);
  tmp.Write("pregap.cue",
            "FILE \"pregap.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 00 00:00:00\r\n    INDEX 01 00:02:00\r\n"
            "  TRACK 02 AUDIO\r\n    INDEX 00 00:02:35\r\n    INDEX 01 00:02:37\r\n"
            "  TRACK 03 AUDIO\r\n    INDEX 01 00:02:45\r\n");
  host.Messages.clear();
  ASSERT_TRUE(Open(c.made ? tmp / c.file : kDir + c.file));
  EXPECT_EQ(api->Image->Sessions.Count(), c.sessions);
  ExpectTheFirstSessionsFiles(Data());
  ASSERT_EQ(AudioNames().size(), c.wavs);
  for (size_t i = 0; i < c.wavs; ++i) {
    const std::string wav = Extract(Audio()->Root()->Files[static_cast<int>(i)]);
    EXPECT_TRUE(wav.size() == Samples(static_cast<int>(i) + 1).size() + 46 && wav.substr(46) == Samples(static_cast<int>(i) + 1))
        << "track " << i + 1;
  }
  EXPECT_TRUE(host.Messages.empty()) << host.Messages.front();
}
INSTANTIATE_TEST_SUITE_P(Each, DiscDump,
                         ::testing::Values(DumpCase{"pertrack.cue", true, 3, 2}, DumpCase{"windows.cue", true, 3, 2},
                                           DumpCase{"repeated.cue", true, 3, 2},
                                           DumpCase{"pregap.cue", true, 1, 2}, DumpCase{"audiofirst.nrg", false, 1, 2},
                                           DumpCase{"audiofirst_tao.nrg", false, 1, 2}, DumpCase{"xa.mds", false, 1, 0}),
                         NameBy<&DumpCase::file>());

// The samples a peer tool writes for the same tracks: bchunk reads one
// data file, so each file of a dump is given to it with the sheet's lines
// of that file.
TEST_F(DiscFixture, SamplesMatchBchunk) {
  if (std::system("command -v bchunk >/dev/null 2>&1") != 0) GTEST_SKIP() << "bchunk is not installed";
  WriteDumps();
  tmp.Write("t2.cue", "FILE \"x (Track 2).bin\" BINARY\r\n  TRACK 02 AUDIO\r\n    INDEX 00 00:00:00\r\n    INDEX 01 00:00:02\r\n");
  tmp.Write("t3.cue", "FILE \"x (Track 3).bin\" BINARY\r\n  TRACK 03 AUDIO\r\n    INDEX 01 00:00:00\r\n");
  struct Peer {
    std::string bin, cue, wav;
  };
  struct Case {
    std::string ours;
    std::vector<Peer> tracks;  // in the order of our WAV files
  } cases[] = {
      {kDir + "disc.cue", {{kDir + "disc.bin", kDir + "disc.cue", "disc02.wav"}, {kDir + "disc.bin", kDir + "disc.cue", "disc03.wav"}}},
      {tmp / "repeated.cue", {{tmp / "disc.bin", tmp / "repeated.cue", "rep02.wav"}, {tmp / "disc.bin", tmp / "repeated.cue", "rep03.wav"}}},
      {tmp / "pertrack.cue", {{tmp / "x (Track 2).bin", tmp / "t2.cue", "t2_02.wav"}, {tmp / "x (Track 3).bin", tmp / "t3.cue", "t3_03.wav"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ours);
    ASSERT_TRUE(Open(c.ours));
    ASSERT_EQ(AudioNames().size(), c.tracks.size());
    for (size_t i = 0; i < c.tracks.size(); ++i) {
      const Peer& p = c.tracks[i];
      const std::string prefix = p.wav.substr(0, p.wav.size() - 6);
      const std::string cmd = "cd '" + tmp.path() + "' && bchunk -w '" + p.bin + "' '" + p.cue + "' '" + prefix + "' >/dev/null 2>&1";
      ASSERT_EQ(std::system(cmd.c_str()), 0);
      const std::string ours = Extract(Audio()->Root()->Files[static_cast<int>(i)]);
      const std::string peer = ReadFile(tmp / p.wav);
      ASSERT_GT(peer.size(), 44u);
      EXPECT_TRUE(ours.substr(46) == peer.substr(44)) << p.wav;
    }
  }
}

// The headless extractor writes every session's trees, WAV files included.
TEST_F(DiscFixture, QlextractWritesTheAudioTrees) {
  const std::string out = tmp / "out";
  const std::string cmd = "'" + std::string(QL_QLEXTRACT) + "' '" + kDir + "twosession.img' '" + out + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string wav = ReadFile(out + "/2/Audio tracks/3 Quill Ensemble - Square, late.wav");
  EXPECT_TRUE(wav.size() > 46 && wav.substr(46) == Samples(2));
  EXPECT_EQ(ReadFile(out + "/2/ISO-9660 [Joliet]/second.txt"), "Added in the second session.\n");
  EXPECT_EQ(ReadFile(out + "/1/ISO-9660 [Joliet]/sub/notes.txt"), "Notes in a folder.\n");
}

// Cut descriptions and data files open with a message or not at all,
// never crash or read outside the file.
TEST_F(DiscFixture, TruncatedDescriptionsAndDataFiles) {
  struct Pair {
    const char *desc, *data;
  } pairs[] = {{"disc.cue", "disc.bin"}, {"disc.mds", "disc.mdf"}, {"twosession.ccd", "twosession.img"},
               {"dao.nrg", nullptr}, {"tao.nrg", nullptr}};
  for (const auto& p : pairs)
    for (const char* which : {p.desc, p.data}) {
      if (!which) continue;
      const std::string whole = ReadFile(kDir + which);
      for (size_t keep : {size_t{0}, size_t{1}, size_t{13}, size_t{100}, whole.size() / 3, whole.size() / 2,
                          whole.size() - 700, whole.size() - 12, whole.size() - 1}) {
        SCOPED_TRACE(std::string(which) + " cut to " + std::to_string(keep));
        TempDir dir;
        dir.Write(p.desc, ReadFile(kDir + p.desc));
        if (p.data) dir.Write(p.data, ReadFile(kDir + p.data));
        dir.Write(which, whole.substr(0, std::min(keep, whole.size())));
        host.Messages.clear();
        try {
          if (!Open(dir / p.desc)) {
            EXPECT_FALSE(host.Messages.empty());
          }
        } catch (const EQLError& e) {
          EXPECT_NE(std::string(e.what()), "");
        }
        if (api && api->Image)
          for (TTree* t : api->Image->Trees)
            for (TFileEntry* f : t->Root()->Files) {
              std::string name = f->Name;
              ExtractFile(dir.path(), f, name, &host.FileBar, &host.TotalBar);
            }
      }
    }
}

// A CD-Extra disc (make.sh): two audio tracks in session 1, then REM
// SESSION 02 and a data track whose file system was made for sector 11,413,
// which the file holds right after the audio (the lead-out, lead-in and
// pregap between the sessions are not stored). In one file or one file per
// track, the data session lists and reads its files, and the audio tracks
// keep their samples.
TEST_F(DiscFixture, ACDExtraSessionIsReadWhereTheDiscPutsIt) {
  const std::string bin = ReadFile(kDir + "extra.bin");
  Split(bin, {{"e1.bin", 8}, {"e2.bin", 5}, {"e3.bin", 0}});
  tmp.Write("pertrack.cue",
            "REM SESSION 01\r\nFILE \"e1.bin\" BINARY\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n"
            "FILE \"e2.bin\" BINARY\r\n  TRACK 02 AUDIO\r\n    INDEX 01 00:00:00\r\nREM SESSION 02\r\n"
            "FILE \"e3.bin\" BINARY\r\n  TRACK 03 MODE1/2352\r\n    INDEX 01 00:00:00\r\n");
  for (const std::string& sheet : {kDir + "extra.cue", tmp / "pertrack.cue"}) {
    SCOPED_TRACE(sheet);
    host.Messages.clear();
    ASSERT_TRUE(Open(sheet));
    ExpectTheFirstSessionsFiles(Data());
    EXPECT_EQ(Data()->Session, api->Image->Sessions.Last());
    EXPECT_EQ(Label(Data()), "EXTRA");
    ASSERT_EQ(AudioNames().size(), 2u);
    EXPECT_TRUE(Extract(Audio()->Root()->Files[0]).substr(46) == bin.substr(0, 8 * 2352));
    EXPECT_TRUE(Extract(Audio()->Root()->Files[1]).substr(46) == bin.substr(8 * 2352, 5 * 2352));
    EXPECT_TRUE(host.Messages.empty()) << host.Messages.front();
  }
}

// A Video CD as vcdimager writes it, from make_mpeg.py's stream: track 1
// holds the ISO 9660 file system, track 2 the MPEG stream in Form 2 sectors
// and no volume descriptor. Its cue sheet, a control file of the same disc
// and a sheet that calls track 1 Mode 1 (its sectors say Mode 2) all list
// track 1's files.
TEST_F(DiscFixture, AVideoCDOpensTheTrackThatHoldsItsFileSystem) {
  if (std::system("command -v vcdimager >/dev/null 2>&1") != 0) GTEST_SKIP() << "vcdimager is not installed";
  const std::string make = "python3 '" + kDir + "make_mpeg.py' '" + tmp / "v.mpg" + "' && cd '" + tmp.path() +
                           "' && vcdimager -t vcd2 -c v.cue -b v.bin v.mpg >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0);
  ASSERT_NE(ReadFile(tmp / "v.cue").find("INDEX 01 00:06:00"), std::string::npos) << "track 2 starts at sector 450";
  const std::string bin = ReadFile(tmp / "v.bin");
  tmp.Write("v.img", bin);
  tmp.Write("v.ccd", "[CloneCD]\r\nVersion=3\r\n[Disc]\r\nTocEntries=3\r\nSessions=1\r\nCDTextLength=0\r\n"
                     "[Entry 0]\r\nSession=1\r\nPoint=0xa2\r\nPLBA=" + std::to_string(bin.size() / 2352) +
                     "\r\n[Entry 1]\r\nSession=1\r\nPoint=0x01\r\nPLBA=0\r\n[Entry 2]\r\nSession=1\r\nPoint=0x02\r\n"
                     "PLBA=450\r\n[TRACK 1]\r\nMODE=2\r\n[TRACK 2]\r\nMODE=2\r\n");
  tmp.Write("mode1.cue", "FILE \"v.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n"
                         "  TRACK 02 MODE2/2352\r\n    INDEX 00 00:04:00\r\n    INDEX 01 00:06:00\r\n");
  for (const char* f : {"v.cue", "v.ccd", "mode1.cue"}) {
    SCOPED_TRACE(f);
    host.Messages.clear();
    ASSERT_TRUE(Open(tmp / f));
    ASSERT_EQ(Trees(), std::vector<std::string>{"1:ISO-9660"});
    TEntry* info = Find(Data(), "VCD/INFO.VCD");
    ASSERT_TRUE(info && Find(Data(), "MPEGAV/AVSEQ01.DAT"));
    EXPECT_EQ(Extract(info).substr(0, 8), "VIDEO_CD");
    EXPECT_TRUE(host.Messages.empty()) << host.Messages.front();
  }
}

// NRG tracks of raw sectors: modes 5 and 6 (raw Mode 1 and Mode 2, 2,352
// bytes) and 0x0F and 0x11 (the same with 96 sub-channel bytes after each
// sector) read the files of the very sectors disc.cue and mode2.cue read.
TEST_F(DiscFixture, NrgTracksOfRawSectors) {
  auto subchannel = [](const std::string& raw) {
    std::string out;
    for (size_t at = 0; at < raw.size(); at += 2352) out += raw.substr(at, 2352) + std::string(96, '\xEE');
    return out;
  };
  const std::string mode1 = ReadFile(kDir + "disc.bin").substr(0, 35 * 2352), mode2 = ReadFile(kDir + "mode2.bin");
  const std::pair<uint8_t, std::string> cases[] = {
      {5, mode1}, {6, mode2}, {0x0F, subchannel(mode1)}, {0x11, subchannel(mode2)}};
  for (const auto& [mode, sectors] : cases) {
    SCOPED_TRACE(int(mode));
    host.Messages.clear();
    ASSERT_TRUE(Open(tmp.Write("raw.nrg", hostile::Nrg(sectors, {{0, sectors.size(), mode, 0}}))));
    ExpectTheFirstSessionsFiles(Data());
    EXPECT_TRUE(host.Messages.empty()) << host.Messages.front();
  }
}

// A media descriptor of two sessions: the first is read, and the user is
// told once that the second is not.
TEST_F(DiscFixture, AMediaDescriptorSaysItsLaterSessionsAreNotRead) {
  std::string mds = ReadFile(kDir + "disc.mds");
  mds[20] = 2;  // the header's count of sessions
  tmp.Write("disc.mds", mds);
  tmp.Write("disc.mdf", ReadFile(kDir + "disc.mdf"));
  ASSERT_TRUE(Open(tmp / "disc.mds"));
  EXPECT_EQ(Trees(), (std::vector<std::string>{"1:ISO-9660 [Joliet]", "1:Audio tracks"}));
  EXPECT_EQ(host.Messages, std::vector<std::string>{"Not every track of this disc can be read; passed over: session 2 "
                                                    "(only the first session of a media-descriptor file is read)."});
}

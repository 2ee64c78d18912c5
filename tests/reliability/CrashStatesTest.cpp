// The crash-state recorder and image builder on their own: the recorder logs the writes,
// flushes, changes of size and removals of the files of its folder only, from several
// processes into one order; the images follow the disk model (durable once flushed, the rest
// in any subset and order, a write torn at a sector boundary, a removal undone until a flush).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>

#include "engine/os/ZEVOSFile.h"
#include "tests/reliability/CrashStates.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace crashstates;

// --- The recorder ------------------------------------------------------------------------------

void writeThroughFileLayer(const std::string& Path, const std::string& Bytes, int64_t Position,
                           bool Flush) {
  // Opens the file if it exists and creates it only when Open fails. The same helper therefore
  // both writes into a seeded file and makes a new one; in the first test the new file shows up as
  // a size set to 0 before its write. An ASSERT failure here returns from this helper only, not
  // from the calling test.
  zev::TOSFile File;
  ASSERT_TRUE(File.Open(Path, zev::TOSAccess::ReadWrite, zev::TOSShare::ShareReadWrite) ||
              File.Create(Path, zev::TOSAccess::ReadWrite, zev::TOSShare::ShareReadWrite));
  ASSERT_TRUE(File.Write(Bytes.data(), static_cast<int64_t>(Bytes.size()), Position));
  if (Flush) {
    ASSERT_TRUE(File.Flush());
  }
}

// Turns each event into its describe() text so a test can compare a whole log with one list of
// readable lines.
std::vector<std::string> kindsOf(const TRecording& Recording) {
  std::vector<std::string> Lines;
  for (const TEvent& Event : Recording.Events) Lines.push_back(describe(Event));
  return Lines;
}

// Starting the recorder snapshots the folder as Recording.Base; base.abs was written before Start,
// so its first content is "0123456789". Marks land in the log between the file events around them.
// The write in Elsewhere is absent because only the recorder's own folder is logged.
TEST(CrashRecorderTest, RecordsTheFilesOfItsFolderOnlyWithTheirRemoval) {
  testsupport::TTempDir Dir, Elsewhere;
  testsupport::WriteFile(Dir.File("base.abs"), "0123456789");
  TCrashRecorder Recorder(Dir.Path());
  // The number given to Start is the process number its events carry; the fork test reads it back
  // as Event.Process.
  Recorder.Start(0);
  writeThroughFileLayer(Dir.File("base.abs"), "ab", 2, true);
  Recorder.Mark(TEventKind::CommitBegin, 7);
  writeThroughFileLayer(Dir.File("base.abs-side"), "side", 0, false);
  writeThroughFileLayer(Elsewhere.File("other.abs"), "not recorded", 0, true);
  std::filesystem::remove(Dir.File("base.abs-side"));
  Recorder.Mark(TEventKind::CommitEnd, 7);
  Recorder.Stop();
  const TRecording Recording = Recorder.Collect();
  EXPECT_EQ(Recording.Base, (std::map<std::string, std::string>{{"base.abs", "0123456789"}}));
  EXPECT_EQ(kindsOf(Recording),
            (std::vector<std::string>{"write of 2 bytes at 2 of base.abs", "flush of base.abs",
                                      "commit 7 begins", "size of base.abs-side set to 0",
                                      "write of 4 bytes at 0 of base.abs-side",
                                      "base.abs-side removed", "commit 7 returned"}));
  // A write event keeps the bytes themselves, not just their count.
  EXPECT_EQ(Recording.Events[0].Bytes, "ab");
}

// Two forked processes write in turn (each waits for the other's write through a pipe): the
// log holds their writes in the order they were made, each with its process.
TEST(CrashRecorderTest, ForkedProcessesRecordIntoOneOrder) {
  testsupport::TTempDir Dir;
  TCrashRecorder Recorder(Dir.Path());
  // Turn[p] is the pipe that process p reads to wait for its turn, and p writes into Turn[1 - p]
  // to hand the turn over. Process 0 skips the wait in round 0, so it writes first. The order is
  // then p1 round 0, p2 round 0, p1 round 1, and so on. The last hand-over is left unread in the
  // pipe.
  int Turn[2][2];
  ASSERT_EQ(::pipe(Turn[0]), 0);
  ASSERT_EQ(::pipe(Turn[1]), 0);
  std::vector<pid_t> Children;
  for (int Process = 0; Process < 2; ++Process) {
    // Each child runs on a forked copy of the recorder; the parent only collects the pids.
    const pid_t Child = ::fork();
    ASSERT_GE(Child, 0);
    if (Child > 0) {
      Children.push_back(Child);
      continue;
    }
    // Start is called after the fork so each child tags its events with its own number. Collect in
    // the parent still sees them, so the log outlives the child processes.
    Recorder.Start(Process + 1);
    char Byte = 0;
    for (int Round = 0; Round < 3; ++Round) {
      // Exit codes 2 and 3 mark a failed pipe read or write; the parent accepts only a normal exit
      // with 0.
      if ((Process == 1 || Round > 0) && ::read(Turn[Process][0], &Byte, 1) != 1) ::_exit(2);
      const std::string Name = "p" + std::to_string(Process + 1);
      // The bytes name the process and the round, e.g. "p21" for process 2 in round 1, so the
      // expected list shows both the order and each write's origin.
      writeThroughFileLayer(Dir.File(Name), Name + std::to_string(Round), 0, false);
      if (::write(Turn[1 - Process][1], &Byte, 1) != 1) ::_exit(3);
    }
    // _exit ends the child without running the exit handlers it inherited from the test process.
    Recorder.Stop();
    ::_exit(0);
  }
  for (const pid_t Child : Children) {
    int Status = 0;
    ::waitpid(Child, &Status, 0);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
  }
  // Only writes are kept, because the first write to each new file is also logged as a size
  // change.
  std::vector<std::string> Writes;
  for (const TEvent& Event : Recorder.Collect().Events)
    if (Event.Kind == TEventKind::Write)
      Writes.push_back(Event.Bytes + "/" + std::to_string(Event.Process));
  EXPECT_EQ(Writes,
            (std::vector<std::string>{"p10/1", "p20/2", "p11/1", "p21/2", "p12/1", "p22/2"}));
}

// --- The images --------------------------------------------------------------------------------

TEvent write(const std::string& File, int64_t Position, const std::string& Bytes) {
  // Kind keeps TEvent's default, which the image tests rely on as a write.
  TEvent Event;
  Event.File = File;
  Event.Position = Position;
  Event.Bytes = Bytes;
  return Event;
}

// The size of a Resize travels in Position; Flush and Removed events leave it at 0.
TEvent fileEvent(TEventKind Kind, const std::string& File, int64_t Size = 0) {
  TEvent Event;
  Event.Kind = Kind;
  Event.File = File;
  Event.Position = Size;
  return Event;
}

// The set of images Random gives over many draws.
std::set<TImage> randomImages(const TCrashImages& Images, size_t K) {
  // The fixed seed makes the draws repeat, and 200 draws are enough for the tests to expect every
  // possible image to appear.
  std::mt19937 Random(5);
  std::set<TImage> Seen;
  for (int i = 0; i < 200; ++i) Seen.insert(Images.Random(K, Random));
  return Seen;
}

// Prefix(k) applies the first k events. Traced from "aaaa": "bb" at 1 gives "abba", "cc" at 2
// gives "abcc", the resize to 3 gives "abc", and the fourth event adds the file "new".
TEST(CrashImagesTest, APrefixAppliesEveryEventBeforeTheCrashPointInOrder) {
  TRecording Recording;
  Recording.Base = {{"db", "aaaa"}};
  Recording.Events = {write("db", 1, "bb"), write("db", 2, "cc"),
                      fileEvent(TEventKind::Resize, "db", 3), write("new", 0, "n")};
  const TCrashImages Images(Recording);
  EXPECT_EQ(Images.Prefix(0), (TImage{{"db", "aaaa"}}));
  EXPECT_EQ(Images.Prefix(2), (TImage{{"db", "abcc"}}));
  EXPECT_EQ(Images.Prefix(3), (TImage{{"db", "abc"}}));
  EXPECT_EQ(Images.Prefix(4), (TImage{{"db", "abc"}, {"new", "n"}}));
}

TEST(CrashImagesTest, FlushedWritesStayAndTheOthersComeInAnySubsetAndOrder) {
  TRecording Recording;
  Recording.Base = {{"db", "....."}, {"log", ""}};
  Recording.Events = {write("db", 0, "A"),  fileEvent(TEventKind::Flush, "db"),
                      write("db", 1, "B"),  write("db", 1, "C"),
                      write("log", 0, "L"), fileEvent(TEventKind::Flush, "log")};
  const TCrashImages Images(Recording);
  // Events 2 and 3 are the writes that no flush of db follows before crash point 6. "A" is flushed
  // by event 1 and "L" by event 5.
  EXPECT_EQ(Images.UnflushedWrites(6), (std::vector<size_t>{2, 3}));
  // B and C both land at offset 1, so applying both leaves only the later one. That is why three
  // images come out: "A....", "AB..." and "AC...". At point 5 the log's write is also unflushed,
  // giving 3 × 2 = 6 images.
  const std::set<TImage> Seen = randomImages(Images, 6);
  // "A" and "L" flushed: always there; B and C either, neither, or both in either order.
  EXPECT_EQ(Seen, (std::set<TImage>{{{"db", "A...."}, {"log", "L"}},
                                    {{"db", "AB..."}, {"log", "L"}},
                                    {{"db", "AC..."}, {"log", "L"}}}));
  // Before the flush of the log its write may be missing too (the log then empty, as it was).
  EXPECT_EQ(randomImages(Images, 5).size(), 6u);
}

// The write covers bytes 100 to 1399, which contain the sector boundaries 512 and 1024. Torn(2, 0,
// 1024) applies both events with event 0 cut at 1024: 99 old bytes after "h", then 924 new ones
// from 100 to 1023, then 476 old ones up to 1500.
TEST(CrashImagesTest, ATornWriteIsNewBeforeTheTearAndOldAfter) {
  TRecording Recording;
  Recording.Base = {{"db", std::string(1500, 'o')}};
  Recording.Events = {write("db", 100, std::string(1300, 'n')), write("db", 0, "h")};
  const TCrashImages Images(Recording);
  EXPECT_EQ(Images.TearPoints(0), (std::vector<int64_t>{512, 1024}));
  const TImage Torn = Images.Torn(2, 0, 1024);
  EXPECT_EQ(Torn.at("db"),
            "h" + std::string(99, 'o') + std::string(924, 'n') + std::string(476, 'o'));
}

// Prefix(3) applies the removal, but the random images at 3 may keep db-side with its flushed "s".
// Once the flush of db, a different file, follows at 5, the removal holds and only "e" is left.
TEST(CrashImagesTest, ARemovedFileMayStayAsItWasUntilAFlushFollows) {
  TRecording Recording;
  Recording.Base = {{"db", "d"}};
  Recording.Events = {write("db-side", 0, "s"), fileEvent(TEventKind::Flush, "db-side"),
                      fileEvent(TEventKind::Removed, "db-side"), write("db", 0, "e"),
                      fileEvent(TEventKind::Flush, "db")};
  const TCrashImages Images(Recording);
  EXPECT_EQ(Images.Prefix(3), (TImage{{"db", "d"}}));
  EXPECT_EQ(randomImages(Images, 3),
            (std::set<TImage>{{{"db", "d"}}, {{"db", "d"}, {"db-side", "s"}}}));
  EXPECT_EQ(randomImages(Images, 5), (std::set<TImage>{{{"db", "e"}}}));
}

// writeImage empties the folder first, so the stale file is gone. imageKey tells images apart even
// when they differ by a single byte.
TEST(CrashImagesTest, ImagesAreWrittenIntoAnEmptiedFolder) {
  testsupport::TTempDir Dir;
  testsupport::WriteFile(Dir.File("stale"), "x");
  writeImage({{"db", "bytes"}}, Dir.Path());
  EXPECT_EQ(testsupport::FolderEntries(Dir.Path()), (std::vector<std::string>{"db"}));
  EXPECT_EQ(testsupport::ReadFile(Dir.File("db")), "bytes");
  EXPECT_NE(imageKey({{"db", "bytes"}}), imageKey({{"db", "bytez"}}));
}

}  // namespace

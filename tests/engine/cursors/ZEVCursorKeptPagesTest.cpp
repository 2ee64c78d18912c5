// A cursor keeps its index leaf and record page between reads: reads of the next rows on the
// same pages ask the cache for nothing, and every change the cursor's session must see (its
// own, another session's once committed, another process's) is seen at the next read.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/pagecache/ZEVPageCounters.h"
#include "tests/engine/cursors/CursorTestSupport.h"

using namespace zev;

namespace {

using namespace cursortest;
using zev::grrError;
using zev::grrOK;
using zev::TABSLocalCursor;

std::string nextName(TABSLocalCursor& Cursor) {
  return Cursor.GetRecordBuffer(zev::grmNext) == grrOK ? getString(Cursor, fNom) : "<end>";
}

int32_t renameCompany(TABSLocalCursor& Cursor, int32_t Id, const std::string& Nom) {
  if (!findCompany(Cursor, Id)) return -100;
  Cursor.InternalEdit();
  setString(Cursor, fNom, Nom);
  if (Cursor.ErrorCode() == 0) Cursor.InternalPost(false);
  return Cursor.ErrorCode();
}

class CursorKeptPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    createCompanyDatabase(FPath);
    FSession = openSession(FPath, false);
    FCursor = openCompanies(*FSession);
    for (const char* nom : {"A", "B", "C", "D", "E"}) ASSERT_EQ(insertCompany(*FCursor, nom), 0);
  }
  // The reader on row 1, its pages kept.
  std::unique_ptr<TABSLocalCursor> readerOnFirstRow(zev::TABSLocalSession& Session) {
    auto reader = openCompanies(Session);
    reader->InternalFirst();
    EXPECT_EQ(nextName(*reader), "A");
    return reader;
  }

  testsupport::TTempDir FDir;
  std::string FPath = FDir.File("kept.abs");
  std::unique_ptr<zev::TABSLocalSession> FSession;
  std::unique_ptr<TABSLocalCursor> FCursor;
};

TEST_F(CursorKeptPagesTest, AScanAsksForAPageOnlyWhenItLeavesOne) {
  for (int i = 0; i < 395; ++i) ASSERT_EQ(insertCompany(*FCursor, "N" + std::to_string(i)), 0);
  for (const char* index : {"idxPrimaryKey", ""}) {
    SCOPED_TRACE(index);
    FCursor->SetIndexName(index);
    FCursor->InternalFirst();
    const zev::TPageCounts before = zev::TPageCounters::Snapshot();
    int rows = 0;
    while (FCursor->GetRecordBuffer(zev::grmNext) == grrOK) ++rows;
    const zev::TPageCounts used = zev::TPageCounters::Snapshot() - before;
    EXPECT_EQ(rows, 400);
    EXPECT_GT(used.Kept, 300u);
    EXPECT_LT(used.Requests, 100u);  // about 20 rows to a record page here
  }
}

TEST_F(CursorKeptPagesTest, ChangesOfTheSameSessionAreSeenAndRollbackBringsBackTheRows) {
  auto reader = readerOnFirstRow(*FSession);
  FSession->StartTransaction();
  ASSERT_EQ(renameCompany(*FCursor, 2, "B2"), 0);
  EXPECT_EQ(nextName(*reader), "B2");
  FSession->Rollback();
  ASSERT_EQ(reader->GetRecordBuffer(zev::grmCurrent), grrOK);
  EXPECT_EQ(getString(*reader, fNom), "B");
  EXPECT_EQ(nextName(*reader), "C");

  FSession->StartTransaction();
  ASSERT_EQ(renameCompany(*FCursor, 4, "D2"), 0);
  FSession->Commit();  // nothing the reader keeps holds the commit back
  EXPECT_EQ(nextName(*reader), "D2");
}

TEST_F(CursorKeptPagesTest, AnotherSessionsCommitAndRollbackAreSeen) {
  // Only multi-user connections of a process have sessions of their own.
  FCursor.reset();
  FSession.reset();
  FSession = openSession(FPath, true);
  auto reader = readerOnFirstRow(*FSession);
  auto otherSession = openSession(FPath, true);
  auto writer = openCompanies(*otherSession);
  otherSession->StartTransaction();
  ASSERT_EQ(renameCompany(*writer, 2, "B2"), 0);
  ASSERT_EQ(renameCompany(*writer, 3, "C2"), 0);
  otherSession->Commit();
  EXPECT_EQ(nextName(*reader), "B2");
  otherSession->StartTransaction();
  ASSERT_EQ(renameCompany(*writer, 3, "C3"), 0);
  otherSession->Rollback();
  EXPECT_EQ(nextName(*reader), "C2");
}

TEST_F(CursorKeptPagesTest, APostThatFailsLeavesTheReaderOnTheStoredRows) {
  auto reader = readerOnFirstRow(*FSession);
  EXPECT_NE(insertCompany(*FCursor, "Doublon", "Lyon", 3), 0);  // Id 3 is taken
  EXPECT_EQ(nextName(*reader), "B");
  EXPECT_EQ(nextName(*reader), "C");
  ASSERT_EQ(renameCompany(*FCursor, 4, "D2"), 0);
  EXPECT_EQ(nextName(*reader), "D2");
}

// The reader's row is deleted and a new row takes its slot: the reader steps from the key it
// shows, not from the new row's.
TEST_F(CursorKeptPagesTest, ACursorWhoseRowsSlotWentToANewRowStepsFromItsOwnKey) {
  struct TCase {
    int32_t Id, NewId;
    zev::TABSGetRecordMode Mode;
    const char* Expected;
  };
  for (const TCase& c : {TCase{3, 9, zev::grmPrior, "B"}, TCase{4, 10, zev::grmNext, "E"}}) {
    SCOPED_TRACE(c.Expected);
    auto reader = openCompanies(*FSession);
    ASSERT_TRUE(findCompany(*reader, c.Id));
    ASSERT_TRUE(findCompany(*FCursor, c.Id));
    FCursor->InternalDelete();
    ASSERT_EQ(FCursor->ErrorCode(), 0);
    ASSERT_EQ(insertCompany(*FCursor, "Z", "Lyon", c.NewId), 0);  // into the slot it left
    ASSERT_EQ(reader->GetRecordBuffer(c.Mode), grrOK);
    EXPECT_EQ(getString(*reader, fNom), c.Expected);
  }
}

TEST_F(CursorKeptPagesTest, ACursorWhoseRowAnotherCursorDeletedMovesOn) {
  auto reader = readerOnFirstRow(*FSession);
  ASSERT_EQ(nextName(*reader), "B");
  ASSERT_TRUE(findCompany(*FCursor, 2));
  FCursor->InternalDelete();
  ASSERT_EQ(FCursor->ErrorCode(), 0);
  EXPECT_EQ(reader->GetRecordBuffer(zev::grmCurrent), grrError);
  EXPECT_EQ(nextName(*reader), "C");
  // Every row deleted: the page the reader kept is freed with them.
  for (int32_t id : {1, 3, 4, 5}) {
    ASSERT_TRUE(findCompany(*FCursor, id));
    FCursor->InternalDelete();
  }
  EXPECT_EQ(nextName(*reader), "<end>");
  EXPECT_EQ(insertCompany(*FCursor, "F"), 0);
  reader->InternalFirst();
  EXPECT_EQ(nextName(*reader), "F");
}

TEST_F(CursorKeptPagesTest, ClosingTheCursorAndTheSessionLeavesNothingBehind) {
  auto reader = readerOnFirstRow(*FSession);
  reader.reset();
  FCursor.reset();
  FSession.reset();
  FSession = openSession(FPath, false);
  auto again = readerOnFirstRow(*FSession);
  EXPECT_EQ(nextName(*again), "B");
}

// A process that read rows before another process changed one of them sees the change at its
// next read.
TEST(SharedCursorKeptPagesTest, AnotherProcessesChangeBetweenTwoReadsIsSeen) {
  testsupport::TTempDir dir;
  const std::string path = dir.File("shared-kept.abs");
  createCompanyDatabase(path);
  auto session = openSession(path, true, true);
  auto cursor = openCompanies(*session);
  for (const char* nom : {"A", "B", "C", "D"}) ASSERT_EQ(insertCompany(*cursor, nom), 0);
  cursor->InternalFirst();
  ASSERT_EQ(nextName(*cursor), "A");

  testsupport::THelperProcess other("company_worker", {path});
  ASSERT_EQ(other.ReadLine(), "ready");
  other.Send("update 2 B2");
  ASSERT_EQ(other.ReadLine(), "0");
  EXPECT_EQ(nextName(*cursor), "B2");
  other.Send("delete 3");
  ASSERT_EQ(other.ReadLine(), "0");
  EXPECT_EQ(nextName(*cursor), "D");
  other.Send("quit");
  EXPECT_EQ(other.Wait(), 0);
}

}  // namespace

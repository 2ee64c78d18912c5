// Faults of the file layer under the engine: a test injector fails the n-th system call of one
// kind on the database file (EIO, ENOSPC, a refused lock, a failed open) or shortens every
// transfer. For each fault and operation: the operation either succeeds with the same result
// or raises EABSException; afterwards the file opens (repaired where the commit was cut), no
// row committed before is lost, and the operation's own change is there in full or not at all.
// Short transfers must be carried on without any visible difference.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>

#include "engine/components/ZEVTableComponent.h"
#include "engine/os/ZEVOSFileProbe.h"
#include "tests/reliability/ReliabilitySupport.h"
#include "tests/support/TestSupport.h"

using namespace zev;

namespace {

using namespace reliability;
using zev::TOSCall;

// Fails or shortens calls of one kind on one file: Span calls from the N-th on (counted from
// installation; Span 0: every call from there), or every call when N is 0. Open calls carry no
// descriptor and are counted for every file. The file layer tries a failed call once more after
// checking its handle, so a single failure may be carried on; a lasting one must be reported.
class TFileFaultInjector : public zev::IOSFaultInjector {
 public:
  TFileFaultInjector(const std::string& Path, TOSCall Call, int N, int Span, zev::TOSFault Fault)
      : FPath(std::filesystem::canonical(Path).string()),
        FCall(Call),
        FN(N),
        FSpan(Span),
        FFault(Fault) {}

  zev::TOSFault Before(TOSCall Call, int Fd, int64_t Count, int64_t Position) override {
    if (Call != FCall || (Call != TOSCall::Open && !isDatabaseFile(Fd))) return {};
    const int n = ++FSeen;
    if (FN != 0 && (n < FN || (FSpan != 0 && n >= FN + FSpan))) return {};
    if (FInjected++ == 0) {
      FFirstCount = Count;
      FFirstPosition = Position;
    }
    return FFault;
  }
  int Injected() const { return FInjected; }
  // "<n> calls, the first on <count> bytes at <position>".
  std::string Where() const {
    return std::to_string(FInjected) + " call(s) hit, the first on " + std::to_string(FFirstCount) +
           " bytes at " + std::to_string(FFirstPosition);
  }

 private:
  bool isDatabaseFile(int Fd) const {
    char Link[4096];
    const std::string Proc = "/proc/self/fd/" + std::to_string(Fd);
    const ssize_t n = ::readlink(Proc.c_str(), Link, sizeof Link - 1);
    return n > 0 && std::string(Link, static_cast<size_t>(n)) == FPath;
  }

  const std::string FPath;
  const TOSCall FCall;
  const int FN;
  const int FSpan;
  const zev::TOSFault FFault;
  std::atomic<int> FSeen{0};
  std::atomic<int> FInjected{0};
  int64_t FFirstCount = 0, FFirstPosition = 0;
};

class TInstalled {
 public:
  explicit TInstalled(zev::IOSFaultInjector& Injector) { zev::SetOSFaultInjector(&Injector); }
  ~TInstalled() { zev::SetOSFaultInjector(nullptr); }
  TInstalled(const TInstalled&) = delete;
  TInstalled& operator=(const TInstalled&) = delete;
};

enum class TOperation { InsertCommit, UpdateCommit, Open, CreateTable, BlobWrite };

struct TFaultCase {
  const char* Name;
  TOSCall Call;
  int N;     // 0: every call
  int Span;  // 0: lasting
  zev::TOSFault Fault;
  // False where the file layer answers success by its rule: after a critical lock error
  // (EIO) lock and unlock calls answer success until the handle is replaced.
  bool MustReport;
  TOperation Operation;
};

const char* operationName(TOperation Operation) {
  switch (Operation) {
    case TOperation::InsertCommit:
      return "insert commit";
    case TOperation::UpdateCommit:
      return "update commit";
    case TOperation::Open:
      return "open";
    case TOperation::CreateTable:
      return "table creation";
    case TOperation::BlobWrite:
      return "BLOB write";
  }
  return "?";
}

constexpr int kMatiere = 1;
// Lock tries of the structural locks: a lasting lock failure ends in the engine's error soon.
constexpr int kLockTries = 20;
constexpr int kBaseRows = 30, kNewRows = 20;
constexpr int32_t kNewKey = 5000, kBlobKey = 7000;

std::string blobTag() {
  TDocTag Doc;
  Doc.Seed = 99;
  Doc.Size = 40000;
  Doc.Field = kZipField;
  return docTag("blob", Doc);
}

// The file: kBaseRows rows in MATIERE (Id 1..), two DOCS rows.
void fillBase(const std::string& Path) {
  TConnection Connection(Path, "FaultBase");
  for (int Table : {kMatiere, kDocsTable}) {
    zev::TABSLocalCursor& Cursor = Connection.Cursor(kTableNames[Table]);
    for (int32_t Id = 1; Id <= (Table == kDocsTable ? 2 : kBaseRows); ++Id) {
      TDocTag Doc;
      Doc.Seed = static_cast<uint32_t>(Id);
      Doc.Size = 3000 * static_cast<size_t>(Id);
      Cursor.InternalInitRecord(Cursor.CurrentRecordBuffer(), true);
      setId(Cursor, Id);
      fillRow(Cursor, Table, Table == kDocsTable ? docTag("d", Doc) : "m" + std::to_string(Id));
      Cursor.InternalInsert();
      Cursor.InternalPost(true);
      ASSERT_EQ(Cursor.ErrorCode(), 0);
    }
  }
}

void insertRow(zev::TABSLocalCursor& Cursor, int Table, int32_t Id, const std::string& Tag) {
  Cursor.InternalInitRecord(Cursor.CurrentRecordBuffer(), true);
  setId(Cursor, Id);
  fillRow(Cursor, Table, Tag);
  Cursor.InternalInsert();
  Cursor.InternalPost(true);
  if (Cursor.ErrorCode() != 0)
    throw EABSException(Cursor.ErrorCode(),
                        "row operation failed: " + std::to_string(Cursor.ErrorCode()) + " " +
                            Cursor.ErrorMessage());
}

// Runs the operation on an open connection (none for Open).
void runOperation(TOperation Operation, const std::string& Path,
                  std::unique_ptr<TConnection>& Connection) {
  switch (Operation) {
    case TOperation::Open:
      Connection = std::make_unique<TConnection>(Path, "FaultOpen", true, 300, kLockTries);
      Connection->Cursor(kTableNames[kMatiere]);
      return;
    case TOperation::InsertCommit: {
      zev::TABSLocalCursor& Cursor = Connection->Cursor(kTableNames[kMatiere]);
      Connection->Session().StartTransaction();
      for (int i = 0; i < kNewRows; ++i)
        insertRow(Cursor, kMatiere, kNewKey + i, "new" + std::to_string(i));
      Connection->Session().Commit();
      return;
    }
    case TOperation::UpdateCommit: {
      zev::TABSLocalCursor& Cursor = Connection->Cursor(kTableNames[kMatiere]);
      Connection->Session().StartTransaction();
      for (int32_t Id = 1; Id <= kBaseRows; ++Id) {
        if (!findRow(Cursor, Id)) throw EABSException(1, "row missing");
        Cursor.InternalEdit();
        fillRow(Cursor, kMatiere, "u" + std::to_string(Id));
        Cursor.InternalPost(false);
        if (Cursor.ErrorCode() != 0) throw EABSException(Cursor.ErrorCode(), "update failed");
      }
      Connection->Session().Commit();
      return;
    }
    case TOperation::CreateTable: {
      TABSTable Table(nullptr);
      Table.SetDatabaseName("FaultRun");
      Table.SetTableName("NOUVELLE");
      Table.FieldDefs().Add("Id", zev::ftAutoInc);
      Table.FieldDefs().Add("Nom", zev::ftString, 30);
      Table.IndexDefs().Add("idxPrimaryKey", "Id", {zev::ixPrimary});
      Table.CreateTable();
      return;
    }
    case TOperation::BlobWrite:
      insertRow(Connection->Cursor(kTableNames[kDocsTable]), kDocsTable, kBlobKey, blobTag());
      return;
  }
}

class FaultInjectionTest : public ::testing::TestWithParam<TFaultCase> {
 protected:
  testsupport::TTempDir FDir;
  std::string FPath = FDir.File("fault.abs");
};

TEST_P(FaultInjectionTest, FailsCleanlyAndLosesNoCommittedRow) {
  const TFaultCase& Case = GetParam();
  createSoakDatabase(FPath);
  fillBase(FPath);
  std::map<int32_t, std::string> Before[kTableCount];
  {
    TConnection Reader(FPath, "FaultBefore");
    for (int t = 0; t < kTableCount; ++t)
      Before[t] = readTable(Reader.Cursor(kTableNames[t]), t).Rows;
  }

  // The operation under the fault.
  std::string Outcome = "succeeded";
  int NativeError = 0;
  TFileFaultInjector Injector(FPath, Case.Call, Case.N, Case.Span, Case.Fault);
  {
    std::unique_ptr<TConnection> Connection;
    if (Case.Operation != TOperation::Open)
      Connection = std::make_unique<TConnection>(FPath, "FaultRun", true, 300, kLockTries);
    if (Connection) Connection->Cursor(kTableNames[kMatiere]);
    try {
      TInstalled Installed(Injector);
      runOperation(Case.Operation, FPath, Connection);
    } catch (const EABSException& E) {
      NativeError = E.NativeError();
      Outcome = "EABSException " + std::to_string(E.NativeError()) + " \"" + E.Message() + "\"";
    } catch (const zev::Exception& E) {
      Outcome = "exception \"" + E.Message() + "\"";
      ADD_FAILURE() << "not an engine error: " << E.Message();
    }
    if (Case.Operation == TOperation::Open && Connection && Connection->Database().ReadOnly())
      Outcome += ", read-only";
    if (Connection && Connection->Session().InTransaction()) {
      try {
        Connection->Session().Rollback();
      } catch (const zev::Exception& E) {
        Outcome += "; rollback: " + E.Message();
      }
    }
    try {
      Connection.reset();
    } catch (const zev::Exception& E) {
      Outcome += "; close: " + E.Message();
    }
  }
  Outcome += Injector.Injected() == 0 ? " (fault not reached)" : " (" + Injector.Where() + ")";
  const bool Transparent = Case.N == 0 && Case.Fault.Error == 0;
  // Opening probes the file with a one-byte write and opens it read-only when that fails.
  const bool OpensReadOnly = Case.Operation == TOperation::Open && Case.Call == TOSCall::Write;
  if (Transparent) {
    EXPECT_EQ(Outcome.rfind("succeeded", 0), 0u) << "the fault must be carried on: " << Outcome;
  } else if (OpensReadOnly && Injector.Injected() > 0 && Case.Span == 0) {
    EXPECT_NE(Outcome.find("succeeded, read-only"), std::string::npos) << Outcome;
  } else if (Case.MustReport && Injector.Injected() > 0 && Case.Span == 0) {
    EXPECT_NE(NativeError, 0) << "the fault was not reported: " << Outcome;
  }

  // The file opens, repaired where needed, and holds what was committed.
  std::map<int32_t, std::string> After[kTableCount];
  int Repaired = 0;
  bool HasNewTable = false;
  try {
    TConnection Reader(FPath, "FaultAfter");
    Repaired = Reader.RepairsAsked();
    for (int t = 0; t < kTableCount; ++t)
      After[t] = readTable(Reader.Cursor(kTableNames[t]), t).Rows;
    HasNewTable = Reader.Database().TableExists("NOUVELLE");
    if (HasNewTable) {
      zev::TABSLocalCursor Cursor(Reader.Session());
      Cursor.SetTableName("NOUVELLE");
      EXPECT_NO_THROW(Cursor.OpenTable()) << "a created table must open";
    }
  } catch (const zev::Exception& E) {
    FAIL() << "the file does not open after " << Outcome << ": " << E.Message();
  }
  int Lost = 0;
  for (int t = 0; t < kTableCount; ++t) {
    for (const auto& [Id, Digest] : Before[t]) {
      auto It = After[t].find(Id);
      const bool Updated = Case.Operation == TOperation::UpdateCommit && t == kMatiere &&
                           It != After[t].end() && It->second == "u" + std::to_string(Id);
      if (It == After[t].end() || (It->second != Digest && !Updated)) ++Lost;
    }
  }
  EXPECT_EQ(Lost, 0) << Outcome;
  // The operation's own change: whole or absent.
  int NewRows = 0, UpdatedRows = 0;
  for (const auto& [Id, Digest] : After[kMatiere]) {
    NewRows += Id >= kNewKey;
    UpdatedRows += Digest == "u" + std::to_string(Id);
  }
  EXPECT_TRUE(NewRows == 0 || NewRows == kNewRows) << NewRows << " rows of the insert";
  EXPECT_TRUE(UpdatedRows == 0 || UpdatedRows == kBaseRows) << UpdatedRows << " rows updated";
  if (After[kDocsTable].count(kBlobKey)) {
    EXPECT_EQ(After[kDocsTable][kBlobKey], blobTag());
  }
  if (Outcome.rfind("succeeded", 0) == 0) {
    switch (Case.Operation) {
      case TOperation::InsertCommit:
        EXPECT_EQ(NewRows, kNewRows);
        break;
      case TOperation::UpdateCommit:
        EXPECT_EQ(UpdatedRows, kBaseRows);
        break;
      case TOperation::CreateTable:
        EXPECT_TRUE(HasNewTable);
        break;
      case TOperation::BlobWrite:
        EXPECT_EQ(After[kDocsTable].count(kBlobKey), 1u);
        break;
      case TOperation::Open:
        break;
    }
  }
  const TCheckResult Check = checkFile(FPath);
  EXPECT_TRUE(Check.Other.empty()) << Check.Text;
  std::cout
      << "[ figures  ] fault " << Case.Name << " during " << operationName(Case.Operation) << ": "
      << Outcome << (Repaired ? "; repaired on opening" : "") << "; committed rows kept; "
      << (Case.Operation == TOperation::InsertCommit
              ? std::to_string(NewRows) + " of " + std::to_string(kNewRows) + " new rows"
          : Case.Operation == TOperation::UpdateCommit
              ? std::to_string(UpdatedRows) + " of " + std::to_string(kBaseRows) + " rows updated"
          : Case.Operation == TOperation::CreateTable
              ? std::string(HasNewTable ? "table there" : "table absent")
          : Case.Operation == TOperation::BlobWrite
              ? std::string(After[kDocsTable].count(kBlobKey) ? "BLOB row there"
                                                              : "BLOB row absent")
              : std::string("opened"))
      << (Check.Leaks.empty() ? "" : "; " + std::to_string(Check.Leaks.size()) + " leaked page(s)")
      << "\n";
}

std::vector<TFaultCase> faultCases() {
  struct TFault {
    const char* Name;
    TOSCall Call;
    int N;
    int Span;
    zev::TOSFault Fault;
    bool MustReport = true;
  };
  const TFault Faults[] = {
      {"short_writes", TOSCall::Write, 0, 0, {0, 100}},
      {"short_reads", TOSCall::Read, 0, 0, {0, 37}},
      {"EIO_write_once_1", TOSCall::Write, 1, 1, {EIO, -1}},
      {"EIO_write_from_1", TOSCall::Write, 1, 0, {EIO, -1}},
      {"EIO_write_from_3", TOSCall::Write, 3, 0, {EIO, -1}},
      {"ENOSPC_write_from_2", TOSCall::Write, 2, 0, {ENOSPC, -1}},
      {"ENOSPC_write_from_6", TOSCall::Write, 6, 0, {ENOSPC, -1}},
      {"EIO_read_once_1", TOSCall::Read, 1, 1, {EIO, -1}},
      {"EIO_read_from_1", TOSCall::Read, 1, 0, {EIO, -1}},
      {"EIO_read_from_4", TOSCall::Read, 4, 0, {EIO, -1}},
      {"EIO_flush", TOSCall::Flush, 1, 0, {EIO, -1}},
      {"EIO_size", TOSCall::GetSize, 1, 0, {EIO, -1}},
      {"ENOLCK_lock_once_1", TOSCall::Lock, 1, 1, {ENOLCK, -1}},
      {"ENOLCK_lock_from_1", TOSCall::Lock, 1, 0, {ENOLCK, -1}},
      {"EIO_lock_from_3", TOSCall::Lock, 3, 0, {EIO, -1}, false},
      {"EIO_unlock", TOSCall::Unlock, 1, 0, {EIO, -1}, false},
      {"EMFILE_open", TOSCall::Open, 1, 0, {EMFILE, -1}},
  };

  const TOperation Operations[] = {TOperation::InsertCommit, TOperation::UpdateCommit,
                                   TOperation::Open, TOperation::CreateTable,
                                   TOperation::BlobWrite};
  std::vector<TFaultCase> Cases;
  for (const TFault& Fault : Faults)
    for (TOperation Operation : Operations) {
      // Opening is the only operation that opens the file.
      if (Fault.Call == TOSCall::Open && Operation != TOperation::Open) continue;
      Cases.push_back(
          {Fault.Name, Fault.Call, Fault.N, Fault.Span, Fault.Fault, Fault.MustReport, Operation});
    }
  return Cases;
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultInjectionTest, ::testing::ValuesIn(faultCases()),
                         [](const ::testing::TestParamInfo<TFaultCase>& Info) {
                           std::string Name = std::string(Info.param.Name) + "_" +
                                              operationName(Info.param.Operation);
                           for (char& C : Name)
                             if (C == ' ') C = '_';
                           return Name;
                         });

}  // namespace

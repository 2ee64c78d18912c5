/*
 * Exercises the session-slot file that hands out connection numbers on one database file, both to
 * this process and to helper processes that open the same file. The fixture creates a four-slot
 * file through one manager and commits it with the system session. It then reopens the file by its
 * first page, which helpers also receive. Helpers report back over a signal line and stay
 * connected until the parent sends a command. The tests cover lowest-free-slot numbering, refusal
 * when no slot is free, and single-user connections holding every slot.
 */
#include "engine/catalogue/ZEVActiveSessionsFile.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/engine/base/EngineErrorOf.h"
#include "tests/engine/catalogue/EngineTestDatabase.h"
#include "tests/support/TestSupport.h"

namespace {

using enginetest::TextOf;
using zev::TABSActiveSessionsFile;

// Expected whenever no slot can be had, always raised with native error 20094.
const std::string kNoSlotText =
    "Cannot connect session. Maximum connections quantity exceeded or database is open in "
    "single-user mode";

std::unique_ptr<zev::TABSDiskPageManager> openMultiUser(const std::string& Path) {
  auto manager = std::make_unique<zev::TABSDiskPageManager>(enginetest::InstantSettings());
  manager->OpenDatabase(Path, zev::TABSPassword{}, {.MultiUser = true});
  return manager;
}

// Connects in another process. Args: path, first page, "multi" or "single". Signals the session
// number (or the error text), or "true"/"false" for a single-user connection; ends when told.
TEST_HELPER(sessions_connect) {
  auto manager = openMultiUser(Args[0]);
  TABSActiveSessionsFile sessions(*manager);
  sessions.OpenFile(std::stoi(Args[1]));
  if (Args[2] == "single") {
    testsupport::Signal(sessions.SingleUserConnect() ? "true" : "false");
  } else {
    std::string answer;
    // An empty error text means the connect succeeded, so the session number is signalled;
    // otherwise the message is signalled.
    const std::string error = errorOf([&] { answer = std::to_string(sessions.MultiUserConnect()); });
    testsupport::Signal(error.empty() ? answer : error);
  }
  // Blocking here keeps the connection, and so its slot or slots, taken until the parent sends a
  // line.
  testsupport::WaitCommand();
  return 0;
}

class ActiveSessionsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FManager = FDatabase.Open();
    TABSActiveSessionsFile creator(*FManager);
    FFirstPage = creator.CreateFile(kSlots);
    // The creation must be committed before OpenFile, so that the reopened handle and the helpers
    // read the slot count from the file.
    FManager->ApplyChanges(zev::kSystemSessionID);
    FSessions = std::make_unique<TABSActiveSessionsFile>(*FManager);
    FSessions->OpenFile(FFirstPage);
  }

  std::unique_ptr<testsupport::THelperProcess> connectElsewhere(const std::string& Mode) {
    return std::make_unique<testsupport::THelperProcess>(
        "sessions_connect",
        std::vector<std::string>{FDatabase.Path(), std::to_string(FFirstPage), Mode});
  }

  static constexpr int32_t kSlots = 4;
  enginetest::TTestDatabase FDatabase;
  std::unique_ptr<zev::TABSDiskPageManager> FManager;
  int32_t FFirstPage = -1;
  std::unique_ptr<TABSActiveSessionsFile> FSessions;
};

TEST_F(ActiveSessionsFileTest, SlotCountIsReadBackFromTheFile) {
  EXPECT_EQ(FSessions->MaxSessionCount(), kSlots);
}

TEST_F(ActiveSessionsFileTest, SessionNumbersAreTheLowestFreeSlotsAcrossProcesses) {
  // Trace: slots 0 and 1 go here and 2 to the helper, giving a count of 3. Freeing 0 makes it the
  // lowest free slot again. Killing the helper drops the count to 2 and frees slot 2.
  EXPECT_EQ(FSessions->MultiUserConnect(), 0);
  EXPECT_EQ(FSessions->MultiUserConnect(), 1);
  auto other = connectElsewhere("multi");
  EXPECT_EQ(other->ReadLine(), "2");
  EXPECT_EQ(FSessions->GetDBFileConnectionsCount(), 3);
  FSessions->MultiUserDisconnect(0);
  EXPECT_EQ(FSessions->MultiUserConnect(), 0);
  // A process that dies frees its slot with its handle.
  other->Kill();
  other->Wait();
  EXPECT_EQ(FSessions->GetDBFileConnectionsCount(), 2);
  EXPECT_EQ(FSessions->MultiUserConnect(), 2);
}

TEST_F(ActiveSessionsFileTest, ConnectionBeyondTheLastSlotIsRefused) {
  // Fills slots 0 to 3, so a fifth multi-user connect fails with 20094. A single-user connect,
  // which needs every slot, returns false.
  for (int32_t slot = 0; slot < kSlots; ++slot) EXPECT_EQ(FSessions->MultiUserConnect(), slot);
  int code = 0;
  EXPECT_EQ(errorOf([&] { FSessions->MultiUserConnect(); }, &code), TextOf(kNoSlotText, 20094));
  EXPECT_EQ(code, 20094);
  EXPECT_FALSE(FSessions->SingleUserConnect());
}

TEST_F(ActiveSessionsFileTest, SingleUserProcessHoldsEverySlot) {
  // While another process is single-user, every slot counts as taken. Multi-user connects fail,
  // and a second single-user connect answers false.
  auto single = connectElsewhere("single");
  ASSERT_EQ(single->ReadLine(), "true");
  EXPECT_EQ(FSessions->GetDBFileConnectionsCount(), kSlots);
  EXPECT_EQ(errorOf([&] { FSessions->MultiUserConnect(); }), TextOf(kNoSlotText, 20094));
  auto secondSingle = connectElsewhere("single");
  EXPECT_EQ(secondSingle->ReadLine(), "false");
  EXPECT_FALSE(FSessions->SingleUserConnect());
  single->Send("");
  EXPECT_EQ(single->Wait(), 0);

  // Once the holder exits, the roles swap: this process goes single-user and the helper's
  // multi-user connect reports the 20094 text.
  EXPECT_TRUE(FSessions->SingleUserConnect());
  auto multi = connectElsewhere("multi");
  EXPECT_EQ(multi->ReadLine(), TextOf(kNoSlotText, 20094));
  FSessions->SingleUserDisconnect();
  EXPECT_EQ(FSessions->GetDBFileConnectionsCount(), 0);
}

// Slot 1 was never connected, so disconnecting it raises native error 20095.
TEST_F(ActiveSessionsFileTest, DisconnectingAFreeSlotFails) {
  EXPECT_EQ(errorOf([&] { FSessions->MultiUserDisconnect(1); }),
            TextOf("Cannot disconnect session", 20095));
}

}  // namespace

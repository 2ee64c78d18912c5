/*
 * Tests TListView, the list control shown through a QTreeWidget, covering sorting through
 * OnCompare, selection events, deleting, header and double clicks, column width limits and
 * alignment, and scrolling. The fixture builds a three-column list on a form. OnCompare counts its
 * calls and compares the text that FSortColumn picks. OnSelectItem appends "caption+ " or
 * "caption- " to FSelections for each event. Order() lists the captions in item order and also
 * checks that each item's Index and the widget's row at that position agree with it.
 */
#include "shell/ListView.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QTreeWidget>
#include <QtTest/QTest>
#include <string>
#include <vector>

#include "engine/base/ZEVCollation.h"
#include "shell/AnsiStrings.h"
#include "shell/Form.h"
#include "tests/shell/ToolkitTestSupport.h"

using namespace zev;

namespace {

// A list like the pickers': identifier as caption, name in cell 0, town in cell 1; sorted by
// the cell FSortColumn (0: the caption) ignoring case.
class ListViewTest : public testing::Test {
 protected:
  void SetUp() override {
    // The expected orders below include accented names, so the comparison needs a fixed collation
    // locale; TearDown sets the locale name back to empty.
    zev::SetUserCollationLocale("fr_FR");
    FList->SetBounds(8, 35, 377, 405);
    for (const char* caption : {"Id", "Nom", "Ville"}) FList->Columns()->Add()->SetCaption(caption);
    // Counting the comparisons lets a test prove that nothing was compared while sorting is off.
    FList->OnCompare = [this](TListItem* A, TListItem* B) {
      ++FComparisons;
      return AnsiCompareText(Text(A), Text(B));
    };
    // Each event adds one token, so deselecting item 1 and then selecting item 2 gives "1- 2+ ".
    FList->OnSelectItem = [this](TListItem* Item, bool Selected) {
      FSelections += Item->GetCaption() + (Selected ? "+ " : "- ");
    };
  }
  void TearDown() override { zev::SetUserCollationLocale(""); }

  AnsiString Text(TListItem* Item) const {
    // Column 0 is the caption and column n is sub-item n-1; an item with too few sub-items
    // compares as an empty AnsiString.
    if (FSortColumn == 0) return Item->GetCaption();
    return FSortColumn - 1 < Item->SubItems()->GetCount() ? Item->SubItems()->Get(FSortColumn - 1)
                                                          : AnsiString();
  }
  TListItem* Append(const char* Id, const char* Name, const char* Town) {
    TListItem* item = FList->Items()->Add();
    item->SetCaption(Id);
    item->SubItems()->Add(Name);
    item->SubItems()->Add(Town);
    return item;
  }
  std::string Order() const {
    std::string out;
    for (int i = 0; i < FList->Items()->GetCount(); ++i) {
      TListItem* item = FList->Items()->GetItem(i);
      EXPECT_EQ(item->Index(), i);
      // The widget shows the rows in the same order.
      auto* tree = static_cast<QTreeWidget*>(FList->Widget());
      EXPECT_EQ(tree->topLevelItem(i)->text(0).toStdString(), item->GetCaption());
      out += item->GetCaption() + " ";
    }
    return out;
  }

  TForm FForm{nullptr};
  // FForm is declared first, so it already exists when this initializer runs; the form, not the
  // fixture, deletes the list.
  TListView* FList = new TListView(&FForm);  // owned by the form
  // By default the list sorts by name, which is sub-item 0.
  int FSortColumn = 1;
  int FComparisons = 0;
  std::string FSelections;
};

TEST_F(ListViewTest, SwitchingSortingOnSortsStablyAndKeepsTheItems) {
  TListItem* carton = Append("3", "carton", "Lyon");
  TListItem* bois = Append("10", "Bois", "Paris");
  TListItem* verre = Append("1", "verre", "Lyon");
  TListItem* bois2 = Append("7", "BOIS", "Nantes");
  // With sorting off, items stay in the order they were added.
  EXPECT_EQ(Order(), "3 10 1 7 ");
  EXPECT_EQ(FComparisons, 0);  // sorting is off
  FList->SetSelected(verre);
  FSelections.clear();

  FList->SetSortType(stBoth);
  // Compared without case, "Bois" and "BOIS" are equal, so 10 stays ahead of 7 as it was added
  // first; carton and verre follow.
  EXPECT_EQ(Order(), "10 7 3 1 ");  // the two "bois" keep their order
  EXPECT_EQ(FList->Items()->GetItem(0), bois);
  EXPECT_EQ(FList->Items()->GetItem(1), bois2);
  EXPECT_EQ(carton->Index(), 2);
  EXPECT_EQ(FList->Selected(), verre);  // sorting moves, it does not select
  EXPECT_EQ(FSelections, "");

  FSortColumn = 2;  // by town, as after a click on "Ville"
  // Switching sorting off and on again re-sorts with the new column. Lyon (3, then 1, in their
  // current order), Nantes (7) and Paris (10) give "3 1 7 10 ".
  FList->SetSortType(stNone);
  FList->SetSortType(stBoth);
  EXPECT_EQ(Order(), "3 1 7 10 ");
  FSortColumn = 0;  // by identifier, as text
  // Captions compare as text, so "1" < "10" < "3" < "7".
  FList->AlphaSort();
  EXPECT_EQ(Order(), "1 10 3 7 ");
}

TEST_F(ListViewTest, WhileSortingIsOnAddedAndChangedItemsTakeTheirPlace) {
  FList->SetSortType(stBoth);
  Append("1", "papier", "");
  Append("2", "fer", "");
  Append("3", "Zinc", "");
  // Each item added while sorting is on goes straight to its sorted place.
  TListItem* first = Append("4", "\xE9" "tain", "");  // étain sorts before fer
  EXPECT_EQ(Order(), "4 2 1 3 ");
  // Changing a sub-item re-sorts the list: "zzz" moves past "Zinc" to the end, index 3.
  first->SubItems()->Put(0, "zzz");
  EXPECT_EQ(Order(), "2 1 3 4 ");
  EXPECT_EQ(first->Index(), 3);
}

TEST_F(ListViewTest, SelectionEventsComeFromTheProgramAndFromTheUser) {
  TListItem* a = Append("1", "a", "");
  TListItem* b = Append("2", "b", "");
  FList->SetSelected(a);
  // Selecting b first deselects a, so the events are "1- 2+ " after the "1+ " from SetSelected.
  b->SetSelected(true);
  EXPECT_EQ(FSelections, "1+ 1- 2+ ");
  EXPECT_TRUE(b->GetSelected());
  EXPECT_FALSE(a->GetSelected());

  FSelections.clear();
  FForm.Show();
  auto* tree = static_cast<QTreeWidget*>(FList->Widget());
  QRect rect = tree->visualItemRect(tree->topLevelItem(0));
  // A real click on row 0 (item a) first reports b deselected, then a selected.
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, rect.center());
  EXPECT_EQ(FSelections, "2- 1+ ");
  EXPECT_EQ(FList->Selected(), a);

  FSelections.clear();
  FList->Items()->Clear();  // clearing reports the selected entry deselected
  EXPECT_EQ(FSelections, "1- ");
  EXPECT_EQ(FList->Selected(), nullptr);
  EXPECT_EQ(FList->Items()->GetCount(), 0);
}

TEST_F(ListViewTest, DeletingKeepsIndexesAndReportsASelectedEntry) {
  Append("1", "a", "");
  TListItem* b = Append("2", "b", "");
  TListItem* c = Append("3", "c", "");
  b->SetSelected(true);
  FSelections.clear();
  // Deleting the selected entry reports it deselected, and c moves up to index 1.
  b->Delete();
  EXPECT_EQ(FSelections, "2- ");
  EXPECT_EQ(c->Index(), 1);
  FList->Items()->Delete(0);
  EXPECT_EQ(Order(), "3 ");
  // Item 5 does not exist and c has only two sub-items, so both lookups throw.
  EXPECT_THROW(FList->Items()->GetItem(5), EListError);
  EXPECT_THROW(c->SubItems()->Get(2), EStringListError);
}

TEST_F(ListViewTest, ColumnClickAndDoubleClickReachTheirHandlers) {
  Append("1", "a", "");
  std::vector<int> clicked;
  int doubleClicks = 0;
  FList->OnColumnClick = [&](int Column) { clicked.push_back(Column); };
  FList->OnDblClick = [&] { ++doubleClicks; };
  FForm.Show();
  auto* tree = static_cast<QTreeWidget*>(FList->Widget());
  QHeaderView* header = tree->header();
  // Each click lands in the middle of the column's header section; column 2 is clicked before
  // column 1 to show that the order is kept.
  for (int column : {2, 1}) {
    QPoint p(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
             header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, p);
  }
  EXPECT_EQ(clicked, (std::vector<int>{2, 1}));
  QRect rect = tree->visualItemRect(tree->topLevelItem(0));
  QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, rect.center());
  EXPECT_EQ(doubleClicks, 1);
}

TEST_F(ListViewTest, ColumnsKeepTheirWidthLimitsAndAlignment) {
  TListColumn* id = FList->Columns()->GetItem(0);
  id->SetMinWidth(1);
  id->SetMaxWidth(1);
  // With the minimum and maximum both 1, the width 80 set next is clamped back to 1.
  id->SetWidth(1);
  EXPECT_EQ(id->GetWidth(), 1);
  id->SetWidth(80);
  EXPECT_EQ(id->GetWidth(), 1);
  TListColumn* name = FList->Columns()->GetItem(1);
  name->SetMinWidth(40);
  name->SetWidth(200);
  EXPECT_EQ(name->GetWidth(), 200);
  // A width below the minimum of 40 is raised to 40.
  name->SetWidth(10);
  EXPECT_EQ(name->GetWidth(), 40);
  name->SetAlignment(taRightJustify);
  // The item is added after the alignment is set, and its cells are expected to take the column's
  // alignment; column 2 keeps left.
  Append("1", "a", "");
  auto* tree = static_cast<QTreeWidget*>(FList->Widget());
  EXPECT_EQ(tree->topLevelItem(0)->textAlignment(1) & Qt::AlignHorizontal_Mask, Qt::AlignRight);
  EXPECT_EQ(tree->topLevelItem(0)->textAlignment(2) & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
}

TEST_F(ListViewTest, ScrollingByTheTopOfAnEntryBringsItToTheFirstLine) {
  for (int i = 0; i < 100; ++i) {
    std::string id = std::to_string(i);
    Append(id.c_str(), ("nom " + id).c_str(), "");
  }
  FForm.Show();
  TListItem* target = FList->Items()->GetItem(60);
  target->SetSelected(true);
  target->SetFocused(true);
  // MakeVisible first brings the target into view, so GetTop measures it on screen.
  target->MakeVisible();
  auto* tree = static_cast<QTreeWidget*>(FList->Widget());
  // The test expects that scrolling by the entry's top less the header height puts the entry on
  // the first line.
  FList->Scroll(0, target->GetTop() - tree->header()->height());
  EXPECT_EQ(FList->GetTopItem(), target);
  EXPECT_EQ(FList->GetItemFocused(), target);
}

}  // namespace

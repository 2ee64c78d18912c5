/*
 * Presents a read-only, report-style list on top of a QTreeWidget. TListItems owns the entries in
 * display order. Each entry owns a TRow that the widget shows, and that row reads its texts back
 * from the entry on every paint. Each entry's FIndex is kept equal to its vector position by
 * Renumber after every insert, erase or reorder. While sorting is on, Add and PlaceItem use a
 * binary search to find an entry's place, and AlphaSort does a stable full sort. TProgramChange
 * raises a counter during the program's own row and selection edits, so UserSelectionChanged
 * reports only what the user did, compared against FLastSelected.
 */
#include "shell/ListView.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTreeWidget>
#include <cmath>

#include "shell/AnsiStrings.h"
#include "shell/EngineNames.h"
#include "shell/EventDispatch.h"
#include "shell/QtText.h"

namespace {

// Qt's headers would otherwise keep sections at least this wide; hidden key columns are 1 wide.
constexpr int kSmallestSection = 0;
// Width that TListColumns::Add gives each new column; both limits are still 0 then, so Clamp
// leaves it at 50.
constexpr int kDefaultColumnWidth = 50;

// Every value other than right or centre, taLeftJustify included, maps to left; text is always
// centred vertically.
Qt::Alignment qtAlignment(TAlignment Alignment) {
  switch (Alignment) {
    case taRightJustify:
      return Qt::AlignRight | Qt::AlignVCenter;
    case taCenter:
      return Qt::AlignHCenter | Qt::AlignVCenter;
    default:
      return Qt::AlignLeft | Qt::AlignVCenter;
  }
}

// A stable merge sort that stays within bounds whatever the comparison answers.
template <class Compare>
void mergeSort(std::vector<TListItem*>& Items, Compare Less) {
  // Works bottom-up: runs of width 1, 2, 4 and so on are merged in pairs into buffer, and each
  // pass ends by swapping buffer into Items. With n <= 1 no pass runs and Items is unchanged.
  std::vector<TListItem*> buffer(Items.size());
  const size_t n = Items.size();
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      // Both ends are clamped to n, so the last run may be short or empty. With n = 5 and width 4,
      // lo = 0 merges [0,4) with [4,5) and lo = 8 ends the pass.
      size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      // The right element is taken only when it is strictly Less, so equal elements keep their
      // order and the sort is stable.
      size_t a = lo, b = mid, out = lo;
      while (a < mid && b < hi) buffer[out++] = Less(Items[b], Items[a]) ? Items[b++] : Items[a++];
      while (a < mid) buffer[out++] = Items[a++];
      while (b < hi) buffer[out++] = Items[b++];
    }
    // Each pass writes every slot from 0 to n-1, so the previous order left in buffer after the
    // swap is always overwritten before it is read.
    Items.swap(buffer);
  }
}

}  // namespace

// Marks changes of rows and selection that the program makes, so that the widget's signals
// about them do not count as the user's.
class TListView::TProgramChange {
 public:
  // A counter rather than a flag, so that nested guards keep it raised until the outermost one is
  // destroyed.
  explicit TProgramChange(const TListView* View) : FView(const_cast<TListView*>(View)) {
    ++FView->FProgramChange;
  }
  ~TProgramChange() { --FView->FProgramChange; }
  // Not copyable, so each increment is matched by exactly one decrement.
  TProgramChange(const TProgramChange&) = delete;
  TProgramChange& operator=(const TProgramChange&) = delete;

 private:
  TListView* FView;
};

// The widget: double clicks, and an entry to bring into view once the list is shown.
class TListView::TTreeView : public QTreeWidget {
 public:
  explicit TTreeView(TListView* View) : FView(View) {}
  // The row that MakeVisible asked for while the widget was hidden. showEvent consumes it, and the
  // TListItem destructor clears it so it never points at a deleted row.
  QTreeWidgetItem* FPendingVisible = nullptr;

 protected:
  // The base class runs first, so selection and the current row are already updated when
  // OnDblClick runs through FireEvent.
  void mouseDoubleClickEvent(QMouseEvent* Event) override {
    QTreeWidget::mouseDoubleClickEvent(Event);
    if (FView->OnDblClick) FireEvent([this] { FView->OnDblClick(); });
  }
  void showEvent(QShowEvent* Event) override {
    QTreeWidget::showEvent(Event);
    if (FPendingVisible) {
      // Lays out the rows before scrolling, so that scrollToItem uses the row positions of the
      // list as it is now shown.
      doItemsLayout();
      scrollToItem(FPendingVisible);
      FPendingVisible = nullptr;
    }
  }
  // The hide-selection style depends on hasFocus, so every focus change applies the stored flag
  // again.
  void focusInEvent(QFocusEvent* Event) override {
    QTreeWidget::focusInEvent(Event);
    FView->SetHideSelection(FView->FHideSelection);
  }
  void focusOutEvent(QFocusEvent* Event) override {
    QTreeWidget::focusOutEvent(Event);
    FView->SetHideSelection(FView->FHideSelection);
  }

 private:
  TListView* FView;
};

// A row of the widget; its texts and alignments are read from the entry and its columns.
class TListItem::TRow : public QTreeWidgetItem {
 public:
  // Without ItemIsEditable, cells cannot be edited even apart from the view's NoEditTriggers.
  explicit TRow(TListItem* Item) : QTreeWidgetItem(UserType), FItem(Item) {
    setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren);
  }
  // Texts are not stored in the row: they are read from the entry for each paint, so the entry is
  // the only copy. A column past the view's column count is aligned left. Other roles, such as
  // selection, go to the base class.
  QVariant data(int Column, int Role) const override {
    if (Role == Qt::DisplayRole) return ToQString(FItem->CellText(Column));
    if (Role == Qt::TextAlignmentRole) {
      TListColumns* columns = FItem->FListView->Columns();
      TAlignment a = Column < columns->GetCount() ? columns->GetItem(Column)->GetAlignment()
                                                  : taLeftJustify;
      return static_cast<int>(qtAlignment(a));
    }
    return QTreeWidgetItem::data(Column, Role);
  }
  // emitDataChanged is protected in QTreeWidgetItem. This lets the entry ask for a repaint after
  // its texts change.
  void Changed() { emitDataChanged(); }

  // Back-pointer that TListView uses to turn widget rows into entries in Selected, GetItemFocused
  // and GetTopItem.
  TListItem* FItem;
};

// The cells of an entry, columns 1 and up.
class TListItem::TCells : public TStrings {
 public:
  explicit TCells(TListItem* Item) : FItem(Item) {}

  int GetCount() const override { return static_cast<int>(FCells.size()); }
  AnsiString Get(int Index) const override {
    CheckIndex(Index, GetCount());
    return FCells[Index];
  }
  void Put(int Index, const AnsiString& S) override {
    CheckIndex(Index, GetCount());
    FCells[Index] = S;
    FItem->CellsChanged();
  }
  void Insert(int Index, const AnsiString& S) override {
    // The bound is Count + 1, so inserting at Count appends. Each change below goes through
    // CellsChanged, which repaints the row and, with sorting on, re-places the entry.
    CheckIndex(Index, GetCount() + 1);
    FCells.insert(FCells.begin() + Index, S);
    FItem->CellsChanged();
  }
  void Delete(int Index) override {
    CheckIndex(Index, GetCount());
    FCells.erase(FCells.begin() + Index);
    FItem->CellsChanged();
  }
  void Clear() override {
    FCells.clear();
    FItem->CellsChanged();
  }

  std::vector<AnsiString> FCells;

 private:
  TListItem* FItem;
};

// --- TListColumn, TListColumns ----------------------------------------------------------------

void TListColumn::SetCaption(const AnsiString& Caption) {
  FCaption = Caption;
  // The header item holds one text per column, at the column's index.
  FListView->Tree()->headerItem()->setText(FIndex, ToQString(Caption));
}

// The width is not stored; it is read from the header, so it includes the user's drags.
int TListColumn::GetWidth() const { return FListView->Tree()->header()->sectionSize(FIndex); }

// The maximum is applied before the minimum, so the minimum wins when they conflict. With Min 20
// and Max 100, 150 becomes 100 and 5 becomes 20. With Min 80 and Max 60, 100 becomes 60 and then
// 80.
int TListColumn::Clamp(int Width) const {
  if (FMaxWidth > 0 && Width > FMaxWidth) Width = FMaxWidth;
  if (Width < FMinWidth) Width = FMinWidth;
  return std::max(Width, 0);
}

void TListColumn::SetWidth(int Width) {
  FListView->Tree()->header()->resizeSection(FIndex, Clamp(Width));
}

void TListColumn::SetMinWidth(int MinWidth) {
  // Negative limits are stored as 0. ColumnLimitsChanged then updates the section's resize mode
  // and clamps the current width again.
  FMinWidth = std::max(MinWidth, 0);
  FListView->ColumnLimitsChanged(this);
}

void TListColumn::SetMaxWidth(int MaxWidth) {
  FMaxWidth = std::max(MaxWidth, 0);
  FListView->ColumnLimitsChanged(this);
}

void TListColumn::SetAlignment(TAlignment Alignment) {
  FAlignment = Alignment;
  FListView->Tree()->headerItem()->setTextAlignment(FIndex, qtAlignment(Alignment));
  // Rows take their alignment from the column in TRow::data, so the viewport is repainted for the
  // change to reach them.
  FListView->Tree()->viewport()->update();
}

TListColumn* TListColumns::Add() {
  FColumns.emplace_back(new TListColumn(FListView, GetCount()));
  TListColumn* column = FColumns.back().get();
  // The column is appended first so that GetCount includes it. The widget's column count must grow
  // before the calls below, which address header section FIndex.
  FListView->Tree()->setColumnCount(GetCount());
  column->SetCaption(AnsiString());
  column->SetAlignment(taLeftJustify);
  FListView->ColumnLimitsChanged(column);
  column->SetWidth(kDefaultColumnWidth);
  return column;
}

TListColumn* TListColumns::GetItem(int Index) const {
  if (Index < 0 || Index >= GetCount()) RaiseListIndexError(Index);
  return FColumns[Index].get();
}

// --- TListItem --------------------------------------------------------------------------------

TListItem::TListItem(TListView* ListView)
    : FListView(ListView), FSubItems(std::make_unique<TCells>(this)), FRow(new TRow(this)) {}

// Clears the view's pointers to this entry and its row before the row goes, so that neither is
// left dangling. Deleting a QTreeWidgetItem removes it from its widget, which can change the
// selection, so the guard keeps that from being reported as the user's.
TListItem::~TListItem() {
  if (FListView->FLastSelected == this) FListView->FLastSelected = nullptr;
  auto* tree = static_cast<TListView::TTreeView*>(FListView->Tree());
  if (tree->FPendingVisible == FRow) tree->FPendingVisible = nullptr;
  TListView::TProgramChange change(FListView);
  delete FRow;
}

TStrings* TListItem::SubItems() const { return FSubItems.get(); }

// Column 0 is the caption and column k is cell k-1. Columns without a cell show an empty string.
AnsiString TListItem::CellText(int Column) const {
  if (Column == 0) return FCaption;
  const auto& cells = FSubItems->FCells;
  return Column - 1 < static_cast<int>(cells.size()) ? cells[Column - 1] : AnsiString();
}

void TListItem::SetCaption(const AnsiString& Caption) {
  FCaption = Caption;
  CellsChanged();
}

void TListItem::CellsChanged() {
  FRow->Changed();
  if (FListView->FSortType != stNone) FListView->PlaceItem(this);
}

bool TListItem::GetSelected() const { return FRow->isSelected(); }

void TListItem::SetSelected(bool Selected) {
  // Does nothing when the state already matches, so no OnSelectItem is sent. Otherwise the view
  // selects this entry alone, or deselects it and reports it as no longer selected.
  if (Selected == GetSelected()) return;
  if (Selected) {
    FListView->SetSelected(this);
  } else {
    FListView->Deselecting(this);
  }
}

bool TListItem::GetFocused() const { return FListView->Tree()->currentItem() == FRow; }

// NoUpdate moves the current-row mark without touching the selection. Unfocusing clears the mark
// only when this entry holds it.
void TListItem::SetFocused(bool Focused) {
  TListView::TProgramChange change(FListView);
  QTreeWidget* tree = FListView->Tree();
  if (Focused)
    tree->setCurrentItem(FRow, 0, QItemSelectionModel::NoUpdate);
  else if (GetFocused())
    tree->setCurrentItem(nullptr, 0, QItemSelectionModel::NoUpdate);
}

// PartialOK is ignored. While the widget is hidden, only the latest request is kept and it is
// applied in showEvent.
void TListItem::MakeVisible(bool /*PartialOK*/) {
  auto* tree = static_cast<TListView::TTreeView*>(FListView->Tree());
  if (tree->isVisible())
    tree->scrollToItem(FRow);
  else
    tree->FPendingVisible = FRow;
}

// visualItemRect is in viewport coordinates, so the header's height is added. With a header 20
// high and a rect top of 36, the result is 56. A hidden header counts as 0.
int TListItem::GetTop() const {
  QTreeWidget* tree = FListView->Tree();
  int header = tree->header()->isHidden() ? 0 : tree->header()->height();
  return header + tree->visualItemRect(FRow).top();
}

// Goes through the collection so that the selection is reported and indexes are renumbered; the
// entry is destroyed, so the caller must not use it afterwards.
void TListItem::Delete() { FListView->Items()->Delete(FIndex); }

// --- TListItems -------------------------------------------------------------------------------

TListItem* TListItems::Add() {
  auto owned = std::unique_ptr<TListItem>(new TListItem(FListView));
  TListItem* item = owned.get();
  int index = GetCount();
  if (FListView->FSortType != stNone) {
    // The first place whose entry sorts after the new one.
    int lo = 0, hi = GetCount();
    while (lo < hi) {
      int mid = (lo + hi) / 2;
      if (FListView->Compare(item, FItems[mid].get()) < 0)
        hi = mid;
      else
        lo = mid + 1;
    }
    index = lo;
  }
  FItems.insert(FItems.begin() + index, std::move(owned));
  // Every entry from index onward has moved up by one.
  Renumber(index);
  // Inserting a row can emit selection signals, which must not count as the user's.
  TListView::TProgramChange change(FListView);
  FListView->Tree()->insertTopLevelItem(index, item->FRow);
  return item;
}

TListItem* TListItems::GetItem(int Index) const {
  if (Index < 0 || Index >= GetCount()) RaiseListIndexError(Index);
  return FItems[Index].get();
}

int TListItems::IndexOf(const TListItem* Item) const {
  // Uses the stored FIndex, after checking that the entry belongs to this view.
  return Item && Item->FListView == FListView ? Item->FIndex : -1;
}

void TListItems::Delete(int Index) {
  TListItem* item = GetItem(Index);
  // The deselection is reported while the entry still exists and is in the list. Erasing then
  // destroys the entry, and its destructor deletes its row.
  if (item->GetSelected()) FListView->Deselecting(item);
  FItems.erase(FItems.begin() + Index);
  Renumber(Index);
}

void TListItems::Clear() {
  // Reports the selected entry as deselected before anything is removed.
  if (TListItem* selected = FListView->Selected()) FListView->Deselecting(selected);
  TListView::TProgramChange change(FListView);
  // Out of the widget in one go; each entry then deletes its row.
  (void)FListView->Tree()->invisibleRootItem()->takeChildren();
  // The rows are already out of the widget, so each entry's destructor deletes a row the widget no
  // longer holds; the guard covers those deletions.
  FItems.clear();
}

void TListItems::Renumber(int From) {
  // A negative From is treated as 0.
  for (int i = std::max(From, 0); i < GetCount(); ++i) FItems[i]->FIndex = i;
}

// --- TListView --------------------------------------------------------------------------------

TListView::TListView(TComponent* Owner)
    : TWinControl(Owner, new TTreeView(this), true),
      FColumns(new TListColumns(this)),
      FItems(new TListItems(this)) {
  QTreeWidget* tree = Tree();
  // No columns until TListColumns::Add creates them.
  tree->setColumnCount(0);
  // With no root decoration and no indentation, the tree looks like a flat list.
  tree->setRootIsDecorated(false);
  tree->setItemsExpandable(false);
  tree->setIndentation(0);
  tree->setUniformRowHeights(true);
  tree->setAllColumnsShowFocus(true);
  tree->setSelectionMode(QAbstractItemView::SingleSelection);
  tree->setSelectionBehavior(QAbstractItemView::SelectRows);
  tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Per-item scrolling makes the vertical scroll bar count rows, and Scroll relies on that.
  tree->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  tree->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  tree->setSortingEnabled(false);
  tree->setDragEnabled(false);
  QHeaderView* header = tree->header();
  header->setStretchLastSection(false);
  // With a minimum section size of 0, Clamp alone limits widths, even below Qt's usual minimum.
  header->setMinimumSectionSize(kSmallestSection);
  header->setSectionsMovable(false);
  header->setSectionsClickable(true);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);

  // Fires for both program and user changes; UserSelectionChanged drops the program's own changes
  // by checking the counter.
  QObject::connect(tree->selectionModel(), &QItemSelectionModel::selectionChanged, tree,
                   [this] { UserSelectionChanged(); });
  QObject::connect(header, &QHeaderView::sectionClicked, tree, [this](int Section) {
    if (OnColumnClick) FireEvent([&] { OnColumnClick(Section); });
  });
  // A drag past a column's limits is reset at once. resizeSection emits this signal again, with a
  // size that is already clamped, so the loop stops there. Sections beyond the known columns are
  // ignored.
  QObject::connect(header, &QHeaderView::sectionResized, tree,
                   [this](int Section, int, int Size) {
                     if (Section >= FColumns->GetCount()) return;
                     int clamped = FColumns->GetItem(Section)->Clamp(Size);
                     if (clamped != Size) Tree()->header()->resizeSection(Section, clamped);
                   });
}

TListView::~TListView() {
  // The entries are destroyed first and under the guard, so their row deletions do not reach
  // UserSelectionChanged.
  TProgramChange change(this);
  FItems.reset();
}

QTreeWidget* TListView::Tree() const { return static_cast<QTreeWidget*>(Widget()); }

void TListView::ColumnLimitsChanged(TListColumn* Column) {
  QHeaderView* header = Tree()->header();
  // A column is fixed only when it has a maximum equal to its minimum; for example, Min = Max = 80
  // stops the user from dragging it.
  bool fixed = Column->FMaxWidth > 0 && Column->FMaxWidth == Column->FMinWidth;
  header->setSectionResizeMode(Column->FIndex, fixed ? QHeaderView::Fixed : QHeaderView::Interactive);
  int width = header->sectionSize(Column->FIndex);
  if (Column->Clamp(width) != width) header->resizeSection(Column->FIndex, Column->Clamp(width));
}

TListItem* TListView::Selected() const {
  QList<QTreeWidgetItem*> rows = Tree()->selectedItems();
  // Selection is single-row, so the first selected row is the only one.
  return rows.isEmpty() ? nullptr : static_cast<TListItem::TRow*>(rows.first())->FItem;
}

void TListView::SetSelected(TListItem* Item) {
  TListItem* before = Selected();
  // Selecting the entry that is already selected sends no event.
  if (before == Item) return;
  {
    TProgramChange change(this);
    Tree()->clearSelection();
    if (Item) Item->FRow->setSelected(true);
  }
  // The events are sent after the guard ends. FLastSelected is updated so that later user changes
  // are compared against this selection.
  FLastSelected = Item;
  if (OnSelectItem) {
    if (before) OnSelectItem(before, false);
    if (Item) OnSelectItem(Item, true);
  }
}

// Always reports the entry as deselected, even if it was not selected.
void TListView::Deselecting(TListItem* Item) {
  {
    TProgramChange change(this);
    Item->FRow->setSelected(false);
  }
  if (FLastSelected == Item) FLastSelected = nullptr;
  if (OnSelectItem) OnSelectItem(Item, false);
}

void TListView::UserSelectionChanged() {
  // Only real transitions are reported: if the selection equals FLastSelected, nothing is sent.
  // Otherwise the old entry is reported deselected, then the new one selected.
  if (FProgramChange > 0) return;
  FireEvent([this] {
    TListItem* now = Selected();
    TListItem* before = FLastSelected;
    if (now == before) return;
    FLastSelected = now;
    if (!OnSelectItem) return;
    if (before) OnSelectItem(before, false);
    if (now) OnSelectItem(now, true);
  });
}

int TListView::GetItemIndex() const {
  TListItem* item = Selected();
  return item ? item->Index() : -1;
}

void TListView::SetItemIndex(int Index) {
  // Any index out of range, -1 included, clears the selection instead of raising.
  SetSelected(Index >= 0 && Index < FItems->GetCount() ? FItems->GetItem(Index) : nullptr);
}

TListItem* TListView::GetItemFocused() const {
  QTreeWidgetItem* row = Tree()->currentItem();
  return row ? static_cast<TListItem::TRow*>(row)->FItem : nullptr;
}

void TListView::SetItemFocused(TListItem* Item) {
  if (Item) {
    Item->SetFocused(true);
  } else if (TListItem* current = GetItemFocused()) {
    current->SetFocused(false);
  }
}

TListItem* TListView::GetTopItem() const {
  // The row at the viewport's point (1,1), just inside its top-left corner; nullptr when no row
  // covers that point, as in an empty list.
  QTreeWidgetItem* row = Tree()->itemAt(1, 1);
  return row ? static_cast<TListItem::TRow*>(row)->FItem : nullptr;
}

void TListView::Scroll(int DX, int DY) {
  QTreeWidget* tree = Tree();
  if (DY != 0 && tree->topLevelItemCount() > 0) {
    int rowHeight = tree->visualItemRect(tree->topLevelItem(0)).height();
    if (rowHeight > 0) {
      // DY is in pixels and is turned into rows using the first row's height, since rows have
      // uniform heights. With DY = 45 and 18-pixel rows, 2.5 rounds to 3; with -45 it rounds to
      // -3.
      int rows = static_cast<int>(std::lround(static_cast<double>(DY) / rowHeight));
      tree->verticalScrollBar()->setValue(tree->verticalScrollBar()->value() + rows);
    }
  }
  // The horizontal bar scrolls per pixel, so DX is applied as given.
  if (DX != 0) tree->horizontalScrollBar()->setValue(tree->horizontalScrollBar()->value() + DX);
}

void TListView::SetHideSelection(bool HideSelection) {
  FHideSelection = HideSelection;
  // The selection is hidden only while the flag is set and the widget lacks focus; otherwise an
  // empty rule is set.
  bool hide = HideSelection && !Tree()->hasFocus();
  SetStyleRule("hideselection",
               hide ? "QTreeView::item:selected { background: transparent; color: palette(text); }"
                    : std::string());
}

int TListView::Compare(TListItem* A, TListItem* B) const {
  // An assigned OnCompare replaces the built-in comparison entirely. With stNone and no handler,
  // every pair compares equal.
  if (OnCompare) return OnCompare(A, B);
  int r = 0;
  if (FSortType == stText || FSortType == stBoth) r = AnsiCompareText(A->FCaption, B->FCaption);
  // stBoth compares by Data only when the captions tie. Data is ordered by pointer value.
  if (r == 0 && (FSortType == stData || FSortType == stBoth))
    r = A->FData < B->FData ? -1 : (A->FData > B->FData ? 1 : 0);
  return r;
}

void TListView::SetSortType(TSortType SortType) {
  FSortType = SortType;
  // Setting stNone keeps the current order.
  if (SortType != stNone) AlphaSort();
}

void TListView::AlphaSort() {
  std::vector<TListItem*> order;
  order.reserve(FItems->FItems.size());
  for (auto& item : FItems->FItems) order.push_back(item.get());
  mergeSort(order, [this](TListItem* A, TListItem* B) { return Compare(A, B) < 0; });
  ApplyOrder(std::move(order));
}

void TListView::PlaceItem(TListItem* Item) {
  // The first place, among the other entries, whose entry sorts after this one.
  auto& items = FItems->FItems;
  // Searches among the n-1 other entries: other(k) skips this entry's own slot, so lo is the index
  // the entry takes once reinserted. With self = 2 in five entries, other(2) is entry 3. Ending
  // with lo = 2 means the entry stays where it is. A single entry gives hi = 0 and no move.
  const int self = Item->FIndex;
  auto other = [&](int k) { return items[k < self ? k : k + 1].get(); };
  int lo = 0, hi = static_cast<int>(items.size()) - 1;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (Compare(Item, other(mid)) < 0)
      hi = mid;
    else
      lo = mid + 1;
  }
  if (lo != self) MoveRow(Item, lo);
}

void TListView::MoveRow(TListItem* Item, int NewIndex) {
  auto& items = FItems->FItems;
  const int old = Item->FIndex;
  std::unique_ptr<TListItem> owned = std::move(items[old]);
  items.erase(items.begin() + old);
  items.insert(items.begin() + NewIndex, std::move(owned));
  // Every entry between the old and new positions shifts by one.
  FItems->Renumber(std::min(old, NewIndex));

  TProgramChange change(this);
  QTreeWidget* tree = Tree();
  // The selected and current states are recorded before the row leaves the widget and are restored
  // after it is inserted again.
  bool selected = Item->FRow->isSelected();
  bool current = tree->currentItem() == Item->FRow;
  tree->takeTopLevelItem(old);
  tree->insertTopLevelItem(NewIndex, Item->FRow);
  if (selected) Item->FRow->setSelected(true);
  if (current) tree->setCurrentItem(Item->FRow, 0, QItemSelectionModel::NoUpdate);
}

// Order must list every entry exactly once. Each entry's old FIndex finds its owner in the vector,
// and release moves ownership into sorted.
void TListView::ApplyOrder(std::vector<TListItem*> Order) {
  auto& items = FItems->FItems;
  std::vector<std::unique_ptr<TListItem>> sorted;
  sorted.reserve(items.size());
  for (TListItem* item : Order) sorted.emplace_back(items[item->FIndex].release());
  items.swap(sorted);
  FItems->Renumber(0);

  TProgramChange change(this);
  QTreeWidget* tree = Tree();
  TListItem* selected = Selected();
  TListItem* current = GetItemFocused();
  int scroll = tree->verticalScrollBar()->value();
  (void)tree->invisibleRootItem()->takeChildren();
  QList<QTreeWidgetItem*> rows;
  rows.reserve(static_cast<qsizetype>(items.size()));
  for (auto& item : items) rows.append(item->FRow);
  tree->addTopLevelItems(rows);
  if (selected) selected->FRow->setSelected(true);
  if (current) tree->setCurrentItem(current->FRow, 0, QItemSelectionModel::NoUpdate);
  // The same rows stay in view: the scroll range must be known before it is restored.
  tree->doItemsLayout();
  tree->verticalScrollBar()->setValue(scroll);
}

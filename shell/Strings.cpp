/*
 * Builds TStrings' derived operations on its abstract primitives and raises the two out-of-range
 * errors with one message text.
 */
#include "shell/Strings.h"

#include "shell/AnsiStrings.h"
#include "shell/EngineNames.h"

// Inserting at the current count appends. For example, with 3 entries S goes to index 3, which is
// answered.
int TStrings::Add(const AnsiString& S) {
  int index = GetCount();
  Insert(index, S);
  return index;
}

int TStrings::IndexOf(const AnsiString& S) const {
  for (int i = 0, n = GetCount(); i < n; ++i)
    if (AnsiCompareText(Get(i), S) == 0) return i;
  return -1;
}

void TStrings::CheckIndex(int Index, int Limit) {
  if (Index < 0 || Index >= Limit)
    throw EStringListError(zev::Format("List index out of bounds (%d)", {Index}));
}

void RaiseListIndexError(int Index) {
  throw EListError(zev::Format("List index out of bounds (%d)", {Index}));
}

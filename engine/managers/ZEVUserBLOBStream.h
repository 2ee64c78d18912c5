/// \file
/// TABSUserBLOBStream: what a dataset-level stream over a cursor's BLOB stream offers the cursor.
/// When the cursor closes its stream itself (at post or cancel) it tells the user stream
/// (CursorStreamClosed), which then reads as empty; the user stream stays owned by whoever made
/// it and is never freed by the cursor.
#pragma once

#include "engine/base/ZEVExport.h"
#include "engine/os/ZEVStream.h"

namespace zev {

class ZEV_EXPORT TABSUserBLOBStream : public TABSStream {
 public:
  /// The cursor closed the stream under this one (Modified: the value was written through it);
  /// afterwards this stream has no cursor stream.
  virtual void CursorStreamClosed(bool Modified) = 0;
};

}  // namespace zev

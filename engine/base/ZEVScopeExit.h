// TScopeExit: the engine's one scope guard. It runs its function when it goes out of scope,
// on every path (an unlock, a flag put back, prepared writes forgotten). The function must not
// throw: one whose work may raise (an unlock of a file already closed) catches inside.
// Not copyable, not movable.
#pragma once

#include <utility>

namespace zev {

template <class F>
class TScopeExit {
 public:
  explicit TScopeExit(F Function) : FFunction(std::move(Function)) {}
  ~TScopeExit() { FFunction(); }
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;

 private:
  F FFunction;
};

}  // namespace zev

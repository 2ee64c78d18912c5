/*
 * Converts durability levels to and from their setting texts.
 */
#include "engine/os/ZEVSettings.h"

#include <string>

namespace zev {

std::optional<TABSDurability> DurabilityFromText(const std::string& Text) {
  std::string lower;
  // Only ASCII letters are lowered, so "FULL" gives Full.
  for (const char c : Text) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower == "off") return TABSDurability::Off;
  if (lower == "normal") return TABSDurability::Normal;
  if (lower == "full") return TABSDurability::Full;
  return std::nullopt;
}

const char* DurabilityText(TABSDurability Durability) {
  switch (Durability) {
    case TABSDurability::Off:
      return "off";
    case TABSDurability::Normal:
      return "normal";
    case TABSDurability::Full:
      return "full";
  }
  // Reached only for a value outside the enumerators.
  return "normal";
}

}  // namespace zev

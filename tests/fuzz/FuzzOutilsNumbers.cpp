// The one utility the XML document needs from reference/Outils.cpp, for the fuzz build only:
// that file also holds the list search of the windows and reads the locale through the
// toolkit, so it cannot be compiled without Qt. The exchange-file target never stores a double
// attribute (the path that calls this), so a plain general-format conversion is enough here.
#include <cstdio>

#include "reference/Outils.h"

using namespace zev;

AnsiString FloatToStr(double Value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.15G", Value);
  return text;
}

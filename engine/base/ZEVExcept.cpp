/*
 * Builds the engine's internal error message from a native code and either plain text or a format
 * with arguments. A format that does not fit its arguments falls back to the raw text, so building
 * the error does not raise EConvertError. For code 42 the endings are " - Native error: 00042" and
 * " - Native error:    42".
 */
#include "engine/base/ZEVExcept.h"

namespace zev {

namespace {

AnsiString FormattedOrInvalid(const AnsiString& FormatText,
                              std::initializer_list<TFormatArg> Args) {
  try {
    return zev::Format(FormatText, Args);
  } catch (const EConvertError&) {
    return FormatText + " Arguments are invalid!";
  }
}

}  // namespace

EABSException::EABSException(int NativeError, const AnsiString& Message)
    : Exception(Message + " - Native error: " + zev::Format("%.5d", {NativeError})),
      FNativeError(NativeError) {}

EABSException::EABSException(int NativeError, const AnsiString& FormatText,
                             std::initializer_list<TFormatArg> Args)
    : Exception(FormattedOrInvalid(FormatText, Args) + " - Native error: " +
                zev::Format("%5d", {NativeError})),
      FNativeError(NativeError) {}

}  // namespace zev

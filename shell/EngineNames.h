// The engine's base names that the module writes without their namespace: single-byte text,
// the exceptions, formatting and the component tree. Everything else of the engine keeps its
// zev:: prefix in the module's code.
#pragma once

#include "engine/base/Component.h"
#include "engine/base/ZEVCodePage.h"
#include "engine/base/ZEVExcept.h"
#include "engine/base/ZEVFormat.h"

using zev::AnsiString;
using zev::EABSException;
using zev::EConvertError;
using zev::Exception;
using zev::MakeOwnedComponent;
using zev::TComponent;
using zev::TDataModule;
using zev::TFormatArg;
using zev::TScopedComponent;

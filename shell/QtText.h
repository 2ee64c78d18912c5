// The one place where the toolkit's single-byte text meets Qt's Unicode text.
//
// AnsiString holds Windows-1252 (engine/base/ZEVCodePage.h). ToQString is exact for every
// byte; FromQString turns a character that Windows-1252 cannot hold into '?'. Nothing raises.
#pragma once

#include <QChar>
#include <QString>

#include "engine/base/ZEVCodePage.h"
#include "shell/EngineNames.h"

QString ToQString(const AnsiString& Text);
AnsiString FromQString(const QString& Text);

QChar ToQChar(char Ch);
// The Windows-1252 form of one character, '?' when there is none.
char FromQChar(QChar Ch);

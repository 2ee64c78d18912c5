/// \file
/// ZEV_EXPORT marks what the engine's shared library lets programs reach: each class and free
/// function of the installed headers carries it. The library's objects are compiled with hidden
/// visibility, so a name without the mark stays inside the library; in the static libraries the
/// mark changes nothing.
#pragma once

#if defined(__GNUC__)
#define ZEV_EXPORT __attribute__((visibility("default")))
#else
#define ZEV_EXPORT
#endif

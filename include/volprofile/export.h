// Symbol visibility for the volprofile shared library, in the form CMake's
// GenerateExportHeader produces. The library is built with hidden visibility;
// VOLPROFILE_EXPORT marks the classes and functions that form the public ABI.
#ifndef VOLPROFILE_EXPORT_H
#define VOLPROFILE_EXPORT_H

// Every public header includes this one, so a build with an older standard
// stops here with one clear line instead of errors deep inside the headers.
#if defined(__cplusplus) && (defined(_MSVC_LANG) ? _MSVC_LANG : __cplusplus) < 201703L
#error "volprofile needs C++17 or later: compile with -std=c++17 (or newer)"
#endif

#ifdef VOLPROFILE_STATIC_DEFINE
#define VOLPROFILE_EXPORT
#define VOLPROFILE_NO_EXPORT
#else
#if defined(_WIN32)
#ifdef VOLPROFILE_BUILDING
#define VOLPROFILE_EXPORT __declspec(dllexport)
#else
#define VOLPROFILE_EXPORT __declspec(dllimport)
#endif
#define VOLPROFILE_NO_EXPORT
#else
#define VOLPROFILE_EXPORT __attribute__((visibility("default")))
#define VOLPROFILE_NO_EXPORT __attribute__((visibility("hidden")))
#endif
#endif

#endif  // VOLPROFILE_EXPORT_H

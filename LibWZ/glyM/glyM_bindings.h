#pragma once
// glyM: the bound extensions (glyM_table.h) and their entry points.
//
// Include this header instead of declaring extension prototypes: every entry
// point of the table is then called by its own name (glBeginQueryARB(...))
// through a process-wide pointer that designates the entry point's stub until
// the extension is loaded by its first call, and the driver's function after.
// Do not define GL_GLEXT_PROTOTYPES in a unit that includes it.
//
// Per extension EXT: the record class glym::glymPlugin_EXT, whose load()
// checks the extension string, resolves every entry point in table order and
// reports each missing one.
//
// Static registration: a unit that uses the loader writes
// GLYM_DECLARE_COMMON_SET() (and the GL helpers unit GLYM_DECLARE_GLHELPERS_SET()
// right after it) at namespace scope; GLYM_IS_AVAILABLE(EXT) then reads that
// unit's own record of EXT.
#include <GL/gl.h>
#include <GL/glext.h>

#include "glyM.h"
#include "glyM_table.h"

#define GLYM_DECLARE_POINTER_(ext, fn, PFN) extern PFN glym_##fn;
#define GLYM_NO_EXTENSION_(ext, set)
GLYM_FOR_EACH_EXTENSION(GLYM_NO_EXTENSION_, GLYM_DECLARE_POINTER_)

namespace glym {

#define GLYM_DECLARE_RECORD_(ext, set)                                  \
    class glymPlugin_##ext : public glymPlugin {                        \
    public:                                                             \
        explicit glymPlugin_##ext(bool required) : glymPlugin(required) { \
            m_Name = #ext;                                              \
        }                                                               \
        bool load() override;                                           \
    };
#define GLYM_NO_ENTRY_(ext, fn, PFN)
GLYM_FOR_EACH_EXTENSION(GLYM_DECLARE_RECORD_, GLYM_NO_ENTRY_)

// A record made and registered during static initialisation (required false).
// Its destructor, at exit, only turns it back into a plain glymPlugin.
template <typename Record>
class glymStaticRecord : public Record {
public:
    glymStaticRecord() : Record(false) { glymRegisterPlugin(this); }
};

namespace detail {
// The load shared by every record class: advertisement check, then every entry
// point of "ext" in table order. See glyM_bindings.cpp.
bool loadExtension(glymPlugin& record, const char* ext, bool& notAdvertised);
}  // namespace detail

}  // namespace glym

// The extension names are themselves macros of glext.h: they are pasted into
// record and variable names at the first level so that they never expand.
#define GLYM_STATIC_IN_COMMON_GLYM_SET_COMMON(record, variable) \
    ::glym::glymStaticRecord< ::glym::record> variable;
#define GLYM_STATIC_IN_COMMON_GLYM_SET_GLHELPERS(record, variable)
#define GLYM_STATIC_IN_HELPERS_GLYM_SET_COMMON(record, variable)
#define GLYM_STATIC_IN_HELPERS_GLYM_SET_GLHELPERS(record, variable) \
    ::glym::glymStaticRecord< ::glym::record> variable;
#define GLYM_STATIC_COMMON_(ext, set) GLYM_STATIC_IN_COMMON_##set(glymPlugin_##ext, glymStatic_##ext)
#define GLYM_STATIC_HELPERS_(ext, set) GLYM_STATIC_IN_HELPERS_##set(glymPlugin_##ext, glymStatic_##ext)

// The common set (11 extensions), as static records of the calling unit.
#define GLYM_DECLARE_COMMON_SET() \
    namespace {                   \
    GLYM_FOR_EACH_EXTENSION(GLYM_STATIC_COMMON_, GLYM_NO_ENTRY_) \
    }
// The GL helpers set (12 extensions), as static records of the calling unit.
#define GLYM_DECLARE_GLHELPERS_SET() \
    namespace {                      \
    GLYM_FOR_EACH_EXTENSION(GLYM_STATIC_HELPERS_, GLYM_NO_ENTRY_) \
    }

// Availability of this unit's static record of "ext" (compare with
// GLYM_AVAILABLE). Ends the process with "glyM - FATAL ERROR (1)" when no
// entry point of the extension has been called yet.
#define GLYM_IS_AVAILABLE(ext) (glymStatic_##ext.isAvailable())

#include "glyM_names.h"

#pragma once
// glyM: lazy OpenGL extension loader, core part.
//
//   glym::glymPlugin      one registration record of an extension
//   glymRegisterPlugin    registry of records by extension name (first = root)
//   glymGetProcAddress    driver procedure lookup (replaceable, see seams)
//   GLYM_IS_AVAILABLE     availability of a unit's own static record
//
// All loader output goes to standard error, one flushed line per message.
// Fatal conditions end the process with exit status -1 through std::exit.
//
// Seams: the driver's extension string and the procedure lookup can be
// replaced (glymSetExtensionStringSource, glymSetProcAddressLookup) so that
// the loader's decisions can be exercised on drivers where every name
// resolves (glvnd). Not thread-safe: OpenGL thread only.

namespace glym {

class glymPlugin {
public:
    // m_Name "[unknown]", m_Required = required, every other flag false, no parent.
    explicit glymPlugin(bool required);
    // Records own nothing.
    virtual ~glymPlugin();

    // Loads the extension; the base class has nothing to load and returns true.
    virtual bool load();

    const char* name() const { return m_Name; }

    // Decides availability once (later calls return the stored decision).
    // A linked record asks its root, initialising it first when needed.
    // flags & 2 accepts a loaded extension that the driver does not advertise.
    bool initialize(int flags);
    // The root's decision; ends the process with "glyM - FATAL ERROR (1)" when
    // the root was never initialised.
    bool isAvailable() const;
    // The root's disabled flag.
    bool isDisabled() const;
    // Makes this record an alias of "root" (OR of the two required flags in
    // both); ends the process with "glyM - FATAL ERROR (2)" when root has a parent.
    glymPlugin* linkTo(glymPlugin* root);

    bool isInitialized() const { return m_Initialized; }
    bool isRequired() const { return m_Required; }
    bool isNotAdvertised() const { return m_NotAdvertised; }
    glymPlugin* parent() const { return m_Parent; }

protected:
    const char* m_Name;
    bool m_Available;
    bool m_Required;
    bool m_Initialized;
    bool m_Disabled;
    bool m_NotAdvertised;
    glymPlugin* m_Parent;
};

// Ends the process: writes "line" to standard error, shows the fatal message
// box (xmessage with the caption "glyM - Fatal error" when a display is
// present and UPF_NO_MESSAGEBOX is not set) and exits with status -1.
[[noreturn]] void glymFatal(const char* line, bool messageBox);

}  // namespace glym

#define GLYM_AVAILABLE true

// Registers "record" under its current name: the first of a name becomes the
// root, later ones are linked to it. The registry is created at the first call.
void glymRegisterPlugin(glym::glymPlugin* record);
// The root registered under "name", or null. Does not create the registry.
glym::glymPlugin* glymFindPlugin(const char* name);

// The driver's address of an entry point, or null when the driver lacks it.
// No caching, no second attempt under another form of the name. On GLX the
// platform lookup answers every "gl" name with a stub; with Mesa the name must
// also be known to its dispatch layer (see glyM.cpp).
void* glymGetProcAddress(const char* name);

// The driver's extension string (GL_EXTENSIONS), or null without one.
const char* glymExtensionString();
// True when the extension string contains "name" anywhere (substring test,
// word boundaries play no part); false without an extension string.
bool glymIsAdvertised(const char* name);

// Seams. Passing null restores the driver's own source.
using GlymExtensionStringSource = const char* (*)();
using GlymProcAddressLookup = void* (*)(const char* name);
void glymSetExtensionStringSource(GlymExtensionStringSource source);
void glymSetProcAddressLookup(GlymProcAddressLookup lookup);

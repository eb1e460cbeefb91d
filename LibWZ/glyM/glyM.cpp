#include "glyM.h"

#include <GL/gl.h>
#include <GL/glx.h>
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

struct NameLess {
    bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
};
using Registry = std::map<const char*, glym::glymPlugin*, NameLess>;

// Created at the first registration, whatever the order of static
// initialisation; never freed.
Registry* s_Registry = nullptr;

const char* driverExtensionString() {
    return reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
}

// Mesa's dispatch layer: the slot of a named entry point, -1 for a name that
// none of its drivers implements. Looked up until found, since the vendor
// library is loaded only when the first display or context is opened.
using ProcOffsetFn = int (*)(const char*);

ProcOffsetFn mesaProcOffset() {
    static ProcOffsetFn found = nullptr;
    if (found != nullptr) return found;
    void* symbol = dlsym(RTLD_DEFAULT, "_glapi_get_proc_offset");
    if (symbol == nullptr) {
        if (void* glapi = dlopen("libglapi.so.0", RTLD_LAZY | RTLD_NOLOAD)) {
            symbol = dlsym(glapi, "_glapi_get_proc_offset");
            dlclose(glapi);
        }
    }
    found = reinterpret_cast<ProcOffsetFn>(symbol);
    return found;
}

// glXGetProcAddressARB hands out a dispatch stub for any name beginning with
// "gl", whether a driver implements it or not, so its answer alone would make
// every entry point present. Where Mesa's dispatch layer is loaded it tells
// the entry points of its drivers from such stubs; elsewhere the lookup's
// answer stands.
void* driverProcAddress(const char* name) {
    void* address = reinterpret_cast<void*>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name)));
    if (address == nullptr) return nullptr;
    const ProcOffsetFn offsetOf = mesaProcOffset();
    if (offsetOf != nullptr && offsetOf(name) < 0) return nullptr;
    return address;
}

GlymExtensionStringSource s_ExtensionSource = &driverExtensionString;
GlymProcAddressLookup s_ProcLookup = &driverProcAddress;

void printLine(const char* text) {
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
}

void showMessageBox(const char* text) {
    const char* noBox = std::getenv("UPF_NO_MESSAGEBOX");
    if (noBox != nullptr) return;
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || display[0] == '\0') return;
    const pid_t pid = fork();
    if (pid == 0) {
        execlp("xmessage", "xmessage", "-center", "-title", "glyM - Fatal error", "-buttons", "OK:0",
               text, static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid > 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

}  // namespace

namespace glym {

glymPlugin::glymPlugin(bool required)
    : m_Name("[unknown]"),
      m_Available(false),
      m_Required(required),
      m_Initialized(false),
      m_Disabled(false),
      m_NotAdvertised(false),
      m_Parent(nullptr) {}

glymPlugin::~glymPlugin() = default;

bool glymPlugin::load() { return true; }

bool glymPlugin::initialize(int flags) {
    if (m_Initialized) return m_Available;
    m_Initialized = true;
    bool loaded;
    if (m_Parent != nullptr) {
        if (!m_Parent->m_Initialized) m_Parent->initialize(flags);
        loaded = m_Parent->isAvailable();
    } else {
        loaded = load();
    }
    m_Available = loaded && (!m_NotAdvertised || (flags & 2) != 0);
    return m_Available;
}

bool glymPlugin::isAvailable() const {
    const glymPlugin* root = m_Parent ? m_Parent : this;
    if (!root->m_Initialized) glymFatal("glyM - FATAL ERROR (1) - please send a bug report", false);
    return root->m_Available && !isDisabled();
}

bool glymPlugin::isDisabled() const {
    const glymPlugin* root = m_Parent ? m_Parent : this;
    return root->m_Disabled;
}

glymPlugin* glymPlugin::linkTo(glymPlugin* root) {
    m_Parent = root;
    const bool required = m_Required || root->m_Required;
    m_Required = required;
    root->m_Required = required;
    if (root->m_Parent != nullptr) glymFatal("glyM - FATAL ERROR (2) - please send a bug report", false);
    return root;
}

void glymFatal(const char* line, bool messageBox) {
    printLine(line);
    if (messageBox) showMessageBox(line);
    std::exit(-1);
}

}  // namespace glym

void glymRegisterPlugin(glym::glymPlugin* record) {
    if (s_Registry == nullptr) s_Registry = new Registry;
    auto found = s_Registry->find(record->name());
    if (found != s_Registry->end())
        record->linkTo(found->second);
    else
        s_Registry->emplace(record->name(), record);
}

glym::glymPlugin* glymFindPlugin(const char* name) {
    if (s_Registry == nullptr) return nullptr;
    auto found = s_Registry->find(name);
    return found == s_Registry->end() ? nullptr : found->second;
}

void* glymGetProcAddress(const char* name) { return s_ProcLookup(name); }

const char* glymExtensionString() { return s_ExtensionSource(); }

bool glymIsAdvertised(const char* name) {
    const char* extensions = glymExtensionString();
    return extensions != nullptr && std::strstr(extensions, name) != nullptr;
}

void glymSetExtensionStringSource(GlymExtensionStringSource source) {
    s_ExtensionSource = source ? source : &driverExtensionString;
}

void glymSetProcAddressLookup(GlymProcAddressLookup lookup) {
    s_ProcLookup = lookup ? lookup : &driverProcAddress;
}

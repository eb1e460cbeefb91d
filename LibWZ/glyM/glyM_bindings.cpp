// Entry-point pointers, stubs and extension loads of every bound extension.
//
//   stubs         one per entry point, from one template: report, load, forward
//   entry table   every entry point with the function that stores its address
//   load          advertisement check, then the table in order
#include "glyM_bindings.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "NvBindless.h"

namespace glym {
namespace detail {

namespace {

void printLine(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

}  // namespace

// The part of a stub that does not depend on the entry point's signature:
// the loading line, the record and its initialisation, the success or
// failure line. Returns only when the extension is available.
void stubEnter(const char* ext, const char* fn, glymPlugin*& slot, glymPlugin* (*make)()) {
    printLine(std::string("glyM - loading extension ") + ext + " (triggered by " + fn + ")");
    if (slot == nullptr) {
        // Out of memory while registering destroys the record and leaves the
        // slot empty, so the next call starts over.
        std::unique_ptr<glymPlugin> record(make());
        glymRegisterPlugin(record.get());
        slot = record.release();
        slot->initialize(0);
    }
    const std::string status = std::string(" ") + ext + " (required)";
    if (!slot->isAvailable()) glymFatal(("[FAIL]" + status).c_str(), true);
    printLine("[ OK ]" + status);
}

// Called when the extension is available but the driver lacks this entry
// point: its pointer still designates the stub, and forwarding would recurse.
[[noreturn]] void missingEntryPoint(const char* ext, const char* fn) {
    const std::string line = std::string("[FAIL] ") + ext + " - " + fn + " not in this driver !";
    glymFatal(line.c_str(), true);
}

template <typename Tag, typename PFN>
struct Stub;

template <typename Tag, typename R, typename... A>
struct Stub<Tag, R (*)(A...)> {
    static R APIENTRY call(A... args) {
        stubEnter(Tag::EXT, Tag::NAME, Tag::slot, &Tag::make);
        if (Tag::pointer() == &call) missingEntryPoint(Tag::EXT, Tag::NAME);
        return Tag::pointer()(args...);
    }
};

struct EntryBinding {
    const char* ext;
    const char* name;
    // Stores "address" in the entry point's pointer, or its stub for null.
    void (*bind)(void* address);
};

}  // namespace detail
}  // namespace glym

// === Pointers and stubs
#define GLYM_DEFINE_ENTRY_(ext, fn, PFN)                                                  \
    namespace glym {                                                                      \
    namespace tags {                                                                      \
    struct glymTag_##fn {                                                                 \
        static constexpr const char* EXT = #ext;                                          \
        static constexpr const char* NAME = #fn;                                          \
        static glymPlugin* slot;                                                          \
        static glymPlugin* make() { return new glymPlugin_##ext(true); }                  \
        static PFN& pointer();                                                            \
    };                                                                                    \
    glymPlugin* glymTag_##fn::slot = nullptr;                                             \
    }                                                                                     \
    }                                                                                     \
    PFN glym_##fn = &::glym::detail::Stub< ::glym::tags::glymTag_##fn, PFN>::call;        \
    PFN& ::glym::tags::glymTag_##fn::pointer() { return glym_##fn; }                      \
    static constexpr PFN glymStub_##fn = &::glym::detail::Stub< ::glym::tags::glymTag_##fn, PFN>::call;
#define GLYM_NO_EXT_(ext, set)
GLYM_FOR_EACH_EXTENSION(GLYM_NO_EXT_, GLYM_DEFINE_ENTRY_)

namespace glym {
namespace detail {

namespace {

#define GLYM_BINDING_(ext, fn, PFN)                                              \
    {#ext, #fn, [](void* address) {                                              \
         glym_##fn = address ? reinterpret_cast<PFN>(address) : glymStub_##fn;   \
     }},
const EntryBinding s_Entries[] = {GLYM_FOR_EACH_EXTENSION(GLYM_NO_EXT_, GLYM_BINDING_)};

}  // namespace

// Points the three entry points that the system calls, and the residency
// release, at the storage-buffer emulation.
void bindEmulatedBufferLoad() {
    glym_glMakeBufferResidentNV = &nvEmulation::makeBufferResident;
    glym_glMakeBufferNonResidentNV = &nvEmulation::makeBufferNonResident;
    glym_glIsBufferResidentNV = &nvEmulation::isBufferResident;
    glym_glGetBufferParameterui64vNV = &nvEmulation::getBufferParameterui64v;
    glym_glUniformui64NV = &nvEmulation::uniformui64;
}

bool loadExtension(glymPlugin& record, const char* ext, bool& notAdvertised) {
    if (std::strcmp(ext, "GL_NV_shader_buffer_load") == 0 && bindlessEmulated()) {
        bindEmulatedBufferLoad();
        printLine("glyM - GL_NV_shader_buffer_load emulated over shader storage buffers");
        return true;
    }
    const bool advertised = glymIsAdvertised(ext);
    bool hasEntries = false;
    for (const EntryBinding& e : s_Entries) hasEntries = hasEntries || std::strcmp(e.ext, ext) == 0;
    if (!hasEntries) return advertised;
    if (!advertised) notAdvertised = true;
    for (const EntryBinding& e : s_Entries) {
        if (std::strcmp(e.ext, ext) != 0) continue;
        void* address = glymGetProcAddress(e.name);
        e.bind(address);
        if (address != nullptr) continue;
        if (notAdvertised) return false;
        printLine(std::string("       WARNING - ") + ext + " - " + e.name + " not in this driver !");
    }
    return true;
}

}  // namespace detail

#define GLYM_DEFINE_LOAD_(ext, set) \
    bool glymPlugin_##ext::load() { return detail::loadExtension(*this, #ext, m_NotAdvertised); }
#define GLYM_NO_ENTRY_DEF_(ext, fn, PFN)
GLYM_FOR_EACH_EXTENSION(GLYM_DEFINE_LOAD_, GLYM_NO_ENTRY_DEF_)

}  // namespace glym

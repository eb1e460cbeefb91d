// The extension loader through its seams (extension string, procedure
// lookup). Each scenario that loads an extension runs in a child process
// (death-test fork): an extension is decided once per process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "GLTestContext.h"
#include "TempDir.h"
#include "glyM/NvBindless.h"
#include "glyM/glyM_bindings.h"

// Death tests drive the extension loader in a forked child while the parent compares the exit
// status and the text on stderr. A scenario first installs fake sources for the extension string
// and the procedure lookup, then calls a GL entry point, which makes the loader decide on the
// extension, print its report and either forward the call or end the process with status 255. The
// fake driver functions print too, so one expected string can fix the order of loader and driver
// output. Registry tests mostly run in the parent on records with made-up names. The last groups
// use a real context for lookup and inspect the generated GLSL header text.
GLYM_DECLARE_COMMON_SET()
GLYM_DECLARE_GLHELPERS_SET()

using testing::AllOf;
using testing::HasSubstr;
using testing::Not;

namespace {

// === Fake driver

const char* s_Extensions = nullptr;
// Only the keys count: a name found here resolves to null. While the pointer itself is null,
// nothing is withheld.
std::map<std::string, void*>* s_Missing = nullptr;

// Printing to stderr lets the parent's matcher see that the call reached the driver, with which
// arguments, and where it falls among the loader's lines.
void APIENTRY fakeBeginQuery(GLenum target, GLuint id) {
    std::fprintf(stderr, "driver glBeginQueryARB(%u, %u)\n", target, id);
}
// Hands out ids from 40 upwards, so n = 2 yields 40 and 41. A test can then pass ids[1] to another
// call and look for 41, which shows that the output array travelled through the loader.
void APIENTRY fakeGenQueries(GLsizei n, GLuint* ids) {
    for (GLsizei i = 0; i < n; ++i) ids[i] = 40u + GLuint(i);
    std::fprintf(stderr, "driver glGenQueriesARB(%d)\n", n);
}
GLboolean APIENTRY fakeIsQuery(GLuint) { return GL_TRUE; }
// Gives a non-null address to each name without a fake of its own, so that the entry point counts
// as resolved.
void fakeOther() {}

// Reads the pointer at call time, so a null string reaches the loader as null.
const char* fakeExtensions() { return s_Extensions; }

// The withheld names are tested first, so that even a name with its own fake, such as
// glIsQueryARB, can be made to look absent. Everything else resolves, whatever the extension
// string says.
void* fakeLookup(const char* name) {
    if (s_Missing && s_Missing->count(name)) return nullptr;
    if (!std::strcmp(name, "glBeginQueryARB")) return reinterpret_cast<void*>(&fakeBeginQuery);
    if (!std::strcmp(name, "glGenQueriesARB")) return reinterpret_cast<void*>(&fakeGenQueries);
    if (!std::strcmp(name, "glIsQueryARB")) return reinterpret_cast<void*>(&fakeIsQuery);
    return reinterpret_cast<void*>(&fakeOther);
}

// Call this before the first use of an extension in the process, because a decision already taken
// would not be revisited. The extensions pointer is kept, not copied, so the string must outlive
// its use; the callers pass literals or null.
void useFakeDriver(const char* extensions, std::initializer_list<const char*> missing = {}) {
    s_Extensions = extensions;
    // Static because s_Missing keeps pointing at it after the return. Clearing it stops names
    // withheld by an earlier call from carrying over.
    static std::map<std::string, void*> names;
    names.clear();
    for (const char* m : missing) names[m] = nullptr;
    s_Missing = &names;
    glymSetExtensionStringSource(&fakeExtensions);
    glymSetProcAddressLookup(&fakeLookup);
    // Keeps a fatal error from opening a message box during the tests. A scenario that wants the
    // box must unset the variable after this call, not before.
    setenv("UPF_NO_MESSAGEBOX", "1", 1);
}

// The trigger name is part of the text, so this constant fits only scenarios whose first call into
// the extension is glBeginQueryARB.
const std::string LOADING = "glyM - loading extension GL_ARB_occlusion_query (triggered by glBeginQueryARB)\n";
const std::string OK = "[ OK ] GL_ARB_occlusion_query (required)\n";
const std::string FAIL = "[FAIL] GL_ARB_occlusion_query (required)\n";

// A record whose load is counted, for registry tests under names of their own.
class CountingRecord : public glym::glymPlugin {
public:
    // The name is assigned in the body because m_Name belongs to the base class and cannot appear
    // in this initialiser list.
    CountingRecord(const char* name, bool required, bool loads = true) : glymPlugin(required), m_Loads(loads) {
        m_Name = name;
    }
    // Copies the public notAdvertised switch into the base's flag at load time, so a test must set
    // the switch before it initialises the record. The return value is the outcome chosen at
    // construction.
    bool load() override {
        ++loadCount;
        m_NotAdvertised = notAdvertised;
        return m_Loads;
    }
    // Gives tests access to the base's flag, to withdraw an extension after it has loaded.
    void disable() { m_Disabled = true; }
    int loadCount = 0;
    bool notAdvertised = false;

private:
    bool m_Loads;
};

}  // namespace

// The expected text is one unbroken string, so a second loading line after the "--" mark would
// break the match. GL_SAMPLES_PASSED_ARB is 0x8914, printed as 35092. The exit status checks
// separately that the first generated id came back as 40.
TEST(GlymLoader, PresentExtensionLoadsOnceAndForwards) {
    EXPECT_EXIT(
        {
            useFakeDriver("GL_ARB_multitexture GL_ARB_occlusion_query GL_EXT_foo");
            glBeginQueryARB(GL_SAMPLES_PASSED_ARB, 7);
            std::fprintf(stderr, "--\n");
            GLuint ids[2] = {};
            glGenQueriesARB(2, ids);
            glBeginQueryARB(GL_SAMPLES_PASSED_ARB, ids[1]);
            std::exit(ids[0] == 40u ? 0 : 1);
        },
        testing::ExitedWithCode(0),
        HasSubstr(LOADING + OK + "driver glBeginQueryARB(35092, 7)\n--\ndriver glGenQueriesARB(2)\n" +
                  "driver glBeginQueryARB(35092, 41)\n"));
}

// An unresolved entry point does not fail the load, even for a required extension: the warning
// comes between the loading line and the OK line, and the call that triggered the load is still
// forwarded.
TEST(GlymLoader, AdvertisedButUnresolvedEntryPointWarnsAndOthersWork) {
    EXPECT_EXIT(
        {
            useFakeDriver("GL_ARB_occlusion_query", {"glIsQueryARB"});
            glBeginQueryARB(GL_SAMPLES_PASSED_ARB, 3);
            std::exit(0);
        },
        testing::ExitedWithCode(0),
        HasSubstr(LOADING + "       WARNING - GL_ARB_occlusion_query - glIsQueryARB not in this driver !\n" + OK +
                  "driver glBeginQueryARB(35092, 3)\n"));
}

// The first call loads the extension with a warning. The expected text then has the loader entered
// again, triggered by glIsQueryARB: it repeats the OK line with no second warning, reports the
// entry point as absent and exits with 255. Without that end, the unresolved call would keep
// coming back to the loader.
TEST(GlymLoader, CallingTheUnresolvedEntryPointEndsInsteadOfRecursing) {
    EXPECT_EXIT(
        {
            useFakeDriver("GL_ARB_occlusion_query", {"glIsQueryARB"});
            glBeginQueryARB(GL_SAMPLES_PASSED_ARB, 3);
            glIsQueryARB(3);
            std::exit(0);
        },
        testing::ExitedWithCode(255),
        HasSubstr("glyM - loading extension GL_ARB_occlusion_query (triggered by glIsQueryARB)\n" + OK +
                  "[FAIL] GL_ARB_occlusion_query - glIsQueryARB not in this driver !\n"));
}

// The exit with 0 after the call is reached only if the loader wrongly lets the call return. The
// word "driver" occurs in the fakes' output and in the warnings but not in LOADING or FAIL, so its
// absence shows that no fake ran.
TEST(GlymLoader, MissingExtensionIsFatalWithoutCallingTheDriver) {
    // Every entry point resolves (as under glvnd), but the driver does not
    // advertise the extension.
    EXPECT_EXIT(
        {
            useFakeDriver("GL_ARB_multitexture");
            glBeginQueryARB(GL_SAMPLES_PASSED_ARB, 7);
            std::exit(0);
        },
        testing::ExitedWithCode(255), AllOf(HasSubstr(LOADING + FAIL), Not(HasSubstr("driver")), Not(HasSubstr("WARNING"))));
    // A null extension string must count as advertising nothing and take the same fatal path, not
    // crash.
    EXPECT_EXIT(
        {
            useFakeDriver(nullptr);
            glBeginQueryARB(GL_SAMPLES_PASSED_ARB, 7);
            std::exit(0);
        },
        testing::ExitedWithCode(255), HasSubstr(LOADING + FAIL));
}

TEST(GlymLoader, FatalMessageBoxIsShownUnlessDisabled) {
    // A stand-in xmessage on the PATH records how it was called.
    TempDir dir;
    // The script writes each of its arguments on a line of its own to the record file. The file
    // system carries the result, since the parent cannot see the child's memory.
    const std::string fake = dir.path() + "/xmessage";
    const std::string record = dir.path() + "/called.txt";
    {
        // The inner block closes the stream before the script is run, so its text is flushed and
        // the file is no longer open for writing.
        std::ofstream f(fake);
        f << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > " << record << "\n";
    }
    ASSERT_EQ(std::system(("chmod +x " + fake).c_str()), 0);
    // The temporary directory comes first so that the script is found ahead of an installed
    // xmessage.
    const std::string path = dir.path() + ":" + std::getenv("PATH");

    // The suppressed case has to come first, because the second case creates the record file whose
    // absence is checked here. There is no exit call after the GL call: if the loader returned,
    // the death test would fail for want of an exit.
    EXPECT_EXIT(
        {
            useFakeDriver("");
            setenv("PATH", path.c_str(), 1);
            setenv("DISPLAY", ":4242", 1);
            glBeginQueryARB(GL_SAMPLES_PASSED_ARB, 7);
        },
        testing::ExitedWithCode(255), HasSubstr(FAIL));
    EXPECT_FALSE(std::ifstream(record).good()) << "UPF_NO_MESSAGEBOX must suppress the box";

    // Differs from the previous child only in the unset variable, which must follow useFakeDriver
    // because that function sets it. PATH and DISPLAY are the same in both, so the variable alone
    // accounts for the box.
    EXPECT_EXIT(
        {
            useFakeDriver("");
            unsetenv("UPF_NO_MESSAGEBOX");
            setenv("PATH", path.c_str(), 1);
            setenv("DISPLAY", ":4242", 1);
            glBeginQueryARB(GL_SAMPLES_PASSED_ARB, 7);
        },
        testing::ExitedWithCode(255), HasSubstr(FAIL));
    // Reading straight after the child's exit relies on the script having finished by then. The
    // box receives both the heading and the failing extension's line.
    std::ifstream in(record);
    const std::string args((std::istreambuf_iterator<char>(in)), {});
    EXPECT_THAT(args, HasSubstr("glyM - Fatal error\n"));
    EXPECT_THAT(args, HasSubstr("[FAIL] GL_ARB_occlusion_query (required)\n"));
}

// The driver advertises only GL_ARB_draw_buffers_blend, yet GL_ARB_draw_buffers counts as present
// because its name is contained in the longer one. A change to whole-word matching would make this
// call fatal.
TEST(GlymLoader, ExtensionNamesMatchAsSubstrings) {
    EXPECT_EXIT(
        {
            useFakeDriver("GL_ARB_draw_buffers_blend");
            GLenum buffers[1] = {GL_COLOR_ATTACHMENT0_EXT};
            glDrawBuffersARB(1, buffers);
            std::exit(0);
        },
        testing::ExitedWithCode(0), HasSubstr("[ OK ] GL_ARB_draw_buffers (required)\n"));
}

// The choice between native and emulated is made once per process, so each combination has its own
// child. The first two unset UPF_NV_BINDLESS so that a value inherited from the caller's
// environment cannot decide the outcome.
TEST(GlymLoader, BufferLoadIsEmulatedWhereTheDriverLacksIt) {
    EXPECT_EXIT(
        {
            useFakeDriver("GL_ARB_shader_storage_buffer_object GL_ARB_gpu_shader_int64");
            unsetenv("UPF_NV_BINDLESS");
            glMakeBufferResidentNV(GL_UNIFORM_BUFFER, GL_READ_WRITE);
            std::exit(glym::bindlessEmulated() ? 0 : 1);
        },
        testing::ExitedWithCode(0),
        HasSubstr("glyM - loading extension GL_NV_shader_buffer_load (triggered by glMakeBufferResidentNV)\n"
                  "glyM - GL_NV_shader_buffer_load emulated over shader storage buffers\n"
                  "[ OK ] GL_NV_shader_buffer_load (required)\n"));
    // With all three NV extensions advertised the native path is chosen, so the exit status is
    // reversed: emulation gives 1. The wildcard matcher accepts whatever is printed.
    EXPECT_EXIT(
        {
            useFakeDriver("GL_NV_shader_buffer_load GL_NV_shader_buffer_store GL_NV_gpu_shader5");
            unsetenv("UPF_NV_BINDLESS");
            std::exit(glym::bindlessEmulated() ? 1 : 0);
        },
        testing::ExitedWithCode(0), testing::_);
    // The variable overrides the advertised extensions: emulation is forced even though the native
    // path was available.
    EXPECT_EXIT(
        {
            useFakeDriver("GL_NV_shader_buffer_load GL_NV_shader_buffer_store GL_NV_gpu_shader5");
            setenv("UPF_NV_BINDLESS", "emulated", 1);
            std::exit(glym::bindlessEmulated() ? 0 : 1);
        },
        testing::ExitedWithCode(0), testing::_);
}

// Two records registered under one name are linked, the first becoming the root. The root was
// built as not required, yet reports required once the alias is registered, so the requirement
// passes upwards; a lookup by name finds the root.
TEST(GlymRegistry, LinkingSharesTheRootsDecision) {
    CountingRecord root("GL_TEST_linking", false);
    CountingRecord alias("GL_TEST_linking", true);
    glymRegisterPlugin(&root);
    glymRegisterPlugin(&alias);
    EXPECT_EQ(alias.parent(), &root);
    EXPECT_EQ(root.parent(), nullptr);
    EXPECT_TRUE(root.isRequired());
    EXPECT_TRUE(alias.isRequired());
    EXPECT_EQ(glymFindPlugin("GL_TEST_linking"), &root);

    // Initialising the alias loads the root once; later calls reuse the decision.
    EXPECT_TRUE(alias.initialize(0));
    EXPECT_TRUE(root.isInitialized());
    EXPECT_TRUE(root.initialize(0));
    EXPECT_TRUE(alias.initialize(0));
    // The alias's own load never runs; its answer comes from the root.
    EXPECT_EQ(root.loadCount, 1);
    EXPECT_EQ(alias.loadCount, 0);

    // A linked record asked before its own initialisation answers for the root.
    CountingRecord late("GL_TEST_linking", false);
    // This record joins after the decision was taken and is never initialised itself, yet it can
    // be asked for availability without the fatal error that an unlinked, undecided record gives.
    glymRegisterPlugin(&late);
    EXPECT_TRUE(late.isAvailable());
    // The linked record reads the root's state at each query and keeps no copy, so disabling the
    // root changes its answer at once.
    root.disable();
    EXPECT_FALSE(late.isAvailable());
    EXPECT_FALSE(root.isAvailable());
}

// Both records load successfully but are marked as not advertised. With flags 0 that makes the
// result false, while flag 2 accepts it. Two records are needed because the first initialise call
// settles a record's answer.
TEST(GlymRegistry, NotAdvertisedNeedsFlagTwo) {
    CountingRecord a("GL_TEST_unadvertised_a", false);
    CountingRecord b("GL_TEST_unadvertised_b", false);
    a.notAdvertised = b.notAdvertised = true;
    glymRegisterPlugin(&a);
    glymRegisterPlugin(&b);
    EXPECT_FALSE(a.initialize(0));
    EXPECT_TRUE(b.initialize(2));
}

// Asking before a decision exists ends the process with error 1, both for a record directly and
// through GLYM_IS_AVAILABLE. Initialise first, then query.
TEST(GlymRegistry, AvailabilityBeforeInitialisationIsFatal) {
    EXPECT_EXIT(
        {
            CountingRecord r("GL_TEST_uninitialised", false);
            glymRegisterPlugin(&r);
            r.isAvailable();
        },
        testing::ExitedWithCode(255), HasSubstr("glyM - FATAL ERROR (1) - please send a bug report\n"));
    EXPECT_EXIT((void)GLYM_IS_AVAILABLE(GL_ARB_compute_shader), testing::ExitedWithCode(255),
                HasSubstr("glyM - FATAL ERROR (1) - please send a bug report\n"));
    // Links are one level deep. Linking grand to child, which already has a parent, ends with
    // error 2; a record must be linked to a root.
    EXPECT_EXIT(
        {
            CountingRecord root("GL_TEST_chain", false);
            CountingRecord child("GL_TEST_chain", false);
            CountingRecord grand("GL_TEST_chain", false);
            child.linkTo(&root);
            grand.linkTo(&child);
        },
        testing::ExitedWithCode(255), HasSubstr("glyM - FATAL ERROR (2) - please send a bug report\n"));
}

// This runs in the parent process, so the null arguments at the end matter: they remove the fakes,
// and the driver tests below then reach the real lookup.
TEST(GlymRegistry, LookupSeamReturnsNullForMissingNames) {
    useFakeDriver("", {"glNoSuchEntryEXT"});
    EXPECT_EQ(glymGetProcAddress("glNoSuchEntryEXT"), nullptr);
    glymSetProcAddressLookup(nullptr);
    glymSetExtensionStringSource(nullptr);
}

// The driver's own lookup under GLX: glXGetProcAddressARB answers any "gl"
// name with a dispatch stub, which must not count as an entry point.
TEST(GlymDriver, LookupTellsDriverEntryPointsFromStubs) {
    // The real lookup needs a current context, which lives until the end of the test.
    GLTestContext context;
    ASSERT_TRUE(context.ok()) << context.error();
    EXPECT_EQ(glymGetProcAddress("glUpfNoSuchEntryPoint"), nullptr);
    EXPECT_EQ(glymGetProcAddress("glNoSuchEntryEXT"), nullptr);
    for (const char* present : {"glBeginQueryARB", "glQueryCounter", "glUseProgramObjectARB", "glDispatchCompute"})
        EXPECT_NE(glymGetProcAddress(present), nullptr) << present;
    // Checked only where the extension is not advertised, since a driver that has it would rightly
    // return an address.
    if (!glymIsAdvertised("GL_NV_shader_buffer_load")) {
        EXPECT_EQ(glymGetProcAddress("glMakeBufferResidentNV"), nullptr);
    }
}

// Only the extension string is faked here. Two children run the same scenario because the warnings
// and the closing lines are matched as separate pieces of the output.
TEST(GlymDriver, AdvertisedExtensionWithoutItsEntryPointsWarnsThenStops) {
    // The extension string claims GL_NV_transform_feedback; the real lookup
    // finds none of its entry points in this driver.
    EXPECT_EXIT(
        {
            GLTestContext context;
            if (!context.ok()) {
                std::fprintf(stderr, "%s\n", context.error().c_str());
                // Status 3 keeps a failed context apart from the loader's own 255.
                std::exit(3);
            }
            s_Extensions = "GL_NV_transform_feedback";
            glymSetExtensionStringSource(&fakeExtensions);
            setenv("UPF_NO_MESSAGEBOX", "1", 1);
            glBeginTransformFeedbackNV(GL_POINTS);
            std::exit(0);
        },
        testing::ExitedWithCode(255),
        HasSubstr("       WARNING - GL_NV_transform_feedback - glBeginTransformFeedbackNV not in this driver !\n"
                  "       WARNING - GL_NV_transform_feedback - glEndTransformFeedbackNV not in this driver !\n"));
    EXPECT_EXIT(
        {
            GLTestContext context;
            s_Extensions = "GL_NV_transform_feedback";
            glymSetExtensionStringSource(&fakeExtensions);
            setenv("UPF_NO_MESSAGEBOX", "1", 1);
            glBeginTransformFeedbackNV(GL_POINTS);
            std::exit(0);
        },
        testing::ExitedWithCode(255),
        HasSubstr("[ OK ] GL_NV_transform_feedback (required)\n"
                  "[FAIL] GL_NV_transform_feedback - glBeginTransformFeedbackNV not in this driver !\n"));
}

// The native mode is forced although the fake driver advertises nothing, so the header depends on
// the requested flags: two are passed, and the store extension must not appear. In this mode
// tables are plain pointers and the table capacity is 0. The header text goes to stderr because
// that is what the matcher reads.
TEST(GlymBindless, NativeHeaderEnablesOnlyTheRequestedExtensions) {
    EXPECT_EXIT(
        {
            useFakeDriver("");
            setenv("UPF_NV_BINDLESS", "native", 1);
            const std::string text =
                glym::glslBindlessHeader(glym::GLSL_NV_SHADER_BUFFER_LOAD | glym::GLSL_NV_GPU_SHADER5);
            std::fprintf(stderr, "%s", text.c_str());
            std::exit(glym::bindlessTableCapacity() == 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0),
        AllOf(HasSubstr("#extension GL_NV_shader_buffer_load : enable\n#extension GL_NV_gpu_shader5 : enable\n"
                        "#define WZ_TABLE(name) uniform coherent uint32_t* name\n"),
              Not(HasSubstr("GL_NV_shader_buffer_store")), Not(HasSubstr("WZ_BINDLESS_EMULATED")),
              HasSubstr("bool wzAtomicMax64(")));
}

TEST(GlymBindless, ByteStoresUseAtomicsOnlyWhenEmulated) {
    // Natively a byte is stored through a byte pointer; the storage-buffer
    // stand-in has no byte type and merges the byte into its word atomically.
    for (const char* mode : {"native", "emulated"}) {
        SCOPED_TRACE(mode);
        // The child prints only the text from the start of wzStoreByte to its first closing brace
        // at a line end, so atomics elsewhere in the header cannot upset the native check; a
        // nested block in that function would cut the slice short. Status 2 means the function was
        // not found. Both matchers are wrapped in one Matcher type because the branches of the
        // conditional need a common type.
        EXPECT_EXIT(
            {
                useFakeDriver("GL_ARB_shader_storage_buffer_object GL_ARB_gpu_shader_int64");
                setenv("UPF_NV_BINDLESS", mode, 1);
                const std::string text = glym::glslBindlessHeader(
                    glym::GLSL_NV_SHADER_BUFFER_LOAD | glym::GLSL_NV_SHADER_BUFFER_STORE | glym::GLSL_NV_GPU_SHADER5);
                const size_t begin = text.find("void wzStoreByte(");
                const size_t end = text.find("}\n", begin);
                if (begin == std::string::npos) std::exit(2);
                std::fprintf(stderr, "[%s]\n", text.substr(begin, end - begin).c_str());
                std::exit(0);
            },
            testing::ExitedWithCode(0),
            std::string(mode) == "native"
                ? testing::Matcher<const std::string&>(
                      AllOf(HasSubstr("[void wzStoreByte("), HasSubstr("(uint8_t*)"), Not(HasSubstr("atomic"))))
                : testing::Matcher<const std::string&>(
                      AllOf(HasSubstr("atomicAnd("), HasSubstr("atomicOr("))));
    }
}

// Errors, console, clock, tuples, arrays, array files and counted pointers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FatalMessage.h"
#include "GLHelpers/GLHelpers.h"
#include "Math/Tuple.h"
#include "Memory/Array.h"
#include "Memory/ArrayTools.h"
#include "Memory/Pointer.h"
#include "System/Errors.h"
#include "System/System.h"
#include "TempDir.h"

using namespace LibWZ;
using testing::StartsWith;
using testing::EndsWith;

// Checks the LibWZ support classes mainly through the text of their failures: a lambda runs inside
// fatalMessage, which gives back the message of the Fatal thrown or "<nothing thrown>", so the
// wording itself is part of what is tested. The array file tests share a fixture that supplies a
// temporary folder and raw reading and writing, which lets them build damaged files and inspect
// saved bytes. The pointer tests watch lifetimes through a log filled by destructors. No test
// depends on another having run.
TEST(LibWZErrors, AssertionAndErrorTexts) {
    EXPECT_EQ(fatalMessage([] { Errors::assertFatal(true, "a == b", "f.cpp", 3); }), "<nothing thrown>");
    EXPECT_EQ(fatalMessage([] { Errors::assertFatal(false, "a == b", "f.cpp", 3); }),
              "**ASSERT FAILED** a == b, file f.cpp, line 3\n");
    // A GLException is caught as a Fatal with its text unchanged.
    EXPECT_EQ(fatalMessage([] { throw GLHelpers::GLException("LibWZ::GLHelpers - OpenGL error (%d), line %d, file %s",
                                                              1282, 7, "x.cpp"); }),
              "LibWZ::GLHelpers - OpenGL error (1282), line 7, file x.cpp");
}

// Rethrowing appends the caller's place to the message. When both do not fit, the inner text is
// shortened and marked with "..." so that the caller's line survives whole.
TEST(LibWZErrors, RethrowWithCallerAddsCallerLineAndKeepsItWhenLong) {
    const std::string m = fatalMessage([] {
        try {
            throw GLHelpers::GLException("inner");
        } catch (const Errors::Fatal& e) {
            Errors::rethrowWithCaller(e, "caller.cpp", 42);
        }
    });
    EXPECT_EQ(m, "inner\n  [caller] file caller.cpp, line 42");

    const std::string longText(5000, 'x');
    const std::string cut = fatalMessage([&] {
        try {
            throw Errors::Fatal("%s", longText.c_str());
        } catch (const Errors::Fatal& e) {
            // The 5000 characters are already cut to 4095 when the exception is built, before any
            // caller is added.
            EXPECT_EQ(std::string(e.message()).size(), 4095u);
            Errors::rethrowWithCaller(e, "caller.cpp", 42);
        }
    });
    // The total stays at 4095. The ending checked below takes 39 characters, "..." included, which
    // leaves 4056 for the original text.
    EXPECT_EQ(cut.size(), 4095u);
    EXPECT_THAT(cut, EndsWith("...\n  [caller] file caller.cpp, line 42"));
}

// EXPECT_EXIT runs the statement in a child process and matches the pattern against its standard
// error. An exit status keeps only its low eight bits, so -1 arrives as 255.
TEST(LibWZErrors, AssertOrExitPrintsAndExitsMinusOne) {
    EXPECT_EXIT(Errors::assertOrExit(false, "m_glId == 0", "LibWZ/GLHelpers/GLHelpers", 9),
                testing::ExitedWithCode(255),
                "\\*\\*ASSERT FAILED\\*\\* m_glId == 0, file LibWZ/GLHelpers/GLHelpers, line 9");
}

// The returned pointer is good only until the next call: the second call gives the same address
// and overwrites the first text. A caller that needs both must copy the first.
TEST(LibWZErrors, FormatStringSharesOneBuffer) {
    const char* a = Errors::formatString("%04d.%04d.offsets.raw", 1024, 256);
    EXPECT_STREQ(a, "1024.0256.offsets.raw");
    const char* b = Errors::formatString("%d", 7);
    EXPECT_EQ(a, b);
    EXPECT_STREQ(a, "7");
}

// The unit follows from the byte count, not from the rounded figure: 1048575 is one byte short of
// 1 MB, so it stays in KB, and 1023.999 is printed as 1024.
TEST(LibWZSystem, ByteSizes) {
    const struct {
        uint32_t n;
        const char* text;
    } cases[] = {{1023, "1023 bytes"}, {1024, "1 KB"}, {1536, "1.5 KB"}, {1048575, "1024 KB"},
                 {1048576, "1 MB"},    {3u << 20, "3 MB"}, {0, "0 bytes"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        std::ostringstream s;
        s << System::ByteSize(c.n);
        EXPECT_EQ(s.str(), c.text);
    }
}

// The colour manipulators are inserted into s but write their escape sequences to standard error,
// so text collected in a string stream holds none of them.
TEST(LibWZSystem, ColoursGoToStandardErrorOnly) {
    std::ostringstream s;
    testing::internal::CaptureStderr();
    s << System::consoleRed << "a" << System::consoleGreen << System::consoleYellow << System::consoleDefault << "b";
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.str(), "ab");
    EXPECT_EQ(err, "\033[1;31m\033[1;32m\033[1;33m\033[0m");
}

TEST(LibWZSystem, FileExistsAndClock) {
    TempDir dir;
    // A folder counts as existing too, not just a regular file.
    EXPECT_TRUE(System::fileExists(dir.path().c_str()));
    EXPECT_FALSE(System::fileExists((dir.path() + "/none").c_str()));
    const int64_t a = System::milliseconds();
    const int64_t b = System::milliseconds();
    EXPECT_LE(a, b);
    // The unit, against the standard steady clock over the same 60 ms.
    const auto start = std::chrono::steady_clock::now();
    const int64_t before = System::milliseconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    const int64_t after = System::milliseconds();
    const double peer = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The wide bounds catch a wrong unit yet tolerate a busy machine: for a peer of 60 ms the
    // clock may report 29 to 121 ms. The 1 ms allows for whole-millisecond readings.
    EXPECT_GE(double(after - before), 0.5 * peer - 1.0) << "peer " << peer << " ms";
    EXPECT_LE(double(after - before), 2.0 * peer + 1.0) << "peer " << peer << " ms";
}

TEST(LibWZTuple, CheckedIndexing) {
    Math::Vec2u v(1, 2);
    Math::Vec3f p(1, 2, 3);
    Math::Mat4x4f m = Math::identityMatrix();
    const Math::Mat4x4f& cm = m;
    EXPECT_EQ(v[1], 2u);
    EXPECT_EQ(p[2], 3.0f);
    EXPECT_EQ(cm[15], 1.0f);
    const std::string prefix = "**ASSERT FAILED** (i>=0) && (i<T_N), file ";
    // Each index is the first one past the end, except the last, where -1 wraps to the largest
    // unsigned value and must fail the same check.
    for (const std::string& msg : {fatalMessage([&] { v[2]; }), fatalMessage([&] { p[3]; }),
                                   fatalMessage([&] { m[16]; }), fatalMessage([&] { cm[16]; }),
                                   fatalMessage([&] { v[unsigned(-1)]; })}) {
        SCOPED_TRACE(msg);
        EXPECT_THAT(msg, StartsWith(prefix));
        EXPECT_NE(msg.back(), '\n');
    }
    // The writable and the read-only accessor are distinct checks.
    EXPECT_NE(fatalMessage([&] { m[16]; }), fatalMessage([&] { cm[16]; }));
}

TEST(LibWZTuple, OrthoIdentityAndPointProduct) {
    const Math::Mat4x4f o = Math::orthoMatrix(0, 1, 0, 1, -1, 1);
    // The layout is row by row, with the translation in the fourth column (indices 3 and 7). For x
    // from 0 to 1 the scale is 2 / (1 - 0) = 2 and the shift -(1 + 0) / (1 - 0) = -1, which maps 0
    // to -1 and 1 to 1.
    const float expected[16] = {2, 0, 0, -1, 0, 2, 0, -1, 0, 0, -1, 0, 0, 0, 0, 1};
    for (unsigned i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(o[i], expected[i]) << i;

    const Math::Vec3f p(0.25f, -2.0f, 7.5f);
    const Math::Vec3f q = Math::identityMatrix() * p;
    EXPECT_EQ(q.x(), p.x());
    EXPECT_EQ(q.y(), p.y());
    EXPECT_EQ(q.z(), p.z());

    // A fourth row other than (0, 0, 0, 1) is ignored: nothing is divided by w.
    Math::Mat4x4f m(1, 0, 0, 1, 0, 2, 0, 0, 0, 0, 3, 0, 5, 5, 5, 5);
    // The point takes the translation: x = 1 + 1 = 2. The last row would give w = 20, and dividing
    // by it would turn x into 0.1.
    const Math::Vec3f r = m * Math::Vec3f(1, 1, 1);
    EXPECT_EQ(r.x(), 2.0f);
    EXPECT_EQ(r.y(), 2.0f);
    EXPECT_EQ(r.z(), 3.0f);
}

TEST(LibWZArray, CheckedAccess) {
    Memory::Array<Math::Vec2u> a;
    EXPECT_EQ(a.size(), 0u);
    EXPECT_THAT(fatalMessage([&] { a[0]; }), StartsWith("Memory::Array - access out of bounds, file "));
    a.allocate(3);
    EXPECT_EQ(a.size(), 3u);
    a[2] = Math::Vec2u(4, 5);
    EXPECT_EQ(a[2].y(), 5u);
    EXPECT_THAT(fatalMessage([&] { a[3]; }), StartsWith("Memory::Array - access out of bounds"));
    // A negative index is refused like one past the end.
    EXPECT_THAT(fatalMessage([&] { a[-1]; }), StartsWith("Memory::Array - access out of bounds"));
}

class LibWZArrayFile : public testing::Test {
protected:
    // Writes the words as they lie in memory and adds no count, so a test decides itself what the
    // header claims. An empty list gives a file of zero bytes.
    static void writeBytes(const std::string& path, const std::vector<uint32_t>& words) {
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(words.data()), std::streamsize(words.size() * 4));
    }
    static std::string fileBytes(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    // GoogleTest builds a new fixture object for each test, so files of one test are not seen by
    // the next.
    TempDir dir;
};

TEST_F(LibWZArrayFile, OffsetTableRoundTrip) {
    Memory::Array<Math::Vec2u> offsets;
    offsets.allocate(256);
    // The product wraps modulo 2^32, which spreads x over the whole 32-bit range, while y counts
    // down from 1023.
    for (int i = 0; i < 256; ++i) offsets[i] = Math::Vec2u(uint32_t(i * 2654435761u), uint32_t(1023 - i));
    const std::string path = dir.path() + "/1024.0256.offsets.raw";
    Memory::saveArray(offsets, path.c_str());
    const std::string bytes = fileBytes(path);
    // The file is a 4-byte count followed by 256 pairs of 8 bytes: 4 + 2048 = 2052. Stopping here
    // on a wrong size also protects the copies below from reading past the end.
    ASSERT_EQ(bytes.size(), 2052u);
    uint32_t count = 0, firstY = 0;
    std::memcpy(&count, bytes.data(), 4);
    // Byte 8 is the first pair's y, after the count and x.
    std::memcpy(&firstY, bytes.data() + 8, 4);
    EXPECT_EQ(count, 256u);
    EXPECT_EQ(firstY, 1023u);

    Memory::Array<Math::Vec2u> back;
    Memory::loadArray(back, path.c_str());
    ASSERT_EQ(back.size(), 256u);
    EXPECT_EQ(std::memcmp(back.raw(), offsets.raw(), 2048), 0);
    // No ".part" file may be left beside the finished one.
    EXPECT_FALSE(System::fileExists((path + ".part").c_str()));
}

TEST_F(LibWZArrayFile, MissingShortEmptyAndZeroCountFiles) {
    Memory::Array<Math::Vec2u> a;
    const std::string missing = dir.path() + "/missing.raw";
    EXPECT_EQ(fatalMessage([&] { Memory::loadArray(a, missing.c_str()); }),
              "loadArray - Cannot open file '" + missing + "'");

    const std::string empty = dir.path() + "/empty.raw";
    writeBytes(empty, {});
    EXPECT_THAT(fatalMessage([&] { Memory::loadArray(a, empty.c_str()); }), StartsWith("**ASSERT FAILED** sz == 1, file LibWZ/Memory/ArrayTools, line "));

    // The header promises 256 pairs but only 100 follow, so the count is read and the element
    // check fails.
    std::vector<uint32_t> words = {256};
    for (int i = 0; i < 100; ++i) words.insert(words.end(), {uint32_t(i), uint32_t(i)});
    const std::string shortFile = dir.path() + "/short.raw";
    writeBytes(shortFile, words);
    EXPECT_THAT(fatalMessage([&] { Memory::loadArray(a, shortFile.c_str()); }),
                StartsWith("**ASSERT FAILED** sz == _array.size(), file LibWZ/Memory/ArrayTools, line "));

    const std::string zero = dir.path() + "/zero.raw";
    writeBytes(zero, {0});
    // A count of zero is a valid file, and loading it leaves the array empty even after the three
    // failed loads into the same array.
    Memory::loadArray(a, zero.c_str());
    EXPECT_EQ(a.size(), 0u);
}

TEST_F(LibWZArrayFile, SaveIntoMissingFolderFails) {
    Memory::Array<Math::Vec2u> a;
    a.allocate(1);
    a[0] = Math::Vec2u(1, 2);
    const std::string bad = dir.path() + "/no/such/dir.raw";
    EXPECT_EQ(fatalMessage([&] { Memory::saveArray(a, bad.c_str()); }), "saveArray - Cannot open file '" + bad + "'");
}

namespace {
// Appends its id to the log when destroyed, so a test sees which object died, when, and whether it
// died twice. The log is borrowed and must outlive the object.
struct Tracked {
    explicit Tracked(std::vector<int>* log, int id) : log(log), id(id) {}
    ~Tracked() { log->push_back(id); }
    std::vector<int>* log;
    int id;
};
}  // namespace

TEST(LibWZCountedPointer, SharingReleaseAndAssignment) {
    // Declared before the pointers, so it is destroyed after them.
    std::vector<int> destroyed;
    Memory::CountedPointer<Tracked> a(new Tracked(&destroyed, 1));
    Memory::CountedPointer<Tracked> b(new Tracked(&destroyed, 2));
    {
        Memory::CountedPointer<Tracked> c = b;
        EXPECT_EQ(b.refCount(), 2);
    }
    EXPECT_EQ(b.refCount(), 1);
    // Assigning over the last share of object 1 destroys it, then shares object 2.
    a = b;
    EXPECT_EQ(destroyed, std::vector<int>({1}));
    EXPECT_EQ(b.refCount(), 2);
    EXPECT_EQ(a->id, 2);
    // Self-assignment must leave the count as it was: a and b still share object 2.
    a = a;
    EXPECT_EQ(a.refCount(), 2);
    a.release();
    // The first release only lowers the count to 1; this one drops the last share and destroys
    // object 2.
    b.release();
    EXPECT_EQ(destroyed, std::vector<int>({1, 2}));

    Memory::CountedPointer<Tracked> empty;
    // Access through an empty pointer throws instead of dereferencing null.
    EXPECT_THAT(fatalMessage([&] { empty->id; }), StartsWith("Invalid pointer !, file "));
}

TEST(LibWZCountedPointer, TransferChecks) {
    uint32_t* counter = nullptr;
    int* object = nullptr;
    int value = 3;
    // An object that comes without a counter is refused.
    EXPECT_THAT(fatalMessage([&] { Memory::TransferRefCount<int>(&counter, &object, nullptr, &value); }),
                StartsWith("**ASSERT FAILED** src == NULL"));
    // The limit is 2^31, half of what the 32-bit counter could hold, so a further share is refused
    // long before the count could wrap to zero.
    uint32_t full = 0x80000000u;
    EXPECT_EQ(fatalMessage([&] { Memory::TransferRefCount<int>(&counter, &object, &full, &value); }),
              "TransferRefCount - instance counter reached its maximum value!");
}

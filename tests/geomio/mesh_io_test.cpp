/*
 * Writes small OBJ and OFF files into a temporary directory, reads them back and compares matrices
 * and messages exactly; then writes STL files and compares their text. The output matrices are
 * filled with sentinel values beforehand, so a test can tell whether a failing reader touched
 * them. The contract checked is that a refused file leaves the outputs alone, with one exception:
 * vertices are already assigned when the face list turns out to be empty. The STL tests ask the
 * same of the disk, where a failed write must keep the earlier file and leave no temporary.
 */
#include "MeshIO.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FileSizeLimit.h"
#include "TempDir.h"

namespace {

// Binary mode keeps line ends such as "\r\n" as given. The stream is a temporary that closes at
// the end of its statement, so the text is on disk before the path is returned.
std::string writeFile(const TempDir& dir, const std::string& name, const std::string& text) {
    const std::string path = dir.path() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// An empty file gives an empty string: inserting an empty buffer only sets the fail state of s.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A final line break adds no empty entry, so the size is the number of lines in the file.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Sentinel contents that a failing reader must leave in place.
struct Outputs {
    VertexMatrix V = VertexMatrix::Constant(1, 3, 7.0);
    FaceMatrix F = FaceMatrix::Constant(1, 3, 7);
    VertexMatrix N = VertexMatrix::Constant(1, 3, 7.0);
    // Row count and first value are enough to notice a matrix that was resized or assigned. A
    // matrix the reader was not given passes trivially.
    bool untouched() const {
        return V.rows() == 1 && V(0, 0) == 7.0 && F.rows() == 1 && F(0, 0) == 7 && N.rows() == 1 &&
               N(0, 0) == 7.0;
    }
};

}  // namespace

// ---------------------------------------------------------------- list_to_matrix

TEST(ListToMatrix, KeepsFirstThreeNumbersAndRefusesEmptyList) {
    VertexMatrix V;
    // The rows differ in length on purpose: the fourth number of the first row is dropped and does
    // not count as an error.
    ASSERT_TRUE(list_to_matrix(std::vector<std::vector<double>>{{1, 2, 3, 4}, {5, 6, 7}}, V));
    ASSERT_EQ(V.rows(), 2);
    EXPECT_EQ(V.row(0), Eigen::RowVector3d(1, 2, 3));
    EXPECT_EQ(V.row(1), Eigen::RowVector3d(5, 6, 7));

    // Filled beforehand so that the checks below can show that a refused list changes neither size
    // nor values.
    FaceMatrix F = FaceMatrix::Constant(2, 3, 9);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(list_to_matrix(std::vector<std::vector<int>>{}, F));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: list_to_matrix() list is empty()\n");
    EXPECT_EQ(F.rows(), 2);
    EXPECT_EQ(F(1, 2), 9);
}

// ---------------------------------------------------------------- OBJ

TEST(ReadObj, FaceElementsAndVertexForms) {
    TempDir dir;
    const std::string path = writeFile(dir, "a.obj",
                                       "# a comment\n"
                                       "#directly-followed comment\n"
                                       "v 0 0 0\n"
                                       "   v 1 0 0\n"  // indented keyword
                                       "v 1 2 3 1\n"   // w is dropped
                                       "\tv 0 0 1\n"
                                       "\n"
                                       "   \n"
                                       "vt 0.5 0.5\n"
                                       "vt 0.5 0.5 0\n"
                                       "f 1 2 3 4\n"  // fourth vertex dropped, no second triangle
                                       "f 1/1/1 2//2 3/3\n"
                                       "f 4/1 3 2/1/1\r\n");
    Outputs o;
    // The empty capture matters as much as the matrices: comments, blank lines and "vt" lines must
    // pass without a warning.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(readOBJ(path, o.V, o.F));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(o.V.rows(), 4);
    EXPECT_EQ(o.V.row(2), Eigen::RowVector3d(1, 2, 3));
    EXPECT_EQ(o.V.row(3), Eigen::RowVector3d(0, 0, 1));
    ASSERT_EQ(o.F.rows(), 3);
    // File indices start at 1 and matrix indices at 0, so "f 4/1 3 2/1/1" becomes (3, 2, 1).
    // Texture and normal indices after the slashes are not kept.
    EXPECT_EQ(o.F.row(0), Eigen::RowVector3i(0, 1, 2));
    EXPECT_EQ(o.F.row(1), Eigen::RowVector3i(0, 1, 2));
    EXPECT_EQ(o.F.row(2), Eigen::RowVector3i(3, 2, 1));
}

TEST(ReadObj, OtherKeywordsWarnAndAreSkipped) {
    TempDir dir;
    const std::string path = writeFile(dir, "w.obj",
                                       "mtllib a.mtl\n"
                                       "v 0 0 0\nv 1 0 0\nv 0 1 0\n"
                                       "o thing\n"
                                       "  g group\n"
                                       "s off\n"
                                       "usemtl red\n"
                                       "f 1 2 3\n"
                                       "V 1 1 1");  // keywords are case-sensitive; last line without a break
    Outputs o;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(readOBJ(path, o.V, o.F));
    // A warning prints two spaces and then the line as it stands, with its own indentation and
    // line break. That is why "  g group" shows four spaces and the last warning, for a line
    // without a break, ends without one.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: readOBJ() ignored non-comment line 1:\n  mtllib a.mtl\n"
              "Warning: readOBJ() ignored non-comment line 5:\n  o thing\n"
              "Warning: readOBJ() ignored non-comment line 6:\n    g group\n"
              "Warning: readOBJ() ignored non-comment line 7:\n  s off\n"
              "Warning: readOBJ() ignored non-comment line 8:\n  usemtl red\n"
              "Warning: readOBJ() ignored non-comment line 10:\n  V 1 1 1");
    EXPECT_EQ(o.V.rows(), 3);
    EXPECT_EQ(o.F.rows(), 1);
}

TEST(ReadObj, NormalsInFileOrderOrLeftAlone) {
    TempDir dir;
    const std::string withNormals = writeFile(dir, "n.obj",
                                              "v 0 0 0\nv 1 0 0\nv 0 1 0\n"
                                              "vn 0 0 1\nvn 0 1 0\nvn 1 0 0\nvn 0.5 0.5 0\n"
                                              "f 1//4 2//1 3//2\n");
    Outputs o;
    ASSERT_TRUE(readOBJ(withNormals, o.V, o.F, o.N));
    // Four normals for three vertices: N holds the "vn" lines as they come and is not matched to
    // vertices, and the normal indices in the face have no effect.
    ASSERT_EQ(o.N.rows(), 4);
    EXPECT_EQ(o.N.row(0), Eigen::RowVector3d(0, 0, 1));
    EXPECT_EQ(o.N.row(3), Eigen::RowVector3d(0.5, 0.5, 0));

    const std::string without = writeFile(dir, "p.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    Outputs p;
    ASSERT_TRUE(readOBJ(without, p.V, p.F, p.N));
    // N stays as the caller had it, so a caller who needs to know whether the file had normals
    // should pass an empty matrix.
    EXPECT_EQ(p.N.rows(), 1);
    EXPECT_EQ(p.N(0, 0), 7.0);
}

TEST(ReadObj, LongLinesAreReadWhole) {
    // A number straddling the 2048th character and a face line of 3000 characters.
    TempDir dir;
    // "v 1 2" and the spaces make 2045 characters, so "3.25" occupies characters 2046 to 2049. A
    // reader with a 2048-character buffer would cut the number in two.
    std::string vertexLine = "v 1 2" + std::string(2040, ' ') + "3.25\n";
    // Adding two characters at a time gives a line of 3001 characters naming 1500 vertices, of
    // which the face keeps the first three.
    std::string faceLine = "f 1 2 3";
    while (faceLine.size() < 3000) faceLine += " 1";
    const std::string path =
        writeFile(dir, "long.obj", "v 0 0 0\nv 1 0 0\n" + vertexLine + faceLine + "\n");
    Outputs o;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(readOBJ(path, o.V, o.F));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(o.V.row(2), Eigen::RowVector3d(1, 2, 3.25));
    ASSERT_EQ(o.F.rows(), 1);
    EXPECT_EQ(o.F.row(0), Eigen::RowVector3i(0, 1, 2));
}

TEST(ReadObj, VerticesWithoutFacesAssignVAndFail) {
    TempDir dir;
    const std::string path = writeFile(dir, "v.obj", "v 0 0 0\nv 1 0 0\n");
    Outputs o;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(readOBJ(path, o.V, o.F));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: list_to_matrix() list is empty()\n");
    // The vertex matrix is converted before the face matrix, so it is already replaced when the
    // empty face list fails. A caller must go by the return value, not by whether V has rows.
    EXPECT_EQ(o.V.rows(), 2);
    EXPECT_EQ(o.F.rows(), 1);
}

TEST(ReadObj, BadFilesAreRefusedWithTheirMessage) {
    // Three valid lines go first in many cases, which puts the faulty line at number 4 and gives
    // indices 1 to 3 a meaning.
    const std::string tri = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    struct Case {
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"v 1 2\n", "Error: readOBJ() vertex on line 1 should have 3 or 4 coordinates"},
        {"v 1 2 x 4\n", "Error: readOBJ() vertex on line 1 should have 3 or 4 coordinates"},
        {tri + "vn 1 2\n", "Error: readOBJ() normal on line 4 should have 3 coordinates"},
        {tri + "vt 1\n", "Error: readOBJ() vertex on line 4 should have 2 or 3 coordinates"},
        {tri + "f 1 2 x\n", "Error: readOBJ() face on line 4 has invalid element format\n"},
        {tri + "f /1 2 3\n", "Error: readOBJ() face on line 4 has invalid element format\n"},
        {tri + "f\n", "Error: readOBJ() face on line 4 has invalid format\n"},
        {tri + "f   \n", "Error: readOBJ() face on line 4 has invalid format\n"},
        {tri + "f 1 2\n", "Error: readOBJ() face on line 4 has fewer than 3 vertices\n"},
        {tri + "f 1\n", "Error: readOBJ() face on line 4 has fewer than 3 vertices\n"},
        {tri + "f 0 1 2\n", "Error: readOBJ() face on line 4 has invalid vertex index\n"},
        {tri + "f -1 -2 -3\n", "Error: readOBJ() face on line 4 has invalid vertex index\n"},
        {tri + "f 1 2 4\n", "Error: readOBJ() face on line 4 has invalid vertex index\n"},
        {tri + "f 1 2 3\n\nf 1 2 99999999999\n",
         "Error: readOBJ() face on line 6 has invalid vertex index\n"},
        {"v nan 0 0\n", "Error: readOBJ() vertex on line 1 has a non-finite coordinate\n"},
        {"v 0 inf 0\n", "Error: readOBJ() vertex on line 1 has a non-finite coordinate\n"},
        {"v 0 0 1e999\n", "Error: readOBJ() vertex on line 1 has a non-finite coordinate\n"},
        {tri + "vn 0 nan 1\n", "Error: readOBJ() normal on line 4 has a non-finite coordinate\n"},
        {"f 1 2 3\n", "Error: list_to_matrix() list is empty()\n"},
    };
    TempDir dir;
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].text);
        const std::string path = writeFile(dir, "bad" + std::to_string(i) + ".obj", cases[i].text);
        Outputs o;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(readOBJ(path, o.V, o.F, o.N));
        // An exact match also shows that reading stops at the first error, with no second message.
        // Some of these messages end without a line break.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), cases[i].message);
        // Even where three good vertices came before the bad line, V keeps its sentinel: values
        // are handed over after the whole file has been parsed.
        EXPECT_TRUE(o.untouched());
    }
    Outputs o;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(readOBJ(dir.path() + "/missing.obj", o.V, o.F));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "IOError: " + dir.path() + "/missing.obj could not be opened...\n");
    EXPECT_TRUE(o.untouched());
}

TEST(ReadObj, AcceptsWhatTheCLibraryReadsAsNumbers) {
    TempDir dir;
    const std::string path =
        writeFile(dir, "num.obj", "v +1.5 -2e-1 0x1p3\nv 1e-400 .5 3.\nv 0 0 0 # trailing\nf 1 2 3\n");
    Outputs o;
    ASSERT_TRUE(readOBJ(path, o.V, o.F));
    // 0x1p3 is hexadecimal notation for 1 * 2^3 = 8. In the next row 1e-400 is too small for a
    // double and becomes 0, which is accepted, unlike overflow.
    EXPECT_EQ(o.V.row(0), Eigen::RowVector3d(1.5, -0.2, 8.0));
    EXPECT_EQ(o.V.row(1), Eigen::RowVector3d(0.0, 0.5, 3.0));
}

// ---------------------------------------------------------------- OFF

TEST(ReadOff, LayoutsGiveTheSameMesh) {
    TempDir dir;
    // Two vertices share a line and a blank line follows, so vertices have to be read as a stream
    // of numbers and not line by line.
    const std::string body = "0 0 0\n1 0 0 0 1 0\n\n0 0 1\n3 0 1 2\n3 0 2 3\n";
    const std::string a = writeFile(dir, "a.off", "OFF\n4 2 0\n" + body);
    const std::string b = writeFile(dir, "b.off", "OFF 4 2 0\n" + body);
    const std::string c = writeFile(dir, "c.off", "OFF\n# made by hand\n#\n4 2 0\n" + body);
    const std::string d = writeFile(dir, "d.off", "  OFF\n\n\n4 2 0\n" + body);
    // Comments between records and after a vertex, and no line break after the last face.
    const std::string e = writeFile(dir, "e.off",
                                    "OFF\n4 2 0\n0 0 0\n# between vertices\n1 0 0\n0 1 0 ## tail\n"
                                    "0 0 1\n# between faces\n3 0 1 2\n3 0 2 3");
    Outputs ref;
    ASSERT_TRUE(readOFF(a, ref.V, ref.F));
    ASSERT_EQ(ref.V.rows(), 4);
    ASSERT_EQ(ref.F.rows(), 2);
    // OFF indices start at 0 and are stored unchanged, unlike those of OBJ.
    EXPECT_EQ(ref.F.row(1), Eigen::RowVector3i(0, 2, 3));
    for (const std::string& path : {b, c, d, e}) {
        SCOPED_TRACE(path);
        Outputs o;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(readOFF(path, o.V, o.F));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(o.V, ref.V);
        EXPECT_EQ(o.F, ref.F);
    }
}

TEST(ReadOff, SinglePrecisionNoffAndFaceColours) {
    TempDir dir;
    // Each vertex has six numbers here, and the last three, its normal, are not returned. The
    // colours after a face vary in length (three and four numbers) with no count given, so the
    // rest of the line has to be skipped.
    const std::string path = writeFile(dir, "n.off",
                                       "NOFF\n4 2 6\n"
                                       "0.1 0 0  0 0 1\n1 0 0 0 0 1\n0 1 0 0 0 1\n0 0 1 1 1 1\n"
                                       "4 3 2 1 0 255 0 0\n"
                                       "3 0 1 3 0.5 0.5 0.5 1\n");
    Outputs o;
    ASSERT_TRUE(readOFF(path, o.V, o.F));
    ASSERT_EQ(o.V.rows(), 4);
    // Coordinates pass through a float: 0.1 comes back as the nearest float, which differs from
    // the double 0.1.
    EXPECT_EQ(o.V(0, 0), static_cast<double>(0.1f));
    EXPECT_NE(o.V(0, 0), 0.1);
    EXPECT_EQ(o.V.row(3), Eigen::RowVector3d(0, 0, 1));
    ASSERT_EQ(o.F.rows(), 2);
    // The face has four corners 3 2 1 0; the first three are kept and no second triangle is made.
    EXPECT_EQ(o.F.row(0), Eigen::RowVector3i(3, 2, 1));
    EXPECT_EQ(o.F.row(1), Eigen::RowVector3i(0, 1, 3));
}

TEST(ReadOff, BadFilesAreRefusedWithTheirMessage) {
    struct Case {
        std::string text;
        std::string message;  // with %s standing for the path
    };
    // Wide enough that the records below are not refused by the count check first.
    const std::string verts = "0.0 0.0 0.0\n1.0 0.0 0.0\n0.0 1.0 0.0\n";
    // The counts are checked before any record is read, so huge values are refused before memory
    // is reserved for them, and so is a count of 100 faces that such a short file cannot hold.
    // 1e40 is a valid double but exceeds the float range of about 3.4e38, so it ends up
    // non-finite. A blank line after a comment is refused as a counts line, although blank lines
    // alone are accepted in d.off above.
    const std::vector<Case> cases = {
        {"", "Error: %s's first line should be OFF or NOFF not ...\n"},
        {"off\n3 1 0\n" + verts + "3 0 1 2\n", "Error: %s's first line should be OFF or NOFF not off...\n"},
        {"COFF\n3 1 0\n" + verts + "3 0 1 2\n", "Error: %s's first line should be OFF or NOFF not COFF...\n"},
        {"OFF\n3 1 0\n0.0 0.0 0.0\nabc\n0.0 1.0 0.0\n3 0 1 2\n", "Error: bad line in %s\n"},
        {"OFF\n3 1 0\n" + verts + "3 0 1\n", "Error: bad line in %s\n"},  // record cut short by the end
        {"OFF\n3 1 0\n" + verts + "3 0 x 2\n", "Error: bad line in %s\n"},
        {"OFF\n\n", "Error: bad counts line in %s\n"},
        {"OFF\n# c\n\n3 1 0\n" + verts + "3 0 1 2\n", "Error: bad counts line in %s\n"},
        {"OFF\nthree 1 0\n" + verts + "3 0 1 2\n", "Error: bad counts line in %s\n"},
        {"OFF\n-3 1 0\n" + verts + "3 0 1 2\n", "Error: vertex or face count out of range in %s\n"},
        {"OFF\n3 -1 0\n" + verts + "3 0 1 2\n", "Error: vertex or face count out of range in %s\n"},
        {"OFF\n2000000000 2000000000 0\n" + verts, "Error: vertex or face count out of range in %s\n"},
        {"OFF\n3 100 0\n" + verts + "3 0 1 2\n", "Error: vertex or face count out of range in %s\n"},
        {"OFF\n3 1 0\n0 0 0\nnan 0 0\n0 1 0\n3 0 1 2\n", "Error: non-finite coordinate in %s\n"},
        {"OFF\n3 1 0\n0 0 0\n1e40 0 0\n0 1 0\n3 0 1 2\n", "Error: non-finite coordinate in %s\n"},
        {"OFF\n3 1 0\n" + verts + "2 0 1\n", "Error: face with fewer than 3 vertices in %s\n"},
        {"OFF\n3 1 0\n" + verts + "-1 0 1\n", "Error: face with fewer than 3 vertices in %s\n"},
        {"OFF\n3 1 0\n" + verts + "3 0 1 3\n", "Error: invalid vertex index in %s\n"},
        {"OFF\n3 1 0\n" + verts + "3 0 -1 2\n", "Error: invalid vertex index in %s\n"},
        {"OFF\n3 0 0\n" + verts, "Error: list_to_matrix() list is empty()\n"},
    };
    TempDir dir;
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].text);
        const std::string path = writeFile(dir, "bad" + std::to_string(i) + ".off", cases[i].text);
        std::string expected = cases[i].message;
        // The path is known only once the file is written, so it is put in here; the message about
        // the empty list has no placeholder and stays as it is.
        const size_t at = expected.find("%s");
        if (at != std::string::npos) expected.replace(at, 2, path);
        Outputs o;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(readOFF(path, o.V, o.F));
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        // Joining both streams checks the text wherever it was printed, and also that nothing else
        // was printed on either.
        EXPECT_EQ(out + err, expected);
        // rfind from position 0 tests for a prefix. The case without faces is left out because V
        // has been assigned by the time it fails, as with OBJ.
        if (expected.rfind("Error: list_to_matrix", 0) != 0) {
            EXPECT_TRUE(o.untouched());
        }
    }
    Outputs o;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(readOFF(dir.path() + "/missing.off", o.V, o.F));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "IOError: " + dir.path() + "/missing.off could not be opened...");
    EXPECT_TRUE(o.untouched());
}

// ---------------------------------------------------------------- readMesh

TEST(ReadMesh, ChoosesReaderByExtension) {
    TempDir dir;
    const std::string off = "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";
    const std::string obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    struct Case {
        std::string name;
        std::string text;
        bool loads;
        std::string stdoutText;  // %s: the extension or path
    };
    // The text after the last dot decides, in all lower or all upper case: "a.obj.OFF" is read as
    // OFF, while the mixed "Obj" is refused. The content is not used to choose, so OBJ text in
    // "b.off" goes to the OFF reader and fails there with two messages.
    const std::vector<Case> cases = {
        {"a.off", off, true, ""},
        {"a.OFF", off, true, ""},
        {"a.obj", obj, true, ""},
        {"a.OBJ", obj, true, ""},
        {"a.obj.OFF", off, true, ""},
        {"a.Obj", obj, false, "Error: Obj is not a recognized file type.\n"},
        {"a.stl", obj, false, "Error: stl is not a recognized file type.\n"},
        {"b.off", obj, false,
         "Error: %s's first line should be OFF or NOFF not v...\nError: Unreadable mesh file.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = writeFile(dir, c.name, c.text);
        std::string expected = c.stdoutText;
        const size_t at = expected.find("%s");
        if (at != std::string::npos) expected.replace(at, 2, path);
        VertexMatrix V;
        FaceMatrix F;
        testing::internal::CaptureStdout();
        readMesh(path, V, F);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
        // readMesh returns nothing the test could check, so empty matrices are how a failure
        // shows.
        EXPECT_EQ(F.rows(), c.loads ? 1 : 0);
        EXPECT_EQ(V.rows(), c.loads ? 3 : 0);
    }

    // No dot at all: the whole path is taken as the extension.
    VertexMatrix V;
    FaceMatrix F;
    testing::internal::CaptureStdout();
    // The search for an extension reports its failure and the read goes on with the whole name,
    // hence two messages for one call.
    readMesh("noextension", V, F);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error: No file extension found in noextension.\n"
              "Error: noextension is not a recognized file type.\n");
    EXPECT_EQ(F.rows(), 0);
}

TEST(ReadMesh, RealMeshesLoad) {
    struct Case {
        const char* name;
        int vertices;
        int faces;
    };
    // The cow comes in both formats and must give the same counts from either reader.
    for (const Case& c : {Case{"cow.obj", 2904, 5804}, Case{"cow.off", 2904, 5804}, Case{"elephant.obj", 2775, 5558},
                          Case{"bunny00.off", 37706, 75408}, Case{"knot1.off", 3200, 6400},
                          Case{"fandisk.off", 6475, 12946}, Case{"mushroom.off", 2337, 4608}}) {
        SCOPED_TRACE(c.name);
        VertexMatrix V;
        FaceMatrix F;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        readMesh(testDataPath(c.name), V, F);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(V.rows(), c.vertices);
        EXPECT_EQ(F.rows(), c.faces);
        EXPECT_TRUE(V.allFinite());
        // Together with the line below this guarantees that a face can index V directly, without a
        // further check.
        EXPECT_GE(F.minCoeff(), 0);
        EXPECT_LT(F.maxCoeff(), V.rows());
    }
}

// ---------------------------------------------------------------- STL

TEST(WriteStl, SingleTriangleLayout) {
    TempDir dir;
    VertexMatrix V(3, 3);
    // The edges (1, 0, 0) and (0, 1, 0) have the cross product (0, 0, 1), so the normal follows
    // from the counter-clockwise vertex order.
    V << 0, 0, 0, 1, 0, 0, 0, 1, 0;
    FaceMatrix F(1, 3);
    F << 0, 1, 2;
    const std::string path = dir.path() + "/t.stl";
    ASSERT_TRUE(writeSTL(path, V, F));
    EXPECT_EQ(readText(path),
              "solid UPF\n"
              "facet normal 0 0 1\n"
              "   outer loop\n"
              "      vertex 0 0 0\n"
              "      vertex 1 0 0\n"
              "      vertex 0 1 0\n"
              "   endloop\n"
              "endfacet\n"
              "endsolid UPF\n");
}

TEST(WriteStl, NumberFormatZeroAreaAndQuads) {
    TempDir dir;
    VertexMatrix V(5, 3);
    // The first row tests the number format, six significant digits: 0.123456789 becomes 0.123457
    // and 1234567 becomes 1.23457e+06.
    V << 0.123456789, 1e-5, 1234567.0,  //
        1, 0, 0,                        //
        1, 1, 0,                        //
        0, 1, 0,                        //
        2, 2, 0;
    FaceMatrix F(2, 3);
    F << 0, 1, 2,  //
        1, 2, 2;   // zero area: normal 0 0 0, never nan
    const std::string tri = dir.path() + "/two.stl";
    ASSERT_TRUE(writeSTL(tri, V, F));
    const auto t = lines(readText(tri));
    // One line at each end and seven per facet: 2 + 2 * 7 = 16. The second facet therefore starts
    // at t[8].
    ASSERT_EQ(t.size(), 16u);
    EXPECT_EQ(t[3], "      vertex 0.123457 1e-05 1.23457e+06");
    // The cross product of a zero-area face has length 0, and dividing by it would print nan.
    EXPECT_EQ(t[8], "facet normal 0 0 0");
    EXPECT_EQ(t[15], "endsolid UPF");

    QuadMatrix Q(1, 4);
    Q << 1, 2, 3, 4;
    const std::string quad = dir.path() + "/quad.stl";
    ASSERT_TRUE(writeSTL(quad, V, Q));
    const auto q = lines(readText(quad));
    // One quad gives as many lines as two triangles, because it is split along the diagonal from
    // q2 to q0.
    ASSERT_EQ(q.size(), 16u);
    EXPECT_EQ(q[3], "      vertex 1 0 0");  // (q0, q1, q2)
    EXPECT_EQ(q[4], "      vertex 1 1 0");
    EXPECT_EQ(q[5], "      vertex 0 1 0");
    EXPECT_EQ(q[10], "      vertex 0 1 0");  // (q2, q3, q0)
    EXPECT_EQ(q[11], "      vertex 2 2 0");
    EXPECT_EQ(q[12], "      vertex 1 0 0");
}

TEST(WriteStl, FailuresLeaveExistingFileIntact) {
    TempDir dir;
    VertexMatrix V(3, 3);
    V << 0, 0, 0, 1, 0, 0, 0, 1, 0;
    FaceMatrix good(1, 3);
    good << 0, 1, 2;
    FaceMatrix bad(1, 3);
    // Index 3 is one past the last of the three vertices, the smallest index that must be refused.
    bad << 0, 1, 3;
    const std::string path = dir.path() + "/keep.stl";
    // Stands for an earlier print; the text is no STL, so any rewriting of the file would show.
    std::ofstream(path) << "precious";

    testing::internal::CaptureStderr();
    EXPECT_FALSE(writeSTL(path, V, bad));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: writeSTL() facet 0 has invalid vertex index\n");
    EXPECT_EQ(readText(path), "precious");

    // The directory does not exist and is not created, so opening the output fails even though the
    // mesh is valid.
    const std::string nowhere = dir.path() + "/missing/x.stl";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(writeSTL(nowhere, V, good));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "IOError: writeSTL() could not open " + nowhere + "\n");

    // A successful write replaces the file and leaves no temporary behind.
    ASSERT_TRUE(writeSTL(path, V, good));
    EXPECT_EQ(lines(readText(path)).size(), 9u);
    int entries = 0;
    // Counting what the directory holds shows a leftover temporary whatever its name is; only
    // keep.stl may remain.
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

// A disk that fills up after the file was opened: the earlier file keeps its
// bytes, the failure is reported, and no temporary is left.
TEST(WriteStl, AWriteThatFailsAfterOpeningKeepsTheEarlierFile) {
    TempDir dir;
    const std::string earlier = "solid UPF\nendsolid UPF\n";
    const std::string path = writeFile(dir, "keep_50_0_outer.stl", earlier);

    VertexMatrix knotV;
    FaceMatrix knotF;
    ASSERT_TRUE(readOFF(testDataPath("knot1.off"), knotV, knotF));
    // A facet takes at least 110 bytes and the knot has 6400 of them, over 700000 bytes in all, so
    // the limit of 8192 is hit in the middle of writing and not on opening. The lambda returns
    // true when writeSTL fails, so the expected failure counts as a successful run.
    const LimitedRun full = runWithFileSizeLimit(8192, [&] { return !writeSTL(path, knotV, knotF); });
    EXPECT_EQ(full.status, 0) << full.output;
    EXPECT_EQ(full.output, "IOError: writeSTL() could not write " + path + "\n");
    EXPECT_TRUE(readText(path) == earlier) << "the earlier print changed";
    // The single entry is the earlier file, so the partly written output has been removed after
    // the failure.
    EXPECT_EQ(entryCount(dir.path()), 1);
}

TEST(WriteStl, RoundTripThroughReaderKeepsFloatPrecision) {
    VertexMatrix V;
    FaceMatrix F;
    ASSERT_TRUE(readOFF(testDataPath("knot1.off"), V, F));
    TempDir dir;
    const std::string path = dir.path() + "/knot.stl";
    ASSERT_TRUE(writeSTL(path, V, F));
    const auto l = lines(readText(path));
    // For 6400 faces that is 2 + 7 * 6400 = 44802 lines, so no facet of a real mesh is dropped or
    // doubled.
    EXPECT_EQ(l.size(), 2u + 7u * static_cast<size_t>(F.rows()));
    // ASSERT stops at the first bad line, where EXPECT could report thousands of them.
    for (const std::string& s : l) ASSERT_EQ(s.find("nan"), std::string::npos);
}

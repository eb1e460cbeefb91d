// Reading bunny00 (37706 vertices, 75408 faces) as OFF and as OBJ, with
// tinyobjloader reading the same OBJ file as the peer. The OBJ copy is
// written once from the OFF file into a temporary folder.
#include <benchmark/benchmark.h>
#include <tiny_obj_loader.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "MeshIO.h"

namespace {

const std::string BUNNY_OFF = std::string(UPF_TEST_DATA_DIR) + "/bunny00.off";

// The OBJ copy of bunny00, removed when the process ends.
class BunnyObj {
public:
    BunnyObj() {
        std::string folder = (std::filesystem::temp_directory_path() / "upf-bench-XXXXXX").string();
        if (!mkdtemp(folder.data())) std::abort();
        folder_ = folder;
        path_ = folder + "/bunny00.obj";
        VertexMatrix V;
        FaceMatrix F;
        if (!readOFF(BUNNY_OFF, V, F)) std::abort();
        std::FILE* f = std::fopen(path_.c_str(), "w");
        if (!f) std::abort();
        // Nine significant digits give back the OFF file's single-precision values exactly.
        for (Eigen::Index i = 0; i < V.rows(); ++i) std::fprintf(f, "v %.9g %.9g %.9g\n", V(i, 0), V(i, 1), V(i, 2));
        for (Eigen::Index i = 0; i < F.rows(); ++i)
            std::fprintf(f, "f %d %d %d\n", F(i, 0) + 1, F(i, 1) + 1, F(i, 2) + 1);
        std::fclose(f);
    }
    ~BunnyObj() {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string folder_;
    std::string path_;
};

const std::string& bunnyObj() {
    static BunnyObj obj;
    return obj.path();
}

void BM_ReadOFF(benchmark::State& state) {
    for (auto _ : state) {
        VertexMatrix V;
        FaceMatrix F;
        if (!readOFF(BUNNY_OFF, V, F)) state.SkipWithError("readOFF failed");
        benchmark::DoNotOptimize(V.data());
    }
}

void BM_ReadOBJ(benchmark::State& state) {
    const std::string& path = bunnyObj();
    for (auto _ : state) {
        VertexMatrix V;
        FaceMatrix F;
        if (!readOBJ(path, V, F)) state.SkipWithError("readOBJ failed");
        benchmark::DoNotOptimize(V.data());
    }
}

// Peer: tinyobjloader's own output (attributes and shapes), without triangulation
// (the faces are triangles already) and without building our matrices.
void BM_TinyObjLoader(benchmark::State& state) {
    const std::string& path = bunnyObj();
    for (auto _ : state) {
        tinyobj::attrib_t attrib;
        std::vector<tinyobj::shape_t> shapes;
        std::vector<tinyobj::material_t> materials;
        std::string warn, err;
        if (!tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, path.c_str(), nullptr, false))
            state.SkipWithError("tinyobjloader failed");
        benchmark::DoNotOptimize(attrib.vertices.data());
    }
}

}  // namespace

BENCHMARK(BM_ReadOFF)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadOBJ)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TinyObjLoader)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

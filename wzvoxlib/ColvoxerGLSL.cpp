/*
 * Holds the GLSL sources of the voxelizer's programs and joins them into complete shader text.
 * vertexText returns a finished vertex stage, while fragmentText concatenates header, tables,
 * library, routines and finally the main of the requested program, in an order that declares each
 * name before its use. The programs share one hash layout: cell c keeps its data in word 2c and
 * its key (age, depth, facing) in word 2c + 1. The voxelizer main inserts keys, the slice, convert
 * and render mains find them again by walking a column's probe offsets, and the clear main resets
 * the cells.
 */
#include "ColvoxerGLSL.h"

// Index
//   1. Vertex stages
//   2. Headers and tables
//   3. Library
//   4. Insertion routines
//   5. Lookup routines
//   6. Mains

namespace colvoxer_detail {

// A replacement text must define the same function, since VOXELIZER_MAIN calls computeData() once
// per fragment. The result becomes the low half of the 64-bit entry, and its low byte is read as
// opacity by the early-cull routine. With 0 the opacity sum stays at 0, so that routine culls
// nothing.
const char* const DEFAULT_COMPUTE_DATA = "uint32_t computeData() { return 0; }\n";

namespace {

// === 1. Vertex stages

const char* const VOXELIZER_VERTEX = R"(#version 420
uniform mat4 u_Model;
uniform mat4 u_View;
uniform mat4 u_Projection;
in vec4 mvf_vertex;
in vec3 mvf_normal;
out vec4 v_Pos;
out vec3 v_View;
out vec3 v_Normal;
out vec3 v_Vertex;
void main()
{
  v_Vertex = mvf_vertex.xyz;
  vec4 view = u_View * u_Model * mvf_vertex;
  v_View   = view.xyz;
  v_Normal = (u_View * u_Model * vec4(mvf_normal, 0.0)).xyz;
  v_Pos    = u_Projection * view;
  gl_Position = v_Pos;
}
)";

// u_Pos is a varying in spite of its prefix. It is taken after u_Model but before view and
// projection, so the slice and convert mains can truncate its xy straight to a pixel column.
// u_Model must therefore bring the geometry into voxel units.
const char* const TRANSFORM_VERTEX = R"(#version 420
uniform mat4 u_Model;
uniform mat4 u_View;
uniform mat4 u_Projection;
in vec4 mvf_vertex;
out vec4 u_Pos;
void main()
{
  u_Pos = u_Model * mvf_vertex;
  gl_Position = u_Projection * u_View * u_Model * mvf_vertex;
}
)";

// Passes the vertex on untransformed because CLEAR_MAIN multiplies u_Pos.xy by H to get the cell.
// The vertices must span 0..1 for the fragments to reach the whole hash.
const char* const CLEAR_VERTEX = R"(#version 420
uniform mat4 u_Projection;
in vec4 mvf_vertex;
out vec4 u_Pos;
void main()
{
  u_Pos = mvf_vertex;
  gl_Position = u_Projection * mvf_vertex;
}
)";

// Here u_Pos is the clip-space position. RENDER_MAIN maps its xy from -1..1 to 0..V without
// dividing by w, so it relies on a projection that leaves w at 1.
const char* const RENDER_VERTEX = R"(#version 420
uniform mat4 u_Model;
uniform mat4 u_View;
uniform mat4 u_Projection;
in vec4 mvf_vertex;
out vec4 u_Pos;
void main()
{
  u_Pos = u_Projection * u_View * u_Model * mvf_vertex;
  gl_Position = u_Pos;
}
)";

// === 2. Headers and tables
//
// The graphics library's bindless header declares the tables and their
// access macros for the path in use (native pointers or storage buffers);
// everything below is the same text on both paths.

const char* const IMAGE_EXT = "#extension GL_ARB_shader_image_load_store : enable\n";

// Placed before the computeData text, so that text can read these inputs and the two depth
// uniforms. The input names and types must match the outputs of VOXELIZER_VERTEX.
const char* const VOXELIZER_INPUTS = R"(in vec4 v_Pos;
in vec3 v_View;
in vec3 v_Normal;
in vec3 v_Vertex;
out vec4 o_PixColor;
uniform float u_ZNear;
uniform float u_ZFar;
#define COMPUTE_DATA
)";

// Each program declares the full set, even tables its main leaves alone, because the library and
// the insertion routines compiled into all of them refer to these names.
const char* const TABLES = R"(WZ_TABLE(u_HashTable);
WZ_TABLE(u_VoxelDataTable);
WZ_TABLE(u_MaxAgeTable);
WZ_TABLE(u_DepthCullTable);
WZ_TABLE(u_NumCulledTable);
WZ_TABLE(u_NumIterTable);
)";

// Kept apart from the common tables because only the convert main writes the volume.
const char* const VOLUME_TABLE = "WZ_TABLE(u_Volume);\n";

// === 3. Library (shared by the four programs, after the header)

const char* const LIBRARY = R"(
#define MAX_DEPTH 4194303u
const uint MAXAGE = 255u;
#define PACK(a, depth, front)            (((a) << 24u) + (((depth) & MAX_DEPTH) << 2u) + ((front) << 1u))
#define PACK_DATA(a, depth, front, data) ((uint64_t(PACK(a, depth, front)) << 32) + uint64_t(data))
#define AGE(k)        ((k) >> 24u)
#define DEPTH(k)      (((k) >> 2u) & MAX_DEPTH)
#define FACING(k)     (((k) >> 1u) & 1u)
#define SAME_KEY(p, q) ((p) == (q))
#define IS_EMPTY(k)   ((k) == 0u)
#define INC_AGE       (1u << 24u)
#define INC_AGE_64    (uint64_t(1) << 56)
#define LOCK(k)       ((k) | 1u)
#define UNLOCK(k)     ((k) & ~1u)
#define IS_LOCK_FREE(k) (((k) & 1u) == 0u)
#define MAX_PROBES    1024u

uniform uvec2 Offsets[256];
uniform uint  H = 1024u;
uniform uint  M = 256u;
uniform uint  V = 256u;
uniform float OpacityThreshold = 0.99;

uint Haddr(uvec2 l)   { return (l.x + l.y * H) * 2u; }
uint Haddr64(uvec2 l) { return l.x + l.y * H; }
uint Maddr(uvec2 l)   { return l.x + l.y * M; }
uint Vaddr(uvec2 l)   { return l.x + l.y * V; }

uvec2 probeCell(uvec2 column, uint age) { return (column + Offsets[age - 1u]) & uvec2(H - 1u); }
// Column of a key found at the (unreduced) probe position with its own age.
uvec2 columnOf(uvec2 probePos, uint age) { return (probePos - Offsets[age - 1u]) & uvec2(H - 1u); }
void raiseMaxAge(uvec2 column, uint age) { WZ_ATOMIC_MAX(u_MaxAgeTable, Maddr((column * M / V) & uvec2(M - 1u)), age + 1u); }
)";

// === 4. Insertion routines
//
// Pieces marked by the options: ITER (instrumentation) and CULL (depth cull).

const char* const INSERT_REF = R"(
int insertInHash_ref(uvec3 key, uint facing, uint32_t data)
{
  uvec2 pix = key.xy;
  uvec2 column = key.xy;
  uint k = PACK(1u, key.z, facing);
  uint iter = 0u;
  int result = 0;
  while (iter++ < MAX_PROBES) {
    uint age = AGE(k);
    uvec2 pos = column + Offsets[age - 1u];
    uint old = WZ_ATOMIC_MAX(u_HashTable, Haddr(pos & uvec2(H - 1u)) + 1u, k);
    if (SAME_KEY(old, k)) { result = 1; break; }
    if (old < k) {
      raiseMaxAge(column, age);
      if (IS_EMPTY(old)) { result = 1; break; }
      column = columnOf(pos, AGE(old));
      k = old;
    }
    if (AGE(k) >= MAXAGE) break;
    k += INC_AGE;
  }
@ITER@  return result;
}
)";

// Key and data travel as one 64-bit word with the key in the high half, so a single atomic max
// orders by age, then depth, then facing, and carries the data along. For age 1, depth 5, facing 1
// the key is 0x01000000 + 20 + 2 = 0x01000016. A smaller entry found in the cell is displaced: its
// column is recovered from the position and its own age, and the loop goes on inserting it one age
// further. An identical entry ends the loop as success. The stop at MAXAGE comes before the
// increment because age has only 8 bits.
const char* const INSERT_REF64 = R"(
int insertInHash_ref64(uvec3 key, uint facing, uint32_t data)
{
  uvec2 pix = key.xy;
  uvec2 column = key.xy;
  uint64_t e = PACK_DATA(1u, key.z, facing, data);
  uint ageEntry = Maddr(pix) & (M - 1u);
  uint iter = 0u;
  int result = 0;
  while (iter++ < MAX_PROBES && WZ_ATOMIC_ADD(u_MaxAgeTable, ageEntry, 0u) > 0u) {
    uint age = AGE(uint(e >> 32));
    uvec2 pos = column + Offsets[age - 1u];
    uint64_t old;
    if (!wzAtomicMax64(u_HashTable, Haddr64(pos & uvec2(H - 1u)), e, old)) break;
    if (old == e) { result = 1; break; }
    if (old < e) {
      raiseMaxAge(column, age);
      uint oldKey = uint(old >> 32);
      if (IS_EMPTY(oldKey)) { result = 1; break; }
      column = columnOf(pos, AGE(oldKey));
      e = old;
    }
    if (AGE(uint(e >> 32)) >= MAXAGE) break;
    e += INC_AGE_64;
  }
@ITER@  return result;
}
)";

// Within a column, lower ages hold larger depths, so entries met at the same age lie in front of
// the one being inserted. Their opacities are composited in w, and the entry is dropped as success
// once w exceeds the threshold: with a low data byte of 230, w goes 0.902, then 0.9904, which
// passes 0.99. After displacing an entry of its own column the loop retries the same cell without
// raising the age, so that the entry just written is counted in w too. Displacing another column's
// entry resets w, as the sum belonged to the old column.
const char* const INSERT_EARLY_CULL64 = R"(
int insertInHash_early_cull_64(uvec3 key, uint facing, uint32_t data)
{
  uvec2 pix = key.xy;
  uvec2 column = key.xy;
@CULLTEST@  float w = 0.0;
  uint64_t e = PACK_DATA(1u, key.z, facing, data);
  uint ageEntry = Maddr(pix) & (M - 1u);
  uint iter = 0u;
  int result = 0;
  while (iter++ < MAX_PROBES && WZ_ATOMIC_ADD(u_MaxAgeTable, ageEntry, 0u) > 0u) {
    uint k = uint(e >> 32);
    uint age = AGE(k);
    uvec2 pos = column + Offsets[age - 1u];
    uint64_t old;
    if (!wzAtomicMax64(u_HashTable, Haddr64(pos & uvec2(H - 1u)), e, old)) break;
    if (old == e) { result = 1; break; }
    uint oldKey = uint(old >> 32);
    if (old < e) {
      raiseMaxAge(column, age);
      if (IS_EMPTY(oldKey)) { result = 1; break; }
      e = old;
      if (AGE(oldKey) == age) continue; // same column, farther: retry this cell
      w = 0.0;
      column = columnOf(pos, AGE(oldKey));
    } else if (AGE(oldKey) == age) {
      float o = float(uint(old) & 0xFFu) / 255.0;
      w = w + (1.0 - w) * o;
      if (w > OpacityThreshold) {
@CULLUPDATE@@CULLCOUNT@        result = 1;
        break;
      }
    }
    if (AGE(uint(e >> 32)) >= MAXAGE) break;
    e += INC_AGE_64;
  }
@ITER@  return result;
}
)";

// Kept for reference: entry locking variants that no option selects.
const char* const INSERT_LOCK_VARIANTS = R"(
int insertInHash_ref_lock(uvec3 key, uint facing, uint32_t data)
{
  uint64_t e = PACK_DATA(1u, key.z, facing, data);
  uvec2 column = key.xy;
  for (uint iter = 0u; iter < MAX_PROBES; ++iter) {
    uint age = AGE(uint(e >> 32));
    uvec2 pos = column + Offsets[age - 1u];
    uint i = Haddr64(pos & uvec2(H - 1u));
    uint k = WZ_ATOMIC_OR(u_HashTable, 2u * i + 1u, 1u);
    if (!IS_LOCK_FREE(k)) continue;
    uint64_t cur = (uint64_t(k) << 32) | uint64_t(WZ_LOAD(u_HashTable, 2u * i));
    if (cur == e) { WZ_ATOMIC_AND(u_HashTable, 2u * i + 1u, ~1u); return 1; }
    if (cur < e) {
      WZ_STORE(u_HashTable, 2u * i, uint(e));
      WZ_ATOMIC_EXCHANGE(u_HashTable, 2u * i + 1u, uint(e >> 32));
      raiseMaxAge(column, age);
      if (IS_EMPTY(k)) return 1;
      column = columnOf(pos, AGE(k));
      e = cur;
    } else {
      WZ_ATOMIC_AND(u_HashTable, 2u * i + 1u, ~1u);
    }
    if (AGE(uint(e >> 32)) >= MAXAGE) return 0;
    e += INC_AGE_64;
  }
  return 0;
}
int insertInHash_early_cull_lock(uvec3 key, uint facing, uint32_t data)
{
  return insertInHash_ref_lock(key, facing, data);
}
)";

// Indexed by pix, not column, because column may by then belong to a displaced entry. The atomic
// max keeps the longest insertion per pixel; an insertion that succeeds in its first cell records
// 1.
const char* const ITER_UPDATE = "  WZ_ATOMIC_MAX(u_NumIterTable, Vaddr(pix), iter);\n";
// Runs before the first probe, when column is still the fragment's own pixel. Larger depth values
// are nearer, so only fragments strictly behind the recorded depth are dropped; an equal depth
// still goes on to the hash.
const char* const CULL_TEST = "  if (key.z < WZ_LOAD(u_DepthCullTable, Vaddr(column))) discard;\n";
// Uses column and e as they stand at the cull, which may be those of a displaced entry rather than
// of the incoming fragment. The max lets the recorded depth only move nearer between clears.
const char* const CULL_UPDATE = "        WZ_ATOMIC_MAX(u_DepthCullTable, Vaddr(column), DEPTH(uint(e >> 32)));\n";
// Counts entries dropped for opacity, not the fragments discarded by the depth test. It depends on
// instrumentation alone, so it is present even with the depth cull off.
const char* const CULL_COUNT = "        WZ_ATOMIC_ADD(u_NumCulledTable, Vaddr(column), 1u);\n";

// === 5. Lookup routines

const char* const LOOKUP = R"(
uint findNext(uint start, uvec2 column)
{
  for (uint o = start; o < MAXAGE; ++o) {
    uint k = WZ_LOAD(u_HashTable, Haddr((column + Offsets[o]) & uvec2(H - 1u)) + 1u);
    if (AGE(k) == o + 1u) return k;
  }
  return 0u;
}

float isInsideObject(uvec3 pos)
{
  uint prev = findNext(0u, pos.xy);
  if (prev == 0u) return -1.0;
  for (uint s = 0u; s < MAXAGE - 1u; ++s) {
    uint next = findNext(AGE(prev), pos.xy);
    if (next == 0u) return -1.0;
    if (pos.z <= DEPTH(prev) && pos.z > DEPTH(next)) {
      return (FACING(prev) == 1u && FACING(next) == 0u) ? 1.0 : -1.0;
    }
    prev = next;
  }
  return -1.0;
}

int isInHash(uvec3 key, uint facing)
{
  for (uint age = 1u; age <= MAXAGE; ++age) {
    uvec2 cell = (key.xy + Offsets[age - 1u]) & uvec2(H - 1u);
    if (WZ_LOAD(u_HashTable, Haddr(cell) + 1u) == PACK(age, key.z, facing)) return int(Haddr(cell));
  }
  return -1;
}
)";

// === 6. Mains

const char* const VOXELIZER_MAIN = R"(
void main()
{
  vec2 prj = v_Pos.xy / v_Pos.w;
  vec3 pos;
  pos.xy = (prj * 0.5 + 0.5) * float(V);
  pos.z  = 1.0 - (v_Pos.z + u_ZNear) / (u_ZFar + u_ZNear);
  uint32_t data = computeData();
  uvec3 key = uvec3(uint(pos.x), uint(pos.y), uint(pos.z * float(MAX_DEPTH)));
  uint facing = gl_FrontFacing ? 0u : 1u;
  int r = insertInHash(key, facing, data);
  if (r == 1) discard;
  o_PixColor = vec4(1.0);
}
)";

const char* const SLICE_MAIN = R"(
in vec4 u_Pos;
out vec4 o_PixColor;
void main()
{
  uvec3 key = uvec3(uint(u_Pos.x), uint(u_Pos.y), uint(u_Pos.z * 32.0));
  o_PixColor = isInsideObject(key) > 0.0 ? vec4(1.0) : vec4(0.0);
}
)";

// Each fragment fills one column of the volume. The walk takes a key with facing 1, then the next
// one with facing 0, and hands both to fillRun; an entering key without a partner writes nothing.
// Depth grows against the layer index: with V = 256 a run from 10 to 14 fills layers 245 down to
// 241 with 255, 254, 253, 254, 255. Values stop at 1 so that an inside voxel never reads as 0. The
// product DEPTH * V fits 32 bits up to V = 1024.
const char* const CONVERT_MAIN = R"(
in vec4 u_Pos;
out vec4 o_PixColor;

#ifdef WZ_BINDLESS_EMULATED
// The stand-in hands over a zeroed volume (the CPU uploads zeros) and the runs
// of a column never overlap but in an end layer holding 255 in both: one
// atomicOr per byte gives the same bytes as a zeroing pass and byte stores.
#  define VOLUME_SET(i, v) WZ_ATOMIC_OR(u_Volume, (i) >> 2u, ((v) & 0xFFu) << (((i) & 3u) * 8u))
#else
#  define VOLUME_SET(i, v) wzStoreByte(u_Volume, (i), (v))
#endif

void fillRun(uvec2 xy, uint kin, uint kout)
{
  uint start = DEPTH(kout) * V / MAX_DEPTH;
  uint end   = DEPTH(kin) * V / MAX_DEPTH;
  for (uint z = start; z <= end; ++z) {
    uint layer = z > V - 1u ? 0u : V - 1u - z;
    uint fromEnd = min(z - start, end - z);
    VOLUME_SET(xy.x + xy.y * V + layer * V * V, fromEnd >= 254u ? 1u : 255u - fromEnd);
  }
}

uint keyAt(uvec2 xy, uint n) { return WZ_LOAD(u_HashTable, Haddr((xy + Offsets[n]) & uvec2(H - 1u)) + 1u); }

void main()
{
  uvec2 xy = uvec2(u_Pos.xy);
#ifndef WZ_BINDLESS_EMULATED
  for (uint z = 0u; z < V; ++z) wzStoreByte(u_Volume, xy.x + xy.y * V + z * V * V, 0u);
#endif
  // No key of this column's region sits beyond the region's max-age entry
  // minus one: the walk stops there instead of at MAXAGE (same result).
  uint lastAge = min(MAXAGE, WZ_LOAD(u_MaxAgeTable, Maddr((xy * M / V) & uvec2(M - 1u))) - 1u);
  uint n = 0u;
  while (n < lastAge) {
    uint k = keyAt(xy, n);
    if (!IS_EMPTY(k) && AGE(k) == n + 1u && FACING(k) == 1u) {
      n = n + 1u;
      while (n < lastAge) {
        uint ko = keyAt(xy, n);
        if (!IS_EMPTY(ko) && AGE(ko) == n + 1u && FACING(ko) == 0u) { fillRun(xy, k, ko); break; }
        n = n + 1u;
      }
    } else {
      n = n + 1u;
    }
  }
  o_PixColor = vec4(u_Pos.xy, 1.0, 1.0);
}
)";

// A zero key marks the cell empty, and a max-age entry of 1 tells the readers, which subtract 1,
// that there is nothing to walk. With H = 512 and M = 1024, cell (3, 5) resets entries (3, 5),
// (515, 5), (3, 517) and (515, 517). The per-pixel tables are covered completely only because V is
// at most H.
const char* const CLEAR_MAIN = R"(
in vec4 u_Pos;
void clearCell(uvec2 c)
{
  WZ_STORE(u_HashTable, Haddr(c), 0xFF00001Fu);
  WZ_STORE(u_HashTable, Haddr(c) + 1u, 0u);
  // A hash smaller than the max-age table still resets all of it: each cell
  // takes the entries congruent to it modulo H (just its own when H >= M).
  for (uint j = c.y; j < M; j += H)
    for (uint i = c.x; i < M; i += H) WZ_STORE(u_MaxAgeTable, Maddr(uvec2(i, j)), 1u);
  if (c.x < V && c.y < V) {
    WZ_STORE(u_DepthCullTable, Vaddr(c), 0u);
@CLEARCOUNTERS@  }
}
void main()
{
  clearCell(uvec2(uint(u_Pos.x * float(H)), uint(u_Pos.y * float(H))));
}
)";

// Composites one pixel column of the crystal: entries are paired by order
// into segments (entering, leaving surface) and each segment blends its
// entering surface, the inner medium and its leaving surface front to back.
const char* const RENDER_MAIN = R"(
in vec4 u_Pos;
out vec4 o_PixColor;
layout(depth_any) out float gl_FragDepth;
uniform float InnerDensity = 1.0;
uniform float InnerOpacity = 1.0;
uniform float InnerExponent = 1.5;
uniform vec3 InnerColor = vec3(0.5, 0.5, 0.5);
uniform vec3 BkgColor = vec3(1.0, 1.0, 1.0);
uniform float ZNear;
uniform float ZFar;

vec4 RGBA(uint32_t word)
{
  return vec4((word >> 24u) & 255u, (word >> 16u) & 255u, (word >> 8u) & 255u, word & 255u) / 255.0;
}

void main()
{
  vec2 p = (u_Pos.xy * 0.5 + 0.5) * float(V);
  uvec2 key = uvec2(uint(p.x), uint(p.y));
  uvec2 m = (key * M / V) & uvec2(M - 1u);
  // Every max-age entry is 1 or more (the clear writes 1), and no stored age
  // exceeds MAXAGE: the two bounds change nothing for the stored tables. They
  // matter to lanes that llvmpipe runs along with a primitive's pixels but
  // outside it: their table reads return 0, and 0 - 1 would make them walk
  // up to the driver's loop cap (65535 probes) and hold their whole group.
  uint maxage = min(MAXAGE, max(WZ_LOAD(u_MaxAgeTable, Maddr(m)), 1u) - 1u);
  if (maxage == 0u) discard;
  gl_FragDepth = 1.0;
  vec4 c = vec4(0.0);
  // Every entering surface found writes the depth: the farthest one remains.
  uint depthFromEntry = 1u;
  uint n = 0u;
  while (n < maxage) {
    uvec2 li = (key + Offsets[n]) & uvec2(H - 1u);
    uint hi = WZ_LOAD(u_HashTable, Haddr(li) + 1u);
    if (AGE(hi) == n + 1u) {
      if (depthFromEntry == 1u) {
        float zi = 1.0 - float(DEPTH(hi)) / float(MAX_DEPTH);
        float ze = zi * (ZNear - ZFar) - ZNear;
        float zn = ((ZFar + ZNear) + 2.0 * ZNear * ZFar / ze) / (ZFar - ZNear);
        gl_FragDepth = zn * 0.5 + 0.5;
      }
      vec4 front = RGBA(WZ_LOAD(u_HashTable, Haddr(li)));
      n = n + 1u;
      while (n < maxage) {
        uvec2 lo = (key + Offsets[n]) & uvec2(H - 1u);
        uint ho = WZ_LOAD(u_HashTable, Haddr(lo) + 1u);
        if (AGE(ho) == n + 1u) {
          float len = (float(DEPTH(hi)) - float(DEPTH(ho))) * float(V) / float(MAX_DEPTH);
          vec4 back = RGBA(WZ_LOAD(u_HashTable, Haddr(lo)));
          float a = InnerOpacity * min(1.0, pow(len / 50.0, InnerExponent) * InnerDensity);
          c += (1.0 - c.a) * vec4(front.rgb * front.a, front.a);
          c += (1.0 - c.a) * vec4(InnerColor * a, a);
          c += (1.0 - c.a) * vec4(back.rgb * back.a, back.a);
          break;
        }
        n = n + 1u;
      }
    }
    n = n + 1u;
  }
  o_PixColor = c;
}
)";

// Goes inside the V x V test of clearCell, since both counters are indexed per pixel.
const char* const CLEAR_COUNTERS =
    "    WZ_STORE(u_NumCulledTable, Vaddr(c), 0u);\n"
    "    WZ_STORE(u_NumIterTable, Vaddr(c), 0u);\n";

// Edits the text in place. The mark must not be empty, or the search would match without end.
void replaceAll(std::string& text, const std::string& mark, const std::string& piece) {
    // The search resumes behind the inserted piece, so a piece that contained the mark itself
    // would not be expanded again.
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + piece.size())) {
        text.replace(at, mark.size(), piece);
    }
}

// The emulated flag only influences the version line here; the table macros come from
// bindlessHeader, so the caller must pass both for the same path.
std::string headerText(ProgramKind kind, const BindlessHeader& bindlessHeader, bool emulated) {
    // Storage buffers are core from GLSL 4.30 on, hence the higher version for every program on
    // the emulated path.
    const bool v430 = kind == ProgramKind::Clear || kind == ProgramKind::Render || emulated;
    // The version directive has to come first in a GLSL shader, so everything else is appended to
    // it.
    std::string h = v430 ? "#version 430\n" : "#version 420\n";
    unsigned nv = glym_flags::LOAD | glym_flags::SHADER5;
    if (kind == ProgramKind::Voxelizer || kind == ProgramKind::Clear || kind == ProgramKind::Render)
        nv |= glym_flags::STORE;
    // Extension lines must precede the declarations of the bindless header.
    if (kind == ProgramKind::Convert) h += IMAGE_EXT;
    h += bindlessHeader(nv);
    if (kind == ProgramKind::Voxelizer) h += VOXELIZER_INPUTS;
    return h;
}

// Includes all the routines whatever the options select; the choice is made by the define from
// insertionDefine. The marks must all be replaced in every build, because a leftover "@" is not
// valid GLSL. Each piece brings its own newline, so an empty replacement leaves the following
// statement intact.
std::string routinesText(const ProgramOptions& o) {
    std::string routines = std::string(INSERT_REF) + INSERT_REF64 + INSERT_EARLY_CULL64 + INSERT_LOCK_VARIANTS;
    replaceAll(routines, "@ITER@", o.instrumentation ? ITER_UPDATE : "");
    // This mark and the cull update occur only in the early-cull routine, so depthCull changes
    // nothing when another routine is selected.
    replaceAll(routines, "@CULLTEST@", o.depthCull ? CULL_TEST : "");
    replaceAll(routines, "@CULLUPDATE@", o.depthCull ? CULL_UPDATE : "");
    replaceAll(routines, "@CULLCOUNT@", o.instrumentation ? CULL_COUNT : "");
    return routines;
}

}  // namespace

// Maps the call in VOXELIZER_MAIN to one routine. The first option set wins, in the order ref,
// ref64, earlyCull64, and with none set ref is used. The macro replaces only the whole word
// insertInHash, so the routine names that begin with it stay untouched.
std::string insertionDefine(const ProgramOptions& o) {
    // This routine writes the key word alone: the data word keeps the value stored by the clear,
    // and the result of computeData() is not recorded.
    if (o.ref) return "#  define insertInHash insertInHash_ref\n";
    if (o.ref64) return "#  define insertInHash insertInHash_ref64\n";
    if (o.earlyCull64) return "#  define insertInHash insertInHash_early_cull_64\n";
    return "#  define insertInHash insertInHash_ref\n";
}

std::string vertexText(ProgramKind kind) {
    switch (kind) {
        case ProgramKind::Voxelizer: return VOXELIZER_VERTEX;
        case ProgramKind::Clear: return CLEAR_VERTEX;
        case ProgramKind::Render: return RENDER_VERTEX;
        // Slice and Convert share this stage, as both read a position in voxel units.
        default: return TRANSFORM_VERTEX;
    }
}

// The computeData text matters only for the voxelizer and is ignored for the other kinds. Options
// must be the same for the voxelizer and clear programs, as instrumentation adds counter updates
// to one and their reset to the other.
std::string fragmentText(ProgramKind kind, const ProgramOptions& options, const std::string& computeData,
                         const BindlessHeader& bindlessHeader, bool emulated) {
    std::string text = headerText(kind, bindlessHeader, emulated);
    // Inserted after the header, which it needs for uint32_t, and before the tables and library,
    // so client code cannot use the names those declare.
    if (kind == ProgramKind::Voxelizer) text += computeData;
    text += TABLES;
    if (kind == ProgramKind::Convert) text += VOLUME_TABLE;
    text += LIBRARY;
    text += insertionDefine(options);
    text += routinesText(options);
    text += LOOKUP;
    switch (kind) {
        case ProgramKind::Voxelizer: text += VOXELIZER_MAIN; break;
        case ProgramKind::Slice: text += SLICE_MAIN; break;
        case ProgramKind::Convert: text += CONVERT_MAIN; break;
        case ProgramKind::Render: text += RENDER_MAIN; break;
        case ProgramKind::Clear: {
            // Works on a copy because the constant cannot be edited. The mark is replaced even
            // without instrumentation, by nothing, to leave valid GLSL.
            std::string main = CLEAR_MAIN;
            replaceAll(main, "@CLEARCOUNTERS@", options.instrumentation ? CLEAR_COUNTERS : "");
            text += main;
            break;
        }
    }
    return text;
}

}  // namespace colvoxer_detail

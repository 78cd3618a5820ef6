// Internal: face adjacency of a triangle list, the one implementation behind
// ID3DXBaseMesh::GenerateAdjacency, ConvertPointRepsToAdjacency and the adjacency
// the .x loader hands out.
//
// Vertices are first grouped by position (point representatives), then a half-edge
// (a, b) of one face pairs with an unpaired half-edge (b, a) of another face, the
// first such in face order; see adjacency.cpp.
//
// The work may be split into parts, spread over the cores (RunParts). The
// answer never depends on the number of parts.
#pragma once

#include <d3dx9mesh.h>

#include <cstddef>
#include <cstdint>

namespace ks::d3dx9 {

// Meshes of at least this many faces have their adjacency split over
// kAdjacencyParts threads; below it the threads would cost more than they save.
inline constexpr std::size_t kParallelAdjacencyFaces = 20000;
inline constexpr std::size_t kAdjacencyParts = 4;

// How many parts the adjacency of a mesh of `faces` faces is split into.
constexpr std::size_t AdjacencyPartsFor(std::size_t faces) {
  return faces >= kParallelAdjacencyFaces ? kAdjacencyParts : 1;
}

// Point representatives of `vertices` positions (xyz, three floats each): for each
// vertex, an earlier-or-same vertex within epsilon on every axis that is its own
// representative. A position with a NaN or infinite coordinate is near nothing and
// stands for itself. With epsilon 0 positions match when they are equal as numbers
// (-0 and 0 alike) and the lowest-numbered vertex of each position represents it;
// that search is split into `parts`. With epsilon > 0 the first representative found
// within epsilon wins, and the search runs on the calling thread alone.
void PointReps(const float* xyz, std::size_t vertices, float epsilon, std::size_t parts, DWORD* reps);

// Neighbour faces (three per face: across corner 0-1, 1-2, 2-0; 0xFFFFFFFF for none)
// of `faces` triangles (indices, three per face, each below `vertices`) from point
// representatives (`vertices` of them, each below `vertices`; pointReps null: each
// vertex stands for itself). An edge whose corners share a representative has no
// neighbour. The work is split into `parts`. Throws std::bad_alloc when out of
// memory, or for 2^31 / 3 faces or more.
void AdjacencyFromPointReps(const std::uint32_t* indices, std::size_t faces, std::size_t vertices,
                            const DWORD* pointReps, std::size_t parts, DWORD* adjacency);

// Both of the above: the adjacency of a triangle list over positions, as
// GenerateAdjacency(epsilon) gives it.
void FaceAdjacency(const float* xyz, std::size_t vertices, const std::uint32_t* indices, std::size_t faces,
                   float epsilon, std::size_t parts, DWORD* adjacency);

// Small meshes take scans in place of the hash tables and per-vertex lists, with
// their scratch on the stack: exact representatives of at most this many vertices,
// pairing of at most this many faces. The scans' cost grows with the square of the
// size; counted in instructions on grids of quads, these are where they stop being
// the cheaper way when no two vertices share a position. With corners split for
// normals or texture seams (three vertices a position) the scans stay cheaper up
// to about 300 vertices and 60 faces.
inline constexpr std::size_t kScanPointRepsVertices = 56;
inline constexpr std::size_t kScanAdjacencyFaces = 40;

// The two ways PointReps (epsilon 0) and AdjacencyFromPointReps may go, which give
// the same answer; named here so that they can be held against each other. The
// scans take at most kScanPointRepsVertices vertices and kScanAdjacencyFaces faces.
void ExactPointRepsByHash(const float* xyz, std::size_t vertices, std::size_t parts, DWORD* reps);
void ExactPointRepsByScan(const float* xyz, std::size_t vertices, DWORD* reps);
void PairHalfEdgesByLists(const std::uint32_t* indices, std::size_t faces, std::size_t vertices,
                          const DWORD* pointReps, std::size_t parts, DWORD* adjacency);
void PairHalfEdgesByScan(const std::uint32_t* indices, std::size_t faces, const DWORD* pointReps, DWORD* adjacency);

}  // namespace ks::d3dx9

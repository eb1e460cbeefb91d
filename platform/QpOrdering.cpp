#include <amd.h>
#include <metis.h>

#include <new>

#include "QpBoxSolverImpl.h"

// A nested dissection of H found on the graph of its negative entries.
//
// On a voxel grid the energy's matrix couples each vertex with its
// neighbours two steps away; the negative entries are those of the nearest
// neighbours only, a quarter of the entries. A separator of that sparser
// graph costs METIS a fraction of one of H's own graph, and one layer more,
// taken on one side, makes it a separator of H: the vertices of that side
// with an entry of H across it. Below DISSECTION_LEAF vertices a part is
// ordered by AMD, where METIS would go on dissecting it. On other matrices,
// whose negative entries do not separate this way, the parts fall back to
// METIS on H's own graph.

namespace qp_detail {

namespace {

class Dissection {
  public:
    Dissection(const cholmod_sparse* lower, const cholmod_sparse* upper, std::vector<int>& perm)
        : n_(static_cast<int>(lower->ncol)), perm_(perm) {
        // The adjacency of H without its diagonal, by columns: column j's
        // upper part (rows above j), then its lower part (rows below j),
        // which keeps every column's rows rising.
        const int* Lp = static_cast<const int*>(lower->p);
        const int* Li = static_cast<const int*>(lower->i);
        const double* Lx = static_cast<const double*>(lower->x);
        const int* Up = static_cast<const int*>(upper->p);
        const int* Ui = static_cast<const int*>(upper->i);
        const double* Ux = static_cast<const double*>(upper->x);
        start_.assign(n_ + 1, 0);
        const std::size_t entries = static_cast<std::size_t>(Lp[n_]) + static_cast<std::size_t>(Up[n_]);
        row_.resize(entries);
        negative_.resize(entries);
        std::size_t k = 0;
        auto add = [&](int j, int p0, int p1, const int* rows, const double* values) {
            for (int p = p0; p < p1; ++p) {
                if (rows[p] == j) continue;
                row_[k] = rows[p];
                negative_[k++] = values[p] < 0.0;
            }
        };
        for (int j = 0; j < n_; ++j) {
            add(j, Up[j], Up[j + 1], Ui, Ux);
            add(j, Lp[j], Lp[j + 1], Li, Lx);
            start_[j + 1] = k;
        }
        local_.assign(n_, -1);
        side_.assign(n_, 0);
        perm_.assign(n_, -1);
        METIS_SetDefaultOptions(options_);
    }

    bool run() {
        std::vector<int> all(n_);
        for (int v = 0; v < n_; ++v) all[v] = v;
        return order(all, 0);
    }

  private:
    // The graph of H (or of its negative entries) among the vertices V, in
    // METIS's form, on positions in V.
    void subgraph(const std::vector<int>& V, bool negativeOnly) {
        for (std::size_t k = 0; k < V.size(); ++k) local_[V[k]] = static_cast<int>(k);
        xadj_.assign(V.size() + 1, 0);
        adjncy_.clear();
        for (std::size_t k = 0; k < V.size(); ++k) {
            const int v = V[k];
            for (std::size_t p = start_[v]; p < start_[v + 1]; ++p) {
                const int w = local_[row_[p]];
                if (w >= 0 && (!negativeOnly || negative_[p])) adjncy_.push_back(w);
            }
            xadj_[k + 1] = static_cast<idx_t>(adjncy_.size());
        }
        for (int v : V) local_[v] = -1;
    }

    // V into perm_[first, first + |V|): AMD below the leaf size and where V
    // has no negative entries among itself; METIS on H's own graph of V
    // where no separator of the negative ones is found or, thickened, it
    // would take more than a third of V.
    bool order(const std::vector<int>& V, int first) {
        const int count = static_cast<int>(V.size());
        if (count == 0) return true;
        if (count <= DISSECTION_LEAF) return leaf(V, first, false);
        subgraph(V, true);
        if (adjncy_.empty()) return leaf(V, first, false);
        idx_t nv = count, separator = 0;
        std::vector<idx_t> where(count);
        if (METIS_ComputeVertexSeparator(&nv, xadj_.data(), adjncy_.data(), nullptr, options_, &separator,
                                         where.data()) != METIS_OK)
            return leaf(V, first, true);
        for (int k = 0; k < count; ++k) {
            local_[V[k]] = k;
            side_[V[k]] = static_cast<int>(where[k]);
        }
        // The vertices of each side with an entry of H on the other side;
        // the fewer of them join the separator.
        std::vector<int> across[2];
        for (int v : V) {
            if (side_[v] == 2) continue;
            for (std::size_t p = start_[v]; p < start_[v + 1]; ++p) {
                const int w = row_[p];
                if (local_[w] >= 0 && side_[w] != 2 && side_[w] != side_[v]) {
                    across[side_[v]].push_back(v);
                    break;
                }
            }
        }
        for (int v : V) local_[v] = -1;
        for (int v : across[across[0].size() <= across[1].size() ? 0 : 1]) side_[v] = 2;
        std::vector<int> parts[3];
        for (int v : V) parts[side_[v]].push_back(v);
        if (parts[0].empty() || parts[1].empty() || 3 * parts[2].size() > V.size())
            return leaf(V, first, true);
        // The separator last, each side before it.
        std::copy(parts[2].begin(), parts[2].end(),
                  perm_.begin() + first + count - static_cast<int>(parts[2].size()));
        return order(parts[0], first) && order(parts[1], first + static_cast<int>(parts[0].size()));
    }

    bool leaf(const std::vector<int>& V, int first, bool metis) {
        const int count = static_cast<int>(V.size());
        subgraph(V, false);
        if (adjncy_.empty() || count < 3) {
            std::copy(V.begin(), V.end(), perm_.begin() + first);
            return true;
        }
        std::vector<idx_t> sequence(count), inverse(count);
        if (metis) {
            idx_t nv = count;
            if (METIS_NodeND(&nv, xadj_.data(), adjncy_.data(), nullptr, options_, sequence.data(),
                             inverse.data()) != METIS_OK)
                return false;
        } else if (amd_order(count, xadj_.data(), adjncy_.data(), sequence.data(), nullptr, nullptr) <
                   AMD_OK) {
            return false;
        }
        for (int k = 0; k < count; ++k) perm_[first + k] = V[sequence[k]];
        return true;
    }

    const int n_;
    std::vector<int>& perm_;
    std::vector<std::size_t> start_;
    std::vector<int> row_;
    std::vector<unsigned char> negative_;
    std::vector<int> local_, side_;
    std::vector<idx_t> xadj_, adjncy_;
    idx_t options_[METIS_NOPTIONS];
};

static_assert(sizeof(idx_t) == sizeof(int), "METIS and AMD share the integer arrays");

}  // namespace

bool couplingDissection(const cholmod_sparse* lower, const cholmod_sparse* upper, std::vector<int>& perm) {
    try {
        Dissection dissection(lower, upper, perm);
        if (dissection.run()) return true;
    } catch (const std::bad_alloc&) {
    }
    perm.clear();
    return false;
}

}  // namespace qp_detail

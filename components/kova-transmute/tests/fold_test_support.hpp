#pragma once
// Small reactions and blocks for the covariance-fold tests.
#include <memory>
#include <vector>

#include <pelm_nuclide/covariance/block.hpp>
#include <pelm_nuclide/reaction.hpp>

namespace fold_test {

inline pelm_nuclide::reaction::ReactionPtr reaction(std::int32_t mt, std::vector<double> grid,
                                                    std::vector<double> xs, std::size_t threshold = 0) {
  auto r = std::make_shared<pelm_nuclide::reaction::Reaction>();
  r->mt = mt;
  r->energy = pelm_nuclide::buffer::F64Buffer::from_slice(grid);
  r->cross_section = pelm_nuclide::buffer::F64Buffer::from_slice(xs);
  r->threshold_idx = threshold;
  return r;
}

// An NI block of layout `lb` with pairs (E_k, F_k) given as one list: for
// LB 1 a diagonal relative variance F_k on [E_k, E_k+1).
inline pelm_nuclide::covariance::CovarianceBlock ni(std::int32_t mt, std::int32_t mt1, std::int64_t lb,
                                                    std::vector<double> ek, std::vector<double> fk,
                                                    std::int32_t mat = 2600) {
  pelm_nuclide::covariance::Ni n;
  n.lb = lb;
  n.np = static_cast<std::int64_t>(ek.size());
  n.ek = std::move(ek);
  n.fk = std::move(fk);
  pelm_nuclide::covariance::CovarianceBlock b;
  b.data = n;
  b.mat = mat;
  b.mt = mt;
  b.mt1 = mt1;
  return b;
}

// A full LB 5 matrix on one grid (rows = columns = ek.size() - 1).
inline pelm_nuclide::covariance::CovarianceBlock lb5(std::int32_t mt, std::int32_t mt1, std::vector<double> ek,
                                                     std::vector<double> fkk, std::int32_t mat = 2600) {
  auto b = ni(mt, mt1, 5, std::move(ek), {}, mat);
  auto& n = std::get<pelm_nuclide::covariance::Ni>(b.data);
  n.fkk = std::move(fkk);
  n.ls = 0;
  return b;
}

// An NC block deriving `mt` over [e1, e2] as sum of ci x xmti.
inline pelm_nuclide::covariance::CovarianceBlock nc(std::int32_t mt, double e1, double e2, std::vector<double> ci,
                                                    std::vector<double> xmti, std::int32_t block = 0) {
  pelm_nuclide::covariance::Nc n;
  n.lty = 0;
  n.e1 = e1;
  n.e2 = e2;
  n.ci = std::move(ci);
  n.xmti = std::move(xmti);
  pelm_nuclide::covariance::CovarianceBlock b;
  b.data = n;
  b.mat = 2600;
  b.mt = mt;
  b.block_idx = block;
  return b;
}

}  // namespace fold_test

#pragma once
// Reaction products, their yields and their secondary distributions.
#include "pelm_nuclide/reaction_product/angle.hpp"
#include "pelm_nuclide/reaction_product/angle_energy.hpp"
#include "pelm_nuclide/reaction_product/energy.hpp"
#include "pelm_nuclide/reaction_product/prob_distribution.hpp"
#include "pelm_nuclide/reaction_product/product.hpp"
#include "pelm_nuclide/reaction_product/tabulated.hpp"
#include "pelm_nuclide/reaction_product/yield_mode.hpp"

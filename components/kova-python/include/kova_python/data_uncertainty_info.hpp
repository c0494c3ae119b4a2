#pragma once
// The coverage report of one material's uncertainty run as a Python dict
// (TransmutationResults.get_data_uncertainty_info).
#include <kova_python/bind.hpp>

#include "kova_transmute/uncertainty/uncertainty_info.hpp"

namespace kova_python::data_uncertainty {

// A new dict with the report's 49 keys in their fixed order.
kova_python::bind::Object info_to_dict(const kova_transmute::uncertainty_info::Info& info);

}  // namespace kova_python::data_uncertainty

#pragma once
// The binding layer of the Python module on the CPython limited API 3.11.
// See components/kova-python/README.md for how to use it.
#include "kova_python/bind/args.hpp"
#include "kova_python/bind/borrow.hpp"
#include "kova_python/bind/convert.hpp"
#include "kova_python/bind/define.hpp"
#include "kova_python/bind/interrupt.hpp"
#include "kova_python/bind/object.hpp"
#include "kova_python/bind/signature.hpp"

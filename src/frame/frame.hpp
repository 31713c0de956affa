// Everything a module file needs of the frame.
#pragma once
#include "args.hpp"
#include "capi.hpp"
#include "dispatch.hpp"
#include "function.hpp"
#include "klass.hpp"
#include "module.hpp"
#include "ref.hpp"
#include "sets.hpp"
#include "state.hpp"
#include "texthash.hpp"

// Everything a module file needs of the frame. From the bottom up:
//   ref.hpp          owned and borrowed handles, FRAME_STR
//   address_map.hpp  a map keyed by object address, for caches looked up once per step
//   checks.hpp       every check and host message; the error convention
//   guard.hpp        C++ exceptions into host exceptions; method table entries; the collector pause
//   args.hpp         argument lists
//   texthash.hpp     SHA-256 and the text hash of value classes
//   internals.hpp    the interpreter's private layouts, behind one check
//   sets.hpp         walking a host set
//   state.hpp        fields and the saved state
//   property.hpp     fields the host reads and writes by name, with a restore's checks
//   capi.hpp         published C-level entries, bound classes, signature texts
//   dispatch.hpp     overridable methods, super().__init__
//   function.hpp     native function objects with metadata
//   method.hpp       methods as data: one declaration per method, function or initializer
//   module.hpp       module create/exec
//   klass.hpp        classes as data
//   pass.hpp         host iterators driven by a native step function (a `tokens` property)
#pragma once
#include "address_map.hpp"
#include "args.hpp"
#include "capi.hpp"
#include "checks.hpp"
#include "dispatch.hpp"
#include "function.hpp"
#include "guard.hpp"
#include "internals.hpp"
#include "klass.hpp"
#include "method.hpp"
#include "module.hpp"
#include "pass.hpp"
#include "property.hpp"
#include "ref.hpp"
#include "sets.hpp"
#include "state.hpp"
#include "texthash.hpp"

// orvalt.parser.fennock as other modules see it: LALRItem (derived from dorsely's LR0Item, with
// a set of lookaheads) and LALRState, their bindings and the fast constructors
// (Items::new_item and the like), declared with corvask's in lookahead_items.hpp.
#pragma once
#include "orvalt/parser/lookahead_items.hpp"

namespace orvalt::fennock {

using Items = lr::LookaheadItems<lr::Extra::Lookaheads>;
inline constexpr frame::TextHash& Hash = Items::hash;
inline constexpr frame::ClassImport& LALRItem = Items::item;
inline constexpr frame::ClassImport& LALRState = Items::state;

}  // namespace orvalt::fennock

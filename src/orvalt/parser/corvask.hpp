// orvalt.parser.corvask as other modules see it: LR1Item (derived from dorsely's LR0Item, with
// one lookahead symbol) and LR1State, their bindings and the fast constructors
// (Items::new_item and the like), declared with fennock's in lookahead_items.hpp.
#pragma once
#include "orvalt/parser/lookahead_items.hpp"

namespace orvalt::corvask {

using Items = lr::LookaheadItems<lr::Extra::Lookahead>;
inline constexpr frame::TextHash& Hash = Items::hash;
inline constexpr frame::ClassImport& LR1Item = Items::item;
inline constexpr frame::ClassImport& LR1State = Items::state;

}  // namespace orvalt::corvask

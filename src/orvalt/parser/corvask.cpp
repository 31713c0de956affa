// orvalt.parser.corvask: LR(1) items and the item-set states of the canonical LR(1) method,
// made as fennock's LALR ones are (lookahead_items.hpp).
#include "orvalt/parser/corvask.hpp"

FRAME_MODULE(corvask, orvalt::lr::LookaheadModule<orvalt::lr::Extra::Lookahead>::module)

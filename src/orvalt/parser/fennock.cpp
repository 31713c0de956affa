// orvalt.parser.fennock: LALR items and the item-set states of the LALR method, made as
// corvask's LR(1) ones are (lookahead_items.hpp).
#include "orvalt/parser/fennock.hpp"

FRAME_MODULE(fennock, orvalt::lr::LookaheadModule<orvalt::lr::Extra::Lookaheads>::module)

"""orvalt: grammars, LR parser construction and DFA lexers, in native code."""

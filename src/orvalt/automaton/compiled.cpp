#include "compiled.hpp"

namespace orvalt::automaton::compiled {

bool feed(AutomatonObject*, PyObject*) { return false; }
int run(DFAObject*, PyObject*, Py_ssize_t, Py_ssize_t, PyObject*, RunResult*) { return 0; }
int traverse(AutomatonObject*, visitproc, void*) { return 0; }
void drop(AutomatonObject*) {}

}  // namespace orvalt::automaton::compiled

/*
 * Maps a default text to borrowed None, True or False; any other text, or null, gives null.
 */
#include "method.hpp"

namespace frame::detail {

PyObject* default_object(const char* text) {
    if (!text) return nullptr;
    if (std::strcmp(text, "None") == 0) return Py_None;
    if (std::strcmp(text, "True") == 0) return Py_True;
    if (std::strcmp(text, "False") == 0) return Py_False;
    return nullptr;
}

}  // namespace frame::detail

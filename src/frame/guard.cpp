#include "guard.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <new>
#include <typeinfo>

namespace frame {

namespace {

// The C++ name of the exception being handled ("std::out_of_range"), for the report.
struct HandledTypeName {
    char* demangled = nullptr;
    const char* text = "an unknown type";
    HandledTypeName() noexcept {
        if (const std::type_info* t = abi::__cxa_current_exception_type()) {
            int status = 0;
            demangled = abi::__cxa_demangle(t->name(), nullptr, nullptr, &status);
            text = status == 0 && demangled ? demangled : t->name();
        }
    }
    ~HandledTypeName() { std::free(demangled); }
    HandledTypeName(const HandledTypeName&) = delete;
    HandledTypeName& operator=(const HandledTypeName&) = delete;
};

}  // namespace

// Running out of memory is the only C++ exception the package expects; any other one means
// its code is wrong, and the host's SystemError says so in words that cannot pass for a
// refusal of the caller's input. An error the host already held becomes the context.
void raise_from_cpp_exception() noexcept {
    PyObject* held = PyErr_GetRaisedException();
    try {
        throw;
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        HandledTypeName type;
        PyErr_Format(PyExc_SystemError, "internal error in orvalt, please report it: C++ exception %s: %s",
                     type.text, e.what());
    } catch (...) {
        HandledTypeName type;
        PyErr_Format(PyExc_SystemError, "internal error in orvalt, please report it: C++ exception of type %s",
                     type.text);
    }
    if (held) {
        PyObject* raised = PyErr_GetRaisedException();
        PyException_SetContext(raised, held);
        PyErr_SetRaisedException(raised);
    }
}

}  // namespace frame

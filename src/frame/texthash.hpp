// SHA-256 and the 32-bit text hash that value classes derive their hashes from.
//
//   int32_t h;
//   if (!module().text_hash.of_utf8(text, h)) return -1;   // through the module's `sha256` name
//   self->_hash = h;
//   ...
//   Py_hash_t hash(PyObject* o) { return frame::host_hash(as_symbol(o)->_hash); }
#pragma once
#include <Python.h>
#include <array>
#include <cstdint>
#include <string_view>

namespace frame {

using Digest = std::array<uint8_t, 32>;

Digest sha256(std::string_view data);

namespace detail {
// Lets sha256 use the processor's SHA extensions where it has them (the default) or not;
// returns whether they are in use. For tests of both implementations.
bool use_sha_extensions(bool on);
}  // namespace detail

// The hash of a digest: bytes 4 to 7, big-endian, as a signed 32-bit integer.
inline int32_t fold_digest(const uint8_t* d) {
    return static_cast<int32_t>(uint32_t(d[4]) << 24 | uint32_t(d[5]) << 16 | uint32_t(d[6]) << 8 | d[7]);
}

// The 64 lowercase hexadecimal digits of a digest.
std::array<char, 64> hex_digits(const Digest& d);

// Hash of a text, by the module's `sha256` name: native while the name is still bound to
// the host's hashlib.sha256 (the common case), through a call of the name otherwise, so a
// caller who rebinds it sees the same behaviour either way.
class TextHash {
public:
    // Records the module namespace and the host's own hashlib.sha256. An importer may
    // record another module's namespace to hash exactly as that module does.
    bool init(PyObject* module_dict);

    bool of_utf8(std::string_view utf8, int32_t& out) const;
    bool of_str(PyObject* text, int32_t& out) const;
    // The digest alone, for callers that validate between hashing and storing.
    bool digest(std::string_view utf8, Digest& out) const;
    // `sha256(text).hexdigest()` as a new str (exactly a str when the name is rebound).
    PyObject* hexdigest(std::string_view utf8) const;
    // Whether texts are hashed natively right now (the name is the host's own sha256), so a
    // caller may hash with `sha256` itself; false, with no exception, otherwise.
    bool is_native() const;

private:
    // Returns 1 when the name is the host's own sha256, 0 with the rebound object in `fn`.
    int current(PyObject*& fn) const;

    PyObject* dict_ = nullptr;          // owned: the namespace whose `sha256` decides
    PyObject* host_sha256_ = nullptr;   // owned
};

// A UTF-8 text as a new str, made at its size and width at once (the host's decoder widens
// and copies as it meets wider characters: item texts are long, with one such near the start).
PyObject* new_str(std::string_view utf8);

// The host's hash protocol reserves -1.
inline Py_hash_t host_hash(int32_t h) { return h == -1 ? -2 : h; }

}  // namespace frame

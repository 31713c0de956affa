// SHA-256 and the 32-bit text hash that value classes derive their hashes from.
#pragma once
#include <Python.h>
#include <array>
#include <cstdint>
#include <string_view>

namespace frame {

using Digest = std::array<uint8_t, 32>;

Digest sha256(std::string_view data);

// The hash of a digest: bytes 4 to 7, big-endian, as a signed 32-bit integer.
inline int32_t fold_digest(const uint8_t* d) {
    return static_cast<int32_t>(uint32_t(d[4]) << 24 | uint32_t(d[5]) << 16 | uint32_t(d[6]) << 8 | d[7]);
}

// Hash of a text, by the module's `sha256` name: native while the name is still bound to
// the host's hashlib.sha256 (the common case), through a call of the name otherwise, so a
// caller who rebinds it sees the same behaviour either way.
class TextHash {
public:
    // Records the module namespace and the host's own hashlib.sha256.
    bool init(PyObject* module_dict);

    bool of_utf8(std::string_view utf8, int32_t& out) const;
    bool of_str(PyObject* text, int32_t& out) const;
    // The digest alone, for callers that validate between hashing and storing.
    bool digest(std::string_view utf8, Digest& out) const;
    // `sha256(text).hexdigest()`: 64 lowercase hex digits, a new str (null on error).
    PyObject* hexdigest(std::string_view utf8) const;

private:
    PyObject* dict_ = nullptr;          // borrowed: the module's own namespace
    PyObject* host_sha256_ = nullptr;   // owned
};

// The host's hash protocol reserves -1.
inline Py_hash_t host_hash(int32_t h) { return h == -1 ? -2 : h; }

}  // namespace frame

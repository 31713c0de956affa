#include "texthash.hpp"

#include <cstring>

#include "ref.hpp"

namespace frame {
namespace {

constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void compress(uint32_t h[8], const uint8_t* block) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 |
               uint32_t(block[4 * i + 2]) << 8 | block[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
        uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    for (int i = 0; i < 64; ++i) {
        uint32_t t1 = k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
        uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        k = g; g = f; f = e; e = d + t1; d = c; c = b; b = a; a = t1 + t2;
    }
    h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e; h[5] += f; h[6] += g; h[7] += k;
}

}  // namespace

Digest sha256(std::string_view data) {
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    const auto* p = reinterpret_cast<const uint8_t*>(data.data());
    size_t n = data.size();
    for (; n >= 64; n -= 64, p += 64) compress(h, p);
    uint8_t tail[128] = {};
    std::memcpy(tail, p, n);
    tail[n] = 0x80;
    size_t len = n + 1 + 8 <= 64 ? 64 : 128;
    uint64_t bits = uint64_t(data.size()) * 8;
    for (int i = 0; i < 8; ++i) tail[len - 1 - i] = uint8_t(bits >> (8 * i));
    compress(h, tail);
    if (len == 128) compress(h, tail + 64);
    Digest out;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j) out[4 * i + j] = uint8_t(h[i] >> (24 - 8 * j));
    return out;
}

bool TextHash::init(PyObject* module_dict) {
    dict_ = module_dict;
    Ref hashlib = Ref::steal(PyImport_ImportModule("hashlib"));
    if (!hashlib) return false;
    Py_XSETREF(host_sha256_, PyObject_GetAttrString(hashlib.get(), "sha256"));
    return host_sha256_ != nullptr;
}

bool TextHash::digest(std::string_view utf8, Digest& out) const {
    PyObject* current = nullptr;
    if (PyDict_GetItemStringRef(dict_, "sha256", &current) < 0) return false;
    Ref fn = Ref::steal(current);
    if (fn && fn.get() == host_sha256_) {
        out = sha256(utf8);
        return true;
    }
    if (!fn) {
        PyErr_SetString(PyExc_NameError, "name 'sha256' is not defined");
        return false;
    }
    Ref data = Ref::steal(PyBytes_FromStringAndSize(utf8.data(), Py_ssize_t(utf8.size())));
    if (!data) return false;
    Ref hasher = Ref::steal(PyObject_CallOneArg(fn.get(), data.get()));
    if (!hasher) return false;
    Ref d = Ref::steal(PyObject_CallMethod(hasher.get(), "digest", nullptr));
    if (!d) return false;
    if (!PyBytes_CheckExact(d.get())) {
        PyErr_Format(PyExc_TypeError, "Expected %s, got %.200s", "bytes", Py_TYPE(d.get())->tp_name);
        return false;
    }
    out = {};
    Py_ssize_t n = PyBytes_GET_SIZE(d.get());
    if (n < 8) {
        PyErr_SetString(PyExc_IndexError, "string index out of range");
        return false;
    }
    std::memcpy(out.data(), PyBytes_AS_STRING(d.get()), size_t(n < 32 ? n : 32));
    return true;
}

PyObject* TextHash::hexdigest(std::string_view utf8) const {
    PyObject* current = nullptr;
    if (PyDict_GetItemStringRef(dict_, "sha256", &current) < 0) return nullptr;
    Ref fn = Ref::steal(current);
    if (!fn) {
        PyErr_SetString(PyExc_NameError, "name 'sha256' is not defined");
        return nullptr;
    }
    if (fn.get() != host_sha256_) {
        Ref data = Ref::steal(PyBytes_FromStringAndSize(utf8.data(), Py_ssize_t(utf8.size())));
        if (!data) return nullptr;
        Ref hasher = Ref::steal(PyObject_CallOneArg(fn.get(), data.get()));
        if (!hasher) return nullptr;
        return PyObject_CallMethod(hasher.get(), "hexdigest", nullptr);
    }
    Digest d = sha256(utf8);
    static const char digits[] = "0123456789abcdef";
    char hex[64];
    for (size_t i = 0; i < d.size(); ++i) {
        hex[2 * i] = digits[d[i] >> 4];
        hex[2 * i + 1] = digits[d[i] & 15];
    }
    return PyUnicode_FromStringAndSize(hex, 64);
}

bool TextHash::of_utf8(std::string_view utf8, int32_t& out) const {
    Digest d;
    if (!digest(utf8, d)) return false;
    out = fold_digest(d.data());
    return true;
}

bool TextHash::of_str(PyObject* text, int32_t& out) const {
    Py_ssize_t n;
    const char* s = PyUnicode_AsUTF8AndSize(text, &n);
    return s && of_utf8(std::string_view(s, size_t(n)), out);
}

}  // namespace frame

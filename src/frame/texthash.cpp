/*
 * Computes SHA-256 natively and turns UTF-8 into host str objects. sha256 pads the input and runs
 * each 64-byte block through compress_block, which points to the scalar compress or, where the
 * processor has SHA extensions, to compress_sha_ni; use_sha_extensions can switch between them.
 * new_str builds a str in two passes: one counts and sizes it, the second fills it. TextHash
 * hashes text for the module, using the native sha256 while the module's global sha256 is still
 * hashlib's and calling whatever it was rebound to otherwise; init must run first.
 */
#include "texthash.hpp"

#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#include "ref.hpp"

namespace frame {
namespace {

// The 64 round constants, one added in each round of both compress functions.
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

// Processes one block: its 16 big-endian words are widened to 64 by the message schedule, 64
// rounds run on a copy of the state, and the result is added into h.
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
    // k holds the eighth working value, since h already names the state array.
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    for (int i = 0; i < 64; ++i) {
        uint32_t t1 = k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
        uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        k = g; g = f; f = e; e = d + t1; d = c; c = b; b = a; a = t1 + t2;
    }
    h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e; h[5] += f; h[6] += g; h[7] += k;
}

#if defined(__x86_64__)
// The same compression with the processor's SHA extensions, several times faster; the
// state is kept as the instructions want it (ABEF and CDGH).
__attribute__((target("sha,sse4.1,ssse3"))) void compress_sha_ni(uint32_t h[8], const uint8_t* block) {
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0xB1);      // CDAB
    __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4)), 0x1B);  // HGFE
    __m128i state0 = _mm_alignr_epi8(abcd, efgh, 8);       // ABEF
    __m128i state1 = _mm_blend_epi16(efgh, abcd, 0xF0);    // CDGH
    // The incoming state is kept so it can be added back after the rounds.
    const __m128i save0 = state0, save1 = state1;
    __m128i w[4];
    // Each pass makes one group of four message words, with w holding the last four groups in
    // turn, and runs four rounds, two per sha256rnds2 call; 16 passes give the 64 rounds.
    for (int i = 0; i < 16; ++i) {
        __m128i& m = w[i & 3];
        if (i < 4) {
            m = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i)), byte_swap);
        } else {
            const __m128i& prev = w[(i - 1) & 3];
            __m128i t = _mm_add_epi32(_mm_sha256msg1_epu32(m, w[(i - 3) & 3]),
                                      _mm_alignr_epi8(prev, w[(i - 2) & 3], 4));
            m = _mm_sha256msg2_epu32(t, prev);
        }
        __m128i k = _mm_add_epi32(m, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRound + 4 * i)));
        state1 = _mm_sha256rnds2_epu32(state1, state0, k);
        // The second call takes the upper two words of k, shuffled down.
        state0 = _mm_sha256rnds2_epu32(state0, state1, _mm_shuffle_epi32(k, 0x0E));
    }
    state0 = _mm_add_epi32(state0, save0);
    state1 = _mm_add_epi32(state1, save1);
    // These shuffles and the two stores put the state back in the layout h had on entry, ready for
    // the next block or the digest.
    __m128i feba = _mm_shuffle_epi32(state0, 0x1B);
    __m128i dchg = _mm_shuffle_epi32(state1, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_blend_epi16(feba, dchg, 0xF0));     // DCBA
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), _mm_alignr_epi8(dchg, feba, 8));    // HGFE
}

bool has_sha_ni() {
    unsigned a, b, c, d;
    // SSE4.1 and SSSE3 are checked too, because the function's target needs them as well as SHA.
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_SSE4_1) || !(c & bit_SSSE3)) return false;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_SHA);
}

const bool kHasShaNi = has_sha_ni();
#else
constexpr bool kHasShaNi = false;
void compress_sha_ni(uint32_t h[8], const uint8_t* block) { compress(h, block); }
#endif

using Compress = void (*)(uint32_t*, const uint8_t*);
// Chosen at static initialisation, after kHasShaNi, which is defined above it in this file.
Compress compress_block = kHasShaNi ? compress_sha_ni : compress;

}  // namespace

bool detail::use_sha_extensions(bool on) {
    // Returns whether the extensions are now in use; asking for them where the processor lacks
    // them gives false.
    compress_block = on && kHasShaNi ? compress_sha_ni : compress;
    return compress_block != compress;
}

Digest sha256(std::string_view data) {
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    const auto* p = reinterpret_cast<const uint8_t*>(data.data());
    size_t n = data.size();
    // Whole blocks are compressed in place; the remaining n bytes, fewer than 64, are padded in
    // tail.
    for (; n >= 64; n -= 64, p += 64) compress_block(h, p);
    uint8_t tail[128] = {};
    std::memcpy(tail, p, n);
    tail[n] = 0x80;
    // The 0x80 byte and the 8-byte bit length must both fit: a 55-byte remainder needs 64 bytes,
    // one block, while 56 needs 128, two blocks.
    size_t len = n + 1 + 8 <= 64 ? 64 : 128;
    uint64_t bits = uint64_t(data.size()) * 8;
    // The bit count of the whole input goes big-endian into the last eight bytes of the padded
    // tail.
    for (int i = 0; i < 8; ++i) tail[len - 1 - i] = uint8_t(bits >> (8 * i));
    compress_block(h, tail);
    if (len == 128) compress_block(h, tail + 64);
    Digest out;
    // Each state word is written out big-endian.
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j) out[4 * i + j] = uint8_t(h[i] >> (24 - 8 * j));
    return out;
}

std::array<char, 64> hex_digits(const Digest& d) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::array<char, 64> out;
    for (size_t i = 0; i < d.size(); ++i) {
        // High nibble first: the byte 0xa5 gives "a5".
        out[2 * i] = kDigits[d[i] >> 4];
        out[2 * i + 1] = kDigits[d[i] & 15];
    }
    return out;
}

namespace {

// The code point of the well-formed UTF-8 sequence at p[i] and its length, or 0 when the
// bytes there are not one.
int utf8_at(const unsigned char* p, size_t size, size_t i, uint32_t& c) {
    unsigned char b = p[i];
    if (b < 0x80) return c = b, 1;
    auto cont = [&](size_t k) { return i + k < size && (p[i + k] & 0xC0) == 0x80; };
    // Two bytes: C3 A9 gives (0x03 << 6) | 0x29, which is 0xE9, with length 2; lead bytes C0 and
    // C1 would be overlong and are refused.
    if (b >= 0xC2 && b <= 0xDF && cont(1)) return c = uint32_t(b & 0x1F) << 6 | (p[i + 1] & 0x3F), 2;
    if (b >= 0xE0 && b <= 0xEF && cont(1) && cont(2)) {
        c = uint32_t(b & 0x0F) << 12 | uint32_t(p[i + 1] & 0x3F) << 6 | (p[i + 2] & 0x3F);
        return c >= 0x800 && (c < 0xD800 || c > 0xDFFF) ? 3 : 0;  // not overlong, not a surrogate
    }
    if (b >= 0xF0 && b <= 0xF4 && cont(1) && cont(2) && cont(3)) {
        c = uint32_t(b & 0x07) << 18 | uint32_t(p[i + 1] & 0x3F) << 12 | uint32_t(p[i + 2] & 0x3F) << 6 |
            (p[i + 3] & 0x3F);
        // Refuses overlong forms and values past 0x10FFFF.
        return c >= 0x10000 && c <= 0x10FFFF ? 4 : 0;
    }
    return 0;
}

// The length of the run of ASCII bytes at p[i], read a word at a time.
size_t ascii_run(const unsigned char* p, size_t size, size_t i) {
    size_t start = i;
    for (; i + 8 <= size; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        // The lowest set high bit marks the first non-ASCII byte of the word: a high bit at bit 23
        // means byte 2, so the run gains two more bytes.
        if (uint64_t high = w & 0x8080808080808080ull) return i - start + size_t(std::countr_zero(high) >> 3);
    }
    while (i < size && p[i] < 0x80) ++i;
    return i - start;
}

template <typename Unit>
void fill_units(Unit* out, const unsigned char* p, size_t size) {
    // Only called on input that new_str has already checked, so utf8_at never returns 0 here and
    // each sequence gives one unit of the width chosen for the str.
    for (size_t i = 0; i < size;) {
        size_t run = ascii_run(p, size, i);
        for (size_t k = 0; k < run; ++k) out[k] = p[i + k];
        out += run;
        i += run;
        if (i < size) {
            uint32_t c = 0;
            i += size_t(utf8_at(p, size, i, c));
            *out++ = Unit(c);
        }
    }
}

}  // namespace

PyObject* new_str(std::string_view utf8) {
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    size_t size = utf8.size();
    // All-ASCII input is copied straight into a one-byte str.
    if (ascii_run(p, size, 0) == size) {
        PyObject* s = PyUnicode_New(Py_ssize_t(size), 127);
        if (s) std::memcpy(PyUnicode_1BYTE_DATA(s), p, size);
        return s;
    }
    // Counted and measured first, so the str is made once at its size and width; anything
    // but well-formed UTF-8 goes to the host's decoder, which says what is wrong with it.
    size_t n = 0;
    uint32_t widest = 0;
    for (size_t i = 0; i < size;) {
        size_t run = ascii_run(p, size, i);
        n += run;
        i += run;
        if (i == size) break;
        uint32_t c = 0;
        int len = utf8_at(p, size, i, c);
        // On the first malformed sequence the count stops, and the host's decoder builds the
        // result or raises its own error.
        if (len == 0) return PyUnicode_DecodeUTF8(utf8.data(), Py_ssize_t(size), nullptr);
        i += size_t(len);
        ++n;
        widest = c > widest ? c : widest;
    }
    // The widest code point picks the str's kind, and fill_units then writes at that width.
    PyObject* s = PyUnicode_New(Py_ssize_t(n), Py_UCS4(widest));
    if (!s) return nullptr;
    switch (PyUnicode_KIND(s)) {
        case PyUnicode_1BYTE_KIND: fill_units(PyUnicode_1BYTE_DATA(s), p, size); break;
        case PyUnicode_2BYTE_KIND: fill_units(PyUnicode_2BYTE_DATA(s), p, size); break;
        default: fill_units(PyUnicode_4BYTE_DATA(s), p, size); break;
    }
    return s;
}

bool TextHash::init(PyObject* module_dict) {
    // The module dict is kept so the current global sha256 can be read at each call, and
    // hashlib.sha256 is kept so it can be recognised.
    Py_XSETREF(dict_, Py_NewRef(module_dict));
    Ref hashlib = Ref::steal(PyImport_ImportModule("hashlib"));
    if (!hashlib) return false;
    Py_XSETREF(host_sha256_, PyObject_GetAttrString(hashlib.get(), "sha256"));
    return host_sha256_ != nullptr;
}

// Returns 1 while the global sha256 is still hashlib's (fn null), 0 with a new reference in fn
// when it has been rebound, and -1 with the host's error, which is NameError when the global is
// gone.
int TextHash::current(PyObject*& fn) const {
    static PyObject* const key = PyUnicode_InternFromString("sha256");
    if (PyDict_GetItemRef(dict_, key, &fn) < 0) return -1;
    if (fn == host_sha256_) {
        Py_DECREF(fn);
        fn = nullptr;
        return 1;
    }
    if (!fn) {
        PyErr_SetString(PyExc_NameError, "name 'sha256' is not defined");
        return -1;
    }
    return 0;
}

bool TextHash::is_native() const {
    if (!dict_) return false;
    PyObject* rebound;
    int host = current(rebound);
    // Errors are swallowed here: a missing or unreadable global counts as not native.
    if (host < 0) PyErr_Clear();
    Py_XDECREF(rebound);
    return host == 1;
}

bool TextHash::digest(std::string_view utf8, Digest& out) const {
    PyObject* rebound;
    int host = current(rebound);
    if (host < 0) return false;
    // While the global is hashlib's, the native sha256 stands in for it.
    if (host) {
        out = sha256(utf8);
        return true;
    }
    Ref fn = Ref::steal(rebound);
    Ref data = Ref::steal(PyBytes_FromStringAndSize(utf8.data(), Py_ssize_t(utf8.size())));
    if (!data) return false;
    Ref hasher = Ref::steal(PyObject_CallOneArg(fn.get(), data.get()));
    if (!hasher) return false;
    Ref d = Ref::steal(PyObject_CallMethod(hasher.get(), "digest", nullptr));
    if (!d) return false;
    // A rebound hash must return bytes of at least 8; a longer result is cut at 32, and a shorter
    // one is zero-filled past its end.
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
    PyObject* rebound;
    int host = current(rebound);
    if (host < 0) return nullptr;
    if (host) {
        std::array<char, 64> hex = hex_digits(sha256(utf8));
        return PyUnicode_FromStringAndSize(hex.data(), Py_ssize_t(hex.size()));
    }
    Ref fn = Ref::steal(rebound);
    Ref data = Ref::steal(PyBytes_FromStringAndSize(utf8.data(), Py_ssize_t(utf8.size())));
    if (!data) return nullptr;
    Ref hasher = Ref::steal(PyObject_CallOneArg(fn.get(), data.get()));
    if (!hasher) return nullptr;
    Ref hex = Ref::steal(PyObject_CallMethod(hasher.get(), "hexdigest", nullptr));
    // A failed call passes through with its error; a non-str result is refused.
    if (hex && !PyUnicode_CheckExact(hex.get())) {
        PyErr_Format(PyExc_TypeError, "Expected %s, got %.200s", "str", Py_TYPE(hex.get())->tp_name);
        return nullptr;
    }
    return hex.release();
}

bool TextHash::of_utf8(std::string_view utf8, int32_t& out) const {
    Digest d;
    if (!digest(utf8, d)) return false;
    out = fold_digest(d.data());
    return true;
}

bool TextHash::of_str(PyObject* text, int32_t& out) const {
    Py_ssize_t n;
    // The str's UTF-8 form is hashed; the result is false with the host's error if the str cannot
    // be encoded.
    const char* s = PyUnicode_AsUTF8AndSize(text, &n);
    return s && of_utf8(std::string_view(s, size_t(n)), out);
}

}  // namespace frame

// Families 16 (Hash), 18 (Blob) and 13 (GenRandomUuid): digests and the
// 64-bit value hash, conversions between text, bytes and base64, and random
// version-4 UUIDs.

#include <openssl/evp.h>
#include <sys/random.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/utf8.h"
#include "function/scalar/base64.h"
#include "function/scalar_body.h"

namespace ruvo {
namespace {

// ---- digests ---------------------------------------------------------------

std::string hex_digest(const EVP_MD* md, std::string_view text) {
  // EVP_MAX_MD_SIZE is large enough for any digest OpenSSL produces; len receives the size
  // actually used, 16 bytes for MD5 and 32 for SHA-256, and only those bytes are printed.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, md, nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * len);
  for (unsigned int i = 0; i < len; ++i) {
    // High half first and always two digits a byte, so 0x0f becomes "0f" and the text length is
    // fixed at 2 * len.
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

template <bool kSha256>
FunctionResult digest_body(Args args) {
  RUVO_ASSIGN_OR_RETURN(const std::string text, argument_text(args[0]));
  return Value::make_string(hex_digest(kSha256 ? EVP_sha256() : EVP_md5(), text));
}

// ---- the 64-bit value hash -----------------------------------------------

constexpr uint64_t kMixK = 0xd6e8feb86659fd93ULL;
// Multiplying the running hash before each XOR makes order count: swapping two elements or two
// 8-byte chunks generally changes the result.
constexpr uint64_t kChainM = 0xbf58476d1ce4e5b9ULL;

// Each step can be undone (a shift-XOR by half the width, a multiplication by an odd constant), so
// two different inputs never share a result. Zero maps to zero.
uint64_t mix(uint64_t x) {
  const uint64_t d = (x ^ (x >> 32)) * kMixK;
  const uint64_t e = (d ^ (d >> 32)) * kMixK;
  return e ^ (e >> 32);
}

// Takes the text eight bytes at a time: 10 bytes give one full chunk and one of 2 bytes whose
// upper six bytes stay zero. Empty text hashes to 0.
uint64_t hash_bytes(std::string_view s) {
  uint64_t h = 0;
  for (size_t i = 0; i < s.size(); i += 8) {
    uint64_t chunk = 0;
    const size_t n = std::min<size_t>(8, s.size() - i);
    // Building the chunk by shifts puts the first byte lowest on any host: "ab" gives 0x6261. The
    // cast to uint8_t stops bytes from 0x80 up from being sign-extended where char is signed.
    for (size_t k = 0; k < n; ++k) chunk |= uint64_t{static_cast<uint8_t>(s[i + k])} << (8 * k);
    h = (h * kChainM) ^ mix(chunk);
  }
  return h;
}

// The hash of a value that is not a List.
uint64_t hash_scalar(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Null:
      return ~uint64_t{0};
    case ValueKind::Bool:
      return mix(v.as_bool() ? 1 : 0);
    case ValueKind::Int64:
      return mix(static_cast<uint64_t>(v.as_int64()));
    case ValueKind::Int32:
      // Widened with its sign first, so Int32 -1 and Int64 -1 hash alike.
      return mix(static_cast<uint64_t>(int64_t{v.as_int32()}));
    case ValueKind::Double:
      // 0.0 and -0.0 compare equal but differ in their bits, so both are sent to 0 here. Other
      // doubles hash by bit pattern, so Double 1.0 does not hash like Int64 1.
      return v.as_double() == 0.0 ? 0 : mix(std::bit_cast<uint64_t>(v.as_double()));
    case ValueKind::String:
      return hash_bytes(v.as_string());
    default:
      // The remaining kinds hash their debug text, so a change to that text also changes their
      // hashes.
      return hash_bytes(v.to_debug_string());
  }
}

// Lists chain their elements' hashes in order; nesting is walked with an
// explicit stack, so any depth is safe.
uint64_t value_hash(const Value& root) {
  if (root.kind() != ValueKind::List) return hash_scalar(root);
  struct Frame {
    // Borrowed from the tree under root, which must stay unchanged during the walk.
    const std::vector<Value>* items;
    size_t next;
    uint64_t h;
  };
  // Example: [1, [2, 3]] first folds mix(1) into the outer frame, then the inner frame yields
  // (mix(2) * kChainM) ^ mix(3), and the outer result is (mix(1) * kChainM) ^ that value.
  std::vector<Frame> stack{{&root.as_list(), 0, 0}};
  uint64_t done = 0;
  bool have_done = false;
  while (true) {
    // Taken afresh on every pass, because push_back and pop_back below can leave an earlier
    // reference dangling.
    Frame& top = stack.back();
    if (have_done) {
      // A nested list that has just finished is folded into its parent here, exactly as a scalar
      // element would be.
      top.h = (top.h * kChainM) ^ done;
      have_done = false;
    }
    if (top.next == top.items->size()) {
      done = top.items->empty() ? 0 : top.h;
      stack.pop_back();
      if (stack.empty()) return done;
      have_done = true;
      continue;
    }
    // The index moves on before a nested frame is pushed, so the parent resumes after that list
    // and does not enter it again.
    const Value& e = (*top.items)[top.next++];
    if (e.kind() == ValueKind::List) {
      stack.push_back({&e.as_list(), 0, 0});
    } else {
      top.h = (top.h * kChainM) ^ hash_scalar(e);
    }
  }
}

FunctionResult hash_body(Args args) {
  // The bits are kept and only read as signed: the all-ones hash of Null becomes -1.
  return Value::make_int64(static_cast<int64_t>(value_hash(args[0])));
}

// ---- blobs ----------------------------------------------------------------

FunctionResult encode_body(Args args) {
  RUVO_ASSIGN_OR_RETURN(const std::string text, argument_text(args[0]));
  return Value::make_blob(Blob(text.begin(), text.end()));
}

FunctionResult decode_body(Args args) {
  if (args[0].kind() != ValueKind::Blob) return fail("DECODE requires a blob argument");
  const Blob& b = args[0].as_blob();
  // Checked before the string is built, so bytes that are not UTF-8 never become a String value.
  if (!is_utf8(b.data(), b.size())) {
    return fail(
        "Failure in decode: could not convert blob to UTF8 string, the blob contained invalid "
        "UTF8 characters");
  }
  return Value::make_string(std::string(b.begin(), b.end()));
}

FunctionResult octet_length_body(Args args) {
  if (args[0].kind() != ValueKind::Blob) return fail("OCTET_LENGTH requires a blob argument");
  // Counts bytes, not characters: the encoded text "é" has length 2.
  return Value::make_int64(static_cast<int64_t>(args[0].as_blob().size()));
}

FunctionResult to_base64_body(Args args) {
  if (args[0].kind() != ValueKind::Blob) return fail("to_base64 requires a blob argument");
  return Value::make_string(base64::encode(args[0].as_blob()));
}

FunctionResult from_base64_body(Args args) {
  if (args[0].kind() != ValueKind::String) return fail("from_base64 requires a string argument");
  auto bytes = base64::decode(args[0].as_string());
  if (!bytes.ok()) return fail("Invalid base64: " + bytes.error());
  return Value::make_blob(std::move(bytes).value());
}

FunctionResult blob_from_bytes_body(Args args) {
  if (args[0].kind() == ValueKind::Blob) return args[0];
  if (args[0].kind() != ValueKind::String) return fail("blob_from_bytes requires string or blob");
  const std::string& s = args[0].as_string();
  return Value::make_blob(Blob(s.begin(), s.end()));
}

// ---- UUIDs ------------------------------------------------------------------

// 122 random bits from the kernel's generator, version 4, variant 10.
FunctionResult gen_random_uuid_body(Args) {
  uint8_t b[16];
  size_t filled = 0;
  while (filled < sizeof b) {
    // getrandom may return fewer bytes than asked for or be interrupted by a signal, so the loop
    // asks again for just the part still unfilled.
    const ssize_t got = getrandom(b + filled, sizeof b - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail("Could not read random bytes: " + std::string(std::strerror(errno)));
    }
    filled += static_cast<size_t>(got);
  }
  // The upper four bits become the version digit: 0xAB turns into 0x4B.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  // The top two bits become 10, so the fourth group starts with 8, 9, a or b: 0xFF turns into
  // 0xBF.
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  // 32 hex digits, 4 hyphens and the terminating zero, which the 36 below leaves out of the
  // result.
  char text[37];
  std::snprintf(text, sizeof text,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return Value::make_string(std::string(text, 36));
}

// The bodies read args[0] without looking at the size of args, so they rely on callers passing at
// least the one argument stated here.
constexpr ScalarBody kHashBodies[] = {
    {0, "md5", 1, {}, digest_body<false>},
    {1, "sha256", 1, {}, digest_body<true>},
    {2, "hash", 1, "hash requires at least one argument", hash_body},
};
constexpr ScalarBody kBlobBodies[] = {
    {0, "encode", 1, {}, encode_body},
    {1, "decode", 1, {}, decode_body},
    {2, "octet_length", 1, {}, octet_length_body},
    {3, "to_base64", 1, {}, to_base64_body},
    {4, "from_base64", 1, {}, from_base64_body},
    {5, "blob_from_bytes", 1, {}, blob_from_bytes_body},
};
constexpr ScalarBody kUuidBodies[] = {
    {0, "gen_random_uuid", 0, {}, gen_random_uuid_body},
};

constexpr ScalarFamilyTable kHashTable = {ScalarFamily::Hash, {}, kHashBodies};
constexpr ScalarFamilyTable kBlobTable = {ScalarFamily::Blob, {}, kBlobBodies};
constexpr ScalarFamilyTable kUuidTable = {ScalarFamily::GenRandomUuid, {}, kUuidBodies};

}  // namespace

// The tables are compile-time constants, so these references hold for the whole run and do not
// depend on initialization order.
const ScalarFamilyTable& hash_family() { return kHashTable; }
const ScalarFamilyTable& blob_family() { return kBlobTable; }
const ScalarFamilyTable& uuid_family() { return kUuidTable; }

}  // namespace ruvo

/*
 * Computes a few text functions over a whole Arrow String column in one pass. evaluate() picks a
 * kernel by family and code; the kernel checks the constants it uses before it reads rows, then
 * builds a new array of the same length. The yes/no tests share bool_column(), substring goes
 * through string_column(), and the case kernels lay out their own offsets because they copy runs
 * that span many rows. A refusal met midway drops the partial output, so the caller gets a whole
 * column or none.
 */
#include "function/string_kernels.h"

#include <arrow/util/bitmap_ops.h>
#include <re2/re2.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include "base/allocation.h"
#include "function/regex_cache.h"
#include "function/text_ops.h"
#include "function/text_parse.h"
#include "function/utf8_text.h"

namespace ruvo::string_kernels {
namespace {

using arrow::StringArray;

Unexpected<std::string> refuse(std::string_view why) { return fail(why); }

// The input's validity, as a bitmap starting at bit 0.
Result<std::shared_ptr<arrow::Buffer>, std::string> validity_of(const StringArray& s) {
  // A null buffer tells Arrow that every row is valid. Otherwise the result arrays start at offset
  // 0, so the bitmap of a sliced input has to be shifted to bit 0; an unsliced one is shared
  // without a copy.
  if (s.null_count() == 0) return std::shared_ptr<arrow::Buffer>();
  if (s.offset() == 0) return s.null_bitmap();
  auto copy = arrow::internal::CopyBitmap(arrow::default_memory_pool(), s.null_bitmap_data(),
                                          s.offset(), s.length());
  if (!copy.ok()) return fail(copy.status().ToString());
  return std::shared_ptr<arrow::Buffer>(std::move(copy).ValueUnsafe());
}

Result<std::shared_ptr<arrow::ResizableBuffer>, std::string> allocate(int64_t bytes) {
  auto buffer = arrow::AllocateResizableBuffer(bytes);
  if (!buffer.ok()) return fail(buffer.status().ToString());
  return std::shared_ptr<arrow::ResizableBuffer>(std::move(buffer).ValueUnsafe());
}

std::optional<std::string_view> constant_text(Args constants, size_t i) {
  // A missing constant, a Null and a constant of another kind all end up as nullopt, which the
  // kernels turn into a refusal.
  if (i >= constants.size() || constants[i].kind() != ValueKind::String) return std::nullopt;
  return std::string_view(constants[i].as_string());
}

// A Bool column of test(row text) over the valid rows.
template <typename Test>
ColumnResult bool_column(const StringArray& s, Test&& test) {
  const int64_t n = s.length();
  RUVO_ASSIGN_OR_RETURN(auto validity, validity_of(s));
  RUVO_ASSIGN_OR_RETURN(auto bits, allocate(arrow::bit_util::BytesForBits(n)));
  uint8_t* out = bits->mutable_data();
  // The loop only ever sets bits, so the buffer must start as zeros; false rows and null rows are
  // the ones left untouched.
  std::memset(out, 0, static_cast<size_t>(bits->size()));
  const bool all_valid = s.null_count() == 0;
  for (int64_t i = 0; i < n; ++i) {
    if ((all_valid || s.IsValid(i)) && test(s.GetView(i))) arrow::bit_util::SetBit(out, i);
  }
  return arrow::MakeArray(
      arrow::ArrayData::Make(arrow::boolean(), n, {validity, bits}, s.null_count()));
}

// A String column of map(row text, out) over the valid rows; `map` appends
// the row's result to `out`.
template <typename Map>
ColumnResult string_column(const StringArray& s, int64_t expected_bytes, Map&& map) {
  const int64_t n = s.length();
  RUVO_ASSIGN_OR_RETURN(auto validity, validity_of(s));
  // Arrow needs n + 1 offsets: row i covers the bytes from off[i] to off[i + 1], and the last
  // entry is the total size.
  RUVO_ASSIGN_OR_RETURN(auto offsets, allocate((n + 1) * int64_t{sizeof(int32_t)}));
  auto* off = reinterpret_cast<int32_t*>(offsets->mutable_data());
  // The output size is unknown until each row is mapped, so the bytes gather in a string and are
  // copied to an Arrow buffer at the end. expected_bytes is only a reservation, and 0 is a valid
  // value for it.
  std::string data;
  data.reserve(static_cast<size_t>(expected_bytes));
  const bool all_valid = s.null_count() == 0;
  off[0] = 0;
  for (int64_t i = 0; i < n; ++i) {
    // A null row appends nothing but still gets its offset below, equal to the previous one, so it
    // has zero width.
    if (all_valid || s.IsValid(i)) map(s.GetView(i), data);
    // Offsets of a utf8 array are 32-bit, so the size has to be checked before it is narrowed.
    if (data.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
      return refuse("String column result is too large");
    }
    off[i + 1] = static_cast<int32_t>(data.size());
  }
  RUVO_ASSIGN_OR_RETURN(auto bytes, allocate(static_cast<int64_t>(data.size())));
  if (!data.empty()) std::memcpy(bytes->mutable_data(), data.data(), data.size());
  return arrow::MakeArray(
      arrow::ArrayData::Make(arrow::utf8(), n, {validity, offsets, bytes}, s.null_count()));
}

// The value bytes the rows of s cover.
std::string_view value_bytes(const StringArray& s) {
  // In a sliced array the first offset need not be 0, so both ends come from the offsets. Bytes
  // that lie under null rows are included.
  const int32_t begin = s.value_offset(0), end = s.value_offset(s.length());
  return {reinterpret_cast<const char*>(s.value_data()->data()) + begin,
          static_cast<size_t>(end - begin)};
}

// upper/lower: the value bytes are mapped as ASCII in long runs, and only
// the rows that hold a non-ASCII byte go through the full mapping one by one;
// the offsets move by what those rows grew or shrank.
template <bool kUpper>
ColumnResult case_kernel(const StringArray& s, Args) {
  const auto ascii_map = kUpper ? utf8::append_ascii_upper : utf8::append_ascii_lower;
  const auto full_map = kUpper ? utf8::append_upper : utf8::append_lower;
  const std::string_view bytes = value_bytes(s);
  const int64_t n = s.length();
  const int32_t base = s.value_offset(0);
  RUVO_ASSIGN_OR_RETURN(auto validity, validity_of(s));
  RUVO_ASSIGN_OR_RETURN(auto offsets, allocate((n + 1) * int64_t{sizeof(int32_t)}));
  auto* off = reinterpret_cast<int32_t*>(offsets->mutable_data());
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  // At the top of the loop `copied` is a row boundary and `out` holds the mapping of exactly the
  // input before it, so their difference is the total growth so far. For rows of 2, 2 and 1 bytes
  // where the middle one is non-ASCII and maps to 3 bytes, input offsets 0, 2, 4, 5 become 0, 2,
  // 5, 6: the middle row leaves out at 5 and copied at 4, a shift of 1 for what follows.
  size_t copied = 0;  // bytes of the input emitted so far
  int64_t row = 0;    // offsets written for rows < row
  for (size_t at = utf8::find_non_ascii(bytes, 0); at < bytes.size();
       at = utf8::find_non_ascii(bytes, copied)) {
    // Taken before the ASCII run is appended: out.size() and copied must describe the same point
    // of the input. ASCII mapping keeps the length, so one shift holds for every row up to the
    // next non-ASCII one.
    const int64_t shift = static_cast<int64_t>(out.size()) - static_cast<int64_t>(copied);
    // Offsets of the rows before the one holding byte `at` move by `shift`.
    while (static_cast<size_t>(s.value_offset(row + 1) - base) <= at) {
      off[row] = static_cast<int32_t>(s.value_offset(row) - base + shift);
      ++row;
    }
    const size_t begin = static_cast<size_t>(s.value_offset(row) - base);
    const size_t end = static_cast<size_t>(s.value_offset(row + 1) - base);
    // The run stops at the start of the row, not at byte `at`, so the full mapping sees the whole
    // row, its ASCII part included.
    ascii_map(out, bytes.substr(copied, begin - copied));
    off[row] = static_cast<int32_t>(out.size());
    full_map(out, bytes.substr(begin, end - begin));
    if (out.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
      return refuse("String column result is too large");
    }
    copied = end;
    ++row;
  }
  // This last shift also has to be read before the tail is appended. The loop runs to row == n to
  // write the closing offset, and with a pure ASCII column it writes all of them with shift 0.
  const int64_t shift = static_cast<int64_t>(out.size()) - static_cast<int64_t>(copied);
  for (; row <= n; ++row) off[row] = static_cast<int32_t>(s.value_offset(row) - base + shift);
  ascii_map(out, bytes.substr(copied));
  RUVO_ASSIGN_OR_RETURN(auto data, allocate(static_cast<int64_t>(out.size())));
  if (!out.empty()) std::memcpy(data->mutable_data(), out.data(), out.size());
  return arrow::MakeArray(
      arrow::ArrayData::Make(arrow::utf8(), n, {validity, offsets, data}, s.null_count()));
}

ColumnResult substring_kernel(const StringArray& s, Args constants) {
  if (constants.empty() || constants[0].kind() != ValueKind::Int64) return refuse("start");
  const int64_t start = constants[0].as_int64();
  if (start < 1) return refuse("start");
  // Left unset, the row keeps everything from `start` to its end.
  std::optional<uint64_t> take;
  if (constants.size() >= 2) {
    if (constants[1].is_null()) return refuse("length");
    if (constants[1].kind() == ValueKind::Int64 && constants[1].as_int64() >= 0) {
      take = static_cast<uint64_t>(constants[1].as_int64());
    }
  }
  const auto skip = static_cast<uint64_t>(start - 1);
  // One scan of the column spares a scan per row. In ASCII text bytes and characters coincide, so
  // plain byte slicing is right there.
  const bool ascii_column = utf8::is_ascii(value_bytes(s));
  return string_column(s, 0, [&](std::string_view v, std::string& out) {
    if (ascii_column || utf8::is_ascii(v)) {
      // substr throws when its start lies past the end, so the start is clamped. For "hello" with
      // start 2 and length 3, skip is 1 and the result is "ell"; with start 9, from is 5 and the
      // result is empty.
      const size_t from = std::min<uint64_t>(skip, v.size());
      out.append(v.substr(from, take ? *take : std::string_view::npos));
    } else {
      out.append(chars_skip_take(v, skip, take));
    }
  });
}

template <bool (*kTest)(std::string_view, std::string_view)>
ColumnResult text_test_kernel(const StringArray& s, Args constants) {
  const auto needle = constant_text(constants, 0);
  if (!needle) return refuse("needle");
  return bool_column(s, [&](std::string_view v) { return kTest(v, *needle); });
}
// An empty needle is found at position 0, so each valid row gives true; the prefix and suffix
// tests below agree.
bool contains(std::string_view s, std::string_view t) {
  return s.find(t) != std::string_view::npos;
}
bool starts_with(std::string_view s, std::string_view t) { return s.starts_with(t); }
bool ends_with(std::string_view s, std::string_view t) { return s.ends_with(t); }

template <bool kLike>
ColumnResult regex_kernel(const StringArray& s, Args constants) {
  const auto pattern = constant_text(constants, 0);
  if (!pattern) return refuse("pattern");
  // The pattern is constant, so it is resolved once for the column. `re` has to stay in scope
  // while the rows are tested, because `regex` refers to what it holds.
  auto re = cached_regex(kLike ? like_pattern_to_regex(*pattern) : std::string(*pattern));
  if (!re.ok()) return refuse(re.error());
  const RE2& regex = **re;
  // PartialMatch accepts a match anywhere in the text, so a pattern meant for the whole text must
  // carry its own anchors.
  return bool_column(s, [&](std::string_view v) { return RE2::PartialMatch(v, regex); });
}

ColumnResult length_kernel(const StringArray& s, Args) {
  arrow::Int64Builder out;
  // UnsafeAppend does no capacity check, so room for all rows must be reserved first.
  if (!out.Reserve(s.length()).ok()) return refuse("allocation");
  for (int64_t i = 0; i < s.length(); ++i) {
    if (s.IsNull(i)) {
      out.UnsafeAppendNull();
    } else {
      out.UnsafeAppend(s.value_length(i));
    }
  }
  return std::shared_ptr<arrow::Array>(allocated(out.Finish()));
}

ColumnResult cast_int64_kernel(const StringArray& s, Args) {
  const int64_t n = s.length();
  RUVO_ASSIGN_OR_RETURN(auto validity, validity_of(s));
  RUVO_ASSIGN_OR_RETURN(auto values, allocate(n * int64_t{sizeof(int64_t)}));
  auto* out = reinterpret_cast<int64_t*>(values->mutable_data());
  const bool all_valid = s.null_count() == 0;
  for (int64_t i = 0; i < n; ++i) {
    // Gives null rows a defined value in a buffer that is otherwise uninitialised.
    out[i] = 0;
    if (!all_valid && s.IsNull(i)) continue;
    auto parsed = parse_int64_text(s.GetView(i));
    // One unparsable text refuses the whole column, rows already parsed included.
    if (!parsed.ok()) return refuse(parsed.error());
    out[i] = *parsed;
  }
  return arrow::MakeArray(
      arrow::ArrayData::Make(arrow::int64(), n, {validity, values}, s.null_count()));
}

using Kernel = ColumnResult (*)(const StringArray&, Args);

struct KernelRow {
  ScalarFamily family;
  uint8_t code;
  Kernel kernel;
};

// The codes must match those of the families' own tables: a wrong one would silently run another
// function's kernel.
constexpr KernelRow kKernels[] = {
    {ScalarFamily::String, 1, text_test_kernel<contains>},
    {ScalarFamily::String, 2, text_test_kernel<starts_with>},
    {ScalarFamily::String, 3, text_test_kernel<ends_with>},
    {ScalarFamily::String, 4, case_kernel<true>},
    {ScalarFamily::String, 5, case_kernel<false>},
    {ScalarFamily::String, 9, length_kernel},
    {ScalarFamily::String, 13, substring_kernel},
    {ScalarFamily::String, 14, regex_kernel<false>},
    {ScalarFamily::String, 33, regex_kernel<true>},
    {ScalarFamily::Cast, 1, cast_int64_kernel},
};

}  // namespace

ColumnResult evaluate(const ScalarFunction& fn, const arrow::Array& column, Args constants) {
  if (fn.is_user_defined()) return refuse("user-defined function");
  // This check is what makes the cast to StringArray below valid; LargeString, with its 64-bit
  // offsets, is a different type and is refused.
  if (column.type_id() != arrow::Type::STRING) return refuse("not a String column");
  for (const KernelRow& row : kKernels) {
    if (row.family == fn.family() && row.code == fn.code()) {
      return row.kernel(static_cast<const StringArray&>(column), constants);
    }
  }
  return refuse("no column form");
}

}  // namespace ruvo::string_kernels

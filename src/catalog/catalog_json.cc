/*
 * Turns the catalog into an indented JSON document and back, driven by constant tables that pair
 * each member's name with a reader and a writer. Loading runs from Catalog::read_json through
 * kCatalogFormat to the codec of each member's type; the entries codec then goes through
 * read_entry to the format of one record kind. Saving takes the same route through write_record.
 * Errors travel upward as the unexpected side of a result, so a failure at any depth ends the
 * load. Maps are sorted by key before they are written, so their iteration order does not reach
 * the file.
 */
#include "catalog/catalog_json.h"

#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/json/record.h"
#include "catalog/catalog.h"
#include "catalog/compression_type.h"
#include "catalog/index_type.h"
#include "catalog/logical_type.h"

namespace ruvo::catalog_json {
namespace {

using json::JsonError;
using json::Reader;
using json::Token;
using json::Writer;

template <typename T>
using R = JsonResult<T>;

// --- record descriptions ----------------------------------------------------

// Stores a member's value read by `value` into `field`.
template <typename T, typename U>
R<void> assign(T& field, R<U> value) {
  // On failure the field keeps the value it had, and the error is moved on to the caller under the
  // new result type.
  if (!value.ok()) return make_unexpected(std::move(value).error());
  field = std::move(value).value();
  return {};
}

// How the value of a member of type T is read and written (below).
template <typename T>
struct MemberCodec;

// The values are bits and are combined with |. kRequired is zero, so it cannot be tested with &;
// it means that neither kOptional nor kDefaulted is set. shape() hands those two to the reader as
// masks, while kUnwrittenAtDefault affects writing alone.
enum FieldFlags : uint8_t {
  kRequired = 0,
  // Missing in the object form means absent.
  kOptional = 1,
  // Missing in the object form, or at the end of the array form, means the
  // default; null is still refused.
  kDefaulted = 2,
  // With kDefaulted: not written while it holds the default, so a record
  // that does not use the member is written as before the member existed.
  kUnwrittenAtDefault = 4,
};

// One member of a record: its name in the file and how its value is read
// into and written from the record.
template <typename Rec>
struct Field {
  // A view, so the text must outlive the format; the formats below pass string literals.
  std::string_view name;
  // Plain function pointers, not std::function, so that a whole table of fields can be a constexpr
  // object.
  R<void> (*read)(Reader&, Rec&);
  void (*write)(Writer&, const Rec&);
  uint8_t flags = kRequired;
  // Whether the member holds its type's default value; null where the
  // member is always written.
  bool (*at_default)(const Rec&) = nullptr;
};

// Splits a pointer-to-member type into its class and its member type, so field() needs just the
// pointer: `uint64_t Catalog::*` gives Class Catalog and Type uint64_t. The primary template is
// left undefined, so anything but a member pointer fails to compile.
template <typename M>
struct MemberPointer;
template <typename C, typename T>
struct MemberPointer<T C::*> {
  using Class = C;
  using Type = T;
};

// The field for data member `Member`, read and written by its type's codec.
template <auto Member>
constexpr auto field(std::string_view name, uint8_t flags = kRequired) {
  using Rec = typename MemberPointer<decltype(Member)>::Class;
  using T = typename MemberPointer<decltype(Member)>::Type;
  // Member is a template argument, so the lambdas can name it without capturing anything. That is
  // what lets them convert to the function pointers in Field.
  Field<Rec> out{
      name,
      [](Reader& r, Rec& rec) -> R<void> { return assign(rec.*Member, MemberCodec<T>::read(r)); },
      [](Writer& w, const Rec& rec) { MemberCodec<T>::write(w, rec.*Member); }, flags};
  // A type without == cannot be compared with its default. Its at_default stays null, and the
  // member is then written every time, even with kUnwrittenAtDefault set.
  if constexpr (std::equality_comparable<T>) {
    // An ordinary if, because flags is a function parameter and so is not a constant expression
    // here.
    if (flags & kUnwrittenAtDefault)
      out.at_default = [](const Rec& rec) { return rec.*Member == T{}; };
  }
  return out;
}

// A record: its type name for errors ("struct NodeTableEntry") and its
// members in declaration order. At most 32 members.
template <typename Rec, size_t N>
struct RecordFormat {
  // shape() gives each member one bit in a 32-bit mask; a 33rd member would shift past the end of
  // the mask.
  static_assert(N <= 32);
  std::string_view struct_text;
  std::array<Field<Rec>, N> fields{};
  std::array<std::string_view, N> names{};
  // "{struct_text} with {N} elements", for a short array.
  std::array<char, 96> length_buffer{};
  // Characters of length_buffer in use. No terminator is written, so the text has to be read
  // together with this size.
  size_t length_size = 0;

  constexpr RecordFormat(std::string_view text, const Field<Rec> (&members)[N])
      : struct_text(text) {
    // The names are copied into an array of their own because the shape hands them to the reader
    // as one contiguous list, which the Field objects cannot provide.
    for (size_t i = 0; i < N; ++i) {
      fields[i] = members[i];
      names[i] = members[i].name;
    }
    const auto append = [&](std::string_view part) {
      for (char c : part) length_buffer[length_size++] = c;
    };
    append(text);
    append(" with ");
    // The digits come out lowest first and are then copied in reverse: for N = 12 the loop stores
    // '2' and '1', and "12" is appended. Four slots are enough, as N is at most 32.
    char digits[4] = {};
    size_t d = 0;
    for (size_t v = N; v > 0 || d == 0; v /= 10) digits[d++] = static_cast<char>('0' + v % 10);
    while (d > 0) length_buffer[length_size++] = digits[--d];
    append(" elements");
  }

  // The returned shape holds views into this object, such as the length text, so it must not
  // outlive the format. Bit i of a mask stands for fields[i]. In kColumnFormat, default_value is
  // member 4, which makes optional_mask 0x10, and the three defaulted members 5 to 7 make
  // default_mask 0xE0.
  constexpr json::RecordShape shape() const {
    uint32_t optional_mask = 0;
    uint32_t default_mask = 0;
    for (size_t i = 0; i < N; ++i) {
      if (fields[i].flags & kOptional) optional_mask |= uint32_t{1} << i;
      if (fields[i].flags & kDefaulted) default_mask |= uint32_t{1} << i;
    }
    // The writer writes every member, so any other name is damage.
    return {struct_text,  std::string_view(length_buffer.data(), length_size),
            names,        optional_mask,
            default_mask, true};
  }
};

// Lets a caller name the record type while N is deduced from the number of fields in the braces;
// the class template's own arguments could not be given in part like that.
template <typename Rec, size_t N>
constexpr RecordFormat<Rec, N> record_format(std::string_view struct_text,
                                             const Field<Rec> (&fields)[N]) {
  return RecordFormat<Rec, N>(struct_text, fields);
}

// Reads one record in object or array form into rec.
template <typename Rec, size_t N>
R<void> read_record(Reader& r, const RecordFormat<Rec, N>& format, Rec& rec) {
  // The callback gets a member's position in the format and fills that member of rec. A member for
  // which it is not called keeps whatever rec held before, so rec has to arrive freshly
  // constructed for kDefaulted to mean the type's default.
  return json::read_record(r, format.shape(),
                           [&](size_t i) { return format.fields[i].read(r, rec); });
}

template <typename Rec, size_t N>
R<Rec> read_record(Reader& r, const RecordFormat<Rec, N>& format) {
  // Starts from the default values that kOptional and kDefaulted members fall back on. If the read
  // fails, the half-filled record is dropped with this frame, and the caller sees either a whole
  // record or an error.
  Rec rec;
  RUVO_TRY(read_record(r, format, rec));
  return rec;
}

// Writes one record as an object of every member in declaration order.
template <typename Rec, size_t N>
void write_record(Writer& w, const RecordFormat<Rec, N>& format, const Rec& rec) {
  w.begin_object();
  for (const Field<Rec>& f : format.fields) {
    // A member left out here has to be kDefaulted as well, or the object could not be read back;
    // the columns' element_type, array_length and nested_type carry both flags.
    if (f.at_default != nullptr && f.at_default(rec)) continue;
    w.key(f.name);
    f.write(w, rec);
  }
  w.end_object();
}

// --- member values -------------------------------------------------------------

R<std::string> read_text(Reader& r) { return r.read_string("a string"); }
R<uint64_t> read_u64(Reader& r) { return r.read_int<uint64_t>("u64"); }
R<int64_t> read_i64(Reader& r) { return r.read_int<int64_t>("i64"); }
R<bool> read_boolean(Reader& r) { return r.read_bool("a boolean"); }

R<std::optional<std::string>> read_optional_text(Reader& r) {
  // In JSON only the literal null begins with 'n', so one character is enough to choose.
  // Everything else goes to read_text, which reports a value of the wrong type.
  if (r.peek() == 'n') {
    RUVO_TRY(r.read_null("a string"));
    return std::optional<std::string>();
  }
  RUVO_ASSIGN_OR_RETURN(std::string s, read_text(r));
  return std::optional<std::string>(std::move(s));
}

// A unit variant of an enumeration: "Name" or {"Name": null}.
R<size_t> read_kind_name(Reader& r, std::span<const std::string_view> names) {
  RUVO_ASSIGN_OR_RETURN(Reader::Variant v, r.begin_variant(names));
  // In the object form the reader now stands behind the name, so the null and the closing brace
  // still have to be consumed. Without that, the next read would begin in the middle of this
  // value.
  if (!v.unit) {
    RUVO_TRY(r.read_null("unit"));
    RUVO_TRY(r.end_variant());
  }
  return v.index;
}

// A member of an enumeration described by an EnumTable, by its name.
template <typename Table>
auto read_enum(Reader& r, const Table& table) -> R<std::decay_t<decltype(table.values()[0])>> {
  // The table's names() and values() run in parallel: the position at which the name was found
  // selects the value. The return type strips const and reference from the table's element type,
  // so a plain enumeration value comes back.
  RUVO_ASSIGN_OR_RETURN(size_t index, read_kind_name(r, table.names()));
  return table.values()[index];
}

R<std::optional<IndexType>> read_optional_index_type(Reader& r) {
  if (r.peek() == 'n') {
    RUVO_TRY(r.read_null("option"));
    return std::optional<IndexType>();
  }
  RUVO_ASSIGN_OR_RETURN(IndexType type, read_enum(r, kIndexTypes));
  return std::optional<IndexType>(type);
}

// null gives an empty optional, while [] gives an optional holding an empty vector. The codec
// writes the two differently, so "no default" and "an empty default" stay apart across a save and
// a load.
R<std::optional<std::vector<uint8_t>>> read_default_value(Reader& r) {
  if (r.peek() == 'n') {
    RUVO_TRY(r.read_null("a sequence"));
    return std::optional<std::vector<uint8_t>>();
  }
  RUVO_TRY(r.begin_array("a sequence"));
  std::vector<uint8_t> bytes;
  // array_next has to know whether an element came before, hence the flag that is true for the
  // first round alone. When it returns false the array is finished and no end_array call follows;
  // a loop that stops by count, as in read_text_pairs, has to call end_array itself.
  for (bool first = true;; first = false) {
    RUVO_ASSIGN_OR_RETURN(bool more, r.array_next(first));
    if (!more) break;
    RUVO_ASSIGN_OR_RETURN(uint8_t b, r.read_int<uint8_t>("u8"));
    bytes.push_back(b);
  }
  return std::optional<std::vector<uint8_t>>(std::move(bytes));
}

R<std::vector<std::string>> read_text_list(Reader& r) {
  RUVO_TRY(r.begin_array("a sequence"));
  std::vector<std::string> out;
  // The elements keep their order in the file, which matters for a macro's positional arguments.
  for (bool first = true;; first = false) {
    RUVO_ASSIGN_OR_RETURN(bool more, r.array_next(first));
    if (!more) break;
    RUVO_ASSIGN_OR_RETURN(std::string s, read_text(r));
    out.push_back(std::move(s));
  }
  return out;
}

R<std::vector<std::pair<std::string, std::string>>> read_text_pairs(Reader& r) {
  constexpr std::string_view kPair = "a tuple of size 2";
  RUVO_TRY(r.begin_array("a sequence"));
  std::vector<std::pair<std::string, std::string>> out;
  for (bool first = true;; first = false) {
    RUVO_ASSIGN_OR_RETURN(bool more, r.array_next(first));
    if (!more) break;
    RUVO_TRY(r.begin_array(kPair));
    std::pair<std::string, std::string> p;
    // Each inner array must hold exactly two strings. For ["a"] the second round finds no element
    // and reports a length of 1, the number read so far; after two strings, end_array has to find
    // the closing bracket.
    for (size_t i = 0; i < 2; ++i) {
      RUVO_ASSIGN_OR_RETURN(bool has, r.array_next(i == 0));
      if (!has) return make_unexpected(r.invalid_length(i, kPair));
      RUVO_ASSIGN_OR_RETURN(std::string s, read_text(r));
      (i == 0 ? p.first : p.second) = std::move(s);
    }
    RUVO_TRY(r.end_array());
    out.push_back(std::move(p));
  }
  return out;
}

// An object read as a map: read_member(key) reads the value of each member.
// A key given twice is not refused; the caller's insertion decides (the
// later member replaces the earlier one).
template <typename ReadMember>
R<void> read_map(Reader& r, ReadMember&& read_member) {
  // The key is moved into read_member, which must consume the whole value, because the loop goes
  // straight on to the next key.
  RUVO_TRY(r.begin_object("a map"));
  for (bool first = true;; first = false) {
    RUVO_ASSIGN_OR_RETURN(std::optional<std::string> key, r.object_next_key(first));
    // Tests the optional and not the string, so a member whose key is "" is still read and does
    // not end the loop.
    if (!key) break;
    RUVO_TRY(read_member(std::move(*key)));
  }
  return {};
}

// The key of a member of `entries`: the id's decimal digits inside the
// quotes, nothing before or after them.
R<uint64_t> parse_id_key(Reader& r, const std::string& key) {
  const auto not_a_number = [&] {
    return r.error("invalid value: expected key to be a number in quotes");
  };
  // Looking at the first character before parsing keeps out a key that opens with a blank or a
  // letter. A '-' is let through so that the error for a negative number comes from read_int.
  if (key.empty() || !(key[0] == '-' || (key[0] >= '0' && key[0] <= '9'))) {
    return make_unexpected(not_a_number());
  }
  // A second reader runs over the key's text alone. Its message is carried into an error made by
  // r, since r is the reader that knows where the key stands in the document.
  Reader digits(key);
  auto id = digits.read_int<uint64_t>("u64");
  if (!id.ok()) return make_unexpected(r.error(std::move(id).error().message));
  // The number has to use up the whole key. For "12x", a read that stops behind the 12 leaves the
  // offset at 2 while the size is 3, and the key is refused.
  if (digits.offset() != key.size()) return make_unexpected(not_a_number());
  return *id;
}

// --- member codecs ---------------------------------------------------------------

template <>
struct MemberCodec<uint64_t> {
  static R<uint64_t> read(Reader& r) { return read_u64(r); }
  static void write(Writer& w, uint64_t v) { w.u64_value(v); }
};
template <>
struct MemberCodec<int64_t> {
  static R<int64_t> read(Reader& r) { return read_i64(r); }
  static void write(Writer& w, int64_t v) { w.i64_value(v); }
};
template <>
struct MemberCodec<bool> {
  static R<bool> read(Reader& r) { return read_boolean(r); }
  static void write(Writer& w, bool v) { w.bool_value(v); }
};
template <>
struct MemberCodec<std::string> {
  static R<std::string> read(Reader& r) { return read_text(r); }
  static void write(Writer& w, const std::string& v) { w.string_value(v); }
};
template <>
struct MemberCodec<std::optional<std::string>> {
  static R<std::optional<std::string>> read(Reader& r) { return read_optional_text(r); }
  static void write(Writer& w, const std::optional<std::string>& v) {
    if (v) {
      w.string_value(*v);
    } else {
      w.null_value();
    }
  }
};
// Reading looks the name up in kLogicalTypes while writing asks logical_type_name, so both must
// give a type the same spelling or a saved catalog could not be loaded again. The same holds for
// the compression and index types below.
template <>
struct MemberCodec<LogicalType> {
  static R<LogicalType> read(Reader& r) { return read_enum(r, kLogicalTypes); }
  static void write(Writer& w, LogicalType v) { w.string_value(logical_type_name(v)); }
};
template <>
struct MemberCodec<CompressionType> {
  static R<CompressionType> read(Reader& r) { return read_enum(r, kCompressionTypes); }
  static void write(Writer& w, CompressionType v) { w.string_value(compression_type_name(v)); }
};
template <>
struct MemberCodec<std::optional<IndexType>> {
  static R<std::optional<IndexType>> read(Reader& r) { return read_optional_index_type(r); }
  static void write(Writer& w, const std::optional<IndexType>& v) {
    if (v) {
      w.string_value(index_type_name(*v));
    } else {
      w.null_value();
    }
  }
};
template <>
struct MemberCodec<std::optional<std::vector<uint8_t>>> {
  static R<std::optional<std::vector<uint8_t>>> read(Reader& r) { return read_default_value(r); }
  static void write(Writer& w, const std::optional<std::vector<uint8_t>>& v) {
    if (!v) {
      w.null_value();
      return;
    }
    w.begin_array();
    // Each byte becomes a number from 0 to 255, not a character: the bytes 0 and 255 are written
    // as an array of the numbers 0 and 255, the form read_default_value expects.
    for (uint8_t b : *v) w.u64_value(b);
    w.end_array();
  }
};
template <>
struct MemberCodec<std::vector<std::string>> {
  static R<std::vector<std::string>> read(Reader& r) { return read_text_list(r); }
  static void write(Writer& w, const std::vector<std::string>& v) {
    w.begin_array();
    for (const auto& s : v) w.string_value(s);
    w.end_array();
  }
};
template <>
struct MemberCodec<std::vector<std::pair<std::string, std::string>>> {
  static R<std::vector<std::pair<std::string, std::string>>> read(Reader& r) {
    return read_text_pairs(r);
  }
  static void write(Writer& w, const std::vector<std::pair<std::string, std::string>>& v) {
    w.begin_array();
    // A pair becomes an inner array and not an object member, so the order of the pairs is kept
    // and a first string may occur more than once.
    for (const auto& [first, second] : v) {
      w.begin_array();
      w.string_value(first);
      w.string_value(second);
      w.end_array();
    }
    w.end_array();
  }
};
// Goes through the functions declared in the header because kColumnFormat is defined further down.
// The table formats can then treat a column list like any other member.
template <>
struct MemberCodec<std::vector<CatalogColumn>> {
  static R<std::vector<CatalogColumn>> read(Reader& r) { return read_column_list(r); }
  static void write(Writer& w, const std::vector<CatalogColumn>& v) {
    w.begin_array();
    for (const auto& c : v) write_column(w, c);
    w.end_array();
  }
};

// Returns pointers into the map, so no record is copied; they hold until the map is changed. Keys
// are compared by their own type, which puts the id 9 before 10, where comparing them as text
// would reverse the two.
template <typename Map>
std::vector<typename Map::const_pointer> sorted_members(const Map& map) {
  std::vector<typename Map::const_pointer> members;
  members.reserve(map.size());
  for (const auto& m : map) members.push_back(&m);
  std::sort(members.begin(), members.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  return members;
}

// --- the records -------------------------------------------------------------------------

constexpr auto kColumnFormat = record_format<CatalogColumn>(
    "struct CatalogColumn",
    {
        field<&CatalogColumn::name>("name"),
        field<&CatalogColumn::logical_type>("logical_type"),
        field<&CatalogColumn::is_primary_key>("is_primary_key"),
        field<&CatalogColumn::compression>("compression"),
        field<&CatalogColumn::default_value>("default_value", kOptional),
        field<&CatalogColumn::element_type>("element_type", kDefaulted | kUnwrittenAtDefault),
        field<&CatalogColumn::array_length>("array_length", kDefaulted | kUnwrittenAtDefault),
        field<&CatalogColumn::nested_type>("nested_type", kDefaulted | kUnwrittenAtDefault),
    });
// The order of the fields is also the order of the array form, so moving a field changes what an
// array record means. A field added later belongs at the end and needs kDefaulted, or records
// written without it would be refused. The two index members are each optional to the reader,
// although create_index and drop_index set and clear them together.
constexpr auto kNodeTableFormat = record_format<NodeTableEntry>(
    "struct NodeTableEntry", {
                                 field<&NodeTableEntry::table_id>("table_id"),
                                 field<&NodeTableEntry::name>("name"),
                                 field<&NodeTableEntry::columns>("columns"),
                                 field<&NodeTableEntry::primary_key_column>("primary_key_column"),
                                 field<&NodeTableEntry::index_type>("index_type", kOptional),
                                 field<&NodeTableEntry::index_name>("index_name", kOptional),
                             });
// The end points are held as ids, so renaming a table, which keeps its id, leaves its
// relationships intact.
constexpr auto kRelTableFormat = record_format<RelTableEntry>(
    "struct RelTableEntry", {
                                field<&RelTableEntry::table_id>("table_id"),
                                field<&RelTableEntry::name>("name"),
                                field<&RelTableEntry::src_table_id>("src_table_id"),
                                field<&RelTableEntry::dst_table_id>("dst_table_id"),
                                field<&RelTableEntry::columns>("columns"),
                            });
constexpr auto kVectorIndexFormat = record_format<VectorIndexEntry>(
    "struct VectorIndexEntry", {
                                   field<&VectorIndexEntry::index_id>("index_id"),
                                   field<&VectorIndexEntry::name>("name"),
                                   field<&VectorIndexEntry::table_name>("table_name"),
                                   field<&VectorIndexEntry::column_name>("column_name"),
                                   field<&VectorIndexEntry::metric>("metric"),
                                   field<&VectorIndexEntry::dimensions>("dimensions"),
                               });
// usage_count and curr_val are running state and not part of the definition. They are saved too,
// so a loaded sequence has the position it had when it was written.
constexpr auto kSequenceFormat = record_format<SequenceEntry>(
    "struct SequenceEntry", {
                                field<&SequenceEntry::sequence_id>("sequence_id"),
                                field<&SequenceEntry::name>("name"),
                                field<&SequenceEntry::usage_count>("usage_count"),
                                field<&SequenceEntry::curr_val>("curr_val"),
                                field<&SequenceEntry::increment>("increment"),
                                field<&SequenceEntry::start_value>("start_value"),
                                field<&SequenceEntry::min_value>("min_value"),
                                field<&SequenceEntry::max_value>("max_value"),
                                field<&SequenceEntry::cycle>("cycle"),
                            });
constexpr auto kForeignFormat = record_format<ForeignTableEntry>(
    "struct ForeignTableEntry", {
                                    field<&ForeignTableEntry::table_id>("table_id"),
                                    field<&ForeignTableEntry::name>("name"),
                                    field<&ForeignTableEntry::columns>("columns"),
                                    field<&ForeignTableEntry::source_type>("source_type"),
                                });
// Both argument lists are required, so a macro without arguments is written with empty arrays. The
// name keeps the spelling it was created with, whereas name_to_id holds it in upper case.
constexpr auto kMacroFormat = record_format<ScalarMacroEntry>(
    "struct ScalarMacroEntry", {
                                   field<&ScalarMacroEntry::macro_id>("macro_id"),
                                   field<&ScalarMacroEntry::name>("name"),
                                   field<&ScalarMacroEntry::positional_args>("positional_args"),
                                   field<&ScalarMacroEntry::default_args>("default_args"),
                                   field<&ScalarMacroEntry::expression>("expression"),
                               });
// This format and the next two serve the catalog's side maps. They are reached through
// read_map_value and write_map_value, and entry_format does not know them.
constexpr auto kGraphFormat = record_format<ProjectedGraphInfo>(
    "struct ProjectedGraphInfo",
    {
        field<&ProjectedGraphInfo::name>("name"),
        field<&ProjectedGraphInfo::entry_type>("entry_type"),
        field<&ProjectedGraphInfo::cypher_query>("cypher_query", kOptional),
    });
constexpr auto kFtsFormat = record_format<FtsIndexEntry>(
    "struct FtsIndexEntry", {
                                field<&FtsIndexEntry::name>("name"),
                                field<&FtsIndexEntry::table_name>("table_name"),
                                field<&FtsIndexEntry::column_name>("column_name"),
                            });
constexpr auto kAliasFormat = record_format<TypeAliasEntry>(
    "struct TypeAliasEntry", {
                                 field<&TypeAliasEntry::type_alias_id>("type_alias_id"),
                                 field<&TypeAliasEntry::name>("name"),
                                 field<&TypeAliasEntry::type_name>("type_name"),
                             });

// The entry records in CatalogEntryKind order (the variant's order).
template <typename Rec>
constexpr const auto& entry_format() {
  // Chosen at compile time, so each branch can return a format of a different type. The last
  // branch takes every record type not named above it; a new kind without a branch of its own
  // would be paired with the macro format, and write_record would then fail to compile.
  if constexpr (std::is_same_v<Rec, NodeTableEntry>) {
    return kNodeTableFormat;
  } else if constexpr (std::is_same_v<Rec, RelTableEntry>) {
    return kRelTableFormat;
  } else if constexpr (std::is_same_v<Rec, VectorIndexEntry>) {
    return kVectorIndexFormat;
  } else if constexpr (std::is_same_v<Rec, SequenceEntry>) {
    return kSequenceFormat;
  } else if constexpr (std::is_same_v<Rec, ForeignTableEntry>) {
    return kForeignFormat;
  } else {
    return kMacroFormat;
  }
}

// A record of the entry variant's alternative I.
template <size_t I>
R<void> read_entry_record(Reader& r, CatalogEntry& entry) {
  using Rec = std::variant_alternative_t<I, CatalogEntry::Record>;
  // The record is read completely before it is assigned, so entry is untouched when the read
  // fails. The assignment also converts the record into a CatalogEntry, which gives all
  // alternatives the one signature that the table in read_entry needs.
  return assign(entry, read_record(r, entry_format<Rec>()));
}

// --- the document ------------------------------------------------------------------------

// The value of a side-map member.
template <typename T>
R<T> read_map_value(Reader& r) {
  // The three record types have no MemberCodec and are read through their formats; other values,
  // such as the strings of table_comments, use their codec. With if constexpr the codec branch is
  // not instantiated for the records, where it would not compile.
  if constexpr (std::is_same_v<T, ProjectedGraphInfo>) {
    return read_record(r, kGraphFormat);
  } else if constexpr (std::is_same_v<T, FtsIndexEntry>) {
    return read_record(r, kFtsFormat);
  } else if constexpr (std::is_same_v<T, TypeAliasEntry>) {
    return read_record(r, kAliasFormat);
  } else {
    return MemberCodec<T>::read(r);
  }
}
// Must branch on the same types as read_map_value, so that a value is written in the form in which
// it is read.
template <typename T>
void write_map_value(Writer& w, const T& v) {
  if constexpr (std::is_same_v<T, ProjectedGraphInfo>) {
    write_record(w, kGraphFormat, v);
  } else if constexpr (std::is_same_v<T, FtsIndexEntry>) {
    write_record(w, kFtsFormat, v);
  } else if constexpr (std::is_same_v<T, TypeAliasEntry>) {
    write_record(w, kAliasFormat, v);
  } else {
    MemberCodec<T>::write(w, v);
  }
}

// A side map: an object of its members sorted by name.
template <typename T>
struct MemberCodec<CatalogStringMap<T>> {
  static R<CatalogStringMap<T>> read(Reader& r) {
    CatalogStringMap<T> map;
    // A member is inserted after its value has been read, and a repeated key replaces the earlier
    // value. Keys are stored as they stand in the file, without case folding. find_type_alias and
    // table_comment fold the name they are given, so a key has to be in lower case already to be
    // found by them.
    RUVO_TRY(read_map(r, [&](std::string key) -> R<void> {
      RUVO_ASSIGN_OR_RETURN(T value, read_map_value<T>(r));
      map.insert_or_assign(std::move(key), std::move(value));
      return {};
    }));
    return map;
  }
  static void write(Writer& w, const CatalogStringMap<T>& map) {
    w.begin_object();
    for (const auto* m : sorted_members(map)) {
      w.key(m->first);
      write_map_value(w, m->second);
    }
    w.end_object();
  }
};

// The entries: an object keyed by id, in id order.
template <>
struct MemberCodec<std::unordered_map<uint64_t, CatalogEntry>> {
  static R<std::unordered_map<uint64_t, CatalogEntry>> read(Reader& r) {
    std::unordered_map<uint64_t, CatalogEntry> entries;
    RUVO_TRY(read_map(r, [&](std::string key) -> R<void> {
      // The key is checked before its value is read, so a bad id is reported ahead of anything
      // wrong inside the entry.
      RUVO_ASSIGN_OR_RETURN(uint64_t id, parse_id_key(r, key));
      RUVO_ASSIGN_OR_RETURN(CatalogEntry entry, read_entry(r));
      entries.insert_or_assign(id, std::move(entry));
      return {};
    }));
    return entries;
  }
  static void write(Writer& w, const std::unordered_map<uint64_t, CatalogEntry>& entries) {
    w.begin_object();
    std::string key;
    for (const auto* m : sorted_members(entries)) {
      // append_json_u64 adds to the string, so the reused buffer must be emptied each time:
      // without this, the ids 1 and 2 would be written as "1" and "12".
      key.clear();
      json::append_json_u64(key, m->first);
      w.key(key);
      write_entry(w, m->second);
    }
    w.end_object();
  }
};

// Names to ids, in name order.
template <>
struct MemberCodec<NameIdMap> {
  static R<NameIdMap> read(Reader& r) {
    NameIdMap names;
    RUVO_TRY(read_map(r, [&](std::string key) -> R<void> {
      RUVO_ASSIGN_OR_RETURN(uint64_t id, read_u64(r));
      names.insert(std::move(key), id);
      return {};
    }));
    return names;
  }
  static void write(Writer& w, const NameIdMap& names) {
    // Pointers to the pairs inside names, ordered as in sorted_members. They are used after the
    // collecting loop, so iteration has to yield references to the stored pairs and not
    // temporaries.
    std::vector<const std::pair<const std::string, uint64_t>*> members;
    members.reserve(names.size());
    for (const auto& m : names) members.push_back(&m);
    std::sort(members.begin(), members.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    w.begin_object();
    for (const auto* m : members) {
      w.key(m->first);
      w.u64_value(m->second);
    }
    w.end_object();
  }
};

// Stands after the codecs because field() needs a member type's codec to be declared when it is
// used. The last three maps may be missing and then stay empty, but they do not carry
// kUnwrittenAtDefault, so they are written even when empty. A missing projected_graphs is refused.
constexpr auto kCatalogFormat = record_format<Catalog>(
    "struct Catalog", {
                          field<&Catalog::entries>("entries"),
                          field<&Catalog::name_to_id>("name_to_id"),
                          field<&Catalog::next_id>("next_id"),
                          field<&Catalog::version>("version"),
                          field<&Catalog::projected_graphs>("projected_graphs"),
                          field<&Catalog::fts_indexes>("fts_indexes", kDefaulted),
                          field<&Catalog::type_aliases>("type_aliases", kDefaulted),
                          field<&Catalog::table_comments>("table_comments", kDefaulted),
                      });

}  // namespace

// --- columns ---------------------------------------------------------------------------

void write_column(Writer& w, const CatalogColumn& c) { write_record(w, kColumnFormat, c); }

// Writes the key as well as the value, so the caller must have an object open. The reading
// counterpart starts at the value, after the caller has consumed the key.
void write_column_list(Writer& w, const std::vector<CatalogColumn>& columns) {
  w.key("columns");
  MemberCodec<std::vector<CatalogColumn>>::write(w, columns);
}

JsonResult<CatalogColumn> read_column(Reader& r) { return read_record(r, kColumnFormat); }

// The columns keep their order in the file; primary_key_column is a position in this list and
// would point at another column if they were reordered.
JsonResult<std::vector<CatalogColumn>> read_column_list(Reader& r) {
  RUVO_TRY(r.begin_array("a sequence"));
  std::vector<CatalogColumn> columns;
  for (bool first = true;; first = false) {
    RUVO_ASSIGN_OR_RETURN(bool more, r.array_next(first));
    if (!more) break;
    RUVO_ASSIGN_OR_RETURN(CatalogColumn c, read_column(r));
    columns.push_back(std::move(c));
  }
  return columns;
}

// --- entries ---------------------------------------------------------------------------

void write_entry(Writer& w, const CatalogEntry& entry) {
  w.begin_object();
  // The kind name goes out as the only key, and std::visit picks the format that fits the record
  // held. Both depend on the kinds being listed in the order of the variant's alternatives.
  w.key(catalog_entry_kind_name(entry.kind()));
  std::visit(
      [&](const auto& rec) { write_record(w, entry_format<std::decay_t<decltype(rec)>>(), rec); },
      entry.record());
  w.end_object();
}

JsonResult<CatalogEntry> read_entry(Reader& r) {
  RUVO_ASSIGN_OR_RETURN(Reader::Variant v, r.begin_variant(kCatalogEntryKinds.names()));
  // A kind name on its own is refused here, unlike for the enumerations, because an entry cannot
  // exist without its record.
  if (v.unit)
    return make_unexpected(r.error("invalid type: unit variant, expected newtype variant"));
  // One reader per alternative of the variant, in the variant's order. v.index is a position in
  // the kind names and selects a reader directly, so the two orders must match.
  static constexpr auto kReaders = []<size_t... I>(std::index_sequence<I...>) {
    return std::array<R<void> (*)(Reader&, CatalogEntry&), sizeof...(I)>{&read_entry_record<I>...};
  }(std::make_index_sequence<std::variant_size_v<CatalogEntry::Record>>());
  CatalogEntry entry;
  RUVO_TRY(kReaders[v.index](r, entry));
  // Has to follow the record: it closes the object that begin_variant opened around the kind name.
  RUVO_TRY(r.end_variant());
  return entry;
}

}  // namespace ruvo::catalog_json

namespace ruvo {

void CatalogEntry::write_json(json::Writer& w) const { catalog_json::write_entry(w, *this); }

Result<CatalogEntry, json::JsonError> CatalogEntry::read_json(json::Reader& r) {
  return catalog_json::read_entry(r);
}

// --- the document ----------------------------------------------------------------------

std::string Catalog::write_json() const {
  std::string out;
  // An estimate to save reallocations, not a limit: ten entries reserve 5376 characters, and a
  // longer text still makes the string grow.
  out.reserve(256 + entries.size() * 512);
  json::Writer w(out, json::Writer::Layout::kIndented);
  catalog_json::write_record(w, catalog_json::kCatalogFormat, *this);
  return out;
}

Result<Catalog, json::JsonError> Catalog::read_json(std::string_view text) {
  json::Reader r(text);
  Catalog c;
  RUVO_TRY(catalog_json::read_record(r, catalog_json::kCatalogFormat, c));
  // The catalog is handed out after both the record and the end of the text have been accepted, so
  // a failed load gives an error and not a partly filled catalog.
  RUVO_TRY(r.finish());
  return c;
}

}  // namespace ruvo

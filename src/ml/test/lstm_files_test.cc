/*
 * Checks the binary and JSON model formats and the functions that save and load them. Models are
 * encoded, decoded and compared bit for bit, while damaged bytes, odd JSON and inconsistent models
 * must give exact error messages. Those messages also pin the order of the checks, since several
 * inputs are wrong in more than one way. The file tests use a temporary directory and look at what
 * remains on disk after saves that succeed or fail.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "base/test/temp_dir.h"
#include "ml/lstm_binary.h"
#include "ml/lstm_json.h"
#include "ml/test/reference_lstm.h"

namespace ruvo::ml {
namespace {

namespace fs = std::filesystem;

// Comparing bit patterns tells -0.0 from 0.0 and lets a NaN equal itself, neither of which == on
// doubles does.
uint64_t bits(double d) { return std::bit_cast<uint64_t>(d); }

// All weights of a model in file order.
std::vector<double> weights(const LstmModel& m) {
  std::vector<double> out;
  for (const double* v : reference::weight_refs(m)) out.push_back(*v);
  return out;
}

void expect_same_model(const LstmModel& a, const LstmModel& b) {
  EXPECT_EQ(a.config.input_size, b.config.input_size);
  EXPECT_EQ(a.config.hidden_size, b.config.hidden_size);
  EXPECT_EQ(a.config.output_size, b.config.output_size);
  EXPECT_EQ(a.config.num_layers, b.config.num_layers);
  // The size checks are ASSERTs because the lines after them index into the lists; a mismatch ends
  // this helper, though not the test that called it.
  ASSERT_EQ(a.layers.size(), b.layers.size());
  ASSERT_EQ(a.layers[0].w_ih.size(), b.layers[0].w_ih.size());
  ASSERT_EQ(a.w_ho.size(), b.w_ho.size());
  const std::vector<double> wa = weights(a), wb = weights(b);
  ASSERT_EQ(wa.size(), wb.size());
  for (size_t i = 0; i < wa.size(); ++i) EXPECT_EQ(bits(wa[i]), bits(wb[i])) << i;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void spit(const std::string& path, const std::string& bytes) {
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before a test reads it.
  std::ofstream(path, std::ios::binary) << bytes;
}

// Weights that a text form cannot carry and ones at its edges.
LstmModel awkward_model(bool finite) {
  LstmModel m = reference::seeded_model({2, 1, 1, 2}, 5);
  // A negative zero loses its sign if written carelessly, and 5e-324 is the smallest positive
  // double.
  m.layers[0].w_ih[0] = {-0.0, 5e-324};
  m.layers[0].w_ih[1] = {1e16, -1.2345e+300};
  m.layers[1].b_hh[2] = 0.1;
  if (!finite) {
    // Three non-finite weights in different lists, so a writer that refuses them shows which one
    // it meets first.
    m.layers[0].w_hh[3][0] = std::numeric_limits<double>::quiet_NaN();
    m.w_ho[0][0] = -INFINITY;
    m.b_ho[0] = INFINITY;
  }
  return m;
}

// --- binary --------------------------------------------------------------------

TEST(LstmBinary, ExampleFileAndRoundTrips) {
  const LstmModel small = LstmModel::create({2, 1, 1, 1});
  auto bytes = encode_bin(small);
  ASSERT_TRUE(bytes.ok());
  // 14 header bytes plus 22 weights of 8 bytes: 8 in w_ih (4 rows of 2), 4 each in w_hh, b_ih and
  // b_hh, 1 each in w_ho and b_ho; 14 + 176 = 190.
  ASSERT_EQ(bytes->size(), 190u);
  // Four magic bytes, then little-endian 16-bit values: version 1, input 2, hidden 1, output 1,
  // layers 1. The explicit length keeps the string from ending at the first zero byte.
  EXPECT_EQ(bytes->substr(0, 14), std::string("LSTM\x01\x00\x02\x00\x01\x00\x01\x00\x01\x00", 14));

  for (const LstmModel& m : {small, awkward_model(false), LstmModel::create({3, 4, 2, 3})}) {
    auto encoded = encode_bin(m);
    ASSERT_TRUE(encoded.ok());
    auto decoded = decode_bin(*encoded);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    expect_same_model(*decoded, m);
  }
}

TEST(LstmBinary, LayerCountsAndEmptySizes) {
  LstmModel zero_layers = LstmModel::create({2, 2, 1, 1});
  zero_layers.config.num_layers = 0;
  auto encoded = encode_bin(zero_layers);
  ASSERT_TRUE(encoded.ok());
  // Byte 12 is the low byte of the layer count, after 4 bytes of magic, 2 of version and 6 for the
  // three sizes. A count of 0 is written as 1.
  EXPECT_EQ((*encoded)[12], 1);
  EXPECT_EQ(decode_bin(*encoded)->config.num_layers, 1u);

  std::string header_zero = *encoded;
  // The reader applies the same rule by itself: a stored 0 is read as one layer.
  header_zero[12] = 0;
  EXPECT_EQ(decode_bin(header_zero)->config.num_layers, 1u);

  const LstmModel none = LstmModel::create({3, 0, 4, 1});
  auto empty = encode_bin(none);
  ASSERT_TRUE(empty.ok());
  // With hidden size 0 the gate lists and the rows of w_ho hold nothing, leaving the four output
  // biases: 14 + 32 bytes.
  EXPECT_EQ(empty->size(), 14u + 8 * 4);
  auto back = decode_bin(*empty);
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(back->layers[0].w_ih.empty());
  ASSERT_EQ(back->w_ho.size(), 4u);
  EXPECT_TRUE(back->w_ho[3].empty());
  // With input size 0 there are still 4 * 2 = 8 rows, each empty. They take no bytes in the file,
  // so the reader has to rebuild them from the header's hidden size.
  EXPECT_EQ(LstmModel::create({0, 2, 1, 1}).layers[0].w_ih.size(), 8u);
  EXPECT_EQ(decode_bin(*encode_bin(LstmModel::create({0, 2, 1, 1})))->layers[0].w_ih.size(), 8u);
}

TEST(LstmBinary, WriterRefusals) {
  struct Case {
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*change)(LstmModel&);
    const char* error;
  };
  const Case cases[] = {
      {[](LstmModel& m) { m.config.hidden_size = 70000; }, "binary: dimension 70000 exceeds u16"},
      {[](LstmModel& m) {
         // Both sizes are too large; the message must name the input size, which is checked first.
         m.config.input_size = 70000;
         m.config.hidden_size = 80000;
       },
       "binary: dimension 70000 exceeds u16"},
      {[](LstmModel& m) { m.config.num_layers = 65536; }, "binary: dimension 65536 exceeds u16"},
      {[](LstmModel& m) { m.layers[0].w_ih.pop_back(); }, "binary: w_ih has 7 rows, expected 8"},
      {[](LstmModel& m) { m.layers[1].w_hh[2].push_back(1); },
       "binary: extra_layers[0].w_hh[2] has 3 entries, expected 2"},
      {[](LstmModel& m) { m.b_ho.clear(); }, "binary: b_ho has 0 entries, expected 1"},
      {[](LstmModel& m) { m.config.num_layers = 3; },
       "binary: extra_layers has 1 layers, expected 2"},
  };
  for (const Case& c : cases) {
    // Each case damages a fresh model, so changes do not add up. Hidden size 2 gives the 8
    // expected gate rows, and extra_layers[0] in the messages means layers[1].
    LstmModel m = LstmModel::create({2, 2, 1, 2});
    c.change(m);
    auto r = encode_bin(m);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error().message(), c.error);
  }
}

TEST(LstmBinary, ReaderChecksInOrder) {
  const std::string valid = *encode_bin(LstmModel::create({2, 1, 1, 1}));
  std::string version_two = valid;
  version_two[4] = 2;
  // Just the header is kept, so the reader must notice the missing weights from the announced
  // size.
  std::string huge = valid.substr(0, 14);
  huge[8] = huge[9] = '\xff';  // hidden_size 65535 announced, nothing behind it
  struct Case {
    std::string bytes;
    std::string error;
  };
  // The cases follow the reader's path: magic, version, sizes, weights, then leftover bytes. Input
  // cut short within a stage names that stage, and bytes after a complete model are refused even
  // when they are zeros or whole doubles.
  const Case cases[] = {
      {"", "read magic: failed to fill whole buffer"},
      {"LST", "read magic: failed to fill whole buffer"},
      {std::string("PK\x03\x04zz", 6), "not an ruvo LSTM binary file (magic: [80, 75, 3, 4])"},
      {"LSTM\x01", "read version: failed to fill whole buffer"},
      {version_two, "unsupported LSTM binary version 2 (expected 1)"},
      {std::string("LSTM\x01\x00\x02\x00\x01\x00", 10), "read config: failed to fill whole buffer"},
      {valid.substr(0, valid.size() - 1), "read: failed to fill whole buffer"},
      {huge, "read: failed to fill whole buffer"},
      {valid + "x", "binary: 1 trailing bytes after model data"},
      {valid + std::string(16, '\0'), "binary: 16 trailing bytes after model data"},
  };
  for (const Case& c : cases) {
    auto r = decode_bin(c.bytes);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error().message(), c.error);
  }
}

// --- JSON ----------------------------------------------------------------------

TEST(LstmJson, LayoutAndNumberForms) {
  LstmModel m = LstmModel::create({2, 1, 1, 1});
  m.layers[0].w_ih[0] = {0.5, -0.25};
  auto text = encode_json(m);
  ASSERT_TRUE(text.ok());
  const std::string head =
      "{\n  \"config\": {\n    \"input_size\": 2,\n    \"hidden_size\": 1,\n"
      "    \"output_size\": 1,\n    \"num_layers\": 1\n  },\n  \"w_ih\": [\n    [\n"
      "      0.5,\n      -0.25\n    ],\n    [\n";
  EXPECT_EQ(text->substr(0, head.size()), head);
  EXPECT_EQ(text->back(), '}');
  // A single-layer model leaves the key out altogether instead of writing an empty list.
  EXPECT_EQ(text->find("extra_layers"), std::string::npos);

  struct Form {
    double value;
    const char* text;
  };
  // Whole numbers keep a ".0" so they still read as floats. 1e15 is written out in full while 1e16
  // switches to an exponent; on the small side 0.00001 stays plain and 2.5e-7 does not.
  const Form forms[] = {{0.00001, "0.00001"},
                        {0.25, "0.25"},
                        {3.0, "3.0"},
                        {1200.0, "1200.0"},
                        {1e15, "1000000000000000.0"},
                        {1e16, "1e+16"},
                        {2.5e-7, "2.5e-7"},
                        {-1.2345e+300, "-1.2345e+300"},
                        {5e-324, "5e-324"},
                        {0.0, "0.0"},
                        {-0.0, "-0.0"}};
  for (const Form& f : forms) {
    // Zero input and hidden sizes empty the gate lists, so the one output bias is the only weight
    // in the text and the whole output can be compared.
    LstmModel one = LstmModel::create({0, 0, 1, 1});
    one.b_ho = {f.value};
    EXPECT_EQ(*encode_json(one),
              "{\n  \"config\": {\n    \"input_size\": 0,\n    \"hidden_size\": 0,\n"
              "    \"output_size\": 1,\n    \"num_layers\": 1\n  },\n  \"w_ih\": [],\n"
              "  \"w_hh\": [],\n  \"b_ih\": [],\n  \"b_hh\": [],\n  \"w_ho\": [\n    []\n  ],\n"
              "  \"b_ho\": [\n    " +
                  std::string(f.text) + "\n  ]\n}");
  }

  const LstmModel three = LstmModel::create({1, 1, 1, 3});
  auto deep = decode_json(*encode_json(three));
  ASSERT_TRUE(deep.ok());
  // The first layer sits in the top-level fields and the other two in extra_layers, so a count of
  // 3 shows that both were read.
  EXPECT_EQ(deep->layers.size(), 3u);
}

TEST(LstmJson, RoundTripIsExactForFiniteWeights) {
  // Just the finite variant is used, since JSON output refuses NaN and infinities.
  for (const LstmModel& m : {awkward_model(true), reference::seeded_model({3, 4, 2, 2}, 8)}) {
    auto text = encode_json(m);
    ASSERT_TRUE(text.ok());
    auto back = decode_json(*text);
    ASSERT_TRUE(back.ok()) << back.error();
    expect_same_model(*back, m);
  }
}

TEST(LstmJson, NonFiniteWeightsAreRefused) {
  auto r = encode_json(awkward_model(false));
  ASSERT_FALSE(r.ok());
  // The model also has infinities in w_ho and b_ho; w_hh comes earlier in the file order, so its
  // NaN is the one reported.
  EXPECT_EQ(r.error().message(), "serialize: non-finite weight NaN at w_hh[3][0]");
  LstmModel m = LstmModel::create({1, 1, 1, 2});
  m.layers[1].b_ih[2] = -INFINITY;
  EXPECT_EQ(encode_json(m).error().message(),
            "serialize: non-finite weight -inf at extra_layers[0].b_ih[2]");
}

TEST(LstmJson, ReaderAcceptsEveryForm) {
  const std::string lists =
      "\"w_ih\": [[1, -2]], \"w_hh\": [[0.5]], \"b_ih\": [1], "
      "\"b_hh\": [2], \"w_ho\": [[3]], \"b_ho\": [4]";
  struct Case {
    std::string text;
    uint64_t num_layers;
    size_t layers;
  };
  // Structures may be objects with keys in any order or plain arrays, unknown keys are skipped,
  // and a config without num_layers gets 1. The stated layer count is kept as written: 0 or 5 is
  // accepted beside a single layer, and 1 beside three.
  const Case cases[] = {
      {"{\"config\": {\"input_size\": 2, \"hidden_size\": 1, \"output_size\": 1}, " + lists + "}",
       1, 1},
      {"{" + lists + ", \"comment\": {\"any\": [null, true, \"x\"]}, \"config\": [2, 1, 1, 0]}", 0,
       1},
      {"{\"config\": [2, 1, 1], " + lists +
           ", \"extra_layers\": [{\"b_hh\": [], \"b_ih\": [], \"w_hh\": [], \"w_ih\": []}, "
           "[[], [], [], []]]}",
       1, 3},
      {"[[2, 1, 1, 5], [[1, -2]], [[0.5]], [1], [2], [], [[3]], [4]]", 5, 1},
  };
  for (const Case& c : cases) {
    auto m = decode_json(c.text);
    ASSERT_TRUE(m.ok()) << c.text << "\n" << m.error();
    EXPECT_EQ(m->config.num_layers, c.num_layers);
    EXPECT_EQ(m->config.input_size, 2u);
    EXPECT_EQ(m->layers.size(), c.layers);
    EXPECT_EQ(m->layers[0].w_ih, (Matrix{{1.0, -2.0}}));
    EXPECT_EQ(m->b_ho, Vector{4.0});
  }
}

TEST(LstmJson, ReaderRefusals) {
  const std::string lists = "\"w_hh\": [], \"b_ih\": [], \"b_hh\": [], \"w_ho\": [], \"b_ho\": []";
  const std::string config = "\"config\": [1, 1, 1]";
  struct Case {
    std::string text;
    std::string error;
  };
  // Positions are part of the contract. In the duplicate-field case column 19 is the closing quote
  // of the second key. A byte order mark is not skipped but refused at column 1. A config array of
  // two entries is too short, although three are accepted because the layer count is optional.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{\"w_ih\": [], \"w_ih\": []}", "duplicate field `w_ih` at line 1 column 19"},
      {"{" + config + ", \"w_ih\": [], \"w_hh\": [], \"b_ih\": [], \"b_hh\": [], \"w_ho\": []}",
       "missing field `b_ho` at line 1 column 81"},
      {"{" + lists + "}", "missing field `config` at line 1 column 60"},
      {"{\"config\": {\"input_size\": 2.0}}",
       "invalid type: floating point `2.0`, expected u64 at line 1 column 29"},
      {"{\"config\": {\"input_size\": -1}}",
       "invalid value: integer `-1`, expected u64 at line 1 column 28"},
      {"{" + config + ", \"w_ih\": [[1e400]]}", "number out of range at line 1 column 37"},
      {"{" + config + ", \"w_ih\": [[null]]}",
       "invalid type: null, expected f64 at line 1 column 36"},
      {"{" + config + ", \"w_ih\": {}}",
       "invalid type: map, expected a sequence at line 1 column 30"},
      {"{" + config + ", \"w_ih\": [], " + lists + "} x",
       "trailing characters at line 1 column 95"},
      {"[[1, 1, 1], [], [], [], []]",
       "invalid length 6, expected struct LstmModel with 8 elements at line 1 column 27"},
      {"[[1, 1], [], [], [], [], [], [], []]",
       "invalid length 2, expected struct LstmConfig with 4 elements at line 1 column 7"},
      {"[[1, 1, 1], [], [], [], [], [], [], [], []]", "trailing characters at line 1 column 41"},
      {"\"model\"", "invalid type: string \"model\", expected struct LstmModel at line 1 column 7"},
      {"{" + config + ", \"extra_layers\": [{\"w_ih\": []}]}",
       "missing field `w_hh` at line 1 column 51"},
      {"{\"config\": [1, 1, 1],}", "trailing comma at line 1 column 22"},
  };
  for (const Case& c : cases) {
    auto r = decode_json(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    // The table leaves out the prefix that decode_json puts before each parser message.
    EXPECT_EQ(r.error().message(), "deserialize: " + c.error) << c.text;
  }
}

// --- files ---------------------------------------------------------------------

TEST(LstmFiles, SaveAndLoadBothForms) {
  testing::TempDir dir("ruvo-ml");
  const LstmModel m = reference::seeded_model({3, 2, 2, 2}, 61);
  ASSERT_TRUE(write_json_file(m, dir.file("m.json")).ok());
  ASSERT_TRUE(write_bin_file(m, dir.file("m.bin")).ok());
  expect_same_model(*read_json_file(dir.file("m.json")), m);
  expect_same_model(*read_bin_file(dir.file("m.bin")), m);
  // The save goes through a sibling named with ".tmp"; once it is renamed over the target, none
  // may be left behind.
  EXPECT_FALSE(fs::exists(dir.file("m.json.tmp")));
  // The file holds exactly the encoder's text, with no newline added at the end.
  EXPECT_EQ(slurp(dir.file("m.json")), *encode_json(m));
}

TEST(LstmFiles, FailedSavesLeaveTheOldFile) {
  testing::TempDir dir("ruvo-ml");
  const std::string path = dir.file("model");
  spit(path, "old contents");
  LstmModel wide = LstmModel::create({1, 1, 1, 1});
  // The size is changed after creation, so the model is refused while being encoded and the
  // existing file is not touched.
  wide.config.hidden_size = 70000;
  EXPECT_EQ(write_bin_file(wide, path).error().message(), "binary: dimension 70000 exceeds u16");
  EXPECT_EQ(write_json_file(awkward_model(false), path).error().message(),
            "serialize: non-finite weight NaN at w_hh[3][0]");
  EXPECT_EQ(slurp(path), "old contents");

  // The target is a directory: the rename fails and the temporary goes.
  fs::create_directory(dir.file("taken"));
  // This model is valid, so the save gets past encoding and fails at the file system instead.
  auto r = write_bin_file(LstmModel::create({1, 1, 1, 1}), dir.file("taken"));
  ASSERT_FALSE(r.ok());
  // Searching from position 0 tests for a prefix; the rest of the message is the operating
  // system's text and is left open.
  EXPECT_EQ(r.error().message().rfind("write: ", 0), 0u) << r.error();
  EXPECT_FALSE(fs::exists(dir.file("taken.tmp")));

  auto missing_dir = write_json_file(LstmModel::create({1, 1, 1, 1}), dir.file("no/such/m"));
  EXPECT_EQ(missing_dir.error().message(), "write: No such file or directory");
  // A save does not create missing parent directories.
  EXPECT_FALSE(fs::exists(dir.file("no")));
}

TEST(LstmFiles, ReadFailures) {
  testing::TempDir dir("ruvo-ml");
  EXPECT_EQ(read_json_file(dir.file("absent")).error().message(),
            "read: No such file or directory");
  EXPECT_EQ(read_bin_file(dir.file("absent")).error().message(), "read: No such file or directory");
  // The byte E9 starts a three-byte UTF-8 sequence, but a quote follows it. The "read:" prefix in
  // the expected message shows that the encoding is checked before the text is parsed as JSON.
  spit(dir.file("latin1"), "{\"config\": \"\xE9\"}");
  EXPECT_EQ(read_json_file(dir.file("latin1")).error().message(),
            "read: stream did not contain valid UTF-8");
  // The file opens and reads normally here, so the error is the decoder's own, the same one that
  // decode_bin gives for these three bytes in memory.
  spit(dir.file("short"), "LST");
  EXPECT_EQ(read_bin_file(dir.file("short")).error().message(),
            "read magic: failed to fill whole buffer");
}

}  // namespace
}  // namespace ruvo::ml

// The extension manager: adding, loading in order with failures kept in the
// report, and refusing every name that is not a built-in extension.

#include "extension/extension_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "function/test/test_values.h"

namespace ruvo::extension {
namespace {

using namespace ruvo::testing_values;  // NOLINT

// Registers "probe_{n}" returning n, or fails its load.
class ProbeExtension final : public Extension {
 public:
  ProbeExtension(std::string name, int64_t n, bool fails = false)
      : name_(std::move(name)), n_(n), fails_(fails) {}
  std::string name() const override { return name_; }
  Result<void, ExtensionError> load(const ExtensionContext& context) const override {
    if (fails_) return make_unexpected(ExtensionError(name_ + " cannot load"));
    const int64_t n = n_;
    context.registry->register_scalar_udf(
        "Probe", ScalarFunction::user_defined(
                     "probe", [n](Args) -> FunctionResult { return Value::make_int64(n); }));
    return {};
  }

 private:
  std::string name_;
  int64_t n_;
  bool fails_;
};

FunctionResult call_in(const SharedFunctionRegistry& registry, std::string_view name,
                       std::vector<Value> args) {
  const auto fn = registry.find_scalar(name);
  if (!fn) return fail("no function " + std::string(name));
  return fn->evaluate(args);
}

TEST(ExtensionManagerTest, LoadsInOrderAndKeepsFailuresInTheReport) {
  ExtensionManager manager;
  const ExtensionContext context{SharedFunctionRegistry::with_builtins()};
  manager.add_extension(std::make_unique<ProbeExtension>("A", 1));
  manager.add_extension(std::make_unique<ProbeExtension>("BROKEN", 0, true));
  manager.add_extension(std::make_unique<ProbeExtension>("A", 2));
  EXPECT_FALSE(manager.is_loaded("A"));
  const ExtensionLoadReport report = manager.load_extensions(context);
  ASSERT_EQ(report.size(), 3u);
  EXPECT_EQ(report[0].name, "A");
  EXPECT_TRUE(report[0].result.ok());
  EXPECT_EQ(report[1].name, "BROKEN");
  ASSERT_FALSE(report[1].result.ok());
  EXPECT_EQ(report[1].result.error().message(), "BROKEN cannot load");
  EXPECT_TRUE(manager.is_loaded("A"));
  EXPECT_FALSE(manager.is_loaded("BROKEN"));
  EXPECT_FALSE(manager.is_loaded("a"));
  // The later registration under the same name (any letter case) wins.
  EXPECT_TRUE(matches(call_in(*context.registry, "PROBE", {}), I(2)));
  EXPECT_EQ(manager.extension_names(), (std::vector<std::string>{"A", "BROKEN", "A"}));
}

TEST(ExtensionManagerTest, OnlyBuiltInExtensionsInstallOrLoad) {
  ExtensionManager manager;
  const ExtensionContext context{SharedFunctionRegistry::with_builtins()};
  const ExtensionLoadReport report = add_builtin_extensions(manager, context);
  ASSERT_EQ(report.size(), 3u);
  for (size_t i = 0; i < report.size(); ++i) {
    EXPECT_EQ(report[i].name, (std::vector<std::string>{"JSON", "FTS", "VECTOR"})[i]);
    EXPECT_TRUE(report[i].result.ok());
    EXPECT_TRUE(manager.is_loaded(report[i].name));
  }
  EXPECT_TRUE(matches(call_in(*context.registry, "json_type", {S("[]")}), S("array")));
  EXPECT_TRUE(context.registry->find_scalar("stem").has_value());
  EXPECT_TRUE(context.registry->find_scalar("cosine_similarity").has_value());
  EXPECT_TRUE(manager.install("json").ok());
  EXPECT_TRUE(manager.load("fts", context).ok());
  const std::string refused =
      "Extension '{}' is not built into this engine; extensions are never downloaded or loaded "
      "from files (built in: JSON, FTS, VECTOR)";
  for (const char* name : {"httpfs", "/tmp/evil.so", "https://x.example/ext", ""}) {
    std::string want = refused;
    want.replace(want.find("{}"), 2, name);
    const auto installed = manager.install(name);
    ASSERT_FALSE(installed.ok()) << name;
    EXPECT_EQ(installed.error().message(), want);
    const auto loaded = manager.load(name, context);
    ASSERT_FALSE(loaded.ok()) << name;
    EXPECT_EQ(loaded.error().message(), want);
  }
}

}  // namespace
}  // namespace ruvo::extension

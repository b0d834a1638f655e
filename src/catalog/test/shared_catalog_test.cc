#include "catalog/shared_catalog.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace ruvo {
namespace {

// A holder that leaves by an exception poisons the catalog; one that leaves
// normally, or a moved-from guard, does not.
TEST(SharedCatalog, HolderThatFailsPoisonsTheCatalog) {
  SharedCatalog shared;
  {
    auto guard = shared.lock();
    auto moved = std::move(guard);
    moved->version = 1;
  }
  EXPECT_FALSE(shared.poisoned());
  try {
    auto guard = shared.lock();
    throw std::runtime_error("failed inside");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(shared.poisoned());
  // The lock was released on the way out and stays usable for readers that
  // choose to look.
  EXPECT_EQ(shared.lock()->version, 1u);
}

}  // namespace
}  // namespace ruvo

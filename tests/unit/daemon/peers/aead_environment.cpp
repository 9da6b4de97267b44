// Every test here may seal or open a frame, which the daemon does only once the peer group has started.
#include <gtest/gtest.h>

#include "daemon/peers/aead.h"

namespace glanth {
namespace {

class AeadEnvironment : public testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(init_aead()); }
};

[[maybe_unused]] testing::Environment* const kAead = testing::AddGlobalTestEnvironment(new AeadEnvironment);

}  // namespace
}  // namespace glanth

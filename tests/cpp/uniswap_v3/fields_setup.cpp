// The field type families hold the registry's own types and the pool's before any test reads a
// stored form.
#include <gtest/gtest.h>

#include "fields/types.hpp"
#include "uniswap_v3/fields/types.hpp"

namespace {

class PoolFieldTypes final : public ::testing::Environment {
public:
    void SetUp() override {
        orv::fields::register_fields_types();
        orv::univ3::register_uniswap_v3_field_types();
    }
};

[[maybe_unused]] const auto* const kPoolFieldTypes = ::testing::AddGlobalTestEnvironment(new PoolFieldTypes);

}  // namespace

// The type families are filled once, before any test reads a stored form.
#include <gtest/gtest.h>

#include "fields/types.hpp"

namespace {

class FieldTypes final : public ::testing::Environment {
public:
    void SetUp() override { orv::fields::register_fields_types(); }
};

[[maybe_unused]] const auto* const kFieldTypes = ::testing::AddGlobalTestEnvironment(new FieldTypes);

}  // namespace

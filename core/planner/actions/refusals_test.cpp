#include "core/planner/actions/refusals.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/platform/js/json_parse.h"

namespace bw::planner {
namespace {

boost::json::array errors(const char* text) { return platform::js::parseJson(text).as_array(); }

TEST(Refusals, ClassByPrecedence) {
  const std::vector<std::pair<const char*, RefusalClass>> cases = {
      {R"([{"type":"forbidden","message":"no"}])", RefusalClass::kForbidden},
      {R"([{"type":"required"},{"type":"forbidden_field"}])", RefusalClass::kForbidden},
      {R"([{"type":"not_found"},{"type":"forbidden"}])", RefusalClass::kForbidden},
      {R"([{"type":"invalid_changes"},{"type":"not_found"}])", RefusalClass::kNotFound},
      {R"([{"type":"deleted"},{"type":"tenant_required"}])", RefusalClass::kValidation},
      {R"([{"type":"invalid_filter_value"}])", RefusalClass::kValidation},
      {R"([{"type":"no_such_input"}])", RefusalClass::kValidation},
      {R"([{"type":"deleted"}])", RefusalClass::kOther},
      {R"([{"type":"legacy_review_retired"}])", RefusalClass::kOther},
      {R"([{"type":"Forbidden"}])", RefusalClass::kOther},  // types are exact
      {R"([{"message":"no type"}, "forbidden", null])", RefusalClass::kOther},
      {R"([])", RefusalClass::kOther},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(refusalClassName(classifyRefusal(errors(text))), refusalClassName(expected)) << text;
  }
}

TEST(Refusals, AllValidationTypes) {
  for (const char* type :
       {"invalid_changes", "invalid_attribute", "invalid_argument", "invalid_query", "invalid_page",
        "invalid_keyset", "invalid_primary_key", "invalid_filter_value", "required",
        "no_such_input", "tenant_required"}) {
    EXPECT_TRUE(isValidationType(type)) << type;
  }
  EXPECT_FALSE(isValidationType("not_found"));
  EXPECT_FALSE(isValidationType("invalid"));
}

TEST(Refusals, NotFoundCountsAsDoneOnlyForDestroysAndRemoves) {
  const boost::json::array notFound = errors(R"([{"type":"not_found","message":"gone"}])");
  EXPECT_TRUE(refusalMeansDone("destroyAction", notFound));
  EXPECT_TRUE(refusalMeansDone("removeTagFromAction", notFound));
  EXPECT_FALSE(refusalMeansDone("updateAction", notFound));
  EXPECT_FALSE(refusalMeansDone("addTagToAction", notFound));
  EXPECT_FALSE(refusalMeansDone("destroyAction", errors(R"([{"type":"deleted"}])")));
  EXPECT_FALSE(refusalMeansDone("DestroyAction", notFound));  // prefixes are case-sensitive
}

TEST(Refusals, FixedMeaningTypesAreFound) {
  const boost::json::array list =
      errors(R"([{"type":"invalid_changes"},{"type":"legacy_review_retired"}])");
  EXPECT_TRUE(hasErrorType(list, kErrorLegacyReviewRetired));
  EXPECT_FALSE(hasErrorType(list, kErrorDeleted));
}

}  // namespace
}  // namespace bw::planner

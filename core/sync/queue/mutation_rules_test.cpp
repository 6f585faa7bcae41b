// The pure rules of one queued write: traits, introduced and referenced ids, dedupe keys, error
// classes and the retry class of every outcome.
#include "core/sync/queue/mutation_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <type_traits>

#include "core/planner/actions/action_catalogue.h"
#include "core/planner/actions/refusals.h"
#include "core/platform/js/json_parse.h"

namespace bw::sync {
namespace {

namespace json = boost::json;
using ::testing::ElementsAre;

// Turns each raw-string fixture into a JSON value with the platform's parser.
json::value js(std::string_view text) { return platform::js::parseJson(text); }

// Prefixes compare case-sensitively, so "CreateAction" is not a creation. removeTagFromAction is
// destroying through its "remove" prefix, and saveReviewSection is upsert-like through "save".
TEST(MutationRulesTest, ActionTraitsGoByCaseSensitivePrefix) {
  EXPECT_TRUE(isCreating("createAction"));
  EXPECT_FALSE(isCreating("CreateAction"));
  EXPECT_TRUE(isDestroying("destroyAction"));
  EXPECT_TRUE(isDestroying("removeTagFromAction"));
  EXPECT_FALSE(isDestroying("updateAction"));
  EXPECT_TRUE(isUpsertLike("captureHabitLog"));
  EXPECT_TRUE(isUpsertLike("upsertUserSettings"));
  EXPECT_TRUE(isUpsertLike("saveReviewSection"));
  EXPECT_FALSE(isUpsertLike("updateAction"));
}

// One table row: an action, its args as JSON text, and the id introducedId should return, or
// nullopt for none.
struct IntroducedCase {
  const char* action;
  const char* args;
  std::optional<std::string> expected;
};

// Covers the three routes to an introduced id: the create prefix, the explicit saveReviewSection
// rule and each review action's own path. A non-string id, or a missing versionId, gives nothing.
TEST(MutationRulesTest, IntroducedIdFollowsPrefixOrReviewPath) {
  const IntroducedCase cases[] = {
      {"createAction", R"({"id":"a1","input":{}})", "a1"},
      {"createAction", R"({"id":7})", std::nullopt},
      {"updateAction", R"({"id":"a1","input":{}})", std::nullopt},
      {"saveReviewSection", R"({"id":"s1"})", "s1"},
      {"createReviewTemplate", R"({"id":"t1"})", "t1"},
      {"publishReviewTemplate", R"({"id":"t1","input":{"versionId":"v2"}})", "v2"},
      {"publishReviewTemplate", R"({"id":"t1","input":{}})", std::nullopt},
      {"startReviewEntry", R"({"id":"e1"})", "e1"},
      // Review actions that introduce nothing, though one starts like a creation elsewhere would.
      {"answerReviewBlockValue", R"({"id":"b1","input":{"value":1}})", std::nullopt},
      {"saveReviewTemplateDraft", R"({"id":"t1","input":{}})", std::nullopt},
  };
  for (const IntroducedCase& c : cases) {
    // The streamed action and args identify the failing row, since every row reports through this
    // one expectation.
    EXPECT_EQ(introducedId(c.action, js(c.args)), c.expected) << c.action << " " << c.args;
  }
}

// The same args serve both functions: refersTo searches the whole JSON text, while referencedIds
// reads only args.id and the input's id-named fields.
TEST(MutationRulesTest, ReferencesAreSubstringsOfArgsAndIdFieldsOfInput) {
  json::value args = js(R"({"id":"a1","input":{"projectId":"p1","id":"x","areaId":7,)"
                        R"("ownerId":"a1","notes":"see p9"}})");
  EXPECT_TRUE(refersTo(args, "p1"));
  EXPECT_TRUE(refersTo(args, "p9"));  // substring of the JSON text, not a field match
  EXPECT_FALSE(refersTo(args, "q1"));
  EXPECT_FALSE(refersTo(args, ""));
  // a1 comes first as args.id and is not repeated for ownerId. input.id and the numeric areaId are
  // skipped, and p9, which only appears inside notes, is not an id field.
  EXPECT_THAT(referencedIds(args), ElementsAre("a1", "p1"));
}

struct DedupeCase {
  const char* action;
  const char* args;
  std::optional<std::string> expected;
};

// Each expected key is the action, the row and the comma-joined sorted input keys, separated by
// bars.
TEST(MutationRulesTest, DedupeKeyNamesActionRowAndSortedFields) {
  // Rows cover the generic row, review rows taken from args.id or from two fields, and link join
  // rows. They also cover each way to get no key: no input, a non-string id, a creation, a
  // non-coalescible review action, and a missing or non-string other id.
  const DedupeCase cases[] = {
      {"updateAction", R"({"id":"a1","input":{"title":"x","notes":"y"}})",
       "updateAction|a1|notes,title"},
      {"updateAction", R"({"id":"a1","input":{}})", "updateAction|a1|"},
      {"updateAction", R"({"id":"a1"})", std::nullopt},
      {"updateAction", R"({"id":5,"input":{"title":"x"}})", std::nullopt},
      {"createAction", R"({"id":"a1","input":{"title":"x"}})", std::nullopt},
      // Upper case sorts before lower case (UTF-16 code units).
      {"updateAction", R"({"id":"a1","input":{"b":1,"Z":1,"a":1}})", "updateAction|a1|Z,a,b"},
      {"answerReviewBlockValue", R"({"id":"b1","input":{"value":1}})",
       "answerReviewBlockValue|b1|value"},
      {"answerReviewBlockValue", R"({"id":"b1"})", std::nullopt},
      {"setReviewSectionState", R"({"reviewId":"r1","sectionId":"s1","input":{"state":"done"}})",
       "setReviewSectionState|r1,s1|state"},
      {"setReviewSectionState", R"({"reviewId":"r1","sectionId":3,"input":{"state":"done"}})",
       std::nullopt},
      {"saveReviewTemplateDraft", R"({"id":"t1","input":{"body":"x"}})",
       "saveReviewTemplateDraft|t1|body"},
      {"finishReviewEntry", R"({"id":"e1","input":{"at":"x"}})", std::nullopt},
      // A link's row is the join row: two tags on one action are two rows; the same tag twice
      // is one.
      {"addTagToAction", R"({"id":"a1","input":{"tagId":"t1"}})", "addTagToAction|a1,t1|tagId"},
      {"addTagToAction", R"({"id":"a1","input":{"tagId":"t2"}})", "addTagToAction|a1,t2|tagId"},
      {"removeAssigneeFromAction", R"({"id":"a1","input":{"personId":"p1"}})",
       "removeAssigneeFromAction|a1,p1|personId"},
      {"addGoalToCategory", R"({"id":"c1","input":{"goalId":"g1"}})",
       "addGoalToCategory|c1,g1|goalId"},
      {"addTagToAction", R"({"id":"a1","input":{"tagId":3}})", std::nullopt},
      {"addTagToAction", R"({"id":"a1","input":{}})", std::nullopt},
  };
  for (const DedupeCase& c : cases) {
    EXPECT_EQ(dedupeKey(c.action, js(c.args)), c.expected) << c.action << " " << c.args;
  }
}

struct ClassCase {
  const char* errors;
  ErrorClass expected;
};

// The second and third rows test priority, not position: forbidden wins over an earlier not_found,
// and not_found over an earlier required. forbidden_field counts as forbidden, and null, not being
// an array, is kOther.
TEST(MutationRulesTest, ErrorClassTakesTheFirstMatchingClassInPriorityOrder) {
  const ClassCase cases[] = {
      {R"([{"type":"forbidden_field"}])", ErrorClass::kForbidden},
      {R"([{"type":"not_found"},{"type":"forbidden"}])", ErrorClass::kForbidden},
      {R"([{"type":"required"},{"type":"not_found"}])", ErrorClass::kNotFound},
      {R"([{"type":"invalid_keyset"}])", ErrorClass::kValidation},
      {R"([{"type":"tenant_required"}])", ErrorClass::kValidation},
      {R"([{"type":"stale_revision"}])", ErrorClass::kOther},
      {R"([])", ErrorClass::kOther},
      {R"(null)", ErrorClass::kOther},
  };
  for (const ClassCase& c : cases) {
    EXPECT_EQ(errorClassOf(js(c.errors)), c.expected) << c.errors;
  }
  EXPECT_EQ(errorClassName(ErrorClass::kNotFound), "not_found");
  EXPECT_EQ(errorClassName(ErrorClass::kValidation), "validation");
}

struct RetryCase {
  const char* action;
  SendOutcome::Kind kind;
  const char* errors;
  Disposition expected;
};

// The retry classes: what the drain does with each answer. Nothing the server has not applied
// is dropped unless its row is gone.
TEST(MutationRulesTest, RetryClassOfEveryOutcome) {
  using K = SendOutcome::Kind;
  // The same not_found error ends as done on destroyAction and removeTagFromAction but asks for a
  // repair on updateAction. forbidden, invalid_changes, conflict and an empty list all fail.
  const RetryCase cases[] = {
      {"updateAction", K::kOk, "[]", Disposition::kDone},
      {"updateAction", K::kUnreachable, "[]", Disposition::kHalt},
      {"updateAction", K::kRejected, R"([{"type":"deleted"}])", Disposition::kDiscard},
      {"answerReviewBlockValue", K::kRejected, R"([{"type":"legacy_review_retired"}])",
       Disposition::kDiscard},
      {"destroyAction", K::kRejected, R"([{"type":"not_found"}])", Disposition::kDone},
      {"removeTagFromAction", K::kRejected, R"([{"type":"not_found"}])", Disposition::kDone},
      {"updateAction", K::kRejected, R"([{"type":"not_found"}])", Disposition::kRepair},
      {"updateAction", K::kRejected, R"([{"type":"forbidden"}])", Disposition::kFail},
      {"updateAction", K::kRejected, R"([{"type":"invalid_changes"}])", Disposition::kFail},
      {"updateAction", K::kRejected, R"([{"type":"conflict"}])", Disposition::kFail},
      {"updateAction", K::kRejected, "[]", Disposition::kFail},
  };
  for (const RetryCase& c : cases) {
    SendOutcome outcome;
    outcome.kind = c.kind;
    // as_array needs the parsed text to be an array, so every errors fixture here is written as a
    // JSON array, even the empty ones.
    outcome.errors = js(c.errors).as_array();
    // Comparing names rather than enum values makes a failing row print readable words.
    EXPECT_EQ(dispositionName(dispositionOf(c.action, outcome)), dispositionName(c.expected))
        << c.action << " " << c.errors;
  }
  // Every failed class goes back to pending when the network returns.
  for (ErrorClass errorClass : {ErrorClass::kForbidden, ErrorClass::kNotFound,
                                ErrorClass::kValidation, ErrorClass::kOther}) {
    EXPECT_TRUE(retriedAutomatically(errorClass)) << errorClassName(errorClass);
  }
}

// Only the three series actions named here are retired; updateEventSeries, which shares their
// EventSeries part, is not.
TEST(MutationRulesTest, RetiredActionsAreTheThreeSeriesActions) {
  EXPECT_TRUE(isRetiredAction("materializeEventSeries"));
  EXPECT_TRUE(isRetiredAction("endEventSeriesFrom"));
  EXPECT_TRUE(isRetiredAction("splitEventSeriesFrom"));
  EXPECT_FALSE(isRetiredAction("updateEventSeries"));
}

// The queue keeps no rules of its own about refusals and retired actions: they are the
// catalogue's (the planner's lower layer), so the two can never disagree.
static_assert(std::is_same_v<ErrorClass, planner::RefusalClass>,
              "the queue classes refusals with the planner's classifier");

// For each error list, the queue's class and class name must equal the planner's. For each action,
// the disposition must be done exactly when refusalMeansDone says so.
TEST(MutationRulesTest, RefusalRulesAreThePlannersOwn) {
  for (const char* errors :
       {R"([{"type":"forbidden"}])", R"([{"type":"not_found"}])", R"([{"type":"no_such_input"}])",
        R"([{"type":"deleted"}])", R"([{"type":"legacy_review_retired"}])", "[]"}) {
    const json::array list = js(errors).as_array();
    EXPECT_EQ(errorClassOf(json::value(list)), planner::classifyRefusal(list)) << errors;
    EXPECT_EQ(errorClassName(errorClassOf(json::value(list))),
              planner::refusalClassName(planner::classifyRefusal(list)));
    // One destroy-prefixed action, one remove-prefixed action and one update, so the check sees
    // both destroying prefixes and a non-destroying name.
    for (const char* action : {"destroyAction", "removeActionTag", "updateAction"}) {
      SendOutcome outcome;
      outcome.kind = SendOutcome::Kind::kRejected;
      outcome.errors = list;
      EXPECT_EQ(dispositionOf(action, outcome) == Disposition::kDone,
                planner::refusalMeansDone(action, list))
          << action << " " << errors;
    }
  }
  // Walks the whole catalogue: no listed action may be retired, and the queue's destroying test
  // must agree with the planner's for every name.
  for (const planner::ActionDef& def : planner::actionCatalogue()) {
    EXPECT_FALSE(isRetiredAction(def.name)) << def.name;
    EXPECT_EQ(isDestroying(def.name), planner::isDestroyingAction(def.name)) << def.name;
  }
}

}  // namespace
}  // namespace bw::sync

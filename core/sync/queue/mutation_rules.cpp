/*
 * Decides, with no state of its own, how the sync queue treats one queued write: which row id it
 * creates, which ids it mentions, which key lets a newer pending write take the place of an older
 * one, and what the drain does with each send outcome. Review actions are looked up in a fixed
 * trait table first. Every other action falls back to name-prefix rules, and to the planner's
 * action catalogue for link and unlink rows. Error classes and refusal judgements are handed to
 * the planner, so the queue and the planner share one definition of them.
 */
#include "core/sync/queue/mutation_rules.h"

#include <algorithm>
#include <array>

#include "core/planner/actions/action_catalogue.h"
#include "core/planner/actions/names.h"
#include "core/platform/js/json_writer.h"
#include "core/platform/js/utf.h"

namespace bw::sync {

namespace json = boost::json;

namespace {

// Case-sensitive prefix test. substr clamps to the text's length, so a prefix longer than the text
// simply fails to match.
bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The review actions carry traits of their own instead of the prefix rules.
struct ReviewTraits {
  std::string_view action;
  std::string_view introducedPath;  // "" when the action introduces no id
  // When false, dedupeKey returns nothing for the action. When true, a newer pending write with
  // the same key may replace an older one.
  bool coalescible;
  // Dotted paths into args whose string values are joined with a comma to name the row; an empty
  // first entry means the row is args.id instead.
  std::array<std::string_view, 2> keyFields;  // empty entries unused
};

// Consulted before the prefix rules, and a listed action never falls through to them. So
// publishReviewTemplate introduces input.versionId, which no prefix rule would find, and only the
// three entries marked coalescible get a dedupe key.
constexpr std::array<ReviewTraits, 12> kReviewActions = {{
    {"createReviewTemplate", "id", false, {}},
    {"createReviewTemplateDraft", "id", false, {}},
    {"saveReviewTemplateDraft", "", true, {}},
    {"publishReviewTemplate", "input.versionId", false, {}},
    {"activateReviewTemplateVersion", "", false, {}},
    {"archiveReviewTemplate", "", false, {}},
    {"restoreReviewTemplate", "", false, {}},
    {"startReviewEntry", "id", false, {}},
    {"answerReviewBlockValue", "", true, {"id", ""}},
    {"setReviewSectionState", "", true, {"reviewId", "sectionId"}},
    {"finishReviewEntry", "", false, {}},
    {"reopenReviewEntry", "", false, {}},
}};

// Linear scan of the table; nullptr means the action follows the generic prefix rules.
const ReviewTraits* reviewTraits(std::string_view action) {
  for (const ReviewTraits& traits : kReviewActions) {
    if (traits.action == action) return &traits;
  }
  return nullptr;
}

// The value at a dotted path of `args`, or nullptr.
const json::value* atPath(const json::value& args, std::string_view path) {
  const json::value* current = &args;
  // Each round takes the name before the next dot: "input.versionId" looks up input, then
  // versionId inside it. A non-object or a missing member at any step yields nullptr.
  while (!path.empty()) {
    std::size_t dot = path.find('.');
    std::string_view name = path.substr(0, dot);
    const json::object* object = current->if_object();
    if (object == nullptr) return nullptr;
    current = object->if_contains(name);
    if (current == nullptr) return nullptr;
    // With no dot left, the last name has been consumed and the loop ends. An empty path returns
    // args itself.
    path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  }
  return current;
}

// Null both when input is missing and when it is present but not an object, so {"input":5} is
// treated like no input.
const json::object* inputOf(const json::value& args) {
  const json::value* input = atPath(args, "input");
  return input != nullptr ? input->if_object() : nullptr;
}

// Object.keys(input).sort().join(","): the default sort compares UTF-16 code units.
std::string sortedFieldNames(const json::object& input) {
  // Each key is paired with its UTF-16 form so that the sort orders by code units, as the
  // JavaScript default sort does. Sorting the UTF-8 bytes would order characters above U+FFFF
  // differently from some BMP characters.
  std::vector<std::pair<std::u16string, std::string>> names;
  names.reserve(input.size());
  for (const auto& member : input) {
    names.emplace_back(platform::js::utf8ToUtf16(member.key()), std::string(member.key()));
  }
  // Pairs compare by the UTF-16 key first, so keys b, Z, a come out as "Z,a,b", with upper case
  // before lower case.
  std::sort(names.begin(), names.end());
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ',';
    out += names[i].second;
  }
  return out;
}

}  // namespace

bool isCreating(std::string_view action) { return startsWith(action, "create"); }

bool isUpsertLike(std::string_view action) {
  return startsWith(action, "capture") || startsWith(action, "upsert") ||
         startsWith(action, "save");
}

// Only a string id counts; {"id":7} yields nothing, which also keeps such a write out of dedupe
// keys and referenced ids.
std::optional<std::string> argsId(const json::value& args) {
  const json::value* id = atPath(args, "id");
  if (id == nullptr || !id->is_string()) return std::nullopt;
  return std::string(id->get_string());
}

std::optional<std::string> introducedId(std::string_view action, const json::value& args) {
  // A listed review action returns here even when its introduced path is empty, so it never
  // reaches the create rule below.
  if (const ReviewTraits* traits = reviewTraits(action)) {
    if (traits->introducedPath.empty()) return std::nullopt;
    const json::value* id = atPath(args, traits->introducedPath);
    if (id == nullptr || !id->is_string()) return std::nullopt;
    return std::string(id->get_string());
  }
  // saveReviewSection is named explicitly because it introduces args.id even though its prefix is
  // "save", not "create".
  if (isCreating(action) || action == "saveReviewSection") return argsId(args);
  return std::nullopt;
}

// The stringified JSON is the text every reference test searches, so one write can be compared
// against many ids with a single stringify.
std::string referenceText(const json::value& args) { return platform::js::jsonStringify(args); }

bool refersTo(const json::value& args, std::string_view id) {
  if (id.empty()) return false;
  // A plain substring search over the whole text: "p9" counts as referred to even when it only
  // appears inside a notes value.
  return referenceText(args).find(id) != std::string::npos;
}

std::vector<std::string> referencedIds(const json::value& args) {
  std::vector<std::string> out;
  // Keeps first-seen order and drops repeats, so an input field that repeats args.id adds nothing.
  auto add = [&out](std::string id) {
    if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(std::move(id));
  };
  if (std::optional<std::string> id = argsId(args)) add(*id);
  if (const json::object* input = inputOf(args)) {
    for (const auto& member : *input) {
      std::string_view name = member.key();
      // The length check keeps substr from being asked to start past the end of a one-letter key,
      // which would throw. Only keys ending in exactly "Id" whose values are strings count, so
      // "areaId":7 is skipped.
      if (name == "id" || name.size() < 2 || name.substr(name.size() - 2) != "Id") continue;
      if (member.value().is_string()) add(std::string(member.value().get_string()));
    }
  }
  return out;
}

std::optional<std::string> dedupeKey(std::string_view action, const json::value& args) {
  const json::object* input = inputOf(args);
  if (const ReviewTraits* traits = reviewTraits(action)) {
    // Coalescible review actions still need an object input, because its sorted field names form
    // the last part of the key.
    if (!traits->coalescible || input == nullptr) return std::nullopt;
    std::string middle;
    // answerReviewBlockValue keys its row on args.id. setReviewSectionState joins reviewId and
    // sectionId, so r1 and s1 give "setReviewSectionState|r1,s1|state".
    if (traits->keyFields[0].empty()) {
      std::optional<std::string> id = argsId(args);
      if (!id) return std::nullopt;
      middle = *id;
    } else {
      bool first = true;
      for (std::string_view field : traits->keyFields) {
        if (field.empty()) continue;
        const json::value* value = atPath(args, field);
        // Any key field that is missing or not a string means no key at all, rather than a key
        // built from part of the row.
        if (value == nullptr || !value->is_string()) return std::nullopt;
        if (!first) middle += ',';
        middle.append(value->get_string());
        first = false;
      }
    }
    // Action, row and sorted field names joined by "|". An empty input still yields a key, ending
    // in an empty field list, e.g. "updateAction|a1|".
    return std::string(action) + "|" + middle + "|" + sortedFieldNames(*input);
  }
  // Creations never coalesce, and neither does a write without an object input.
  if (isCreating(action) || input == nullptr) return std::nullopt;
  std::optional<std::string> id = argsId(args);
  if (!id) return std::nullopt;
  std::string row = *id;
  // A link or unlink addresses one join row: the addressed id and the input's other id. Keyed
  // by the addressed id alone, linking a second tag would replace the queued link of the first,
  // and that link would never reach the server.
  if (const planner::ActionDef* def = planner::findAction(action);
      def != nullptr &&
      (def->kind == planner::ActionKind::kLink || def->kind == planner::ActionKind::kUnlink)) {
    // The catalogue's column name is mapped to its input key. For addTagToAction the other id
    // comes from input.tagId, so a1 with t1 gives the row "a1,t1".
    const json::value* other = input->if_contains(planner::columnToInputKey(def->otherField));
    if (other == nullptr || !other->is_string()) return std::nullopt;
    row += ',';
    row.append(other->get_string());
  }
  return std::string(action) + "|" + row + "|" + sortedFieldNames(*input);
}

bool hasErrorType(const json::value& errors, std::string_view type) {
  // Anything other than an array counts as no errors, so the answer is false.
  const json::array* list = errors.if_array();
  return list != nullptr && planner::hasErrorType(*list, type);
}

ErrorClass errorClassOf(const json::value& errors) {
  const json::array* list = errors.if_array();
  return list != nullptr ? planner::classifyRefusal(*list) : ErrorClass::kOther;
}

// Each enumerator maps to its lower-case name. The return after the switch reports any value
// outside the enumerators as "fail".
std::string_view dispositionName(Disposition disposition) {
  switch (disposition) {
    case Disposition::kDone:
      return "done";
    case Disposition::kHalt:
      return "halt";
    case Disposition::kDiscard:
      return "discard";
    case Disposition::kRepair:
      return "repair";
    case Disposition::kFail:
      return "fail";
  }
  return "fail";
}

Disposition dispositionOf(std::string_view action, const SendOutcome& outcome) {
  // Ok and unreachable decide on their own, and their errors are not read. Only a rejection goes
  // on to the error checks.
  switch (outcome.kind) {
    case SendOutcome::Kind::kOk:
      return Disposition::kDone;
    case SendOutcome::Kind::kUnreachable:
      return Disposition::kHalt;
    case SendOutcome::Kind::kRejected:
      break;
  }
  const json::array& errors = outcome.errors;
  // Order matters. Deleted and retired rows are discarded before the done check, and
  // refusalMeansDone is asked before not_found maps to repair. So not_found on destroyAction ends
  // as done, while on updateAction it ends as repair.
  if (planner::hasErrorType(errors, planner::kErrorDeleted)) return Disposition::kDiscard;
  if (planner::hasErrorType(errors, planner::kErrorLegacyReviewRetired)) {
    return Disposition::kDiscard;
  }
  if (planner::refusalMeansDone(action, errors)) return Disposition::kDone;
  if (planner::hasErrorType(errors, planner::kErrorNotFound)) return Disposition::kRepair;
  // Everything else fails, including an empty error list, and the write is kept for the user.
  return Disposition::kFail;
}

// The class is ignored, so a failed write of any class goes back to pending.
bool retriedAutomatically(ErrorClass) { return true; }

}  // namespace bw::sync

/*
 * Turns the text of a path or walk into a list of steps, using the for_each visitors for the
 * grammar. The parse functions report malformed text as an empty optional, while walk_steps and
 * read_steps throw.
 */
#include "io/steps.hpp"

#include <stdexcept>

#include "io/gfa_reader.hpp"

namespace loomwise {

const char* record_type_name(RecordType type) noexcept {
  return type == RecordType::walk ? "W" : "P";
}

std::vector<StepView> walk_steps(std::string_view walk) {
  std::vector<StepView> steps;
  // Steps are gathered before the verdict on the whole text is known; the throw discards a partial
  // list.
  if (!for_each_walk_step(walk, [&steps](StepView step) { steps.push_back(step); })) {
    throw std::runtime_error("malformed walk");
  }
  return steps;
}

namespace {

template <typename ForEach>
std::optional<std::vector<Step>> collect(std::string_view text, ForEach for_each) {
  std::vector<Step> steps;
  const bool ok = for_each(text, [&steps](StepView step) {
    // The segment name is copied, so the result does not depend on `text`, which is a local
    // variable in read_steps.
    steps.push_back(Step{std::string(step.segment), step.orientation});
  });
  if (!ok) return std::nullopt;
  return steps;
}

}  // namespace

std::optional<std::vector<Step>> parse_path_steps(std::string_view text) {
  return collect(text,
                 [](std::string_view t, auto&& visit) { return for_each_path_step(t, visit); });
}

std::optional<std::vector<Step>> parse_walk_steps(std::string_view text) {
  return collect(text,
                 [](std::string_view t, auto&& visit) { return for_each_walk_step(t, visit); });
}

std::vector<Step> read_steps(const Graph& graph, const TraversalRecord& record) {
  const std::string text = graph.step_spool->read(record.steps);
  auto steps =
      record.record_type == RecordType::path ? parse_path_steps(text) : parse_walk_steps(text);
  if (!steps) throw std::runtime_error("malformed indexed traversal");
  // Without the move, returning *steps would copy the whole vector.
  return std::move(*steps);
}

}  // namespace loomwise

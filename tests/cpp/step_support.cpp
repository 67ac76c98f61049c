/*
 * Turns stored or written traversals into owning lists of steps, and back into text, so tests can
 * compare them. Stored bytes come from the graph's step spool: resolved records are decoded as
 * segment references and named through the graph's segments, others go through the grammar of
 * their record type.
 */
#include "step_support.hpp"

#include <stdexcept>

#include "io/resolved_steps.hpp"
#include "io/steps.hpp"

namespace loomwise::test {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Step's own namespace.
void PrintTo(const Step& step, std::ostream* os) {
  *os << step.segment << (step.orientation == Orientation::forward ? '+' : '-');
}

std::optional<std::vector<Step>> parse_steps(RecordType type, std::string_view text) {
  std::vector<Step> steps;
  const bool ok = for_each_step(type, text, [&steps](StepView step) {
    steps.push_back(Step{std::string(step.segment), step.orientation});
  });
  // Steps before a fault have already been pushed by now, so the partial list is dropped.
  if (!ok) return std::nullopt;
  return steps;
}

std::vector<Step> read_steps(const Graph& graph, const TraversalRecord& record) {
  const std::string stored = graph.step_spool->read(record.steps);
  if (record.resolved) {
    std::vector<Step> steps;
    const bool ok = for_each_resolved_step(stored, [&](RecordRef ref, Orientation orientation) {
      steps.push_back(Step{graph.segments.name_of(ref), orientation});
    });
    if (!ok) throw std::runtime_error("malformed indexed traversal");
    return steps;
  }
  auto steps = parse_steps(record.record_type, stored);
  if (!steps) throw std::runtime_error("malformed indexed traversal");
  return std::move(*steps);
}

std::string step_text(const Graph& graph, const TraversalRecord& record) {
  if (!record.resolved) return graph.step_spool->read(record.steps);
  std::string text;
  for (const Step& step : read_steps(graph, record)) {
    const bool forward = step.orientation == Orientation::forward;
    if (record.record_type == RecordType::walk) {
      text += (forward ? '>' : '<') + step.segment;
    } else {
      // Each step adds at least its sign, so an empty text means the first step, which takes no
      // comma.
      if (!text.empty()) text += ',';
      text += step.segment + (forward ? '+' : '-');
    }
  }
  return text;
}

}  // namespace loomwise::test

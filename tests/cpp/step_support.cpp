#include "step_support.hpp"

#include <stdexcept>

#include "io/steps.hpp"

namespace loomwise::test {

void PrintTo(const Step& step, std::ostream* os) {
  *os << step.segment << (step.orientation == Orientation::forward ? '+' : '-');
}

std::optional<std::vector<Step>> parse_steps(RecordType type, std::string_view text) {
  std::vector<Step> steps;
  const bool ok = for_each_step(type, text, [&steps](StepView step) {
    steps.push_back(Step{std::string(step.segment), step.orientation});
  });
  if (!ok) return std::nullopt;
  return steps;
}

std::vector<Step> read_steps(const Graph& graph, const TraversalRecord& record) {
  auto steps = parse_steps(record.record_type, graph.step_spool->read(record.steps));
  if (!steps) throw std::runtime_error("malformed indexed traversal");
  return std::move(*steps);
}

}  // namespace loomwise::test

// The poll that lets an R user interrupt a running audit. It runs R's interrupt check in a
// top-level context of its own, so R never jumps across the engine's frames, and throws Rcpp's
// interrupt signal (no std::exception, so no engine guard catches it) when the user
// interrupted. Only ever call it on the R main thread.
#pragma once

namespace loomwise::r {

void poll_interrupt();

}  // namespace loomwise::r

// .Call entry point that checks the temporary store in a directory: a spool file can be
// created there, two records read back unchanged from two threads at once, and the file is gone
// once the spool is destroyed.
#include <Rcpp.h>

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "engine/spool.hpp"
#include "r/conversions.hpp"
#include "r/entry_points.hpp"

namespace {

// Reads one record on its own thread; a failure stays with the thread's result and is raised
// on the R thread after both readers have been joined.
struct Reader {
  std::string bytes;
  std::exception_ptr error;
  void operator()(const loomwise::Spool& spool, loomwise::RecordRef ref) {
    try {
      bytes = spool.read(ref);
    } catch (...) {
      error = std::current_exception();
    }
  }
};

}  // namespace

extern "C" SEXP _loomwiseAudit_spool_test(SEXP dir) {
  BEGIN_RCPP
  const std::filesystem::path directory = loomwise::r::as_path(dir);
  std::filesystem::path saved;
  {
    loomwise::Spool spool(directory);
    saved = spool.path();
    const loomwise::RecordRef first = spool.append("ACGT");
    const loomwise::RecordRef second = spool.append("TGCA");
    Reader a, b;
    std::thread ta([&] { a(spool, first); });
    std::thread tb;
    try {
      tb = std::thread([&] { b(spool, second); });
    } catch (...) {
      ta.join();
      throw;
    }
    ta.join();
    tb.join();
    if (a.error) std::rethrow_exception(a.error);
    if (b.error) std::rethrow_exception(b.error);
    if (a.bytes != "ACGT" || b.bytes != "TGCA") throw std::runtime_error("spool round trip failed");
  }
  const bool cleaned = !std::filesystem::exists(saved);
  return Rcpp::List::create(Rcpp::Named("path") = loomwise::r::path_text(saved),
                            Rcpp::Named("cleaned") = cleaned);
  END_RCPP
}

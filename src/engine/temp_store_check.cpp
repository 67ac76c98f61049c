#include "engine/temp_store_check.hpp"

#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/spool.hpp"

namespace loomwise {
namespace {

// Reads one record on its own thread; a failure stays with the reader and is rethrown on the
// calling thread after both readers have been joined.
struct Reader {
  std::string bytes;
  std::exception_ptr error;
  void operator()(const Spool& spool, RecordRef ref) {
    try {
      bytes = spool.read(ref);
    } catch (...) {
      error = std::current_exception();
    }
  }
};

}  // namespace

TempStoreCheck check_temp_store(const std::filesystem::path& directory) {
  TempStoreCheck check;
  {
    Spool spool(directory);
    check.path = spool.path();
    const RecordRef first = spool.append("ACGT");
    const RecordRef second = spool.append("TGCA");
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
  check.cleaned = !std::filesystem::exists(check.path);
  return check;
}

}  // namespace loomwise

// Exceptions of the engine and the standard library turned into the library's one error type,
// with the texts the program's entry point writes for them.
#include "analysis/error.h"

#include <new>

#include "base/fatal_error.h"
#include "base/progress.h"

namespace nalvo {

Error current_error() {
  try {
    throw;
  } catch (const Error& e) {
    return e;
  } catch (const FatalError& e) {
    return Error(ErrorKind::fatal, e.status, e.message);
  } catch (const RunCancelled&) {
    return Error(ErrorKind::cancelled, 1, "nalvo: the analysis was cancelled\n");
  } catch (const std::bad_alloc&) {
    return Error(ErrorKind::out_of_memory, 1, "nalvo: out of memory\n");
  } catch (const std::exception& e) {
    return Error(ErrorKind::internal, 1, std::string("nalvo: internal error: ") + e.what() + "\n");
  } catch (...) {
    return Error(ErrorKind::internal, 1, "nalvo: internal error\n");
  }
}

}  // namespace nalvo

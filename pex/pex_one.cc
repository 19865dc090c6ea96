// pex_one(): one program run to its end through a context of its own.

#include "pex/pex.h"

extern "C" {

const char *pex_one(int flags, const char *executable, char *const *argv,
                    const char *program_name, const char *outname,
                    const char *errname, int *status,
                    int *err) noexcept {
  // No CPU times, no pipes, intermediate files deleted; without PEX_FINAL
  // the program's output goes to a temporary file that pex_free() removes.
  struct pex_context *obj = pex_init(0, program_name, nullptr);
  const char *msg =
      pex_run(obj, flags, executable, argv, outname, errname, err);
  if (msg == nullptr && !pex_get_status(obj, 1, status)) {
    *err = 0;
    msg = "pex_get_status failed";
  }
  pex_free(obj);
  return msg;
}

}  // extern "C"

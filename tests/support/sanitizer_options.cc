// Under AddressSanitizer, an impossible request (the out-of-memory tests ask
// for SIZE_MAX / 2 bytes) must come back null as it does from glibc, instead
// of ASan stopping the process with its own report. Options given in
// ASAN_OPTIONS still take precedence. Unused in the normal build.
extern "C" __attribute__((used, visibility("default"))) const char *
__asan_default_options() {
  return "allocator_may_return_null=1";
}

// wrapper_tiny_tool.cc - the tool of the wrapper benchmark: a static
// program without the C library that exits with 0 at once, so that what
// surrounds it shows, in time and in memory (a process's peak resident
// memory includes its children's, and this one has almost none).
#if defined(__x86_64__)
extern "C" [[noreturn]] void _start() {
  asm volatile("mov $60, %eax\n\txor %edi, %edi\n\tsyscall");
  __builtin_unreachable();
}
#else
#error "wrapper_tiny_tool: only x86_64 has an exit sequence here"
#endif

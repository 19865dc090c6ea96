/* The program: no C library, its own entry point, the archive's symbols
   reached only through the index. */
int count_up(int by);
int scale_by(int x);

volatile int result;

void _start(void) {
  result = scale_by(count_up(2));
  for (;;) {
  }
}

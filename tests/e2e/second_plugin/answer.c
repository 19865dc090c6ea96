/* Gives callers in other C files a fixed 42 through external linkage. */
int answer(void) { return 42; }

/* A member of the test archive: defines kiln_demo_alpha. */
int kiln_demo_alpha(int x) { return x + 1; }

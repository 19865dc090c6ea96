/* A member of the test archive: defines kiln_demo_beta, uses kiln_demo_alpha. */
int kiln_demo_alpha(int x);
int kiln_demo_beta(int x) { return kiln_demo_alpha(x) * 2; }

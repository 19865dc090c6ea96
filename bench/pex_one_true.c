/* The smallest program to start: the benchmark of pex_one measures the cost
 * of starting and reaping a child, not of the child's own work. Linked
 * statically so that no dynamic loader runs either. */
int main(void) { return 0; }

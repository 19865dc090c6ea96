/* Member two: one defined global, a local helper and a reference to a
   symbol defined elsewhere; only scale_by belongs in the index. */
extern int tally;

static int factor(void) { return 3; }

int scale_by(int x) { return x * factor() + tally; }

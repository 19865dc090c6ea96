/*
 * Prints the result of answer(), which another object must supply at link time.
 */
#include <stdio.h>
int answer(void);
int main(void) { printf("%d\n", answer()); return 0; }

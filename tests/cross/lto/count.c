/* Member one: two defined globals, one function and one variable. */
int tally;

int count_up(int by) {
  tally += by;
  return tally;
}

/* Multiplies its argument by seven, so 6 gives 42. */
int probe_answer(int x) { return x * 7; }

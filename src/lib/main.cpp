/*
 * Hands over to qz::run, whose result becomes the exit status.
 */
#include "run.h"

int main() { return qz::run(); }

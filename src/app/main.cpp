/*
 * Hands the process to qz::run and returns its exit status.
 */
#include "app/run.h"

int main() { return qz::run(); }

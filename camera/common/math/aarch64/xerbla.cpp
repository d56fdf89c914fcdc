#include <cstddef>

// LAPACK's own handler for a bad argument needs the Fortran run-time library and stops the program.
// The routine that calls it also returns the argument's number in `info`, which our callers report.
extern "C" void xerbla_(const char*, const int*, size_t) {}

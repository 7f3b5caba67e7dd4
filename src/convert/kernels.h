// The converter's kernels: copying runs of ordinary bytes straight into the
// output buffer. They do the same job: a portable one goes run by run;
// where the compiler offers SSE2, another also stages blocks of input with
// their blank bytes made blanks and lists where runs end, and two more
// stage them with AVX2 or AVX-512 where the processor has it. The byte
// sets they compare with are held to the class table in format.h below.
// Only the converter includes this; tests reach the kernels through
// convert.h.
#ifndef TAMREL_KERNELS_H
#define TAMREL_KERNELS_H

#include "convert/kernels/avx2.h"
#include "convert/kernels/avx512.h"
#include "convert/kernels/byte_sets.h"
#include "convert/kernels/portable.h"
#include "convert/kernels/sse2.h"
#include "convert/kernels/stage.h"

#endif

/* Built with -mavx2 -mfma -mbmi2: each function compiles to an instruction
   that the AVX-only check must report. */
#include <immintrin.h>

__m256 control_fma(__m256 a, __m256 b, __m256 c) { return _mm256_fmadd_ps(a, b, c); }
__m256i control_avx2(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
unsigned control_bmi2(unsigned a, unsigned b) { return _bzhi_u32(a, b); }

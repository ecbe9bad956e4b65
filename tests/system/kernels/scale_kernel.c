/* A kernel library for the CPU plugin: data[i] *= *factor over the whole
   grid, one element per thread. Arguments: the buffer, the factor; then the
   dims record and this call's launch context. */

#include <stdint.h>

#define PARAMS                                                                                                      \
  void *data, void *factor, void *dims, void *context, void *p4, void *p5, void *p6, void *p7, void *p8, void *p9,  \
      void *p10, void *p11, void *p12, void *p13, void *p14, void *p15, void *p16, void *p17, void *p18, void *p19, \
      void *p20, void *p21, void *p22, void *p23, void *p24, void *p25, void *p26, void *p27, void *p28, void *p29, \
      void *p30, void *p31

__attribute__((visibility("default"))) void scale(PARAMS) {
  const uint32_t* d = (const uint32_t*)dims;
  const int32_t* c = (const int32_t*)context;
  const float f = *(const float*)factor;
  float* values = (float*)data;
  for (int32_t block = c[0]; block < c[1]; ++block) values[(uint32_t)block * d[3] + (uint32_t)c[2]] *= f;
}

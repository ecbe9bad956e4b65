/* A kernel library for the CPU plugin: pause(ms) sleeps *ms milliseconds in
   every call, so a run lasts at least that long. */

#define _POSIX_C_SOURCE 199309L
#include <time.h>

#define PARAMS                                                                                                      \
  void *ms, void *p1, void *p2, void *p3, void *p4, void *p5, void *p6, void *p7, void *p8, void *p9, void *p10,    \
      void *p11, void *p12, void *p13, void *p14, void *p15, void *p16, void *p17, void *p18, void *p19, void *p20, \
      void *p21, void *p22, void *p23, void *p24, void *p25, void *p26, void *p27, void *p28, void *p29, void *p30, \
      void *p31

__attribute__((visibility("default"))) void pause_ms(PARAMS) {
  const int wait = *(const int*)ms;
  struct timespec span = {wait / 1000, (long)(wait % 1000) * 1000000L};
  while (nanosleep(&span, &span) != 0) {
  }
}
